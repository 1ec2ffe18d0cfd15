// test-labels: gui
// The timeline widget offscreen: a drag publishes one move per cursor move,
// rounded to frames, and a release; disabling or deactivating ends a drag
// without a message; a press on a button elsewhere drops the grips' focus;
// Tab and Shift+Tab through the window runner visit the three grips before
// the IN field; keys it acts on stay with it, the rest reach the shell; the
// press trace line; the pixels of a 700 x 144 picture; bad models painted at
// narrow widths.

#include "desktop/timeline_widget.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <limits>
#include <regex>

#include "base/platform.hpp"
#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "desktop/window_icon.hpp"
#include "shell/app_update.hpp"
#include "support/offscreen_app.hpp"
#include "support/shell_fakes.hpp"
#include "views/clip_range_editor.hpp"

namespace velk::desktop {
namespace {

using shell::Element;
using shell::Message;
namespace msg = shell::msg;

QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

// Lengths and keys the tests rely on: at 700 pixels wide, 10 s gives 70 pixels a second, so the
// playhead at 5 s is at x 350, IN at 2 s at x 140 and OUT at 8 s at x 560. The index into times is
// also the part number that drag messages carry. The key must match the one the harnesses look up.
views::Timeline model(bool enabled = true) {
  views::Timeline t;
  t.duration = 10;
  t.fps = 24;
  t.times = {5, 2, 8};
  t.enabled = enabled;
  t.snap = false;
  t.key = "Convert:/m/a.mov";
  return t;
}

// The widget 700 wide under a plain reconciler, beside a button that takes
// no focus; every published message is kept.
struct AppFirst {
  // A base class, so that its constructor runs before the members of a derived harness: Qt aborts
  // when a QWidget is created before the QApplication.
  AppFirst() {
    app();
    register_timeline_widget();
  }
};

// Member order matters: the reconciler holds the host's address and its callback writes to sent,
// so it is declared last and destroyed first.
struct Harness : AppFirst {
  QWidget host;
  std::vector<Message> sent;
  Reconciler r{&host, [this](Message m) { sent.push_back(std::move(m)); }};
  Harness() {
    host.resize(700, 300);
    host.show();
  }
  // A second call with the same key updates the existing widget instead of making a new one, which
  // is how a test changes the model mid-drag. Activating the layout and running the event loop
  // applies the geometry before a test clicks or reads pixels.
  void show(const views::Timeline& t) {
    Element e = shell::custom(std::string(views::kTimelineWidgetType), t.key, {});
    e.width = shell::Length::fill();
    e.height = shell::Length::fixed(views::kTimelineHeight);
    e.custom_model = std::make_shared<const views::Timeline>(t);
    e.focusable = t.enabled;
    Element b = shell::button("Elsewhere", msg::Ignored{});
    b.key = "elsewhere";
    r.sync(shell::column({e, b, shell::space(shell::Length::fill(), shell::Length::fill())}));
    host.layout()->activate();
    QApplication::processEvents();
  }
  // Null when no widget has the key or when it is of another type.
  TimelineWidget* widget() const {
    return dynamic_cast<TimelineWidget*>(r.widget_by_key("Convert:/m/a.mov"));
  }
  // Only the variant index of each message, so a whole sequence can be compared with kIndex values
  // without looking at payloads.
  std::vector<std::size_t> indexes() const {
    std::vector<std::size_t> out;
    for (const Message& m : sent) out.push_back(m.index());
    return out;
  }
};

// Built by hand so that the move reports the left button as held, as a real drag does. The event
// is delivered before sendEvent returns, so moves are not merged and each call counts as one.
void move_to(QWidget* w, QPoint at) {
  QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The 24 is the fps of model(). 1.75 s is frame 42 and passes; the unrounded 123 / 70 s would be
// frame 42.17 and fails. The tolerance absorbs floating-point error from the division by fps.
bool whole_frame(double t) { return std::abs(t * 24 - std::round(t * 24)) < 1e-9; }

TEST(TimelineWidget, ADragRoundsToFramesOneMovePerCursorMoveAndAReleaseAtTheEnd) {
  Harness h;
  h.show(model());
  TimelineWidget* w = h.widget();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->height(), 144);
  EXPECT_EQ(w->width(), 700);
  // The press publishes a move by itself, before the cursor has travelled.
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(350, 60));
  ASSERT_EQ(h.indexes(), (std::vector<std::size_t>{msg::TimelineDragged::kIndex}));
  EXPECT_EQ(std::get<msg::TimelineDragged>(h.sent[0]).part, 0) << "the playhead";
  EXPECT_EQ(w->cursor().shape(), Qt::ClosedHandCursor);
  for (int x : {123, 124, 461, 699}) move_to(w, QPoint(x, 60));
  // One message from the press and one from each of the four moves.
  ASSERT_EQ(h.sent.size(), 5u);
  for (std::size_t i = 1; i < 5; ++i) {
    const auto& m = std::get<msg::TimelineDragged>(h.sent[i]);
    EXPECT_TRUE(whole_frame(m.time)) << m.time;
    EXPECT_EQ(m.part, 0);
  }
  // x 123 is 123 / 70 = 1.757 s, or 42.17 frames, which rounds to frame 42, at 1.75 s.
  EXPECT_DOUBLE_EQ(std::get<msg::TimelineDragged>(h.sent[1]).time, 42.0 / 24);
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(699, 60));
  ASSERT_EQ(h.sent.size(), 6u);
  EXPECT_EQ(h.sent[5].index(), msg::ScrubThumbnailsRequested::kIndex);
  EXPECT_NE(w->cursor().shape(), Qt::ClosedHandCursor);
  // A release without a drag publishes nothing.
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(699, 60));
  EXPECT_EQ(h.sent.size(), 6u);
}

