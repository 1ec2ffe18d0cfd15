// The input and clip-editor messages on counting fakes: the editor's clamps
// (24 fps, 10 s assets) in one table, the focus ids, the input list merges
// and drops, scenes, drag-out results, the save dialog and the link edit.

#include "shell/input_handlers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

struct Fixture {
  std::shared_ptr<ShellCalls> calls = std::make_shared<ShellCalls>();
  std::unique_ptr<AppState> s = fake_state(calls);
  // At 24 fps over 10 s the last frame starts at 10 - 1/24 = 9.958333, the limit that many of the
  // expected texts come from.
  void with_assets() {
    previews::EditAssets a;
    a.proxy = "/cache/proxy.mp4";
    a.duration = 10;
    a.fps = 24;
    s->form.edit_assets = a;
  }
  int count(const char* name) { return calls->count[name]; }
};

std::vector<fs::path> paths_of(const AppState& s) {
  std::vector<fs::path> out;
  for (const InputItem& i : s.form.inputs) out.push_back(i.path);
  return out;
}

// Gives an empty text both when there is no single item and when the item is no focus request, so
// a wrong task shows up as a plain text mismatch.
std::string focus_of(const Task& t) {
  if (t.items.size() != 1) return "";
  const auto* f = std::get_if<task_item::FocusId>(&t.items[0]);
  return f == nullptr ? "" : f->id;
}

// IN and OUT stay at least one frame apart. The point being set gives way and the other one keeps
// its text unchanged.
TEST(EditorMessages, ClampsOfThePlayheadAndTheInAndOutPoints) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    Message message;
    double playhead;
    std::string in, out;
    // Expected afterwards: IN and OUT texts, playhead.
    std::string want_in, want_out;
    double want_playhead;
  };
  // The playhead and IN stop at the last frame, but OUT may reach the full 10 s, because it marks
  // the end of the range and not a frame to show.
  const double last = 10 - 1.0 / 24;
  // Setting OUT at playhead 1 with IN 2 gives 2 + 1/24 = 2.041667. Dragging IN to 5 with OUT 4
  // gives 4 - 1/24 = 3.958333, and the playhead follows the dragged point. The keys leave the
  // playhead where it is, even at 20. The extreme step counts must end at the limits without
  // integer overflow.
  const std::vector<Row> rows = {
      {"i near the end, OUT not a number", msg::SetInPoint{}, 9.99, "0", "x", "9.958333", "x",
       9.99},
      {"o before IN", msg::SetOutPoint{}, 1, "2", "5", "2", "2.041667", 1},
      {"o past the end", msg::SetOutPoint{}, 20, "0", "5", "0", "10.000000", 20},
      {"i with OUT inf counts as no OUT", msg::SetInPoint{}, 9.99, "0", "inf", "9.958333", "inf",
       9.99},
      {"step back at 0", msg::StepFrame{-1}, 0, "0", "5", "0", "5", 0},
      {"step forward", msg::StepFrame{1}, 1, "0", "5", "0", "5", 1 + 1.0 / 24},
      {"step by 2^31 - 1", msg::StepFrame{INT32_MAX}, 1, "0", "5", "0", "5", last},
      {"step by -2^31", msg::StepFrame{INT32_MIN}, 1, "0", "5", "0", "5", 0},
      {"playhead past the end", msg::TimelineDragged{20, 0}, 0, "0", "5", "0", "5", last},
      {"playhead below 0", msg::TimelineDragged{-3, 0}, 4, "0", "5", "0", "5", 0},
      {"IN beyond OUT", msg::TimelineDragged{5, 1}, 0, "0", "4", "3.958333", "4", 3.958333},
      {"OUT before IN", msg::TimelineDragged{0, 2}, 0, "2", "5", "2", "2.041667", 2.041667},
      {"a NaN drag is ignored", msg::TimelineDragged{nan, 1}, 3, "0", "5", "0", "5", 3},
      {"an infinite drag is ignored", msg::TimelineDragged{INFINITY, 2}, 3, "0", "5", "0", "5", 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fixture f;
    // The assets give the clamps their duration and rate. Without them or probed media the
    // messages have nothing to measure against.
    f.with_assets();
    AppState& s = *f.s;
    s.preview.scrub_time = r.playhead;
    s.form.trim_start_text = r.in;
    s.form.trim_end_text = r.out;
    (void)app_update(s, r.message);
    EXPECT_EQ(s.form.trim_start_text, r.want_in);
    EXPECT_EQ(s.form.trim_end_text, r.want_out);
    // The expected playheads are written with six decimals, while the real one keeps the full
    // 1/24, so a small tolerance is needed.
    EXPECT_NEAR(s.preview.scrub_time, r.want_playhead, 1e-6);
  }
}

