#pragma once
// The Layout section of Grid Maker's settings panel: columns and rows, the
// output sizing, the burnt-in overlays, the background and the quality, with
// the warning for an output too large to render comfortably.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace grid_section_text {
inline constexpr std::string_view kColumns = "가로 · 열";
inline constexpr std::string_view kRows = "세로 · 행";
inline constexpr std::string_view kOutputSize = "출력 크기";
inline constexpr std::string_view kCellWidth = "셀 너비";
inline constexpr std::string_view kCellHeight = "셀 높이";
inline constexpr std::string_view kTotalWidth = "전체 너비";
inline constexpr std::string_view kTotalHeight = "전체 높이";
inline constexpr std::string_view kSourceNote = "원본 크기에 맞춥니다 · 최소 셀 1280×720";
inline constexpr std::string_view kOverlays = "영상 위에 표시";
inline constexpr std::string_view kFileName = "파일명";
inline constexpr std::string_view kTimecode = "타임코드";
inline constexpr std::string_view kFrame = "프레임";
inline constexpr std::string_view kBackground = "배경 · black / white / #RRGGBB";
inline constexpr std::string_view kQuality = "화질 · CRF";
inline constexpr std::string_view kQualityNote = "숫자가 낮을수록 고화질 · MP4로 저장";
inline constexpr std::string_view kTooLarge = "출력 크기가 큽니다. Full HD 또는 4K를 선택해주세요.";
inline constexpr std::string_view kHd = "HD · 1280×720";
inline constexpr std::string_view kFullHd = "Full HD · 1920×1080";
inline constexpr std::string_view k4k = "4K · 3840×2160";
}  // namespace grid_section_text

// The six sizing keys, in the pick list's order.
inline constexpr std::array<std::string_view, 6> kGridSizingKeys = {
    "원본 기준",    grid_section_text::kHd, grid_section_text::kFullHd, grid_section_text::k4k,
    "셀 크기 지정", "전체 해상도 지정"};

// Output pixels above this count get the size warning.
inline constexpr std::uint64_t kLargeGridPixels = 134'217'728;

// The six sizing options (key, translated label) in order.
std::vector<shell::LabeledOption> grid_sizing_options(const shell::AppState& s);
// The key the pick list shows: the sizing text, or a resolution preset when
// the total resolution's four-character width and its height match one.
std::string grid_sizing_selection(const shell::AppState& s);
// The accepted layout's columns x rows x cell width x cell height (64 bits)
// exceeds kLargeGridPixels; false for a refused form.
bool grid_output_too_large(const shell::AppState& s);

// The section's column (spacing 12).
shell::Element grid_section(const shell::AppState& s);

}  // namespace velk::views
