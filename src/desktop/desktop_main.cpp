#include "desktop/desktop_main.hpp"

#include <QApplication>
#include <cstdio>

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

int run_desktop(int argc, char** argv, std::function<Result<tools::ToolPaths>()> resolve_tools) {
  install_fatal_handler();
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("VELK Zedodar"));
  auto services = std::make_shared<shell::ShellServices>(shell::default_services());
  services->resolve_tools = std::move(resolve_tools);
  services->build_studio_logo = &build_studio_logo;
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
