// The CLI Guide screen: font by the guide's bytes, copy payloads, the
// fallback guide when the executable path cannot be read.

#include "views/cli_guide.hpp"

#include <gtest/gtest.h>

#include "cli/agent_guide.hpp"
#include "cli/cli.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/view_fixture.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using velk::testing::find_button;
using velk::testing::ViewFixture;

// Reaches the guide text by position: third child of the screen, then the first child of the
// scroll area, then the first child of the card. The reference points into the screen passed in,
// so that element must outlive it, and at() throws if the layout has fewer children.
const Element& guide_text(const Element& screen) {
  const Element& scroll = screen.children.at(2);
  EXPECT_EQ(scroll.kind, ElementKind::Scrollable);
  const Element& card = scroll.children.at(0);
  EXPECT_EQ(card.style_role, "card");
  return card.children.at(0);
}

TEST(CliGuideView, FontFollowsTheGuidesBytesAndTheCopyIsWhatIsShown) {
  ViewFixture f;
  // Only the pure ASCII guide gets the monospace font. One accented letter (two UTF-8 bytes) or
  // Hangul in the path switches the whole text to the proportional font.
  const struct {
    const char* guide;
    bool monospace;
  } cases[] = {{"# Guide\n'/opt/velk/bin/velk' inspect --json", true},
               {"# Guide\n'/home/\xc3\xa9/velk' inspect --json", false},
               {"# Guide\n'/home/작업/velk' inspect --json", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guide);
    const Element screen = cli_guide_screen(f.s(), c.guide);
    const Element& text = guide_text(screen);
    EXPECT_EQ(text.monospace, c.monospace);
    EXPECT_EQ(text.text, c.guide);
    EXPECT_EQ(text.font_size, 13);
    EXPECT_EQ(text.wrap, shell::Wrap::WordOrGlyph);
    const Element* copy = find_button(screen, "에이전트용 안내 복사");
    ASSERT_TRUE(copy && copy->on_press);
    EXPECT_EQ(copy->style_role, "accent_button");
    EXPECT_EQ(std::get<shell::msg::CopyText>(*copy->on_press).text, text.text);
  }
}

TEST(CliGuideView, HelpCopyIsTheCommandLinesHelpInEveryLanguage) {
  ViewFixture f;
  for (UiLanguage lang : {UiLanguage::Ko, UiLanguage::En, UiLanguage::Ja, UiLanguage::Zh}) {
    f.s().settings.language = lang;
    const Element screen = cli_guide_screen(f.s(), "guide");
    const Element* help = nullptr;
    // The button is found by its style role because its label changes with the language. If
    // several matched, the last would win.
    for (const Element* b : velk::testing::all_of(screen, ElementKind::Button))
      if (b->style_role == "segment") help = b;
    ASSERT_TRUE(help && help->on_press);
    EXPECT_EQ(std::get<shell::msg::CopyText>(*help->on_press).text, cli::cli_help_text());
  }
  f.s().settings.language = UiLanguage::En;
  EXPECT_NE(find_button(cli_guide_screen(f.s(), "g"), "Copy command help"), nullptr);
}

TEST(CliGuideView, AnUnreadablePathOrBrokenBytesStillShowAGuide) {
  ViewFixture f;
  // The path callback fails on purpose; the guide is still built and carries the error text.
  const std::string fallback =
      cli::build_agent_guide([] { return Result<std::filesystem::path>(fail("No such file")); });
  const Element screen = cli_guide_screen(f.s(), fallback);
  EXPECT_NE(guide_text(screen).text.find("No such file"), std::string::npos);
  // The byte 0xFF never occurs in valid UTF-8, so it is shown as U+FFFD. That character is itself
  // not ASCII, which is why the font is not monospace here.
  const Element broken = cli_guide_screen(f.s(), "path \xff");
  EXPECT_FALSE(guide_text(broken).monospace);
  EXPECT_EQ(guide_text(broken).text, "path \xef\xbf\xbd");
  EXPECT_NE(cli_guide_view(f.s()).children.size(), 0u) << "the running executable's guide";
}

}  // namespace
}  // namespace velk::views
