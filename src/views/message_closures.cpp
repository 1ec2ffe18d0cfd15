/*
 * Turns what widgets report into messages. Most functions build the message at once; scene_checked
 * and library_menu_action instead return a callable that holds the scene index or item path until
 * the widget reports.
 */
#include "views/message_closures.hpp"

#include <iterator>

namespace velk::views {

namespace msg = shell::msg;
using shell::Message;

Message editor_label_mode_toggled(shell::LabeledOption chosen) {
  return msg::EditorLabelModeToggled{chosen.key == closures_text::kFrameLabelMode};
}

Message gif_quality_selected(shell::LabeledOption chosen) {
  std::uint8_t v = 0;
  if (chosen.key == closures_text::kGifQualitySmall) v = 2;
  if (chosen.key == closures_text::kGifQualitySmooth) v = 1;
  return msg::GifQualitySelected{v};
}

Message color_purpose_selected(shell::LabeledOption chosen) {
  const auto& names = closures_text::kColorPurposes;
  // The array position is the number sent, so the third text gives 2 and reordering kColorPurposes
  // changes what existing numbers mean.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (chosen.key == names[i]) return msg::ColorPurposeSelected{static_cast<std::uint8_t>(i)};
  }
  return msg::ColorPurposeSelected{0};
}

std::function<Message(bool)> scene_checked(std::size_t index) {
  return [index](bool on) -> Message { return msg::SceneChecked{index, on}; };
}

Message scene_batch_format_selected(std::string_view text) {
  return msg::SceneBatchFormatSelected{
      static_cast<std::uint8_t>(text == closures_text::kSceneBatchGif ? 1 : 0)};
}

std::function<Message(std::string)> library_menu_action(std::filesystem::path item) {
  // The path is copied into each message so the callable can run again; entry belongs to one call
  // and can be moved.
  return [item = std::move(item)](std::string entry) -> Message {
    return msg::LibraryMenuAction{item, std::move(entry)};
  };
}

Message feedback_category_selected(std::string key) {
  return msg::FeedbackCategorySelected{std::move(key)};
}
Message feedback_area_selected(std::string key) {
  return msg::FeedbackAreaSelected{std::move(key)};
}
Message apply_saved_preset(std::string name) { return msg::ApplySavedPreset{std::move(name)}; }

}  // namespace velk::views
