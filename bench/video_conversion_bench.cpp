// Cost of a whole conversion run over the bare encode: a generated 10-second
// 1080p clip converted to H.264 through run_video_conversion (checks,
// temporary file, streamed progress, probe of the result, publishing) and
// through the same ffmpeg argument list started directly with its output
// thrown away. Goal: the run takes at most 1.05x the direct encode's wall time
// (fastest round against fastest round).
//
// Usage: video_conversion_bench [rounds]   (default 5; exits 1 when the goal is
// missed, 2 when something fails). ffmpeg and ffprobe are taken from PATH.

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
#include "engine/process.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::on_path;
using velk::bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto ffmpeg = on_path("ffmpeg");
  const auto ffprobe = on_path("ffprobe");
  if (!ffmpeg || !ffprobe) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
    return 2;
  }
  const velk::tools::ToolPaths tools{*ffmpeg, *ffprobe};

  char tmpl[] = "/tmp/velk-video-bench-XXXXXX";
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

  velk::pipeline::ConversionJob job;
  job.media = *media;
  job.codec = velk::Codec::H264;
  job.start = 0.0;
  job.end = media->duration;

  std::vector<double> direct, run;
  for (int r = 0; r < rounds; ++r) {
    // Alternate which goes first so drift in machine load hits both alike.
    for (int side = 0; side < 2; ++side) {
      const bool through_run = (side == 0) == (r % 2 == 0);
      const fs::path out =
          folder / ((through_run ? "run_" : "direct_") + std::to_string(r) + ".mp4");
      const auto t0 = Clock::now();
      if (through_run) {
        job.output = out;
        auto [tx, rx] = velk::make_progress_channel();
        auto done =
            velk::pipeline::run_video_conversion_labeled(tools, job, velk::CancelFlag(), tx);
        if (!done) {
          std::fprintf(stderr, "run_video_conversion failed: %s\n", done.error().c_str());
          fs::remove_all(folder);
          return 2;
        }
        run.push_back(seconds_since(t0));
      } else {
        if (!velk::bench::spawn_and_wait(
                *ffmpeg,
                velk::pipeline::build_ffmpeg_args(job, out, velk::pipeline::input_kind::File{}),
                false)) {
          std::fprintf(stderr, "direct ffmpeg run failed\n");
          fs::remove_all(folder);
          return 2;
        }
        direct.push_back(seconds_since(t0));
      }
      fs::remove(out);
    }
  }
  fs::remove_all(folder);

  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d: direct %.3f s, run %.3f s\n", r + 1, direct[r], run[r]);
  }
  // The fastest round of each is the least disturbed by other load; the
  // medians are printed beside them.
  const double d = *std::min_element(direct.begin(), direct.end());
  const double v = *std::min_element(run.begin(), run.end());
  const double ratio = v / d;
  std::printf("direct ffmpeg:        best %.3f s, median %.3f s of %d\n", d, median(direct),
              rounds);
  std::printf("run_video_conversion: best %.3f s, median %.3f s of %d\n", v, median(run), rounds);
  std::printf("ratio of the best rounds: %.3f (goal <= 1.05); of the medians: %.3f\n", ratio,
              median(run) / median(direct));
  return ratio <= 1.05 ? 0 : 1;
}
