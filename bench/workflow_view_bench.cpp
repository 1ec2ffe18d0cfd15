// The Grid Maker screen at 10 x 10 with 100 thumbnails: the view build, an
// unchanged reconcile (median, p99), a job tick (the state of a running job
// built and reconciled) and a window resize, offscreen at 1440 x 900.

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
#include "views/workflow.hpp"

namespace {

namespace shell = velk::shell;

using velk::bench::pct;

// Builds the one state that all phases of main share. With 10 columns and 10 rows, the 100 inputs
// come to one per cell.
std::unique_ptr<shell::AppState> grid_state() {
  auto s = velk::bench::quiet_view_state();
  s->nav.tab = shell::Tab::Grid;
  s->form.columns_text = "10";
  s->form.rows_text = "10";
  s->form.grid_filename = true;
  s->form.timecode = true;
  // A small RGBA thumbnail per input, shared pixels each with its own id.
  const std::string pixels(64 * 36 * 4, '\x80');
  for (int i = 0; i < 100; ++i) {
    std::filesystem::path p = "/media/shot_" + std::to_string(i) + ".mov";
    s->form.inputs.push_back({p});
    velk::MediaInfo info;
    info.path = p;
    info.width = 640;
    info.height = 360;
    info.duration = 4;
    // Keyed by the same path as the input pushed above, so the two must stay in step. Each image
    // is 64 * 36 * 4 = 9216 bytes.
    s->preview.input_thumbnails[p] = {"", shell::make_image(pixels, true, 64, 36), info};
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before QApplication is constructed, which picks its platform then. The 0 keeps a
  // value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  auto s = grid_state();

  std::vector<double> build;
  for (int i = 0; i < 300; ++i) {
    const auto t0 = velk::bench::Clock::now();
    shell::Element e = velk::views::workflow_view(*s);
    // The clock is read while `e` is still alive, so freeing the tree is not counted.
    build.push_back(velk::bench::seconds_since(t0) * 1e6);
  }

  QWidget host;
  host.resize(1440, 900);
  // Messages are dropped, so only the loops below change the state. Declared after `host`, the
  // reconciler is destroyed before it.
  velk::desktop::Reconciler r(&host, [](shell::Message) {});
  host.show();
  // The first sync and the show events run untimed, so the samples below start from a settled
  // window.
  r.sync(velk::views::workflow_view(*s));
  QApplication::processEvents();
  std::vector<double> unchanged;
  for (int i = 0; i < 200; ++i) {
    // Built afresh before the clock starts, so only the sync is timed.
    const shell::Element e = velk::views::workflow_view(*s);
    const auto t0 = velk::bench::Clock::now();
    r.sync(e);
    unchanged.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  s->jobs.job.running = true;
  std::vector<double> ticks;
  for (int i = 0; i < 100; ++i) {
    // Runs from 0.00 to 0.99 and, with the label, differs on each tick, so no tick repeats the
    // state before it.
    s->jobs.job_progress = static_cast<float>(i) / 100.0f;
    s->status.progress_label = "그리드 " + std::to_string(i);
    const auto t0 = velk::bench::Clock::now();
    r.sync(velk::views::workflow_view(*s));
    ticks.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  std::vector<double> resizes;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = velk::bench::Clock::now();
    // The window starts at 1440 x 900, so i = 0 must shrink it to 1040 x 700 for each step to be a
    // real change.
    host.resize(i % 2 ? 1440 : 1040, i % 2 ? 900 : 700);
    // Inside the timed span because Qt defers layout and paint work to posted events.
    QApplication::processEvents();
    resizes.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  std::printf("view build: median %.1f us, p99 %.1f us (target 300 us)\n", pct(build, 0.5),
              pct(build, 0.99));
  std::printf("unchanged reconcile: median %.3f ms, p99 %.3f ms (target 1 / 3)\n",
              pct(unchanged, 0.5), pct(unchanged, 0.99));
  std::printf("job tick (build + reconcile): median %.3f ms (target 2)\n", pct(ticks, 0.5));
  std::printf("resize: median %.1f ms, max %.1f ms (target 16)\n", pct(resizes, 0.5),
              pct(resizes, 1.0));
  return 0;
}
