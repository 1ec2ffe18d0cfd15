// The long-lived piped child: its output, its exit as text, its group kill,
// and its life being tied to its own keeper rather than to the spawning thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/platform.hpp"
#include "base/platform_process.hpp"
#include "engine/process.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_all(platform::UniqueFd fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    platform::PipeRead got = platform::read_pipe(fd.get(), buf, sizeof buf);
    if (got.bytes == 0) return out;
    out.append(buf, got.bytes);
  }
}

std::optional<ChildExit> exit_within(const PipedChild& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto exit = child.exit()) return exit;
    std::this_thread::sleep_for(2ms);
  }
  return child.exit();
}

// Whether some process's command line contains `marker`.
bool process_with_marker(const std::string& marker) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string cmdline = testing::read_file(e.path() / "cmdline");
    if (cmdline.find(marker) != std::string::npos) return true;
  }
  return false;
}

TEST(PipedChild, ReadsOutputWhileErrorOutputIsDiscardedAndReportsTheExit) {
  // Far more error output than a pipe holds: the child must not block on it.
  Result<PipedChild> child =
      start_piped_child("/bin/sh", {"-c", "head -c 1000000 /dev/zero >&2; printf hello; exit 3"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all(child->take_stdout()), "hello");
  std::optional<ChildExit> exit = exit_within(*child, 5000ms);
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->success);
  EXPECT_EQ(exit->description, "exit code: 3");
  EXPECT_FALSE(child->take_stdout().valid());
}

TEST(PipedChild, KillEndsTheWholeGroupAndReportsTheSignal) {
  const std::string marker = "31.4159" + std::to_string(::getpid());
  Result<PipedChild> child =
      start_piped_child("/bin/sh", {"-c", "sleep " + marker + " & sleep " + marker + "; wait"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->exit());
  // Both sleeps are running before the stop (a loaded machine may take a
  // while to start them).
  const auto started_by = std::chrono::steady_clock::now() + 10s;
  while (!process_with_marker(std::string("sleep\0", 6) + marker) &&
         std::chrono::steady_clock::now() < started_by) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(process_with_marker(std::string("sleep\0", 6) + marker));
  const auto t0 = std::chrono::steady_clock::now();
  child->stop();
  // Far below the sleeps' 31 s: the stop kills, it does not wait them out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(child->exit());
  EXPECT_EQ(child->exit()->description, "signal: 9");
  EXPECT_FALSE(process_with_marker(std::string("sleep\0", 6) + marker));
}

TEST(PipedChild, OutlivesTheThreadThatStartedIt) {
  std::optional<PipedChild> child;
  std::thread([&] {
    Result<PipedChild> started = start_piped_child("/bin/sh", {"-c", "sleep 0.3; printf alive"});
    ASSERT_TRUE(started) << started.error();
    child = std::move(*started);
  }).join();
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->take_stdout()), "alive");
  std::optional<ChildExit> exit = exit_within(*child, 5000ms);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success);
  EXPECT_EQ(exit->description, "exit code: 0");
}

TEST(PipedChild, AProgramThatCannotStartIsAnErrorText) {
  Result<PipedChild> child = start_piped_child("/nonexistent/velk-tool", {});
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().empty());
}

}  // namespace
}  // namespace velk
