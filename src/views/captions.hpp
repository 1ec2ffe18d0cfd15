#pragma once
// The caption texts of the views: size 13 with a line height of 1.3, from a
// text, a number, or a Korean source text in the state's language.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

// A text of size 13 with a line height of 1.3.
shell::Element caption_text(std::string text);
// An unsigned 8-bit number in decimal.
shell::Element number_caption(std::uint8_t n);
// caption_text of the Korean source text in the state's language.
shell::Element localized_caption(const shell::AppState& s, std::string_view source);

}  // namespace velk::views
