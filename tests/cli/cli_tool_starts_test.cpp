// test-labels: tools
// How many tool processes a media command starts, counted by wrappers around
// the real ffmpeg and ffprobe selected through VELK_FFMPEG and VELK_FFPROBE:
// one version check of each tool, one probe of each input, and the command's
// own runs. Each start is a fixed cost of the command.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using velk::testing::quote;
using velk::testing::read_lines;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::which;
using velk::testing::write_script;

const fs::path kVelk = fs::path(VELK_BINARY_DIR) / "velk";

struct Starts {
  int ffmpeg = 0;
  int ffprobe = 0;
  int ffmpeg_version = 0;
  int ffprobe_version = 0;
  std::vector<int> input_probes;  // ffprobe runs on each input, in the order given
};

// Real ffmpeg and ffprobe (skipped without them) and a one-second clip `a`.
class ToolStarts : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg = which("ffmpeg");
    ffprobe = which("ffprobe");
    if (ffmpeg.empty() || ffprobe.empty()) {
      if (velk::testing::in_ci()) FAIL() << "ffmpeg and ffprobe are needed";
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -y -f lavfi -i "
                 "testsrc2=size=160x120:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p " +
                 quote(a)),
              0);
  }
  TempFolder dir;
  fs::path ffmpeg, ffprobe;
  const fs::path a = dir / "a.mp4";
};

TEST_F(ToolStarts, OneVersionCheckEachAndOneProbePerInput) {
  const fs::path b = dir / "b.mp4";
  fs::copy_file(a, b);
  const fs::path log = dir / "starts.log";
  const fs::path wrap_ffmpeg =
      write_script(dir / "ffmpeg",
                   "echo \"ffmpeg $*\" >> " + quote(log) + "\nexec " + quote(ffmpeg) + " \"$@\"\n");
  const fs::path wrap_ffprobe =
      write_script(dir / "ffprobe", "echo \"ffprobe $*\" >> " + quote(log) + "\nexec " +
                                        quote(ffprobe) + " \"$@\"\n");

  struct Case {
    std::string args;
    std::vector<fs::path> inputs;
    int ffmpeg;   // all starts of ffmpeg
    int ffprobe;  // all starts of ffprobe (the result probe of an encode included)
  };
  const std::vector<Case> cases = {
      // version check, encode; version check, input probe, result probe
      {"convert", {a}, 2, 3},
      // the GIF name reads the probed length: no second search or probe
      {"convert --type clip-to-gif", {a}, 2, 3},
      // version check, detection, one clip encode; version check, probe, result probe
      {"scenes", {a}, 3, 3},
      // version check, page render; version check, a probe per input, result probe
      {"grid", {a, b}, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(log);
    std::string command = "VELK_FFMPEG=" + quote(wrap_ffmpeg) +
                          " VELK_FFPROBE=" + quote(wrap_ffprobe) + " " + quote(kVelk) + " " +
                          c.args;
    for (const fs::path& input : c.inputs) command += " --input " + quote(input);
    command += " --out-dir " + quote(dir / ("out " + c.args)) + " --json >/dev/null 2>&1";
    ASSERT_EQ(sh(command), 0);

    Starts got;
    got.input_probes.assign(c.inputs.size(), 0);
    for (const std::string& line : read_lines(log)) {
      const bool is_ffmpeg = line.starts_with("ffmpeg ");
      (is_ffmpeg ? got.ffmpeg : got.ffprobe) += 1;
      if (line.ends_with(" -version")) (is_ffmpeg ? got.ffmpeg_version : got.ffprobe_version) += 1;
      for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        if (!is_ffmpeg && line.ends_with(" " + c.inputs[i].string())) ++got.input_probes[i];
      }
    }
    EXPECT_EQ(got.ffmpeg_version, 1);
    EXPECT_EQ(got.ffprobe_version, 1);
    EXPECT_EQ(got.input_probes, std::vector<int>(c.inputs.size(), 1));
    EXPECT_EQ(got.ffmpeg, c.ffmpeg);
    EXPECT_EQ(got.ffprobe, c.ffprobe);
  }
}

