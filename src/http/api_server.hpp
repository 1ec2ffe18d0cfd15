#pragma once
// The `serve` mode: its options, the data root, the loopback listener with
// its worker pool, the banner and the graceful stop on SIGINT or SIGTERM.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kMissingValue = "Missing value for {}";
inline constexpr std::string_view kInvalidPort = "Invalid port";
inline constexpr std::string_view kUnknownServeOption = "Unknown serve option {}";
inline constexpr std::string_view kBanner = "VELK Zedodar Strale API http://127.0.0.1:{}";
inline constexpr std::string_view kUsage =
    "VELK Zedodar Strale HTTP API\n"
    "serve [--port 3000] [--root <data directory>] [--allow-input <directory>]\n"
    "Loopback only. Inputs default to root/{uploads,output,dev-samples}. Outputs stay in "
    "root/output.\n"
    "--allow-input may be repeated. Uploads: POST /convert, multipart files + original conversion "
    "fields.\n";
}  // namespace msg

inline constexpr std::uint16_t kDefaultPort = 3000;

// The serve options as read from the command line.
struct ServeOptions {
  bool help = false;
  fs::path root;
  std::uint16_t port = kDefaultPort;
  std::vector<std::string> allow_inputs;
};

// Reads the arguments after the mode word in pairs ("-h"/"--help", "--port",
// "--root", "--allow-input"); `default_root` is the root without "--root".
Result<ServeOptions> parse_serve_options(const std::vector<std::string>& arguments,
                                         const fs::path& default_root);

// "0" to "65535", one optional leading "+", leading zeros allowed.
std::optional<std::uint16_t> parse_port(std::string_view text);

// What the server needs from the process: installing the stop listener
// (SIGINT and SIGTERM) and asking whether it fired. A listener that cannot
// be installed fails the start.
struct StopSignal {
  std::function<Result<void>()> install;
  std::function<bool()> requested;
  // A descriptor that turns readable when the signal fires, for the server
  // to sleep on (-1, or no function: `requested` is asked in short steps).
  std::function<int()> wake_fd;
};
StopSignal process_stop_signal();

// Sweeps the temporaries a killed server left, binds 127.0.0.1 on the
// state's port (0: a free port, stored back into the state) with the
// system's backlog, writes the banner on standard error and serves until
// the stop signal; then closes the listener first, closes idle connections,
// lets answers in progress finish, waits for running requests and returns.
// Fails with the system's text when binding fails.
Result<void> serve_api(ApiState& state, const StopSignal& stop);

// The whole mode: usage text (0), options, data root, serving; a failure
// is written on standard error with status 1, a graceful stop gives 0.
int run_api_server(const std::vector<std::string>& arguments,
                   const StopSignal& stop = process_stop_signal());

}  // namespace velk::http
