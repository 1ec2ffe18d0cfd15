// The serve mode against a bare cpp-httplib server with the same pool:
// requests per second on the health query and a small file, the health
// query's p99 while six slow downloads hold workers, and a 1 GiB download
// against the library's own mount point. Ratios are medians of paired
// rounds. Needs wrk and curl; run from the build folder (uses ./velk).

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "http/api_server.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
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

double wrk_rps(const std::string& url, int connections) {
  const std::string out =
      run_capture("wrk -t 4 -c " + std::to_string(connections) + " -d 2s " + url + " 2>&1");
  const auto at = out.find("Requests/sec:");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 13));
}

// wrk's 99th percentile latency in milliseconds.
double wrk_p99_ms(const std::string& url) {
  const std::string out = run_capture("wrk -t 2 -c 8 -d 2s --latency " + url + " 2>&1");
  const auto at = out.find(" 99%");
  if (at == std::string::npos) return -1;
  std::istringstream in(out.substr(at + 4));
  double v = 0;
  std::string unit;
  in >> v;
  unit = out.substr(at + 4);
  unit = unit.substr(unit.find_first_not_of(" 0123456789."), 2);
  if (unit == "us") return v / 1000;
  if (unit[0] == 's') return v * 1000;
  return v;
}

double download_seconds(const std::string& url) {
  const auto t0 = Clock::now();
  run_capture("curl -s -o /dev/null " + url);
  return seconds_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!velk::bench::on_path("wrk") || !velk::bench::on_path("curl")) {
    std::cerr << "wrk and curl are needed\n";
    return 1;
  }
  const std::uint64_t big_bytes =
      argc > 1 ? std::stoull(argv[1]) * 1024 * 1024 : std::uint64_t{1024} * 1024 * 1024;
  const fs::path tmp = fs::temp_directory_path() / ("velk-api-bench-" + std::to_string(::getpid()));
  const fs::path root = tmp / "root";
  fs::create_directories(root / "output");
  { std::ofstream(root / "output/small.bin") << std::string(16384, 's'); }
  velk::bench::spawn_and_wait("/bin/sh",
                              {"-c", "head -c " + std::to_string(big_bytes) + " /dev/zero > '" +
                                         (root / "output/big.bin").string() + "'"},
                              false);

  // The bare server: the same pool and socket settings, the same fixed
  // answer, the mount point.
  httplib::Server bare;
  bare.new_task_queue = [] { return new httplib::ThreadPool(velk::http::kServerThreads); };
  bare.set_tcp_nodelay(true);
  bare.Get("/api/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"app":"Halvorix Media Suite","mode":"web-app-server","ok":true,"port":1,"runtime":"strale-native"})",
        "application/json");
  });
  bare.set_mount_point("/output", (root / "output").string());
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_thread([&] { bare.listen_after_bind(); });

  // The real serve mode as its own process.
  const fs::path velk = fs::canonical("/proc/self/exe").parent_path() / "velk";
  const fs::path err = tmp / "stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(err.c_str(), "w", stderr);
    ::execl(velk.c_str(), velk.c_str(), "serve", "--port", "0", "--root", root.c_str(), nullptr);
    ::_exit(127);
  }
  std::string velk_port;
  for (int i = 0; i < 500 && velk_port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(err);
    std::string line;
    if (std::getline(in, line) && line.find("127.0.0.1:") != std::string::npos && in.good()) {
      velk_port = line.substr(line.rfind(':') + 1);
    }
  }
  if (velk_port.empty()) {
    std::cerr << "the server did not start\n";
    return 1;
  }
  const std::string ours = "http://127.0.0.1:" + velk_port;
  const std::string theirs = "http://127.0.0.1:" + std::to_string(bare_port);

  std::vector<double> health_ratio, file_ratio, big_ratio;
  double ours_rps = 0, theirs_rps = 0;
  for (int round = 0; round < 5; ++round) {
    const double o = wrk_rps(ours + "/api/health", 64);
    const double t = wrk_rps(theirs + "/api/health", 64);
    health_ratio.push_back(o / t);
    ours_rps = o;
    theirs_rps = t;
    file_ratio.push_back(wrk_rps(ours + "/output/small.bin", 64) /
                         wrk_rps(theirs + "/output/small.bin", 64));
  }
  for (int round = 0; round < 3; ++round) {
    const double o = download_seconds(ours + "/output/big.bin");
    const double t = download_seconds(theirs + "/output/big.bin");
    big_ratio.push_back(t / o);  // throughput ratio
  }

  // Six slow downloads hold six workers while the health query is timed.
  std::vector<pid_t> slow;
  for (int i = 0; i < 6; ++i) {
    const pid_t c = ::fork();
    if (c == 0) {
      ::execlp("curl", "curl", "-s", "--limit-rate", "64k", "-o", "/dev/null",
               (ours + "/output/big.bin").c_str(), nullptr);
      ::_exit(127);
    }
    slow.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double p99 = wrk_p99_ms(ours + "/api/health");
  for (pid_t c : slow) {
    ::kill(c, SIGTERM);
    ::waitpid(c, nullptr, 0);
  }

  std::printf("health rps: ours %.0f, bare %.0f (last round); median ratio %.3f (goal >= 0.9)\n",
              ours_rps, theirs_rps, median(health_ratio));
  std::printf("16 KiB file rps: median ratio %.3f against the mount point\n", median(file_ratio));
  std::printf("%llu MiB download: median throughput ratio %.3f (goal >= 0.9)\n",
              static_cast<unsigned long long>(big_bytes / (1024 * 1024)), median(big_ratio));
  std::printf("health p99 with six slow downloads: %.2f ms (goal < 20 ms)\n", p99);

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  bare.stop();
  bare_thread.join();
  fs::remove_all(tmp);
  return 0;
}
