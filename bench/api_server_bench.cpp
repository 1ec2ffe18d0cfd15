// The serve mode against a bare Beast server (same I/O threads, the same
// JSON bytes) in paired rounds: requests per second on /api/health and
// /api/app-version at 1, 16, 64 and 256 connections (medians of the ratios,
// p99 at 64, time-outs at 256), the health p99 beside 500 slow clients, the
// resident memory of 16 concurrent 10 MiB bodies, and how soon a job stops
// after its client closes (p95). Needs wrk, curl and ffmpeg; run from the
// build folder (uses ./velk).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "http/api_connection.hpp"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::seconds_since;

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct WrkRun {
  double rps = 0;
  double p99_ms = -1;
  long timeouts = 0;
};

WrkRun wrk(const std::string& url, int connections, int seconds = 2) {
  const int threads = std::min(connections, 4);
  const std::string out =
      run_capture("wrk -t " + std::to_string(threads) + " -c " + std::to_string(connections) +
                  " -d " + std::to_string(seconds) + "s --latency " + url + " 2>&1");
  WrkRun r;
  if (const auto at = out.find("Requests/sec:"); at != std::string::npos) {
    r.rps = std::stod(out.substr(at + 13));
  }
  if (const auto at = out.find(" 99%"); at != std::string::npos) {
    std::istringstream in(out.substr(at + 4));
    in >> r.p99_ms;
    std::string rest = out.substr(at + 4);
    const std::string unit = rest.substr(rest.find_first_not_of(" 0123456789."), 2);
    if (unit == "us") r.p99_ms /= 1000;
    if (unit[0] == 's') r.p99_ms *= 1000;
  }
  if (r.p99_ms <= 0) std::cerr << out;
  if (const auto at = out.find("timeout "); at != std::string::npos) {
    r.timeouts = std::stol(out.substr(at + 8));
  }
  return r;
}

