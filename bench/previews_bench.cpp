// Cost of thumbnails, scrub tiles and editing assets over their own tool
// runs, on generated clips:
// - thumbnail miss: extract_thumbnail into a fresh cache folder, against the
//   same ffprobe and ffmpeg argument lists started directly. Goal: <= 1.05x.
// - thumbnail hit: a repeated call, against one bare ffprobe run (the probe
//   comes before the cache check). Goal: <= 1.1x.
// - tile hit: load_or_decode_scrub_tile on a cached 640x360 segment. Goal: < 0.2 ms.
// - edit assets: build_edit_assets into a fresh edit root on a 12 s clip,
//   against its tool runs started directly (encode, two probes, 12 frame
//   grabs, the waveform). Goal: <= 1.05x.
// Ratios are medians of paired rounds.
//
// The hit is also shown against probe_media alone, its first step.
//
// Usage: previews_bench [rounds]   (default 5; exits 1 when a goal is missed,
// 2 when something fails). ffmpeg and ffprobe are taken from PATH.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/frame_grab.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/tool_health.hpp"
#include "previews/edit_assets.hpp"
#include "previews/scrub_tiles.hpp"
#include "previews/thumbnail.hpp"
#include "previews/waveform.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::on_path;
using velk::bench::seconds_since;
using velk::bench::spawn_and_wait;

