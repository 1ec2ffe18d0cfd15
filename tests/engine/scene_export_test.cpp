// test-labels: tools
// Scene selection for export, clip names, the API scene list and the
// per-scene clip export with its report: real encodes of a generated clip
// with known cuts, a fake ffmpeg for a cancelled clip and a stand-in for the
// reference source cache.

#include "engine/scene_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace st = scene_export_text;
using Tree = nlohmann::json;
using testing::names_in;
using testing::quote;
using testing::read_file;
using testing::sh;
using testing::TempFolder;
using testing::write_script;

// The non-finite values stand in for lengths that cannot be measured. Both are passed as a source
// duration, which the selection must refuse, and the infinity also serves as the end of an open
// last scene in the API list.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds n touching scenes without an "index" key, so an item made from one takes its list
// position as index. Bounds are multiplied out rather than summed, which makes the end of scene i
// exactly equal to the start of scene i + 1. scene_list(3) gives 0-1, 1-2 and 2-3; scene_list(121,
// 0.5) ends at 60.5.
Tree scene_list(std::size_t n, double length = 1.0) {
  Tree scenes = Tree::array();
  for (std::size_t i = 0; i < n; ++i) {
    scenes.push_back(
        {{"start", static_cast<double>(i) * length}, {"end", static_cast<double>(i + 1) * length}});
  }
  return scenes;
}

// What one selected item should look like. An index of nullopt marks a free range that belongs to
// no scene. The duration is left out because the check loop derives it as end - start.
struct ItemWant {
  std::optional<std::uint64_t> index;
  double start;
  double end;
};

