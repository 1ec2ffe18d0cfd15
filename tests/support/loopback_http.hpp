#pragma once
// A small HTTP/1.1 server on Boost.Beast for tests and benchmarks that need a
// peer on loopback: routes by method and a full-match path pattern, answers
// whole or streamed (sized or chunked, with a sink that can end or drop the
// body part-way), keep-alive, and TLS from a certificate and key file. Each
// connection is served on a thread of its own with blocking I/O; stop()
// closes the listening socket first, then shuts every connection down so
// blocked reads and writes return, and joins the threads. Handlers that wait
// poll stopping().

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velk::testing {

namespace loopback {

namespace detail {

inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; '+' as a space only in a query.
inline std::string decode(std::string_view s, bool query) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += query && s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

}  // namespace detail

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // decoded, without the query
  HeaderList params;   // decoded query parameters, in order
  HeaderList headers;
  std::string body;
  std::vector<std::string> matches;  // the route pattern's whole match and groups

  // The first header of that name (any case), or "".
  std::string get_header_value(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (detail::same_name(k, name)) return v;
    return {};
  }
  bool has_param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return true;
    return false;
  }
  std::string get_param_value(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (k == name) return v;
    return {};
  }
};

// Where a streamed body goes. write() is false once the peer is gone; done()
// ends a chunked body. A provider that returns false drops the connection
// there, so the peer sees the body break off.
class DataSink {
 public:
  explicit DataSink(std::function<bool(std::string_view)> out) : out_(std::move(out)) {}
  bool write(const char* data, std::size_t size) {
    if (!ok_) return false;
    ok_ = out_(std::string_view(data, size));
    if (ok_) written_ += size;
    return ok_;
  }
  void done() { done_ = true; }
  bool is_done() const { return done_; }
  std::size_t written() const { return written_; }

 private:
  std::function<bool(std::string_view)> out_;
  std::size_t written_ = 0;
  bool ok_ = true;
  bool done_ = false;
};

struct Response {
  // Left at -1 by a handler that did not answer: 200 is sent.
  int status = -1;
  HeaderList headers;
  std::string body;
  // Sized: called with the offset reached and the bytes still due.
  std::optional<std::size_t> length;
  std::function<bool(std::size_t offset, std::size_t remaining, DataSink&)> sized_provider;
  // Chunked: called with the offset reached until the sink is done.
  std::function<bool(std::size_t offset, DataSink&)> chunked_provider;

  void set_header(std::string name, std::string value) {
    for (auto& [k, v] : headers)
      if (detail::same_name(k, name)) {
        v = std::move(value);
        return;
      }
    headers.emplace_back(std::move(name), std::move(value));
  }
  void set_content(std::string content, std::string type) {
    body = std::move(content);
    set_header("Content-Type", std::move(type));
  }
  void set_content_provider(
      std::size_t size, std::string type,
      std::function<bool(std::size_t offset, std::size_t remaining, DataSink&)> provider) {
    length = size;
    sized_provider = std::move(provider);
    set_header("Content-Type", std::move(type));
  }
  void set_chunked_content_provider(std::string type,
                                    std::function<bool(std::size_t offset, DataSink&)> provider) {
    chunked_provider = std::move(provider);
    set_header("Content-Type", std::move(type));
  }
};

using Handler = std::function<void(const Request&, Response&)>;

class Routes {
 public:
  Routes& Get(const std::string& pattern, Handler handler) {
    return add("GET", pattern, std::move(handler));
  }
  Routes& Post(const std::string& pattern, Handler handler) {
    return add("POST", pattern, std::move(handler));
  }
  // Sees every request before it is routed.
  void on_request(std::function<void(const Request&)> observer) { observer_ = std::move(observer); }

  // Runs the matching handler (GET routes answer HEAD too); 404 when none.
  void answer(Request& req, Response& res) const {
    if (observer_) observer_(req);
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    for (const Route& r : routes_) {
      std::smatch m;
      if (r.method != method || !std::regex_match(req.path, m, r.pattern)) continue;
      for (const auto& part : m) req.matches.push_back(part.str());
      r.handler(req, res);
      if (res.status == -1) res.status = 200;
      return;
    }
    res.status = 404;
  }

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  Routes& add(std::string method, const std::string& pattern, Handler handler) {
    routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
    return *this;
  }
  std::vector<Route> routes_;
  std::function<void(const Request&)> observer_;
};

}  // namespace loopback

