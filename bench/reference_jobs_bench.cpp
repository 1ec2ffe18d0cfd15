// The Reference jobs' share of the GUI thread, with no tool and no thread:
// (1) the tick's source-cache sync, the saved workspaces' poll, the link
//     preview step and the dense preview poll, with three idle saved
//     workspaces and a loaded reference on the Reference screen.
//     Goal: median <= 50 us.
// (2) applying a fetched reference (event 12: twelve 20 KiB filmstrip frames
//     read, 256 waveform peaks, the editor reset) without the proxy's probe
//     (no tools). Goal: median <= 5 ms.
//
// Usage: reference_jobs_bench [rounds]   (default 300)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/edit_preview_jobs.hpp"
#include "shell/reference_jobs.hpp"
#include "shell/shell_services.hpp"

namespace {

using namespace velk::shell;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::p99;
using velk::bench::seconds_since;

constexpr const char* kLink = "https://www.youtube.com/watch?v=abcdefghijk";

void report(const char* what, const std::vector<double>& ms, double goal_ms) {
  std::printf("%s: median %.4f ms, p99 %.4f ms of %zu (goal median <= %.3f ms)\n", what, median(ms),
              p99(ms), ms.size(), goal_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const fs::path folder = fs::temp_directory_path() / "velk-reference-jobs-bench";
  fs::create_directories(folder);

  ShellServices svc = default_services();
  svc.state_dir = [folder] { return folder; };
  svc.getenv = [](const char*) { return std::optional<std::string>{}; };
  svc.resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  svc.load_state = [folder](const fs::path&) -> velk::Result<velk::state::StateStore> {
    return velk::state::StateStore{folder, velk::state::default_state()};
  };
  auto state = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
  AppState& s = *state;
  const ShellServices& services = *s.services;

  // (1) Three idle saved workspaces, the Reference screen with a loaded link.
  for (WorkflowMode mode : {WorkflowMode::Convert, WorkflowMode::Grid, WorkflowMode::Reference})
    s.nav.workspaces[mode];
  s.nav.tab = Tab::Reference;
  s.form.reference_link_text = kLink;
  s.preview.reference_preview.link_text = kLink;
  velk::metadata::Metadata metadata;
  metadata.duration = 20;
  s.preview.reference_preview.metadata = metadata;
  s.form.trim_start_text = "1.000000";
  s.form.trim_end_text = "3.000000";
  std::vector<double> steps;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    services.sync_background_source_cache(s);
    services.poll_workspace_previews(s);
    (void)services.start_preview_fetches(s.preview.reference_preview);
    (void)services.poll_dense_preview(s);
    steps.push_back(seconds_since(t0) * 1000);
  }
  report("tick steps 2, 5-7 with three saved workspaces", steps, 0.05);

  // (2) Event 12 without tools (no probe, no dense preview).
  std::vector<fs::path> frames;
  const std::string bytes(20 * 1024, '\x7f');
  for (int i = 0; i < 12; ++i) {
    frames.push_back(folder / ("frame_" + std::to_string(i) + ".jpg"));
    std::ofstream(frames.back(), std::ios::binary) << bytes;
  }
  s.tools.tool_paths = velk::fail(std::string("no tools"));
  std::vector<double> applied;
  for (int i = 0; i < rounds; ++i) {
    velk::previews::EditReference fetched;
    fetched.metadata = metadata;
    fetched.source.path = folder / "source.mp4";
    fetched.assets.proxy = folder / "proxy.mp4";
    fetched.assets.filmstrip = frames;
    fetched.assets.waveform.assign(256, 0.5f);
    fetched.assets.duration = 95;
    fetched.assets.fps = 25;
    bg::ReferenceFetched event{std::move(fetched), kLink};
    const auto t0 = Clock::now();
    apply_reference_fetched(s, event);
    applied.push_back(seconds_since(t0) * 1000);
  }
  report("event 12 applied (no probe)", applied, 5);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
