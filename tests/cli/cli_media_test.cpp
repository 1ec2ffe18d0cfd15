/*
 * Checks the CLI's media commands without real media tools. The relay tests push events through a
 * pair of progress channels and read what comes out. The rest share a fixture that puts shell
 * scripts in place of ffmpeg and ffprobe, so a command gets past the tool search and its own
 * option checks decide the result. Download tests also inject a service that writes small files,
 * then compare the JSON result, the collected events and the output folder. A channel's sender
 * must be replaced with an empty one before its receiver is drained, or the read loop would wait
 * for more events.
 */
#include "cli/cli_media.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cli/cli_args.hpp"
#include "support/cli_results.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::testing::failure_text;
using velk::testing::parsed;
using velk::testing::result_json;
using velk::testing::TempFolder;
using velk::testing::tree;
using velk::testing::write_file;

// ---------------------------------------------------------------------------
// The relay of a staged run.

TEST(RelayCliProgress, HoldsFractionsBelowOneAndDropsStagingPaths) {
  // The inner channel stands for the staged run and the outer one for the CLI's own listener.
  // Everything is queued before the relay starts on this same thread, so the channel has to buffer
  // events that nobody is reading yet.
  auto [inner_tx, inner_rx] = make_progress_channel();
  auto [outer_tx, outer_rx] = make_progress_channel();
  inner_tx.send(event::Stage{"영상 변환"});
  inner_tx.send(event::Progress{0.5f});
  inner_tx.send(event::Progress{1.0f});
  // A NaN compares false with every limit, so a plain "fraction >= 1" test would let it through.
  // It is expected to come out as 0.999, like the finished fraction before it.
  inner_tx.send(event::Progress{std::numeric_limits<float>::quiet_NaN()});
  inner_tx.send(event::OutputPath{"/out/.velk-cli-abcdef/result"});
  inner_tx.send(event::Log{"done"});
  // Dropping the last sender closes the channel. Without this the relay would keep waiting for a
  // seventh event and the test would hang.
  inner_tx = ProgressSender();
  relay_cli_progress(std::move(inner_rx), outer_tx);
  outer_tx = ProgressSender();
  std::vector<ProgressEvent> got;
  while (auto ev = outer_rx.recv()) got.push_back(std::move(*ev));
  // Six events go in and five come out: the OutputPath is dropped because it names a staging
  // folder, and the order of the others is kept.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(std::get<event::Stage>(got[0]).text, "영상 변환");
  EXPECT_FLOAT_EQ(std::get<event::Progress>(got[1]).fraction, 0.5f);
  EXPECT_FLOAT_EQ(std::get<event::Progress>(got[2]).fraction, 0.999f);
  EXPECT_FLOAT_EQ(std::get<event::Progress>(got[3]).fraction, 0.999f);
  EXPECT_EQ(std::get<event::Log>(got[4]).text, "done");
}

TEST(RelayCliProgress, GoneReceiverStillDrains) {
  auto [inner_tx, inner_rx] = make_progress_channel();
  // The sender outlives its receiver: rx is destroyed at the end of the inner block while outer
  // keeps a copy of tx, so the relay has to cope with sends that reach nobody.
  ProgressSender outer;
  {
    auto [tx, rx] = make_progress_channel();
    outer = tx;
  }
  for (int i = 0; i < 1000; ++i) inner_tx.send(event::Progress{0.1f});
  inner_tx = ProgressSender();
  relay_cli_progress(std::move(inner_rx), outer);  // returns: nothing blocks
  SUCCEED();
}

// ---------------------------------------------------------------------------
// Command checks that run before any tool (the tool search comes first, so
// these use fake tools that answer their version commands).

