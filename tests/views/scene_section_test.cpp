// The Scene splitting section: the scope list without scenes, the merge
// rule, the enabling without media, the count line, the per-scene boxes and
// bad scene lists, and the enabling record another screen passes.

#include "views/scene_section.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/section_checks.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using testing::ViewFixture;

// Collects the check boxes of a built section, in the order the tests index them. The pointers
// lead into root, so the section must be kept in a variable while they are used. Besides the scene
// boxes, the result includes the loop box when the section shows one.
std::vector<const Element*> boxes(const Element& root) {
  return testing::all_of(root, ElementKind::CheckBox);
}

TEST(SceneSection, WithoutScenesOneScopeAndNoBoxes) {
  ViewFixture f;
  // The form holds leftovers here: a scope and ticks that refer to scenes which no longer exist.
  // They must neither bring back boxes nor add scope options.
  f.s().form.scene_export_scope = "checked_scenes";
  f.s().form.checked_scenes = {0, 3};
  const Element section = scene_section(f.s());
  const Element& scopes = *testing::pick_lists(section).at(0);
  ASSERT_EQ(scopes.options.size(), 1u);
  EXPECT_EQ(scopes.options[0].key, "selected_range");
  EXPECT_EQ(scopes.options[0].label, "현재 수동 구간");
  // The stored scope "checked_scenes" is not among the offered options, so the list shows no
  // selection instead of jumping to "selected_range".
  EXPECT_FALSE(scopes.selected);
  EXPECT_TRUE(boxes(section).empty());
  EXPECT_NE(shell::find_text(section, "0개 씬"), nullptr);
}