TEST(SceneSelection, Table) {
  struct Case {
    const char* name;
    Tree selection;
    double duration;
    std::vector<ItemWant> items;  // empty: fails with `message`
    std::string message;
  };
  const Tree three = scene_list(3);
  // Two scenes that share the boundary at 2 s, with the second ending at 5 s. A playhead at
  // exactly 2 lies on both, so these decide how ties are settled: the next scene wins, except at
  // the very last end, where the last scene is picked.
  const Tree ends = Tree::array({Tree{{"start", 0}, {"end", 2}}, Tree{{"start", 2}, {"end", 5}}});
  // Takes JSON values instead of doubles so that a row can pass a number, a text such as "1.5" or
  // a wrong type such as true through the same selection shape.
  const auto range = [](Tree start, Tree end) {
    return Tree{{"mode", "selected_range"}, {"range", {{"start", start}, {"end", end}}}};
  };
  // A braced argument becomes a JSON array whose elements keep their types. checked({1}),
  // checked({1.0}) and checked({"1"}) are therefore three different inputs: the integer and the
  // digit text are accepted, the float is refused.
  const auto checked = [&](Tree indices) {
    return Tree{{"mode", "checked_scenes"}, {"scenes", three}, {"selectedIndices", indices}};
  };
  const auto current = [&](Tree t, Tree scenes) {
    return Tree{{"mode", "current_scene"}, {"currentTime", t}, {"scenes", scenes}};
  };
  // The range message ends with the duration printed without padding: 10 gives "10", not "10.0",
  // while a duration of 12.5 keeps its decimals.
  const std::string range_10 = std::string(st::kRangePrefix) + "10";
  // Several rows fix the order of the checks. With 121 scenes of 1 s and a duration of 100, scene
  // 100 ends at 101 and the range error is reported, so scene bounds are tested before the count
  // limit. Indices {5, "x"} report out of bounds, because elements are judged in order and 5 comes
  // first. An end may pass the duration by 0.0005 and is returned unclipped as 10.0005, but 0.002
  // is too much.
  const std::vector<Case> cases = {
      // The duration is checked before anything else.
      {"duration zero", range(0, 1), 0.0, {}, std::string(st::kDurationRequired)},
      {"duration negative", range(0, 1), -1.0, {}, std::string(st::kDurationRequired)},
      {"duration NaN", Tree{{"mode", "nonsense"}}, kNaN, {}, std::string(st::kDurationRequired)},
      {"duration infinite", range(0, 1), kInf, {}, std::string(st::kDurationRequired)},
      // Default mode and free ranges.
      {"null selection", Tree(nullptr), 10, {}, "Missing or invalid start"},
      {"no mode", Tree{{"range", {{"start", 1}, {"end", 2}}}}, 10, {{std::nullopt, 1, 2}}, ""},
      {"mode not a text",
       Tree{{"mode", 3}, {"range", {{"start", 1}, {"end", 2}}}},
       10,
       {{std::nullopt, 1, 2}},
       ""},
      {"not an object", Tree::array({1, 2}), 10, {}, "Missing or invalid start"},
      {"range to duration + 0.0005", range(0, 10.0005), 10, {{std::nullopt, 0, 10.0005}}, ""},
      {"range to duration + 0.002", range(0, 10.002), 10, {}, range_10},
      {"range message keeps decimals",
       range(0, 13),
       12.5,
       {},
       std::string(st::kRangePrefix) + "12.5"},
      {"start equals end", range(3, 3), 10, {}, range_10},
      {"start after end", range(4, 3), 10, {}, range_10},
      {"negative start", range(-0.5, 3), 10, {}, range_10},
      {"start as text", range("1.5", 3), 10, {{std::nullopt, 1.5, 3}}, ""},
      {"start as bad text", range("abc", 3), 10, {}, "Missing or invalid start"},
      {"start of another type", range(true, 3), 10, {}, "Missing or invalid start"},
      {"end as text inf", range(1, "inf"), 10, {}, "Invalid end"},
      {"end missing", Tree{{"range", {{"start", 1}}}}, 10, {}, "Missing or invalid end"},
      {"unknown mode",
       Tree{{"mode", "every_other"}},
       10,
       {},
       std::string(st::kUnsupportedModePrefix) + "every_other"},
      // Checked scenes.
      {"checked sorted and deduplicated", checked({2, 0, 2}), 10, {{0, 0, 1}, {2, 2, 3}}, ""},
      {"checked digit text", checked({"1"}), 10, {{1, 1, 2}}, ""},
      {"checked text with plus", checked({"+2"}), 10, {{2, 2, 3}}, ""},
      {"checked negative", checked({-1}), 10, {}, std::string(st::kInvalidSelectedIndex)},
      {"checked float", checked({1.0}), 10, {}, std::string(st::kInvalidSelectedIndex)},
      {"checked not a number", checked({"x"}), 10, {}, std::string(st::kInvalidSelectedIndex)},
      {"checked signed text", checked({"-1"}), 10, {}, std::string(st::kInvalidSelectedIndex)},
      {"checked beyond 64 bits",
       checked({"18446744073709551616"}),
       10,
       {},
       std::string(st::kInvalidSelectedIndex)},
      {"checked out of bounds",
       checked({0, 3}),
       10,
       {},
       std::string(st::kSelectedIndexOutOfBounds)},
      {"first bad element decides",
       checked({5, "x"}),
       10,
       {},
       std::string(st::kSelectedIndexOutOfBounds)},
      {"checked empty", checked(Tree::array()), 10, {}, std::string(st::kSceneCount)},
      {"checked without indices",
       Tree{{"mode", "checked_scenes"}, {"scenes", three}},
       10,
       {},
       std::string(st::kSelectedIndicesRequired)},
      {"checked without scenes",
       Tree{{"mode", "checked_scenes"}, {"selectedIndices", {0}}},
       10,
       {},
       std::string(st::kSceneListRequired)},
      // All scenes.
      {"all scenes",
       Tree{{"mode", "all_scenes"}, {"scenes", three}},
       3,
       {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}},
       ""},
      {"all scenes empty",
       Tree{{"mode", "all_scenes"}, {"scenes", Tree::array()}},
       3,
       {},
       std::string(st::kSceneCount)},
      {"all of 121 scenes",
       Tree{{"mode", "all_scenes"}, {"scenes", scene_list(121, 0.5)}},
       61,
       {},
       std::string(st::kSceneCount)},
      {"121 scenes, one out of range",
       Tree{{"mode", "all_scenes"}, {"scenes", scene_list(121)}},
       100,
       {},
       std::string(st::kRangePrefix) + "100"},
      {"all scenes, scene past the duration",
       Tree{{"mode", "all_scenes"}, {"scenes", three}},
       2.5,
       {},
       std::string(st::kRangePrefix) + "2.5"},
      {"own index kept, 7.0 and -1 ignored",
       Tree{{"mode", "all_scenes"},
            {"scenes", Tree::array({Tree{{"index", 7}, {"start", 0}, {"end", 1}},
                                    Tree{{"index", 7.0}, {"start", 1}, {"end", 2}},
                                    Tree{{"index", -1}, {"start", 2}, {"end", 3}}})}},
       3,
       {{7, 0, 1}, {1, 1, 2}, {2, 2, 3}},
       ""},
      {"all scenes without a list",
       Tree{{"mode", "all_scenes"}},
       3,
       {},
       std::string(st::kSceneListRequired)},
      // The scene under the playhead.
      {"current at a scene end picks the next", current(2, ends), 5, {{1, 2, 5}}, ""},
      {"current at the last end picks the last", current(5, ends), 5, {{1, 2, 5}}, ""},
      {"current inside", current("1.5", ends), 5, {{0, 0, 2}}, ""},
      {"current past the last scene",
       current(6, ends),
       6,
       {},
       std::string(st::kCurrentSceneNotFound)},
      {"current outside the source", current(7, ends), 6, {}, std::string(st::kCurrentTimeOutside)},
      {"current negative", current(-0.1, ends), 6, {}, std::string(st::kCurrentTimeOutside)},
      {"current missing",
       Tree{{"mode", "current_scene"}, {"scenes", ends}},
       6,
       {},
       "Missing or invalid currentTime"},
      {"current without scenes",
       Tree{{"mode", "current_scene"}, {"currentTime", 1}},
       6,
       {},
       std::string(st::kSceneListRequired)},
      {"unreadable scene passed over",
       current(1, Tree::array({Tree{{"start", "x"}, {"end", 2}}, Tree{{"start", 0}, {"end", 2}}})),
       5,
       {{1, 0, 2}},
       ""},
      {"current scene past the duration",
       current(1, Tree::array({Tree{{"start", 0}, {"end", 9}}})),
       5,
       {},
       std::string(st::kRangePrefix) + "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<SceneExportItem>> r = select_export_scenes(c.selection, c.duration);
    // An empty item list can mark a failing row because no successful selection is empty: checking
    // no scenes and listing no scenes both end in the scene count error.
    if (c.items.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // The size has to be asserted, not just expected, since the loop below indexes the result by
    // the wanted count.
    ASSERT_EQ(r->size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ((*r)[i].index, c.items[i].index) << "item " << i;
      // Exact comparison of doubles works here because bounds pass through unchanged and the
      // duration comes from the same subtraction. A rounded or clipped bound would fail, as in the
      // row that must return 10.0005.
      EXPECT_EQ((*r)[i].start, c.items[i].start) << "item " << i;
      EXPECT_EQ((*r)[i].end, c.items[i].end) << "item " << i;
      EXPECT_EQ((*r)[i].duration, c.items[i].end - c.items[i].start) << "item " << i;
    }
  }
}

// The upper limit from its accepted side: 120 scenes of 0.5 s end at exactly 60, so neither the
// count nor the range check may refuse them. The table holds the refused neighbour with 121.
TEST(SceneSelection, HundredTwentyScenesAreAllowed) {
  Result<std::vector<SceneExportItem>> r =
      select_export_scenes(Tree{{"mode", "all_scenes"}, {"scenes", scene_list(120, 0.5)}}, 60);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 120u);
  // The generated scenes carry no index of their own, so the last one is numbered by its position,
  // 119, counted from zero.
  EXPECT_EQ(r->back().index, 119u);
}

