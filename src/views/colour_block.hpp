#pragma once
// The colour management block that closes the output settings of the
// OpenColorIO kinds: the colour purpose, the configuration buttons, the
// colour-space search and the input and output colour-space lists.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ocio.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace colour_block_text {
inline constexpr std::string_view kPurpose = "색상 처리 목적";
inline constexpr std::string_view kPickConfig = "OCIO 설정 선택";
inline constexpr std::string_view kDefaultConfig = "기본값";
inline constexpr std::string_view kSearch = "색공간 검색";
inline constexpr std::string_view kInputSpace = "입력 색공간";
inline constexpr std::string_view kOutputSpace = "출력 색공간";
inline constexpr std::string_view kRec709Note =
    "입력 영상은 Rec.709로 가정합니다. 다른 카메라 Log 소스는 입력 색공간을 확인해주세요.";
inline constexpr std::string_view kDataSuffix = " · Data";
}  // namespace colour_block_text

// The six purposes by index: the Korean label as key, its translation as label.
std::vector<shell::LabeledOption> color_purpose_options(const shell::AppState& s);

// The records ordered by family, then name, byte by byte (stable).
std::vector<const OcioColorSpace*> sorted_colorspaces(std::span<const OcioColorSpace> spaces);
// The search text trimmed of Unicode white space and lower-cased in full.
std::string normalized_colorspace_query(std::string_view query);
// Key: the name; label: "family · name", plus " · Data" for a data space
// (invalid UTF-8 shown replaced; the key keeps the bytes).
shell::LabeledOption colorspace_option(const OcioColorSpace& space);
// The records the normalized query matches, as options, in the given order.
std::vector<shell::LabeledOption> colorspace_options(std::span<const OcioColorSpace* const> sorted,
                                                     std::string_view normalized_query);

// `query` trimmed and lower-cased by the caller; empty matches everything,
// else "family name" lower-cased must contain it.
bool colour_space_matches(std::string_view query, const OcioColorSpace& space);

// The block's column (spacing 12), then the Rec.709 note (kind 4, automatic
// purpose) and the configuration's error when there is one.
std::vector<shell::Element> colour_block(const shell::AppState& s);

}  // namespace velk::views