TEST(TimelineWidget, DisablingOrDeactivatingMidDragEndsItWithoutAMessage) {
  {
    SCOPED_TRACE("disabled");
    Harness h;
    h.show(model());
    TimelineWidget* w = h.widget();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(140, 60));
    EXPECT_EQ(std::get<msg::TimelineDragged>(h.sent.back()).part, 1) << "IN at x 140";
    // Same key, now disabled: the sync reaches the widget while the button is still down.
    h.show(model(false));
    ASSERT_EQ(h.widget(), w);
    // Checks the attribute, because after unsetCursor the cursor() call returns the parent's
    // cursor and could not tell an unset cursor from a set arrow.
    EXPECT_FALSE(w->testAttribute(Qt::WA_SetCursor)) << "the cursor is unset";
    EXPECT_FALSE(w->state().dragged.has_value());
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    // Drops the message of the press, so the check below sees only what the late move and release
    // publish.
    h.sent.clear();
    move_to(w, QPoint(300, 60));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(300, 60));
    EXPECT_TRUE(h.sent.empty());
  }
  {
    SCOPED_TRACE("deactivated");
    Harness h;
    h.show(model());
    TimelineWidget* w = h.widget();
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(560, 60));
    EXPECT_EQ(std::get<msg::TimelineDragged>(h.sent.back()).part, 2) << "OUT at x 560";
    // Sent straight to the widget, so the test needs no second window to take the activation.
    QEvent off(QEvent::WindowDeactivate);
    QApplication::sendEvent(w, &off);
    EXPECT_FALSE(w->state().dragged.has_value());
    EXPECT_TRUE(w->state().focused[2]) << "the grip keeps its focus";
    h.sent.clear();
    move_to(w, QPoint(300, 60));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(300, 60));
    EXPECT_TRUE(h.sent.empty());
  }
}

