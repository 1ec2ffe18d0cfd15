// Cost of the scrub atlas build over its own tool runs, on a generated
// 10-second 1080p clip with the default options (proxy, two sheets):
// - build: build_scrub_atlas into a fresh cache folder, against the same
//   ffmpeg argument lists (proxy, then each segment) started directly one
//   after the other. Goal: at most 1.05x (median of the paired rounds' ratios).
// - one pass: against a single ffmpeg run that cuts every sheet from the
//   source in one decode (reported only; the proxy and per-segment seeks cost
//   about 1.7x by design).
// - cached: a repeated call answered from the entry, against one bare ffprobe
//   run of the proxy. Goal: at most that run + 50 ms (medians).
//
// Usage: scrub_atlas_bench [rounds]   (default 5; exits 1 when a goal is missed,
// 2 when something fails). ffmpeg and ffprobe are taken from PATH.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "bench_support.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "previews/scrub_atlas.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::on_path;
using velk::bench::seconds_since;
using velk::bench::spawn_and_wait;

int failed(const fs::path& folder, const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  fs::remove_all(folder);
  return 2;
}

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

  char tmpl[] = "/tmp/velk-atlas-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path folder = tmpl;
  const fs::path clip = folder / "clip.mp4";
  std::printf("generating a 10-second 1920x1080 clip...\n");
  if (!velk::bench::make_1080p_clip(*ffmpeg, clip)) return failed(folder, "fixture failed");
  auto media = velk::probe_media_uncancellable(*ffprobe, clip);
  if (!media) return failed(folder, "probe failed: " + media.error());
  const velk::atlas::AtlasOptions options;
  const auto plan = velk::atlas::plan_atlas_profile(media->duration, options);
  if (!plan) return failed(folder, plan.error());

  // The seek times the build uses come from its probe of the proxy; probe one once, untimed.
  const fs::path probe_dir = folder / "probe";
  fs::create_directory(probe_dir);
  if (!spawn_and_wait(*ffmpeg, velk::atlas::scrub_proxy_args(clip, probe_dir / "proxy.mp4"),
                      false)) {
    return failed(folder, "proxy encode failed");
  }
  auto proxy = velk::probe_media_uncancellable(*ffprobe, probe_dir / "proxy.mp4");
  if (!proxy) return failed(folder, "proxy probe failed: " + proxy.error());

  std::vector<double> build_s, bare_s, pass_s, build_bare, build_pass;
  for (int r = 0; r < rounds; ++r) {
    const fs::path round = folder / ("round" + std::to_string(r));
    fs::create_directories(round / "bare");
    fs::create_directories(round / "pass");
    double b = 0, d = 0, p = 0;
    // Rotate which goes first so drift in machine load hits all alike.
    for (int k = 0; k < 3; ++k) {
      const int side = (k + r) % 3;
      const auto t0 = Clock::now();
      if (side == 0) {
        auto res = velk::atlas::build_scrub_atlas(tools, *media, options, round / "cache", "local",
                                                  clip.string(), velk::CancelFlag(), {});
        if (!res) return failed(folder, "build failed: " + res.error());
        b = seconds_since(t0);
      } else if (side == 1) {
        const fs::path video = round / "bare" / "proxy.mp4";
        if (!spawn_and_wait(*ffmpeg, velk::atlas::scrub_proxy_args(clip, video), false)) {
          return failed(folder, "bare proxy failed");
        }
        for (const auto& s : plan->segments) {
          const double seek = velk::atlas::atlas_seek_time(s.start, proxy->duration, proxy->fps);
          if (!spawn_and_wait(*ffmpeg,
                              velk::atlas::atlas_segment_args(seek, video, *plan, s,
                                                              round / "bare" / s.file_name),
                              false)) {
            return failed(folder, "bare segment failed");
          }
        }
        d = seconds_since(t0);
      } else {
        const std::string interval = velk::text::format_shortest(plan->interval);
        const std::string filter =
            "fps=1/" + interval + ",tpad=stop_mode=clone:stop_duration=" + interval +
            ",scale=320:-2:flags=lanczos,tile=" + std::to_string(plan->columns) + "x" +
            std::to_string(plan->rows) + ":padding=0:margin=0";
        if (!spawn_and_wait(*ffmpeg,
                            {"-nostdin", "-v", "error", "-filter_threads", "2", "-i", clip.string(),
                             "-vf", filter, "-q:v", "5", "-start_number", "0",
                             (round / "pass" / "atlas-%04d.jpg").string()},
                            false)) {
          return failed(folder, "one-pass run failed");
        }
        p = seconds_since(t0);
      }
    }
    build_s.push_back(b);
    bare_s.push_back(d);
    pass_s.push_back(p);
    build_bare.push_back(b / d);
    build_pass.push_back(b / p);
  }

  // The cached call: the last round's entry answers; one bare ffprobe of its proxy beside it.
  const fs::path cache = folder / ("round" + std::to_string(rounds - 1)) / "cache";
  std::vector<double> cached_s, probe_s;
  fs::path entry_proxy;
  for (int r = 0; r < std::max(rounds, 5); ++r) {
    auto t0 = Clock::now();
    auto res = velk::atlas::build_scrub_atlas(tools, *media, options, cache, "local", clip.string(),
                                              velk::CancelFlag(), {});
    if (!res || !res->cached) return failed(folder, "the cached call did not reuse the entry");
    cached_s.push_back(seconds_since(t0));
    entry_proxy = res->proxy_path;
    t0 = Clock::now();
    std::vector<std::string> args(velk::kFfprobeDescribeArgs.begin(),
                                  velk::kFfprobeDescribeArgs.end());
    args.push_back(entry_proxy.string());
    if (!spawn_and_wait(*ffprobe, args, true)) return failed(folder, "bare ffprobe failed");
    probe_s.push_back(seconds_since(t0));
  }
  fs::remove_all(folder);

  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d: build %.3f s, bare runs %.3f s, one pass %.3f s\n", r + 1, build_s[r],
                bare_s[r], pass_s[r]);
  }
  const double over_bare = median(build_bare);
  const double over_pass = median(build_pass);
  const double extra_ms = (median(cached_s) - median(probe_s)) * 1000.0;
  std::printf("build / its bare ffmpeg runs: %.3f (median of %d paired rounds; goal <= 1.05)\n",
              over_bare, rounds);
  std::printf("build / one ffmpeg pass making the same sheets: %.3f (reported only)\n", over_pass);
  std::printf("cached call %.1f ms, bare ffprobe %.1f ms: %.1f ms over one probe (goal <= 50)\n",
              median(cached_s) * 1000.0, median(probe_s) * 1000.0, extra_ms);
  return over_bare <= 1.05 && extra_ms <= 50.0 ? 0 : 1;
}
