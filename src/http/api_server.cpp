#include "http/api_server.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "cli/cli_print.hpp"
#include "engine/process.hpp"
#include "http/api_connection.hpp"
#include "records/state_store.hpp"

namespace velk::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// How often a stop signal without a descriptor to wait on is asked.
constexpr auto kStopPoll = std::chrono::milliseconds(50);
// After a failed accept (out of descriptors, say) the next one waits this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// Request bodies of megabytes are allocated apart and go back to the system
// when freed, so a burst of large bodies leaves no resident heap behind.
constexpr int kMappedAllocationBytes = 256 * 1024;

std::string system_text(const error_code& ec) {
  return ec.category() == boost::system::system_category() ? platform::os_error_text(ec.value())
                                                           : ec.message();
}

// The accept loop: each connection on a strand of its own, the I/O
// contexts taking the connections in turn.
class Listener {
 public:
  Listener(const std::vector<std::unique_ptr<net::io_context>>& contexts, tcp::acceptor& acceptor,
           ApiConnections& connections)
      : contexts_(contexts),
        acceptor_(acceptor),
        connections_(connections),
        retry_(acceptor.get_executor()) {}

  void accept() {
    net::io_context& io = *contexts_[next_++ % contexts_.size()];
    acceptor_.async_accept(net::make_strand(io), [this](error_code ec, ApiSocket socket) {
      if (!acceptor_.is_open()) return;
      if (ec) {
        // A failed accept never stops the server.
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](error_code) {
          if (acceptor_.is_open()) accept();
        });
        return;
      }
      error_code ignored;
      // Headers and body leave in one write, but a small answer must not
      // wait for the peer's delayed acknowledgement either way.
      socket.set_option(tcp::no_delay(true), ignored);
      connections_.serve(std::move(socket));
      accept();
    });
  }

  void close() {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
  }

 private:
  const std::vector<std::unique_ptr<net::io_context>>& contexts_;
  std::size_t next_ = 0;
  tcp::acceptor& acceptor_;
  ApiConnections& connections_;
  net::steady_timer retry_;
};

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
                    [] { return platform::interrupt_requested(); },
                    [] { return platform::interrupt_wake_fd(); }};
}

Result<void> serve_api(ApiState& state, const StopSignal& stop) {
  (void)::mallopt(M_MMAP_THRESHOLD, kMappedAllocationBytes);
  sweep_abandoned_temporaries(state);
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
  // One I/O context for each thread, each with its share of the
  // connections: a connection's handlers run on the thread that saw its
  // socket ready, with no other thread to wake.
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  for (unsigned i = 0; i < threads; ++i) {
    contexts.push_back(std::make_unique<net::io_context>(1));
    work.push_back(net::make_work_guard(*contexts.back()));
  }
  // The acceptor, its retry timer and its close share one strand.
  tcp::acceptor acceptor(net::make_strand(*contexts.front()));
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), state.port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Address reuse alone keeps restarts free of TIME_WAIT refusals (and no
  // port sharing: a second server on the port must fail to bind).
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(system_text(ec));
  state.port = acceptor.local_endpoint().port();
  cli::write_stderr_line(fmt::format(fmt::runtime(msg::kBanner), state.port));

  ApiConnections connections(state);
  Listener listener(contexts, acceptor, connections);
  listener.accept();
  // The stop: the shutdown flag for running jobs, then no more listening,
  // then the connections drain (idle ones close at once, the others after
  // the answer they are writing).
  CancelFlag serving_ended;
  std::thread watcher([&] {
    // Sleeps until the signal's descriptor or the end of serving wakes it;
    // a signal without one is asked in short steps.
    const int signalled = stop.wake_fd ? stop.wake_fd() : -1;
    const int ended = signalled >= 0 ? serving_ended.wake_fd() : -1;
    while (!serving_ended.is_set() && !stop.requested()) {
      std::array<pollfd, 2> fds{{{signalled, POLLIN, 0}, {ended, POLLIN, 0}}};
      if (ended < 0) {
        std::this_thread::sleep_for(kStopPoll);
      } else if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno != EINTR) std::this_thread::sleep_for(kStopPoll);
      } else if ((fds[0].revents & POLLIN) != 0 && !stop.requested()) {
        // A readable descriptor whose flag is not set yet is asked again
        // shortly rather than polled at once.
        std::this_thread::sleep_for(kStopPoll);
      }
    }
    state.shutdown->store(true, std::memory_order_seq_cst);
    net::post(acceptor.get_executor(), [&] {
      listener.close();
      connections.stop();
      for (auto& guard : work) guard.reset();
    });
  });
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&, i] { contexts[i]->run(); });
  contexts.front()->run();
  for (std::thread& t : pool) t.join();
  serving_ended.set();
  watcher.join();
  connections.wait_for_requests();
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
