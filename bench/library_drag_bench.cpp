// The drag-out's start in the real window, offscreen: the Library with 5,000
// items and 24 cards, the left button held on the first card (an existing
// file), then its drag request (LibraryDragStarted through the window's
// dispatch: the update, the view pass, the posted drag task, the file
// checks) up to the QDrag made right before QDrag::exec (goal <= 30 ms), and
// on to the DragOutFinished the ended drag sends. A timer posted once the
// drag exists releases the button, so a drag loop that waits ends at once.
//
// Usage: library_drag_bench [rounds]   (default 100)

#include <unistd.h>

#include <QApplication>
#include <QChildEvent>
#include <QDrag>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench_support.hpp"
#include "desktop/fonts.hpp"
#include "desktop/library_card_widget.hpp"
#include "desktop/qt_runner.hpp"
#include "shell/app_update.hpp"
#include "view_bench_support.hpp"

// Qt's own entry for synthetic pointer input (what its test library uses);
// unlike a sent QMouseEvent it updates QGuiApplication::mouseButtons().
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button,
                                      QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);

namespace {

namespace shell = velk::shell;
namespace fs = std::filesystem;
using velk::bench::Clock;

// Notes when the window gets its QDrag: the drag is made right before exec.
class DragMade : public QObject {
 public:
  std::optional<Clock::time_point> at;
  QPointer<QObject> child;
  bool was_drag = false;
  std::function<void()> then;
  bool eventFilter(QObject*, QEvent* e) override {
    // The child is still being built when it is added, so whether it is the
    // drag is asked once it is done.
    if (e->type() == QEvent::ChildAdded && !at) {
      at = Clock::now();
      child = static_cast<QChildEvent*>(e)->child();
      QTimer::singleShot(0, then);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  (void)velk::desktop::register_embedded_fonts();

  const fs::path dir = fs::temp_directory_path() / ("velk-drag-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path clip = dir / "clip.mp4";
  std::ofstream(clip) << "x";

  auto s = velk::bench::quiet_view_state();
  s->nav.tab = shell::Tab::Library;
  velk::state::StateStore store{"/state", velk::state::default_state()};
  store.state.library.push_back({clip, std::nullopt, 1'800'000'000u, "mp4"});
  for (int i = 0; i < 4999; ++i)
    store.state.library.push_back({"/projects/show/shots/sh" + std::to_string(i) + "/comp.mov",
                                   std::nullopt, 1'700'000'000u + static_cast<unsigned>(i), "mov"});
  s->settings.state_store = std::move(store);

  std::optional<Clock::time_point> finished;
  int copied = 0;
  velk::desktop::QtRunner runner(
      std::move(s), QIcon(), {}, [&](shell::AppState& st, shell::Message m) {
        if (const auto* f = std::get_if<shell::msg::DragOutFinished>(&m)) {
          finished = Clock::now();
          copied += f->handed_over ? 1 : 0;
        }
        return shell::app_update(st, std::move(m));
      });
  velk::desktop::MainWindow& window = runner.window();
  window.show();
  QApplication::processEvents();
  velk::desktop::LibraryCardWidget* card = nullptr;
  for (QWidget* w : window.findChildren<QWidget*>())
    if (auto* c = dynamic_cast<velk::desktop::LibraryCardWidget*>(w); c && c->model().path == clip)
      card = c;
  if (card == nullptr) {
    std::fprintf(stderr, "no card for the clip\n");
    return 1;
  }
  const QPointF local = card->mapTo(&window, card->rect().center());
  const QPointF global = window.mapToGlobal(local);
  auto button = [&](QEvent::Type type) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonPress ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton;
    qt_handleMouseEvent(window.windowHandle(), local, global, held, Qt::LeftButton, type,
                        Qt::NoModifier, 0);
    QApplication::processEvents();
  };
  DragMade made;
  made.then = [&] {
    made.was_drag = qobject_cast<QDrag*>(made.child.data()) != nullptr;
    button(QEvent::MouseButtonRelease);
  };
  window.installEventFilter(&made);

  std::vector<double> to_exec, to_result;
  int missed = 0;
  for (int i = 0; i < rounds; ++i) {
    button(QEvent::MouseButtonPress);
    made.at.reset();
    finished.reset();
    const auto t0 = Clock::now();
    runner.dispatch(shell::msg::LibraryDragStarted{clip, 10, 10});
    made.was_drag = false;
    auto held = [] { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); };
    while ((!finished || held()) && velk::bench::seconds_since(t0) < 10)
      QApplication::processEvents();
    if (!made.at || !made.was_drag || !finished) {
      ++missed;
      button(QEvent::MouseButtonRelease);
      continue;
    }
    to_exec.push_back(std::chrono::duration<double, std::milli>(*made.at - t0).count());
    to_result.push_back(std::chrono::duration<double, std::milli>(*finished - t0).count());
  }
  if (to_exec.empty()) {
    std::fprintf(stderr, "no drag started in %d rounds\n", rounds);
    return 1;
  }
  std::printf("drag request -> QDrag::exec: median %.3f ms p95 %.3f ms (goal <= 30 ms)\n",
              velk::bench::pct(to_exec, 0.5), velk::bench::pct(to_exec, 0.95));
  std::printf("drag request -> DragOutFinished: median %.3f ms p95 %.3f ms\n",
              velk::bench::pct(to_result, 0.5), velk::bench::pct(to_result, 0.95));
  std::printf("rounds %zu, without a drag %d, copies %d (offscreen takes none)\n", to_exec.size(),
              missed, copied);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
