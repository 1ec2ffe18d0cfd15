// The Presets section: the two action lists select nothing (so a preset can
// be applied twice) and stay live during a probe, the save toggle and the
// editor follow the enabling rule, "취소" always closes.

#include "views/presets_section.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/section_checks.hpp"

namespace velk::views {
namespace {

using shell::Element;
using testing::ViewFixture;

// Builds the section from fixture state and checks what its lists and buttons show and which
// message each one would send. The preset panel flag decides whether the name editor exists, and a
// running probe decides which of its controls can act. A section does not follow later state
// changes, so tests that vary a flag build a new one on each pass. Absent callbacks or press
// messages stand for disabled controls.
TEST(PresetsSection, ListsSelectNothingAndPublishEveryChoice) {
  ViewFixture f;
  // The store holds a text instead of loaded data here. The saved list must still be present, with
  // no options.
  f.s().settings.state_store = std::string("not loaded");
  const Element section = presets_section(f.s());
  const auto lists = testing::pick_lists(section);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(testing::labels_of(*lists[0]),
            (std::vector<std::string>{"MP4 리뷰", "QA 이미지 시퀀스", "ACEScg → Rec.709 프리뷰"}));
  EXPECT_EQ(lists[0]->placeholder, "기본 프리셋");
  EXPECT_TRUE(lists[1]->options.empty());
  EXPECT_EQ(lists[1]->placeholder, "내 프리셋");
  for (const Element* list : lists) {
    // A list can carry its selection as a key or as a whole option, so both have to be empty.
    EXPECT_FALSE(list->selected);
    EXPECT_FALSE(list->selected_option);
  }
  // The same key is chosen twice, and the second choice must produce the same message as the
  // first.
  for (int i = 0; i < 2; ++i) {
    const shell::Message m = lists[0]->on_text("qa_hq");
    ASSERT_EQ(m.index(), shell::msg::ApplyBuiltinPreset::kIndex);
    EXPECT_EQ(std::get<shell::msg::ApplyBuiltinPreset>(m).name, "qa_hq");
  }
}

TEST(PresetsSection, SavedNamesInStoredOrderDuplicatesAndEmptyKept) {
  ViewFixture f;
  state::StateStore store;
  // The repeated "b" and the empty name would reveal any sorting, merging or filtering of the
  // stored names.
  for (const char* name : {"b", "", "a", "b"}) store.state.presets.push_back({name, {}});
  f.s().settings.state_store = store;
  const Element section = presets_section(f.s());
  const Element& saved = *testing::pick_lists(section).at(1);
  EXPECT_EQ(testing::labels_of(saved), (std::vector<std::string>{"b", "", "a", "b"}));
  EXPECT_EQ(std::get<shell::msg::ApplySavedPreset>(saved.on_text("a")).name, "a");
}

TEST(PresetsSection, BusyLeavesListsAndCancelLive) {
  ViewFixture f;
  // The panel has to be open, since the name field and the save and cancel buttons are absent
  // otherwise.
  f.s().form.preset_panel_open = true;
  f.s().form.preset_name_text = "review";
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    f.s().jobs.probe.running = busy;
    const Element section = presets_section(f.s());
    for (const Element* list : testing::pick_lists(section)) EXPECT_TRUE(list->on_text);
    // An index of -1 means the button has no message, which is how a disabled button appears here.
    EXPECT_EQ(testing::press_index(testing::find_button(section, "현재 설정 저장")),
              busy ? -1 : static_cast<int>(shell::msg::PresetPanelToggled::kIndex));
    EXPECT_EQ(testing::press_index(testing::find_button(section, "저장")),
              busy ? -1 : static_cast<int>(shell::msg::SavePreset::kIndex));
    const Element* name = testing::row_input(section, "프리셋 이름");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text, "review");
    EXPECT_EQ(static_cast<bool>(name->on_text), !busy);
    const Element* cancel = testing::find_button(section, "취소");
    ASSERT_TRUE(cancel && cancel->on_press);
    // Cancel sends an explicit closed state and keeps working during a probe, so the editor can be
    // left while saving is blocked.
    EXPECT_FALSE(std::get<shell::msg::PresetPanelToggled>(*cancel->on_press).open);
  }
}

TEST(PresetsSection, ToggleOpensThenClosesAndEditorFollows) {
  ViewFixture f;
  for (bool open : {false, true}) {
    f.s().form.preset_panel_open = open;
    const Element section = presets_section(f.s());
    const Element* toggle = testing::find_button(section, "현재 설정 저장");
    ASSERT_TRUE(toggle && toggle->on_press);
    // The message carries the wanted state and not a request to flip, so a closed panel sends true
    // and an open one sends false.
    EXPECT_EQ(std::get<shell::msg::PresetPanelToggled>(*toggle->on_press).open, !open);
    EXPECT_EQ(testing::row_input(section, "프리셋 이름") != nullptr, open);
    EXPECT_EQ(testing::find_button(section, "취소") != nullptr, open);
  }
}

TEST(PresetsSection, TextsHaveTranslations) {
  namespace t = presets_section_text;
  // Fixed texts are named one by one and need a new entry when a constant is added, while the
  // built-in preset labels are taken from their table.
  std::vector<std::string_view> texts = {t::kBuiltinPlaceholder,
                                         t::kSavedPlaceholder,
                                         t::kSaveCurrent,
                                         t::kPresetName,
                                         t::kSave,
                                         t::kCancel};
  for (const OptionEntry& e : kBuiltinPresets) texts.push_back(e.second);
  testing::expect_translated(texts);
}

}  // namespace
}  // namespace velk::views