// The bare server: Beast's own request reading on one I/O context that all
// its threads run, then a fixed answer per path written the way the serve
// mode writes its answers (at once where the socket takes it). The answers
// are the serve mode's bytes (the same header fields in the same order); a
// connection is kept for as many requests and ended the same way (the end of
// the stream sent, then the client's close awaited). What the serve mode
// does beyond it is its own request handling (the guard, the router, the
// answer's header), and it gives each of its threads an I/O context of its
// own.
class Bare {
 public:
  Bare(unsigned threads, std::string health, std::string version)
      : io_(static_cast<int>(threads)),
        acceptor_(io_),
        answers_{answer_bytes(health, false), answer_bytes(health, true),
                 answer_bytes(version, false), answer_bytes(version, true)} {
    const tcp::endpoint ep(net::ip::address_v4::loopback(), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(net::socket_base::max_listen_connections);
    accept();
    for (unsigned i = 0; i < threads; ++i) pool_.emplace_back([this] { io_.run(); });
  }
  ~Bare() {
    io_.stop();
    for (std::thread& t : pool_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket s, const Bare& b) : stream(std::move(s)), bare(b) {
      stream.socket().non_blocking(true);
    }
    beast::tcp_stream stream;
    const Bare& bare;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> req;
    int served = 0;
    void read() {
      req = {};
      stream.expires_after(velk::http::kIdleWait);
      bhttp::async_read(stream, buffer, req,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return;
                          self->answer();
                        });
    }
    void answer() {
      const bool close = !req.keep_alive() || ++served >= velk::http::kKeepAliveRequests;
      const bool version = req.target() == "/api/app-version";
      const std::string& bytes = bare.answers_[(version ? 2 : 0) + (close ? 1 : 0)];
      // Written at once where the socket takes it, as the serve mode does.
      beast::error_code ec;
      const std::size_t sent = stream.socket().write_some(net::buffer(bytes), ec);
      if (ec && ec != net::error::would_block) return;
      if (!ec && sent == bytes.size()) return written(close);
      stream.expires_after(velk::http::kWriteStall);
      net::async_write(stream,
                       net::buffer(bytes.data() + (ec ? 0 : sent), bytes.size() - (ec ? 0 : sent)),
                       [self = shared_from_this(), close](beast::error_code e, std::size_t) {
                         if (!e) self->written(close);
                       });
    }
    void written(bool close) {
      if (!close) return read();
      beast::error_code ec;
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      linger();
    }
    void linger() {
      stream.expires_after(std::chrono::seconds(2));
      stream.async_read_some(buffer.prepare(4096),
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (!ec) self->linger();
                             });
    }
  };
  // The whole answer, written by Beast's serializer once: health, then the
  // version, each kept alive and then closing.
  static std::string answer_bytes(const std::string& body, bool close) {
    bhttp::response<bhttp::string_body> res(bhttp::status::ok, 11);
    if (close) res.set(bhttp::field::connection, "close");
    res.set(bhttp::field::content_length, std::to_string(body.size()));
    res.set(bhttp::field::content_type, "application/json");
    if (!close) {
      res.set(bhttp::field::keep_alive,
              "timeout=" + std::to_string(velk::http::kIdleWait.count()) +
                  ", max=" + std::to_string(velk::http::kKeepAliveRequests));
    }
    res.body() = body;
    std::ostringstream out;
    out << res;
    return out.str();
  }
  void accept() {
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) {
        s.set_option(tcp::no_delay(true));
        std::make_shared<Session>(std::move(s), *this)->read();
      }
      accept();
    });
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  std::array<std::string, 4> answers_;
  std::vector<std::thread> pool_;
};

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int connect_to(const std::string& port) {
  // Not inherited by wrk, whose event loop takes only low descriptors.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One keep-alive answer's bytes, read whole (header, then Content-Length
// bytes of body).
std::string raw_answer(const std::string& port, const std::string& path) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string in;
  char buf[4096];
  for (;;) {
    const std::size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = in.find("Content-Length: ");
      if (at != std::string::npos && in.size() >= end + 4 + std::stoul(in.substr(at + 16))) break;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return in;
}

// 500 clients each sending one header byte every 3 s, while `body` runs.
template <class F>
void beside_slow_clients(const std::string& port, F body) {
  std::vector<int> fds;
  for (int i = 0; i < 500; ++i) {
    const int fd = connect_to(port);
    if (fd >= 0) fds.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string head = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n";
    for (std::size_t i = 0; !done; ++i) {
      for (int fd : fds) (void)::send(fd, &head[i % head.size()], 1, MSG_NOSIGNAL);
      for (int k = 0; k < 30 && !done; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  body();
  done = true;
  trickle.join();
  for (int fd : fds) ::close(fd);
}

}  // namespace

// Arguments name the parts to run (rps, slow, memory, cancel); none runs all.
int main(int argc, char** argv) {
  const auto part = [&](const std::string& name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (name == argv[i]) return true;
    }
    return false;
  };
  if (!velk::bench::on_path("wrk") || !velk::bench::on_path("curl") ||
      !velk::bench::on_path("ffmpeg")) {
    std::cerr << "wrk, curl and ffmpeg are needed\n";
    return 1;
  }
  const fs::path tmp = fs::temp_directory_path() / ("velk-api-bench-" + std::to_string(::getpid()));
  const fs::path root = tmp / "root";
  fs::create_directories(root / "uploads");
  const fs::path velk = fs::canonical("/proc/self/exe").parent_path() / "velk";
  const std::optional<velk::bench::ServeChild> serve =
      velk::bench::start_serve(velk, root, tmp / "stderr");
  if (!serve) {
    std::cerr << "the server did not start\n";
    return 1;
  }
  const std::string ours = "http://127.0.0.1:" + serve->port;
  const std::string health = run_capture("curl -s " + ours + "/api/health");
  const std::string version = run_capture("curl -s " + ours + "/api/app-version");
  const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
  Bare bare(threads, health, version);
  const std::string theirs = "http://127.0.0.1:" + std::to_string(bare.port());
  for (const std::string path : {"/api/health", "/api/app-version"}) {
    if (raw_answer(serve->port, path) != raw_answer(std::to_string(bare.port()), path)) {
      std::printf("note: the bare server's answer to %s differs from ours\n", path.c_str());
    }
  }

  for (const std::string path : {"/api/health", "/api/app-version"}) {
    if (!part("rps")) break;
    for (int c : {1, 16, 64, 256}) {
      std::vector<double> ratio, ours_rps, theirs_rps;
      double p99 = 0;
      long timeouts = 0;
      // Each pair in turn order and then the other way round, so that a
      // machine growing busier or quieter favours neither.
      for (int round = 0; round < 9; ++round) {
        WrkRun o, t;
        if (round % 2 == 0) {
          o = wrk(ours + path, c);
          t = wrk(theirs + path, c);
        } else {
          t = wrk(theirs + path, c);
          o = wrk(ours + path, c);
        }
        ratio.push_back(t.rps > 0 ? o.rps / t.rps : 0);
        ours_rps.push_back(o.rps);
        theirs_rps.push_back(t.rps);
        p99 = std::max(p99, o.p99_ms);
        timeouts += o.timeouts;
      }
      std::printf("%s at %d connections: rps ratio %.3f (goal >= 0.95; %.0f/s, bare %.0f/s)",
                  path.c_str(), c, median(ratio), median(ours_rps), median(theirs_rps));
      if (c == 64) std::printf(", p99 %.2f ms (goal < 20)", p99);
      if (c == 256) std::printf(", time-outs %ld (goal 0)", timeouts);
      std::printf("\n");
    }
  }

  // Slow clients: the health p99 of a wrk run beside them, paired.
  if (part("slow")) {
    std::vector<double> ours_p99, theirs_p99;
    for (int round = 0; round < 3; ++round) {
      beside_slow_clients(serve->port,
                          [&] { ours_p99.push_back(wrk(ours + "/api/health", 16, 5).p99_ms); });
      beside_slow_clients(std::to_string(bare.port()),
                          [&] { theirs_p99.push_back(wrk(theirs + "/api/health", 16, 5).p99_ms); });
    }
    std::printf("health p99 beside 500 slow clients: %.2f ms, bare %.2f ms (goal < 50 ms)\n",
                median(ours_p99), median(theirs_p99));
  }

  // 16 concurrent 10 MiB bodies to an unknown operation: peak and after, above idle.
  if (part("memory")) {
    std::string zeros = "[0";
    while (zeros.size() < 10 * 1024 * 1024 - 2) zeros += ",0";
    zeros += "]";
    { std::ofstream(tmp / "zeros.json") << zeros; }
    std::vector<double> peaks, afters;
    for (int round = 0; round < 3; ++round) {
      const long idle = rss_kib(serve->pid);
      long peak = idle;
      std::atomic<bool> done{false};
      std::thread sampler([&] {
        while (!done) {
          peak = std::max(peak, rss_kib(serve->pid));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
      std::vector<std::thread> posts;
      for (int i = 0; i < 16; ++i) {
        posts.emplace_back([&] {
          run_capture("curl -s -o /dev/null -H 'Content-Type: application/json' --data-binary @" +
                      (tmp / "zeros.json").string() + " " + ours + "/api/nope");
        });
      }
      for (std::thread& t : posts) t.join();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      done = true;
      sampler.join();
      peaks.push_back(static_cast<double>(peak - idle) / 1024);
      afters.push_back(static_cast<double>(rss_kib(serve->pid) - idle) / 1024);
    }
    std::printf(
        "16 x 10 MiB bodies: peak %.1f MiB above idle (goal < 400), after %.1f MiB "
        "(goal < 20)\n",
        median(peaks), median(afters));
  }
  velk::bench::stop_serve(*serve);

  // Cancel latency: a conversion whose tool hangs; the client closes; how
  // long until the tool has gone.
  if (part("cancel")) {
    const fs::path croot = tmp / "cancel-root";
    fs::create_directories(croot / "uploads");
    const fs::path clip = croot / "uploads" / "clip.mp4";
    velk::bench::spawn_and_wait("/bin/sh",
                                {"-c",
                                 "ffmpeg -v error -nostdin -y -f lavfi -i "
                                 "testsrc2=size=64x48:rate=25:d=1 '" +
                                     clip.string() + "'"},
                                false);
    const fs::path fake = tmp / "slow-ffmpeg";
    {
      std::ofstream f(fake);
      f << "#!/bin/sh\nfor a; do [ \"$a\" = -version ] && exec ffmpeg \"$@\"; done\n"
        << "echo $$ > '" << (tmp / "pid.tmp").string() << "'; mv '" << (tmp / "pid.tmp").string()
        << "' '" << (tmp / "pid").string() << "'\nexec sleep 60\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    ::setenv("VELK_FFMPEG", fake.c_str(), 1);
    const std::optional<velk::bench::ServeChild> c =
        velk::bench::start_serve(velk, croot, tmp / "cancel-stderr");
    ::unsetenv("VELK_FFMPEG");
    if (!c) return 1;
    const std::string body = R"({"filePaths":["uploads/clip.mp4"]})";
    const std::string request =
        "POST /api/convert-paths HTTP/1.1\r\nHost: 127.0.0.1:" + c->port +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::vector<double> ms;
    for (int round = 0; round < 20; ++round) {
      fs::remove(tmp / "pid");
      const int fd = connect_to(c->port);
      (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      while (!fs::exists(tmp / "pid")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      pid_t tool = 0;
      std::ifstream(tmp / "pid") >> tool;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto t0 = Clock::now();
      ::close(fd);
      while (::kill(tool, 0) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      ms.push_back(seconds_since(t0) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("cancel after the client closes: p95 %.1f ms, median %.1f ms (goal p95 < 100)\n",
                ms[ms.size() * 95 / 100], median(ms));
    velk::bench::stop_serve(*c);
  }
  fs::remove_all(tmp);
  return 0;
}
