// POST /convert with a 1 GiB file: the server's peak resident memory
// before and after the upload (the file is streamed to disk, so the growth
// must stay under 32 MiB) and the receiving rate. The conversion of the
// zero-filled file then fails, which does not matter here. Needs curl; run
// from the build folder (uses ./velk).

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::seconds_since;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"), or -1.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

bool sparse_file(const fs::path& path, std::uint64_t size) {
  std::ofstream(path).close();
  std::error_code ec;
  fs::resize_file(path, size, ec);
  return !ec;
}

}  // namespace

int main() {
  const auto curl = velk::bench::on_path("curl");
  if (!curl) {
    std::cerr << "curl is needed\n";
    return 1;
  }
  const fs::path tmp =
      fs::temp_directory_path() / ("velk-api-upload-bench-" + std::to_string(::getpid()));
  const fs::path root = tmp / "root";
  fs::create_directories(tmp);
  const fs::path small = tmp / "warm-up.mov";
  const fs::path big = tmp / "big.mov";
  if (!sparse_file(small, 8 * 1024 * 1024) || !sparse_file(big, kGiB)) {
    std::cerr << "no input files\n";
    return 1;
  }
  const fs::path velk = fs::canonical("/proc/self/exe").parent_path() / "velk";
  const std::optional<velk::bench::ServeChild> server =
      velk::bench::start_serve(velk, root, tmp / "stderr");
  if (!server) {
    std::cerr << "the server did not start\n";
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + server->port + "/convert";
  const auto upload = [&](const fs::path& file) {
    return velk::bench::spawn_and_wait(*curl,
                                       {"-s", "-o", "/dev/null", "-F", "files=@" + file.string(),
                                        "-F", "conversionType=video-to-mp4", url},
                                       false);
  };
  // The warm-up run touches every code path once, so the peak below counts
  // only what the size of the upload adds.
  bool ok = upload(small);
  const long before = status_kib(server->pid, "VmHWM");
  const auto t0 = Clock::now();
  ok = ok && upload(big);
  const double s = seconds_since(t0);
  const long after = status_kib(server->pid, "VmHWM");
  const long rss = status_kib(server->pid, "VmRSS");
  const bool clean = fs::is_empty(root / "uploads");
  velk::bench::stop_serve(*server);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (!ok || before < 0 || after < 0) {
    std::cerr << "a run failed\n";
    return 1;
  }
  const double growth_mib = static_cast<double>(after - before) / 1024.0;
  std::cout << "1 GiB upload in " << s << " s (" << 1024.0 / s << " MiB/s); peak RSS "
            << before / 1024 << " MiB before, " << after / 1024 << " MiB after, growth "
            << growth_mib << " MiB (target < 32); RSS after " << rss / 1024
            << " MiB; uploads folder " << (clean ? "empty" : "NOT EMPTY") << "\n";
  return growth_mib < 32.0 && clean ? 0 : 2;
}
