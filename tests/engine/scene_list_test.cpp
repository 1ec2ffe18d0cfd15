// test-labels: tools
// Scene list edits (merge, split) and the export of a scene list as clips
// with "scenes.json": real encodes of a generated clip with known cuts, and
// fake ffmpeg scripts for a failing or cancelled clip.

#include "engine/scene_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_publish.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace lt = scene_list_text;
using testing::names_in;
using testing::quote;
using testing::read_file;
using testing::sh;
using testing::TempFolder;
using testing::write_script;

// Serves both as a boundary inside a scene and as a split time. NaN compares unequal to itself, so
// lists holding it need same() below rather than ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the spans as given, with no sorting or checks, so that table rows can hold gaps, overlaps
// and non-finite boundaries.
std::vector<Scene> scenes_of(std::initializer_list<std::pair<double, double>> spans) {
  std::vector<Scene> out;
  for (auto [s, e] : spans) out.push_back(Scene{s, e});
  return out;
}

// Equal values, NaN matching NaN.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The comparison has no tolerance, so an expected 0.04 has to be the very double the edit
// computes. The size check is an ASSERT to keep the loop from indexing past the end of the shorter
// list; it leaves only this helper, and the calling test runs on.
void expect_scenes(const std::vector<Scene>& got, const std::vector<Scene>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same(got[i].start, want[i].start)) << "scene " << i << ": " << got[i].start;
    EXPECT_TRUE(same(got[i].end, want[i].end)) << "scene " << i << ": " << got[i].end;
  }
}

// A scene is joined with the one after it, and the last scene with the one before it, so index 2
// of three gives position 1. The two must meet within a small tolerance: a gap of 0.0000005 s is
// closed, while one of 0.00001 s, an overlap of 0.5 s or a non-finite boundary is refused. A list
// without a neighbour for the index gets a different message.
TEST(SceneMerge, Table) {
  struct Case {
    const char* name;
    std::vector<Scene> list;
    std::size_t index;
    std::optional<std::size_t> position;  // nullopt: fails with `message`
    std::vector<Scene> after;
    std::string_view message;
  };
  const std::vector<Scene> three = scenes_of({{0, 2}, {2, 5}, {5, 9}});
  const std::vector<Case> cases = {
      {"first with next", three, 0, 0, scenes_of({{0, 5}, {5, 9}}), ""},
      {"middle with next", three, 1, 1, scenes_of({{0, 2}, {2, 9}}), ""},
      {"last with previous", three, 2, 1, scenes_of({{0, 2}, {2, 9}}), ""},
      {"gap within tolerance", scenes_of({{0, 2}, {2.0000005, 3}}), 0, 0, scenes_of({{0, 3}}), ""},
      {"gap too wide",
       scenes_of({{0, 2}, {2.00001, 3}}),
       0,
       std::nullopt,
       {},
       lt::kScenesNotJoined},
      {"overlapping", scenes_of({{0, 2.5}, {2, 3}}), 0, std::nullopt, {}, lt::kScenesNotJoined},
      {"end not finite", scenes_of({{0, kNaN}, {2, 3}}), 0, std::nullopt, {}, lt::kScenesNotJoined},
      {"start not finite",
       scenes_of({{0, 2}, {kInf, 3}}),
       1,
       std::nullopt,
       {},
       lt::kScenesNotJoined},
      {"one scene", scenes_of({{0, 2}}), 0, std::nullopt, {}, lt::kNoAdjacentScene},
      {"empty", {}, 0, std::nullopt, {}, lt::kNoAdjacentScene},
      {"index past the end", three, 3, std::nullopt, {}, lt::kNoAdjacentScene},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The merge edits its argument in place, so it gets a copy and the row keeps the untouched
    // list to compare a refusal against.
    std::vector<Scene> list = c.list;
    Result<std::size_t> r = merge_adjacent_scenes(list, c.index);
    if (c.position) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.position);
      expect_scenes(list, c.after);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
      expect_scenes(list, c.list);  // a refused merge changes nothing
    }
  }
}

