// Commands that open with a probe, against their own tool runs started bare:
// - inspect: `velk inspect` of a 1080p clip against one bare
//   `ffprobe -show_format -show_streams` of it. Goal: at most 1.15x.
// - seq-to-mp4: `velk convert --type seq-to-mp4` of 100 1080p PNG frames
//   against the ffprobe, ffmpeg and ffprobe runs velk made (the first
//   frame's size, the encode, the result probe), recorded by wrappers
//   selected through VELK_FFMPEG and VELK_FFPROBE in a first untimed run and
//   started bare one after another. Goal: at most 1.05x.
// Both are medians of the ratios of paired rounds (the order alternates).
//
// Usage: cli_probe_bench [rounds] [velk]   (default 9 rounds and the velk
// beside this executable; exits 1 when a goal is missed, 2 when something
// fails). ffmpeg and ffprobe are taken from PATH.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace fs = std::filesystem;
using velk::bench::spawn_and_wait;

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const auto bench = velk::bench::command_bench(argc, argv, "velk-cli-probe-bench");
  if (!bench) return 2;
  const fs::path& velk = bench->velk;
  const fs::path* ffmpeg = &bench->ffmpeg;
  const fs::path* ffprobe = &bench->ffprobe;
  const fs::path& folder = bench->folder;
  auto failed = [&folder](const char* what) {
    std::fprintf(stderr, "%s failed\n", what);
    fs::remove_all(folder);
    return 2;
  };

  const fs::path clip = folder / "clip.mp4";
  const fs::path frames = folder / "frames";
  fs::create_directories(frames);
  std::printf("generating a 1080p clip and 100 1080p PNG frames...\n");
  if (!velk::bench::make_1080p_clip(*ffmpeg, clip, 2) ||
      !spawn_and_wait(*ffmpeg,
                      {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                       "testsrc2=size=1920x1080:rate=25", "-frames:v", "100", "-start_number", "1",
                       (frames / "shot_%04d.png").string()},
                      false)) {
    return failed("fixture generation");
  }

  const auto inspect = velk::bench::paired_rounds(
      rounds,
      [&] {
        return spawn_and_wait(velk, {"inspect", "--input", clip.string(), "--json"}, true);
      },
      [&] {
        return spawn_and_wait(
            *ffprobe, {"-v", "error", "-show_format", "-show_streams", clip.string()}, true);
      });
  if (!inspect) return failed("inspect");

  // The runs of one seq-to-mp4, recorded.
  const fs::path first = frames / "shot_0001.png";
  const fs::path record_out = folder / "record-out";
  const fs::path mpeg_log = folder / "ffmpeg-runs";
  const fs::path probe_log = folder / "ffprobe-runs";
  if (!velk::bench::write_recording_wrapper(folder / "record-ffmpeg", *ffmpeg, mpeg_log) ||
      !velk::bench::write_recording_wrapper(folder / "record-ffprobe", *ffprobe, probe_log)) {
    return failed("the wrappers");
  }
  ::setenv("VELK_FFMPEG", (folder / "record-ffmpeg").c_str(), 1);
  ::setenv("VELK_FFPROBE", (folder / "record-ffprobe").c_str(), 1);
  const bool recorded = spawn_and_wait(velk,
                                       {"convert", "--type", "seq-to-mp4", "--input",
                                        first.string(), "--out-dir", record_out.string(), "--json"},
                                       true);
  ::unsetenv("VELK_FFMPEG");
  ::unsetenv("VELK_FFPROBE");
  const auto encodes = velk::bench::recorded_runs(mpeg_log);
  const auto probes = velk::bench::recorded_runs(probe_log);
  if (!recorded || encodes.size() != 1 || probes.size() != 2) return failed("the recording run");

  int round = 0;
  const auto sequence = velk::bench::paired_rounds(
      rounds,
      [&] {
        const fs::path out = folder / ("velk" + std::to_string(round++));
        const bool ok = spawn_and_wait(velk,
                                       {"convert", "--type", "seq-to-mp4", "--input",
                                        first.string(), "--out-dir", out.string(), "--json"},
                                       true);
        fs::remove_all(out);
        return ok;
      },
      [&] {
        // The encode writes where velk's temporary was; the result probe reads it there.
        fs::create_directories(fs::path(encodes[0].back()).parent_path());
        bool ok = spawn_and_wait(*ffprobe, probes[0], true) &&
                  spawn_and_wait(*ffmpeg, encodes[0], true) &&
                  spawn_and_wait(*ffprobe, probes[1], true);
        fs::remove(encodes[0].back());
        return ok;
      });
  if (!sequence) return failed("seq-to-mp4");
  fs::remove_all(folder);

  std::printf("inspect / bare ffprobe: %.3f (median of %d paired rounds; goal <= 1.15: %s)\n",
              inspect->ratio, rounds, inspect->ratio <= 1.15 ? "met" : "missed");
  std::printf(
      "seq-to-mp4 / its bare ffprobe + ffmpeg + ffprobe: %.3f (velk %.3f s, bare %.3f s, medians; "
      "goal <= 1.05: %s)\n",
      sequence->ratio, velk::bench::median(sequence->ours), velk::bench::median(sequence->bare),
      sequence->ratio <= 1.05 ? "met" : "missed");
  return inspect->ratio <= 1.15 && sequence->ratio <= 1.05 ? 0 : 1;
}