// A wrapper around `real` that logs its runs to `log`. A version check waits
// (up to 20 s) for the first other ffprobe run to start and logs whether it
// did, so a first probe started only after the checks shows as "alone".
fs::path waiting_wrapper(const fs::path& wrapper, const fs::path& real, const std::string& tool,
                         const fs::path& log, const fs::path& started) {
  const std::string mark = tool == "ffprobe" ? "  touch " + quote(started) + "\n" : "";
  return write_script(
      wrapper, "if [ \"$1\" = -version ]; then\n  i=0; while [ ! -e " + quote(started) +
                   " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                   "  if [ -e " +
                   quote(started) + " ]; then echo \"" + tool + " -version beside\" >> " +
                   quote(log) + "; else echo \"" + tool + " -version alone\" >> " + quote(log) +
                   "; fi\nelse\n" + mark + "  echo \"" + tool + " $*\" >> " + quote(log) +
                   "\nfi\nexec " + quote(real) + " \"$@\"\n");
}

// Every media command that opens with a probe (of its first input, or of
// its one sequence's first frame) starts it beside the two version checks,
// and still starts each tool the same number of times.
TEST_F(ToolStarts, VersionChecksRunBesideTheFirstProbe) {
  const fs::path b = dir / "b.mp4";
  fs::copy_file(a, b);
  const fs::path frames = dir / "frames";
  fs::create_directory(frames);
  ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -f lavfi -i "
               "testsrc2=size=160x120:rate=10:duration=0.3 " +
               quote(frames / "shot_%04d.png")),
            0);
  const fs::path log = dir / "beside.log";
  const fs::path started = dir / "probe-started";
  const fs::path wrap_ffmpeg = waiting_wrapper(dir / "ffmpeg", ffmpeg, "ffmpeg", log, started);
  const fs::path wrap_ffprobe = waiting_wrapper(dir / "ffprobe", ffprobe, "ffprobe", log, started);
  struct Case {
    std::string args;
    fs::path first;  // what the first probe reads
    int ffmpeg;      // runs beside the version check
    int ffprobe;
  };
  const std::vector<Case> cases = {
      // the probe of the input
      {"inspect --input " + quote(a), a, 0, 1},
      // the first frame's size, the encode and its result probe
      {"convert --type seq-to-mp4 --input " + quote(frames / "shot_0001.png"),
       frames / "shot_0001.png", 1, 2},
      // a probe per input, the page render and its result probe
      {"grid --input " + quote(a) + " --input " + quote(b), a, 1, 3},
      {"convert --input " + quote(a), a, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(log);
    fs::remove(started);
    const std::string out = quote(dir / ("out " + std::to_string(&c - cases.data())));
    ASSERT_EQ(
        sh("VELK_FFMPEG=" + quote(wrap_ffmpeg) + " VELK_FFPROBE=" + quote(wrap_ffprobe) + " " +
           quote(kVelk) + " " + c.args +
           (c.args.starts_with("inspect") ? "" : " --out-dir " + out) + " --json >/dev/null 2>&1"),
        0);
    const std::vector<std::string> lines = read_lines(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ffmpeg -version beside"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ffprobe -version beside"), 1);
    const auto probes_first = [&](const std::string& line) {
      return line.starts_with("ffprobe ") && line.ends_with(" " + c.first.string());
    };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), probes_first), 1);
    const auto runs_of = [&](const std::string& tool) {
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(tool + " ") && !line.ends_with(" -version beside");
      });
    };
    EXPECT_EQ(runs_of("ffmpeg"), c.ffmpeg);
    EXPECT_EQ(runs_of("ffprobe"), c.ffprobe);
  }
}

