// Times the desktop core's hot paths on fake services (no tool, file or
// thread): a message the dispatcher takes without effect, a tab change, a
// tick with nothing queued, and a tick that drains 10,000 job progress events.
// Goals: ignored message <= 1 us, tab change <= 20 us, empty tick <= 20 us,
// 10,000 progress events <= 5 ms.
//
// Usage: shell_bench [rounds]   (default 15; the median round counts)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"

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

// Microseconds per call of `body` over `n` calls.
template <class F>
double us_per_call(int n, F&& body) {
  const auto t = Clock::now();
  for (int i = 0; i < n; ++i) body(i);
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  auto state = fake_state();
  AppState& s = *state;
  std::vector<double> ignored_us, gated_us, tab_us, tick_us, drain_ms;
  for (int r = 0; r < rounds; ++r) {
    ignored_us.push_back(us_per_call(100000, [&](int) { (void)app_update(s, msg::Ignored{}); }));
    s.jobs.job.running = true;
    gated_us.push_back(us_per_call(100000, [&](int) { (void)app_update(s, msg::CrfChanged{20}); }));
    s.jobs.job.running = false;
    tab_us.push_back(us_per_call(10000, [&](int i) {
      (void)app_update(s, msg::TabSelected{static_cast<std::uint8_t>(i % 2 == 0 ? 0 : 3)});
    }));
    tick_us.push_back(us_per_call(10000, [&](int) { (void)app_update(s, msg::Tick{}); }));
    s.jobs.job.running = true;
    for (int i = 0; i < 10000; ++i)
      s.bg_sender.send(bg::Job{velk::event::Progress{static_cast<float>(i) / 10000.0f}});
    const auto t = Clock::now();
    (void)app_update(s, msg::Tick{});
    drain_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    s.jobs.job.running = false;
  }
  std::printf("ignored message (131)      %8.3f us   goal <= 1 us\n", median(ignored_us));
  std::printf("gated message during a job %8.3f us   goal <= 1 us\n", median(gated_us));
  std::printf("TabSelected                %8.3f us   goal <= 20 us\n", median(tab_us));
  std::printf("empty tick                 %8.3f us   goal <= 20 us\n", median(tick_us));
  std::printf("drain 10,000 progress      %8.3f ms   goal <= 5 ms\n", median(drain_ms));
  return 0;
}
