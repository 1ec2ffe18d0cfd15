#pragma once
// A reconciled window for the desktop's layout tests: a host widget of a
// given size with its reconciler in the pro-dark theme (messages dropped),
// passes laid out as the window lays them out, and widget rectangles in host
// coordinates. Include it from the test's one source file (it brings
// offscreen_app.hpp).
#include <QApplication>
#include <QLayout>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <string_view>

#include "desktop/reconciler.hpp"
#include "support/offscreen_app.hpp"
#include "views/theme.hpp"

namespace velk::testing {

// Makes the application before any widget member is built.
struct AppFirst {
  AppFirst() { offscreen_app(); }
};

struct OffscreenWindow : AppFirst {
  QWidget host;
  desktop::Reconciler r{&host, [](shell::Message) {}};
  explicit OffscreenWindow(QSize size = QSize(1440, 900)) {
    host.resize(size);
    r.set_theme(views::app_theme_named("pro-dark"));
    host.show();
  }
  // `passes` passes of `tree`, each laid out; the window runs two, the
  // second seeing the sizes of the first.
  void show(const shell::Element& tree, int passes = 2) {
    for (int i = 0; i < passes; ++i) {
      r.sync(tree);
      if (host.layout()) host.layout()->activate();
      QApplication::processEvents();
    }
  }
  QRect rect_of(const QWidget* w) const { return QRect(w->mapTo(&host, QPoint(0, 0)), w->size()); }
  // The keyed widget's rectangle; empty when no widget has the key.
  QRect rect_of(std::string_view key) const {
    const QWidget* w = r.widget_by_key(key);
    return w ? rect_of(w) : QRect();
  }
};

}  // namespace velk::testing