class FakeToolsTest : public ::testing::Test {
 protected:
  // The scripts answer any arguments with a version line and exit 0, which satisfies the tool
  // search but produces no media. The two .mov files hold one byte, so a test here can reach
  // option checks but not a real conversion.
  void SetUp() override {
    const fs::path ffmpeg =
        velk::testing::write_script(root_ / "ffmpeg", "echo 'ffmpeg version 6.0'\nexit 0\n");
    const fs::path ffprobe =
        velk::testing::write_script(root_ / "ffprobe", "echo 'ffprobe version 6.0'\nexit 0\n");
    ffmpeg_env_.emplace("VELK_FFMPEG", ffmpeg.string());
    ffprobe_env_.emplace("VELK_FFPROBE", ffprobe.string());
    write_file(root_ / "a.mov", "x");
    write_file(root_ / "b.mov", "x");
  }
  TempFolder root_;
  // The overrides are optional because the script paths exist only once SetUp has run. They are
  // declared after root_, so they are destroyed before the folder they point into is removed.
  std::optional<velk::testing::ScopedEnv> ffmpeg_env_;
  std::optional<velk::testing::ScopedEnv> ffprobe_env_;
};

TEST_F(FakeToolsTest, ChecksBeforeAnyFolderIsCreated) {
  const std::string a = (root_ / "a.mov").string();
  const std::string b = (root_ / "b.mov").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first case gives two inputs to a conversion that takes one, the second names an unknown
  // type, and the third asks for a codec that the MP4 conversion refuses.
  const std::vector<Case> cases = {
      {{"convert", "--type", "clip-to-gif", "--input", a, b},
       "클립/GIF는 영상 1개를 선택해주세요."},
      {{"convert", "--type", "mp4-to-avi", "--input", a}, "알 수 없는 변환 방식입니다."},
      {{"convert", "--type", "video-to-mp4", "--input", a, b, "--video-codec", "vp9"},
       "영상 코덱 오류"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CliInvocation inv = parsed(c.args);
    // The input list is passed apart from the parsed options, so the second case also receives
    // both files although its arguments name only a.mov. The type error still wins.
    auto r = run_media_command(inv, {a, b}, CancelFlag(), ProgressSender());
    EXPECT_EQ(failure_text(r), c.message);
    // No --out-dir is given, so a run that got past the checks could create its default folder
    // beside the inputs. Its absence shows that the refusal came first.
    EXPECT_FALSE(fs::exists(root_ / "Halvorix_Converted"));
  }
  auto workers = run_media_command(
      parsed({"convert", "--input", a, b, "--workers", "abc", "--out-dir", (root_ / "w").string()}),
      {a, b}, CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(workers), "--workers 값이 올바르지 않습니다.");
  // Filling in the invocation by hand bypasses the argument parser, which lets an unknown command
  // name reach the refusal inside run_media_command itself.
  CliInvocation other;
  other.command = "transcode";
  EXPECT_EQ(failure_text(run_media_command(other, {a}, CancelFlag(), ProgressSender())),
            "지원하지 않는 명령입니다.");
}

TEST_F(FakeToolsTest, GridOptionErrors) {
  const std::string a = (root_ / "a.mov").string();
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  // Each resolution case breaks a different part: no colon at all, an empty width, an empty
  // height. The --crf values -1 and 256 lie just outside 0 to 255 at either end.
  const std::vector<Case> cases = {
      {{"--resolution", "1920x1080"}, "해상도는 width:height 형식입니다."},
      {{"--resolution", ":1080"}, "너비 오류"},
      {{"--resolution", "1920:"}, "높이 오류"},
      {{"--crf", "-1"}, "--crf 값이 올바르지 않습니다."},
      {{"--crf", "256"}, "--crf 값이 올바르지 않습니다."},
      {{"--cols", "x"}, "--cols 값이 올바르지 않습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front() + " " + c.options.back());
    std::vector<std::string> args = {"grid", "--input", a, "--out-dir", (root_ / "g").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(failure_text(run_media_command(parsed(args), {a}, CancelFlag(), ProgressSender())),
              c.message);
  }
}

// No DownloadServices are passed here. A plain download is then an unsupported command, while one
// with --start but no --end gets the range message, so the range check has to come before the
// missing service is noticed.
TEST_F(FakeToolsTest, DownloadWithoutTheReferenceServices) {
  auto r = run_media_command(parsed({"download", "--url", "https://example.invalid/v", "--out-dir",
                                     (root_ / "d").string()}),
                             {}, CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(r), "지원하지 않는 명령입니다.");
  auto half = run_media_command(parsed({"download", "--url", "https://example.invalid/v", "--start",
                                        "5", "--out-dir", (root_ / "d").string()}),
                                {}, CancelFlag(), ProgressSender());
  EXPECT_EQ(failure_text(half), "구간 다운로드에는 --start와 --end가 모두 필요합니다.");
}

TEST_F(FakeToolsTest, IconvertNoteOncePerManagedRun) {
  const std::string a = (root_ / "a.mov").string();
  // Counts the iconvert notes of one run. The command's own result is ignored on purpose, since
  // the fake tools cannot deliver usable scene data and only the log events matter.
  auto notes = [&](CliInvocation inv) {
    auto [tx, rx] = make_progress_channel();
    (void)handle_media_command(inv, CancelFlag(), tx);
    tx = ProgressSender();
    int count = 0;
    while (auto ev = rx.recv()) {
      if (const auto* log = std::get_if<event::Log>(&*ev)) {
        count += log->text == media_text::kIconvertNote ? 1 : 0;
      }
    }
    return count;
  };
  const std::vector<std::string> args = {"scenes", "--input", a, "--iconvert", "/opt/iconvert"};
  EXPECT_EQ(notes(parsed(args)), 1);
  // The note belongs to a real run with managed placement: a dry run and an unmanaged run are both
  // expected to stay silent.
  std::vector<std::string> dry = args;
  dry.push_back("--dry-run");
  EXPECT_EQ(notes(parsed(dry)), 0);
  CliInvocation unmanaged = parsed(args);
  unmanaged.managed_placement = false;
  EXPECT_EQ(notes(unmanaged), 0);
}

// A download service that leaves `files` in the folder it is given, reports
// that folder (inside the staging folder) and a finished fraction.
DownloadServices fake_downloads(std::vector<std::string> files) {
  // The file list is captured by value because the lambda outlives this call. Each file's content
  // is its own name, so a test can tell which download ended up under a new name.
  DownloadServices d;
  d.download_reference_video =
      [files](const tools::ToolPaths&, const std::string&, const std::string&,
              const fs::path& folder, std::optional<std::pair<double, double>>, bool,
              const CancelFlag&, const ProgressSender& progress) -> Result<fs::path> {
    fs::create_directories(folder);
    for (const std::string& f : files) write_file(folder / f, f);
    // The fraction 1.0 and the staging path are sent on purpose: both would mislead a listener
    // while the files are still unpublished, so the command has to hold back the one and drop the
    // other.
    progress.send(event::Progress{1.0f});
    progress.send(event::OutputPath{folder});
    return folder;
  };
  return d;
}

struct Collected {
  CliCommandResult result;
  std::vector<ProgressEvent> events;
};

Collected run_download(const std::vector<std::string>& args, const DownloadServices& d) {
  auto [tx, rx] = make_progress_channel();
  // The command runs to its end before any event is read; the events wait in the channel until the
  // sender is dropped on the next line.
  Collected c{handle_media_command(parsed(args), CancelFlag(), tx, d), {}};
  tx = ProgressSender();
  while (auto ev = rx.recv()) c.events.push_back(std::move(*ev));
  return c;
}

TEST_F(FakeToolsTest, StagedDownloadPublishesAndReportsItsFile) {
  const fs::path out = root_ / "refs";
  Collected one =
      run_download({"download", "--url", "https://example.invalid/v", "--out-dir", out.string()},
                   fake_downloads({"video.mp4"}));
  json r = result_json(one.result);
  EXPECT_EQ(r["action"], "download-video");
  EXPECT_EQ(r["outputPath"], (out / "video.mp4").string());
  EXPECT_EQ(r["path"], r["outputPath"]);
  EXPECT_EQ(r["outputDirectory"], out.string());
  EXPECT_EQ(r["outputFiles"], json::array({(out / "video.mp4").string()}));
  // The lock file stays in the folder after publishing; the staging folder does not.
  EXPECT_EQ(tree(out), (std::vector<std::string>{".velk-cli.lock", "video.mp4"}));
  // Fractions stay below 1 until the files are in place; the staging folder
  // is never named.
  ASSERT_FALSE(one.events.empty());
  for (std::size_t i = 0; i < one.events.size(); ++i) {
    EXPECT_FALSE(std::holds_alternative<event::OutputPath>(one.events[i]));
    if (const auto* p = std::get_if<event::Progress>(&one.events[i])) {
      // The service's own 1.0 arrives as 0.999, and a true 1.0 is accepted only as the very last
      // event, once the files are published.
      EXPECT_FLOAT_EQ(p->fraction, i + 1 == one.events.size() ? 1.0f : 0.999f);
    }
  }
  EXPECT_TRUE(std::holds_alternative<event::Progress>(one.events.back()));

  // The same folder is used again, where video.mp4 is now taken. Both new files get the number 2,
  // although a.m4a was free, and with two files outputPath names the folder instead of a file.
  Collected two =
      run_download({"download", "--url", "https://example.invalid/v", "--out-dir", out.string()},
                   fake_downloads({"a.m4a", "video.mp4"}));
  json r2 = result_json(two.result);
  EXPECT_EQ(r2["outputPath"], out.string());
  EXPECT_EQ(r2["outputFiles"],
            json::array({(out / "a_2.m4a").string(), (out / "video_2.mp4").string()}));
}

TEST_F(FakeToolsTest, ExactDownloadPath) {
  write_file(root_ / "taken.mp4", "mine");
  // A dangling link counts as taken. fs::exists follows links and would report this name as free,
  // so the check has to look at the link itself.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling.mp4");
  for (const std::string taken : {"taken.mp4", "dangling.mp4"}) {
    SCOPED_TRACE(taken);
    bool called = false;
    DownloadServices d = fake_downloads({"video.mp4"});
    auto inner = d.download_reference_video;
    // Wraps the fake service to record whether it was reached: an occupied output path has to be
    // refused before anything is downloaded.
    d.download_reference_video = [&called, inner](auto&&... a) {
      called = true;
      return inner(a...);
    };
    Collected c = run_download(
        {"download", "--url", "https://example.invalid/v", "--output", (root_ / taken).string()},
        d);
    EXPECT_EQ(failure_text(c.result), "출력 파일이 이미 있습니다.");
    EXPECT_FALSE(called);
  }
  EXPECT_EQ(velk::testing::read_file(root_ / "taken.mp4"), "mine");

  // Neither "new" nor "deep" exists yet, so the command has to create the parents of an exact
  // output path.
  const fs::path exact = root_ / "new" / "deep" / "clip.mp4";
  Collected placed =
      run_download({"download", "--url", "https://example.invalid/v", "--output", exact.string()},
                   fake_downloads({"video.mp4"}));
  json r = result_json(placed.result);
  EXPECT_EQ(r["outputPath"], exact.string());
  EXPECT_EQ(r["outputDirectory"], exact.parent_path().string());
  // The content is the downloaded file's original name, which proves that video.mp4 was placed as
  // clip.mp4. The listing below also shows that no lock file remains beside an exact path.
  EXPECT_EQ(velk::testing::read_file(exact), "video.mp4");
  EXPECT_EQ(tree(exact.parent_path()), std::vector<std::string>{"clip.mp4"});

  // Two results cannot share one exact path. The failure is found after the download, so the
  // staging folder has to be cleaned up as well.
  const fs::path second = root_ / "two" / "clip.mp4";
  Collected many =
      run_download({"download", "--url", "https://example.invalid/v", "--output", second.string()},
                   fake_downloads({"a.mp4", "b.mp4"}));
  EXPECT_EQ(failure_text(many.result), "정확한 다운로드 출력 경로에는 결과 파일 1개가 필요합니다.");
  EXPECT_TRUE(tree(second.parent_path()).empty());  // no staging folder left
}

}  // namespace
}  // namespace velk::cli