TEST(TimelineWidget, APressOnAButtonElsewhereDropsTheOutline) {
  Harness h;
  h.show(model());
  TimelineWidget* w = h.widget();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(140, 60));
  ASSERT_TRUE(w->state().focused[1]);
  // The 1.5-px white outline, smoothed, stands out of the shaded band.
  auto outline_at = [&](int x) { return w->grab().toImage().pixelColor(x, 60).red() > 150; };
  // IN at 2 s is x 140: the outline's left edge is at 133.
  EXPECT_TRUE(outline_at(133));
  auto* button = qobject_cast<QPushButton*>(h.r.widget_by_key("elsewhere"));
  ASSERT_NE(button, nullptr);
  // A button that takes no focus causes no focus change in Qt, so the timeline gets no focus-out
  // event here. The grips must lose their focus through the press itself, and this check keeps the
  // test on that case.
  ASSERT_EQ(button->focusPolicy(), Qt::NoFocus);
  h.sent.clear();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(h.indexes(), (std::vector<std::size_t>{msg::Ignored::kIndex})) << "only the button's";
  EXPECT_FALSE(w->state().focused[0] || w->state().focused[1] || w->state().focused[2]);
  EXPECT_FALSE(outline_at(133));
}

TEST(TimelineWidget, APressWritesTheTraceLineWhenAsked) {
  Harness h;
  h.show(model());
  TimelineWidget* w = h.widget();
  // The variable belongs to the whole process, so it is cleared first in case the caller's
  // environment has it, and again after the second press for the tests that follow.
  platform::unset_env("VELK_TRACE_TIMELINE");
  ::testing::internal::CaptureStderr();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(350, 60));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  platform::set_env("VELK_TRACE_TIMELINE", "");
  ::testing::internal::CaptureStderr();
  // 5 pixels right of IN's x 140, to show that the grip is caught beside its exact position and
  // that the trace prints the raw press point.
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(145, 30));
  const std::string line = ::testing::internal::GetCapturedStderr();
  platform::unset_env("VELK_TRACE_TIMELINE");
  EXPECT_EQ(line,
            "timeline press: local=Point { x: 145.0, y: 30.0 } bounds=Rectangle { x: 0.0, y: "
            "0.0, width: 700.0, height: 144.0 } in=2 out=8 handle=In\n");
}

TEST(TimelineWidget, A700By144PictureHasItsColoursWhereTheyBelong) {
  Harness h;
  views::Timeline t = model();
  t.times = {2.5, 3, 8};  // playhead x 175, IN x 210, OUT x 560
  h.show(t);
  TimelineWidget* w = h.widget();
  // Gives IN the focus, so the outline is in the picture.
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(210, 60));
  h.show(t);  // the press published the move; the model stays where it was
  ASSERT_TRUE(w->state().focused[1]);
  const QImage img = w->grab().toImage();
  // Equal sizes mean one image pixel per widget pixel, so the coordinates below are widget
  // coordinates.
  ASSERT_EQ(img.size(), QSize(700, 144));
  EXPECT_EQ(img.pixelColor(350, 100), QColor(15, 15, 15)) << "background";
  // Stops at 600 because the last column of the picture is 699.
  for (int x = 0; x <= 600; x += 100) EXPECT_EQ(img.pixelColor(x, 20), QColor(94, 94, 94)) << x;
  EXPECT_EQ(img.pixelColor(50, 20), QColor(15, 15, 15)) << "between ticks";
  EXPECT_EQ(img.pixelColor(175, 130), QColor(225, 145, 30)) << "playhead";
  // The empty band (32) under the 0.6 black shade (about 13) outside IN..OUT.
  EXPECT_NEAR(img.pixelColor(100, 50).red(), 13, 1);
  // Between IN at 210 and OUT at 560 there is no shade, so the band keeps its full 32; outside, 32
  // x 0.4 gives the 13.
  EXPECT_EQ(img.pixelColor(400, 50), QColor(32, 32, 32));
  EXPECT_NEAR(img.pixelColor(650, 50).green(), 13, 1);
  // The focus outline around IN: its left edge at 203, smoothed.
  EXPECT_GT(img.pixelColor(203, 60).red(), 150);
  // 8 pixels outside the outline the band is back to its shaded value, so the outline is a thin
  // line and not a filled box.
  EXPECT_NEAR(img.pixelColor(195, 60).red(), 13, 1) << "left of the outline";
  EXPECT_EQ(img.pixelColor(210, 60), QColor(229, 229, 229)) << "the IN bar";
}

