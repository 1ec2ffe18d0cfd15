// The window frame: navigation buttons per tab and job state, the screen per
// tab, the side panel, the logo per theme, the background layer, the busy
// slot that keeps the logo in place, and translated labels.

#include "views/root.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/view_fixture.hpp"
#include "views/busy.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using shell::Tab;
using velk::testing::ViewFixture;

// Looks up a direct child with a bounds-checked at(), so a tree with too few children ends the
// test with an exception instead of reading past the end. The returned reference points into the
// caller's tree and lasts only as long as that tree does.
const Element& child(const Element& e, std::size_t i) { return e.children.at(i); }

TEST(RootView, NavigationButtonsHighlightTheTabAndAlwaysPublishTheirTab) {
  ViewFixture f;
  for (int job = 0; job < 2; ++job) {
    f.s().jobs.job.running = job == 1;
    // The loop runs past the named tabs on purpose: any byte can be cast to Tab. For a value at or
    // beyond kTabCount, i == tab holds for no button, so none may look selected, yet the buttons
    // must still exist and publish their own index.
    for (std::uint8_t tab = 0; tab < 10; ++tab) {
      SCOPED_TRACE(::testing::Message() << "tab " << int(tab) << " job " << job);
      f.s().nav.tab = static_cast<Tab>(tab);
      const Element root = root_view(f.s());
      for (std::size_t i = 0; i < shell::kTabCount; ++i) {
        const Element* b = shell::find_by_key(root, "nav-" + std::to_string(i));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->style_role, i == tab ? "nav_button_selected" : "nav_button");
        EXPECT_EQ(b->weight, i == tab ? shell::FontWeight::Medium : shell::FontWeight::Normal);
        // The message must be present on the selected tab too and while a job runs. Asserting it
        // first keeps the dereference below valid.
        ASSERT_TRUE(b->on_press.has_value());
        EXPECT_EQ(std::get<shell::msg::TabSelected>(*b->on_press).tab, i);
        ASSERT_EQ(b->children.size(), 1u) << "icon and label content";
        EXPECT_EQ(child(b->children[0], 0).kind, ElementKind::Canvas);
      }
      // The side panel depends on the tab alone: it is absent on the other nine values and present
      // on tab 2 in both job states.
      EXPECT_EQ(shell::find_by_key(root, "reference-panel") != nullptr, tab == 2);
      const Element* screen = shell::find_by_key(root, "screen");
      ASSERT_NE(screen, nullptr);
      // Tab 0 and the values above 7 share the workflow screen, so 8 and 9 fall back to it, while
      // 7 falls through the whole chain to feedback.
      const char* expected = tab == 0 || tab > 7 ? "workflow"
                             : tab == 1          ? "grid"
                             : tab == 2          ? "reference"
                             : tab == 3          ? "library"
                             : tab == 4          ? "logs"
                             : tab == 5          ? "cli"
                             : tab == 6          ? "settings"
                                                 : "feedback";
      EXPECT_EQ(child(*screen, 0).key, expected);
      if (tab == 2 || tab == 3) {
        EXPECT_EQ(child(*screen, 0).kind, ElementKind::Responsive);
      }
    }
  }
}