TEST(SceneApiList, SortedKeysRoundedDurationsAndNulls) {
  // The middle duration is 3 - 1.23456789 = 1.76543211, which rounds to 1.765432 at six decimals.
  // Only durations are rounded; start and end keep every digit, so a client can send them back
  // without shifting a cut. The open last scene has no finite end or duration, and JSON has no
  // infinity, so both become null.
  const std::vector<Scene> scenes = {{0, 1.23456789}, {1.23456789, 3}, {3, kInf}};
  EXPECT_EQ(scene_list_to_api_json(scenes).dump(),
            "[{\"duration\":1.234568,\"end\":1.23456789,\"index\":0,\"start\":0.0},"
            "{\"duration\":1.765432,\"end\":3.0,\"index\":1,\"start\":1.23456789},"
            "{\"duration\":null,\"end\":null,\"index\":2,\"start\":3.0}]");
  // No scenes must still give an array. A default JSON value would print as null.
  EXPECT_EQ(scene_list_to_api_json({}).dump(), "[]");
}

TEST(SceneClipNames, LabelsAndNames) {
  // Only the path is filled in, which shows that a local label depends on nothing else in the
  // media info.
  const auto local = [](const char* path) {
    MediaInfo m;
    m.path = path;
    return SceneExportSource{scene_source::Local{m}};
  };
  const auto reference = [](std::string label) {
    return SceneExportSource{scene_source::Reference{"https://example.invalid/v", label, 10}};
  };
  struct LabelCase {
    const char* name;
    SceneExportSource source;
    std::string label;
  };
  // The label is the file name without its last extension, or the reference's own label.
  // Characters that are not kept turn into one underscore each, runs are not merged, and
  // underscores at both ends are trimmed: "My: Ref/Video!" becomes "My__Ref_Video_" and then
  // "My__Ref_Video". When nothing remains, as with a name only in Hangul, "clip" is used. The
  // length stops at 80 characters.
  const std::vector<LabelCase> labels = {
      {"spaces", local("/m/a b.mov"), "a_b"},
      {"Hangul only", local("/m/한글 영상.mp4"), "clip"},
      {"not UTF-8", local("/m/\xff\xfe.mp4"), "clip"},
      {"underscores trimmed", local("/m/__shot__.mp4"), "shot"},
      {"dots kept", local("/m/v1.2.final.mov"), "v1.2.final"},
      {"reference label", reference("My: Ref/Video!"), "My__Ref_Video"},
      {"empty label", reference(""), "clip"},
      {"80 characters", reference(std::string(100, 'x')), std::string(80, 'x')},
  };
  for (const LabelCase& c : labels) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scene_clip_label(c.source), c.label);
  }

  // `position` is the item's place in the run, counted from zero. It numbers the clip only when
  // the item has no scene index.
  struct NameCase {
    SceneExportItem item;
    std::size_t position;
    Codec codec;
    std::string name;
  };
  // The number is index + 1, or position + 1 without an index, padded to three digits: index 0 at
  // position 9 still gives 001, and 999 widens to 1000. Times are whole milliseconds padded to
  // nine digits, with halves rounded up: 12.3456 s gives 12346 and 0.0005 s gives 1. A negative
  // start becomes 0, and 1234567.8915 s takes ten digits without being cut. The fourth item field,
  // the duration, stays 0 because the name does not use it.
  const std::vector<NameCase> names = {
      {{4, 12.3456, 15, 0}, 0, Codec::H264, "clip_shot_005_000012346-000015000.mp4"},
      {{std::nullopt, 0.0005, 1.0004, 0},
       0,
       Codec::ProRes,
       "clip_shot_001_000000001-000001000.mov"},
      {{std::nullopt, -1, 2, 0}, 2, Codec::Gif, "clip_shot_003_000000000-000002000.gif"},
      {{999, 0, 1234567.8915, 0}, 0, Codec::Hevc, "clip_shot_1000_000000000-1234567892.mp4"},
      {{0, 1, 2, 0}, 9, Codec::ProResAlpha, "clip_shot_001_000001000-000002000.mov"},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scene_clip_file_name("clip", c.item, c.position, c.codec), c.name);
  }
}

