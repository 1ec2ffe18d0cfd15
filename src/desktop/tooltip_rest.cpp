/*
 * Delays a widget's tooltip through a child object that filters the widget's events. Pointer
 * movement restarts a single-shot timer, while leaving, pressing or hiding stops it, and the
 * timeout shows the text if the pointer is still inside. set_rest_tooltip finds that child by its
 * object name, so repeated calls reconfigure one filter instead of stacking several.
 */
#include "desktop/tooltip_rest.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QTimer>
#include <QToolTip>
#include <QWidget>
#include <algorithm>

namespace velk::desktop {

namespace {

constexpr char kFilterName[] = "velk-tooltip-rest";

class TooltipRest : public QObject {
 public:
  explicit TooltipRest(QWidget* owner) : QObject(owner), owner_(owner) {
    setObjectName(QString::fromLatin1(kFilterName));
    timer_.setSingleShot(true);
    // A coarse timer may fire up to 5% early: the rest is never shorter
    // than its delay.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { show_now(); });
    owner->installEventFilter(this);
  }

  void set(const QString& text, int delay_ms, TooltipPlace place) {
    text_ = text;
    place_ = place;
    timer_.setInterval(delay_ms);
    if (text_.isEmpty()) timer_.stop();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != owner_) return false;
    switch (event->type()) {
      case QEvent::ToolTip:
        return true;  // Qt's own timing never shows this text
      case QEvent::Enter:
      case QEvent::HoverEnter:
      case QEvent::HoverMove:
      case QEvent::MouseMove:
        // Starting a running timer restarts it: with a 650 ms delay, a move at 600 ms puts the
        // text off until 1250 ms.
        if (!text_.isEmpty()) timer_.start();
        break;
      case QEvent::Leave:
      case QEvent::HoverLeave:
      case QEvent::MouseButtonPress:
      case QEvent::Hide:
        timer_.stop();
        // shown_ keeps this filter from hiding another widget's tooltip when it has shown none
        // itself since the last leave or press.
        if (QToolTip::isVisible() && shown_) QToolTip::hideText();
        shown_ = false;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void show_now() {
    if (text_.isEmpty() || !owner_->isVisible()) return;
    const QPoint at = QCursor::pos();
    if (!owner_->rect().contains(owner_->mapFromGlobal(at))) return;
    QToolTip::showText(at, text_, owner_);
    shown_ = true;
    if (place_ == TooltipPlace::BelowWidget) place_below();
  }

  void place_below() {
    QWidget* tip = shown_tooltip();
    if (tip == nullptr) return;
    const QRect window(owner_->window()->mapToGlobal(QPoint(0, 0)), owner_->window()->size());
    QPoint p = owner_->mapToGlobal(QPoint(0, owner_->height()));
    // The minimum keeps the right edge inside, the maximum the left: in a window at 100 that is
    // 800 wide, a 200 wide tip wanted at 750 lands at 700. A tip wider than the window starts at
    // the window's left edge.
    p.setX(std::max(window.left(), std::min(p.x(), window.left() + window.width() - tip->width())));
    p.setY(std::max(window.top(), std::min(p.y(), window.top() + window.height() - tip->height())));
    tip->move(p);
  }

  QWidget* owner_;
  QTimer timer_;
  QString text_;
  TooltipPlace place_ = TooltipPlace::Pointer;
  bool shown_ = false;
};

}  // namespace

void set_rest_tooltip(QWidget* w, const QString& text, int delay_ms, TooltipPlace place) {
  if (w->toolTip() != text) w->setToolTip(text);
  // Only this file names a child so; the cast is the type it made.
  auto* rest = static_cast<TooltipRest*>(
      w->findChild<QObject*>(QString::fromLatin1(kFilterName), Qt::FindDirectChildrenOnly));
  if (delay_ms <= 0) {
    // Deleting the filter also uninstalls it, so Qt's tooltip events reach the widget again.
    delete rest;
    return;
  }
  if (rest == nullptr) {
    rest = new TooltipRest(w);
    // Hover events reach the widget without a button held.
    w->setAttribute(Qt::WA_Hover, true);
  }
  rest->set(text, delay_ms, place);
}

QWidget* shown_tooltip() {
  // QTipLabel is private to Qt, so it can only be recognised by class name.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) return w;
  return nullptr;
}

}  // namespace velk::desktop