TEST(EditorMessages, TimelineFocusIdsAndWhatRunsWithoutAssets) {
  Fixture f;
  AppState& s = *f.s;
  // Remembered because the request id is the trace a playhead move leaves. An unchanged id means
  // no scrub was asked for.
  const std::uint64_t id = s.jobs.scrub_request_id;
  EXPECT_EQ(focus_of(app_update(s, msg::TimelineDragged{1, 0})), "timeline-playhead");
  EXPECT_EQ(focus_of(app_update(s, msg::TimelineDragged{1, 1})), "timeline-in");
  EXPECT_EQ(focus_of(app_update(s, msg::TimelineDragged{1, 2})), "timeline-out");
  // The second value picks the handle: 0 the playhead, 1 IN, 2 OUT. Any other number gives no
  // focus instead of a wrong one.
  EXPECT_EQ(focus_of(app_update(s, msg::TimelineDragged{1, 3})), "");
  EXPECT_EQ(s.jobs.scrub_request_id, id) << "no assets: only the focus moves";
  (void)app_update(s, msg::SetInPoint{});
  (void)app_update(s, msg::StepFrame{1});
  EXPECT_EQ(f.count("start_range_thumbnails"), 0);

  f.with_assets();
  s.preview.playing = true;
  (void)app_update(s, msg::TimelineDragged{1, 0});
  // A drag takes over from playback, which would otherwise keep moving the playhead and drop the
  // scrub results.
  EXPECT_FALSE(s.preview.playing);
  EXPECT_EQ(s.jobs.scrub_request_id, id + 1);
  EXPECT_EQ(f.count("start_scrub_thumbnail_job"), 1);
  (void)app_update(s, msg::SetOutPoint{});
  // The count was 0 before and the playhead drag did not raise it. Only a change of IN or OUT asks
  // for new range frames.
  EXPECT_EQ(f.count("start_range_thumbnails"), 1);
}

TEST(EditorMessages, AProbedVideoIsEditedOnItsOwnFramesWithoutAssets) {
  // A video opened for conversion has no editing assets; its probe (4 s at
  // 25 fps) moves the playhead and the IN and OUT points.
  Fixture f;
  AppState& s = *f.s;
  MediaInfo media;
  media.path = "/v/a.mp4";
  media.duration = 4;
  media.fps = 25;
  s.preview.reference_editor_media = media;
  (void)app_update(s, msg::StepFrame{1});
  // One frame at the probe's 25 fps is 0.04 s. A step of 1/24 would mean that a fixed rate was
  // used.
  EXPECT_DOUBLE_EQ(s.preview.scrub_time, 0.04);
  (void)app_update(s, msg::TimelineDragged{9, 0});
  EXPECT_DOUBLE_EQ(s.preview.scrub_time, 3.96) << "the last frame";
  (void)app_update(s, msg::TimelineDragged{1.5, 1});
  // Dragging IN also takes the playhead to 1.5, which the next step relies on when it sets OUT
  // there.
  EXPECT_EQ(s.form.trim_start_text, "1.500000");
  (void)app_update(s, msg::SetOutPoint{});
  EXPECT_EQ(s.form.trim_end_text, "1.540000") << "the playhead sits at 1.5: one frame past IN";
  media.fps = std::numeric_limits<double>::quiet_NaN();
  s.preview.reference_editor_media = media;
  (void)app_update(s, msg::StepFrame{1});
  // NaN must not spread into the playhead, from which it would never recover by adding further
  // steps.
  EXPECT_DOUBLE_EQ(s.preview.scrub_time, 1.5) << "no rate: nothing to step by";
}