// ---------------------------------------------------------------------------
// Export runs.

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The step over `to` keeps inserted text from being searched again, so a replacement that
  // contains `from` cannot loop. `from` must not be empty, since an empty text is found at every
  // position.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Exports of a clip with cuts at 1 and 2 s.
class ClipExport : public testing::ThreeShotClipTest {
 protected:
  // The space in the file name is deliberate input: it has to survive as a path argument to the
  // tools, and it shows up as an underscore in each clip name, "a_b_shot_...".
  ClipExport() : ThreeShotClipTest("a b.mov") {}

  // Runs one export with the fixture's tools and a cache folder inside the test's own folder. An
  // error result means the run was refused outright; a clip that fails or is cancelled still gives
  // a successful result, and the report then says so. Tests must therefore look at
  // report["success"] as well. A refused run leaves report_path_ as it was.
  Result<Tree> run(const SceneExportSource& source, const Tree& selection,
                   const SceneExportOptions& options, const fs::path& out,
                   const CancelFlag& cancel = {}, const ProgressSender& sender = {},
                   const EnsureReferenceSource& ensure = {}) {
    Result<SceneExportOutcome> done = export_scene_clips(tools_, source, selection, options, out,
                                                         dir_ / "cache", cancel, sender, ensure);
    if (!done) return fail(std::move(done).error());
    report_path_ = done->report_path;
    return std::move(done->report);
  }

  // Where the last successful run wrote its report.
  fs::path report_path_;
};

