// test-labels: gui
// The drag-out on a real X display (a private Xvfb; the offscreen platform has
// no drag and drop), gestures made with xdotool: a generated clip dragged from
// its Library card into another program's window (tests/support's
// drop_target_helper) arrives as its one canonical file URL and the status
// says "파일을 전달했습니다."; dropped onto our own window, cancelled with
// Escape, or with the button already up when the drag task runs, it ends
// false with nothing received and no status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDrag>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "desktop/fonts.hpp"
#include "desktop/library_card_widget.hpp"
#include "desktop/qt_runner.hpp"
#include "shell/app_update.hpp"
#include "support/offscreen_app.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"
#include "support/x_display.hpp"

namespace velk::desktop {
namespace {

using shell::Message;
namespace msg = shell::msg;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using velk::testing::kPatience;
using velk::testing::kPatienceMs;
using velk::testing::spawn;
using velk::testing::x_app;
using velk::testing::x_server;

int xdotool(const std::string& args) {
  return velk::testing::sh("DISPLAY=" + x_server().display + " xdotool " + args +
                           " >/dev/null 2>&1");
}

// Polls `done` every 20 ms for up to kPatience on the calling (non-GUI) thread.
bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Counts the drag events this process's widgets get (a drag over our window).
class OwnDragEvents : public QObject {
 public:
  std::atomic<int> count{0};
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) ++count;
    return false;
  }
};

// A step of `n` moves in a straight line from `from` to `to`, 30 ms apart.
std::string moves(QPoint from, QPoint to, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    const QPoint p = from + (to - from) * i / n;
    out += " mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " sleep 0.03";
  }
  return out;
}

class FileDragX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("Xvfb");
    VELK_REQUIRE_TOOL("xdotool");
    VELK_REQUIRE_TOOL("ffmpeg");
    ASSERT_TRUE(x_server().problem.empty()) << x_server().problem;
    x_app();
    register_library_card_widget();
    clip_ = dir_ / "clip.mp4";
    ASSERT_EQ(velk::testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i "
                                "testsrc2=size=160x90:rate=25:d=2 -c:v libx264 -pix_fmt yuv420p " +
                                velk::testing::quote(clip_)),
              0);
    auto state = velk::testing::fake_state(calls_);
    state->nav.tab = shell::Tab::Library;
    state::StateStore store{dir_ / "state", state::default_state()};
    store.state.library.push_back({clip_, std::nullopt, 1'700'000'000u, "mp4"});
    state->settings.state_store = std::move(store);
    runner_ = std::make_unique<QtRunner>(
        std::move(state), QIcon(), View{}, [this](shell::AppState& s, Message m) {
          if (const auto* f = std::get_if<msg::DragOutFinished>(&m)) {
            result_ = *f;
            finished_ = true;
          }
          return shell::app_update(s, std::move(m));
        });
    MainWindow& w = runner_->window();
    w.move(0, 0);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kPatienceMs));
    w.activateWindow();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return card() != nullptr && card()->isVisible(); }, kPatienceMs));
    qApp->installEventFilter(&own_);
    // The drag's start is seen by the QDrag the window owns while it runs.
    QObject::connect(&drag_watch_, &QTimer::timeout, [this] {
      if (runner_->window().findChild<QDrag*>() != nullptr) drag_seen_ = true;
    });
    drag_watch_.start(5);
    status_before_ = runner_->state().status.status_text;
  }

  void TearDown() override {
    drag_watch_.stop();
    qApp->removeEventFilter(&own_);
    if (target_ > 0) {
      ::kill(target_, SIGTERM);
      ::waitpid(target_, nullptr, 0);
    }
  }

  // The card has no meta-object of its own, so Qt's typed search cannot tell it
  // from any other widget: the type is checked here.
  LibraryCardWidget* card() const {
    for (QWidget* w : runner_->window().findChildren<QWidget*>())
      if (auto* c = dynamic_cast<LibraryCardWidget*>(w)) return c;
    return nullptr;
  }
  // Where the gesture presses: inside the card's picture, clear of its trigger.
  // GUI thread only: the gestures get it as a value.
  QPoint press_point() const {
    const LibraryCardWidget* c = card();
    return c->mapToGlobal(QPoint(c->width() * 3 / 10, c->height() * 35 / 100));
  }

  // Starts the drop target to the right of our window; waits until it painted.
  void start_target() {
    target_ = spawn({fs::path(VELK_BINARY_DIR) / "drop_target_helper", target_log_.string(),
                     std::to_string(kTarget.x()), std::to_string(kTarget.y()),
                     std::to_string(kTarget.width()), std::to_string(kTarget.height())});
    ASSERT_GT(target_, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return count("ready") == 1; }, kPatienceMs))
        << "the drop target never showed";
  }
  int count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& l : velk::testing::read_lines(target_log_))
      if (l.starts_with(prefix)) ++n;
    return n;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const std::string& l : velk::testing::read_lines(target_log_))
      if (l.starts_with("url ")) out.push_back(l.substr(4));
    return out;
  }

  // Runs `gesture` on a thread of its own while this (GUI) thread keeps
  // handling events, the drag's own loop included; the gesture's complaint,
  // empty when it went as planned.
  std::string run_gesture(const std::function<std::string()>& gesture) {
    std::atomic<bool> over{false};
    std::string complaint;
    std::thread worker([&] {
      complaint = gesture();
      over = true;
    });
    const bool ended = QTest::qWaitFor([&] { return over.load(); }, 6 * kPatienceMs);
    worker.join();
    return ended ? complaint : "the gesture did not end";
  }

  // Press at `at` and move 12 px: the drag request; waits for the drag's loop.
  std::string press_and_start(QPoint at) {
    xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
            " sleep 0.05 mousedown 1" + moves(at, at + QPoint(12, 0), 4));
    if (!wait_until([&] { return drag_seen_.load(); })) {
      xdotool("mouseup 1");
      return "no drag started";
    }
    return {};
  }
  // Releases over where the pointer is once `sign` has grown past `before`
  // (nudging the pointer by a pixel meanwhile); then waits for the result.
  std::string release_when(const std::function<int()>& sign, int before, QPoint at) {
    int polls = 0;
    const bool seen = wait_until([&] {
      if (sign() > before) return true;
      if (++polls % 25 == 0) {  // every half second
        const QPoint p = at + QPoint(polls / 25 % 2, 0);
        xdotool("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()));
      }
      return false;
    });
    xdotool("mouseup 1");
    if (!seen) return "the drag never arrived";
    return wait_until([&] { return finished_.load(); }) ? "" : "the drag never ended";
  }

  void expect_false_and_nothing_received() {
    ASSERT_TRUE(finished_);
    EXPECT_FALSE(result_.error.has_value()) << *result_.error;
    EXPECT_FALSE(result_.handed_over);
    EXPECT_EQ(count("drop"), 0);
    EXPECT_TRUE(urls().empty());
    EXPECT_EQ(runner_->state().status.status_text, status_before_);
  }

  static constexpr QRect kTarget{1500, 100, 400, 300};
  velk::testing::TempFolder dir_;
  fs::path clip_;
  fs::path target_log_ = dir_ / "target.log";
  std::shared_ptr<velk::testing::ShellCalls> calls_ = std::make_shared<velk::testing::ShellCalls>();
  std::unique_ptr<QtRunner> runner_;
  OwnDragEvents own_;
  QTimer drag_watch_;
  std::atomic<bool> drag_seen_{false};
  std::atomic<bool> finished_{false};
  msg::DragOutFinished result_;
  std::string status_before_;
  pid_t target_ = -1;
};

