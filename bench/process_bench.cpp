// Cost of the short-call runner over a bare spawn-and-wait loop: `true` run
// 1,000 times each way. Goal: run_tool under 1.3x the bare loop (a runner that
// slept a whole poll interval per call would be about 10 ms per call).
//
// Usage: process_bench [count]   (exits 1 when the goal is missed)

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The floor: spawn, wait, nothing else (no pipes, no readers).
bool bare_loop(const char* program, int count) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  for (int i = 0; i < count; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return false;
    }
  }
  return true;
}

bool runner_loop(const char* program, int count) {
  velk::CancelFlag cancel;
  for (int i = 0; i < count; ++i) {
    auto r = velk::run_tool(program, {}, cancel, std::chrono::seconds(10), 262144);
    if (!r) {
      std::fprintf(stderr, "run_tool failed: %s\n", r.error().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  const char* program = "/bin/true";
  // Warm the page cache and the dynamic loader once.
  bare_loop(program, 20);
  runner_loop(program, 20);

  // Interleave the two in rounds so drift in machine load hits both alike.
  double bare = 0, runner = 0;
  const int rounds = 10;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    if (!bare_loop(program, count / rounds)) return 2;
    bare += seconds_since(t0);
    t0 = Clock::now();
    if (!runner_loop(program, count / rounds)) return 2;
    runner += seconds_since(t0);
  }
  const double ratio = runner / bare;
  std::printf("bare posix_spawn+waitpid: %d runs in %.3f s (%.1f us/run)\n", count, bare,
              bare / count * 1e6);
  std::printf("run_tool:                 %d runs in %.3f s (%.1f us/run)\n", count, runner,
              runner / count * 1e6);
  std::printf("ratio: %.3f (goal < 1.3)\n", ratio);
  return ratio < 1.3 ? 0 : 1;
}
