// Times a whole tool repair ("all") from a loopback tool server serving six
// 64 MiB tools, SHA-256 and the execution check included, and the growth of
// the process's peak resident memory over it (goals: >= 200 MB/s, < 16 MiB).
// The server makes each body on the fly from one 64 KiB block, so it adds no
// body-sized buffers of its own.
//
// Usage: tool_repair_bench [rounds] [folder]   (default 3, /dev/shm or the
// temporary folder: the disk's own speed is not what is measured)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "engine/process.hpp"
#include "engine/tool_names.hpp"
#include "net/http_client.hpp"
#include "support/loopback_http.hpp"
#include "updates/tool_repair.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velk::testing::loopback::Request;
using velk::testing::loopback::Response;

constexpr std::size_t kToolBytes = 64u << 20;
constexpr std::size_t kBlock = 65536;

// A tool script that answers at once, padded to kToolBytes with comment
// lines the shell never reaches.
struct FakeTool {
  std::string head;
  std::string block;
  std::string sha;
};

FakeTool make_tool(std::string_view name) {
  FakeTool t;
  t.head = fmt::format("#!/bin/sh\necho '{} version bench'\nexit 0\n", name);
  t.block = "#" + std::string(kBlock - 2, 'p') + "\n";
  velk::sha256::Hasher h;
  h.update(t.head);
  std::size_t left = kToolBytes - t.head.size();
  while (left > 0) {
    const std::size_t n = std::min(left, t.block.size());
    h.update(std::string_view(t.block).substr(0, n));
    left -= n;
  }
  t.sha = h.finish_hex();
  return t;
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path root = argc > 2                       ? fs::path(argv[2])
                  : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                 : fs::temp_directory_path();
  velk::platform::ignore_sigpipe();
  if (!velk::net::init_http_library()) return 1;

  std::map<std::string, FakeTool, std::less<>> tools;
  std::string manifest;
  for (std::string_view name : velk::tools::kMediaToolNames) {
    FakeTool t = make_tool(name);
    manifest += t.sha + "  " + std::string(name) + "\n";
    tools.emplace(std::string(name), std::move(t));
  }

  velk::testing::LoopbackServer server;
  server.routes().Get("/b/linux/SHA256SUMS.txt", [&](const Request&, Response& res) {
    res.set_content(manifest, "text/plain");
  });
  server.routes().Get(R"(/b/linux/(.+))", [&](const Request& req, Response& res) {
    auto it = tools.find(std::string(req.matches[1]));
    if (it == tools.end()) {
      res.status = 404;
      return;
    }
    const FakeTool& t = it->second;
    res.set_content_provider(
        kToolBytes, "application/octet-stream",
        [&t](std::size_t offset, std::size_t length, velk::testing::loopback::DataSink& sink) {
          if (offset < t.head.size()) {
            return sink.write(t.head.data() + offset, t.head.size() - offset);
          }
          const std::size_t in_block = (offset - t.head.size()) % t.block.size();
          return sink.write(t.block.data() + in_block, std::min(length, t.block.size() - in_block));
        });
  });
  const int port = server.start();
  if (port < 0) return 1;
  const std::string base = fmt::format("http://127.0.0.1:{}/b", port);

  const long rss_before = peak_rss_kib();
  std::vector<double> rates;
  for (int i = 0; i < rounds; ++i) {
    const fs::path state = root / fmt::format("velk-tool-repair-bench-{}", i);
    fs::remove_all(state);
    const auto t0 = Clock::now();
    auto r = velk::updates::repair_tools(state, "all", base, velk::CancelFlag(), {});
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    fs::remove_all(state);
    if (!r) {
      fmt::print(stderr, "repair failed: {}\n", r.error());
      server.stop();
      return 1;
    }
    rates.push_back(6.0 * kToolBytes / 1e6 / secs);
    fmt::print("round {}: {:.2f} s, {:.0f} MB/s\n", i + 1, secs, rates.back());
  }
  const long growth = peak_rss_kib() - rss_before;
  std::sort(rates.begin(), rates.end());
  const double median = rates[rates.size() / 2];
  fmt::print("median {:.0f} MB/s (goal >= 200), peak memory growth {:.1f} MiB (goal < 16)\n",
             median, growth / 1024.0);
  server.stop();
  return median >= 200 && growth < 16 * 1024 ? 0 : 2;
}