// The time is first snapped to the nearest frame and must then lie strictly inside a scene. At 25
// fps, 1.013 s is frame 25.325, which becomes frame 25 or 1.0 s; 0.02 s is frame 0.5, which
// becomes frame 1 or 0.04 s. By the same step 0.01 s lands on 0 and 1.99 s on 2.0, both
// boundaries, and is refused. The position returned is that of the second half.
TEST(SceneSplit, Table) {
  struct Case {
    const char* name;
    std::vector<Scene> list;
    double time;
    double fps;
    // No value means the split has to fail with the row's message and leave the list as it was.
    std::optional<std::size_t> position;
    std::vector<Scene> after;
    std::string_view message;
  };
  const std::vector<Scene> one = scenes_of({{0, 2}});
  const std::vector<Scene> two = scenes_of({{0, 2}, {2, 4}});
  const std::vector<Case> cases = {
      {"snaps to a frame", one, 1.013, 25, 1, scenes_of({{0, 1}, {1, 2}}), ""},
      {"half a frame rounds away from zero", one, 0.02, 25, 1, scenes_of({{0, 0.04}, {0.04, 2}}),
       ""},
      {"second scene", two, 3.0, 25, 2, scenes_of({{0, 2}, {2, 3}, {3, 4}}), ""},
      {"snaps onto the start", one, 0.01, 25, std::nullopt, {}, lt::kSplitInsideScene},
      {"snaps onto the end", one, 1.99, 25, std::nullopt, {}, lt::kSplitInsideScene},
      {"on a boundary", two, 2.0, 25, std::nullopt, {}, lt::kSplitInsideScene},
      {"outside every scene", two, 7.0, 25, std::nullopt, {}, lt::kSplitInsideScene},
      {"empty list", {}, 1.0, 25, std::nullopt, {}, lt::kSplitInsideScene},
      {"fps zero", one, 1.0, 0, std::nullopt, {}, lt::kBadSplit},
      {"fps negative", one, 1.0, -25, std::nullopt, {}, lt::kBadSplit},
      {"fps not finite", one, 1.0, kInf, std::nullopt, {}, lt::kBadSplit},
      {"time NaN", one, kNaN, 25, std::nullopt, {}, lt::kBadSplit},
      {"time infinite", one, kInf, 25, std::nullopt, {}, lt::kBadSplit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Scene> list = c.list;
    Result<std::size_t> r = split_scene(list, c.time, c.fps);
    if (c.position) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.position);
      expect_scenes(list, c.after);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
      expect_scenes(list, c.list);
    }
  }
}

// The number is padded to three digits but not cut to them, so scene 1000 gets a longer name. In
// the list text whole seconds keep their ".0" and no newline follows the closing bracket.
TEST(SceneListText, ClipNamesAndListLayout) {
  EXPECT_EQ(scene_clip_name(1), "scene_001.mp4");
  EXPECT_EQ(scene_clip_name(42), "scene_042.mp4");
  EXPECT_EQ(scene_clip_name(1000), "scene_1000.mp4");
  EXPECT_EQ(scene_list_json_text(scenes_of({{0, 1.5}, {1.5, 3}})),
            "[\n  {\n    \"start\": 0.0,\n    \"end\": 1.5\n  },\n  {\n    \"start\": 1.5,\n"
            "    \"end\": 3.0\n  }\n]");
}

// ---------------------------------------------------------------------------
// Export.

// Exports of a clip with cuts at 1 and 2 s.
class SceneExportRun : public testing::ThreeShotClipTest {
 protected:
  // The same file name is added to the expected entries in expect_only, so the two have to change
  // together.
  SceneExportRun() : ThreeShotClipTest("cuts.mp4") {}

  // Nothing beside the input is left in the scratch folder but the names given.
  void expect_only(const std::vector<std::string>& names) {
    // Sorting lets callers give the names in any order. The folder's own listing is compared as
    // names_in returns it, so the check relies on that being sorted too. An extra entry fails it
    // just as a missing one does.
    std::vector<std::string> want = names;
    want.push_back("cuts.mp4");
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = names_in(dir_.path());
    EXPECT_EQ(got, want);
  }
};