// The values break the usual divisions and index lookups: a NaN duration, an infinite fps, peaks
// that are negative, NaN or above 1, and far more peaks than pixels. The test passes when painting
// returns and the background is still drawn.
TEST(TimelineWidget, BadModelsPaintAtAnyWidth) {
  Harness h;
  views::Timeline t = model();
  t.duration = std::nan("");
  t.fps = std::numeric_limits<double>::infinity();
  std::vector<float> peaks(100000, 2.0f);
  peaks[1] = -1;
  peaks[2] = std::nanf("");
  t.peaks = std::make_shared<const std::vector<float>>(std::move(peaks));
  // A zero-size frame, a null one and a real one.
  t.filmstrip = std::make_shared<const std::vector<shell::ImageHandle>>(
      std::vector<shell::ImageHandle>{shell::make_image("", true, 0, 0), nullptr,
                                      shell::make_image(std::string(16, '\x7f'), true, 2, 2)});
  // A scene that ends before it starts, one that runs far past any width, and one of no length.
  t.segments =
      std::make_shared<const std::vector<Scene>>(std::vector<Scene>{{5, 2}, {0, 1e12}, {3, 3}});
  // Out of range: there are three segments.
  t.selected_segment = 99;
  h.show(t);
  TimelineWidget* w = h.widget();
  for (int width : {0, 3, 24, 700}) {
    SCOPED_TRACE(width);
    w->setFixedWidth(width);
    const QImage img = w->grab().toImage();
    // An image of no width has no pixel to read; here the grab only has to return.
    if (width == 0) continue;
    EXPECT_EQ(img.pixelColor(width / 2, 110), QColor(15, 15, 15));
  }
}

// The editor on its own in the window, over the real update with fake services.
struct RunnerHarness {
  // Shared with the fake services in the state.
  std::shared_ptr<testing::ShellCalls> calls = std::make_shared<testing::ShellCalls>();
  std::vector<Message> seen;
  std::unique_ptr<QtRunner> runner;

  // The application may be made in the body here, since no member is a widget: the runner stays
  // null until it is assigned below. The media path gives the timeline the key that widget() looks
  // up.
  RunnerHarness() {
    app();
    auto state = testing::fake_state(calls);
    MediaInfo m;
    m.path = "/m/a.mov";
    m.duration = 10;
    m.fps = 24;
    state->preview.reference_editor_media = m;
    previews::EditAssets assets;
    assets.duration = 10;
    assets.fps = 24;
    state->form.edit_assets = assets;
    state->form.trim_start_text = "2";
    state->form.trim_end_text = "8";
    state->form.snap = false;
    runner = std::make_unique<QtRunner>(
        std::move(state), window_qicon(load_window_icon()),
        [](const shell::AppState& s) { return views::clip_range_editor(s, 900, 600, true); },
        [this](shell::AppState& s, Message msg) {
          // Copied before the update, which takes the message by move. The real update runs
          // afterwards, so the state and the focus change as they do in the program.
          seen.push_back(shell::clone_message(msg));
          return shell::app_update(s, std::move(msg));
        });
    runner->window().show();
    // QApplication::focusWidget() is null while no window is active, and both key() and the focus
    // checks depend on it.
    runner->window().activateWindow();
    QApplication::processEvents();
  }
  TimelineWidget* widget() const {
    return dynamic_cast<TimelineWidget*>(runner->reconciler().widget_by_key("Convert:/m/a.mov"));
  }
  // Goes to the focused widget as a real key press would, or to the window when nothing has the
  // focus yet, as before the first Tab.
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* to = QApplication::focusWidget();
    QTest::keyClick(to ? to : &runner->window(), static_cast<Qt::Key>(k), mods);
  }
  // Empty when no grip has the focus.
  std::string focused_grip() const {
    const auto part = views::focused_part(widget()->state());
    return part ? std::string(views::kTimelineFocusIds[static_cast<std::size_t>(*part)]) : "";
  }
  // Searches all messages, since one key may cause several.
  bool saw(std::size_t index) const {
    for (const Message& m : seen)
      if (m.index() == index) return true;
    return false;
  }
};

