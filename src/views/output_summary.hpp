#pragma once
// The one-line summaries of the chosen output that the workflow screen's
// action row and the extra-options section show: the format and the size.

#include <string>
#include <string_view>

#include "shell/app_state.hpp"

namespace velk::views {

namespace output_summary_text {
inline constexpr std::string_view kGridFormat = "H.264 · MP4";
inline constexpr std::string_view kAcesFormat = "EXR · ACEScg";
inline constexpr std::string_view kPng = "PNG";
inline constexpr std::string_view kWidthPrefix = "Width · ";
inline constexpr std::string_view kHeightPrefix = "Height · ";
inline constexpr std::string_view kOriginal = "Resolution · Original";
}  // namespace output_summary_text

// "H.264 · MP4" on Grid Maker; the image format upper-cased for kinds 1 and
// 6; "EXR · ACEScg" for 4; "PNG" for 5; the codec label otherwise.
std::string output_format_label(const shell::AppState& s);
// Grid Maker: the sizing part, " · ", columns "×" rows as typed. Convert: the
// width and height texts as typed, one of them with its prefix translated
// whole, or the translated "Resolution · Original".
std::string output_size_summary(const shell::AppState& s);

}  // namespace velk::views