TEST_F(SceneExportRun, ThreeScenesGiveThreeClipsAndTheList) {
  // The scenes follow the three shots, one second each, which is why each clip is expected to last
  // about 1 s.
  const std::vector<Scene> scenes = scenes_of({{0, 1}, {1, 2}, {2, 3}});
  // The space in the name covers paths that are not a single shell word.
  const fs::path out = dir_ / "scenes out";
  auto [tx, rx] = make_progress_channel();
  Result<fs::path> r = export_scenes(tools_, media_, scenes, out, CancelFlag{}, tx);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);

  EXPECT_EQ(names_in(out), (std::vector<std::string>{"scene_001.mp4", "scene_002.mp4",
                                                     "scene_003.mp4", "scenes.json"}));
  for (const char* clip : {"scene_001.mp4", "scene_002.mp4", "scene_003.mp4"}) {
    SCOPED_TRACE(clip);
    EXPECT_NEAR(probed_seconds(out / clip), 1.0, 0.05);
  }
  EXPECT_EQ(read_file(out / "scenes.json"),
            "[\n  {\n    \"start\": 0.0,\n    \"end\": 1.0\n  },\n  {\n    \"start\": 1.0,\n"
            "    \"end\": 2.0\n  },\n  {\n    \"start\": 2.0,\n    \"end\": 3.0\n  }\n]");
  // The output folder is the one new entry, so a working folder left beside it would fail here.
  expect_only({"scenes out"});

  // Only the per-clip fractions reach the caller; the clips' own stages do not.
  std::vector<float> fractions;
  // The export has returned by now, so its events are already queued and the loop can end at the
  // first empty read.
  while (auto e = rx.try_recv()) {
    ASSERT_TRUE(std::holds_alternative<event::Progress>(*e)) << "event " << e->index();
    fractions.push_back(std::get<event::Progress>(*e).fraction);
  }
  // One event per finished clip, carrying finished / total: 1/3, 2/3, then 1. The ASSERT guards
  // the indexing below.
  ASSERT_EQ(fractions.size(), 3u);
  EXPECT_FLOAT_EQ(fractions[0], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(fractions[1], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(fractions[2], 1.0f);
}

TEST_F(SceneExportRun, RefusedBeforeAnythingIsConverted) {
  // This fake would fail on its first call, but what matters is its call count, which has to be
  // zero at the end.
  tools_.ffmpeg = ffmpeg_failing_at(1, "exit 1");
  {
    SCOPED_TRACE("empty list");
    Result<fs::path> r = export_scenes(tools_, media_, {}, dir_ / "out", CancelFlag{}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), lt::kNothingToExport);
  }
  {
    SCOPED_TRACE("existing folder");
    fs::create_directory(dir_ / "taken");
    const std::vector<Scene> scenes = scenes_of({{0, 1}});
    Result<fs::path> r = export_scenes(tools_, media_, scenes, dir_ / "taken", CancelFlag{}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), publish_text::kOutputFolderExists);
    EXPECT_TRUE(fs::is_empty(dir_ / "taken"));
  }
  {
    SCOPED_TRACE("link to a folder");
    fs::create_directory(dir_ / "elsewhere");
    // The link's target is an empty folder, so the refusal comes from the name being taken and not
    // from any content. The target must stay empty as well, which shows nothing was written
    // through the link.
    fs::create_symlink(dir_ / "elsewhere", dir_ / "link");
    const std::vector<Scene> scenes = scenes_of({{0, 1}});
    Result<fs::path> r = export_scenes(tools_, media_, scenes, dir_ / "link", CancelFlag{}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), publish_text::kOutputFolderExists);
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  }
  EXPECT_EQ(calls(), 0);
  // "out" is missing from the names because refusing the empty list must not create the folder
  // either.
  expect_only({"elsewhere", "fake-ffmpeg", "link", "taken"});
}

// In both rows the first clip gets through the fake and the second one fails, so there is already
// finished work to clear away. The range row ends at 3.5 s in a 3 s input; finding "calls"
// afterwards shows that ffmpeg had been started for the first scene before that range was refused.
TEST_F(SceneExportRun, FailedClipLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::vector<Scene> scenes;
    std::string ffmpeg_body;  // what the fake ffmpeg does on its second call
    // When empty, the error only has to contain the "boom" that the fake writes to standard error.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"second encode fails", scenes_of({{0, 1}, {1, 2}, {2, 3}}), "echo boom >&2; exit 1", ""},
      {"second scene out of range", scenes_of({{0, 1}, {2, 3.5}}), "true",
       std::string(pipeline::conversion_text::kBadRange)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the call count afresh, since the previous row's calls would otherwise shift which
    // call is the second. Removing a file that does not exist is no error, so the first row passes
    // too.
    fs::remove(dir_ / "calls");
    tools_.ffmpeg = ffmpeg_failing_at(2, c.ffmpeg_body);
    Result<fs::path> r = export_scenes(tools_, media_, c.scenes, dir_ / "out", CancelFlag{}, {});
    ASSERT_FALSE(r);
    if (!c.message.empty())
      EXPECT_EQ(r.error(), c.message);
    else
      EXPECT_NE(r.error().find("boom"), std::string::npos) << r.error();
    // Both names belong to the fake itself; neither "out" nor the first clip may remain.
    expect_only({"calls", "fake-ffmpeg"});
  }
}

TEST_F(SceneExportRun, CancelDuringAClipLeavesNothingBehind) {
  // With exec the sleep takes the place of the shell, so stopping the started process stops the
  // sleep too and leaves no child behind.
  tools_.ffmpeg = ffmpeg_failing_at(2, "exec sleep 30");
  const std::vector<Scene> scenes = scenes_of({{0, 1}, {1, 2}, {2, 3}});
  CancelFlag cancel;
  std::thread canceller([&] {
    // The deadline bounds the wait: if the second call never comes, the thread still ends and the
    // join below returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel.set();
  });
  Result<fs::path> r = export_scenes(tools_, media_, scenes, dir_ / "out", cancel, {});
  // Joined before the first ASSERT, because returning from the test with a joinable thread would
  // end the whole program. It also keeps the captured flag alive for as long as the thread uses
  // it.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), process_text::kCancelled);
  expect_only({"calls", "fake-ffmpeg"});
}

}  // namespace
}  // namespace velk
