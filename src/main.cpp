// The program entry: the first argument chooses the mode.

#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "cli/cli.hpp"
#include "cli/cli_print.hpp"
#include "desktop/desktop_main.hpp"
#include "http/api_server.hpp"
#include "net/http_client.hpp"
#include "updates/update_helper.hpp"

namespace {

// The update helper process mode: its one line on standard output or error.
int update_helper_mode(const std::vector<std::string>& args) {
  const velk::updates::HelperModeOutcome out = velk::updates::run_update_helper_mode(args);
  if (out.stdout_line) (void)velk::platform::write_all(1, *out.stdout_line + "\n");
  if (out.stderr_line) velk::cli::write_stderr_line(*out.stderr_line);
  return out.status;
}

// The desktop start: an install or restore holding the update lock keeps the
// window from opening.
int desktop_mode(int argc, char** argv) {
  if (auto gate = velk::updates::confirm_update_start(); !gate) {
    velk::cli::write_stderr_line(gate.error());
    return 1;
  }
  return velk::desktop::run_desktop(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  velk::platform::ignore_sigpipe();
  // libcurl's global set-up is not thread-safe: it runs here, before any thread starts.
  if (auto r = velk::net::init_http_library(); !r) {
    velk::cli::write_stderr_line("Error: " + r.error());
    return 1;
  }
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
