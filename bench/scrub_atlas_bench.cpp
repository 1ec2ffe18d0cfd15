// Cost of the scrub atlas build over its own tool runs, in two cases: a
// generated 10-second 720p clip with the default options (proxy, two sheets)
// and a 60-second 360p clip cut into 45 sheets of 16 tiles:
// - build: build_scrub_atlas into a fresh cache folder, against the same
//   ffmpeg argument lists (proxy, then each segment) started directly one
//   after the other. Goal: at most 1.01x (median of the paired rounds' ratios).
// - one pass: against a single ffmpeg run that cuts every sheet from the
//   source in one decode (reported only; the proxy and a decode from each
//   segment's seek cost several times that pass by design).
// - cached: a repeated call answered from the entry, against one bare ffprobe
//   run of the proxy. Goal: at most that run + 50 ms (medians).
//
// Usage: scrub_atlas_bench [rounds]   (default 5; exits 1 when a goal is missed,
// 2 when something fails). ffmpeg and ffprobe are taken from PATH.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

struct Figures {
  double over_bare = 0, over_pass = 0, extra_ms = 0;
};

// Writes a `seconds`-long clip of `size` at 25 fps; true on success.
bool make_clip(const fs::path& ffmpeg, const fs::path& clip, const std::string& size, int seconds) {
  return spawn_and_wait(
      ffmpeg,
      {"-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
       "testsrc2=size=" + size + ":rate=25", "-t", std::to_string(seconds), "-c:v", "libx264",
       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-y", clip.string()},
      false);
}

// The paired rounds of one case in `folder`; nullopt (after a message) when something fails.
std::optional<Figures> run_case(const velk::tools::ToolPaths& tools, const fs::path& folder,
                                const fs::path& clip, const velk::atlas::AtlasOptions& options,
                                int rounds) {
  auto failed = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return std::optional<Figures>();
  };
  auto media = velk::probe_media_uncancellable(tools.ffprobe, clip);
  if (!media) return failed("probe failed: " + media.error());
  const auto plan =
      velk::atlas::plan_atlas_profile(velk::atlas::atlas_plan_duration(*media), options);
  if (!plan) return failed(plan.error());

  // The seek times the build uses come from its probe of the proxy; probe one once, untimed.
  const fs::path probe_dir = folder / "probe";
  fs::create_directories(probe_dir);
  if (!spawn_and_wait(tools.ffmpeg, velk::atlas::scrub_proxy_args(clip, probe_dir / "proxy.mp4"),
                      false)) {
    return failed("proxy encode failed");
  }
  auto proxy = velk::probe_media_uncancellable(tools.ffprobe, probe_dir / "proxy.mp4");
  if (!proxy) return failed("proxy probe failed: " + proxy.error());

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
        if (!res) return failed("build failed: " + res.error());
        b = seconds_since(t0);
      } else if (side == 1) {
        const fs::path video = round / "bare" / "proxy.mp4";
        if (!spawn_and_wait(tools.ffmpeg, velk::atlas::scrub_proxy_args(clip, video), false)) {
          return failed("bare proxy failed");
        }
        for (const auto& s : plan->segments) {
          const velk::atlas::AtlasSeek seek =
              velk::atlas::atlas_segment_seek(s.start, proxy->duration, proxy->fps);
          if (!spawn_and_wait(tools.ffmpeg,
                              velk::atlas::atlas_segment_args(seek, video, *plan, s,
                                                              round / "bare" / s.file_name),
                              false)) {
            return failed("bare segment failed");
          }
        }
        d = seconds_since(t0);
      } else {
        const std::string interval = velk::text::format_shortest(plan->interval);
        const std::string filter = "fps=1/" + interval + ",scale=320:-2:flags=lanczos,tile=" +
                                   std::to_string(plan->columns) + "x" +
                                   std::to_string(plan->rows) + ":padding=0:margin=0";
        if (!spawn_and_wait(tools.ffmpeg,
                            {"-nostdin", "-v", "error", "-filter_threads", "2", "-i", clip.string(),
                             "-vf", filter, "-q:v", "5", "-start_number", "0",
                             (round / "pass" / "atlas-%04d.jpg").string()},
                            false)) {
          return failed("one-pass run failed");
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
  for (int r = 0; r < std::max(rounds, 5); ++r) {
    auto t0 = Clock::now();
    auto res = velk::atlas::build_scrub_atlas(tools, *media, options, cache, "local", clip.string(),
                                              velk::CancelFlag(), {});
    if (!res || !res->cached) return failed("the cached call did not reuse the entry");
    cached_s.push_back(seconds_since(t0));
    t0 = Clock::now();
    std::vector<std::string> args(velk::kFfprobeDescribeArgs.begin(),
                                  velk::kFfprobeDescribeArgs.end());
    args.push_back(res->proxy_path.string());
    if (!spawn_and_wait(tools.ffprobe, args, true)) return failed("bare ffprobe failed");
    probe_s.push_back(seconds_since(t0));
  }
  for (int r = 0; r < rounds; ++r) {
    std::printf("  round %d: build %.3f s, bare runs %.3f s, one pass %.3f s\n", r + 1, build_s[r],
                bare_s[r], pass_s[r]);
  }
  return Figures{median(build_bare), median(build_pass),
                 (median(cached_s) - median(probe_s)) * 1000.0};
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
  struct Case {
    const char* name;
    std::string size;
    int seconds;
    std::uint64_t tiles_per_segment;
  };
  bool met = true;
  for (const Case& c : {Case{"10 s 720p, defaults", "1280x720", 10, 64},
                        Case{"60 s 360p, 45 sheets", "640x360", 60, 16}}) {
    const fs::path place = folder / std::to_string(c.seconds);
    fs::create_directories(place);
    const fs::path clip = place / "clip.mp4";
    std::printf("%s: generating the clip...\n", c.name);
    if (!make_clip(*ffmpeg, clip, c.size, c.seconds)) return failed(folder, "fixture failed");
    velk::atlas::AtlasOptions options;
    options.tiles_per_segment = c.tiles_per_segment;
    const std::optional<Figures> f = run_case(tools, place, clip, options, rounds);
    if (!f) return failed(folder, std::string(c.name) + " failed");
    std::printf(
        "%s: build / its bare ffmpeg runs %.3f (median of %d paired rounds; goal <= 1.01)\n",
        c.name, f->over_bare, rounds);
    std::printf("%s: build / one ffmpeg pass making the same sheets %.3f (reported only)\n", c.name,
                f->over_pass);
    std::printf("%s: cached call %.1f ms over one bare probe (goal <= 50)\n", c.name, f->extra_ms);
    met = met && f->over_bare <= 1.01 && f->extra_ms <= 50.0;
  }
  fs::remove_all(folder);
  return met ? 0 : 1;
}