TEST_F(ClipExport, ThreeScenesOfALocalFileAndTheReport) {
  // The selected indices are list positions given out of order, while the scenes carry their own
  // indices 0, 4 and 9. The clips must come out in list order and be named after the scenes' own
  // indices plus one: 001, 005 and 010.
  const Tree selection = {{"mode", "checked_scenes"},
                          {"selectedIndices", {0, 2, 1}},
                          {"scenes", Tree::array({Tree{{"index", 0}, {"start", 0}, {"end", 1}},
                                                  Tree{{"index", 4}, {"start", 1}, {"end", 2}},
                                                  Tree{{"index", 9}, {"start", 2}, {"end", 3}}})}};
  SceneExportOptions options;
  options.codec = Codec::ProRes;
  // Neither "exports" nor "run 1" exists yet, so the export has to create the folder together with
  // its parent.
  const fs::path out = dir_ / "exports" / "run 1";
  auto [tx, rx] = make_progress_channel();
  Result<Tree> r = run(scene_source::Local{media_}, selection, options, out, {}, tx);
  ASSERT_TRUE(r) << r.error();

  const std::vector<std::string> clips = {"a_b_shot_001_000000000-000001000.mov",
                                          "a_b_shot_005_000001000-000002000.mov",
                                          "a_b_shot_010_000002000-000003000.mov"};
  std::vector<std::string> want = clips;
  want.push_back("scene-export-report.json");
  // The whole folder listing is compared, so a temporary file left behind fails the test just as a
  // missing clip would.
  EXPECT_EQ(names_in(out), want);
  for (const std::string& clip : clips) {
    SCOPED_TRACE(clip);
    EXPECT_NEAR(probed_seconds(out / clip), 1.0, 0.05);
  }

  EXPECT_EQ(report_path_, out / "scene-export-report.json");
  const std::string report_text = read_file(out / "scene-export-report.json");
  // The report handed to the caller and the one on disk must hold the same data. The text
  // comparison further down then fixes how it is written.
  EXPECT_EQ(Tree::parse(report_text), *r);
  // Compared as text, not as parsed JSON, so it also pins the two-space indent, the sorted keys,
  // whole seconds written as 1.0 and the absence of a final newline.
  const std::string golden = R"({
  "cancelled": false,
  "failure": null,
  "manifest": {
    "duration": 3.0,
    "itemCount": 3,
    "items": [
      {
        "duration": 1.0,
        "end": 1.0,
        "itemIndex": 0,
        "outputPath": "<out>/a_b_shot_001_000000000-000001000.mov",
        "sceneIndex": 0,
        "start": 0.0
      },
      {
        "duration": 1.0,
        "end": 2.0,
        "itemIndex": 1,
        "outputPath": "<out>/a_b_shot_005_000001000-000002000.mov",
        "sceneIndex": 4,
        "start": 1.0
      },
      {
        "duration": 1.0,
        "end": 3.0,
        "itemIndex": 2,
        "outputPath": "<out>/a_b_shot_010_000002000-000003000.mov",
        "sceneIndex": 9,
        "start": 2.0
      }
    ],
    "mode": "checked_scenes",
    "outputDir": "<out>",
    "outputFormat": "mov",
    "sourceKind": "local",
    "sourcePath": "<src>",
    "version": 1
  },
  "outputDir": "<out>",
  "partial": false,
  "path": "<out>/a_b_shot_001_000000000-000001000.mov",
  "paths": [
    "<out>/a_b_shot_001_000000000-000001000.mov",
    "<out>/a_b_shot_005_000001000-000002000.mov",
    "<out>/a_b_shot_010_000002000-000003000.mov"
  ],
  "results": [
    {
      "duration": 1.0,
      "end": 1.0,
      "itemIndex": 0,
      "outputPath": "<out>/a_b_shot_001_000000000-000001000.mov",
      "sceneIndex": 0,
      "start": 0.0,
      "success": true
    },
    {
      "duration": 1.0,
      "end": 2.0,
      "itemIndex": 1,
      "outputPath": "<out>/a_b_shot_005_000001000-000002000.mov",
      "sceneIndex": 4,
      "start": 1.0,
      "success": true
    },
    {
      "duration": 1.0,
      "end": 3.0,
      "itemIndex": 2,
      "outputPath": "<out>/a_b_shot_010_000002000-000003000.mov",
      "sceneIndex": 9,
      "start": 2.0,
      "success": true
    }
  ],
  "success": true
})";
  // The test folder differs between runs, so both real paths are swapped for fixed marks before
  // comparing. The two paths do not contain each other, so the order of the replacements does not
  // matter.
  EXPECT_EQ(replaced(replaced(report_text, out.string(), "<out>"), media_.path.string(), "<src>"),
            golden);

  // Each clip runs under its counted label; the report stage comes last.
  std::vector<std::string> stages;
  // `tx` is still alive here, so the queue is emptied with try_recv, which stops when nothing is
  // waiting. The run has already returned, so its messages have all been sent.
  while (auto e = rx.try_recv()) {
    if (auto* s = std::get_if<event::Stage>(&*e)) stages.push_back(s->text);
  }
  ASSERT_FALSE(stages.empty());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "씬 1/3 · 영상 변환"), stages.end());
  EXPECT_NE(std::find(stages.begin(), stages.end(), "씬 3/3 · 영상 변환"), stages.end());
  EXPECT_EQ(stages.back(), st::kSavingReport);
}