TEST(InputMessages, PickedDroppedAndRefusedInputs) {
  Fixture f;
  AppState& s = *f.s;
  s.form.inputs = {{"/v/b.mp4"}};
  (void)app_update(s, msg::InputsPicked{std::vector<fs::path>{"/v/a.mp4", "/v/b.mp4"}});
  // Picked files are appended to the list, and those already in it are skipped. So b.mp4 keeps its
  // first place and is not listed twice.
  EXPECT_EQ(paths_of(s), (std::vector<fs::path>{"/v/b.mp4", "/v/a.mp4"}));
  EXPECT_TRUE(s.jobs.probe.running) << "a video's probe is wanted";
  EXPECT_EQ(f.count("refresh_input_previews"), 1);
  EXPECT_EQ(f.count("start_input_thumbnails"), 1);
  (void)app_update(s, msg::InputsPicked{std::nullopt});
  // No list at all means the dialog was cancelled and nothing happens. That differs from an empty
  // list, which clears the inputs at the end of this test.
  EXPECT_EQ(f.count("start_input_thumbnails"), 1);

  // Dropping a listed file keeps the list but still resets the editor.
  s.form.scenes = {{0, 1}};
  // Fills the editor with leftovers from earlier work, so the checks after the drop can show that
  // each of them is reset.
  s.form.selected_scene = 0;
  s.form.output_target = "/out/x.mp4";
  s.form.codec = Codec::Gif;
  Task t = app_update(s, msg::FileDropped{"/v/a.mp4"});
  EXPECT_EQ(paths_of(s), (std::vector<fs::path>{"/v/b.mp4", "/v/a.mp4"}));
  EXPECT_TRUE(s.form.scenes.empty());
  EXPECT_FALSE(s.form.selected_scene);
  EXPECT_FALSE(s.form.output_target);
  // The drop puts the codec back to H264. A changed Reference link, tested below, keeps the chosen
  // codec.
  EXPECT_EQ(s.form.codec, Codec::H264);
  ASSERT_EQ(t.items.size(), 1u);
  // The view scrolls back to the start after a drop, also when the list itself did not change.
  EXPECT_TRUE(std::holds_alternative<task_item::ScrollToStart>(t.items[0]));

  // While a job runs the drop is refused with a text (the job gate lets it through).
  s.jobs.job.running = true;
  (void)app_update(s, msg::FileDropped{"/v/c.mp4"});
  EXPECT_EQ(s.status.status_text, "작업이 완료된 후 파일을 추가해주세요.");
  EXPECT_EQ(paths_of(s).size(), 2u);
  s.jobs.job.running = false;

  // On the Library screen a drop stops the inline preview and adds nothing.
  s.nav.tab = Tab::Library;
  (void)app_update(s, msg::FileDropped{"/v/c.mp4"});
  EXPECT_EQ(paths_of(s).size(), 2u);
  EXPECT_EQ(f.count("stop_library_preview"), 1);

  // An empty pick clears everything and wants no probe.
  s.nav.tab = Tab::Convert;
  (void)app_update(s, msg::MediaPicked{std::vector<fs::path>{}});
  EXPECT_TRUE(s.form.inputs.empty());
  EXPECT_FALSE(s.jobs.probe.running);
}

TEST(InputMessages, StillImagesAreGroupedOnConvert) {
  Fixture f;
  auto services = std::make_shared<ShellServices>(*f.s->services);
  // The fake tells the cases apart by the number of paths: two are refused, and any other count
  // gives a sequence of three frames.
  services->engine.collect_sequences =
      [](EngineFacade::Paths paths) -> Result<std::vector<sequence::SequenceInfo>> {
    if (paths.size() == 2) return fail("시퀀스가 아닙니다");
    sequence::SequenceInfo seq;
    seq.files = {"/s/f.0001.png", "/s/f.0002.png", "/s/f.0003.png"};
    return std::vector<sequence::SequenceInfo>{seq};
  };
  AppState& s = *f.s;
  s.services = services;
  (void)app_update(s, msg::MediaPicked{std::vector<fs::path>{"/s/f.0002.png"}});
  EXPECT_EQ(s.status.status_text, "시퀀스 감지 · 1개 시퀀스 · 3 프레임");
  // One picked frame brings in the whole sequence, so the list holds the files the engine found
  // and not the pick itself.
  EXPECT_EQ(paths_of(s).size(), 3u);
  EXPECT_EQ(s.form.conversion_kind, ConversionKind::SequenceVideo);
  // Still images need no video probe, so none is requested even though the inputs changed.
  EXPECT_FALSE(s.jobs.probe.running);
  (void)app_update(s, msg::MediaPicked{std::vector<fs::path>{"/s/a.png", "/s/b.png"}});
  EXPECT_EQ(s.status.status_text, "시퀀스가 아닙니다");
}

