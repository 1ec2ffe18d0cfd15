// The program entry: the first argument chooses the mode.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "cli/cli.hpp"
#include "cli/cli_print.hpp"
#include "net/http_client.hpp"

namespace {

constexpr std::string_view kMsgModeNotInBuild =
    "이 빌드에는 아직 포함되지 않은 실행 방식입니다: {mode}";

// The HTTP API server, the update helper and the desktop application come
// with their own modules; until they are linked in each mode says so.
int mode_not_in_build(std::string_view mode) {
  velk::cli::write_stderr_line(
      fmt::format(fmt::runtime(kMsgModeNotInBuild), fmt::arg("mode", mode)));
  return 1;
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
  if (args.empty()) return mode_not_in_build("desktop");
  const std::string& first = args.front();
  if (first == "serve" || first == "--serve") return mode_not_in_build("serve");
  if (first == "--apply-update-helper") return mode_not_in_build("--apply-update-helper");
  return velk::cli::run_cli(args, velk::cli::default_cli_services());
}