// Takes the engine's own ffprobe argument list and adds the file last, so the bare run follows
// along when that list changes.
std::vector<std::string> probe_args(const fs::path& p) {
  std::vector<std::string> a(velk::kFfprobeDescribeArgs.begin(), velk::kFfprobeDescribeArgs.end());
  a.push_back(p.string());
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round is needed, since the medians and ratios are taken over the values the
  // rounds produce.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto ffmpeg = on_path("ffmpeg");
  const auto ffprobe = on_path("ffprobe");
  if (!ffmpeg || !ffprobe) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
    return 2;
  }
  const velk::tools::ToolPaths tools{*ffmpeg, *ffprobe};
  char tmpl[] = "/tmp/velk-previews-bench-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template must be a writable array and is
  // read as the path only afterwards.
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path dir = tmpl;
  const fs::path big = dir / "big.mp4";
  const fs::path clip = dir / "clip.mp4";
  const fs::path sheet = dir / "atlas" / "atlas-0000.jpg";
  fs::create_directories(sheet.parent_path());
  // The chain stops at the first command that fails. The 1080p clip serves the thumbnails, the 12
  // s clip the edit assets, with a sine track for the waveform, and the single picture stands in
  // as the atlas sheet.
  if (!velk::bench::make_1080p_clip(*ffmpeg, big) ||
      !spawn_and_wait(*ffmpeg,
                      {"-v",
                       "error",
                       "-nostdin",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc=size=640x360:rate=30:d=12",
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=440:duration=12",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "ultrafast",
                       "-pix_fmt",
                       "yuv420p",
                       "-c:a",
                       "aac",
                       "-shortest",
                       "-y",
                       clip.string()},
                      false) ||
      !spawn_and_wait(*ffmpeg,
                      {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=640x360",
                       "-frames:v", "1", "-y", sheet.string()},
                      false)) {
    std::fprintf(stderr, "fixture generation failed\n");
    return 2;
  }
  // Shared by all the calls below and never raised here, so nothing is cancelled during a run.
  velk::CancelFlag cancel;
  bool ok = true;

  // Thumbnails.
  std::vector<double> miss, hit, probe_only;
  for (int r = 0; r < rounds; ++r) {
    // A new folder for each round makes the first call a miss; the second call gets the same
    // folder and so finds the thumbnail there.
    const fs::path cache = dir / fmt::format("thumbs-{}", r);
    auto t0 = Clock::now();
    auto got = velk::previews::extract_thumbnail(tools, big, cache, cancel);
    const double ours = seconds_since(t0);
    // A result without a picture counts as a failure too. The error text is read only when there
    // is no result, as it exists only then.
    if (!got || !got->picture) {
      std::fprintf(stderr, "thumbnail failed: %s\n", got ? "no picture" : got.error().c_str());
      return 2;
    }
    const fs::path out = dir / "bare.jpg";
    t0 = Clock::now();
    spawn_and_wait(*ffprobe, probe_args(big), true);
    spawn_and_wait(
        *ffmpeg,
        {"-v", "error", "-nostdin", "-i", big.string(), "-frames:v", "1", "-vf",
         "scale=320:180:force_original_aspect_ratio=decrease", "-q:v", "4", "-y", out.string()},
        true);
    // Both sides are timed within the same round, so a slow spell of the machine tends to hit
    // both: 210 ms against 200 ms gives 1.05, just on the goal.
    miss.push_back(ours / seconds_since(t0));
    t0 = Clock::now();
    got = velk::previews::extract_thumbnail(tools, big, cache, cancel);
    const double cached = seconds_since(t0);
    t0 = Clock::now();
    spawn_and_wait(*ffprobe, probe_args(big), true);
    // Measured afresh after the cached call and used as the divisor for both the hit and
    // probe_media alone, which makes those two ratios comparable.
    const double bare_probe = seconds_since(t0);
    hit.push_back(cached / bare_probe);
    t0 = Clock::now();
    if (!velk::probe_media(*ffprobe, big, cancel)) return 2;
    probe_only.push_back(seconds_since(t0) / bare_probe);
  }
  std::printf("thumbnail miss: %.3fx bare ffprobe + ffmpeg (goal <= 1.05)\n", median(miss));
  std::printf("thumbnail hit:  %.3fx one bare ffprobe (goal <= 1.1)\n", median(hit));
  std::printf("  (probe_media alone: %.3fx one bare ffprobe)\n", median(probe_only));
  // The probe_media ratio is left out on purpose: it only shows how much of a hit is probing.
  ok = ok && median(miss) <= 1.05 && median(hit) <= 1.1;

  // Scrub tiles.
  velk::atlas::AtlasResult atlas;
  // The plan is written by hand to describe the one-picture sheet: 15 frames, 0.5 s apart, in 5
  // columns and 3 rows.
  atlas.sprite_path = sheet;
  atlas.plan.interval = 0.5;
  atlas.plan.frame_count = 15;
  velk::atlas::Segment seg;
  seg.file_name = velk::atlas::segment_file_name(0);
  seg.frame_count = 15;
  seg.columns = 5;
  seg.rows = 3;
  atlas.plan.segments.push_back(seg);
  velk::previews::ScrubTileCache tiles;
  // The first call decodes the sheet and fills the cache, so the timed calls below measure hits
  // only.
  if (!velk::previews::load_or_decode_scrub_tile(tiles, atlas, 0, cancel)) return 2;
  std::vector<double> tile_ms;
  // A fixed 200 calls, whatever the rounds argument says. The times run from 0 to 7.0 s and
  // repeat, so r = 17 asks for 1.0 s.
  for (int r = 0; r < 200; ++r) {
    auto t0 = Clock::now();
    auto t = velk::previews::load_or_decode_scrub_tile(tiles, atlas, (r % 15) * 0.5, cancel);
    tile_ms.push_back(seconds_since(t0) * 1000);
    if (!t) return 2;
  }
  std::printf("tile hit:       %.4f ms (goal < 0.2)\n", median(tile_ms));
  ok = ok && median(tile_ms) < 0.2;

  // Editing assets.
  auto media = velk::probe_media_uncancellable(*ffprobe, clip);
  if (!media) return 2;
  std::vector<double> edit;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    // Each round gets its own edit root, so no asset from an earlier round can be reused.
    auto got = velk::previews::build_edit_assets(tools, *media, dir / fmt::format("edit-{}", r),
                                                 cancel, velk::ProgressSender{});
    const double ours = seconds_since(t0);
    if (!got) {
      std::fprintf(stderr, "edit assets failed: %s\n", got.error().c_str());
      return 2;
    }
    // Describes the proxy encode for the bare side: the whole clip at width 640 and crf 23. The
    // command then comes from the engine's own argument builder, which keeps the two encodes
    // alike.
    velk::pipeline::ConversionJob job;
    job.media = *media;
    job.output = dir / "bare-proxy.mp4";
    job.width = 640;
    job.end = media->duration;
    job.crf = 23;
    // Removes the last round's proxy before the clock starts, so each bare encode begins without
    // an output file. In the first round there is none, and remove just returns false.
    fs::remove(job.output);
    t0 = Clock::now();
    spawn_and_wait(
        *ffmpeg,
        velk::pipeline::build_ffmpeg_args(job, job.output, velk::pipeline::input_kind::File{}),
        true);
    // The finished proxy is probed twice because the build being compared runs two probes as well.
    spawn_and_wait(*ffprobe, probe_args(job.output), true);
    spawn_and_wait(*ffprobe, probe_args(job.output), true);
    // Grabs one frame from the middle of each second, 0.5 to 11.5 s, one process after another.
    // They read the proxy, so the encode has to be finished first.
    for (int i = 0; i < 12; ++i)
      spawn_and_wait(*ffmpeg,
                     {"-v", "error", "-nostdin", "-ss", fmt::format("{:.6f}", i + 0.5), "-i",
                      job.output.string(), "-map", "0:v:0", "-frames:v", "1", "-vf",
                      "scale=960:540:force_original_aspect_ratio=decrease", "-f", "image2pipe",
                      "-vcodec", "mjpeg", "pipe:1"},
                     true);
    // Reads the source clip, not the proxy; the 12 is that clip's length in seconds and must
    // change with it.
    spawn_and_wait(*ffmpeg,
                   velk::previews::waveform_args(clip, velk::previews::waveform_block_length(12)),
                   true);
    edit.push_back(ours / seconds_since(t0));
  }
  std::printf("edit assets:    %.3fx their bare tool runs (goal <= 1.05)\n", median(edit));
  ok = ok && median(edit) <= 1.05;

  fs::remove_all(dir);
  // A missed goal gets here as well, so all figures are printed and the folder is removed before
  // exit code 1.
  return ok ? 0 : 1;
}