TEST(EditorMessages, ScenesSplitAndMerge) {
  Fixture f;
  AppState& s = *f.s;
  // The first two scenes touch at 2. The gap between 4 and 4.5 is there for the merge that must be
  // refused.
  s.form.scenes = {{0, 2}, {2, 4}, {4.5, 6}};
  const std::string in_before = s.form.trim_start_text;
  (void)app_update(s, msg::SceneStripPressed{5});
  EXPECT_EQ(s.form.trim_start_text, in_before) << "an index past the list changes nothing";
  (void)app_update(s, msg::SceneStripPressed{1});
  // Pressing a scene copies its bounds into IN and OUT and moves the playhead to its start.
  EXPECT_EQ(s.form.trim_start_text, "2.000000");
  EXPECT_EQ(s.form.trim_end_text, "4.000000");
  EXPECT_EQ(s.preview.scrub_time, 2);

  MediaInfo m;
  m.fps = 24;
  m.duration = 6;
  s.preview.reference_editor_media = m;
  // The playhead is 0.01 s past the boundary at 2, and a frame at 24 fps lasts about 0.042 s. A
  // split here would leave a scene shorter than one frame.
  s.preview.scrub_time = 2.01;  // less than one frame after a boundary
  (void)app_update(s, msg::SplitSceneAtPlayhead{});
  EXPECT_EQ(s.status.status_text, "씬 내부의 프레임에서 분할해주세요.");
  EXPECT_EQ(s.form.scenes.size(), 3u);
  s.preview.scrub_time = 1;
  (void)app_update(s, msg::SplitSceneAtPlayhead{});
  EXPECT_EQ(s.status.status_text, "수동 분할 · 4개 씬");
  // Splitting 0 to 2 at 1 gives 0 to 1 and 1 to 2, and the second half becomes the selected scene.
  // The list of check marks grows along with the scenes.
  EXPECT_EQ(s.form.selected_scene, 1u);
  EXPECT_EQ(s.form.checked_scenes.size(), 4u);

  s.form.selected_scene = 3;  // the last scene merges into the one before; a gap refuses
  (void)app_update(s, msg::MergeSelectedScene{});
  EXPECT_EQ(s.status.status_text, "이어지는 씬만 병합할 수 있습니다.");
  // The scene from 1 to 2 touches its neighbours on both sides, so it can be merged, and four
  // scenes become three.
  s.form.selected_scene = 1;
  (void)app_update(s, msg::MergeSelectedScene{});
  EXPECT_EQ(s.status.status_text, "씬 병합 · 3개 씬");
  s.form.scenes = {{0, 6}};
  s.form.selected_scene = 0;
  (void)app_update(s, msg::MergeSelectedScene{});
  EXPECT_EQ(s.status.status_text, "병합할 인접 씬이 없습니다.");
  // A selection left over from a longer list must not be used as an index. It gives the same
  // answer as having no neighbour.
  s.form.selected_scene = 40;
  s.form.scenes = {{0, 3}, {3, 6}};
  (void)app_update(s, msg::MergeSelectedScene{});
  EXPECT_EQ(s.status.status_text, "병합할 인접 씬이 없습니다.");
}

