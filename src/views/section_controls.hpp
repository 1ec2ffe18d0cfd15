#pragma once
// The controls the workflow settings sections share: sized captions, the
// fill-width pick list that shows its selected option even when the options
// lack it, the segment buttons, gated text rows and the byte slider row. Each
// control carries its message only when the dispatcher would take it now
// (views/controls' gate rule); callers add their own enabling conditions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"
#include "views/controls.hpp"
#include "views/form_rows.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {

// localized_caption at `size`; muted draws it in the muted colour.
Element section_caption(const AppState& s, std::string_view source, float size, bool muted = false);

// A fill-width pick list (pick_list style, text of `size`) over `options`,
// showing `selected` (its label even when its key is not among the options),
// else the placeholder. on_select is kept only when message `variant` is
// admitted now.
Element section_pick_list(const AppState& s, std::size_t variant,
                          std::vector<shell::LabeledOption> options,
                          std::optional<shell::LabeledOption> selected, std::string placeholder,
                          std::function<Message(std::string)> on_select, float size = 13);

// The option of `options` whose key is `key`, if any.
std::optional<shell::LabeledOption> option_with_key(
    const std::vector<shell::LabeledOption>& options, std::string_view key);

// A segment-style button with the default padding, its label translated at
// `size`, publishing `on_press` (none draws it disabled); fill spans the width.
Element segment_button(const AppState& s, std::string_view label, std::optional<Message> on_press,
                       float size, bool fill = true);

// compact_form_row for a text message M (payload `text`), editable when
// `enabled` holds and M is admitted now.
template <class M>
Element compact_text_row(const AppState& s, std::string_view label, std::string value,
                         bool enabled) {
  return compact_form_row(
      s.settings.language, label, std::move(value),
      [](std::string v) { return Message{M{std::move(v)}}; }, enabled && admitted(s, M::kIndex));
}

// A check box labelled with the translated `label`, toggling message M (a
// flag), live when M is admitted now.
template <class M>
Element flag_box(const AppState& s, std::string_view label, bool checked) {
  std::function<Message(bool)> on;
  if (admitted(s, M::kIndex)) on = [](bool v) { return Message{M{v}}; };
  return shell::check_box(tr(s, label), checked, std::move(on));
}

// Two elements side by side (spacing 8), spanning the width.
Element pair_row(Element a, Element b);

// A 0..max slider (height 16, fill width, step 1) and its value as a size-12
// number 24 wide, after `leading` when given, in a row of spacing 8. The value
// shown is min(value, max); a reported position is rounded and clamped into
// 0..max before on_value sees it; on_value is kept only when message
// `variant` is admitted now. With `stored_number` the number shows `value`
// itself, unclamped, while the slider still stops at max.
Element byte_slider_row(const AppState& s, std::optional<Element> leading, std::uint8_t value,
                        std::uint8_t max, std::size_t variant,
                        std::function<Message(std::uint8_t)> on_value, bool stored_number = false);

}  // namespace velk::views