TEST_F(ClipExport, SelectedRangeAndASecondRunIntoTheSameFolder) {
  // Without a "mode" the selection is treated as a free range. The item then has no scene index,
  // so the clip is numbered 001 by position and the report gives sceneIndex as null.
  const Tree selection = {{"range", {{"start", 0.5}, {"end", 1.5}}}};
  const fs::path out = dir_ / "out";
  Result<Tree> first = run(scene_source::Local{media_}, selection, SceneExportOptions{}, out);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["manifest"]["mode"], "selected_range");
  EXPECT_EQ((*first)["manifest"]["outputFormat"], "mp4");
  EXPECT_FALSE((*first)["manifest"].contains("sourceUrl"));
  const fs::path clip = out / "a_b_shot_001_000000500-000001500.mp4";
  EXPECT_EQ((*first)["path"], clip.string());
  EXPECT_NEAR(probed_seconds(clip), 1.0, 0.05);
  // Both files are read before the second run so that their bytes can be compared afterwards.
  // Checking that they exist would not notice an overwrite.
  const std::string clip_bytes = read_file(clip);
  const std::string first_report = read_file(out / "scene-export-report.json");

  Result<Tree> second = run(scene_source::Local{media_}, selection, SceneExportOptions{}, out);
  // An existing clip does not refuse the run. It is recorded as the failure of item 0, and
  // `partial` stays false because no clip was finished before it.
  ASSERT_TRUE(second) << second.error();
  const Tree& report = *second;
  EXPECT_FALSE(report["success"]);
  EXPECT_FALSE(report["partial"]);
  EXPECT_FALSE(report["cancelled"]);
  EXPECT_TRUE(report["path"].is_null());
  EXPECT_EQ(report["results"], Tree::array());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(report["failure"], (Tree{{"itemIndex", 0},
                                     {"sceneIndex", nullptr},
                                     {"outputPath", clip.string()},
                                     {"error", pipeline::conversion_text::kOutputExists}}));
  // The first clip and the first report, its record, are untouched: the new
  // report takes the next numbered name, with no temporary left beside it.
  EXPECT_EQ(read_file(clip), clip_bytes);
  EXPECT_EQ(read_file(out / "scene-export-report.json"), first_report);
  EXPECT_EQ(Tree::parse(first_report), *first);
  EXPECT_EQ(report_path_, out / "scene-export-report_2.json");
  EXPECT_EQ(Tree::parse(read_file(report_path_)), report);
  EXPECT_EQ(names_in(out),
            (std::vector<std::string>{"a_b_shot_001_000000500-000001500.mp4",
                                      "scene-export-report.json", "scene-export-report_2.json"}));
}

TEST_F(ClipExport, GifClipOfTheCurrentSceneRunsUnderThePaletteLabel) {
  // The playhead at 1.5 s lies in the second scene, so the name carries 002. The progress label
  // still reads 1/1, because it counts the items of the run and not the scenes of the list.
  const Tree selection = {
      {"mode", "current_scene"},
      {"currentTime", 1.5},
      {"scenes", Tree::array({Tree{{"start", 0}, {"end", 1}}, Tree{{"start", 1}, {"end", 2}}})}};
  SceneExportOptions options;
  options.codec = Codec::Gif;
  const fs::path out = dir_ / "out";
  auto [tx, rx] = make_progress_channel();
  Result<Tree> r = run(scene_source::Local{media_}, selection, options, out, {}, tx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE((*r)["success"]);
  EXPECT_EQ((*r)["manifest"]["mode"], "current_scene");
  EXPECT_EQ((*r)["manifest"]["outputFormat"], "gif");
  EXPECT_EQ((*r)["path"], (out / "a_b_shot_002_000001000-000002000.gif").string());
  std::vector<std::string> stages;
  while (auto e = rx.try_recv()) {
    if (auto* s = std::get_if<event::Stage>(&*e)) stages.push_back(s->text);
  }
  EXPECT_NE(std::find(stages.begin(), stages.end(), "씬 1/1 · GIF 팔레트 분석·변환"), stages.end());
}

TEST_F(ClipExport, CancelDuringTheSecondOfFiveClips) {
  // The second ffmpeg call sleeps instead of encoding, so the cancel arrives while that clip is
  // still running. `exec` puts sleep in place of the shell, so stopping the process leaves no
  // sleeping child behind.
  tools_.ffmpeg = ffmpeg_failing_at(2, "exec sleep 30");
  // Five scenes of 0.6 s fill the 3 s clip exactly. Three more are waiting when the second is
  // cancelled, which gives the export something to start wrongly.
  const Tree selection = {{"mode", "all_scenes"}, {"scenes", scene_list(5, 0.6)}};
  CancelFlag cancel;
  // Waits for the second call to be counted before cancelling, so the first clip is certain to be
  // finished. The deadline keeps the thread from waiting forever if that call never comes; it then
  // cancels anyway and the checks below fail.
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel.set();
  });
  const fs::path out = dir_ / "out";
  Result<Tree> r = run(scene_source::Local{media_}, selection, SceneExportOptions{}, out, cancel);
  // The join comes before the first ASSERT, because a failed ASSERT returns from the test and
  // destroying a thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_TRUE(r) << r.error();
  const Tree& report = *r;
  EXPECT_FALSE(report["success"]);
  // One clip was finished before the stop, which makes the run partial. The failure entry names
  // the interrupted item, number 1 counted from zero, and holds the cancel text as its error.
  EXPECT_TRUE(report["partial"]);
  EXPECT_TRUE(report["cancelled"]);
  ASSERT_EQ(report["results"].size(), 1u);
  EXPECT_EQ(report["failure"]["itemIndex"], 1);
  EXPECT_EQ(report["failure"]["sceneIndex"], 1);
  EXPECT_EQ(report["failure"]["error"], process_text::kCancelled);
  EXPECT_EQ(calls(), 2);  // no later item was started
  // The finished clip stays; the cancelled one left neither its file nor a
  // temporary encode.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"a_b_shot_001_000000000-000000600.mp4",
                                                     "scene-export-report.json"}));
}

