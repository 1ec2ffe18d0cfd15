#pragma once
// Helpers of the view benchmarks: the percentile of a sample and a booted
// desktop state on services without outside effects (no state file, no
// environment, no tool search).

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"

namespace velk::bench {

namespace fs = std::filesystem;

// The value at fraction `q` (0 to 1) of the sorted sample; the sample is not empty.
inline double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

inline std::unique_ptr<shell::AppState> quiet_view_state() {
  shell::ShellServices svc = shell::default_services();
  svc.state_dir = [] { return fs::path("/nonexistent-velk-state"); };
  svc.load_state = [](const fs::path&) -> Result<state::StateStore> { return fail("no store"); };
  svc.getenv = [](const char*) { return std::optional<std::string>{}; };
  return shell::app_boot(std::make_shared<const shell::ShellServices>(std::move(svc))).state;
}

}  // namespace velk::bench
