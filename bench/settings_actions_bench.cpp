// Times the Settings screen's blocking steps on the GUI thread:
// cancel_update_job during an update check and cancel_tool_job during a tool
// repair, both against a loopback server that never answers (p95 of the
// runs, goal <= 50 ms each), and load_background_image of a 4000x3000 PNG
// (median, goal <= 300 ms).
//
// Usage: settings_actions_bench [runs]   (default 15)

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "net/http_client.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/background_image.hpp"
#include "shell/shell_services.hpp"
#include "shell/tool_actions.hpp"
#include "shell/update_actions.hpp"
#include "support/loopback_http.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace velk::shell;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, with `p` from 0 to 1 and `v` not empty, as size() - 1 would wrap
// round. For 15 runs p = 0.95 gives 0.95 * 14 + 0.5 = 13.8, so index 13, the second largest; p = 1
// gives index 14, the maximum.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Waits (at most 10 s) until `n` requests have arrived.
bool await_requests(const std::atomic<int>& requests, int n) {
  const auto end = Clock::now() + 10s;
  // The count is tested before the clock, so a request that is already in succeeds without a
  // sleep.
  while (requests.load() < n) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool write_png(const fs::path& p, int w, int h) {
  auto out = OIIO::ImageOutput::create(p.string());
  if (!out) return false;
  OIIO::ImageSpec header(w, h, 3, OIIO::TypeDesc::UINT8);
  // The cast comes first so that the whole product is computed in size_t: 4000 x 3000 x 3 is
  // 36,000,000 bytes.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  // The shifted term changes every 512 bytes, so the pattern doesn't simply repeat: byte 0 is 0,
  // while byte 512 is 1.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  // Closing counts towards success, because a write error may only show up when the file is
  // finished.
  return out->open(p.string(), header) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
         out->close();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // With SIGPIPE ignored, writing to a connection the other side has closed returns an error
  // instead of ending the process.
  velk::platform::ignore_sigpipe();
  if (!velk::net::init_http_library()) return 1;
  auto made = velk::file_ops::TempDir::create(fs::temp_directory_path(), "velk-bench-");
  if (!made) return 1;
  velk::file_ops::TempDir tmp = std::move(*made);

  // Every stalled request keeps its connection's thread until the end (the
  // server learns nothing of the client's cancel).
  velk::testing::LoopbackServer server;
  std::atomic<bool> stopping{false};
  std::atomic<int> requests{0};
  server.routes().Get(R"(/.*)", [&](const velk::testing::loopback::Request&,
                                    velk::testing::loopback::Response& res) {
    // Counted before the wait, so once await_requests sees the number rise, that request is in and
    // still unanswered.
    ++requests;
    while (!stopping.load()) std::this_thread::sleep_for(2ms);
    res.status = 503;
  });
  const int port = server.start();
  if (port < 0) return 1;
  const std::string base = fmt::format("http://127.0.0.1:{}", port);

  ShellServices svc = default_services();
  const fs::path state = tmp.path() / "state";
  // Keeps the state folder inside the temporary one, and the loader below fails on purpose, so no
  // stored state is read through it.
  svc.state_dir = [state] { return state; };
  svc.load_state = [](const fs::path&) -> velk::Result<velk::state::StateStore> {
    return velk::fail(std::string("no store"));
  };
  svc.update_manifest_url = [base] { return base + "/m.json"; };
  svc.tool_server_url = [base] { return base + "/tools/"; };
  auto s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;

  std::vector<double> update_ms, tool_ms;
  for (int i = 0; i < runs; ++i) {
    // Read before the check starts. Read afterwards, it might already include the new request, and
    // the wait would then look for one more that never comes.
    const int before = requests.load();
    app_update(*s, msg::CheckUpdate{});
    if (!await_requests(requests, before + 1)) {
      app_update(*s, msg::Tick{});
      fmt::print(stderr, "no check request arrived: {}\n", s->status.status_text);
      // Ends the process without running destructors; the server's handlers are still looping
      // here, as `stopping` has not been set.
      std::abort();
    }
    // The clock starts only once the request is stalled, so the figure covers the cancel call
    // alone and not the start of the job.
    auto t0 = Clock::now();
    cancel_update_job(*s);
    update_ms.push_back(ms(Clock::now() - t0));

    // Taken afresh, since the count now includes this round's update check.
    const int before_tools = requests.load();
    app_update(*s, msg::RepairTools{"all"});
    if (!await_requests(requests, before_tools + 1)) {
      app_update(*s, msg::Tick{});
      fmt::print(stderr, "no repair request arrived: {}\n", s->status.status_text);
      std::abort();
    }
    t0 = Clock::now();
    cancel_tool_job(*s);
    tool_ms.push_back(ms(Clock::now() - t0));
  }
  // Must come before stop(): the handlers leave their loop only when this flag is set, so a stop
  // that waits for them could not finish.
  stopping = true;
  server.stop();

  const fs::path png = tmp.path() / "large.png";
  if (!write_png(png, 4000, 3000)) return 1;
  std::vector<double> load_ms;
  // At least five loads: 15 runs give 5, 30 give 10.
  for (int i = 0; i < std::max(5, runs / 3); ++i) {
    const auto t0 = Clock::now();
    auto image = load_background_image(png);
    load_ms.push_back(ms(Clock::now() - t0));
    // Checked after the time is taken. The 4000-pixel width has to come back as 2133, so a load
    // that skipped the reduction can't pass as a fast one.
    if (!image || (*image)->width != 2133) return 1;
  }

  fmt::print(
      "cancel_update_job during a stalled check: p95 {:.1f} ms, max {:.1f} ms ({} runs; goal <= 50 "
      "ms)\n",
      percentile(update_ms, 0.95), percentile(update_ms, 1.0), runs);
  fmt::print(
      "cancel_tool_job during a stalled repair:  p95 {:.1f} ms, max {:.1f} ms ({} runs; goal <= 50 "
      "ms)\n",
      percentile(tool_ms, 0.95), percentile(tool_ms, 1.0), runs);
  fmt::print(
      "load_background_image 4000x3000 PNG:      median {:.1f} ms ({} runs; goal <= 300 ms)\n",
      percentile(load_ms, 0.5), load_ms.size());
  return 0;
}