TEST(InputMessages, DragOutDialogsAndTheLink) {
  Fixture f;
  AppState& s = *f.s;
  const std::string status_before = s.status.status_text;
  Task drag = app_update(s, msg::LibraryDragStarted{"/lib/a.mp4"});
  ASSERT_EQ(drag.items.size(), 1u);
  // The task carries a function that turns the outcome of the drag into the next message. It takes
  // an optional error text and whether the file was handed over, and the test calls it in place of
  // the platform.
  auto& out = std::get<task_item::DragOut>(drag.items[0]);
  EXPECT_EQ(out.path, "/lib/a.mp4");
  (void)app_update(s, out.result(std::nullopt, false));
  EXPECT_EQ(s.status.status_text, status_before) << "nothing handed over";
  (void)app_update(s, out.result(std::nullopt, true));
  EXPECT_EQ(s.status.status_text, "파일을 전달했습니다.");
  (void)app_update(s, out.result(std::string("끌기 실패"), false));
  EXPECT_EQ(s.status.status_text, "끌기 실패");

  Task media = app_update(s, msg::OpenMediaDialog{});
  EXPECT_EQ(std::get<task_item::FileDialog>(media.items.at(0)).title, "미디어 선택");
  s.form.codec = Codec::ProRes;
  Task save = app_update(s, msg::ClipSaveRequested{});
  // A reference into the task, so the task has to stay alive while the dialog is examined.
  const auto& dialog = std::get<task_item::FileDialog>(save.items.at(0));
  EXPECT_EQ(dialog.title, "결과 저장 위치");
  // The codec decides both the proposed extension and the filter. ProRes gives mov in each of
  // them.
  EXPECT_EQ(dialog.proposed_name, "output_conv.mov");
  EXPECT_EQ(dialog.filters.at(0).second, std::vector<std::string>{"mov"});
  s.jobs.job.running = true;
  EXPECT_TRUE(app_update(s, msg::ClipSaveRequested{}).empty());
  s.jobs.job.running = false;

  s.form.reference_link_text = "https://example.invalid/v";
  // A marker text: a changed link clears the status, so the marker survives only if the edit was
  // seen as no change.
  s.status.status_text = "kept";
  (void)app_update(s, msg::ReferenceLinkEdited{"  https://example.invalid/v \t"});
  EXPECT_EQ(s.status.status_text, "kept") << "the same link changes nothing";
  // Marks the inputs as coming from a fetched reference. That is why the changed link may clear
  // them.
  s.preview.reference_edit_source = "/edit/ref.mp4";
  s.form.inputs = {{"/v/a.mp4"}};
  s.form.conversion_kind = ConversionKind::Clip;
  s.form.codec = Codec::Gif;
  (void)app_update(s, msg::ReferenceLinkEdited{" https://example.invalid/w "});
  EXPECT_EQ(s.form.reference_link_text, "https://example.invalid/w");
  EXPECT_EQ(s.status.status_text, "");
  EXPECT_TRUE(s.form.inputs.empty());
  // The kind and codec are the user's choice and stay, while the inputs and the times belonged to
  // the old video and go.
  EXPECT_EQ(s.form.conversion_kind, ConversionKind::Clip);
  EXPECT_EQ(s.form.codec, Codec::Gif);
  EXPECT_EQ(s.form.trim_start_text, "0.000000");
  EXPECT_EQ(s.form.trim_end_text, "0.000000");
  EXPECT_FALSE(s.preview.reference_edit_source) << "the fetched reference is let go";

  // Once let go, a later edit leaves the inputs alone; and local files never
  // keep the reference's identity.
  s.form.inputs = {{"/v/b.mp4"}};
  (void)app_update(s, msg::ReferenceLinkEdited{"https://example.invalid/x"});
  // The first edit already removed the reference mark, so these inputs count as the user's own
  // files and stay.
  EXPECT_EQ(paths_of(s), std::vector<fs::path>{"/v/b.mp4"});
  s.preview.reference_edit_source = "/edit/ref.mp4";
  (void)app_update(s, msg::MediaPicked{std::vector<fs::path>{"/v/c.mp4"}});
  EXPECT_FALSE(s.preview.reference_edit_source);
}

TEST(InputHandlers, ExistingFolderOrNoneRefusesLinksFilesAndMissingPaths) {
  velk::testing::TempFolder dir;
  fs::create_directory(dir / "out");
  // The link leads to a real folder, and fs::is_directory follows links, so that test alone would
  // accept it. The refusal has to look at the link itself.
  fs::create_directory_symlink(dir / "out", dir / "link");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the checks.
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(existing_folder_or_none(dir / "out"), dir / "out");
  EXPECT_FALSE(existing_folder_or_none(dir / "link"));
  EXPECT_FALSE(existing_folder_or_none(dir / "file"));
  EXPECT_FALSE(existing_folder_or_none(dir / "missing"));
  // An empty path gives none as well, so a caller need not test for it first.
  EXPECT_FALSE(existing_folder_or_none(fs::path()));
}

}  // namespace
}  // namespace velk::shell
