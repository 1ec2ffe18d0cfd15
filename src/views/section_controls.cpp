/*
 * Builds the small controls that the settings sections combine, applying the gate at construction.
 * A control whose message is not admitted is still drawn with its current value, but its handler
 * is left empty. The functions hold no state, so a change in admission takes effect when the tree
 * is next built.
 */
#include "views/section_controls.hpp"

#include <algorithm>
#include <cmath>

#include "views/captions.hpp"

namespace velk::views {

using shell::Length;

Element section_caption(const AppState& s, std::string_view source, float size, bool muted) {
  Element e = localized_caption(s, source);
  e.font_size = size;
  if (muted) e.style_role = "muted_text";
  return e;
}

Element section_pick_list(const AppState& s, std::size_t variant,
                          std::vector<shell::LabeledOption> options,
                          std::optional<shell::LabeledOption> selected, std::string placeholder,
                          std::function<Message(std::string)> on_select, float size) {
  // Clearing the handler leaves options and selection visible, so a blocked list still shows the
  // current choice.
  if (!admitted(s, variant)) on_select = nullptr;
  std::optional<std::string> key;
  if (selected) key = selected->key;
  Element e = shell::pick_list(std::move(options), std::move(key), std::move(placeholder),
                               std::move(on_select));
  // The whole option is stored beside the key so that its label can be shown even when the list
  // lacks it. The key was copied out above because this move empties the option.
  e.selected_option = std::move(selected);
  e.font_size = size;
  e.width = Length::fill();
  e.style_role = "pick_list";
  return e;
}

std::optional<shell::LabeledOption> option_with_key(
    const std::vector<shell::LabeledOption>& options, std::string_view key) {
  // The first match wins if keys repeat. The result is a copy, so the caller may move or destroy
  // the vector afterwards.
  for (const shell::LabeledOption& o : options)
    if (o.key == key) return o;
  return std::nullopt;
}

Element segment_button(const AppState& s, std::string_view label, std::optional<Message> on_press,
                       float size, bool fill) {
  Element b = small_button(tr(s, label), std::move(on_press), "segment", size);
  if (fill) b.width = Length::fill();
  return b;
}

Element pair_row(Element a, Element b) {
  Element r = shell::row({std::move(a), std::move(b)}, 8);
  r.width = Length::fill();
  return r;
}

Element byte_slider_row(const AppState& s, std::optional<Element> leading, std::uint8_t value,
                        std::uint8_t max, std::size_t variant,
                        std::function<Message(std::uint8_t)> on_value, bool stored_number) {
  // With value 200 and max 100 the slider stands at 100; the number reads 100, or 200 when
  // stored_number is set.
  const std::uint8_t shown = std::min(value, max);
  std::function<Message(float)> on_slide;
  if (on_value && admitted(s, variant))
    on_slide = [on_value = std::move(on_value), max](float v) {
      const float top = static_cast<float>(max);
      // Rounding and clamping come before the cast, because converting a float outside the byte
      // range is undefined. With max 100, 41.6 becomes 42 and 130 becomes 100; NaN and both
      // infinities become 0, so positive infinity does not end at max.
      const float clamped = std::isfinite(v) ? std::clamp(std::round(v), 0.0f, top) : 0.0f;
      return on_value(static_cast<std::uint8_t>(clamped));
    };
  Element slide = shell::slider(0, max, shown, std::move(on_slide));
  slide.step = 1;
  slide.height = Length::fixed(16);
  slide.width = Length::fill();
  Element number = shell::text_element(std::to_string(stored_number ? value : shown));
  number.font_size = 12;
  number.width = Length::fixed(24);
  std::vector<Element> items;
  if (leading) items.push_back(std::move(*leading));
  items.push_back(std::move(slide));
  items.push_back(std::move(number));
  Element r = shell::row(std::move(items), 8);
  r.width = Length::fill();
  r.align_y = shell::Align::Center;
  return r;
}

}  // namespace velk::views
