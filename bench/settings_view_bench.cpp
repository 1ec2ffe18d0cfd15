// The Settings screen's media tools section with six tool cards, offscreen at
// 1440 x 900: the view build, an unchanged reconcile (median, p99), a
// keystroke in the concurrent jobs field (build + reconcile) and a switch to
// the display section and back (build + reconcile + layout).

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "view_bench_support.hpp"
#include "views/settings.hpp"

namespace {

namespace shell = velk::shell;

using velk::bench::pct;

std::unique_ptr<shell::AppState> tools_state() {
  auto s = velk::bench::quiet_view_state();
  s->nav.tab = shell::Tab::Settings;
  s->nav.settings_section = 3;
  s->form.tool_path_details = true;
  s->tools.tool_paths = velk::tools::ToolPaths{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};
  for (const char* name : {"ffmpeg", "ffprobe", "oiiotool", "ocioconvert", "yt-dlp", "deno"}) {
    velk::tools::Health h;
    h.name = name;
    h.available = true;
    h.status = "ok";
    h.version = std::string(name) + " version 1.2.3";
    h.architectures = {"x86_64"};
    h.path = std::string("/usr/bin/") + name;
    h.origin = "path";
    h.failed_candidates = 1;
    h.attempts = {{"/opt/bad/" + std::string(name), "env", "exit status 1"}, {*h.path, "path", {}}};
    s->tools.tool_health.push_back(std::move(h));
  }
  return s;
}

// Runs `step` `rounds` times and returns each run's wall time in `unit` seconds
// (1e6 for microseconds); `prepare` runs untimed before each step.
template <class Prepare, class Step>
std::vector<double> timed(int rounds, double unit, Prepare prepare, Step step) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto input = prepare(i);
    const auto t0 = velk::bench::Clock::now();
    step(std::move(input));
    out.push_back(velk::bench::seconds_since(t0) * unit);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  auto s = tools_state();
  const auto none = [](int) { return 0; };

  const std::vector<double> build = timed(300, 1e6, none, [&s](int) {
    const shell::Element e = velk::views::settings_view(*s);
    (void)e;
  });

  QWidget host;
  host.resize(1440, 900);
  velk::desktop::Reconciler r(&host, [](shell::Message) {});
  host.show();
  r.sync(velk::views::settings_view(*s));
  QApplication::processEvents();
  // The tree is built untimed; only the pass over an unchanged tree counts.
  const std::vector<double> unchanged = timed(
      200, 1e3, [&s](int) { return velk::views::settings_view(*s); },
      [&r](shell::Element e) { r.sync(e); });
  const std::vector<double> keys = timed(
      100, 1e3,
      [&s](int i) {
        s->form.workers_text = std::to_string(i);
        return 0;
      },
      [&s, &r](int) { r.sync(velk::views::settings_view(*s)); });
  const std::vector<double> switches = timed(
      20, 1e3,
      [&s](int i) {
        s->nav.settings_section = i % 2 ? 3 : 0;
        return 0;
      },
      [&s, &r](int) {
        r.sync(velk::views::settings_view(*s));
        QApplication::processEvents();
      });

  std::printf("view build: median %.1f us, p99 %.1f us (target 200 us)\n", pct(build, 0.5),
              pct(build, 0.99));
  std::printf("unchanged reconcile: median %.3f ms, p99 %.3f ms (target 1 / 3)\n",
              pct(unchanged, 0.5), pct(unchanged, 0.99));
  std::printf("keystroke (build + reconcile): median %.3f ms (target 1)\n", pct(keys, 0.5));
  std::printf("section switch: median %.1f ms, max %.1f ms (target 16)\n", pct(switches, 0.5),
              pct(switches, 1.0));
  return 0;
}
