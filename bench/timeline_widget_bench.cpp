// The timeline widget offscreen at 1440 x 144 with 60 filmstrip frames, 1,440
// waveform peaks and 120 scene segments: one paint (median and p99), the
// picture's canvas commands, and one drag step: a cursor move on the widget,
// its TimelineDragged through the real update (edit assets present, no
// scrub job started), the clip range editor built, reconciled and the
// timeline painted.
// Goals: paint <= 1.5 ms median and <= 4 ms p99; commands <= 50 us median;
// drag step <= 6 ms median.
//
// Usage: timeline_widget_bench [paints]   (default 400)

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "desktop/fonts.hpp"
#include "desktop/reconciler.hpp"
#include "desktop/timeline_widget.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "view_bench_support.hpp"
#include "views/clip_range_editor.hpp"

namespace {

namespace shell = velk::shell;
namespace views = velk::views;
using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Boots the real application state on replaced services: loading a stored state fails, the
// environment looks empty, and the scrub thumbnail job does nothing, so a drag step starts no
// background work. It then fills in what the clip range editor shows.
std::unique_ptr<shell::AppState> drag_state() {
  shell::ShellServices svc = shell::default_services();
  svc.state_dir = [] { return std::filesystem::path("/nonexistent-velk-state"); };
  svc.load_state = [](const std::filesystem::path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail("no store");
  };
  svc.getenv = [](const char*) { return std::optional<std::string>{}; };
  svc.start_scrub_thumbnail_job = [](shell::AppState&) {};
  auto s = shell::app_boot(std::make_shared<const shell::ShellServices>(std::move(svc))).state;
  velk::MediaInfo m;
  m.path = "/m/a.mov";
  m.duration = 120;
  m.fps = 24;
  s->preview.reference_editor_media = m;
  velk::previews::EditAssets assets;
  assets.duration = 120;
  assets.fps = 24;
  s->form.edit_assets = assets;
  for (int i = 0; i < 120; ++i) s->form.scenes.push_back({i * 1.0, i + 1.0});
  s->form.selected_scene = 7;
  std::vector<shell::ImageHandle> frames;
  for (int i = 0; i < 60; ++i) {
    // A full RGBA frame of 160 x 90 takes 57,600 bytes. The fill runs from 40 to 99 over the 60
    // frames, so no two are the same.
    std::string rgba(std::size_t{160} * 90 * 4, static_cast<char>(40 + i));
    frames.push_back(shell::make_image(std::move(rgba), true, 160, 90));
  }
  s->preview.filmstrip_frames =
      std::make_shared<const std::vector<shell::ImageHandle>>(std::move(frames));
  std::vector<float> peaks;
  for (int i = 0; i < 1440; ++i) peaks.push_back(static_cast<float>(i % 100) / 100.0f);
  s->preview.waveform_peaks = std::make_shared<const std::vector<float>>(std::move(peaks));
  s->form.trim_start_text = "10";
  s->form.trim_end_text = "90";
  s->preview.scrub_time = 30;
  s->form.snap = true;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int paints = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
  // The 0 keeps a platform already set in the environment. This has to come before QApplication,
  // which picks its platform plugin when it is constructed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  (void)velk::desktop::register_embedded_fonts();
  velk::desktop::register_timeline_widget();

  std::unique_ptr<shell::AppState> state = drag_state();
  QWidget host;
  host.resize(1440, 900);
  std::deque<shell::Message> queue;
  // The handler only queues messages. The state update and the reconcile then run after the widget
  // has finished handling its event, not in the middle of it.
  velk::desktop::Reconciler r(&host, [&](shell::Message m) { queue.push_back(std::move(m)); });
  auto view = [&] { return views::clip_range_editor(*state, 1440, 900, true); };
  r.sync(view());
  host.show();
  // Lets the pending show and layout events run, so the size check below sees the final geometry.
  QApplication::processEvents();
  // The key contains the media path set in drag_state. The cast gives null both for a missing
  // widget and for one of another type, and any other size would make the figures incomparable.
  auto* w = dynamic_cast<velk::desktop::TimelineWidget*>(r.widget_by_key("Convert:/m/a.mov"));
  if (w == nullptr || w->width() != 1440 || w->height() != 144) {
    std::fprintf(stderr, "the timeline is not 1440 x 144\n");
    return 1;
  }

  QImage target(w->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> paint_us;
  for (int i = 0; i < paints; ++i) {
    const auto t0 = Clock::now();
    // Renders straight into the image, so the whole paint happens inside the timed span instead of
    // being left to a later paint event.
    w->render(&target);
    paint_us.push_back(us_since(t0));
  }

  std::vector<double> command_us;
  const views::Timeline& model = w->model();
  std::size_t sink = 0;
  for (int i = 0; i < paints; ++i) {
    const auto t0 = Clock::now();
    sink += views::draw_timeline(model, w->state(), 1440, 144).size();
    command_us.push_back(us_since(t0));
  }

  // The drag: a press on IN, then moves across the strip.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(120, 60), w->mapToGlobal(QPointF(120, 60)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // The trim starts at 10 s of 120 s, which is x = 120 on a strip 1440 wide, and that is where the
  // press lands.
  QApplication::sendEvent(w, &press);
  // Drops the messages from the press, so the first timed step handles only its own move.
  queue.clear();
  std::vector<double> step_us;
  for (int i = 0; i < paints; ++i) {
    // Moves 7 pixels a step between x = 200 and 1199: step 142 is at 1194 and step 143 wraps to
    // 201. The position changes each time, so no step repeats the one before.
    const QPointF at(200 + (i * 7) % 1000, 60);
    const auto t0 = Clock::now();
    // A move event names no button of its own; the held left button in the button state is what
    // marks it as part of a drag.
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    // Empties the queue before the view is built, so the new tree shows the state after this move.
    while (!queue.empty()) {
      shell::Message m = std::move(queue.front());
      queue.pop_front();
      (void)shell::app_update(*state, std::move(m));
    }
    r.sync(view());
    w->render(&target);
    step_us.push_back(us_since(t0));
  }
  // If the press had missed the handle or the drag had ended early, the steps would have timed
  // plain cursor moves, so the run counts as failed.
  if (!w->state().dragged) {
    std::fprintf(stderr, "the drag did not run\n");
    return 1;
  }
  using velk::bench::pct;
  std::printf("paint 1440 x 144          median %8.1f us   p99 %8.1f us   goal <= 1500 / 4000 us\n",
              pct(paint_us, 0.5), pct(paint_us, 0.99));
  std::printf("draw_timeline commands    median %8.1f us                    goal <= 50 us\n",
              pct(command_us, 0.5));
  std::printf("drag step                 median %8.1f us   p99 %8.1f us   goal <= 6000 us\n",
              pct(step_us, 0.5), pct(step_us, 0.99));
  shell::release_app_state(*state);
  // Reading sink here keeps the command loop from being optimized away; a total of zero means
  // nothing was drawn.
  return sink == 0 ? 1 : 0;
}
