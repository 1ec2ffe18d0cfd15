// The desktop's preview jobs on the GUI thread, with a fake engine whose calls
// answer at once:
// (1) the scrub start answered from a loaded atlas (a real decoded 640x360
//     segment in the tile cache), thread start included. Goal: p99 <= 1 ms.
// (2) one tick draining 24 input thumbnail results (20 KiB images). Goal:
//     p99 <= 2 ms.
// (3) MediaPicked with 200 video paths (editor reset, probe and thumbnail
//     starts). Goal: p99 <= 5 ms.
//
// Usage: preview_jobs_bench [rounds]   (default 300)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "previews/scrub_tiles.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/frame_jobs.hpp"
#include "shell/shell_services.hpp"

namespace {

using namespace velk::shell;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::p99;
using velk::bench::seconds_since;

// Starts from the default services and replaces only what is set here; anything else keeps its
// default. The state folder is captured by value because the lambda outlives this call's
// parameter.
ShellServices fake_services(const fs::path& state_folder) {
  ShellServices s = default_services();
  s.state_dir = [state_folder] { return state_folder; };
  // Answers every variable as unset, so the caller's environment cannot change the result through
  // this service.
  s.getenv = [](const char*) { return std::optional<std::string>{}; };
  // The paths need not exist: the three engine fakes below ignore the tool paths they are given.
  s.resolve_tools = [] {
    return velk::Result<velk::tools::ToolPaths>(velk::tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"});
  };
  s.engine.grab_preview_frame = [](const fs::path&, const velk::MediaInfo&, double,
                                   const velk::CancelFlag&) {
    return velk::Result<std::string>(std::string("frame"));
  };
  s.engine.probe_media = [](const fs::path&, const fs::path& p,
                            const velk::CancelFlag&) -> velk::Result<velk::MediaInfo> {
    velk::MediaInfo m;
    m.path = p;
    m.duration = 10;
    return m;
  };
  // Always fails, so a thumbnail started by MediaPicked costs its start and its report but no
  // image work.
  s.engine.extract_thumbnail =
      [](const velk::tools::ToolPaths&, const fs::path&, const fs::path&,
         const velk::CancelFlag&) -> velk::Result<velk::previews::ThumbnailInfo> {
    return velk::fail("bench");
  };
  return s;
}

// Sends ticks until the probe, scrub and range jobs are idle and no input thumbnail is pending. It
// spins without sleeping or a time limit, so each job started must report its end. Call it outside
// the timed span.
void settle(AppState& s) {
  while (s.jobs.probe.running || s.jobs.scrub.running || s.jobs.range.running ||
         s.jobs.input_thumbs_pending > 0)
    (void)app_update(s, msg::Tick{});
}

// Can only turn ok from true to false, so one missed p99 in any part decides the exit code. The
// goal is printed without decimals and should be a whole number of milliseconds.
void report(const char* what, const std::vector<double>& ms, double goal, bool& ok) {
  std::printf("%s: median %.4f ms, p99 %.4f ms of %zu (goal p99 <= %.0f ms)\n", what, median(ms),
              p99(ms), ms.size(), goal);
  ok = ok && p99(ms) <= goal;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  auto ffmpeg = velk::bench::on_path("ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg is needed for the atlas segment\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / "velk-preview-jobs-bench";
  // The folder name is fixed, so whatever an earlier run left, its state folder included, is
  // cleared before the app boots.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Named by the same function as the segment in the plan below, so the plan's file name and the
  // file on disk agree.
  const fs::path sheet = dir / velk::atlas::segment_file_name(0);
  if (!velk::bench::spawn_and_wait(
          *ffmpeg,
          {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v",
           "1", "-y", sheet.string()},
          true)) {
    std::fprintf(stderr, "could not make the segment\n");
    return 2;
  }
  bool ok = true;
  fs::create_directories(dir / "state");
  auto s = app_boot(std::make_shared<const ShellServices>(fake_services(dir / "state"))).state;

  // (1) The scrub shortcut.
  velk::MediaInfo media;
  media.path = dir / "clip.mp4";
  // Matches the atlas below: 15 frames at 0.5 s intervals cover 7.5 s.
  media.duration = 7.5;
  s->preview.reference_editor_media = media;
  s->form.trim_end_text = "";
  // Filed under the same path as the editor's media. The clip itself is never written; only its
  // path is used here.
  LoadedAtlas loaded{media.path, {}};
  loaded.atlas.sprite_path = sheet;
  loaded.atlas.plan.interval = 0.5;
  loaded.atlas.plan.frame_count = 15;
  velk::atlas::Segment seg;
  seg.file_name = velk::atlas::segment_file_name(0);
  seg.frame_count = 15;
  // 5 columns by 3 rows hold the 15 frames; over the 640x360 sheet that makes cells of 128x120.
  seg.columns = 5;
  seg.rows = 3;
  loaded.atlas.plan.segments.push_back(seg);
  {
    auto& tiles = *s->preview.dense_preview.tile_cache;
    // Decodes the segment into the state's own tile cache before any timing, so the scrub start
    // below can be answered from memory.
    if (!velk::previews::load_or_decode_scrub_tile(tiles.value, loaded.atlas, 0,
                                                   velk::CancelFlag{})) {
      std::fprintf(stderr, "could not decode the segment\n");
      return 2;
    }
  }
  s->preview.dense_preview.loaded = std::move(loaded);
  std::vector<double> scrub;
  for (int r = 0; r < rounds; ++r) {
    // Walks the 15 tiles in turn, from 0 to 7.0 s, then starts over: r = 16 asks for 0.5 s.
    s->preview.scrub_time = (r % 15) * 0.5;
    ++s->jobs.scrub_request_id;
    // Cleared so that the check after the call can be met only by a frame this round has set.
    s->preview.preview_frame.reset();
    const auto t0 = Clock::now();
    start_scrub_thumbnail_job(*s);
    scrub.push_back(seconds_since(t0) * 1000);
    // No tick has run since the call, so a frame found here was set by the call itself and not by
    // a job result drained later.
    if (!s->preview.preview_frame || !(*s->preview.preview_frame)->rgba) {
      std::fprintf(stderr, "the shortcut found no tile\n");
      return 2;
    }
    // Lets a job still running end, untimed, so the next round does not start on top of it.
    settle(*s);
  }
  report("scrub shortcut", scrub, 1, ok);
  // The engine's memory-only tile cut alone, for comparison.
  std::vector<double> cut;
  for (int r = 0; r < rounds; ++r) {
    auto& tiles = *s->preview.dense_preview.tile_cache;
    const auto t0 = Clock::now();
    auto tile = velk::previews::cached_scrub_tile(
        tiles.value, s->preview.dense_preview.loaded->atlas, (r % 15) * 0.5, velk::CancelFlag{});
    cut.push_back(seconds_since(t0) * 1000);
    // The outer test catches a failed call, the inner one a call that succeeded without finding a
    // tile.
    if (!tile || !*tile) return 2;
  }
  std::printf("  (cached_scrub_tile alone: median %.4f ms, p99 %.4f ms)\n", median(cut), p99(cut));

  // (2) 24 thumbnail results in one tick.
  std::vector<double> drain;
  const std::string jpeg(20480, 'j');
  for (int r = 0; r < rounds; ++r) {
    s->preview.input_thumbnails.clear();
    // Set by hand because the results are sent straight to the channel, with no job started that
    // would have counted them.
    s->jobs.input_thumbs_pending = 24;
    for (int i = 0; i < 24; ++i) {
      Thumbnail t;
      t.caption = "320×240 · 2.000초 · h264";
      t.image = make_image(jpeg);
      t.info = media;
      // All 24 results are queued under the current job id before the clock starts, leaving only
      // the single Tick to be timed.
      s->bg_sender.send(bg::InputThumbnailReady{dir / ("in" + std::to_string(i) + ".mp4"),
                                                std::move(t), s->jobs.input_thumb.id});
    }
    const auto t0 = Clock::now();
    (void)app_update(*s, msg::Tick{});
    drain.push_back(seconds_since(t0) * 1000);
  }
  report("24 thumbnail results drained", drain, 2, ok);

  // (3) MediaPicked with 200 paths.
  std::vector<fs::path> paths;
  // None of these files is created; the fake probe and thumbnail calls answer without opening
  // them.
  for (int i = 0; i < 200; ++i) paths.push_back(dir / ("clip" + std::to_string(i) + ".mp4"));
  std::vector<double> picked;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    (void)app_update(*s, msg::MediaPicked{paths});
    picked.push_back(seconds_since(t0) * 1000);
    // Finishes this pick's probe and thumbnails outside the timed span, so the next pick is not
    // measured with old work outstanding.
    settle(*s);
  }
  report("MediaPicked of 200 paths", picked, 5, ok);

  fs::remove_all(dir);
  return ok ? 0 : 1;
}
