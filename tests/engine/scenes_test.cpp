// test-labels: tools
#include "engine/scenes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::drain;
using testing::media_at;
using testing::quote;
using testing::read_file;
using testing::sh;
using testing::TempFolder;
using testing::write_script;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Cut lists compared field by field with a readable failure.
void expect_cuts(const std::vector<SceneCut>& got, const std::vector<SceneCut>& want) {
  // Stops before the loop can index past the shorter list, but leaves only this helper. The values
  // are compared exactly, so expected times and scores have to be written as they are after
  // rounding.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].time, want[i].time) << "cut " << i;
    EXPECT_EQ(got[i].score, want[i].score) << "cut " << i;
  }
}

// Both ends of the threshold range, 0.01 and 0.99, are allowed, while 0.0099 and 0.991 fall just
// outside. The minimum has to be finite and not below zero; -0.0 compares equal to zero and
// passes.
TEST(SceneSettings, ThresholdAndMinimumRanges) {
  struct Case {
    double threshold;
    double minimum;
    bool valid;
  };
  const Case cases[] = {
      {0.01, 0.5, true},    {0.99, 0.5, true},   {0.32, 0.0, true},   {0.32, -0.0, true},
      {0.0099, 0.5, false}, {0.991, 0.5, false}, {kNaN, 0.5, false},  {kInf, 0.5, false},
      {0.32, -0.5, false},  {0.32, kNaN, false}, {0.32, kInf, false}, {-0.32, 0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threshold << " / " << c.minimum);
    EXPECT_EQ(scene_settings_valid(c.threshold, c.minimum), c.valid);
  }
}

TEST(FindSceneCuts, RefusedSettingsRunNothing) {
  TempFolder dir;
  fs::path ran = dir / "ran";
  // The fake leaves a file behind when it is started, so the file's absence after all the calls
  // proves the settings are checked before any process runs.
  fs::path ffmpeg = write_script(dir / "ffmpeg", "touch " + quote(ran) + "\n");
  for (double threshold : {0.0099, 0.991, kNaN}) {
    auto r = find_scene_cuts(ffmpeg, media_at(dir / "in.mp4", 10), threshold, 0.5, CancelFlag(),
                             ProgressSender());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), scenes_text::kBadSettings);
  }
  // The same check has to hold for the call that returns scenes only, here with a bad minimum
  // instead of a bad threshold.
  auto r = detect_scenes(ffmpeg, media_at(dir / "in.mp4", 10), 0.32, -0.5, CancelFlag(),
                         ProgressSender());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), scenes_text::kBadSettings);
  EXPECT_FALSE(fs::exists(ran));
}

TEST(FindSceneCuts, PassesTheFilterCommandAndLogsOnce) {
  TempFolder dir;
  fs::path args = dir / "args";
  // The script records its arguments, one to a line, and prints no scores. Each pass compares the
  // whole file, so it must hold the latest run alone.
  fs::path ffmpeg = testing::write_recording_script(dir / "ffmpeg", args);
  // The space shows that the path reaches ffmpeg as one argument: it has to stay on one line of
  // the recording.
  const fs::path input = dir / "my clip.mp4";
  struct Case {
    double threshold;
    const char* filter;
  };
  // The threshold is written in its short form, 0.5 and not 0.500000. The filter prints its
  // metadata to standard output through "file=-", which is where the scores are read from.
  for (const Case& c : {Case{0.32, "select='gt(scene,0.32)',metadata=print:file=-"},
                        Case{0.5, "select='gt(scene,0.5)',metadata=print:file=-"},
                        Case{0.01, "select='gt(scene,0.01)',metadata=print:file=-"}}) {
    SCOPED_TRACE(c.filter);
    auto [tx, rx] = make_progress_channel();
    auto r = find_scene_cuts(ffmpeg, media_at(input, 4), c.threshold, 0.5, CancelFlag(), tx);
    ASSERT_TRUE(r) << r.error();
    // Order counts as well as content, since ffmpeg applies options to the file that follows them.
    // Audio and subtitles are switched off and the null output discards the pictures, so the run
    // yields scores only.
    EXPECT_EQ(read_file(args), "-hide_banner\n-nostdin\n-v\nerror\n-i\n" + input.string() +
                                   "\n-an\n-sn\n-vf\n" + c.filter + "\n-f\nnull\n-\n");
    auto events = drain(rx);
    // Exactly one event for the run, checked before its type and text are read.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<event::Log>(events[0]));
    EXPECT_EQ(std::get<event::Log>(events[0]).text, scenes_text::kAnalysisLog);
    // No score lines: no cuts and one scene over the whole input.
    EXPECT_TRUE(r->cuts.empty());
    ASSERT_EQ(r->scenes.size(), 1u);
    // With no cut inside it, the one scene takes its end from the duration given to media_at, 4 s.
    EXPECT_EQ(r->scenes[0].start, 0.0);
    EXPECT_EQ(r->scenes[0].end, 4.0);
    EXPECT_FALSE(r->cached);
  }
}

