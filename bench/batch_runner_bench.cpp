// Cost of the batch runner itself. First 1,000 jobs that do nothing, on 16
// workers: everything measured is the queue's own work (job list, a relay
// thread and private channel per job, attempt lines, progress, report,
// staging and publishing). Goal: under 2 ms of queue overhead per job.
// Then 32 jobs that sleep 20 ms each, on 1, 2, 4, 8 and 16 workers: the wall
// time must fall as workers are added.
//
// Usage: batch_runner_bench [jobs]   (exits 1 when a goal is missed)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file_ops.hpp"
#include "queue/batch_runner.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One batch into a fresh folder; the wall time in seconds, or a negative
// value when the batch failed. A drain thread empties the progress channel
// as a front end would.
double timed_batch(const fs::path& root, std::size_t jobs, std::uint32_t workers,
                   const velk::batch::JobFn& work) {
  std::vector<fs::path> inputs;
  inputs.reserve(jobs);
  for (std::size_t i = 0; i < jobs; ++i)
    inputs.push_back(root / ("in" + std::to_string(i) + ".mov"));
  const fs::path out = velk::file_ops::random_sibling(root, "batch-");
  double seconds = -1.0;
  {
    auto [tx, rx] = velk::make_progress_channel();
    std::size_t events = 0;
    std::thread drain([&rx = rx, &events] {
      while (rx.recv()) ++events;
    });
    const auto t0 = Clock::now();
    auto r = velk::batch::run_batch(inputs, out, "mp4", workers, 1, velk::CancelFlag(), tx, work);
    const double elapsed = seconds_since(t0);
    tx = velk::ProgressSender();
    drain.join();
    if (r) {
      seconds = elapsed;
    } else {
      std::fprintf(stderr, "batch failed: %s\n", r.error().c_str());
    }
  }
  velk::file_ops::remove_all_quiet(out);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t jobs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  auto root = velk::file_ops::TempDir::create(fs::temp_directory_path(), "velk-batch-bench-");
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().c_str());
    return 1;
  }
  bool ok = true;

  const velk::batch::JobFn instant = [](const fs::path&, const fs::path& output,
                                        const velk::CancelFlag&, const velk::ProgressSender& s) {
    s.send(velk::event::Progress{0.5f});
    return velk::Result<fs::path>(output);
  };
  timed_batch(root->path(), 16, 16, instant);  // warm-up
  const double instant_s = timed_batch(root->path(), jobs, 16, instant);
  if (instant_s < 0) return 1;
  const double per_job_ms = instant_s * 1000.0 / static_cast<double>(jobs);
  std::printf(
      "instant jobs: %zu on 16 workers in %.1f ms: %.3f ms per job (goal < 2 ms, %.2fx "
      "of the goal)\n",
      jobs, instant_s * 1000.0, per_job_ms, per_job_ms / 2.0);
  ok = ok && per_job_ms < 2.0;

  const velk::batch::JobFn sleeper = [](const fs::path&, const fs::path& output,
                                        const velk::CancelFlag&, const velk::ProgressSender&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return velk::Result<fs::path>(output);
  };
  double previous = 0.0;
  double single = 0.0;
  for (std::uint32_t workers : {1u, 2u, 4u, 8u, 16u}) {
    const double s = timed_batch(root->path(), 32, workers, sleeper);
    if (s < 0) return 1;
    if (workers == 1) single = s;
    std::printf("32 jobs of 20 ms on %2u workers: %7.1f ms (%.2fx faster than 1 worker)\n", workers,
                s * 1000.0, single / s);
    if (workers > 1 && !(s < previous)) ok = false;
    previous = s;
  }
  std::printf("%s\n", ok ? "goals met" : "GOAL MISSED");
  return ok ? 0 : 1;
}
