/*
 * Both public rows go through one helper that stacks a translated caption over a fill-width field;
 * they differ only in the sizes they pass and in whether the edit callback survives.
 */
#include "views/form_rows.hpp"

#include <utility>

namespace velk::views {

namespace {

// The trailing sizes are the caption's font size, the gap below it and the field's padding; the
// field's own font stays 13 whichever row asks.
shell::Element labelled_input(UiLanguage language, std::string_view label, std::string value,
                              std::function<shell::Message(std::string)> on_input, float label_size,
                              float spacing, float field_padding) {
  shell::Element caption = shell::text_element(localize(language, label));
  caption.font_size = label_size;
  caption.line_height = 1.3f;
  caption.style_role = "muted_text";
  shell::Element field = shell::text_input(std::move(value), "", std::move(on_input));
  field.font_size = 13;
  field.padding = shell::Padding::all(field_padding);
  field.width = shell::Length::fill();
  field.style_role = "text_input";
  shell::Element col = shell::column({std::move(caption), std::move(field)}, spacing);
  col.width = shell::Length::fill();
  return col;
}

}  // namespace

shell::Element form_row(UiLanguage language, std::string_view label, std::string value,
                        std::function<shell::Message(std::string)> on_input) {
  return labelled_input(language, label, std::move(value), std::move(on_input), 12, 7, 10);
}

shell::Element compact_form_row(UiLanguage language, std::string_view label, std::string value,
                                std::function<shell::Message(std::string)> on_input, bool enabled) {
  // Dropping the callback is all that disabling does: the value is still shown, in a read-only
  // field.
  if (!enabled) on_input = nullptr;
  return labelled_input(language, label, std::move(value), std::move(on_input), 11, 4, 5);
}

}  // namespace velk::views