// The runner's error has to come through unchanged, with no prefix of the scene search added. For
// the first row that is the tool-failed prefix, the exit code and then the tool's standard error,
// including its newline.
TEST(FindSceneCuts, RunFailuresKeepTheRunnersMessage) {
  TempFolder dir;
  struct Case {
    const char* label;
    std::string body;
    bool cancel;
    std::string message;
  };
  // The second row writes 9,000,000 bytes to exceed the runner's output limit.
  const Case cases[] = {
      {"non-zero exit", "echo 'Invalid data found' >&2\nexit 3\n", false,
       std::string(process_text::kToolFailedPrefix) + "exit code: 3): Invalid data found\n"},
      {"output flood", "head -c 9000000 /dev/zero\n", false,
       std::string(process_text::kOutputTooLarge)},
      {"cancelled", "sleep 5\n", true, std::string(process_text::kCancelled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path ffmpeg = write_script(dir / "ffmpeg", c.body);
    CancelFlag cancel;
    // The flag is set before the call, so no second thread is needed.
    if (c.cancel) cancel.set();
    auto r =
        find_scene_cuts(ffmpeg, media_at(dir / "in.mp4", 4), 0.32, 0.5, cancel, ProgressSender());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
}

// The parser holds at most one pending time. A readable time replaces it, an unreadable one clears
// it, and a score line uses it up whether or not the score can be read. With time 3 followed by
// scores 0.4 and 0.8, the first score gives the cut and the second finds no time left. Other lines
// leave the pending time alone.
TEST(ParseSceneScores, PairsTimesWithScores) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<SceneCut> cuts;
  };
  const Case cases[] = {
      {"filter output",
       "frame:0    pts:12800   pts_time:1\nlavfi.scene_score=0.552211\n",
       {{1.0, 0.552211}}},
      {"the later of two times pairs",
       "pts_time:1.5\npts_time:2.25 x\nlavfi.scene_score=0.5\n",
       {{2.25, 0.5}}},
      {"a score without a pending time adds nothing",
       "lavfi.scene_score=0.9\npts_time:3\nlavfi.scene_score=0.4\nlavfi.scene_score=0.8\n",
       {{3.0, 0.4}}},
      {"an unreadable time clears the pending one",
       "pts_time:1\npts_time:abc\nlavfi.scene_score=0.5\n",
       {}},
      {"a time without a token clears the pending one",
       "pts_time:1\npts_time:   \nlavfi.scene_score=0.5\n",
       {}},
      {"an unreadable score uses the time up",
       "pts_time:1\nlavfi.scene_score=n/a\nlavfi.scene_score=0.5\n",
       {}},
      {"unrelated lines keep the pending time",
       "pts_time:4\nframe info\n\nlavfi.scene_score=0.7",
       {{4.0, 0.7}}},
      {"both texts on one line", "pts_time:2 lavfi.scene_score=0.6\n", {{2.0, 0.6}}},
      {"CR LF lines and white space around the score",
       "pts_time:5\r\nlavfi.scene_score= 0.3 \r\n",
       {{5.0, 0.3}}},
      {"Unicode white space separates the time token",
       "pts_time:\u30007.5\u00a0next\nlavfi.scene_score=\u20030.2\u2003\n",
       {{7.5, 0.2}}},
      {"invalid UTF-8 does not stop the parse",
       "\xff\xfe pts_time:6 \xc3\nlavfi.scene_score=0.25\n",
       {{6.0, 0.25}}},
      {"no score lines", "frame:0 pts:0\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The parser returns a plain list and no error, so text it cannot read shows up as missing
    // cuts.
    expect_cuts(parse_scene_scores(c.text), c.cuts);
  }
}

// Cuts that are not finite, not strictly inside the input or closer than the minimum to either end
// are dropped, and the rest are taken in time order. When two are closer than the minimum, the
// stronger stays and a tie keeps the earlier. Times and scores are rounded to six decimals, so
// 1.0000005 becomes 1.000001.
TEST(SceneAnalysisRules, FilterSortMinimumAndRounding) {
  struct Case {
    const char* label;
    std::vector<SceneCut> raw;
    double duration;
    double minimum;
    std::vector<SceneCut> kept;
  };
  // In the replacement row the latest time for a new cut is 20 - 3 = 17. The cut at 16.5 passes;
  // the stronger one at 18.5 is only 2 s later, so it takes that place without meeting the limit
  // itself, and the last scene lasts 1.5 s.
  const Case cases[] = {
      {"6-decimal rounding", {{0.1001, 0.412345678}}, 10, 0.0, {{0.1001, 0.412346}}},
      {"times rounded halves away from zero", {{1.0000005, 0.5}}, 10, 0.0, {{1.000001, 0.5}}},
      {"a later stronger cut replaces", {{5.0, 0.4}, {6.0, 0.7}}, 20, 2.0, {{6.0, 0.7}}},
      {"a later weaker cut is dropped", {{5.0, 0.7}, {6.0, 0.4}}, 20, 2.0, {{5.0, 0.7}}},
      {"equal scores keep the earlier cut", {{5.0, 0.5}, {6.0, 0.5}}, 20, 2.0, {{5.0, 0.5}}},
      {"replacement is not checked against the end",
       {{16.5, 0.4}, {18.5, 0.9}},
       20,
       3.0,
       {{18.5, 0.9}}},
      {"cuts are sorted; equal times by score",
       {{3.0, 0.2}, {1.0, 0.4}, {3.0, 0.6}},
       10,
       0.0,
       {{1.0, 0.4}, {3.0, 0.6}, {3.0, 0.2}}},
      {"a cut at exactly the minimum is kept",
       {{0.5, 0.4}, {9.5, 0.5}},
       10,
       0.5,
       {{0.5, 0.4}, {9.5, 0.5}}},
      {"a cut just inside the margins is dropped", {{0.4999, 0.4}, {9.5001, 0.5}}, 10, 0.5, {}},
      {"cuts at 0 and at the duration are dropped", {{0.0, 0.9}, {10.0, 0.9}}, 10, 0.0, {}},
      {"cuts outside the input are dropped", {{-1.0, 0.9}, {11.0, 0.9}}, 10, 0.0, {}},
      {"non-finite cuts are dropped",
       {{kNaN, 0.9}, {2.0, kNaN}, {3.0, kInf}, {kInf, 0.5}},
       10,
       0.0,
       {}},
      {"a negative score becomes 0", {{2.0, -0.25}}, 10, 0.0, {{2.0, 0.0}}},
      {"a dropped cut does not block a later one", {{0.2, 0.9}, {1.0, 0.5}}, 10, 0.5, {{1.0, 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SceneAnalysis a = scene_analysis_from_cuts(c.raw, c.duration, c.minimum);
    expect_cuts(a.cuts, c.kept);
    // n cuts give n + 1 scenes from 0 to the duration without gaps.
    ASSERT_EQ(a.scenes.size(), a.cuts.size() + 1);
    EXPECT_EQ(a.scenes.front().start, 0.0);
    EXPECT_EQ(a.scenes.back().end, c.duration);
    // Exact equality on both sides of each cut is what rules out gaps and overlaps. With no cuts
    // the loop does nothing, and the two checks above cover the single scene.
    for (std::size_t i = 0; i < a.cuts.size(); ++i) {
      EXPECT_EQ(a.scenes[i].end, a.cuts[i].time);
      EXPECT_EQ(a.scenes[i + 1].start, a.cuts[i].time);
    }
  }
}

// The distance between the two cuts is 0, which is not below a minimum of 0, so neither replaces
// the other. The stronger comes first, and the scenes are 0 to 2, 2 to 2 and 2 to 5; code that
// uses scenes has to cope with the zero length.
TEST(SceneAnalysisRules, EqualTimesWithMinimumZeroGiveAnEmptyScene) {
  SceneAnalysis a = scene_analysis_from_cuts({{2.0, 0.5}, {2.0, 0.7}}, 5, 0.0);
  expect_cuts(a.cuts, {{2.0, 0.7}, {2.0, 0.5}});
  ASSERT_EQ(a.scenes.size(), 3u);
  EXPECT_EQ(a.scenes[1].start, 2.0);
  EXPECT_EQ(a.scenes[1].end, 2.0);
}

// n boundaries give n - 1 scenes, so 0, 2.5 and 7 give two. An empty list and a single boundary
// both give none, which a plain unsigned size - 1 would get wrong for the empty list.
TEST(SceneBoundaryPairs, NeighboursBecomeScenes) {
  EXPECT_TRUE(scene_boundary_pairs(std::vector<double>{}).empty());
  EXPECT_TRUE(scene_boundary_pairs(std::vector<double>{3.0}).empty());
  auto scenes = scene_boundary_pairs(std::vector<double>{0, 2.5, 7});
  ASSERT_EQ(scenes.size(), 2u);
  EXPECT_EQ(scenes[0].start, 0.0);
  EXPECT_EQ(scenes[0].end, 2.5);
  EXPECT_EQ(scenes[1].start, 2.5);
  EXPECT_EQ(scenes[1].end, 7.0);
}

// The texts are compared whole, so key order is part of the contract. The first two writers put
// the keys in field order; the value tree and the segments have them in alphabetical order. The
// segment index counts from 0, and whole seconds keep their ".0".
TEST(SceneJson, WrittenForms) {
  const std::vector<Scene> scenes = {{0, 2}, {2, 3.25}};
  const std::vector<SceneCut> cuts = {{2, 0.412346}};
  EXPECT_EQ(scenes_to_json(scenes).dump(), R"([{"start":0.0,"end":2.0},{"start":2.0,"end":3.25}])");
  EXPECT_EQ(scene_cuts_to_json(cuts).dump(), R"([{"time":2.0,"score":0.412346}])");
  EXPECT_EQ(scene_cuts_to_value_tree(cuts).dump(), R"([{"score":0.412346,"time":2.0}])");
  EXPECT_EQ(scene_segments_to_json(scenes).dump(),
            R"([{"end":2.0,"index":0,"start":0.0},{"end":3.25,"index":1,"start":2.0}])");
  EXPECT_EQ(scene_segments_to_json(std::vector<Scene>{}).dump(), "[]");
}

// A scene can be read from an object or from an array of exactly two numbers in the order start,
// end. Unknown fields are skipped with whatever they contain, and integers are accepted as
// seconds.
TEST(SceneJson, Readers) {
  struct Case {
    const char* text;
    std::string error;  // empty: reads as the scene 1 to 2
  };
  // The column is where the reader stood when the fault became certain. A short array or a missing
  // field is reported at the closing bracket, so {"start":1} gives column 11; a duplicate is
  // reported at the last character of the second key, column 18.
  const Case scene_cases[] = {
      {R"({"end":2,"start":1,"note":[1,{"x":null}]})", ""},
      {"[1, 2]", ""},
      {"[1.0, 2.0]", ""},
      {"[1]", "invalid length 1, expected struct Scene with 2 elements at line 1 column 3"},
      {"[1,2,3]", "invalid length 3, expected struct Scene with 2 elements at line 1 column 7"},
      {R"({"start":1})", "missing field `end` at line 1 column 11"},
      {R"({"start":1,"start":1,"end":2})", "duplicate field `start` at line 1 column 18"},
      {R"({"start":"1","end":2})", R"(invalid type: string "1", expected f64 at line 1 column 12)"},
      {"3", "invalid type: integer `3`, expected struct Scene at line 1 column 1"},
  };
  for (const Case& c : scene_cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    // Malformed JSON would fail here already, so the errors compared below come from reading the
    // value.
    ASSERT_TRUE(v) << v.error();
    auto s = read_scene(*v);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(s->start, 1.0);
      EXPECT_EQ(s->end, 2.0);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.error);
    }
  }

  // The two forms are mixed in one list on purpose: the object names its fields in any order,
  // while the array has to give time before score.
  auto cut = json::parse(R"([{"score":0.5,"time":3},[4,0.25]])");
  ASSERT_TRUE(cut);
  auto cuts = read_scene_cut_list(*cut);
  ASSERT_TRUE(cuts) << cuts.error();
  expect_cuts(*cuts, {{3.0, 0.5}, {4.0, 0.25}});
  // Column 4 is the bracket that closes the inner array, so the position is counted in the whole
  // text and not within the element.
  auto short_cut = json::parse("[[4]]");
  ASSERT_TRUE(short_cut);
  auto bad = read_scene_cut_list(*short_cut);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid length 1, expected struct SceneCut with 2 elements at line 1 column 4");
  auto not_list = json::parse("{}");
  ASSERT_TRUE(not_list);
  EXPECT_FALSE(read_scene_list(*not_list));
}

// Real clips with known hard cuts, made once for the suite.
class RealScenes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held through pointers so that the folder is created before the first test of the suite and
    // deleted after the last, not at program start and exit.
    dir_ = new TempFolder();
    ffmpeg_ = new fs::path("ffmpeg");
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete ffmpeg_;
  }
  void SetUp() override { VELK_REQUIRE_TOOL("ffmpeg"); }

  // Joins lavfi sources (each "<source>:d=<seconds>") into one H.264 clip.
  static fs::path make_clip(const std::string& name, const std::vector<std::string>& sources) {
    fs::path out = *dir_ / name;
    // Clips are reused by name alone. Two tests that pass the same name with different sources
    // would both get whichever clip was made first.
    if (fs::exists(out)) return out;
    std::string cmd = "ffmpeg -hide_banner -v error -y";
    std::string links;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // Size and rate are appended as further options, so a source must already carry one, as in
      // "testsrc2=d=1". Giving all inputs the same size and rate lets concat join them; three
      // inputs give "[0:v][1:v][2:v]concat=n=3:v=1:a=0".
      cmd += " -f lavfi -i " + quote(sources[i] + ":s=320x240:r=25");
      links += "[" + std::to_string(i) + ":v]";
    }
    cmd += " -filter_complex " +
           quote(links + "concat=n=" + std::to_string(sources.size()) + ":v=1:a=0") +
           " -c:v libx264 -pix_fmt yuv420p " + quote(out);
    // An ASSERT can only be used in a function returning void, so a failed encode is recorded here
    // and the path is returned all the same.
    EXPECT_EQ(sh(cmd), 0) << cmd;
    return out;
  }

  static MediaInfo probe(const fs::path& clip) {
    auto m = probe_media_uncancellable("ffprobe", clip);
    EXPECT_TRUE(m) << m.error();
    // After a failed probe the test goes on with an empty MediaInfo, as dereferencing the missing
    // result is not allowed.
    return m ? *m : MediaInfo{};
  }

  static TempFolder* dir_;
  static fs::path* ffmpeg_;
};

