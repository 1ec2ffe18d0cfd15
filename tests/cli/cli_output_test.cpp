/*
 * Checks how finished results move from a staging folder to the output folder. The name helpers
 * are tested first, since publishing uses the same numbering idea to avoid names that are taken.
 * The publish tests then stage real files and look at the returned paths, the folder contents and
 * the lock file, covering refusal, cancellation and rollback. The last tests exercise the
 * single-file step, which makes a hard link and falls back to a copy across file systems.
 */
#include "cli/cli_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using velk::testing::read_file;
using velk::testing::TempFolder;
using velk::testing::write_file;

// The number goes in front of trailing digits so that a frame number stays at the end: "shot_1001"
// becomes "shot_2_1001", and "take2" becomes "take" + "_2" + "2". A stem made of digits alone has
// nothing in front, so "1001" gets its suffix at the end.
TEST(NumberedOutputName, FrameNumbersKeepTheirPlace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clip.mp4", "clip_2.mp4"},
      {"shot_1001.exr", "shot_2_1001.exr"},
      {"shot.1001.exr", "shot_2.1001.exr"},
      {"shot1001.exr", "shot_21001.exr"},
      {"take2", "take_22"},
      {"1001.exr", "1001_2.exr"},
      {"archive.tar.gz", "archive.tar_2.gz"},
      {".hidden", ".hidden_2"}};
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(numbered_output_name(name, 2), expected);
    // Number 1 stands for the unchanged name, so a search for a free name can begin there.
    EXPECT_EQ(numbered_output_name(name, 1), name);
  }
}

TEST(NextFreeOutputPath, SkipsTakenNamesAndDanglingLinks) {
  TempFolder dir;
  auto first = next_free_output_path(dir.path(), "clip.mp4");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir / "clip.mp4");
  write_file(dir / "clip.mp4", "a");
  write_file(dir / "clip_2.mp4", "b");
  auto third = next_free_output_path(dir.path(), "clip.mp4");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, dir / "clip_3.mp4");
  // The link's target does not exist, yet the name is occupied in the folder, so the search has to
  // move on to take_2.mov.
  fs::create_symlink(dir / "missing", dir / "take.mov");
  auto after_link = next_free_output_path(dir.path(), "take.mov");
  ASSERT_TRUE(after_link);
  EXPECT_EQ(*after_link, dir / "take_2.mov");
}

class PublishTest : public ::testing::Test {
 protected:
  // Creates the staging folder on first use and leaves out_ alone, which lets a test assert that a
  // refused publish never created it.
  fs::path staged(const std::string& name, const std::string& bytes = "data") {
    fs::create_directories(staging_);
    write_file(staging_ / name, bytes);
    return staging_ / name;
  }
  // root_ has to stay first: the initialisers of staging_ and out_ below use it, and members are
  // initialised in order of declaration.
  TempFolder root_;
  fs::path staging_ = root_ / "stage";
  fs::path out_ = root_ / "out";
  CancelFlag cancel_;
};

TEST_F(PublishTest, AllResultsShareOneFreeNumber) {
  std::vector<StagedResult> results = {{staged("a.png", "A"), "a.png"},
                                       {staged("b.png", "B"), "b.png"}};
  fs::create_directories(out_);
  // Only b.png is taken, yet a.png must become a_2.png too. One number is chosen for the whole set
  // so that files belonging together keep matching names.
  write_file(out_ / "b.png", "old");
  auto placed = publish_cli_results(staging_, out_, results, cancel_);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, (std::vector<fs::path>{out_ / "a_2.png", out_ / "b_2.png"}));
  EXPECT_EQ(read_file(out_ / "a_2.png"), "A");
  EXPECT_EQ(read_file(out_ / "b.png"), "old");
  EXPECT_FALSE(fs::exists(out_ / "a.png"));
  EXPECT_TRUE(fs::exists(staging_ / "a.png"));  // the staged files stay
  EXPECT_TRUE(fs::is_regular_file(out_ / ".velk-cli.lock"));
  // A lock file left by an earlier run does not block the next publish.
  auto again = publish_cli_results(staging_, out_, results, cancel_);
  ASSERT_TRUE(again) << again.error();
  // The first publish used a_2 and b_2, so the next number free for both names is 3.
  EXPECT_EQ(again->front(), out_ / "a_3.png");
}

TEST_F(PublishTest, BadNamesAndStagedEntriesFailBeforeAnythingIsCreated) {
  const fs::path a = staged("a.png");
  fs::create_directories(staging_ / "sub");
  write_file(staging_ / "sub" / "c.png", "c");
  // The link points at a good staged file, so its refusal shows that the entry itself is examined
  // and not what it leads to.
  fs::create_symlink(a, staging_ / "link.png");
  struct Case {
    std::vector<StagedResult> results;
    std::string message;
  };
  // The sets cover an empty list, a duplicate name, names that are not one plain component, and
  // sources that are a folder, a link or a file below a subfolder of the staging folder.
  const std::vector<Case> cases = {
      {{}, "게시할 결과 파일이 없습니다."},
      {{{a, "a.png"}, {a, "a.png"}}, "안전하지 않거나 중복된 출력 이름입니다."},
      {{{a, "sub/a.png"}}, "안전하지 않거나 중복된 출력 이름입니다."},
      {{{a, "a.png/"}}, "안전하지 않거나 중복된 출력 이름입니다."},
      {{{a, ".."}}, "안전하지 않거나 중복된 출력 이름입니다."},
      {{{staging_ / "sub", "sub"}}, "게시할 결과가 일반 파일이 아닙니다."},
      {{{staging_ / "link.png", "link.png"}}, "게시할 결과가 일반 파일이 아닙니다."},
      {{{staging_ / "sub" / "c.png", "c.png"}}, "게시할 결과가 일반 파일이 아닙니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = publish_cli_results(staging_, out_, c.results, cancel_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(fs::exists(out_));
  }
  // The result list is valid here, so the flag that was set beforehand is the only reason for the
  // failure.
  CancelFlag set;
  set.set();
  auto cancelled = publish_cli_results(staging_, out_, {{a, "a.png"}}, set);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "취소됨");
}

