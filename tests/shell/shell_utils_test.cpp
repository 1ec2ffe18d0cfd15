// The shell's shared routines: the suggested kind, the selection JSON, tool
// paths after a check, thumbnail pruning, the preview playback plan and the
// operation labels.

#include "shell/shell_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "previews/playback.hpp"
#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/form_rules.hpp"
#include "support/shell_fakes.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

// The shared helpers are called directly, and where one needs a state, its fields are set by hand
// instead of through messages. The tables list inputs beside the expected value or error text.
// Some helpers build on others: pruning keeps what the visible library list names, and that list
// in turn depends on the loaded store and on the thumbnail entries that mark files as missing.
std::unique_ptr<AppState> new_state() { return fake_state(std::make_shared<ShellCalls>()); }

// Only the length and the rate vary between rows; the file at this path need not exist.
MediaInfo media_of(double duration, double fps) {
  MediaInfo m;
  m.path = "/m/clip.mov";
  m.duration = duration;
  m.fps = fps;
  return m;
}

TEST(ShellUtils, SuggestedKindFollowsTheFirstInputsExtension) {
  struct Row {
    std::vector<std::string> inputs;
    ConversionKind want;
  };
  // Letter case is ignored and only the last extension counts, so "b.tar.JPEG" is an image. One
  // image gives AcesPng and two numbered frames give SequenceVideo. Everything else here falls
  // back to Video, an empty list included.
  const std::vector<Row> rows = {
      {{}, ConversionKind::Video},
      {{"/a/shot.EXR"}, ConversionKind::AcesPng},
      {{"/a/shot.0001.exr", "/a/shot.0002.exr"}, ConversionKind::SequenceVideo},
      {{"/a/b.tar.JPEG"}, ConversionKind::AcesPng},
      {{"/a/take.mov"}, ConversionKind::Video},
      {{"/a/.png"}, ConversionKind::Video},  // the dot starts the name: no extension
      {{"/a/png"}, ConversionKind::Video},
      {{"/a/frame."}, ConversionKind::Video},
      {{"/a/.."}, ConversionKind::Video},
      {{"/"}, ConversionKind::Video},
      {{"/a/x.p\xffg"}, ConversionKind::Video},        // not UTF-8
      {{"/a/\xff\xfe.tga"}, ConversionKind::AcesPng},  // only the extension must be text
  };
  for (const Row& r : rows) {
    // A new state for each row, because the inputs are appended and would otherwise pile up.
    auto s = new_state();
    for (const std::string& p : r.inputs) s->form.inputs.push_back(InputItem{p});
    EXPECT_EQ(image_input_default_kind(*s), r.want) << (r.inputs.empty() ? "none" : r.inputs[0]);
  }
}

TEST(ShellUtils, SelectionJsonHasSortedKeysAndNullsForNonNumbers) {
  auto s = new_state();
  s->form.scenes = {Scene{0.0, 1.5}, Scene{1.5, 3.25}};
  // Checked as 1 then 0, yet written as [0,1]: the order of checking does not reach the JSON.
  s->form.checked_scenes = {1, 0};
  s->form.trim_start_text = "abc";
  s->form.trim_end_text = "2.5";
  s->preview.scrub_time = 1.25;
  // The dump is compared as text, so key order and number format belong to the expectation. "abc"
  // turns only the start into null; the valid end of 2.5 is kept.
  EXPECT_EQ(reference_selection_json(*s).dump(),
            R"({"currentTime":1.25,"mode":"selected_range","range":{"end":2.5,"start":null},)"
            R"("scenes":[{"end":1.5,"start":0.0},{"end":3.25,"start":1.5}],)"
            R"("selectedIndices":[0,1]})");

  s->form.scenes.clear();
  s->form.checked_scenes.clear();
  s->form.trim_start_text = "inf";  // parses, but is not finite
  s->form.trim_end_text = "";
  // JSON has no way to write NaN, so it has to become null as well.
  s->preview.scrub_time = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(reference_selection_json(*s).dump(),
            R"({"currentTime":null,"mode":"selected_range","range":{"end":null,"start":null},)"
            R"("scenes":[],"selectedIndices":[]})");
}

