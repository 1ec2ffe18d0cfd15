#pragma once
// The caption texts of the views: size 13 with a line height of 1.3, from a
// text, a number, any value with a display form, or a Korean source text in
// the state's language.

#include <fmt/format.h>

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
// caption_text of any value with a display form (its fmt text).
template <class T>
shell::Element display_caption(const T& value) {
  return caption_text(fmt::format("{}", value));
}
// caption_text of the Korean source text in the state's language.
shell::Element localized_caption(const shell::AppState& s, std::string_view source);

}  // namespace velk::views
