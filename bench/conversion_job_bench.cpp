// The desktop's conversion job: (1) StartConversion to the job thread running,
// on a fake engine (goal: median <= 2 ms); (2) a 10 s 1080p Video job through
// the shell, ticking every 80 ms, against run_desktop_batch called directly on
// the same clip, in paired rounds (goal: shell <= 1.03 x direct + 100 ms).
//
// Usage: conversion_job_bench [rounds]   (default 5 for the job, 200 starts)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "engine/probe.hpp"
#include "engine/tool_health.hpp"
#include "queue/queue.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/conversion_job.hpp"
#include "shell/shell_services.hpp"

namespace {

using namespace velk::shell;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::seconds_since;

// Starts from the real services and replaces only the state and environment hooks, so a saved
// store or variables read through them cannot sway the timings. The engine stays the default one:
// main's shell rounds rely on that for a real encode, while time_starts swaps in its own.
ShellServices quiet_services() {
  ShellServices s = default_services();
  s.state_dir = [] { return fs::path("/nonexistent"); };
  s.load_state = [](const fs::path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail("no store");
  };
  s.getenv = [](const char*) { return std::optional<std::string>{}; };
  return s;
}

// Milliseconds from the message to the body running, over `n` starts.
std::vector<double> time_starts(int n, const fs::path& out_root) {
  // Shared ownership because the engine lambda below keeps a copy, so the flag lives as long as
  // the services that hold the lambda.
  auto started = std::make_shared<std::atomic<bool>>(false);
  ShellServices svc = quiet_services();
  svc.resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  // Takes whatever arguments the engine is called with, raises the flag first and then fails at
  // once, so a start costs no encoding and the store marks the moment being timed.
  svc.engine.run_desktop_batch = [started](auto&&...) -> velk::Result<fs::path> {
    started->store(true);
    return velk::fail("bench");
  };
  auto s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
  s->form.inputs = {InputItem{out_root / "in.mp4"}};
  s->form.explicit_output_dir = out_root;
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    // Must be cleared before the clock starts: a flag left from the previous start would end the
    // wait below immediately.
    started->store(false);
    const auto t0 = Clock::now();
    (void)app_update(*s, msg::StartConversion{});
    while (!started->load()) std::this_thread::yield();
    // Sampled before the job is wound down, so the ticks that follow are not part of the start
    // time.
    ms.push_back(seconds_since(t0) * 1000);
    // Ticks until the failed job is over, so the next StartConversion meets an idle state.
    while (job_running(*s)) {
      (void)app_update(*s, msg::Tick{});
      std::this_thread::yield();
    }
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path folder = fs::temp_directory_path() / "velk-conversion-job-bench";
  // The folder name is fixed, so leftovers of an earlier run are cleared first.
  fs::remove_all(folder);
  fs::create_directories(folder);

  const auto starts = time_starts(200, folder);
  std::printf("StartConversion to thread running: median %.3f ms of %zu (goal <= 2 ms)\n",
              median(starts), starts.size());

  auto ffmpeg = velk::bench::on_path("ffmpeg");
  auto tools = velk::tools::resolve_ffmpeg_pair();
  if (!ffmpeg || !tools) {
    std::fprintf(stderr, "ffmpeg and ffprobe are needed\n");
    fs::remove_all(folder);
    return 2;
  }
  const fs::path clip = folder / "clip.mp4";
  if (!velk::bench::make_1080p_clip(*ffmpeg, clip, 10)) {
    std::fprintf(stderr, "could not make the clip\n");
    fs::remove_all(folder);
    return 2;
  }

  // One state serves all shell rounds, which keeps the boot outside the timings.
  auto s = app_boot(std::make_shared<const ShellServices>(quiet_services())).state;
  s->form.inputs = {InputItem{clip}};
  s->form.explicit_output_dir = folder;
  s->form.conversion_kind = ConversionKind::Video;
  const std::vector<fs::path> inputs = {clip};

  std::vector<double> direct, shell;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      // Round 0 runs the shell first (true == true), round 1 the direct call first (true ==
      // false), so neither side always gets the warmer machine.
      const bool through_shell = (side == 0) == (r % 2 == 0);
      const auto t0 = Clock::now();
      if (through_shell) {
        (void)app_update(*s, msg::StartConversion{});
        // The end is noticed only after a sleep, so a job finishing just after a tick is charged
        // nearly 80 ms extra; the goal's fixed 0.1 s leaves room for that.
        while (job_running(*s)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(80));
          (void)app_update(*s, msg::Tick{});
        }
        shell.push_back(seconds_since(t0));
        // The loop ends on failure too, so success is read from the status text, which must begin
        // with this prefix.
        if (s->status.status_text.rfind("작업 완료", 0) != 0) {
          std::fprintf(stderr, "shell job failed: %s\n", s->status.status_text.c_str());
          fs::remove_all(folder);
          return 2;
        }
      } else {
        // A folder per round keeps a direct run from meeting the previous round's output.
        const fs::path out = folder / ("direct_" + std::to_string(r));
        auto [tx, rx] = velk::make_progress_channel();
        auto done = velk::batch::run_desktop_batch(*tools, inputs, out, velk::Codec::H264, 18,
                                                   std::nullopt, {}, 2, 1, velk::CancelFlag(), tx);
        direct.push_back(seconds_since(t0));
        if (!done) {
          std::fprintf(stderr, "direct batch failed: %s\n", done.error().c_str());
          fs::remove_all(folder);
          return 2;
        }
      }
    }
  }
  fs::remove_all(folder);
  // Each round adds one entry to both vectors whichever side went first, so r indexes the same
  // round in each.
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d: direct %.3f s, shell %.3f s\n", r + 1, direct[r], shell[r]);
  }
  const double d = median(direct);
  const double v = median(shell);
  std::printf("shell job %.3f s vs direct %.3f s: %.3f x direct (goal <= 1.03 x + 0.1 s: %.3f s)\n",
              v, d, v / d, d * 1.03 + 0.1);
  // With a direct median of 4.0 s the shell may take up to 4.22 s.
  return (median(starts) <= 2.0 && v <= d * 1.03 + 0.1) ? 0 : 1;
}