// Static members need a definition outside the class; they stay null until the suite is set up.
TempFolder* RealScenes::dir_ = nullptr;
fs::path* RealScenes::ffmpeg_ = nullptr;

// The shots last 1, 1 and 1.5 s, which puts the cuts at 1.0 and 2.0 s. A detected time may be off
// by one frame, 0.04 s at 25 fps.
TEST_F(RealScenes, HardCutsAreFoundWithinOneFrame) {
  fs::path clip = make_clip("cuts.mp4", {"testsrc2=d=1", "color=c=red:d=1", "testsrc2=d=1.5"});
  MediaInfo media = probe(clip);
  auto r = find_scene_cuts(*ffmpeg_, media, 0.32, 0.5, CancelFlag(), ProgressSender());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->cuts.size(), 2u);
  const double frame = 1.0 / 25.0;
  EXPECT_NEAR(r->cuts[0].time, 1.0, frame);
  EXPECT_NEAR(r->cuts[1].time, 2.0, frame);
  for (const SceneCut& c : r->cuts) {
    EXPECT_GT(c.score, 0.32);
    // Rounding again to six decimals must change nothing, which shows the score was already
    // rounded.
    EXPECT_EQ(c.score, std::round(c.score * 1e6) / 1e6);
  }
  ASSERT_EQ(r->scenes.size(), 3u);
  EXPECT_EQ(r->scenes[0].start, 0.0);
  // The end is compared with the probed duration, not with the 3.5 s asked for, because the
  // analysis takes it from the media info.
  EXPECT_EQ(r->scenes.back().end, media.duration);

  auto scenes = detect_scenes(*ffmpeg_, media, 0.32, 0.5, CancelFlag(), ProgressSender());
  ASSERT_TRUE(scenes) << scenes.error();
  EXPECT_EQ(scenes->size(), 3u);
}

