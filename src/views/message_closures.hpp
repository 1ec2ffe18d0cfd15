#pragma once
// The message constructors the views hand to widgets: each turns what a
// widget reports (a chosen option, a flag, a byte, a text, a selection) into
// its Message. The comparisons are exact ("small" is not "Small"). A chosen
// option passes on only its value text; its label is dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/message.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace closures_text {
inline constexpr std::string_view kFrameLabelMode = "프레임";
inline constexpr std::string_view kGifQualitySmall = "Small";
inline constexpr std::string_view kGifQualitySmooth = "Smooth";
inline constexpr std::string_view kSceneBatchGif = "GIF";
// The colour purposes in the order of their numbers 0 to 5.
inline constexpr std::string_view kColorPurposes[] = {"자동 추천",      "웹·메신저 공유",
                                                      "방송·영상 리뷰", "VFX 작업용 EXR",
                                                      "원본 색상 유지", "직접 선택"};
}  // namespace closures_text

// Messages that carry the flag as given: SnapToggled, TimecodeToggled,
// FrameNumberToggled, GifLoopToggled, GridFilenameToggled, AllPlanesToggled,
// ToolPathDetailsToggled, AutoCopyGifToggled.
template <class M>
shell::Message flag_message(bool on) {
  return M{on};
}
// Messages that carry the byte as given: CodecSelected, CrfChanged,
// ProresProfileSelected, ImageFormatSelected, LibraryShowMissingToggled,
// LibraryViewToggled, LanguageChosen.
template <class M>
shell::Message byte_message(std::uint8_t value) {
  M m;
  if constexpr (requires { m.value; }) {
    m.value = value;
  } else {
    m.language = value;
  }
  return m;
}
// Messages that carry the chosen option's value text: GridOutputSizeSelected,
// ResizePresetSelected, InputSpaceSelected, OutputSpaceSelected,
// SceneExportScopeSelected, QualityChanged, LibraryTypeFilterChanged,
// ApplyBuiltinPreset.
template <class M>
shell::Message option_message(shell::LabeledOption chosen) {
  M m;
  if constexpr (requires { m.text; }) {
    m.text = std::move(chosen.key);
  } else {
    m.name = std::move(chosen.key);
  }
  return m;
}

// EditorLabelModeToggled: on exactly for the value "프레임".
shell::Message editor_label_mode_toggled(shell::LabeledOption chosen);
// GifQualitySelected: "Small" 2, "Smooth" 1, any other text 0.
shell::Message gif_quality_selected(shell::LabeledOption chosen);
// ColorPurposeSelected: the purpose's number in kColorPurposes; a text the
// list never offers gives 0 (automatic).
shell::Message color_purpose_selected(shell::LabeledOption chosen);
// SceneChecked for the scene at `index`.
std::function<shell::Message(bool)> scene_checked(std::size_t index);
// SceneBatchFormatSelected: GIF exactly for "GIF".
shell::Message scene_batch_format_selected(std::string_view text);
// LibraryMenuAction for a copy of the item's path and the menu entry.
std::function<shell::Message(std::string)> library_menu_action(std::filesystem::path item);
// FeedbackCategorySelected and FeedbackAreaSelected carry the selection as it is.
shell::Message feedback_category_selected(std::string key);
shell::Message feedback_area_selected(std::string key);
// ApplySavedPreset with the text.
shell::Message apply_saved_preset(std::string name);

}  // namespace velk::views
