/*
 * Routes the number and localized captions through caption_text, so size and line height are set
 * in one place.
 */
#include "views/captions.hpp"

#include "records/localization.hpp"

namespace velk::views {

shell::Element caption_text(std::string text) {
  shell::Element e = shell::text_element(std::move(text));
  e.font_size = 13.0f;
  e.line_height = 1.3f;
  return e;
}

// std::to_string takes the promoted int, so 7 gives "7", not a character.
shell::Element number_caption(std::uint8_t n) { return caption_text(std::to_string(n)); }

shell::Element localized_caption(const shell::AppState& s, std::string_view source) {
  return caption_text(localize(s.settings.language, source));
}

}  // namespace velk::views