TEST(TimelineWidget, TabAndShiftTabVisitTheThreeGripsThenTheInField) {
  RunnerHarness h;
  TimelineWidget* w = h.widget();
  ASSERT_NE(w, nullptr);
  std::vector<std::string> visited;
  // The three grips live inside one QWidget, so the first three Tabs leave Qt's focus widget
  // unchanged and only the fourth moves it on.
  for (int i = 0; i < 4; ++i) {
    h.key(Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget() == w ? h.focused_grip() : "elsewhere");
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"timeline-playhead", "timeline-in", "timeline-out",
                                               "elsewhere"}));
  auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(field, nullptr);
  // The text tells the two fields apart: IN starts as 2 and OUT as 8.
  EXPECT_EQ(field->text(), "2") << "the IN field";
  EXPECT_EQ(h.focused_grip(), "");
  visited.clear();
  for (int i = 0; i < 3; ++i) {
    // Qt reports Shift+Tab as Key_Backtab with Shift held. Coming back from the field enters at
    // the last grip, so OUT is first.
    h.key(Qt::Key_Backtab, Qt::ShiftModifier);
    visited.push_back(QApplication::focusWidget() == w ? h.focused_grip() : "elsewhere");
  }
  EXPECT_EQ(visited,
            (std::vector<std::string>{"timeline-out", "timeline-in", "timeline-playhead"}));
}

TEST(TimelineWidget, WithInFocusedArrowsMoveItAndOtherKeysReachTheShell) {
  RunnerHarness h;
  TimelineWidget* w = h.widget();
  h.key(Qt::Key_Tab);
  // The first Tab reaches the playhead, the second IN.
  h.key(Qt::Key_Tab);
  ASSERT_EQ(h.focused_grip(), "timeline-in");
  h.seen.clear();
  h.key(Qt::Key_Left);
  ASSERT_TRUE(h.saw(msg::TimelineDragged::kIndex));
  EXPECT_FALSE(h.saw(msg::StepFrame::kIndex)) << "the timeline kept the arrow";
  const auto& moved = std::get<msg::TimelineDragged>(h.seen.front());
  // One arrow press moves 0.1 s, from 2 to 1.9. That is 45.6 frames, so keyboard moves are not
  // rounded to frames as drags are.
  EXPECT_DOUBLE_EQ(moved.time, 1.9);
  EXPECT_EQ(moved.part, 1);
  // The handler moved IN and gave the focus back to the same grip.
  EXPECT_EQ(h.runner->state().form.trim_start_text, "1.900000");
  EXPECT_EQ(h.focused_grip(), "timeline-in");
  EXPECT_EQ(QApplication::focusWidget(), w);
  h.seen.clear();
  h.key(Qt::Key_I);
  // The timeline does not act on this key, so it passes on and becomes the shell's shortcut.
  EXPECT_TRUE(h.saw(msg::SetInPoint::kIndex));
  EXPECT_FALSE(h.saw(msg::TimelineDragged::kIndex));
  // A press on the strip keeps the drag going across the focus the handler returns.
  h.seen.clear();
  // Positions are fractions of the width, because the layout of the editor decides it here. The
  // middle is far from IN and OUT, so the press takes the playhead.
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, 60));
  move_to(w, QPoint(w->width() / 4, 60));
  // The real update has run for the press and the move by now, including its focus request, and
  // the drag must still be on.
  EXPECT_TRUE(w->state().dragged.has_value());
  EXPECT_EQ(h.focused_grip(), "timeline-playhead");
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 4, 60));
  EXPECT_TRUE(h.saw(msg::ScrubThumbnailsRequested::kIndex));
}

}  // namespace
}  // namespace velk::desktop
