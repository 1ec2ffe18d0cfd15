#pragma once
// The GIF encoding options shown wherever GIF is the chosen output: the GIF
// frame rate, the palette quality and the loop switch.

#include <array>
#include <string_view>
#include <vector>

#include "records/preset.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace gif_options_text {
inline constexpr std::string_view kGifFps = "GIF FPS";
inline constexpr std::string_view kLoop = "반복";
}  // namespace gif_options_text

// The quality options: each name as key, its translation as label, in order.
std::vector<shell::LabeledOption> gif_quality_options(const std::array<std::string_view, 3>& names,
                                                      const shell::AppState& s);

// A column (spacing 12): the "GIF FPS" row, editable only when `enabled`;
// the quality pick list showing `gif_quality` (a value past Small shows
// Balanced); the "반복" box. The pick list and the box ignore `enabled`.
shell::Element gif_options_panel(const shell::AppState& s, bool enabled);

}  // namespace velk::views