TEST(RootView, FrameGeometryAndTheBackgroundLayer) {
  ViewFixture f;
  Element root = root_view(f.s());
  ASSERT_EQ(root.kind, ElementKind::Row) << "no stack without a background image";
  // bar and screen refer to children of root, so they have to be read before root is assigned a
  // new tree further down.
  const Element& bar = child(root, 0);
  EXPECT_EQ(bar.width, shell::Length::fixed(200));
  EXPECT_EQ(bar.padding, shell::Padding::all(20));
  EXPECT_EQ(bar.style_role, "sunken");
  const Element& screen = child(root, 1);
  EXPECT_EQ(screen.padding, shell::Padding::all(16));
  EXPECT_EQ(screen.style_role, "");

  f.s().settings.background_image = shell::make_image("png");
  // The Reference tab is chosen because the side panel exists on no other tab.
  f.s().nav.tab = Tab::Reference;
  root = root_view(f.s());
  ASSERT_EQ(root.kind, ElementKind::Stack);
  const Element& picture = child(root, 0);
  EXPECT_EQ(picture.kind, ElementKind::Image);
  EXPECT_EQ(picture.fit, shell::ImageFit::Cover);
  EXPECT_FLOAT_EQ(picture.opacity, 0.32f);
  // The picture is the first layer and the usual frame the second, so the panel is searched for
  // below child 1.
  const Element* panel = shell::find_by_key(child(root, 1), "reference-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->width, shell::Length::fixed(300));
  EXPECT_EQ(panel->padding, shell::Padding::all(18));
  EXPECT_EQ(panel->style_role, "sunken");
}

TEST(RootView, LogoFollowsTheThemesDarkness) {
  ViewFixture f;
  f.s().settings.studio_logo.light = shell::make_image("light");
  f.s().settings.studio_logo.dark = shell::make_image("dark");
  // Only the exact name "light" picks the light logo. "Light" with a capital and the unknown "xyz"
  // both count as dark, which makes dark the fallback.
  const struct {
    const char* theme;
    bool dark;
  } cases[] = {
      {"light", false}, {"dark", true}, {"pro-dark", true}, {"Light", true}, {"xyz", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    f.s().settings.theme_name = c.theme;
    const Element root = root_view(f.s());
    const Element* logo = shell::find_by_key(root, "logo");
    ASSERT_NE(logo, nullptr);
    ASSERT_TRUE(logo->image.has_value());
    EXPECT_EQ(*logo->image,
              c.dark ? f.s().settings.studio_logo.dark : f.s().settings.studio_logo.light);
    EXPECT_EQ(logo->width, shell::Length::fixed(64));
    EXPECT_EQ(logo->height, shell::Length::fixed(33));
    EXPECT_FLOAT_EQ(logo->opacity, 0.42f);
    EXPECT_EQ(logo->fit, shell::ImageFit::Contain);
  }
}

TEST(RootView, TheBusySlotIsAlways132HighSoTheLogoStays) {
  ViewFixture f;
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    f.s().jobs.job.running = busy;
    const Element root = root_view(f.s());
    const Element* slot = shell::find_by_key(root, "busy-slot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->height, shell::Length::fixed(132));
    // The slot changes kind between a filled container and an empty space, but both must carry the
    // height checked above, or the logo would jump when a job starts.
    EXPECT_EQ(slot->kind, busy ? ElementKind::Container : ElementKind::Space);
    // Navigation, fill space, slot, gap, logo block: the logo's place depends
    // only on the slot's fixed height.
    const Element& col = child(child(root, 0), 0);
    // The size is asserted first because the checks below find the parts by position. The fill
    // space at index 1 takes up what is left, so the fixed gap of 10 and the logo block stay at
    // the bottom.
    ASSERT_EQ(col.children.size(), 5u);
    EXPECT_EQ(child(col, 1).height, shell::Length::fill());
    EXPECT_EQ(child(col, 3).height, shell::Length::fixed(10));
    EXPECT_EQ(child(col, 4).spacing, 10);
  }
}

TEST(RootView, LabelsAreTranslatedAndTheVersionLineIsNot) {
  ViewFixture f;
  f.s().settings.language = UiLanguage::En;
  Element root = root_view(f.s());
  EXPECT_EQ(shell::find_by_key(root, "nav-2")->text, "Reference");
  EXPECT_EQ(shell::find_by_key(root, "nav-7")->text, "Feedback");
  EXPECT_EQ(shell::find_by_key(root, "version")->text, "VELK Zedodar 2.0.8");
  // The language is read when the tree is built, so root has to be rebuilt after the change. The
  // version line must come out identical in both languages.
  f.s().settings.language = UiLanguage::Zh;
  root = root_view(f.s());
  EXPECT_EQ(shell::find_by_key(root, "nav-1")->text, "网格制作");
  EXPECT_EQ(shell::find_by_key(root, "version")->text, "VELK Zedodar 2.0.8");
}

TEST(RootView, FeedbackFrameHoldsTitleSubtitleAndTheScrollingForm) {
  ViewFixture f;
  f.s().nav.tab = Tab::Feedback;
  // The frame is built directly, without root_view, and no language is set, so the Korean source
  // texts are expected.
  const Element frame = feedback_frame(f.s());
  EXPECT_EQ(frame.spacing, 14);
  ASSERT_EQ(frame.children.size(), 3u);
  EXPECT_EQ(child(frame, 0).text, "피드백");
  EXPECT_EQ(child(frame, 0).font_size, 26);
  EXPECT_EQ(child(frame, 0).weight, shell::FontWeight::Medium);
  EXPECT_EQ(child(frame, 1).text, "문제 제보와 개선 의견을 VELK 팀에 보내주세요.");
  EXPECT_EQ(child(frame, 1).style_role, "muted_text");
  EXPECT_EQ(child(frame, 2).kind, ElementKind::Scrollable);
  // The form takes the height left below the title and subtitle and scrolls inside it, with the
  // card as its content.
  EXPECT_EQ(child(frame, 2).height, shell::Length::fill());
  EXPECT_EQ(child(child(frame, 2), 0).style_role, "card");
}

}  // namespace
}  // namespace velk::views