// loopback::Routes set by the caller before start(); served on an ephemeral port.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  // HTTPS with the PEM certificate (chain) and private key.
  LoopbackServer(const std::filesystem::path& cert, const std::filesystem::path& key)
      : tls_(std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server)) {
    tls_->use_certificate_chain_file(cert.string());
    tls_->use_private_key_file(key.string(), boost::asio::ssl::context::pem);
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  loopback::Routes& routes() { return routes_; }

  // Binds an ephemeral port on `host` (a loopback address, "::1" included)
  // and serves; the port, or -1.
  int start(const std::string& host = "127.0.0.1") {
    namespace net = boost::asio;
    host_ = host;
    boost::system::error_code ec;
    const net::ip::address address = net::ip::make_address(host, ec);
    if (ec) return -1;
    acceptor_.emplace(io_);
    const net::ip::tcp::endpoint at(address, 0);
    acceptor_->open(at.protocol(), ec);
    if (!ec) acceptor_->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(at, ec);
    if (!ec) acceptor_->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      acceptor_.reset();
      return -1;
    }
    port_ = acceptor_->local_endpoint().port();
    listen_fd_ = acceptor_->native_handle();
    accepting_ = std::thread([this] { accept_loop(); });
    return port_;
  }

  // Prompt: new connections are refused at once, open ones are shut down and
  // their threads joined (a handler still waiting is waited for, so handlers
  // that wait poll stopping()).
  void stop() {
    stopping_ = true;
    if (!accepting_.joinable()) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    accepting_.join();
    std::list<Connection> connections;
    {
      std::lock_guard lock(mu_);
      for (Connection& c : connections_)
        if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
      connections.splice(connections.end(), connections_);
    }
    for (Connection& c : connections)
      if (c.thread.joinable()) c.thread.join();
    acceptor_.reset();
  }
  bool stopping() const { return stopping_; }
  int port() const { return port_; }
  // "http://<host>:<port>" (or https) followed by `path`.
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://" + host_ + ":" + std::to_string(port_) + path;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  struct Connection {
    std::thread thread;
    // Kept open (and so never reused under stop()'s shutdown) until its
    // thread is joined.
    std::shared_ptr<tcp::socket> socket;
    int fd = -1;  // shut down by stop()
  };

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_->accept(*socket, ec);
      if (ec || stopping_) return;
      socket->set_option(tcp::no_delay(true), ec);
      std::lock_guard lock(mu_);
      if (stopping_) return;
      Connection& c = connections_.emplace_back();
      c.socket = socket;
      c.fd = socket->native_handle();
      c.thread = std::thread([this, socket] {
        if (tls_) {
          boost::asio::ssl::stream<tcp::socket&> stream(*socket, *tls_);
          boost::system::error_code hec;
          stream.handshake(boost::asio::ssl::stream_base::server, hec);
          if (!hec) serve(stream);
        } else {
          serve(*socket);
        }
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
  }

  template <class Stream>
  void serve(Stream& stream) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t{1} << 40);  // no limit worth the name
      http::read_header(stream, buffer, parser, ec);
      if (ec) return;
      if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        boost::asio::write(stream, boost::asio::buffer(kContinue.data(), kContinue.size()), ec);
        if (ec) return;
      }
      if (!parser.is_done()) http::read(stream, buffer, parser, ec);
      if (ec) return;
      http::request<http::string_body> message = parser.release();

      loopback::Request req;
      req.method = std::string(message.method_string());
      req.target = std::string(message.target());
      const std::size_t q = req.target.find('?');
      req.path = loopback::detail::decode(std::string_view(req.target).substr(0, q), false);
      if (q != std::string::npos) parse_query(std::string_view(req.target).substr(q + 1), req);
      for (const auto& field : message)
        req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      req.body = std::move(message.body());
      const bool keep_alive = message.keep_alive();

      loopback::Response res;
      routes_.answer(req, res);
      if (!send(stream, req.method == "HEAD", keep_alive, res) || !keep_alive || stopping_) return;
    }
  }

  static void parse_query(std::string_view query, loopback::Request& req) {
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const std::size_t eq = pair.find('=');
      req.params.emplace_back(
          loopback::detail::decode(pair.substr(0, eq), true),
          eq == std::string_view::npos ? "" : loopback::detail::decode(pair.substr(eq + 1), true));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }

  // False when the connection is to be dropped.
  template <class Stream>
  bool send(Stream& stream, bool head_only, bool keep_alive, const loopback::Response& res) {
    boost::system::error_code ec;
    auto put = [&](std::string_view bytes) {
      boost::asio::write(stream, boost::asio::buffer(bytes.data(), bytes.size()), ec);
      return !ec;
    };
    const bool chunked = static_cast<bool>(res.chunked_provider);
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " +
                       std::string(boost::beast::http::obsolete_reason(
                           static_cast<boost::beast::http::status>(res.status))) +
                       "\r\n";
    for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
    if (chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else
      head += "Content-Length: " + std::to_string(res.length.value_or(res.body.size())) + "\r\n";
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!put(head)) return false;
    if (head_only) return true;

    if (chunked) {
      loopback::DataSink sink([&](std::string_view data) {
        if (data.empty()) return true;
        char size[32];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return put(std::string_view(size, static_cast<std::size_t>(n))) && put(data) && put("\r\n");
      });
      while (!sink.is_done()) {
        if (stopping_ || !res.chunked_provider(sink.written(), sink)) return false;
      }
      return put("0\r\n\r\n");
    }
    if (res.length) {
      loopback::DataSink sink(put);
      while (sink.written() < *res.length) {
        if (stopping_ || !res.sized_provider(sink.written(), *res.length - sink.written(), sink))
          return false;
      }
      return true;
    }
    return res.body.empty() || put(res.body);
  }

  loopback::Routes routes_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  boost::asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  int listen_fd_ = -1;
  std::thread accepting_;
  std::mutex mu_;
  std::list<Connection> connections_;
  std::atomic<bool> stopping_{false};
  std::string host_ = "127.0.0.1";
  int port_ = -1;
};

}  // namespace velk::testing