TEST_F(FileDragX11, ADropOnAnotherProgramDeliversTheCanonicalFileUrl) {
  start_target();
  const QPoint at = press_point();
  const std::string complaint = run_gesture([&]() -> std::string {
    if (std::string c = press_and_start(at); !c.empty()) return c;
    const QPoint over = kTarget.center();
    xdotool(moves(at + QPoint(12, 0), over, 10).substr(1));
    // Two moves seen by the target: the second one left us only after we had
    // its answer to the first, so the release finds the drop accepted.
    if (!wait_until([&] { return count("move") >= 1; })) {
      xdotool("mouseup 1");
      return "the drag never reached the target";
    }
    return release_when([&] { return count("move"); }, count("move"), over);
  });
  ASSERT_EQ(complaint, "");
  ASSERT_TRUE(finished_);
  EXPECT_FALSE(result_.error.has_value()) << *result_.error;
  EXPECT_TRUE(result_.handed_over);
  // The drag ends once the drop is sent; the target takes it a moment later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return count("drop") == 1; }, kPatienceMs));
  const QString canonical = QString::fromStdString(fs::canonical(clip_).string());
  EXPECT_EQ(urls(),
            std::vector<std::string>{QUrl::fromLocalFile(canonical).toEncoded().toStdString()});
  EXPECT_EQ(runner_->state().status.status_text, "파일을 전달했습니다.");
}

TEST_F(FileDragX11, ADropOnOurOwnWindowIsRefused) {
  start_target();
  const QPoint at = press_point();
  const std::string complaint = run_gesture([&]() -> std::string {
    if (std::string c = press_and_start(at); !c.empty()) return c;
    const QPoint elsewhere(700, 450);
    const int before = own_.count;
    xdotool(moves(at + QPoint(12, 0), elsewhere, 8).substr(1));
    return release_when([&] { return own_.count.load(); }, before, elsewhere);
  });
  ASSERT_EQ(complaint, "");
  expect_false_and_nothing_received();
}

TEST_F(FileDragX11, EscapeCancelsTheDrag) {
  start_target();
  const QPoint at = press_point();
  const std::string complaint = run_gesture([&]() -> std::string {
    if (std::string c = press_and_start(at); !c.empty()) return c;
    const int before = own_.count;
    xdotool(moves(at + QPoint(12, 0), at + QPoint(40, 10), 4).substr(1));
    if (!wait_until([&] { return own_.count > before; })) {
      xdotool("mouseup 1");
      return "the drag never moved";
    }
    xdotool("key Escape");
    const bool ended = wait_until([&] { return finished_.load(); });
    xdotool("mouseup 1");
    return ended ? "" : "Escape did not end the drag";
  });
  ASSERT_EQ(complaint, "");
  expect_false_and_nothing_received();
}

TEST_F(FileDragX11, AButtonUpBeforeTheDragTaskRunsStartsNoDrag) {
  start_target();
  // This thread handles no event while the whole gesture (press, a 12 px
  // move, release) reaches the display, so the release is known before the
  // posted drag task asks for the button.
  const QPoint at = press_point();
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
            " sleep 0.05 mousedown 1" + moves(at, at + QPoint(12, 0), 4) + " mouseup 1");
    sent = true;
  });
  (void)wait_until([&] { return sent.load(); });
  worker.join();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.load(); }, kPatienceMs));
  expect_false_and_nothing_received();
}

}  // namespace
}  // namespace velk::desktop
