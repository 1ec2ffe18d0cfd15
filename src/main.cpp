// The program entry: the first argument chooses the mode.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "cli/cli.hpp"
#include "cli/cli_print.hpp"
#include "desktop/desktop_main.hpp"
#include "engine/tool_health.hpp"
#include "http/api_server.hpp"
#include "shell/app_boot.hpp"
#include "updates/update_helper.hpp"

namespace {

// The update helper process mode: its one line on standard output or error.
int update_helper_mode(const std::vector<std::string>& args) {
  const velk::updates::HelperModeOutcome out = velk::updates::run_update_helper_mode(args);
  if (out.stdout_line) (void)velk::platform::write_all(1, *out.stdout_line + "\n");
  if (out.stderr_line) velk::cli::write_stderr_line(*out.stderr_line);
  return out.status;
}

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The desktop start: an install or restore holding the update lock keeps the
// window from opening, and so does a session without a display (the toolkit
// would abort with its own advice). A platform named in QT_QPA_PLATFORM
// (offscreen, a remote or frame-buffer one) needs no display variable.
int desktop_mode(int argc, char** argv) {
  if (auto gate = velk::updates::confirm_update_start(); !gate) {
    velk::cli::write_stderr_line(gate.error());
    return 1;
  }
  if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    velk::cli::write_stderr_line(
        "Error: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "see velk --help for the command line, or velk serve for the local API");
    return 1;
  }
  // The tool search runs while the window toolkit loads.
  return velk::desktop::run_desktop(
      argc, argv, velk::shell::resolve_tools_in_background(&velk::tools::resolve_ffmpeg_pair));
}

}  // namespace

int main(int argc, char** argv) {
  velk::platform::ignore_sigpipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return desktop_mode(argc, argv);
  const std::string& first = args.front();
  if (first == "serve" || first == "--serve") {
    return velk::http::run_api_server(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (first == "--apply-update-helper") {
    return update_helper_mode(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  return velk::cli::run_cli(args, velk::cli::default_cli_services());
}
