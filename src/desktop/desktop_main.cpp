#include "desktop/desktop_main.hpp"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "base/platform.hpp"
#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "desktop/window_icon.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"

namespace velk::desktop {

namespace {

void on_qt_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) fatal_exit(text.toStdString());
  const QByteArray line = text.toLocal8Bit();
  std::fprintf(stderr, "%s\n", line.constData());
}

}  // namespace

void install_fatal_handler() { qInstallMessageHandler(&on_qt_message); }

std::shared_ptr<shell::ShellServices> program_services(shell::ToolSearch tool_search) {
  auto services = std::make_shared<shell::ShellServices>(shell::default_services());
  if (tool_search) services->resolve_tools_later = std::move(tool_search);
  services->build_studio_logo = &build_studio_logo;
  return services;
}

int run_desktop(int argc, char** argv, shell::ToolSearch tool_search) {
  install_fatal_handler();
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("VELK Zedodar"));
  // Ctrl-C, SIGTERM, a closed terminal (SIGHUP) and SIGQUIT close the window
  // as the user would: jobs are cancelled and waited for, staging removed.
  // The event loop wakes on the handler's descriptor, so a stop closes the
  // window at once and nothing wakes the idle program; a stop that came
  // before the loop runs is served as it starts.
  platform::install_interrupt_handler();
  std::unique_ptr<QSocketNotifier> stop_watch;
  std::unique_ptr<QTimer> stop_poll;
  if (const int stop_fd = platform::interrupt_wake_fd(); stop_fd >= 0) {
    stop_watch = std::make_unique<QSocketNotifier>(stop_fd, QSocketNotifier::Read);
    // Emptied at each stop, so that every further one asks again.
    QObject::connect(stop_watch.get(), &QSocketNotifier::activated, &app, [] {
      platform::clear_interrupt();
      QApplication::quit();
    });
  } else {
    // No descriptor could be made (the process is out of them): watch the flag.
    stop_poll = std::make_unique<QTimer>();
    QObject::connect(stop_poll.get(), &QTimer::timeout, &app, [] {
      if (platform::interrupt_requested()) QApplication::quit();
    });
    stop_poll->start(100);
  }
  auto services = program_services(std::move(tool_search));
  const FontRegistration fonts = register_embedded_fonts();
  for (const std::string& line : fonts.problems) std::fprintf(stderr, "%s\n", line.c_str());
  const views::RgbaImage icon = load_window_icon();
  shell::Boot boot = shell::app_boot(std::move(services));
  int status = 0;
  {
    QtRunner runner(std::move(boot.state), window_qicon(icon));
    runner.window().show();
    status = QApplication::exec();
  }
  return status;
}

}  // namespace velk::desktop