TEST_F(ClipExport, ReferenceSourceIsFetchedOnceAndHeldThroughTheRun) {
  // The cached source is 3 s long while the reference claims 3.5 s: the item
  // to 3.5 s is cut to the cached length, its name and record keep 3.5.
  int fetches = 0;
  // A weak pointer watches the hold without prolonging it, so it expires as soon as the export
  // lets go of the source.
  std::weak_ptr<void> lock;
  bool held_during_encode = false;
  const fs::path cache = dir_ / "cache";
  // Stands in for the cache: it checks what the export asks for and returns the local clip. No
  // range is expected, so the whole source is requested even though the scenes leave 1 to 2 s
  // unused.
  EnsureReferenceSource ensure = [&](const tools::ToolPaths&, const std::string& link,
                                     double duration, const fs::path& cache_folder,
                                     std::optional<std::pair<double, double>> range,
                                     bool low_threads, const CancelFlag&,
                                     const ProgressSender&) -> Result<HeldReferenceSource> {
    ++fetches;
    EXPECT_EQ(link, "https://video.example.invalid/watch?v=abc");
    EXPECT_EQ(duration, 3.5);
    EXPECT_EQ(cache_folder, cache);
    EXPECT_FALSE(range.has_value());
    EXPECT_FALSE(low_threads);
    // The local pointer ends with this call, so from then on only the returned source keeps the
    // hold alive.
    auto hold = std::make_shared<int>(1);
    lock = hold;
    return HeldReferenceSource{media_, hold};
  };
  auto [tx, rx] = make_progress_channel();
  // The hold has to be sampled while the export is running, so a second thread reads the messages
  // as they come. It looks at the last item's label, which shows that the source is kept beyond
  // the first clip. The plain bool is read only after the join.
  std::thread watcher([&, receiver = std::move(rx)]() mutable {
    while (auto e = receiver.recv()) {
      if (auto* s = std::get_if<event::Stage>(&*e); s && s->text == "씬 2/2 · 영상 변환") {
        held_during_encode = !lock.expired();
      }
    }
  });
  const Tree selection = {
      {"mode", "all_scenes"},
      {"scenes", Tree::array({Tree{{"start", 0}, {"end", 1}}, Tree{{"start", 2}, {"end", 3.5}}})}};
  const fs::path out = dir_ / "out";
  Result<Tree> r =
      run(scene_source::Reference{"https://video.example.invalid/watch?v=abc", "My Reference", 3.5},
          selection, SceneExportOptions{}, out, {}, tx, ensure);
  // Drops the last sender so that recv() returns empty and the watcher's loop ends. Without this
  // the join below would wait forever.
  tx = ProgressSender{};
  watcher.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fetches, 1);
  EXPECT_TRUE(held_during_encode);
  // The hold must be gone once the run is over; otherwise the cached source would stay locked for
  // later users.
  EXPECT_TRUE(lock.expired());
  const Tree& report = *r;
  EXPECT_TRUE(report["success"]);
  EXPECT_EQ(report["manifest"]["sourceKind"], "youtube_original");
  EXPECT_EQ(report["manifest"]["sourceUrl"], "https://video.example.invalid/watch?v=abc");
  EXPECT_TRUE(report["manifest"]["sourcePath"].is_null());
  EXPECT_EQ(report["manifest"]["duration"], 3.5);
  const fs::path last = out / "My_Reference_shot_002_000002000-000003500.mp4";
  EXPECT_EQ(report["results"][1]["outputPath"], last.string());
  EXPECT_EQ(report["results"][1]["end"], 3.5);
  // The item asks for 2 to 3.5 s, but the source ends at 3 s, so about 1.0 s of video is expected
  // and not 1.5 s.
  EXPECT_NEAR(probed_seconds(last), 1.0, 0.05);
}

