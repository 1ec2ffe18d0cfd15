// The clip range editor's tree: its arrangement by width and height, the
// parsed range with its fallbacks, the timeline it builds and the controls a
// disabled editor keeps.

#include "views/clip_range_editor.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;

// Builds a state with trim texts 1.5 and 4 and the playhead at 3.2 s, the numbers the expected
// labels below are computed from. With media it also holds a ten-second clip at 24 fps; without it
// the editor has to fall back.
std::unique_ptr<shell::AppState> editor_state(bool with_media) {
  auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
  if (with_media) {
    MediaInfo m;
    m.path = "/m/a.mov";
    m.duration = 10;
    m.fps = 24;
    s->preview.reference_editor_media = m;
  }
  s->form.trim_start_text = "1.5";
  s->form.trim_end_text = "4";
  s->preview.scrub_time = 3.2;
  return s;
}

// The timeline is the editor's first child and carries its model as an untyped shared pointer. The
// cast checks nothing at run time, so the custom type name is compared first. The reference stays
// valid only while something, here the editor element, still owns the model.
const Timeline& timeline_of(const Element& editor) {
  const Element& node = editor.children.front();
  EXPECT_EQ(node.kind, ElementKind::Custom);
  EXPECT_EQ(node.custom_type, kTimelineWidgetType);
  return *std::static_pointer_cast<const Timeline>(node.custom_model);
}

// Returns pointers into the given tree, so keep the root in a named variable while they are used.
std::vector<const Element*> of_kind(const Element& root, ElementKind k) {
  return shell::find_all(root, [k](const Element& e) { return e.kind == k; });
}

TEST(ClipRangeEditor, ArrangementFollowsWidthAndHeight) {
  auto s = editor_state(true);
  struct Row {
    float width, height;
    std::size_t parts;
    bool hint;
  };
  // Two independent thresholds decide the count. A width of 560 or more joins the two control rows
  // into one, which removes a part, and a height of 780 or more adds the key hint, which adds one.
  // So 560x780 has the same five parts as 559x779, but with a different content.
  for (const Row& r : std::vector<Row>{
           {559, 779, 5, false}, {560, 779, 4, false}, {560, 780, 5, true}, {559, 780, 6, true}}) {
    const Element e = clip_range_editor(*s, r.width, r.height, true);
    EXPECT_EQ(e.children.size(), r.parts) << r.width << "x" << r.height;
    EXPECT_EQ(shell::find_text(e, clip_range_editor_text::kKeyHint) != nullptr, r.hint);
    EXPECT_EQ(e.spacing, 12);
  }
  // A height of 0 leaves out the hint, so only the width changes the tree.
  const Element wide = clip_range_editor(*s, 560, 0, true);
  EXPECT_EQ(wide.children[1].children.size(), 6u) << "one control row";
  const Element narrow = clip_range_editor(*s, 559, 0, true);
  EXPECT_EQ(narrow.children[1].children.size(), 4u);
  EXPECT_EQ(narrow.children[2].children.size(), 3u) << "pick list, space, Snap";
  EXPECT_EQ(narrow.children[2].height, shell::Length::fixed(28));
}

TEST(ClipRangeEditor, RangeTextsAndTheTimelineTheyBuild) {
  struct Row {
    bool media;
    std::string in, out;
    std::string length, clock;
    double tl_in, tl_out, tl_duration;
    bool enabled;
    std::string key;
  };
  // Text that is no finite number falls back: IN to 0 and OUT to the duration. The length label
  // uses the parsed values before they are limited to the clip, so -2 and 99 read as 101 s, while
  // the timeline clamps them to 0 and 10. A crossed range, 4 to 1, has length zero but stays
  // crossed on the timeline.
  const std::vector<Row> rows = {
      {true, "1.5", "4", "00:00:02.500", "00:00:03.200 / 00:00:10.000", 1.5, 4, 10, true,
       "Convert:/m/a.mov"},
      {true, "abc", "2.5", "00:00:02.500", "00:00:03.200 / 00:00:10.000", 0, 2.5, 10, true,
       "Convert:/m/a.mov"},
      {true, "4", "1", "00:00:00.000", "00:00:03.200 / 00:00:10.000", 4, 1, 10, true,
       "Convert:/m/a.mov"},
      {true, "-2", "99", "00:01:41.000", "00:00:03.200 / 00:00:10.000", 0, 10, 10, true,
       "Convert:/m/a.mov"},
      {true, "nan", "1e400", "00:00:10.000", "00:00:03.200 / 00:00:10.000", 0, 10, 10, true,
       "Convert:/m/a.mov"},
      // Without media: 0 s for the texts, 1 s at 24 fps for the timeline.
      {false, "", "", "00:00:00.000", "00:00:03.200 / 00:00:00.000", 0, 1, 1, false, "Convert:"},
  };
  for (const Row& r : rows) {
    auto s = editor_state(r.media);
    s->form.trim_start_text = r.in;
    s->form.trim_end_text = r.out;
    const Element e = clip_range_editor(*s, 600, 0, true);
    SCOPED_TRACE(r.in + " / " + r.out);
    EXPECT_NE(shell::find_text(e, r.length), nullptr) << r.length;
    // The playhead is not limited to the duration: without media the clock still reads 3.2 s of 0
    // s.
    EXPECT_NE(shell::find_text(e, r.clock), nullptr) << r.clock;
    const Timeline& t = timeline_of(e);
    EXPECT_DOUBLE_EQ(t.time(TimelinePart::In), r.tl_in);
    EXPECT_DOUBLE_EQ(t.time(TimelinePart::Out), r.tl_out);
    EXPECT_DOUBLE_EQ(t.duration, r.tl_duration);
    EXPECT_EQ(t.fps, 24);
    EXPECT_EQ(t.enabled, r.enabled);
    // The key joins a name for the workflow mode with the media path, and the node and its model
    // must agree on it. The same clip therefore has a different key in the Reference mode checked
    // below.
    EXPECT_EQ(t.key, r.key);
    EXPECT_EQ(e.children.front().key, r.key);
  }

  auto s = editor_state(true);
  s->form.time_label_frames = true;
  s->nav.active_mode = shell::WorkflowMode::Reference;
  s->jobs.probe.running = true;
  const Element e = clip_range_editor(*s, 600, 0, true);
  // At 24 fps the playhead at 3.2 s is 76.8 frames, rounded to 77; 10 s is 240, IN 1.5 is 36 and
  // OUT 4 is 96.
  EXPECT_NE(shell::find_text(e, "77f / 240f"), nullptr);
  EXPECT_NE(shell::find_text(e, "IN 36f"), nullptr);
  EXPECT_NE(shell::find_text(e, "OUT 96f"), nullptr);
  EXPECT_EQ(timeline_of(e).key, "Downloader:/m/a.mov");
  // The enabled argument is true here, so it is the running probe alone that turns the timeline
  // off and makes its node unfocusable.
  EXPECT_FALSE(timeline_of(e).enabled) << "a probe runs";
  EXPECT_FALSE(e.children.front().focusable);
}

