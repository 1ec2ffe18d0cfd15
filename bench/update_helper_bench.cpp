// The app-update housekeeping and the helper process mode, timed.
// Goals: housekeeping over one prepared folder of 32,000 files within 2 s
// (the walk reaches the path limit, so the folder is kept and examined again
// each round); one helper run of a staged operation within 100 ms.
//
// Usage: update_helper_bench <velk executable> [rounds]   (default 5; medians)

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "bench_support.hpp"
#include "updates/update_cache.hpp"

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::seconds_since;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void touch(const fs::path& p, const std::string& bytes = "") {
  (void)velk::file_ops::write_atomic(p, bytes, velk::file_ops::Durability::NotDurable);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: update_helper_bench <velk executable> [rounds]\n");
    return 2;
  }
  const fs::path velk = fs::canonical(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto tmp = velk::file_ops::TempDir::create(fs::temp_directory_path(), "velk-bench-");
  if (!tmp) return 1;
  const fs::path root = fs::canonical(tmp->path());

  // Housekeeping: one prepared folder with 32,000 files in its bundle.
  const fs::path bundle = root / "state" / "app-updates" / "prepared-big" / "VELK Zedodar.app";
  fs::create_directories(bundle);
  for (int i = 0; i < 32'000; ++i) touch(bundle / std::to_string(i), "x");
  std::vector<double> prune;
  for (int i = 0; i < rounds; ++i) {
    std::atomic<bool> cancel{false};
    const auto t0 = Clock::now();
    auto report = velk::updates::prune_update_cache(root / "state", cancel);
    prune.push_back(seconds_since(t0));
    if (!report) {
      fmt::print(stderr, "housekeeping failed: {}\n", report.error());
      return 1;
    }
  }

  // Helper: a staged operation with the executable copied in as "helper".
  const fs::path app_updates = root / "state" / "app-updates";
  const fs::path operation = app_updates / "operations" / "op-bench";
  const fs::path target = root / "Apps" / "VELK Zedodar.app";
  fs::create_directories(operation);
  fs::create_directories(target);
  fs::create_directories(root / "Apps" / ".velk-app-backup-1" / "VELK Zedodar.app");
  fs::copy_file(velk, operation / "helper");
  const nlohmann::ordered_json plan = {
      {"schema", 1},
      {"state", app_updates.string()},
      {"target", target.string()},
      {"candidate", (root / "Apps" / ".velk-app-backup-1" / "VELK Zedodar.app").string()},
      {"operation", operation.string()},
      {"previous_version", "2.0.7"},
      {"version", "2.0.8"},
      {"previous_sha256", "aa"},
      {"native_sha256", "bb"},
      {"action", "install"},
      {"parent_pid", 1},
      {"restart", false},
      {"token", "op-bench"}};
  touch(operation / "plan.json", plan.dump(2));
  std::vector<double> helper;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    // Exit status 1 is the helper's answer here (the swap is refused).
    velk::bench::spawn_and_wait(
        operation / "helper", {"--apply-update-helper", (operation / "plan.json").string()}, true);
    helper.push_back(seconds_since(t0));
  }
  fmt::print("housekeeping, 32,000 files: median {:.3f} s (goal <= 2 s)\n", median(prune));
  fmt::print("helper run: median {:.1f} ms (goal <= 100 ms)\n", median(helper) * 1000);
  return 0;
}
