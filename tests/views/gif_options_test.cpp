// The GIF options: the frame-rate field follows `enabled` while the quality
// list and the loop box stay live; the quality keys map to their bytes and a
// stored byte past the table shows Balanced.

#include "views/gif_options.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/section_checks.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using testing::ViewFixture;

// The fixture's defaults supply 15 FPS and a ticked loop box; `enabled` is the one input that
// changes between the two passes.
TEST(GifOptionsPanel, FieldFollowsEnabledWhileListAndBoxStayLive) {
  ViewFixture f;
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    const Element panel = gif_options_panel(f.s(), enabled);
    const Element* fps = testing::row_input(panel, "GIF FPS");
    ASSERT_NE(fps, nullptr);
    EXPECT_EQ(fps->text, "15");
    // The handler converts to false when empty, so one comparison covers the live and the disabled
    // field.
    EXPECT_EQ(static_cast<bool>(fps->on_text), enabled);
    const auto lists = testing::pick_lists(panel);
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_TRUE(lists[0]->on_text);
    const shell::Message smooth = lists[0]->on_text("Smooth");
    EXPECT_EQ(std::get<shell::msg::GifQualitySelected>(smooth).value, 1);
    const Element* loop = testing::find_kind_text(panel, ElementKind::CheckBox, "반복");
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->checked);
    ASSERT_TRUE(loop->on_toggle);
    // The box is ticked and the handler gets false: the message must carry the value passed in,
    // not a flip of the stored one.
    EXPECT_FALSE(std::get<shell::msg::GifLoopToggled>(loop->on_toggle(false)).on);
  }
}

TEST(GifOptionsPanel, QualityLabelsKeysAndSelection) {
  ViewFixture f;
  f.s().settings.language = UiLanguage::En;
  // The stored value is a raw byte so that a row can hold 9, which lies past the three listed
  // qualities.
  struct Case {
    std::uint8_t stored;
    const char* selected;
  };
  for (const Case c :
       {Case{0, "Balanced"}, Case{1, "Smooth"}, Case{2, "Small"}, Case{9, "Balanced"}}) {
    // A std::uint8_t would be streamed as a character, so it is cast to show up as a number.
    SCOPED_TRACE(static_cast<int>(c.stored));
    f.s().form.gif_quality = static_cast<GifQuality>(c.stored);
    const Element panel = gif_options_panel(f.s(), true);
    // The vector of pointers is temporary, but the element it points to belongs to `panel`, which
    // outlives `list`.
    const Element& list = *testing::pick_lists(panel).at(0);
    // Labels and keys differ: the key "Small" is shown as "Small file", and messages and selection
    // use the key.
    EXPECT_EQ(testing::labels_of(list),
              (std::vector<std::string>{"Balanced", "Smooth", "Small file"}));
    EXPECT_EQ(list.selected, std::optional<std::string>(c.selected));
    // The selected option has to be resolved too, so that the list can draw its label and not just
    // hold the key.
    ASSERT_TRUE(list.selected_option);
    EXPECT_EQ(list.selected_option->key, c.selected);
  }
  const Element panel = gif_options_panel(f.s(), true);
  const Element& list = *testing::pick_lists(panel).at(0);
  // Keys match by exact case: "small" is unknown and gives byte 0, the same fallback as an unknown
  // stored byte.
  for (const auto& [key, byte] : std::vector<std::pair<std::string, int>>{
           {"Small", 2}, {"Smooth", 1}, {"Balanced", 0}, {"small", 0}})
    EXPECT_EQ(std::get<shell::msg::GifQualitySelected>(list.on_text(key)).value, byte) << key;
}

TEST(GifOptionsPanel, TextsHaveTranslations) {
  testing::expect_translated({gif_options_text::kLoop, "Balanced", "Smooth", "Small"});
}

}  // namespace
}  // namespace velk::views
