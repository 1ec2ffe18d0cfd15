// A repeated POST /api/prepare-edit-proxy answered from the atlas cache,
// against one bare ffprobe run of the entry's proxy: the request (sent over
// a loopback socket, so no client process is timed) goes through the tool
// search, the source's probe and the entry's reuse check. Goal: the
// request's median at most the ffprobe run's median + 50 ms; the median of
// the paired rounds' ratios is reported beside it.
//
// Usage: api_edit_proxy_bench [rounds]   (default 9; exits 1 when the goal is
// missed, 2 when something fails). Run from the build folder (uses ./velk);
// ffmpeg and ffprobe are taken from PATH.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/probe.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::seconds_since;

// POSTs `body` to /api/`name` on 127.0.0.1:`port` and reads the whole
// answer (the server closes the connection); empty when it cannot connect.
std::string post(const std::string& port, const std::string& name, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "POST /api/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[65536];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        answer.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return answer;
}

bool answered_ok(const std::string& answer) { return answer.rfind("HTTP/1.1 200", 0) == 0; }

// The text of the string member "proxyPath" of the answer's body.
std::optional<std::string> proxy_path_of(const std::string& answer) {
  const std::string key = "\"proxyPath\":\"";
  const std::size_t at = answer.find(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = answer.find('"', at + key.size());
  if (end == std::string::npos) return std::nullopt;
  return answer.substr(at + key.size(), end - at - key.size());
}

int failed(const fs::path& folder, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const auto ffmpeg = velk::bench::on_path("ffmpeg");
  const auto ffprobe = velk::bench::on_path("ffprobe");
  if (!ffmpeg || !ffprobe) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
    return 2;
  }
  char tmpl[] = "/tmp/velk-edit-proxy-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path folder = tmpl;
  const fs::path root = folder / "root";
  fs::create_directories(root / "uploads");
  std::printf("generating a 10-second 1920x1080 clip...\n");
  if (!velk::bench::make_1080p_clip(*ffmpeg, root / "uploads" / "clip.mp4")) {
    return failed(folder, "fixture failed");
  }
  const fs::path velk = fs::canonical("/proc/self/exe").parent_path() / "velk";
  const std::optional<velk::bench::ServeChild> server =
      velk::bench::start_serve(velk, root, folder / "stderr");
  if (!server) return failed(folder, "the server did not start");

  const std::string body = R"({"sourcePath":"uploads/clip.mp4"})";
  const std::string built = post(server->port, "prepare-edit-proxy", body);
  const std::optional<std::string> proxy = proxy_path_of(built);
  if (!answered_ok(built) || !proxy) {
    velk::bench::stop_serve(*server);
    return failed(folder, "the first request failed: " + built);
  }
  std::vector<std::string> probe_args(velk::kFfprobeDescribeArgs.begin(),
                                      velk::kFfprobeDescribeArgs.end());
  probe_args.push_back(*proxy);

  std::vector<double> request_s, probe_s, ratio;
  for (int r = 0; r < rounds; ++r) {
    double request = 0, probe = 0;
    // Alternate which goes first so drift in machine load hits both alike.
    for (int k = 0; k < 2; ++k) {
      const auto t0 = Clock::now();
      if ((k + r) % 2 == 0) {
        const std::string answer = post(server->port, "prepare-edit-proxy", body);
        request = seconds_since(t0);
        if (!answered_ok(answer) || answer.find("\"cached\":true") == std::string::npos) {
          velk::bench::stop_serve(*server);
          return failed(folder, "a repeated request was not answered from the cache: " + answer);
        }
      } else {
        if (!velk::bench::spawn_and_wait(*ffprobe, probe_args, true)) {
          velk::bench::stop_serve(*server);
          return failed(folder, "bare ffprobe failed");
        }
        probe = seconds_since(t0);
      }
    }
    request_s.push_back(request);
    probe_s.push_back(probe);
    ratio.push_back(request / probe);
  }
  velk::bench::stop_serve(*server);
  std::error_code ec;
  fs::remove_all(folder, ec);

  const double request = median(request_s);
  const double probe = median(probe_s);
  const bool met = request <= probe + 0.050;
  std::printf(
      "cached prepare-edit-proxy %.1f ms, one ffprobe run %.1f ms, goal <= %.1f ms: %s\n"
      "ratio request / ffprobe (median of %d paired rounds) %.2f\n",
      request * 1000, probe * 1000, (probe + 0.050) * 1000, met ? "met" : "MISSED", rounds,
      median(ratio));
  return met ? 0 : 1;
}
