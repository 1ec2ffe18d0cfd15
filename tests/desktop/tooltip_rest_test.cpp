// test-labels: gui
// Rest-time tooltips offscreen: shown only after the pointer rests the node's
// delay, never through Qt's own tooltip event, not at all when the pointer
// leaves first, Qt's timing kept for a delay of 0, and a tooltip placed
// below its widget stays inside the window.

#include "desktop/tooltip_rest.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include "support/offscreen_app.hpp"

namespace velk::desktop {
namespace {

QApplication& app() { return velk::testing::offscreen_app(); }

struct AppFirst {
  AppFirst() { app(); }
};

struct Shown : AppFirst {
  Shown() {
    window.resize(400, 300);
    target = new QWidget(&window);
    target->setGeometry(50, 50, 200, 100);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Qt hides a tooltip a moment after it is told to; the next test starts
  // with none.
  ~Shown() {
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
  }
  QPoint centre() const { return target->mapToGlobal(target->rect().center()); }
  void enter() {
    QCursor::setPos(centre());
    const QPointF local = target->rect().center();
    QEnterEvent e(local, local, centre());
    QApplication::sendEvent(target, &e);
  }
  void leave() {
    QCursor::setPos(window.mapToGlobal(QPoint(5, 5)));
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(target, &e);
  }
  bool qt_tooltip_event() {
    const QPoint local = target->rect().center();
    QHelpEvent e(QEvent::ToolTip, local, centre());
    return QApplication::sendEvent(target, &e);
  }
  QWidget window;
  QWidget* target = nullptr;
};

TEST(TooltipRest, ShowsOnlyAfterThePointerRestsTheDelay) {
  Shown s;
  set_rest_tooltip(s.target, "전체 이름.mov", 300);
  EXPECT_EQ(s.target->toolTip(), "전체 이름.mov");
  QElapsedTimer clock;
  clock.start();
  s.enter();
  // Qt's own tooltip event arrives after the style's delay; it shows nothing.
  s.qt_tooltip_event();
  QApplication::processEvents();
  EXPECT_FALSE(QToolTip::isVisible());
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 10000));
  EXPECT_GE(clock.elapsed(), 300);
  EXPECT_EQ(QToolTip::text(), "전체 이름.mov");
  s.leave();
  EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}

TEST(TooltipRest, LeavingOrPressingBeforeTheDelayShowsNothing) {
  Shown s;
  set_rest_tooltip(s.target, "tip", 150);
  s.enter();
  s.leave();
  QTest::qWait(450);
  EXPECT_FALSE(QToolTip::isVisible());

  const QPoint c = s.target->rect().center();
  QTest::mouseMove(s.target, c);
  QTest::mousePress(s.target, Qt::LeftButton, {}, c);
  QTest::qWait(450);
  EXPECT_FALSE(QToolTip::isVisible());
}

TEST(TooltipRest, ZeroDelayKeepsQtTimingAndReplacesTheFilter) {
  Shown s;
  set_rest_tooltip(s.target, "first", 5000);
  set_rest_tooltip(s.target, "second", 0);
  EXPECT_EQ(s.target->toolTip(), "second");
  QCursor::setPos(s.centre());
  s.qt_tooltip_event();
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
  EXPECT_EQ(QToolTip::text(), "second");
}

TEST(TooltipRest, BelowTheWidgetAndInsideTheWindow) {
  for (const QRect target : {QRect(50, 50, 200, 20), QRect(300, 285, 100, 15)}) {
    SCOPED_TRACE(target.y());
    Shown s;
    s.target->setGeometry(target);
    set_rest_tooltip(s.target, "sq010_sh0020_comp_v003.mov\nh264 · 1920×1080", 50,
                     TooltipPlace::BelowWidget);
    s.enter();
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 10000));
    QWidget* tip = shown_tooltip();
    ASSERT_NE(tip, nullptr);
    const QRect window(s.window.mapToGlobal(QPoint(0, 0)), s.window.size());
    const QPoint below = s.target->mapToGlobal(QPoint(0, s.target->height()));
    EXPECT_TRUE(window.contains(QRect(tip->pos(), tip->size()))) << "inside the window";
    if (target.y() == 50) {
      EXPECT_EQ(tip->pos(), below);
    } else {  // at the window's right and bottom edges: moved up and left
      EXPECT_LT(tip->y(), below.y());
      EXPECT_LE(tip->x(), below.x());
    }
  }
}

}  // namespace
}  // namespace velk::desktop
