// A short tool run (`sleep 0.02`, which exits while the runner waits)
// through the streaming runner and through run_tool, each against the bare
// spawn and wait of the same program, in paired rounds: the median ratio.
// A runner that noticed the exit only at its next poll would add up to a
// whole poll interval per run. Also the cancel latency: from setting the
// flag to the runner's return, with a child that would run for 10 s.
//
// Usage: tool_run_bench [rounds]   (exits 1 when a goal is missed)

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "engine/process.hpp"

extern char** environ;

namespace {

using velk::bench::Clock;
using velk::bench::median;
using velk::bench::seconds_since;

const char* const kSleep = "/bin/sleep";
const std::vector<std::string> kShort = {"0.02"};

bool bare_run() {
  std::vector<char*> argv = {const_cast<char*>(kSleep), const_cast<char*>(kShort[0].c_str()),
                             nullptr};
  pid_t pid;
  if (posix_spawn(&pid, kSleep, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool streaming_run() {
  auto r = velk::run_tool_streaming(kSleep, kShort, {}, velk::CancelFlag(), std::nullopt,
                                    velk::ProgressSender());
  if (!r) std::fprintf(stderr, "run_tool_streaming failed: %s\n", r.error().c_str());
  return static_cast<bool>(r);
}

bool short_run() {
  auto r = velk::run_tool(kSleep, kShort, velk::CancelFlag(), std::chrono::seconds(10), 65536);
  if (!r) std::fprintf(stderr, "run_tool failed: %s\n", r.error().c_str());
  return static_cast<bool>(r);
}

template <class Run>
double timed(Run run, bool& ok) {
  const auto t0 = Clock::now();
  ok = ok && run();
  return seconds_since(t0);
}

// Seconds from cancel.set() to the runner's return.
double cancel_latency() {
  velk::CancelFlag cancel;
  Clock::time_point set_at;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    set_at = Clock::now();
    cancel.set();
  });
  auto r =
      velk::run_tool_streaming(kSleep, {"10"}, {}, cancel, std::nullopt, velk::ProgressSender());
  const auto returned = Clock::now();
  setter.join();
  if (r) return 1e9;
  return std::chrono::duration<double>(returned - set_at).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  bool ok = true;
  // Warm the page cache and the dynamic loader.
  for (int i = 0; i < 3; ++i) ok = ok && bare_run() && streaming_run() && short_run();
  std::vector<double> streaming_ratio, short_ratio, bare_s, streaming_s, short_s, cancel_s;
  for (int round = 0; round < rounds && ok; ++round) {
    const double b = timed(bare_run, ok);
    const double s = timed(streaming_run, ok);
    const double t = timed(short_run, ok);
    bare_s.push_back(b);
    streaming_s.push_back(s);
    short_s.push_back(t);
    streaming_ratio.push_back(s / b);
    short_ratio.push_back(t / b);
    if (round % 4 == 0) cancel_s.push_back(cancel_latency());
  }
  if (!ok) return 2;
  const double sr = median(streaming_ratio);
  const double tr = median(short_ratio);
  const double cl = median(cancel_s) * 1e3;
  std::printf("bare spawn+wait of sleep 0.02:  median %.2f ms\n", median(bare_s) * 1e3);
  std::printf("run_tool_streaming:             median %.2f ms, ratio %.3f (goal <= 1.05)\n",
              median(streaming_s) * 1e3, sr);
  std::printf("run_tool:                       median %.2f ms, ratio %.3f (goal <= 1.05)\n",
              median(short_s) * 1e3, tr);
  std::printf("cancel to return (streaming):   median %.2f ms (goal <= 10)\n", cl);
  return sr <= 1.05 && tr <= 1.05 && cl <= 10.0 ? 0 : 1;
}
