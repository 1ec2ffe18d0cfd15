#pragma once
// Building blocks of the screens: texts at the sizes the screens use, the
// small buttons, and the gate rule every control follows. A control whose
// message the dispatcher would drop right now (its update and job gates, for
// the current tab) is built without the message, so it is drawn disabled
// instead of looking live while ignored; the rule is the dispatcher's own
// `message_admitted`, never a second list.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/app_update.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

using shell::AppState;
using shell::Element;
using shell::Message;

inline constexpr float kLineHeight = 1.3f;

// Whether the dispatcher takes message number `variant` in this state.
bool admitted(const AppState& s, std::size_t variant);
// The message when admitted, else nothing.
std::optional<Message> gated(const AppState& s, Message m);
// The constructor when messages of type M are admitted, else none.
template <class M, class Fn>
Fn gated_ctor(const AppState& s, Fn ctor) {
  return admitted(s, M::kIndex) ? std::move(ctor) : Fn{};
}

// A text at `size` with a line height of 1.3.
Element sized_text(std::string text, float size,
                   shell::FontWeight weight = shell::FontWeight::Normal);
// sized_text in the muted colour.
Element muted_text(std::string text, float size);
// The Korean source text in the state's language.
std::string tr(const AppState& s, std::string_view source);

// A button with the toolkit's default padding (5 above and below, 10 left and
// right) and a label of `label_size`.
Element small_button(std::string label, std::optional<Message> on_press, std::string style_role,
                     float label_size = 12);

// The text drawn on one line: every line break (and other C0 control) becomes
// a space, invalid UTF-8 becomes U+FFFD.
std::string one_line(std::string_view text);

// True when every byte is below 128.
bool is_ascii(std::string_view text);

}  // namespace velk::views
