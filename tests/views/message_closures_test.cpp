// The widget-value-to-message constructors: exact comparisons, the numbers
// they map to, and the values they pass through unchanged.

#include "views/message_closures.hpp"

#include <gtest/gtest.h>

namespace velk::views {
namespace {

namespace msg = shell::msg;

// Calls the message constructors directly and unpacks each result with std::get, which throws on
// another message type, so one expectation covers both the type and the value. This helper gives
// its options a fixed label, so results that differ between calls can come only from the key.
shell::LabeledOption opt(std::string key) { return {std::move(key), "label"}; }

TEST(MessageClosures, ChosenOptionsMapExactly) {
  const struct {
    std::string value;
    std::uint8_t gif;
    bool frames;
    std::uint8_t scene_gif;
  } cases[] = {
      {"Small", 2, false, 0}, {"small", 0, false, 0}, {"Smooth", 1, false, 0},
      {"프레임", 0, true, 0}, {"GIF", 0, false, 1},   {"gif", 0, false, 0},
  };
  // Each value goes through three constructors, so a word meant for one must give the neutral
  // result in the others. "Small" gives 2 for the GIF quality, whereas "small" falls back to 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(std::get<msg::GifQualitySelected>(gif_quality_selected(opt(c.value))).value, c.gif);
    EXPECT_EQ(std::get<msg::EditorLabelModeToggled>(editor_label_mode_toggled(opt(c.value))).on,
              c.frames);
    EXPECT_EQ(std::get<msg::SceneBatchFormatSelected>(scene_batch_format_selected(c.value)).choice,
              c.scene_gif);
  }
  // The position of a purpose in the text table is the number sent, so reordering that table
  // changes the messages.
  for (std::uint8_t i = 0; i < 6; ++i) {
    const auto m = color_purpose_selected(opt(std::string(closures_text::kColorPurposes[i])));
    EXPECT_EQ(std::get<msg::ColorPurposeSelected>(m).value, i);
  }
}

TEST(MessageClosures, PassThroughsKeepTheirValue) {
  // Key and label differ here to show that the key "1920" is sent and not the displayed "1920 px".
  EXPECT_EQ(std::get<msg::GridOutputSizeSelected>(
                option_message<msg::GridOutputSizeSelected>({"1920", "1920 px"}))
                .text,
            "1920");
  EXPECT_EQ(
      std::get<msg::ApplyBuiltinPreset>(option_message<msg::ApplyBuiltinPreset>(opt("qa_hq"))).name,
      "qa_hq");
  EXPECT_TRUE(std::get<msg::AllPlanesToggled>(flag_message<msg::AllPlanesToggled>(true)).on);
  EXPECT_EQ(std::get<msg::CrfChanged>(byte_message<msg::CrfChanged>(23)).value, 23);
  EXPECT_EQ(std::get<msg::LanguageChosen>(byte_message<msg::LanguageChosen>(3)).language, 3);
  // The first call fixes the row index and returns a callback, which receives the checkbox state
  // later.
  const auto checked = std::get<msg::SceneChecked>(scene_checked(4)(true));
  EXPECT_EQ(checked.index, 4u);
  EXPECT_TRUE(checked.checked);
  const auto action =
      std::get<msg::LibraryMenuAction>(library_menu_action("/media/a b.mov")("reveal"));
  EXPECT_EQ(action.path, "/media/a b.mov");
  EXPECT_EQ(action.action, "reveal");
  EXPECT_EQ(std::get<msg::ApplySavedPreset>(apply_saved_preset("내 프리셋")).name, "내 프리셋");
  EXPECT_EQ(std::get<msg::FeedbackAreaSelected>(feedback_area_selected("auto")).key, "auto");
}

}  // namespace
}  // namespace velk::views