TEST(ClipRangeEditor, DisabledEditorKeepsOnlyTheDisplayChoiceAndSnapLive) {
  auto s = editor_state(true);
  for (bool enabled : {true, false}) {
    const Element e = clip_range_editor(*s, 600, 0, enabled);
    const auto buttons = of_kind(e, ElementKind::Button);
    ASSERT_EQ(buttons.size(), 5u);
    // Disabling removes the handlers but keeps the controls, so the counts, and with them the
    // indexes used below, are the same in both states.
    for (const Element* b : buttons) EXPECT_EQ(b->on_press.has_value(), enabled) << b->text;
    const auto inputs = of_kind(e, ElementKind::TextInput);
    ASSERT_EQ(inputs.size(), 2u);
    for (const Element* i : inputs) EXPECT_EQ(static_cast<bool>(i->on_text), enabled);
    EXPECT_EQ(timeline_of(e).enabled, enabled);

    const Element* mode = of_kind(e, ElementKind::PickList).front();
    ASSERT_TRUE(mode->on_text);
    EXPECT_EQ(mode->selected, std::optional<std::string>("타임코드"));
    // The pick list hands its callback the visible label, and the callback turns it into a flag:
    // the frames label gives true, the timecode label false.
    const auto toggled = mode->on_text("프레임");
    EXPECT_TRUE(std::get<shell::msg::EditorLabelModeToggled>(toggled).on);
    EXPECT_FALSE(std::get<shell::msg::EditorLabelModeToggled>(mode->on_text("타임코드")).on);
    const Element* snap = of_kind(e, ElementKind::CheckBox).front();
    ASSERT_TRUE(snap->on_toggle);
    EXPECT_EQ(snap->text, "Snap");
    EXPECT_FALSE(std::get<shell::msg::SnapToggled>(snap->on_toggle(false)).on);
  }
  const Element e = clip_range_editor(*s, 600, 0, true);
  // The buttons are read by index, in the order play, one frame back, one frame forward, set IN,
  // set OUT.
  const auto buttons = of_kind(e, ElementKind::Button);
  EXPECT_EQ(buttons[0]->text, "재생");
  EXPECT_EQ(std::get<shell::msg::StepFrame>(*buttons[1]->on_press).step, -1);
  EXPECT_EQ(std::get<shell::msg::StepFrame>(*buttons[2]->on_press).step, 1);
  EXPECT_TRUE(std::holds_alternative<shell::msg::SetInPoint>(*buttons[3]->on_press));
  EXPECT_TRUE(std::holds_alternative<shell::msg::SetOutPoint>(*buttons[4]->on_press));
  const auto inputs = of_kind(e, ElementKind::TextInput);
  // The second input is the OUT field. It sends the typed text as it is; parsing happens when the
  // editor is built.
  EXPECT_EQ(std::get<shell::msg::TrimEndEdited>(inputs[1]->on_text("7")).text, "7");

  s->settings.language = UiLanguage::En;
  s->preview.playing = true;
  const Element en = clip_range_editor(*s, 600, 800, true);
  EXPECT_NE(shell::find_text(en, "Pause"), nullptr);
  EXPECT_NE(shell::find_text(en, "Selection Length"), nullptr);
  EXPECT_NE(shell::find_text(en, "IN (s)"), nullptr);
}

}  // namespace
}  // namespace velk::views
