// The desktop window, offscreen at 1440 x 900. Start: the bench runs itself
// as a child (`--child fake|real|minimal`) that boots the window as the
// desktop does (tool search started first, fonts, icon, logo, boot, runner,
// show) on services with no outside effect or on the real ones with their
// tool search, or shows a bare Qt window of the same size (the reference),
// and prints the monotonic time at which the pass that painted its first
// frame returned; the parent measures from just before the spawn, the real
// boot and the bare window in paired rounds. Click: in process, a sidebar button pressed and
// released (the drained message and the view pass run on the release), then
// the pass over the posted events that the event loop makes next: the layout
// requests, the repaint requests of the widgets shown, and the one repaint
// of the region they marked, which leaves nothing for the next click. First
// visits to each screen (fresh windows) apart from revisits (one window
// going round).
//
// Goals: start to first frame <= 600 ms (fake) and <= 120 ms (real, beside
// the bare window's time of the same rounds); a click to the repainted window
// <= 5 ms. Exits 1 only when a measurement fails.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "desktop/window_icon.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"

namespace {

namespace shell = velk::shell;
namespace bench = velk::bench;
using velk::bench::fs::path;

double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             bench::Clock::now().time_since_epoch())
      .count();
}

// The real services, or ones that find no tools, read and write no records
// and see no environment.
std::shared_ptr<shell::ShellServices> services(bool real) {
  auto s = std::make_shared<shell::ShellServices>(shell::default_services());
  s->build_studio_logo = &velk::desktop::build_studio_logo;
  if (real) return s;
  s->resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  s->state_dir = [] { return path("/nonexistent-velk-state"); };
  s->load_state = [](const path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail("no store");
  };
  s->save_state = [](const velk::state::StateStore&) { return velk::Result<void>(); };
  s->find_ocio_config = [] { return path("/ocio/default.ocio"); };
  s->read_ocio_colorspaces = [](const path&) {
    return velk::Result<std::vector<velk::OcioColorSpace>>(std::vector<velk::OcioColorSpace>{});
  };
  s->getenv = [](const char*) { return std::optional<std::string>{}; };
  return s;
}

// Reports the first frame: the outermost event pass in which a widget of the
// window was painted has returned (the backing store is flushed by then).
class FirstFrameApp : public QApplication {
 public:
  using QApplication::QApplication;
  QWidget* window = nullptr;

  bool notify(QObject* receiver, QEvent* event) override {
    ++depth_;
    const bool paint = event->type() == QEvent::Paint;
    const bool done = QApplication::notify(receiver, event);
    --depth_;
    if (paint && window != nullptr && receiver->isWidgetType() &&
        static_cast<QWidget*>(receiver)->window() == window) {
      painted_ = true;
    }
    if (painted_ && depth_ == 0 && !reported_) {
      reported_ = true;
      std::printf("%lld\n", static_cast<long long>(monotonic_ns()));
      std::fflush(stdout);
      QTimer::singleShot(0, this, &QCoreApplication::quit);
    }
    return done;
  }

 private:
  int depth_ = 0;
  bool painted_ = false;
  bool reported_ = false;
};

int run_child(int argc, char** argv, const char* mode) {
  const bool real = std::strcmp(mode, "real") == 0;
  if (std::strcmp(mode, "minimal") == 0) {
    FirstFrameApp app(argc, argv);
    QWidget window;
    window.resize(1440, 900);
    app.window = &window;
    window.show();
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return QApplication::exec();
  }
  // As the desktop starts: the tool search runs while the toolkit starts.
  std::shared_ptr<shell::ShellServices> svc = services(real);
  svc->resolve_tools_later = shell::resolve_tools_in_background(svc->resolve_tools);
  FirstFrameApp app(argc, argv);
  app.setApplicationName(QStringLiteral("VELK Zedodar"));
  velk::desktop::register_embedded_fonts();
  const velk::views::RgbaImage icon = velk::desktop::load_window_icon();
  shell::Boot boot = shell::app_boot(std::move(svc));
  velk::desktop::QtRunner runner(std::move(boot.state), velk::desktop::window_qicon(icon));
  app.window = &runner.window();
  runner.window().show();
  // A window that never paints ends the child without a report.
  QTimer::singleShot(20000, &app, &QCoreApplication::quit);
  return QApplication::exec();
}

// One child run: milliseconds from just before the spawn to its first frame.
std::optional<double> start_round(const std::string& self, const char* mode) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string a0 = self, a1 = "--child", a2 = mode;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  const std::int64_t t0 = monotonic_ns();
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return static_cast<double>(std::strtoll(out.c_str(), nullptr, 10) - t0) / 1e6;
}

// Rounds of one child run per mode, the modes in turn; the first mode is
// judged by `goal_ms`, the others are shown beside it.
bool report_start(const std::string& self, const std::vector<const char*>& modes, int rounds,
                  double goal_ms) {
  for (const char* mode : modes) start_round(self, mode);  // warm the page cache
  std::vector<std::vector<double>> ms(modes.size());
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t m = 0; m < modes.size(); ++m) {
      const auto t = start_round(self, modes[m]);
      if (!t) {
        std::printf("start (%s): the child did not paint a frame\n", modes[m]);
        return false;
      }
      ms[m].push_back(*t);
    }
  }
  for (std::size_t m = 0; m < modes.size(); ++m) {
    const double med = bench::median(ms[m]);
    std::printf("start to first frame (%s, %d rounds): median %.1f ms, p95 %.1f, max %.1f",
                modes[m], rounds, med, pct(ms[m], 0.95), pct(ms[m], 1.0));
    if (m == 0)
      std::printf("  (goal <= %.0f ms) %s", goal_ms, med <= goal_ms ? "ok" : "OVER");
    else
      std::printf("  (%s / %s: %.2f)", modes[0], modes[m], bench::median(ms[0]) / med);
    std::printf("\n");
  }
  return true;
}

