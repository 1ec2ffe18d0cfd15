/*
 * Lays out the agent guide in a scrolling card below a header with two copy buttons.
 * cli_guide_view builds the guide text and hands it to cli_guide_screen, which accepts any text.
 * Both copy messages receive their text while the screen is built, not when a button is pressed.
 */
#include "views/cli_guide.hpp"

#include "base/text.hpp"
#include "cli/agent_guide.hpp"
#include "cli/cli.hpp"
#include "views/busy.hpp"
#include "views/controls.hpp"

namespace velk::views {

using shell::Length;

Element cli_guide_view(const AppState& s) { return cli_guide_screen(s, cli::build_agent_guide()); }

Element cli_guide_screen(const AppState& s, std::string guide) {
  namespace t = cli_guide_text;
  const bool mono = is_ascii(guide);
  // Repaired before the copy message is filled, so the button and the card hold the same text.
  // ASCII needs no repair.
  if (!mono) guide = text::lossy_utf8(guide);
  shell::msg::CopyText copy_guide;
  // Copied, not moved: the card below still needs the guide.
  copy_guide.text = guide;
  shell::msg::CopyText copy_help;
  copy_help.text = std::string(cli::cli_help_text());
  Element header = shell::row(
      {sized_text(tr(s, t::kTitle), 22, shell::FontWeight::Medium),
       shell::space(Length::fill(), Length::shrink()),
       small_button(tr(s, t::kCopyGuide), gated(s, std::move(copy_guide)), "accent_button"),
       small_button(tr(s, t::kCopyHelp), gated(s, std::move(copy_help)), "segment")},
      12);
  header.width = Length::fill();
  header.align_y = shell::Align::Center;

  Element text = sized_text(std::move(guide), 13);
  text.monospace = mono;
  text.wrap = shell::Wrap::WordOrGlyph;
  text.width = Length::fill();
  Element scroll = shell::scrollable({}, card(std::move(text)));
  scroll.height = Length::fill();
  Element col =
      shell::column({std::move(header), muted_text(tr(s, t::kNote), 13), std::move(scroll)}, 16);
  col.height = Length::fill();
  col.width = Length::fill();
  return col;
}

}  // namespace velk::views
