// The whole `velk scenes` command (start-up, tool search, probe, detection,
// one clip encode per scene with its checks, the report and the publish)
// against the same tool runs started bare one after another: the input
// probe, the detection, and every clip encode followed by its result probe,
// with the argument lists velk ran, recorded by wrappers selected through
// VELK_FFMPEG and VELK_FFPROBE in a first untimed run. Two clips of 60 s
// 720p whose picture inverts every 10 s (6 scenes) or every 4 s (15
// scenes). Goal: velk at most 1.02x the bare runs in sequence (median of
// paired rounds).
//
// Usage: scenes_command_bench [rounds] [velk]   (default 3 rounds and the
// velk beside this executable; exits 1 when the goal is missed, 2 when
// something fails). ffmpeg and ffprobe are taken from PATH.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace fs = std::filesystem;

namespace {

using Runs = std::vector<std::vector<std::string>>;

// The median ratio of paired rounds for `clip`; nullopt (after a message) when something fails.
std::optional<double> run_case(const fs::path& velk, const fs::path& ffmpeg,
                               const fs::path& ffprobe, const fs::path& folder,
                               const fs::path& clip, int rounds) {
  const fs::path record_out = folder / "record-out";
  const fs::path mpeg_log = folder / "record-ffmpeg-log";
  const fs::path probe_log = folder / "record-ffprobe-log";
  if (!velk::bench::write_recording_wrapper(folder / "record-ffmpeg", ffmpeg, mpeg_log) ||
      !velk::bench::write_recording_wrapper(folder / "record-ffprobe", ffprobe, probe_log)) {
    return std::nullopt;
  }
  ::setenv("VELK_FFMPEG", (folder / "record-ffmpeg").c_str(), 1);
  ::setenv("VELK_FFPROBE", (folder / "record-ffprobe").c_str(), 1);
  const bool recorded = velk::bench::spawn_and_wait(
      velk, {"scenes", "--input", clip.string(), "--out-dir", record_out.string(), "--json"}, true);
  ::unsetenv("VELK_FFMPEG");
  ::unsetenv("VELK_FFPROBE");
  const Runs encodes = velk::bench::recorded_runs(mpeg_log);
  const Runs probes = velk::bench::recorded_runs(probe_log);
  // The detection and one encode per clip; the input probe and one result probe per clip.
  if (!recorded || encodes.size() < 2 || probes.size() != encodes.size()) {
    std::fprintf(stderr, "the recording run failed\n");
    return std::nullopt;
  }
  std::printf("  velk ran the detection and %zu clip encodes, each with its result probe\n",
              encodes.size() - 1);

  const fs::path out = folder / "round";
  const auto rounds_run = velk::bench::paired_rounds(
      rounds,
      [&] {
        const bool ok = velk::bench::spawn_and_wait(
            velk, {"scenes", "--input", clip.string(), "--out-dir", out.string(), "--json"}, true);
        fs::remove_all(out);
        return ok;
      },
      [&] {
        fs::create_directories(out);
        bool done = velk::bench::spawn_and_wait(ffprobe, probes[0], true);
        for (std::size_t i = 0; i < encodes.size() && done; ++i) {
          std::vector<std::string> a = encodes[i];
          // Outputs of the recording run are written into this round's folder instead, and
          // the result probe reads them there.
          const bool clip_encode = a.back().rfind(record_out.string(), 0) == 0;
          if (clip_encode) {
            a.back() =
                (out / (std::to_string(i) + fs::path(a.back()).extension().string())).string();
          }
          done = velk::bench::spawn_and_wait(ffmpeg, a, true);
          if (done && clip_encode) {
            std::vector<std::string> p = probes[i];
            p.back() = a.back();
            done = velk::bench::spawn_and_wait(ffprobe, p, true);
          }
        }
        fs::remove_all(out);
        return done;
      });
  if (!rounds_run) {
    std::fprintf(stderr, "a round failed\n");
    return std::nullopt;
  }
  for (int r = 0; r < rounds; ++r) {
    std::printf("  round %d: bare %.3f s, velk %.3f s\n", r + 1, rounds_run->bare[r],
                rounds_run->ours[r]);
  }
  return rounds_run->ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto bench = velk::bench::command_bench(argc, argv, "velk-scenes-command-bench");
  if (!bench) return 2;
  const fs::path& velk = bench->velk;
  const fs::path* ffmpeg = &bench->ffmpeg;
  const fs::path* ffprobe = &bench->ffprobe;
  const fs::path& folder = bench->folder;
  bool met = true;
  for (const int period : {20, 8}) {
    const fs::path place = folder / std::to_string(period);
    fs::create_directories(place);
    const fs::path clip = place / "clip.mp4";
    std::printf("60 s 1280x720, inverted every %d s:\n", period / 2);
    if (!velk::bench::spawn_and_wait(
            *ffmpeg,
            {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "testsrc2=size=1280x720:rate=25:duration=60", "-vf",
             "negate=enable='lt(mod(t," + std::to_string(period) + ")," +
                 std::to_string(period / 2) + ")'",
             "-c:v", "libx264", "-preset", "ultrafast", "-y", clip.string()},
            false)) {
      std::fprintf(stderr, "fixture generation failed\n");
      fs::remove_all(folder);
      return 2;
    }
    const std::optional<double> ratio = run_case(velk, *ffmpeg, *ffprobe, place, clip, rounds);
    if (!ratio) {
      fs::remove_all(folder);
      return 2;
    }
    std::printf(
        "  ratio against the bare runs (median of paired rounds): %.3f (goal <= 1.02: %s)\n",
        *ratio, *ratio <= 1.02 ? "met" : "missed");
    met = met && *ratio <= 1.02;
  }
  fs::remove_all(folder);
  return met ? 0 : 1;
}
