#pragma once
// The Output settings section of the Convert tab: the codec and its quality
// control, the image format, the EXR plane choice, the sequence frame rate,
// the resize presets and, for the OpenColorIO kinds, the colour block. Which
// rows appear is one pure table, output_rows, that the tree is built from.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"
#include "views/option_items.hpp"

namespace velk::views {

namespace output_settings_text {
inline constexpr std::string_view kVideoFormat = "출력 영상 포맷";
inline constexpr std::string_view kProresProfile = "ProRes Profile";
inline constexpr std::string_view kQuality = "화질 · CRF";
inline constexpr std::string_view kSequenceFps = "시퀀스 FPS";
inline constexpr std::string_view kImageFormat = "출력 형식";
inline constexpr std::string_view kJpegQuality = "JPEG 품질 · 1–100";
inline constexpr std::string_view kPlane = "AOV / Plane";
inline constexpr std::string_view kAllPlanes = "모든 레이어 추출";
inline constexpr std::string_view kResize = "해상도 변경";
inline constexpr std::string_view kWidth = "너비 (원본)";
inline constexpr std::string_view kHeight = "높이 (자동)";
}  // namespace output_settings_text

// The resize presets: key (scale-filter width:height) and Korean label.
inline constexpr std::array<OptionEntry, 8> kResizePresetLabels = {{
    {"original", "원본 유지 (Original)"},
    {"1920:-2", "FHD (1920) - 가로 고정"},
    {"1280:-2", "HD (1280) - 가로 고정"},
    {"-2:1080", "FHD (1080) - 세로 고정"},
    {"-2:720", "HD (720) - 세로 고정"},
    {"3840:2160", "4K (Box Fit)"},
    {"1920:1080", "FHD (Box Fit)"},
    {"custom", "직접 입력 (Custom)..."},
}};
// The image formats by index, shown as they are.
inline constexpr std::array<std::string_view, 3> kImageFormatLabels = {"png", "jpg", "exr"};

// The eight resize options (key, translated label) in order.
std::vector<shell::LabeledOption> resize_preset_picker(const shell::AppState& s);
// The size-preset pick list (size 12) showing the form's preset and sending
// ResizePresetSelected.
shell::Element resize_preset_pick_list(const shell::AppState& s);

// Which rows the section shows for the state's kind, codec, image format and
// custom size.
struct OutputRows {
  std::size_t codec_count = 0;  // entries of the codec list; 0: no video rows
  bool prores = false;          // the ProRes profile slider
  bool gif = false;             // the GIF options
  bool crf = false;             // the CRF slider
  bool sequence_fps = false;
  bool image_format = false;  // the png/jpg/exr list
  bool jpeg_quality = false;
  bool plane = false;  // the plane row and the all-layers box
  bool resize = false;
  bool custom_size = false;  // the width and height row
  bool colour = false;       // the colour management block
  bool operator==(const OutputRows&) const = default;
};
OutputRows output_rows(const shell::AppState& s);

// The section's column (spacing 12), built from output_rows.
shell::Element output_settings_section(const shell::AppState& s);

}  // namespace velk::views
