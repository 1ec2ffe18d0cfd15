#pragma once
// The connections of the API server: each reads its requests with deadlines
// per phase (the idle wait, the whole header, every stretch of a body, every
// write), refuses oversized headers, runs each request's blocking part on a
// thread of its own while it watches for the client going away (which
// cancels the request's job), and writes the answers. No thread waits on a
// slow client: every wait is an outstanding operation of the I/O context.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/api_state.hpp"

namespace velk::http {

// The limits of every connection.
inline constexpr auto kIdleWait = std::chrono::seconds(5);         // before a request's first byte
inline constexpr auto kHeaderDeadline = std::chrono::seconds(10);  // from its first byte
inline constexpr auto kBodyStall = std::chrono::seconds(30);       // without a body byte
inline constexpr auto kWriteStall = std::chrono::seconds(30);      // without a written stretch
inline constexpr std::uint32_t kHeaderBytes = 64 * 1024;  // request line and fields: 431 past it
inline constexpr std::size_t kHeaderFields = 100;         // 431 past it
inline constexpr int kKeepAliveRequests = 1000;           // per connection
inline constexpr std::size_t kJsonBodyReaders = 16;       // JSON bodies read at once

class ConnectionHub;

// A connection's socket: its handlers run on a strand of one of the
// server's I/O contexts, named by its own type so that no handler binding
// goes through a type-erased executor.
using ApiStrand = boost::asio::strand<boost::asio::io_context::executor_type>;
using ApiSocket = boost::asio::ip::tcp::socket::rebind_executor<ApiStrand>::other;

// The open connections of one server. Every call may come from any thread.
class ApiConnections {
 public:
  explicit ApiConnections(const ApiState& state);
  ~ApiConnections();
  ApiConnections(const ApiConnections&) = delete;
  ApiConnections& operator=(const ApiConnections&) = delete;

  // Serves an accepted connection until it ends, on its socket's strand.
  void serve(ApiSocket socket);
  // The graceful stop: connections waiting for a request (or in the middle
  // of its header) close now, the others once their answer is written.
  void stop();
  // Waits until every request thread has ended (after the I/O context ran out).
  void wait_for_requests();

 private:
  std::shared_ptr<ConnectionHub> hub_;
};

}  // namespace velk::http
