// Cost of the whole command line over the bare encode: a generated 10-second
// 1080p clip converted by `velk convert --type video-to-mp4` (start-up,
// parsing, tool search, probes, the named single output, the checked and
// published encode, the JSON result) against the same ffmpeg argument list
// that the conversion builds for it, started directly. Goal: velk takes at
// most 1.05x the direct encode's wall time (fastest round against fastest
// round; medians printed beside them).
//
// Usage: cli_convert_bench [rounds] [velk]   (default 5 rounds and the velk
// beside this executable; exits 1 when the goal is missed, 2 when something
// fails). ffmpeg and ffprobe are taken from PATH.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::on_path;
using velk::bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path velk =
      argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe").parent_path() / "velk";
  const auto ffmpeg = on_path("ffmpeg");
  const auto ffprobe = on_path("ffprobe");
  if (!ffmpeg || !ffprobe || ::access(velk.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH and velk at %s\n", velk.c_str());
    return 2;
  }

  char tmpl[] = "/tmp/velk-cli-convert-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path folder = tmpl;
  const fs::path clip = folder / "clip.mp4";
  std::printf("generating a 10-second 1920x1080 clip...\n");
  if (!velk::bench::make_1080p_clip(*ffmpeg, clip)) {
    std::fprintf(stderr, "fixture generation failed\n");
    fs::remove_all(folder);
    return 2;
  }
  auto media = velk::probe_media_uncancellable(*ffprobe, clip);
  if (!media) {
    std::fprintf(stderr, "probe failed: %s\n", media.error().c_str());
    fs::remove_all(folder);
    return 2;
  }

  // The job `velk convert` makes of the clip with its default options
  // (H.264, CRF 23, the whole length).
  velk::pipeline::ConversionJob job;
  job.media = *media;
  job.codec = velk::Codec::H264;
  job.crf = 23;
  job.start = 0.0;
  job.end = media->duration;

  std::vector<double> direct, cli;
  for (int r = 0; r < rounds; ++r) {
    // Alternate which goes first so drift in machine load hits both alike.
    for (int side = 0; side < 2; ++side) {
      const bool through_cli = (side == 0) == (r % 2 == 0);
      const fs::path out = folder / ((through_cli ? "cli_" : "direct_") + std::to_string(r));
      const auto t0 = Clock::now();
      bool done = false;
      if (through_cli) {
        done = velk::bench::spawn_and_wait(velk,
                                           {"convert", "--type", "video-to-mp4", "--input",
                                            clip.string(), "--out-dir", out.string(), "--json"},
                                           true);
      } else {
        fs::create_directories(out);
        done = velk::bench::spawn_and_wait(
            *ffmpeg,
            velk::pipeline::build_ffmpeg_args(job, out / "clip.mp4",
                                              velk::pipeline::input_kind::File{}),
            true);
      }
      const double took = seconds_since(t0);
      if (!done) {
        std::fprintf(stderr, "%s run failed\n", through_cli ? "velk" : "direct ffmpeg");
        fs::remove_all(folder);
        return 2;
      }
      (through_cli ? cli : direct).push_back(took);
      fs::remove_all(out);
    }
  }
  fs::remove_all(folder);

  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d: direct %.3f s, velk %.3f s\n", r + 1, direct[r], cli[r]);
  }
  const double d = *std::min_element(direct.begin(), direct.end());
  const double v = *std::min_element(cli.begin(), cli.end());
  const double ratio = v / d;
  std::printf("direct ffmpeg:        best %.3f s, median %.3f s of %d\n", d, median(direct),
              rounds);
  std::printf("velk convert:         best %.3f s, median %.3f s of %d\n", v, median(cli), rounds);
  std::printf("ratio of the best rounds: %.3f (goal <= 1.05); of the medians: %.3f\n", ratio,
              median(cli) / median(direct));
  return ratio <= 1.05 ? 0 : 1;
}
