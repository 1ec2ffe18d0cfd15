// Times the release-manifest check against a loopback server: the latency
// from setting the cancel flag during a pending request to the check's
// return (20 runs, goal p95 <= 50 ms), and one whole check of a small
// manifest (median of 20, goal <= 20 ms).
//
// Usage: update_check_bench [runs]   (default 20)

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "engine/process.hpp"
#include "net/http_client.hpp"
#include "support/loopback_http.hpp"
#include "updates/update_check.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using velk::testing::loopback::Request;
using velk::testing::loopback::Response;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks an actual sample, without interpolation, by rounding p * (n - 1) to the nearest index.
// With 20 samples, p = 0.95 gives 18.05 and so index 18, the second largest; p = 0.5 gives 9.5 and
// so index 10, the upper of the two middle values. The sample must not be empty.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 and is raised to 1, so both sample vectors hold a value when
  // percentile() reads them.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // A write to a connection the other side has closed would otherwise raise SIGPIPE and end the
  // process.
  velk::platform::ignore_sigpipe();
  if (!velk::net::init_http_library()) return 1;

  velk::testing::LoopbackServer server;
  std::atomic<bool> stopping{false};
  std::atomic<int> slow_requests{0};
  const int port = server.start();
  if (port < 0) return 1;
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  // Built after start() because the package URL contains the port.
  const std::string manifest =
      nlohmann::json{
          {"version", "2.0.9"},
          {"runtime", "strale-native"},
          {"channel", "native-stable"},
          {"platforms",
           {{"linux",
             {{"x64",
               {{"url", base + "/p.tar.gz"}, {"sha256", std::string(64, 'a')}, {"size", 1024}}}}}}}}
          .dump();
  server.routes().Get("/m.json", [&](const Request&, Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.routes().Get("/slow", [&](const Request&, Response& res) {
    ++slow_requests;
    // Holds the reply for about 10 s at most (2000 naps of 5 ms), so the cancel lands while the
    // request is pending.
    for (int i = 0; i < 2000 && !stopping; ++i) std::this_thread::sleep_for(5ms);
    res.set_content("{}", "application/json");
  });

  std::vector<double> cancel_ms;
  for (int i = 0; i < runs; ++i) {
    velk::CancelFlag cancel;
    // Read before the request goes out; the setter waits for the count to move, which shows that
    // this round's request has reached the handler.
    const int seen = slow_requests;
    Clock::time_point set_at;
    // The extra delay steps from 1 ms to under 26 ms: i = 14 gives 24.8 ms, i = 15 wraps to 1.5
    // ms.
    std::thread setter([&] {
      while (slow_requests == seen) std::this_thread::sleep_for(1ms);
      // Lands at a random point of the client's poll period.
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + 1700 * i % 25000));
      set_at = Clock::now();
      cancel.set();
    });
    const auto r = velk::updates::check_for_update(base + "/slow", cancel);
    // Taken before the join so the thread's shutdown is not counted; set_at is read only after the
    // join, which orders the two threads.
    const auto returned = Clock::now();
    setter.join();
    // Any other error would mean the check ended for a different reason, and its time would not be
    // a cancel latency.
    if (r || r.error() != "취소됨") {
      fmt::print(stderr, "cancelled check returned: {}\n", r ? "a status" : r.error());
      return 1;
    }
    cancel_ms.push_back(ms(returned - set_at));
  }

  std::vector<double> check_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    const auto r = velk::updates::check_for_update(base + "/m.json", velk::CancelFlag());
    check_ms.push_back(ms(Clock::now() - t0));
    if (!r) {
      fmt::print(stderr, "check failed: {}\n", r.error());
      return 1;
    }
  }

  // Set before stop() so that handlers still napping in /slow finish at their next look at the
  // flag.
  stopping = true;
  server.stop();

  fmt::print(
      "cancel latency over {} runs: median {:.1f} ms, p95 {:.1f} ms, max {:.1f} ms "
      "(goal p95 <= 50 ms)\n",
      runs, percentile(cancel_ms, 0.5), percentile(cancel_ms, 0.95), percentile(cancel_ms, 1.0));
  fmt::print("one loopback check: median {:.2f} ms, p95 {:.2f} ms (goal <= 20 ms)\n",
             percentile(check_ms, 0.5), percentile(check_ms, 0.95));
  // The goals are only printed; a missed one does not change the exit status.
  return 0;
}