TEST(ShellUtils, ToolPathNeedsAnAvailableRecordWithAPath) {
  auto health = [](std::string name, bool available, std::optional<fs::path> path) {
    tools::Health h;
    h.name = std::move(name);
    h.available = available;
    h.path = std::move(path);
    return h;
  };
  // The records fail in different ways: ffprobe has a path but is not available, and oiiotool is
  // available but has no path. Both give the same message as a tool that is not in the list.
  const std::vector<tools::Health> list = {
      health("ffmpeg", true, "/t/ffmpeg"), health("ffprobe", false, "/t/ffprobe"),
      health("oiiotool", true, std::nullopt), health("ffmpeg-extra", true, "/t/x")};
  EXPECT_EQ(*pick_tool_path(list, "ffmpeg"), "/t/ffmpeg");
  EXPECT_EQ(pick_tool_path(list, "ffprobe").error(), "ffprobe를 실행할 수 없습니다.");
  EXPECT_EQ(pick_tool_path(list, "oiiotool").error(), "oiiotool를 실행할 수 없습니다.");
  EXPECT_EQ(pick_tool_path({}, "ffmpeg").error(), "ffmpeg를 실행할 수 없습니다.");
  // ffmpeg passes, so the error names ffprobe, the one of the pair that failed.
  EXPECT_EQ(pick_media_tool_paths(list).error(), "ffprobe를 실행할 수 없습니다.");
}

TEST(ShellUtils, LibraryThumbnailsArePrunedAboveTheLimitKeepingMissingFiles) {
  auto s = new_state();
  state::State st = state::default_state();
  // The same path is listed twice, so three items come down to two visible files.
  st.library = {state::LibraryItem{"/lib/visible.mp4", std::nullopt, 1, "mp4"},
                state::LibraryItem{"/lib/visible.mp4", std::nullopt, 2, "mp4"},
                state::LibraryItem{"/lib/gone.mp4", std::nullopt, 3, "mp4"}};
  s->settings.state_store = state::StateStore{"/state", std::move(st)};
  // Leaves exactly n entries for n of 3 or more: three fixed ones, then "/old/0" and on. fill(3)
  // adds none of the old ones, and fill(512) adds 509.
  auto fill = [&](std::size_t n) {
    auto& map = s->preview.library_thumbnails;
    map.clear();
    map["/lib/visible.mp4"] = Thumbnail{};
    map["/lib/gone.mp4"] = Thumbnail{.exists = false};
    map["/elsewhere/missing.mp4"] = Thumbnail{.exists = false};
    for (std::size_t i = 0; map.size() < n; ++i) map["/old/" + std::to_string(i)] = Thumbnail{};
  };

  // Listed once each while the map is empty; then the missing file is hidden
  // while its entry says so.
  EXPECT_EQ(visible_library_items(*s).size(), 2u);
  fill(3);
  // gone.mp4 is hidden because its entry now says it does not exist.
  EXPECT_EQ(visible_library_items(*s), std::vector<fs::path>{"/lib/visible.mp4"});
  s->library.library_show_missing = 1;
  EXPECT_EQ(visible_library_items(*s),
            (std::vector<fs::path>{"/lib/visible.mp4", "/lib/gone.mp4"}));
  s->library.library_show_missing = 0;

  // Exactly at the limit, which must not yet trigger pruning.
  fill(kLibraryThumbnailLimit);
  prune_library_thumbnails(*s);
  EXPECT_EQ(s->preview.library_thumbnails.size(), 512u) << "512 entries are left alone";

  // With 513 entries the 510 old ones go, leaving three. visible.mp4 stays because the library
  // shows it; the other two stay because they are marked missing, even the one outside the
  // library.
  fill(kLibraryThumbnailLimit + 1);
  prune_library_thumbnails(*s);
  std::vector<fs::path> left;
  for (const auto& [path, t] : s->preview.library_thumbnails) left.push_back(path);
  EXPECT_EQ(left,
            (std::vector<fs::path>{"/elsewhere/missing.mp4", "/lib/gone.mp4", "/lib/visible.mp4"}));

  // Without a loaded store nothing is visible: only missing-file entries stay.
  s->settings.state_store = std::string("load failed");
  fill(kLibraryThumbnailLimit + 1);
  prune_library_thumbnails(*s);
  // visible.mp4 goes too this time, since no list names it any more.
  EXPECT_EQ(s->preview.library_thumbnails.size(), 2u);
}

