#pragma once
// A `velk serve` process for the HTTP tests: started on a free port with
// its standard error in a file, reached with raw sockets and curl, stopped
// with SIGTERM.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_processes.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace velk::testing {

// A connected TCP socket to 127.0.0.1:`port`, or -1.
inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline const fs::path kVelk = fs::path(VELK_BINARY_DIR) / "velk";

// A running `velk serve` with its standard error in a file.
class ServeServer {
 public:
  explicit ServeServer(const fs::path& dir, std::vector<std::string> extra = {}) : dir_(dir) {
    std::vector<std::string> args = {kVelk.string(),         "serve", "--port", "0", "--root",
                                     (dir / "root").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    start(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string err = read_file(dir_ / "stderr");
      const std::string banner = "VELK Zedodar Strale API http://127.0.0.1:";
      if (const auto at = err.find(banner);
          at != std::string::npos && err.find('\n', at) != std::string::npos) {
        port_ = std::stoi(err.substr(at + banner.size()));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no banner: " << read_file(dir_ / "stderr");
  }
  ~ServeServer() {
    if (pid_ > 0) (void)stop();
  }
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  int port() const { return port_; }
  fs::path root() const { return dir_ / "root"; }
  pid_t pid() const { return pid_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // SIGTERM and the exit status (-1 when it did not end by exiting).
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Resident memory in KiB.
  long rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  void start(const std::vector<std::string>& args) {
    write_file(dir_ / "stderr", "");
    pid_ = spawn_logged(args, dir_);
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Sends raw bytes and reads the answer until the server closes or the
// timeout passes.
// Sends all of `bytes` on a blocking socket, resuming after a signal
// interrupts it; false when the connection fails first.
inline bool send_all(int fd, std::string_view bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

inline std::string raw(int port, const std::string& bytes, int timeout_ms = 5000) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "<connect failed>";
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)send_all(fd, bytes);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A signal caught by the test process interrupts the wait: it is
    // resumed, never taken for the end of the answer.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

inline int status_of(const std::string& response) {
  return response.size() >= 12 && response.rfind("HTTP/1.", 0) == 0
             ? std::stoi(response.substr(9, 3))
             : -1;
}

inline std::string body_of(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

// A GET with the given headers (each "Name: value\r\n"), connection closed.
inline std::string get(const ServeServer& s, const std::string& target,
                       const std::string& headers) {
  return raw(s.port(), "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
}

struct CurlResult {
  int status = -1;
  std::string headers;
  std::string body;
};

// curl --path-as-is with extra arguments (already quoted for the shell).
inline CurlResult curl(const TempFolder& tmp, const std::string& url,
                       const std::string& extra = "") {
  const fs::path body = tmp / "curl.body";
  const fs::path head = tmp / "curl.head";
  const fs::path code = tmp / "curl.code";
  std::error_code ec;
  fs::remove(body, ec);
  sh("curl -s --path-as-is " + extra + " -o " + quote(body) + " -D " + quote(head) +
     " -w '%{http_code}' " + quote(url) + " > " + quote(code));
  CurlResult r;
  const std::string c = read_file(code);
  r.status = c.empty() ? -1 : std::stoi(c);
  r.headers = read_file(head);
  r.body = fs::exists(body) ? read_file(body) : "";
  return r;
}

inline std::string error_body(const std::string& text) {
  return "{\"error\":\"" + text + "\",\"message\":\"" + text + "\",\"ok\":false,\"success\":false}";
}

// A POST of `json` (a file written under tmp) to /api/{name}.
inline CurlResult post_json(const TempFolder& tmp, const ServeServer& s, const std::string& name,
                            const std::string& json, const std::string& file = "post.json") {
  write_file(tmp / file, json);
  return curl(tmp, s.base() + "/api/" + name,
              "-H 'Content-Type: application/json' --data-binary @" + quote(tmp / file));
}

// The keys of a JSON object in the order its text gives them.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A media operation test: curl, ffmpeg and ffprobe required, and the real
// ffmpeg behind the wrapper `wrapper_` (select it with VELK_FFMPEG) that
// logs every run but the version check.
class CountedFfmpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("curl");
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    runs_ = tmp / "ffmpeg-runs";
    wrapper_ =
        write_script(tmp / "ffmpeg",
                     "for a; do [ \"$a\" = -version ] && exec ffmpeg \"$@\"; done\necho run >> " +
                         quote(runs_) + "\nexec ffmpeg \"$@\"\n");
  }

  int ffmpeg_runs() const { return static_cast<int>(read_lines(runs_).size()); }

  TempFolder tmp;
  fs::path runs_;
  fs::path wrapper_;
};

// A 1 s clip in the server's uploads/ (as an earlier upload leaves one), for
// the requests that name "uploads/clip.mp4"; empty when ffmpeg fails.
inline fs::path write_uploaded_clip(const ServeServer& s) {
  const fs::path clip = s.root() / "uploads" / "clip.mp4";
  if (sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25:d=1 " +
         quote(clip)) != 0) {
    return {};
  }
  return clip;
}

// An ffmpeg for VELK_FFMPEG that answers the version check with the real
// one; a conversion marks itself started (an empty "started.<pid>" in
// `folder`) and hangs for 60 s.
inline fs::path write_hanging_ffmpeg(const fs::path& folder) {
  return write_script(folder / "slow-ffmpeg",
                      "for a; do [ \"$a\" = -version ] && exec ffmpeg \"$@\"; done\n"
                      "touch " +
                          quote(folder) + "/started.$$\nexec sleep 60\n");
}

}  // namespace velk::testing
