#include "http/api_server.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "base/platform.hpp"
#include "cli/cli_print.hpp"
#include "http/api_router.hpp"
#include "records/state_store.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kBindFailed = "the listener could not be bound";
}  // namespace msg

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr auto kStopPoll = std::chrono::milliseconds(50);

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

Result<ServeOptions> parse_serve_options(const std::vector<std::string>& arguments,
                                         const fs::path& default_root) {
  ServeOptions options;
  options.root = default_root;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& word = arguments[i];
    if (word == "-h" || word == "--help") {
      options.help = true;
      return options;
    }
    if (i + 1 >= arguments.size()) {
      return fail(fmt::format(fmt::runtime(msg::kMissingValue), word));
    }
    const std::string& value = arguments[i + 1];
    if (word == "--port") {
      const std::optional<std::uint16_t> port = parse_port(value);
      if (!port) return fail(std::string(msg::kInvalidPort));
      options.port = *port;
    } else if (word == "--root") {
      options.root = value;
    } else if (word == "--allow-input") {
      options.allow_inputs.push_back(value);
    } else {
      return fail(fmt::format(fmt::runtime(msg::kUnknownServeOption), word));
    }
  }
  return options;
}

StopSignal process_stop_signal() {
  return StopSignal{[]() -> Result<void> {
                      platform::install_interrupt_handler();
                      return ok();
                    },
                    [] { return platform::interrupt_requested(); }};
}

Result<void> serve_api(ApiState& state, const StopSignal& stop) {
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // Headers and body leave in separate writes; without this a small answer
  // waits for the peer's delayed acknowledgement (about 40 ms).
  server.set_tcp_nodelay(true);
  // Every route that reads a body reads it itself under its own limit.
  server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  // The framework's default also sets SO_REUSEPORT, which would let a second
  // server bind the same port and take half of its connections; address reuse
  // alone keeps restarts free of TIME_WAIT refusals.
  server.set_socket_options([](int sock) {
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  errno = 0;
  int port = state.port;
  if (state.port == 0) {
    port = server.bind_to_any_port(kLoopback);
  } else if (!server.bind_to_port(kLoopback, state.port)) {
    port = -1;
  }
  if (port <= 0) {
    return fail(errno != 0 ? platform::last_os_error_text() : std::string(msg::kBindFailed));
  }
  state.port = static_cast<std::uint16_t>(port);
  cli::write_stderr_line(fmt::format(fmt::runtime(msg::kBanner), state.port));

  build_api_router(server, state);
  // The shutdown signal: once it fires, the flag is set for running jobs,
  // file answers being written are let finish (the framework cuts them off
  // at its stop, and its write time-out ends a stalled one), then the server
  // stops accepting; handlers still running end before the pool is joined.
  std::atomic<bool> serving_ended{false};
  std::thread watcher([&] {
    while (!serving_ended.load() && !stop.requested()) std::this_thread::sleep_for(kStopPoll);
    state.shutdown->store(true, std::memory_order_seq_cst);
    while (!serving_ended.load() && state.open_streams->load() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A stop before the accept loop runs would be lost: wait for it.
    while (!serving_ended.load()) {
      if (server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  server.listen_after_bind();
  serving_ended.store(true);
  watcher.join();
  return ok();
}

int run_api_server(const std::vector<std::string>& arguments, const StopSignal& stop) {
  Result<ServeOptions> options = parse_serve_options(arguments, state::state_dir() / "http");
  Result<void> outcome = ok();
  if (!options) {
    outcome = fail(options.error());
  } else if (options->help) {
    (void)platform::write_all(1, msg::kUsage);
    return 0;
  } else if (Result<ApiState> state =
                 build_api_state(options->root, options->port, options->allow_inputs);
             !state) {
    outcome = fail(state.error());
  } else if (Result<void> installed = stop.install(); !installed) {
    outcome = installed;
  } else {
    outcome = serve_api(*state, stop);
  }
  if (outcome) return 0;
  cli::write_stderr_line(outcome.error());
  return 1;
}

}  // namespace velk::http
