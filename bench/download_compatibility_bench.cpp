// Cost of the download compatibility step over the bare tools, on a
// generated 10-second 1080p H.264/AAC MP4:
// - re-encode: the clip at quality "720" (too tall, so its video is
//   re-encoded) through make_download_compatible (temporary folder, streamed
//   progress, verification probe, replacement) against the same ffmpeg
//   arguments started directly. Goal: at most 1.05x.
// - keep: the clip at "best" (already compatible) through the probe, the
//   decision and the final check, against two bare ffprobe runs. Goal: at
//   most two bare runs + 50 ms.
// - entry: the steps a downloaded file goes through at "720" (its probe, the
//   re-encode with its verification, the final check read from that
//   verification) against bare ffprobe + ffmpeg + ffprobe. Goal: at most
//   1.05x.
// All compare medians of paired rounds (the order alternates per round); the
// entry figure is the median of the rounds' ratios.
//
// Usage: download_compatibility_bench [rounds]   (default 5; exits 1 when a
// goal is missed, 2 when something fails). ffmpeg and ffprobe from PATH.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "downloads/download.hpp"

namespace {

namespace fs = std::filesystem;
namespace dl = velk::downloads;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::seconds_since;

int fail(const fs::path& folder, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  fs::remove_all(folder);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto ffmpeg = velk::bench::on_path("ffmpeg");
  const auto ffprobe = velk::bench::on_path("ffprobe");
  if (!ffmpeg || !ffprobe) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
    return 2;
  }
  const velk::tools::ToolPaths tools{*ffmpeg, *ffprobe};
  char tmpl[] = "/tmp/velk-download-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path folder = tmpl;
  const fs::path clip = folder / "clip.mp4";
  std::printf("generating a 10-second 1920x1080 clip...\n");
  if (!velk::bench::make_1080p_clip(*ffmpeg, clip)) return fail(folder, "fixture", "ffmpeg");
  const velk::CancelFlag cancel;

  auto probe = dl::run_ffprobe_json(*ffprobe, clip, cancel);
  if (!probe) return fail(folder, "probe", probe.error());
  const velk::json::Value* video = dl::download_video_stream(*probe);
  if (video == nullptr) return fail(folder, "probe", "no video");
  dl::CompatiblePlan plan;
  plan.max_height = 720;
  plan.audio = true;
  plan.audio_copy = true;

  std::vector<double> bare, step, bare_probe, keep, entry, bare_entry;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      const bool through_step = (side == 0) == (r % 2 == 0);
      const fs::path work = folder / ("round_" + std::to_string(r) + "_" + std::to_string(side));
      fs::create_directory(work);
      const fs::path input = work / "Clip [abcdefghijk].mp4";
      fs::copy_file(clip, input);
      auto t0 = Clock::now();
      if (through_step) {
        auto made = dl::make_download_compatible(tools, input, *probe, *video, "720", false, cancel,
                                                 velk::ProgressSender());
        if (!made) return fail(folder, "re-encode", made.error());
        step.push_back(seconds_since(t0));
        // The keep path on the finished file: probe, decision, final check.
        t0 = Clock::now();
        auto again = dl::run_ffprobe_json(*ffprobe, *made, cancel);
        if (!again) return fail(folder, "probe", again.error());
        auto kept =
            dl::make_download_compatible(tools, *made, *again, *dl::download_video_stream(*again),
                                         "best", false, cancel, velk::ProgressSender());
        if (!kept || *kept != *made) return fail(folder, "keep", kept ? "converted" : kept.error());
        auto checked = dl::check_download_compatibility(*ffprobe, *made, "best", cancel);
        if (!checked) return fail(folder, "check", checked.error());
        keep.push_back(seconds_since(t0));
        // A fresh download through the entry steps.
        const fs::path fresh = work / "Fresh [abcdefghijk].mp4";
        fs::copy_file(clip, fresh);
        t0 = Clock::now();
        auto first = dl::run_ffprobe_json(*ffprobe, fresh, cancel);
        if (!first) return fail(folder, "probe", first.error());
        auto entered = dl::make_download_compatible_checked(
            tools, fresh, *first, *dl::download_video_stream(*first), "720", false, cancel,
            velk::ProgressSender());
        if (!entered || !entered->check) {
          return fail(folder, "entry", entered ? "kept" : entered.error());
        }
        entry.push_back(seconds_since(t0));
      } else {
        const fs::path out = work / "bare.mp4";
        if (!velk::bench::spawn_and_wait(*ffmpeg, dl::compatible_ffmpeg_args(plan, input, out),
                                         false)) {
          return fail(folder, "bare ffmpeg", "failed");
        }
        bare.push_back(seconds_since(t0));
        t0 = Clock::now();
        const std::vector<std::string> args{"-v",  "error", "-show_streams", "-show_format",
                                            "-of", "json",  out.string()};
        for (int i = 0; i < 2; ++i) {
          if (!velk::bench::spawn_and_wait(*ffprobe, args, false)) {
            return fail(folder, "bare ffprobe", "failed");
          }
        }
        bare_probe.push_back(seconds_since(t0));
        const fs::path again = work / "bare-entry.mp4";
        t0 = Clock::now();
        const std::vector<std::string> probe_input{"-v",  "error", "-show_streams", "-show_format",
                                                   "-of", "json",  input.string()};
        if (!velk::bench::spawn_and_wait(*ffprobe, probe_input, false) ||
            !velk::bench::spawn_and_wait(*ffmpeg, dl::compatible_ffmpeg_args(plan, input, again),
                                         false) ||
            !velk::bench::spawn_and_wait(
                *ffprobe,
                {"-v", "error", "-show_streams", "-show_format", "-of", "json", again.string()},
                false)) {
          return fail(folder, "bare entry", "failed");
        }
        bare_entry.push_back(seconds_since(t0));
      }
      fs::remove_all(work);
    }
  }
  fs::remove_all(folder);

  for (int r = 0; r < rounds; ++r) {
    std::printf(
        "round %d: re-encode bare %.3f s, step %.3f s; keep: 2 bare probes %.3f s, "
        "step %.3f s\n",
        r + 1, bare[r], step[r], bare_probe[r], keep[r]);
  }
  const double ratio = median(step) / median(bare);
  const double keep_budget = median(bare_probe) + 0.050;
  std::printf("re-encode: ratio of the medians %.3f (goal <= 1.05)\n", ratio);
  std::printf("keep: median %.3f s against 2 bare probes + 50 ms = %.3f s (goal: within)\n",
              median(keep), keep_budget);
  std::vector<double> entry_ratios;
  for (int r = 0; r < rounds; ++r) entry_ratios.push_back(entry[r] / bare_entry[r]);
  const double entry_ratio = median(entry_ratios);
  std::printf("entry: %.3f s against bare ffprobe + ffmpeg + ffprobe %.3f s: %.3f (goal <= 1.05)\n",
              median(entry), median(bare_entry), entry_ratio);
  return ratio <= 1.05 && median(keep) <= keep_budget && entry_ratio <= 1.05 ? 0 : 1;
}
