#include "desktop/outside_press.hpp"

#include <QApplication>

namespace velk::desktop {

OutsidePressWatch::OutsidePressWatch(QWidget* target,
                                     std::function<void(const QMouseEvent&)> on_press)
    : QObject(target), target_(target), on_press_(std::move(on_press)) {
  qApp->installEventFilter(this);
}

OutsidePressWatch::~OutsidePressWatch() { qApp->removeEventFilter(this); }

bool OutsidePressWatch::eventFilter(QObject* watched, QEvent* event) {
  // A quick second press arrives as a double click.
  const bool press =
      event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  if (!press || !watched->isWidgetType() || !target_) return false;
  auto* w = static_cast<QWidget*>(watched);
  // A press on the target itself is the target's own to handle.
  if (w == target_ || target_->isAncestorOf(w)) return false;
  on_press_(*static_cast<QMouseEvent*>(event));
  return false;
}

}  // namespace velk::desktop
