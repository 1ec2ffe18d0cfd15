// POST /api/convert-paths against `velk convert --json` on the same clip:
// the ratio of wall times (API / command line), median of paired rounds.
// Needs ffmpeg and curl; run from the build folder (uses ./velk).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::seconds_since;

}  // namespace

// Generates one four-second test clip, starts a server on a temporary root, then times the same
// conversion twice per round, first through curl and then as a direct process run. Both timings
// include starting a client process, so curl's own start-up counts towards the API side. The first
// failed run ends the loop, and the figures are printed only if every run succeeded. Missing the
// target does not change the exit status.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 7;
  const auto ffmpeg = velk::bench::on_path("ffmpeg");
  const auto curl = velk::bench::on_path("curl");
  if (!ffmpeg || !curl) {
    std::cerr << "ffmpeg and curl are needed\n";
    return 1;
  }
  const fs::path tmp =
      fs::temp_directory_path() / ("velk-api-convert-bench-" + std::to_string(::getpid()));
  const fs::path root = tmp / "root";
  fs::create_directories(root / "uploads");
  const fs::path clip = root / "uploads" / "clip.mp4";
  if (!velk::bench::spawn_and_wait(
          *ffmpeg,
          {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
           "testsrc2=size=640x360:rate=25:d=4", "-pix_fmt", "yuv420p", clip.string()},
          false)) {
    std::cerr << "no clip\n";
    return 1;
  }
  const fs::path velk = fs::canonical("/proc/self/exe").parent_path() / "velk";
  const std::optional<velk::bench::ServeChild> server =
      velk::bench::start_serve(velk, root, tmp / "stderr");
  if (!server) {
    std::cerr << "the server did not start\n";
    return 1;
  }
  const std::string& port = server->port;
  const fs::path canonical_clip = fs::canonical(clip);
  // Only the root is canonicalised, because fs::canonical throws on a path that does not exist and
  // the output folder may not be there yet.
  const fs::path output = fs::canonical(root) / "output";
  std::vector<double> ratio, api_s, cli_s;
  bool ok = true;
  for (int round = 0; round < rounds && ok; ++round) {
    const std::string name = "r" + std::to_string(round);
    const fs::path body = tmp / (name + ".json");
    // The temporary stream closes at the end of this statement, so the body is fully on disk
    // before the clock starts and curl reads it.
    std::ofstream(body) << R"({"filePaths":["uploads/clip.mp4"],"options":{"conversionType":)"
                        << R"("video-to-mp4","outputDir":"output/)" << name << R"(a"}})";
    const auto t0 = Clock::now();
    // With -f, curl exits non-zero on an HTTP error status, so a refused request counts as a
    // failed run.
    ok = velk::bench::spawn_and_wait(
        *curl,
        {"-s", "-f", "-o", "/dev/null", "-H", "Content-Type: application/json", "--data-binary",
         "@" + body.string(), "http://127.0.0.1:" + port + "/api/convert-paths"},
        false);
    const double a = seconds_since(t0);
    // Created between the two timed spans, so neither side pays for it. In round 0 the API writes
    // to r0a and the command line to r0c.
    fs::create_directories(output / (name + "c"));
    const auto t1 = Clock::now();
    // After a failed request this is skipped and c is close to zero; the ratio is then meaningless
    // but never printed.
    ok = ok && velk::bench::spawn_and_wait(
                   velk,
                   {"convert", "--json", "--crf=23", "--input=" + canonical_clip.string(),
                    "--out-dir=" + (output / (name + "c")).string(), "--type=video-to-mp4"},
                   true);
    const double c = seconds_since(t1);
    api_s.push_back(a);
    cli_s.push_back(c);
    // Dividing within the round lets slow spells that hit both runs cancel out: 2.1 s against 2.0
    // s gives 1.05.
    ratio.push_back(a / c);
  }
  // Stopped before the removal below, since its root and stderr file are inside tmp.
  velk::bench::stop_serve(*server);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  if (!ok) {
    std::cerr << "a run failed\n";
    return 1;
  }
  std::cout << "convert-paths " << velk::bench::median(api_s) << " s, velk convert --json "
            << velk::bench::median(cli_s) << " s, ratio (median of " << rounds << " paired rounds) "
            << velk::bench::median(ratio) << " (target <= 1.05)\n";
  return 0;
}