TEST(SceneSection, MergeNeedsTwoScenesAndASelection) {
  ViewFixture f;
  // Media is present in every case, so a disabled merge button can only come from the scene count
  // or the missing selection.
  f.s().preview.reference_editor_media = MediaInfo{};
  struct Case {
    std::size_t scenes;
    bool selected;
    bool merge;
  };
  // One scene with a selection has no neighbour to merge with, and two scenes without a selection
  // give no target. The last case keeps selection 0 with an empty scene list and must stay
  // disabled as well.
  for (const Case c :
       {Case{1, true, false}, Case{2, false, false}, Case{2, true, true}, Case{0, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.scenes << " scenes, selected " << c.selected);
    f.s().form.scenes.assign(c.scenes, Scene{0, 1});
    // The fixture is shared by all the cases, so the selection of the previous one has to be
    // cleared first.
    f.s().form.selected_scene.reset();
    if (c.selected) f.s().form.selected_scene = 0;
    const Element section = scene_section(f.s());
    // press_index yields the message number of a live button and -1 for a disabled one. With {2,
    // true} the merge message is expected, with {1, true} it is -1.
    EXPECT_EQ(testing::press_index(testing::find_button(section, "인접 씬 병합")),
              c.merge ? static_cast<int>(shell::msg::MergeSelectedScene::kIndex) : -1);
    EXPECT_EQ(testing::press_index(testing::find_button(section, "씬 분석")),
              static_cast<int>(shell::msg::AnalyzeScenes::kIndex));
    // A single scene is enough to offer all four scopes, even though merging needs two.
    EXPECT_EQ(testing::pick_lists(section).at(0)->options.size(), c.scenes ? 4u : 1u);
  }
}

TEST(SceneSection, WithoutMediaRowsAndButtonsInertListsAndBoxesLive) {
  ViewFixture f;
  f.s().form.scenes = {{0, 3.5}, {3.5, 7}};
  f.s().form.selected_scene = 1;
  f.s().form.scene_export_scope = "checked_scenes";
  f.s().form.scene_batch_gif = true;
  // The order matters: the pass without media comes last, so the section built after the loop
  // shows that the lists still send messages without media.
  for (bool with_media : {true, false}) {
    SCOPED_TRACE(with_media);
    if (with_media)
      f.s().preview.reference_editor_media = MediaInfo{};
    else
      f.s().preview.reference_editor_media.reset();
    const Element section = scene_section(f.s());
    for (const char* label : {"감도", "최소 길이(초)", "GIF FPS"})
      EXPECT_EQ(static_cast<bool>(testing::row_input(section, label)->on_text), with_media)
          << label;
    for (const char* label : {"씬 분석", "현재 위치 분할", "인접 씬 병합"})
      EXPECT_EQ(testing::press_index(testing::find_button(section, label)) >= 0, with_media)
          << label;
    // Choosing a format or scope and ticking a scene are not tied to the media, so these handlers
    // must be set in both passes.
    for (const Element* list : testing::pick_lists(section)) EXPECT_TRUE(list->on_text);
    for (const Element* box : boxes(section)) EXPECT_TRUE(box->on_toggle);
    EXPECT_EQ(boxes(section).size(), 3u);  // two scenes and the loop box
  }
  const Element section = scene_section(f.s());
  const auto lists = testing::pick_lists(section);
  // The format list shows a text but the form stores a flag: scene_batch_gif selects "GIF", and
  // picking a text sends choice 1 for GIF or 0 for MP4.
  EXPECT_EQ(lists.at(1)->selected, std::optional<std::string>("GIF"));
  EXPECT_EQ(std::get<shell::msg::SceneBatchFormatSelected>(lists[1]->on_text("GIF")).choice, 1);
  EXPECT_EQ(std::get<shell::msg::SceneBatchFormatSelected>(lists[1]->on_text("MP4")).choice, 0);
  EXPECT_EQ(std::get<shell::msg::SceneExportScopeSelected>(lists[0]->on_text("all_scenes")).text,
            "all_scenes");
}

TEST(SceneSection, SceneBoxesLabelsTicksAndBadEntries) {
  ViewFixture f;
  // The third scene ends before it starts. It must still get a box with its times as stored,
  // neither dropped nor swapped.
  f.s().form.scenes = {{0, 3.5}, {12.5, 18.04}, {9, 4}};
  f.s().form.scene_export_scope = "checked_scenes";
  // Ticks are zero-based scene indices: 1 ticks the second box, and 7 matches no scene and has no
  // effect.
  f.s().form.checked_scenes = {1, 7};
  const Element ko = scene_section(f.s());
  const auto ko_boxes = boxes(ko);
  // Three scenes give exactly three boxes. The GIF format is not switched on in this test, so no
  // loop box is added to the count.
  ASSERT_EQ(ko_boxes.size(), 3u);
  EXPECT_EQ(ko_boxes[0]->text, "컷 1 · 0.00–3.50");
  EXPECT_EQ(ko_boxes[2]->text, "컷 3 · 9.00–4.00");
  EXPECT_FALSE(ko_boxes[0]->checked);
  EXPECT_TRUE(ko_boxes[1]->checked);
  const shell::Message m = ko_boxes[1]->on_toggle(false);
  // The label counts from one, the message from zero: the second box reads 2 but reports index 1.
  EXPECT_EQ(std::get<shell::msg::SceneChecked>(m).index, 1u);
  EXPECT_FALSE(std::get<shell::msg::SceneChecked>(m).checked);
  EXPECT_NE(shell::find_text(ko, "3개 씬"), nullptr);

  f.s().settings.language = UiLanguage::En;
  const Element en = scene_section(f.s());
  EXPECT_EQ(boxes(en).at(1)->text, "Cut 2 · 12.50–18.04");

  f.s().form.scene_export_scope = "all_scenes";
  const Element all = scene_section(f.s());
  // The boxes belong to the "checked_scenes" scope. Under "all_scenes" they go away although the
  // scenes and ticks are still in the form.
  EXPECT_TRUE(boxes(all).empty());
  EXPECT_EQ(testing::pick_lists(all).at(0)->selected, std::optional<std::string>("all_scenes"));
}

// The labels are written without a format string: rounding from the exact
// binary value (ties to even), signs, large and non-finite times as before.
TEST(SceneSection, BoxLabelsRoundLikeTwoDecimalFormatting) {
  ViewFixture f;
  // 0.125 and 0.375 are exact in binary and thus true ties, going to the even digits 0.12 and
  // 0.38. 2.675 is stored slightly below its written value and gives 2.67, while 0.005 is stored
  // slightly above and gives 0.01. Negative zero keeps its sign, and 59.999 carries over to 60.00.
  const struct {
    double start, end;
    const char* label;
  } cases[] = {
      {0.125, 0.375, "컷 11 · 0.12–0.38"},
      {0.005, 2.675, "컷 11 · 0.01–2.67"},
      {-0.0, -1.005, "컷 11 · -0.00–-1.00"},
      {1e20, 59.999, "컷 11 · 100000000000000000000.00–60.00"},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
       "컷 11 · nan–inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The index is passed in and the scene need not be in the form. Index 10 becomes the number 11
    // in the label.
    EXPECT_EQ(scene_box_label(f.s(), 10, Scene{c.start, c.end}), c.label);
  }
}

TEST(SceneSection, EnablingRecordDecidesRulesTextsAndSizes) {
  ViewFixture f;
  f.s().form.scenes = {{0, 1}, {1, 2}};
  f.s().form.selected_scene = 0;
  SceneSectionRules rules;
  // Fields and merging are switched on by the record itself, so the section follows the caller's
  // rules here. Nothing in this record turns on analysis, and that button is expected to stay
  // disabled.
  rules.fields_enabled = true;
  rules.merge_enabled = true;
  rules.split_merge_size = 12;
  rules.scope_size = 13;
  rules.title = "레퍼런스 씬 분할";
  rules.hint = "프리뷰를 준비하면 구간을 편집할 수 있습니다.";
  // Two scenes are loaded, so the missing "2개 씬" text below is due to this flag and not to an
  // empty list.
  rules.count_line = false;
  rules.export_caption = "배치 내보내기";
  const Element col = shell::column(scene_section_items(f.s(), rules));
  ASSERT_GE(col.children.size(), 3u);
  EXPECT_EQ(col.children[0].text, "레퍼런스 씬 분할");
  EXPECT_EQ(col.children[0].font_size, 15.0f);
  EXPECT_EQ(col.children[1].text, "프리뷰를 준비하면 구간을 편집할 수 있습니다.");
  EXPECT_EQ(shell::find_text(col, "2개 씬"), nullptr);
  EXPECT_NE(shell::find_text(col, "배치 내보내기"), nullptr);
  EXPECT_EQ(testing::press_index(testing::find_button(col, "씬 분석")), -1);
  EXPECT_EQ(testing::press_index(testing::find_button(col, "인접 씬 병합")),
            static_cast<int>(shell::msg::MergeSelectedScene::kIndex));
  // The two sizes go to different controls: 12 to the merge button and 13 to the scope list.
  EXPECT_EQ(testing::find_button(col, "인접 씬 병합")->font_size, 12.0f);
  EXPECT_EQ(testing::pick_lists(col).at(0)->font_size, 13.0f);
  EXPECT_TRUE(testing::row_input(col, "감도")->on_text);
}

TEST(SceneSection, TextsHaveTranslations) {
  namespace t = scene_section_text;
  std::vector<std::string_view> texts = {t::kThreshold, t::kMinimum,       t::kAnalyse, t::kSplit,
                                         t::kMerge,     t::kCountTemplate, t::kCut};
  // Each scope entry pairs a key with a label. Only the label is shown to the user, so only the
  // second part needs a translation.
  for (const OptionEntry& e : kExportScopes) texts.push_back(e.second);
  testing::expect_translated(texts);
}

}  // namespace
}  // namespace velk::views