void click(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// One click on sidebar button `tab` and the repaint that follows, in ms;
// nothing when the button is missing or the click leaves another screen.
std::optional<double> click_tab(velk::desktop::QtRunner& runner, std::size_t tab) {
  QWidget* b = runner.reconciler().widget_by_key("nav-" + std::to_string(tab));
  if (b == nullptr) return std::nullopt;
  const auto t0 = bench::Clock::now();
  click(b);
  // What the event loop does next: every posted event, the layout requests
  // first and the window's repaint of what changed last (a repaint request
  // has the lowest priority). Forcing a repaint of the whole window instead
  // would paint what did not change and leave the shown widgets' own
  // repaint requests for the next click's press.
  QApplication::sendPostedEvents();
  const double t = bench::seconds_since(t0) * 1e3;
  // Untimed: anything else the loop would deliver, so no queue builds up
  // from one click to the next.
  QApplication::processEvents();
  if (static_cast<std::size_t>(runner.state().nav.tab) != tab) return std::nullopt;
  return t;
}

std::unique_ptr<velk::desktop::QtRunner> shown_runner() {
  shell::Boot boot = shell::app_boot(services(false));
  auto runner = std::make_unique<velk::desktop::QtRunner>(
      std::move(boot.state), velk::desktop::window_qicon(velk::desktop::load_window_icon()));
  runner->window().show();
  QApplication::processEvents();
  // The boot's tool check runs its version probes for a second or so: the
  // clicks are timed once it is over, not beside those processes.
  const auto until = bench::Clock::now() + std::chrono::seconds(30);
  while (runner->state().jobs.tool_check_running && bench::Clock::now() < until)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return runner;
}

void print_by_tab(const char* what, const std::vector<std::vector<double>>& by_tab) {
  std::printf("  %s, median per screen (nav-0 .. nav-7):", what);
  for (const auto& v : by_tab) {
    if (v.empty())
      std::printf("   -  ");
    else
      std::printf(" %.2f", bench::median(v));
  }
  std::printf(" ms\n");
}

// First visits: a fresh window (on Convert) clicks once through the other
// seven screens, each built for the first time. Revisits: one window goes
// round the eight screens again and again, each shown again.
bool report_click(int argc, char** argv, int windows, int rounds) {
  QApplication app(argc, argv);
  velk::desktop::register_embedded_fonts();
  std::vector<double> first;
  std::vector<std::vector<double>> first_by_tab(8);
  for (int w = 0; w < windows; ++w) {
    auto runner = shown_runner();
    for (std::size_t tab = 1; tab < 8; ++tab) {
      const auto t = click_tab(*runner, tab);
      if (!t) {
        std::printf("click: sidebar button nav-%zu missing or without effect\n", tab);
        return false;
      }
      if (w > 0) {  // the first window warms the caches
        first.push_back(*t);
        first_by_tab[tab].push_back(*t);
      }
    }
  }
  auto runner = shown_runner();
  std::vector<double> ms;
  std::vector<std::vector<double>> by_tab(8);
  for (int i = 0; i < rounds + 16; ++i) {
    const std::size_t tab = static_cast<std::size_t>(i % 8);
    const auto t = click_tab(*runner, tab);
    if (!t) {
      std::printf("click: sidebar button nav-%zu missing or without effect\n", tab);
      return false;
    }
    if (i >= 16) {  // two turns through the screens to warm up
      ms.push_back(*t);
      by_tab[tab].push_back(*t);
    }
  }
  std::printf(
      "click to repainted window, first visit (%d windows x 7 screens): median %.2f ms, p95 "
      "%.2f, max %.2f\n",
      windows - 1, bench::median(first), pct(first, 0.95), pct(first, 1.0));
  print_by_tab("first visit", first_by_tab);
  const double med = bench::median(ms);
  std::printf(
      "click to repainted window, revisit (%d rounds over the 8 screens): median %.2f ms, p95 "
      "%.2f, max %.2f  (goal <= 5 ms) %s\n",
      rounds, med, pct(ms, 0.95), pct(ms, 1.0), med <= 5.0 ? "ok" : "OVER");
  print_by_tab("revisit", by_tab);
  return true;
}

}  // namespace

// `window_start_bench [start | click [windows rounds]]`: both parts by
// default; one part alone, the click part with fewer rounds, for a profiler.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    int one = 1;
    return run_child(one, argv, argv[2]);
  }
  const std::string only = argc > 1 ? argv[1] : "";
  int windows = 6, rounds = 400;
  if (only == "click" && argc == 4) {
    windows = std::max(2, std::atoi(argv[2]));
    rounds = std::max(1, std::atoi(argv[3]));
  }
  int one = 1;
  if (only == "click") return report_click(one, argv, windows, rounds) ? 0 : 1;
  // The real boot reads and saves its records in a folder of its own.
  const path state =
      bench::fs::temp_directory_path() / ("velk-window-bench-" + std::to_string(::getpid()));
  bench::fs::create_directories(state);
  setenv("VELK_STATE_DIR", state.c_str(), 1);
  const std::string self = bench::fs::read_symlink("/proc/self/exe").string();
  bool ok = report_start(self, {"fake"}, 15, 600);
  ok = report_start(self, {"real", "minimal"}, 15, 120) && ok;
  if (only != "start") ok = report_click(one, argv, windows, rounds) && ok;
  std::error_code ec;
  bench::fs::remove_all(state, ec);
  return ok ? 0 : 1;
}
