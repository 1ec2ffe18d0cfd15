// test-labels: tools
// The download command with the program's own services, a fake yt-dlp that
// hands over clips made by the real ffmpeg, and the staged placement.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::ScopedEnv;
using testing::TempFolder;

// VELK_TEST_DIR is a macro the build has to supply; the script is found relative to it.
const fs::path kFakeYtDlp = fs::path(VELK_TEST_DIR) / "support/fake_tools/fake_ytdlp.sh";
// The id at the end returns in the expected file names and in the metadata of the GIF test, so the
// three must change together.
const std::string kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// Runs the download command end to end in a temporary folder. SetUp puts the fake downloader in
// place, clip() makes the media it delivers, set() steers it through environment variables, and
// run() goes through parsing, validation and execution with the default services.
class CliDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    fake_ = work_ / "yt-dlp";
    fs::copy_file(kFakeYtDlp, fake_);
    set("VELK_YT-DLP", fake_.string());
    // Only named here, not created; making the folder is left to the command.
    out_ = work_ / "out";
  }
  // The guard is stored in the fixture because a local one would end its override on return,
  // before the command runs.
  void set(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  // Makes three seconds of test picture with a tone. The codecs text enters the shell command
  // unquoted, since it holds several options; only the path is quoted.
  fs::path clip(const std::string& name, const std::string& codecs) {
    const fs::path p = work_ / name;
    EXPECT_EQ(testing::sh("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                          "sine -t 3 " +
                          codecs + " " + quote(p)),
              0);
    return p;
  }
  CliCommandResult run(std::vector<std::string> args, const CancelFlag& cancel = CancelFlag()) {
    // The common arguments go in front, so a test passes only what differs.
    args.insert(args.begin(), {"download", "--url", kLink, "--out-dir", out_.string(), "--json"});
    auto inv = parse_cli_args(args);
    EXPECT_TRUE(inv) << inv.error();
    const CliServices services = default_cli_services();
    EXPECT_TRUE(validate_cli_options(*inv, services.checks));
    return run_cli_command(*inv, cancel, ProgressSender(), services);
  }
  // The names in the output folder other than its lock file.
  std::vector<std::string> published() const {
    std::vector<std::string> out;
    for (const std::string& n : testing::names_in(out_)) {
      if (n != ".velk-cli.lock") out.push_back(n);
    }
    return out;
  }

  TempFolder work_;
  fs::path fake_;
  fs::path out_;
  // Declared last and so destroyed first: the overrides end before the folder their paths point
  // into.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Returns one codec name per line in stream order, for example "h264\naac\n". The output goes
// through a file because the shell helper is used here only for its status.
std::string codecs_of(const fs::path& file) {
  TempFolder t;
  testing::sh("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + quote(file) +
              " > " + quote(t / "c"));
  return testing::read_file(t / "c");
}

TEST_F(CliDownloadTest, SecondDownloadTakesAFreeName) {
  set("FAKE_YTDLP_CLIP", clip("a.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac").string());
  auto first = run({});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(first)) << std::get<CliFailure>(first).message;
  const fs::path first_path = std::get<nlohmann::json>(first)["outputPath"].get<std::string>();
  EXPECT_EQ(first_path, out_ / "Clip [abcdefghijk].mp4");
  // Kept to show later that the second download left the first file's content alone.
  const std::string first_bytes = testing::read_file(first_path);

  // The second delivery is a WebM: re-encoded, and published beside the first.
  set("FAKE_YTDLP_CLIP",
      clip("b.webm", "-c:v libvpx-vp9 -deadline realtime -b:v 100k -c:a libopus").string());
  auto second = run({});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(second))
      << std::get<CliFailure>(second).message;
  const fs::path second_path = std::get<nlohmann::json>(second)["outputPath"].get<std::string>();
  EXPECT_EQ(second_path, out_ / "Clip [abcdefghijk]_2.mp4");
  // The clip came as VP9 and Opus, so these names prove the conversion and not just a new
  // extension.
  EXPECT_EQ(codecs_of(second_path), "h264\naac\n");
  EXPECT_EQ(testing::read_file(first_path), first_bytes);
  EXPECT_EQ(published(),
            (std::vector<std::string>{"Clip [abcdefghijk].mp4", "Clip [abcdefghijk]_2.mp4"}));
}

TEST_F(CliDownloadTest, GifSegmentFromTheLink) {
  set("FAKE_YTDLP_CLIP", clip("a.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac").string());
  // The stated duration of 3.0 matches the clip, so the segment from 1 to 2 lies inside it.
  testing::write_file(work_ / "meta.json", R"({"id":"abcdefghijk","title":"Clip","duration":3.0})");
  set("FAKE_YTDLP_OUT", (work_ / "meta.json").string());
  auto r = run({"--output-format", "gif", "--start", "1", "--end", "2", "--gif-width", "160"});
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(r)) << std::get<CliFailure>(r).message;
  const fs::path gif = std::get<nlohmann::json>(r)["outputPath"].get<std::string>();
  EXPECT_EQ(gif.parent_path(), out_);
  EXPECT_EQ(gif.extension(), ".gif");
  // A single line means one stream: the clip's sound is gone.
  EXPECT_EQ(codecs_of(gif), "gif\n");
  EXPECT_EQ(published().size(), 1u);
}

TEST_F(CliDownloadTest, CancelLeavesNoStagingFolder) {
  set("FAKE_YTDLP_SLEEP", "1");
  CancelFlag cancel;
  // The thread holds a copy of the flag while run() gets the original, so copies must share one
  // state for the cancel to arrive.
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    cancel.set();
  });
  auto r = run({}, cancel);
  // Join before the first ASSERT: that returns early on failure, and destroying a thread still
  // joinable ends the program.
  stopper.join();
  ASSERT_TRUE(std::holds_alternative<CliFailure>(r));
  EXPECT_EQ(std::get<CliFailure>(r).message, "취소됨");
  // Both ends are valid, as the cancel may arrive before the output folder exists.
  EXPECT_TRUE(!fs::exists(out_) || published().empty());
}

}  // namespace
}  // namespace velk::cli
