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
