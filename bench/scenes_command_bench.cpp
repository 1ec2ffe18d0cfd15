// The whole `velk scenes` command (start-up, tool search, probe, detection,
// one clip encode per scene with its checks, the report and the publish)
// against the same ffmpeg runs started bare one after another: the detection
// and every clip encode, with the argument lists velk ran, recorded by a
// wrapper selected through VELK_FFMPEG in a first untimed run. The clip is
// 60 s of 720p whose picture inverts every 4 s: 15 scenes. Goal: velk at
// most 1.05x the bare runs in sequence (median of paired rounds).
//
// Usage: scenes_command_bench [rounds] [velk]   (default 3 rounds and the
// velk beside this executable; exits 1 when the goal is missed, 2 when
// something fails). ffmpeg and ffprobe are taken from PATH.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::seconds_since;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path velk =
      argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe").parent_path() / "velk";
  const auto ffmpeg = velk::bench::on_path("ffmpeg");
  if (!ffmpeg || !velk::bench::on_path("ffprobe") || ::access(velk.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH and velk at %s\n", velk.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/velk-scenes-command-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path folder = tmpl;
  const fs::path clip = folder / "clip.mp4";
  std::printf("generating a 60-second 1280x720 clip with a cut every 4 s...\n");
  if (!velk::bench::spawn_and_wait(
          *ffmpeg,
          {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
           "testsrc2=size=1280x720:rate=25:duration=60", "-vf", "negate=enable='lt(mod(t,8),4)'",
           "-c:v", "libx264", "-preset", "ultrafast", "-y", clip.string()},
          false)) {
    std::fprintf(stderr, "fixture generation failed\n");
    fs::remove_all(folder);
    return 2;
  }

  const fs::path log = folder / "record";
  const fs::path wrapper = folder / "record-ffmpeg";
  const fs::path record_out = folder / "record-out";
  if (!velk::bench::write_recording_wrapper(wrapper, *ffmpeg, log)) return 2;
  ::setenv("VELK_FFMPEG", wrapper.c_str(), 1);
  const bool recorded = velk::bench::spawn_and_wait(
      velk, {"scenes", "--input", clip.string(), "--out-dir", record_out.string(), "--json"}, true);
  ::unsetenv("VELK_FFMPEG");
  const auto runs = velk::bench::recorded_runs(log);
  if (!recorded || runs.size() < 2) {
    std::fprintf(stderr, "the recording run failed\n");
    fs::remove_all(folder);
    return 2;
  }
  std::printf("velk ran %zu ffmpeg commands: the detection and %zu clip encodes\n", runs.size(),
              runs.size() - 1);

  std::vector<double> bare, cli, ratios;
  for (int r = 0; r < rounds; ++r) {
    double took[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const bool through_cli = (side == 0) == (r % 2 == 0);
      const fs::path out = folder / (through_cli ? "cli" : "bare");
      fs::create_directories(out);
      bool done = true;
      const auto t0 = Clock::now();
      if (through_cli) {
        done = velk::bench::spawn_and_wait(
            velk, {"scenes", "--input", clip.string(), "--out-dir", out.string(), "--json"}, true);
      } else {
        for (std::size_t i = 0; i < runs.size() && done; ++i) {
          std::vector<std::string> a = runs[i];
          // Outputs of the recording run are written into this round's folder instead.
          if (a.back().rfind(record_out.string(), 0) == 0) {
            a.back() =
                (out / (std::to_string(i) + fs::path(a.back()).extension().string())).string();
          }
          done = velk::bench::spawn_and_wait(*ffmpeg, a, true);
        }
      }
      took[through_cli ? 1 : 0] = seconds_since(t0);
      fs::remove_all(out);
      if (!done) {
        std::fprintf(stderr, "%s round failed\n", through_cli ? "velk" : "bare");
        fs::remove_all(folder);
        return 2;
      }
    }
    std::printf("round %d: bare %.3f s, velk %.3f s\n", r + 1, took[0], took[1]);
    std::fflush(stdout);
    bare.push_back(took[0]);
    cli.push_back(took[1]);
    ratios.push_back(took[1] / took[0]);
  }
  fs::remove_all(folder);
  const double ratio = median(ratios);
  std::printf(
      "bare detection + encodes in sequence: median %.3f s\nvelk scenes: median %.3f s\n"
      "ratio (median of paired rounds): %.3f (goal <= 1.05: %s)\n",
      median(bare), median(cli), ratio, ratio <= 1.05 ? "met" : "missed");
  return ratio <= 1.05 ? 0 : 1;
}
