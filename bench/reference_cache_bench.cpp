// Cost of a cache hit in the two reference caches, on a generated
// 10-second 1080p clip, against one bare ffprobe run of the same file:
// - source cache: ensure_reference_source on a seeded "1080-v1" entry
//   (entry and lock checks, the manifest read, the flock, one probe). Goal:
//   at most one bare ffprobe run + 20 ms.
// - preview cache: prepare_reference_preview of a seeded entry with the
//   metadata in the request (lock, prune walk, entry check, one probe, the
//   manifest time). Goal: zero yt-dlp runs (VELK_YT-DLP points at a script
//   that only counts its starts); its time is reported beside the probe.
// Medians of paired rounds (the order alternates per round).
//
// Usage: reference_cache_bench [rounds]   (default 9; exits 1 when a goal is
// missed, 2 when something fails). ffmpeg and ffprobe from PATH.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "downloads/reference_cache.hpp"
#include "downloads/source_cache.hpp"
#include "engine/probe.hpp"
#include "previews/scrub_atlas.hpp"

namespace {

namespace fs = std::filesystem;
namespace dl = velk::downloads;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::seconds_since;

const std::string kLink = "https://www.youtube.com/watch?v=abcdefghijk";
const std::string kId = "abcdefghijk";

int fail(const fs::path& folder, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  fs::remove_all(folder);
  return 2;
}

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const auto ffmpeg = velk::bench::on_path("ffmpeg");
  const auto ffprobe = velk::bench::on_path("ffprobe");
  if (!ffmpeg || !ffprobe) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
    return 2;
  }
  const velk::tools::ToolPaths tools{*ffmpeg, *ffprobe};
  char tmpl[] = "/tmp/velk-reference-cache-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path folder = tmpl;
  const velk::CancelFlag cancel;

  // yt-dlp stand-in that only counts its starts.
  const fs::path starts = folder / "ytdlp-starts";
  const fs::path counter = folder / "yt-dlp";
  {
    std::ofstream script(counter);
    script << "#!/bin/sh\necho run >> '" << starts.string() << "'\nexit 1\n";
  }
  fs::permissions(counter, fs::perms::owner_all);
  ::setenv("VELK_YT-DLP", counter.c_str(), 1);

  std::printf("generating a 10-second 1920x1080 clip...\n");
  const fs::path clip = folder / "clip.mp4";
  if (!velk::bench::make_1080p_clip(*ffmpeg, clip)) return fail(folder, "fixture", "ffmpeg");
  auto probed = velk::probe_media(*ffprobe, clip, cancel);
  if (!probed) return fail(folder, "probe", probed.error());

  // Seed the source cache's whole-video entry.
  const fs::path source_root = folder / "reference-source-cache";
  const fs::path profile = source_root / kId / "1080-v1";
  fs::create_directories(profile);
  fs::copy_file(clip, profile / "source.mp4");
  {
    std::ofstream m(profile / "manifest.json");
    m << dl::write_source_cache_manifest(
        {"1080-v1", kId, fs::file_size(profile / "source.mp4"), probed->duration});
  }

  // Seed the preview cache's entry with a real proxy.
  const fs::path preview_root = folder / "youtube-preview-cache";
  const fs::path entry = preview_root / kId;
  fs::create_directories(entry);
  auto proxy = velk::atlas::build_scrub_proxy(tools, clip, entry / "proxy.mp4", cancel,
                                              velk::ProgressSender());
  if (!proxy) return fail(folder, "proxy", proxy.error());
  auto proxy_probe = velk::probe_media(*ffprobe, entry / "proxy.mp4", cancel);
  if (!proxy_probe) return fail(folder, "proxy probe", proxy_probe.error());
  velk::metadata::Metadata meta;
  meta.id = kId;
  meta.title = "Clip";
  meta.duration = proxy_probe->duration;
  {
    std::ofstream m(entry / "manifest.json");
    m << dl::write_reference_cache_manifest(
        {std::string(dl::kReferenceProxyProfile), kId, meta, kLink});
  }
  const nlohmann::json request = {{"metadata", velk::metadata::metadata_to_json(meta)}};

  std::vector<double> bare, source_hit, preview_hit;
  const std::vector<std::string> probe_args{"-v",
                                            "error",
                                            "-show_streams",
                                            "-show_format",
                                            "-of",
                                            "json",
                                            (profile / "source.mp4").string()};
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 3; ++side) {
      const int which = (side + r) % 3;
      auto t0 = Clock::now();
      if (which == 0) {
        if (!velk::bench::spawn_and_wait(*ffprobe, probe_args, false)) {
          return fail(folder, "bare ffprobe", "failed");
        }
        bare.push_back(seconds_since(t0));
      } else if (which == 1) {
        auto hit = dl::ensure_reference_source(tools, kLink, probed->duration, source_root,
                                               std::nullopt, false, cancel, velk::ProgressSender());
        source_hit.push_back(seconds_since(t0));
        if (!hit) return fail(folder, "source cache", hit.error());
      } else {
        auto hit = dl::prepare_reference_preview(tools, kLink, request, preview_root, cancel,
                                                 velk::ProgressSender());
        preview_hit.push_back(seconds_since(t0));
        if (!hit) return fail(folder, "preview cache", hit.error());
        if (!hit->cached) return fail(folder, "preview cache", "entry was rebuilt");
      }
    }
  }
  const std::size_t ytdlp_runs = lines_in(starts);
  fs::remove_all(folder);

  for (int r = 0; r < rounds; ++r) {
    std::printf("round %d: bare ffprobe %.3f s, source hit %.3f s, preview hit %.3f s\n", r + 1,
                bare[r], source_hit[r], preview_hit[r]);
  }
  const double budget = median(bare) + 0.020;
  std::printf(
      "source hit: median %.3f s against one bare ffprobe + 20 ms = %.3f s (goal: within)\n",
      median(source_hit), budget);
  std::printf("preview hit: median %.3f s (%.2fx one bare ffprobe), yt-dlp runs %zu (goal: 0)\n",
              median(preview_hit), median(preview_hit) / median(bare), ytdlp_runs);
  return median(source_hit) <= budget && ytdlp_runs == 0 ? 0 : 1;
}
