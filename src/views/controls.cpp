/*
 * Supplies the gate checks, styled texts and buttons, translation and text clean-up that screens
 * are put together from. The gate combines the update lock, the job state and the current tab, and
 * a refused message becomes an empty optional for the button to take.
 */
#include "views/controls.hpp"

#include "base/text.hpp"
#include "records/localization.hpp"

namespace velk::views {

bool admitted(const AppState& s, std::size_t variant) {
  return shell::message_admitted(s.jobs.app_update_lock, shell::job_running(s), s.nav.tab, variant);
}

std::optional<Message> gated(const AppState& s, Message m) {
  // This asks with the variant's own index while gated_ctor asks with M::kIndex, so the two agree
  // only if kIndex equals the type's position in Message.
  if (!admitted(s, m.index())) return std::nullopt;
  return m;
}

Element sized_text(std::string text, float size, shell::FontWeight weight) {
  Element e = shell::text_element(std::move(text));
  e.font_size = size;
  e.line_height = kLineHeight;
  e.weight = weight;
  return e;
}

Element muted_text(std::string text, float size) {
  Element e = sized_text(std::move(text), size);
  e.style_role = "muted_text";
  return e;
}

std::string tr(const AppState& s, std::string_view source) {
  return localize(s.settings.language, source);
}

Element small_button(std::string label, std::optional<Message> on_press, std::string style_role,
                     float label_size) {
  Element e = shell::button(std::move(label), std::move(on_press), std::move(style_role));
  e.font_size = label_size;
  e.line_height = kLineHeight;
  e.padding = {5, 10, 5, 10};
  return e;
}

std::string one_line(std::string_view text) {
  // Repairing first means the multi-byte tests below see whole sequences. Replacement is per
  // character, so "a\r\nb" gets two spaces.
  std::string in = text::lossy_utf8(text);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < in.size() && in[i + 1] == '\x85') {
      out += ' ';  // NEL
      // Skips the second byte of the pair; copied alone, it would be invalid UTF-8.
      ++i;
    } else if (c == 0xe2 && i + 2 < in.size() && in[i + 1] == '\x80' &&
               (in[i + 2] == '\xa8' || in[i + 2] == '\xa9')) {
      out += ' ';  // line and paragraph separators
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace velk::views