TEST_F(PublishTest, LockHeldElsewhereOrLinkedIsRefused) {
  std::vector<StagedResult> results = {{staged("a.png"), "a.png"}};
  fs::create_directories(out_);
  const fs::path lock = out_ / ".velk-cli.lock";
  {
    // Another process's publish holds the same flock.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    pid_t child = ::fork();
    if (child == 0) {
      // The verdict travels back as the exit code. The child leaves through _exit, so neither its
      // copy of the fixture nor the test framework's cleanup runs and the parent's temporary
      // folder survives.
      auto r = publish_cli_results(staging_, out_, results, CancelFlag());
      ::_exit(!r && r.error() == "같은 출력 폴더에 다른 CLI 작업이 게시 중입니다." ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(out_ / "a.png"));
  }
  fs::remove(lock);
  // The lock name is now a link to a missing file. Opening it with creation while following links
  // would make "elsewhere", which the last check rules out.
  fs::create_symlink(root_ / "elsewhere", lock);
  auto linked = publish_cli_results(staging_, out_, results, cancel_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "안전하지 않은 출력 잠금 경로입니다.");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST(PublishRollback, CancelDuringPlacementRemovesEveryPlacedFile) {
  // Staged on tmpfs, published onto the disk: both results are copied, and a
  // cancel raised once the first is in place stops the second (during its
  // copy or at the check after it) and takes the first away again.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  const fs::path staging = fs::path("/dev/shm") / ("velk-publish-" + std::to_string(::getpid()));
  fs::create_directories(staging);
  write_file(staging / "a.png", "A");
  // 64 << 20 is 67,108,864 bytes. The second copy has to last long enough for the watcher, which
  // polls every 200 microseconds, to see a.png and raise the cancel.
  write_file(staging / "b.png", std::string(64 << 20, 'b'));
  TempFolder out;
  CancelFlag cancel;
  std::thread watcher([&] {
    // The loop is bounded at 20000 polls, at least 4 seconds, and the cancel is raised even then,
    // so the thread ends if a.png never appears.
    for (int i = 0; i < 20000 && !fs::exists(out / "a.png"); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    cancel.set();
  });
  auto r = publish_cli_results(
      staging, out.path(), {{staging / "a.png", "a.png"}, {staging / "b.png", "b.png"}}, cancel);
  // The join comes before any ASSERT, because returning from the test with a joinable std::thread
  // would terminate the program.
  watcher.join();
  fs::remove_all(staging);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  EXPECT_FALSE(fs::exists(out / "a.png"));
  EXPECT_FALSE(fs::exists(out / "b.png"));
}

TEST(LinkOrCopyResult, LinksNeverReplaceAndCancelStops) {
  TempFolder dir;
  write_file(dir / "src.bin", std::string(200000, 'x'));
  ASSERT_TRUE(link_or_copy_result(dir / "src.bin", dir / "dst.bin", CancelFlag()));
  EXPECT_EQ(read_file(dir / "dst.bin").size(), 200000u);
  EXPECT_TRUE(fs::exists(dir / "src.bin"));

  write_file(dir / "taken.bin", "keep");
  // An existing target has to survive: the call reports EEXIST and the content stays "keep".
  auto taken = link_or_copy_result(dir / "src.bin", dir / "taken.bin", CancelFlag());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), platform::os_error_text(EEXIST));
  EXPECT_EQ(read_file(dir / "taken.bin"), "keep");

  CancelFlag set;
  set.set();
  // A set flag stops the call even where a hard link would have succeeded at once, and no target
  // is left.
  auto cancelled = link_or_copy_result(dir / "src.bin", dir / "other.bin", set);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "취소됨");
  EXPECT_FALSE(fs::exists(dir / "other.bin"));
}

TEST(LinkOrCopyResult, CopiesAcrossFileSystems) {
  // /dev/shm is a tmpfs of its own on this machine; a hard link into it fails
  // with EXDEV and the result is copied.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  TempFolder dir;
  write_file(dir / "src.bin", std::string(150000, 'y'));
  const fs::path target =
      fs::path("/dev/shm") / ("velk-cli-output-test-" + std::to_string(::getpid()));
  // Removes a leftover of an earlier process with the same id, since an existing target would make
  // the call fail.
  fs::remove(target);
  auto r = link_or_copy_result(dir / "src.bin", target, CancelFlag());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(target), std::string(150000, 'y'));
  // A hard link would have raised the count to 2, so 1 proves that the data was copied.
  EXPECT_EQ(fs::hard_link_count(dir / "src.bin"), 1u);
  fs::remove(target);
}

}  // namespace
}  // namespace velk::cli