TEST(ShellUtils, PreviewPlaybackPlanChecksMediaRangeAndRate) {
  auto s = new_state();
  // No media has been chosen yet, and starting playback reports the same error as planning it.
  EXPECT_EQ(preview_playback_plan(*s, false).error(), "미디어를 선택해주세요.");
  EXPECT_EQ(start_preview_playback(*s, false).error(), "미디어를 선택해주세요.");

  struct Row {
    double fps;
    bool ranged;
    std::string in, out;
    double want_fps, want_start, want_end;
    std::string error;
    // Last and with a default, so rows that do not care about the playhead can leave it out.
    double playhead = 0;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rate is held between 1 and 60: 120 becomes 60, while 0.2 and NaN become 1. Without a range
  // the trim texts are not read, so "x" does no harm and the whole 0 to 10 plays. With one, an end
  // of 11 lies beyond the 10 second clip and is refused, as is a start after the end.
  const std::vector<Row> rows = {
      {120, false, "x", "x", 60, 0, 10, ""},
      {0.2, false, "", "", 1, 0, 10, ""},
      {nan, false, "", "", 1, 0, 10, ""},
      {25, true, "1.5", "4", 25, 1.5, 4, ""},
      {25, true, "abc", "4", 0, 0, 0, "시작 시간 오류"},
      {25, true, "1", "", 0, 0, 0, "끝 시간 오류"},
      {25, true, "4", "1", 0, 0, 0, std::string(playback_text::kBadRange)},
      {25, true, "1", "11", 0, 0, 0, std::string(playback_text::kBadRange)},
      // Play resumes at the playhead while it lies inside the range.
      {25, true, "1.5", "4", 25, 2.5, 4, "", 2.5},
      {25, true, "1.5", "4", 25, 1.5, 4, "", 4},
      {25, true, "1.5", "4", 25, 1.5, 4, "", 1},
      {25, true, "1.5", "4", 25, 1.5, 4, "", nan},
      {25, false, "", "", 25, 7, 10, "", 7},
      {25, false, "", "", 25, 0, 10, "", 10},
  };
  for (const Row& r : rows) {
    // One state serves all rows, so media, both trim texts and the playhead are set again each
    // time.
    s->preview.reference_editor_media = media_of(10, r.fps);
    s->form.trim_start_text = r.in;
    s->form.trim_end_text = r.out;
    // For the range 1.5 to 4, a playhead of 2.5 starts there. At 4 nothing would be left to play,
    // so it starts over at 1.5, as it does for 1 and NaN.
    s->preview.scrub_time = r.playhead;
    auto plan = preview_playback_plan(*s, r.ranged);
    SCOPED_TRACE(r.in + "/" + r.out + " fps " + std::to_string(r.fps) + " playhead " +
                 std::to_string(r.playhead));
    if (!r.error.empty()) {
      EXPECT_EQ(plan.error(), r.error);
      // A failed plan holds no numbers to compare, so the row ends here.
      continue;
    }
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->fps, r.want_fps);
    EXPECT_EQ(plan->start, r.want_start);
    EXPECT_EQ(plan->end, r.want_end);
  }
}

TEST(ShellUtils, OperationLabelAndContext) {
  auto s = new_state();
  s->form.conversion_kind = ConversionKind::MovAces;
  s->form.codec = Codec::ProRes;
  EXPECT_EQ(recent_operation_label(*s), "Convert · MovAces · ProRes 422 · MOV");
  // The grid label drops the conversion kind but keeps the codec; the reference label below uses
  // neither.
  s->nav.active_mode = WorkflowMode::Grid;
  EXPECT_EQ(recent_operation_label(*s), "Grid Maker · ProRes 422 · MOV");
  s->nav.active_mode = WorkflowMode::Reference;
  EXPECT_EQ(recent_operation_label(*s), "Reference · YouTube 정보 확인");
  s->status.operation_label = "Reference · 편집 프리뷰 준비";
  record_operation_context(*s, "첫 번째");
  // The second call replaces the first text, and the pair keeps the operation label that was set
  // at the time.
  record_operation_context(*s, "두 번째");
  EXPECT_EQ(s->status.operation_context,
            (std::pair<std::string, std::string>{"Reference · 편집 프리뷰 준비", "두 번째"}));

  EXPECT_EQ(missing_helper_plan_message(), "업데이트 도우미 계획이 필요합니다.");
  // Only the folder names are compared; where the root lies is left open.
  EXPECT_EQ(dev_cache_root(DevCache::EditAssets).filename(), "edit-cache");
  EXPECT_EQ(dev_cache_root(DevCache::ReferencePreview).parent_path().filename(), "artifacts");
}

}  // namespace
}  // namespace velk::shell
