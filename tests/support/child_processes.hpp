#pragma once
// The processes this test process started that are still there, so a test can
// check that no tool outlives the work that started it; starting one with its
// output in files, and reading which signals it handles.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process_keeper.hpp"

namespace velk::testing {

// The names of this process's children, exited but not yet waited for
// included (a child nobody waits for is left over too), leaving out the run's
// process keeper, which lives as long as the process.
inline std::vector<std::string> child_processes() {
  std::vector<std::string> out;
  const long self = static_cast<long>(::getpid());
  const std::string keeper = std::to_string(platform::keeper_pid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == keeper) continue;
    std::string stat;
    try {
      std::ifstream in(entry.path() / "stat");
      stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;  // the process ended while it was read
    }
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == self) out.push_back(stat.substr(open + 1, close - open - 1));
  }
  return out;
}

// The children still there once they had up to 10 s to end (a stopped tool
// is waited for on a thread of its own, a moment after its job ended).
inline std::vector<std::string> children_left() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> left = child_processes();
  while (!left.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = child_processes();
  }
  return left;
}

// Starts argv[0] with `argv` and this process's environment, its input from
// /dev/null and its output into `dir`/"stdout" and `dir`/"stderr". Its pid,
// or -1.
inline pid_t spawn_logged(std::vector<std::string> argv, const std::filesystem::path& dir) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Whether `pid` has a handler of its own for `sig` (SigCgt in its status);
// false once it has ended.
inline bool catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    }
  }
  return false;
}

}  // namespace velk::testing