TEST_F(ClipExport, FailedReferenceFetchIsTheFirstItemsFailure) {
  const std::string busy = "같은 레퍼런스 원본이 사용 중입니다. 잠시 후 다시 시도해주세요.";
  int fetches = 0;
  // Accepts arguments of every kind and ignores them, since only the error and the number of calls
  // matter here.
  EnsureReferenceSource ensure = [&](auto&&...) -> Result<HeldReferenceSource> {
    ++fetches;
    return fail(busy);
  };
  const Tree selection = {{"mode", "all_scenes"}, {"scenes", scene_list(2)}};
  const fs::path out = dir_ / "out";
  Result<Tree> r = run(scene_source::Reference{"https://video.example.invalid/v", "ref", 3},
                       selection, SceneExportOptions{}, out, {}, {}, ensure);
  ASSERT_TRUE(r) << r.error();
  // Two items are selected but a single fetch is made: the run stops at the first item and does
  // not try again for the second.
  EXPECT_EQ(fetches, 1);
  EXPECT_FALSE((*r)["success"]);
  EXPECT_FALSE((*r)["partial"]);
  EXPECT_EQ((*r)["failure"]["itemIndex"], 0);
  EXPECT_EQ((*r)["failure"]["error"], busy);
  // A failed fetch leaves no clip, but the report is still written, so the folder holds a record
  // of what went wrong.
  EXPECT_EQ(names_in(out), std::vector<std::string>{"scene-export-report.json"});
}

TEST_F(ClipExport, BadInputIsRefusedBeforeAnythingIsWritten) {
  // Serves mainly as a counter: calls() must still be 0 at the end, which proves that each refusal
  // came before an encode was started.
  tools_.ffmpeg = ffmpeg_failing_at(1, "exit 1");
  const fs::path target = dir_ / "elsewhere";
  fs::create_directory(target);
  // The link leads to an existing, empty folder, so the refusal can only be about the link itself
  // and not about a missing target.
  fs::create_symlink(target, dir_ / "link");
  const Tree two = scene_list(2);
  struct Case {
    const char* name;
    SceneExportSource source;
    Tree selection;
    fs::path out;
    std::string message;
  };
  const SceneExportSource local = scene_source::Local{media_};
  // Four scenes of 1 s against the 3 s clip give the range message ending in "3". The row with a
  // trailing slash is separate because a path ending in a slash is normally resolved through the
  // link, which would hide it from a plain link check. The last row fails because the loop passes
  // no fetcher and `run` defaults to an empty one.
  const std::vector<Case> cases = {
      {"empty selection", local,
       Tree{{"mode", "checked_scenes"}, {"scenes", two}, {"selectedIndices", Tree::array()}},
       dir_ / "out", std::string(st::kSceneCount)},
      {"index not a number", local,
       Tree{{"mode", "checked_scenes"}, {"scenes", two}, {"selectedIndices", {"one"}}},
       dir_ / "out", std::string(st::kInvalidSelectedIndex)},
      {"scene out of range", local, Tree{{"mode", "all_scenes"}, {"scenes", scene_list(4)}},
       dir_ / "out", std::string(st::kRangePrefix) + "3"},
      {"output folder is a link", local, Tree{{"mode", "all_scenes"}, {"scenes", two}},
       dir_ / "link", platform::os_error_text(ELOOP)},
      {"output folder is a link, written with a slash", local,
       Tree{{"mode", "all_scenes"}, {"scenes", two}}, dir_.path() / "link/",
       platform::os_error_text(ELOOP)},
      {"output folder not UTF-8", local, Tree{{"mode", "all_scenes"}, {"scenes", two}},
       dir_ / "out\xff", "path contains invalid UTF-8 characters"},
      {"reference without a fetcher", scene_source::Reference{"https://x.invalid/v", "r", 3},
       Tree{{"mode", "all_scenes"}, {"scenes", two}}, dir_ / "out",
       std::string(st::kNoReferenceFetcher)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Tree> r = run(c.source, c.selection, SceneExportOptions{}, c.out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(calls(), 0);
  // Nothing may have been written through the link into the folder it points to.
  EXPECT_TRUE(fs::is_empty(target));
  // The exact listing also shows that neither "out" nor "cache" was created by the refused runs.
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"a b.mov", "elsewhere", "fake-ffmpeg", "link"}));
}

}  // namespace
}  // namespace velk
