#pragma once
// A private X server for the desktop's tests on a real display (the
// offscreen platform has no drag and drop and no system clipboard): started
// once on a display number Xvfb chooses itself, with children that end with
// the test process. Include it from the test's one source file, which also
// includes desktop/fonts.hpp (so it links the fonts).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <string>
#include <vector>

#include "desktop/fonts.hpp"
#include "support/offscreen_app.hpp"

namespace velk::testing {

using namespace std::chrono_literals;

// Every wait is bounded this generously: the suite runs under heavy load.
constexpr auto kPatience = 30s;
constexpr int kPatienceMs = 30'000;

// Starts `argv` as a child that is sent SIGTERM when this process ends; its
// pid, or -1. Descriptors without close-on-exec stay open in it.
inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// A private X server on a display number it chose itself; the display name,
// or empty with `problem` set.
struct XServer {
  std::string display;
  std::string problem;
};

inline XServer start_xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return {{}, "pipe failed"};
  const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           "2000x1000x24", "-nolisten", "tcp"});
  ::close(fds[1]);
  std::string number;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (pid > 0 && number.find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) return {{}, "Xvfb did not report a display"};
  return {":" + number, {}};
}

inline const XServer& x_server() {
  static const XServer server = start_xvfb();
  return server;
}

// The application on the X server's display (xcb), made on the first call.
inline QApplication& x_app() {
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("DISPLAY", x_server().display.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return offscreen_app([] { (void)desktop::register_embedded_fonts(); });
}

}  // namespace velk::testing
