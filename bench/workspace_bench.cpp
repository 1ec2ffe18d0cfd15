// Times the form edits and the mode switch of the desktop core on fake
// services (no tool, file or thread): a text edit through the dispatcher, and
// a Convert -> Grid -> Convert round trip with 200 inputs in each mode.
// Goals: text edit <= 2 us, round trip <= 200 us.
//
// Usage: workspace_bench [rounds]   (default 15; the median round counts)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"
#include "shell/workspace.hpp"

namespace {

using namespace velk::shell;
using Clock = std::chrono::steady_clock;

std::unique_ptr<AppState> fake_state() {
  ShellServices s = default_services();
  s.resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  s.state_dir = [] { return fs::path("/nonexistent"); };
  s.load_state = [](const fs::path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail("no store");
  };
  s.find_ocio_config = [] { return fs::path("/ocio/config.ocio"); };
  s.read_ocio_colorspaces = [](const fs::path&) {
    return velk::Result<std::vector<velk::OcioColorSpace>>(std::vector<velk::OcioColorSpace>{});
  };
  s.getenv = [](const char*) { return std::optional<std::string>{}; };
  return app_boot(std::make_shared<const ShellServices>(std::move(s))).state;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double us_per_call(int n, F&& body) {
  const auto t = Clock::now();
  for (int i = 0; i < n; ++i) body(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count() / n;
}

void add_inputs(AppState& s, const char* folder) {
  s.form.inputs.clear();
  for (int i = 0; i < 200; ++i)
    s.form.inputs.push_back({fs::path(folder) / ("shot_" + std::to_string(i) + ".mov")});
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  auto state = fake_state();
  AppState& s = *state;
  add_inputs(s, "/footage/convert");
  switch_workflow_mode(s, WorkflowMode::Grid);
  add_inputs(s, "/footage/grid");
  switch_workflow_mode(s, WorkflowMode::Convert);

  std::vector<double> edit_us, trip_us;
  for (int r = 0; r < rounds; ++r) {
    edit_us.push_back(us_per_call(100000, [&](int i) {
      (void)app_update(s, msg::FpsChanged{i % 2 == 0 ? "23.976" : "24"});
    }));
    trip_us.push_back(us_per_call(2000, [&](int) {
      switch_workflow_mode(s, WorkflowMode::Grid);
      switch_workflow_mode(s, WorkflowMode::Convert);
    }));
  }
  if (s.form.inputs.size() != 200) return 1;
  std::printf("text edit (FpsChanged)     %8.3f us   goal <= 2 us\n", median(edit_us));
  std::printf("mode round trip, 200 inputs%8.3f us   goal <= 200 us\n", median(trip_us));
  return 0;
}