// Scene clips are checked while the next one encodes: the result probe of
// every clip but the last waits (up to 20 s) for the next encode to start
// and logs whether it did; the clips still come out in order.
TEST_F(ToolStarts, EachSceneClipIsCheckedWhileTheNextEncodes) {
  const fs::path cuts = dir / "cuts.mp4";
  // Three shots of one second each: two cuts, three clips.
  ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -f lavfi -i "
               "color=red:size=160x120:rate=10:duration=1 -f lavfi -i "
               "color=blue:size=160x120:rate=10:duration=1 -f lavfi -i "
               "color=green:size=160x120:rate=10:duration=1 -filter_complex "
               "'[0][1][2]concat=n=3:v=1:a=0' -c:v libx264 -pix_fmt yuv420p " +
               quote(cuts)),
            0);
  const fs::path encodes = dir / "encodes";
  const fs::path checks = dir / "checks";
  const fs::path log = dir / "checks.log";
  velk::testing::write_file(encodes, "");
  // Encodes and result probes of clips go to ".velk-encode-" temporaries.
  const std::string last_is_clip = "for a; do last=$a; done\ncase $last in *.velk-encode-*)\n";
  const fs::path wrap_ffmpeg =
      write_script(dir / "ffmpeg", last_is_clip + "  echo x >> " + quote(encodes) +
                                       ";;\nesac\nexec " + quote(ffmpeg) + " \"$@\"\n");
  const fs::path wrap_ffprobe = write_script(
      dir / "ffprobe",
      last_is_clip + "  echo x >> " + quote(checks) + "\n  k=$(wc -l < " + quote(checks) +
          ")\n  if [ $k -lt 3 ]; then\n    i=0\n    while [ $(wc -l < " + quote(encodes) +
          ") -le $k ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
          "    if [ $i -lt 400 ]; then echo \"check $k beside\" >> " +
          quote(log) + "; else echo \"check $k alone\" >> " + quote(log) +
          "; fi\n  fi;;\nesac\nexec " + quote(ffprobe) + " \"$@\"\n");
  const fs::path out = dir / "scenes out";
  ASSERT_EQ(sh("VELK_FFMPEG=" + quote(wrap_ffmpeg) + " VELK_FFPROBE=" + quote(wrap_ffprobe) + " " +
               quote(kVelk) + " scenes --input " + quote(cuts) + " --out-dir " + quote(out) +
               " --json >/dev/null 2>&1"),
            0);
  EXPECT_EQ(read_lines(log), (std::vector<std::string>{"check 1 beside", "check 2 beside"}));
  ASSERT_EQ(velk::testing::names_in(out).size(), 1u);
  const fs::path clips = out / velk::testing::names_in(out).front();
  EXPECT_EQ(
      velk::testing::names_in(clips),
      (std::vector<std::string>{"scene_001.mp4", "scene_002.mp4", "scene_003.mp4", "scenes.json"}));
}

// A grid of two pages probes the second page's input while the first page
// renders: that render waits (up to 20 s) for the probe to start and logs
// whether it did.
TEST_F(ToolStarts, NextGridPageIsProbedWhileThePageBeforeRenders) {
  const fs::path b = dir / "b.mp4";
  fs::copy_file(a, b);
  const fs::path probed_b = dir / "b-probed";
  const fs::path log = dir / "pages.log";
  const fs::path wrap_ffprobe = write_script(
      dir / "ffprobe", "for a; do last=$a; done\n[ \"$last\" = " + quote(b) + " ] && touch " +
                           quote(probed_b) + "\nexec " + quote(ffprobe) + " \"$@\"\n");
  const fs::path wrap_ffmpeg = write_script(
      dir / "ffmpeg", "for a; do last=$a; done\ncase $last in *.velk-render-*)\n  if [ ! -e " +
                          quote(log) + " ]; then\n    i=0\n    while [ ! -e " + quote(probed_b) +
                          " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                          "    if [ $i -lt 400 ]; then echo beside > " +
                          quote(log) + "; else echo alone > " + quote(log) +
                          "; fi\n  fi;;\nesac\nexec " + quote(ffmpeg) + " \"$@\"\n");
  ASSERT_EQ(sh("VELK_FFMPEG=" + quote(wrap_ffmpeg) + " VELK_FFPROBE=" + quote(wrap_ffprobe) + " " +
               quote(kVelk) + " grid --cols 1 --rows 1 --input " + quote(a) + " --input " +
               quote(b) + " --out-dir " + quote(dir / "pages") + " --json >/dev/null 2>&1"),
            0);
  EXPECT_EQ(read_lines(log), std::vector<std::string>{"beside"});
}

// The early probe runs with the ffprobe the search is expected to settle on;
// when the search settles on another (the first candidate fails its version
// check), that probe is dropped and the input is probed with the one found.
TEST_F(ToolStarts, EarlyProbeOfAFailingCandidateIsDropped) {
  const fs::path log = dir / "broken.log";
  const fs::path broken =
      write_script(dir / "broken-ffprobe", "echo \"$*\" >> " + quote(log) + "\nexit 1\n");
  const fs::path out = dir / "out";
  const fs::path result = dir / "result.json";
  ASSERT_EQ(sh("VELK_FFPROBE=" + quote(broken) + " " + quote(kVelk) + " convert --input " +
               quote(a) + " --out-dir " + quote(out) + " --json >" + quote(result) + " 2>&1"),
            0)
      << velk::testing::read_file(result);
  // Its version check failed, and the probe started beside it was not used.
  const std::vector<std::string> calls = read_lines(log);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-version"), 1);
  EXPECT_EQ(velk::testing::names_in(out).size(), 1u);
}

}  // namespace
