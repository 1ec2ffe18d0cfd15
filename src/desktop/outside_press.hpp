#pragma once
// An application-wide watch for mouse presses that land anywhere but on one
// widget: buttons, pick lists and check boxes take no focus, so a widget
// that must notice a press elsewhere (to drop its keyboard focus, close its
// menu) cannot wait for a focus-out. GUI thread only.

#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace velk::desktop {

class OutsidePressWatch : public QObject {
 public:
  // Watches every widget of the application for `target`'s life (the watch
  // is a child of `target`). `on_press` runs for each delivery of a press
  // to a widget that is neither `target` nor inside it, and so may run more
  // than once for one press as Qt hands it on to parents: make it idempotent.
  // It must not destroy `target`.
  OutsidePressWatch(QWidget* target, std::function<void(const QMouseEvent&)> on_press);
  ~OutsidePressWatch() override;
  OutsidePressWatch(const OutsidePressWatch&) = delete;
  OutsidePressWatch& operator=(const OutsidePressWatch&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> target_;
  std::function<void(const QMouseEvent&)> on_press_;
};

}  // namespace velk::desktop
