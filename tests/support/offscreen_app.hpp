#pragma once
// The one QApplication of a desktop test, on the offscreen platform unless
// the caller's environment names another (a virtual X display for pictures).
// Include it from the test's one source file: it also tells the leak checker
// about the cache allocation fontconfig keeps and Qt's font database never
// frees, and the connection buffer libdbus keeps once the X11 platform has
// asked the session bus, keeping it on for everything else.
#include <QApplication>
#include <cstdlib>

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace velk::testing {

// Made on the first call; `after_start`, when given, runs once right after
// (the desktop's font registration). Never destroyed: Qt's input devices must
// outlive every static.
inline QApplication& offscreen_app(void (*after_start)() = nullptr) {
  static int argc = 1;
  static char name[] = "velk-desktop-test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QApplication* instance = [after_start] {
    auto* a = new QApplication(argc, argv);
    if (after_start) after_start();
    return a;
  }();
  return *instance;
}

}  // namespace velk::testing