// The clip is joined from two pieces, but both show the same test pattern and the jump at 2 s
// scores below 0.32. A join alone must therefore not count as a cut.
TEST_F(RealScenes, ClipWithoutCutsIsOneScene) {
  fs::path clip = make_clip("still.mp4", {"testsrc2=d=2", "testsrc2=d=1"});
  MediaInfo media = probe(clip);
  auto r = find_scene_cuts(*ffmpeg_, media, 0.32, 0.5, CancelFlag(), ProgressSender());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cuts.empty());
  ASSERT_EQ(r->scenes.size(), 1u);
  EXPECT_EQ(r->scenes[0].start, 0.0);
  EXPECT_EQ(r->scenes[0].end, media.duration);
}

TEST_F(RealScenes, MinimumLengthKeepsTheStrongerOfTwoCloseCuts) {
  // Cuts at 1.0 and 1.4: a 0.4-second red flash between two test pictures.
  fs::path clip =
      make_clip("flash.mp4", {"testsrc2=d=1", "color=c=red:d=0.4", "color=c=0x202020:d=1.6"});
  MediaInfo media = probe(clip);
  // A minimum of 0 keeps both cuts although they are only 0.4 s apart, so this run measures the
  // scores that the later runs are judged by.
  auto all = find_scene_cuts(*ffmpeg_, media, 0.1, 0.0, CancelFlag(), ProgressSender());
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->cuts.size(), 2u);
  EXPECT_NEAR(all->cuts[0].time, 1.0, 0.04);
  EXPECT_NEAR(all->cuts[1].time, 1.4, 0.04);
  // With equal scores the earlier cut would win by the tie rule, and the next check could not show
  // that strength decides.
  ASSERT_NE(all->cuts[0].score, all->cuts[1].score);
  const SceneCut stronger = all->cuts[0].score > all->cuts[1].score ? all->cuts[0] : all->cuts[1];

  auto merged = find_scene_cuts(*ffmpeg_, media, 0.1, 0.5, CancelFlag(), ProgressSender());
  ASSERT_TRUE(merged) << merged.error();
  // Exact equality works because the same clip is analysed with the same threshold, so only the
  // minimum differs between the runs.
  expect_cuts(merged->cuts, {stronger});
  EXPECT_EQ(merged->scenes.size(), 2u);

  // A minimum longer than the first shot drops the first cut; the second then
  // stands on its own.
  auto long_min = find_scene_cuts(*ffmpeg_, media, 0.1, 1.2, CancelFlag(), ProgressSender());
  ASSERT_TRUE(long_min) << long_min.error();
  // The clip lasts about 3 s, so a minimum of 1.2 allows cuts from 1.2 to about 1.8 s. The cut at
  // 1.0 falls outside and the one at 1.4 inside, whichever of them is stronger.
  expect_cuts(long_min->cuts, {all->cuts[1]});
}

TEST_F(RealScenes, InputWithoutVideoFails) {
  fs::path wav = *dir_ / "tone.wav";
  ASSERT_EQ(sh("ffmpeg -hide_banner -v error -y -f lavfi -i sine=d=1 " + quote(wav)), 0);
  auto probed = probe_media_uncancellable("ffprobe", wav);
  // The probe already refuses a file with sound only, so the media info for the next call is built
  // by hand to get past it.
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), probe_text::kNoVideoStream);
  // Handed over anyway, ffmpeg has no stream to write: a failure, never one scene.
  auto r = find_scene_cuts(*ffmpeg_, media_at(wav, 1.0), 0.32, 0.5, CancelFlag(), ProgressSender());
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix. What follows is ffmpeg's own wording, which is left open.
  EXPECT_EQ(r.error().rfind(std::string(process_text::kToolFailedPrefix) + "exit code: 1): ", 0),
            0u)
      << r.error();
}

}  // namespace
}  // namespace velk
