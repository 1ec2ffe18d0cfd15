// Scene analysis against the bare ffmpeg scene command, and the cost of a
// cache hit. Makes its own clips (60 s of 720p, 30 s of 1080p) with ffmpeg
// from PATH, prints the figures, the ratios to their goals (analysis at most
// 1.1x the bare command; a cache hit under 5 ms) and how many seconds of
// each size fit within the detection pass's fixed time limit.
//
// Usage: scenes_bench [runs]   (default 5 timed runs per figure; medians)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scene_cache.hpp"
#include "engine/scenes.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Wraps the text in single quotes so the shell behind std::system takes it as one literal word. An
// embedded quote can't be escaped inside single quotes, so it closes the run, adds an escaped
// quote and opens a new run: a'b becomes 'a'\''b'. Every path, filter source and detection
// argument here goes through it.
std::string quoted(const std::string& s) {
  std::string out(1, '\'');
  for (char c : s) {
    if (c == '\'')
      out.append("'\\''");
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Walks PATH in order and returns the first regular file called `name`, with symlinks resolved. An
// empty result means not found, and main tests for that before any run.
fs::path on_path(const std::string& name) {
  std::string path = velk::platform::env("PATH").value_or("");
  std::size_t start = 0;
  // For "/a:/b" (size 5) `start` goes 0, 3, 6 and the loop stops. The `<=` lets a last empty entry
  // be visited; the `end > start` test below then passes over it, so an empty entry never stands
  // for the current folder.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    std::error_code ec;
    if (end > start && fs::is_regular_file(candidate, ec)) return fs::canonical(candidate, ec);
    start = end + 1;
  }
  return {};
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's order stays as it was. An even count gives the upper of the
// two middle values (index 2 of 4). The vector must not be empty; main keeps this true by clamping
// `runs` to at least 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A clip of `seconds` at `size` with hard cuts every third of its length.
bool make_clip(const fs::path& ffmpeg, const fs::path& out, const char* size, int seconds) {
  // Integer division: 60 gives 20 and 30 gives 10. A length that isn't a multiple of 3 would come
  // out shorter than asked.
  const int part = seconds / 3;
  std::string cmd = quoted(ffmpeg.string()) + " -hide_banner -v error -y";
  for (const char* src : {"testsrc2", "color=c=0x2040a0", "testsrc2"}) {
    std::string source = src;
    // The first option of a lavfi source follows '=', later ones ':'. So testsrc2 becomes
    // testsrc2=s=1280x720:r=30:d=20, while color, which already has an option, goes on with ":s=".
    source += source.find('=') == std::string::npos ? "=" : ":";
    cmd += " -f lavfi -i " + quoted(source + fmt::format("s={}:r=30:d={}", size, part));
  }
  cmd +=
      " -filter_complex '[0:v][1:v][2:v]concat=n=3:v=1:a=0' -c:v libx264 -preset veryfast"
      " -pix_fmt yuv420p " +
      quoted(out.string());
  return std::system(cmd.c_str()) == 0;
}

struct Timing {
  double direct = 0;
  double analysis = 0;
  std::size_t cuts = 0;
};

Timing time_clip(const fs::path& ffmpeg, const velk::MediaInfo& media, int runs) {
  std::string direct_cmd = quoted(ffmpeg.string());
  // The threshold 0.32 must match the one given to find_scene_cuts below, or the two sides would
  // time different detections.
  for (const std::string& a : velk::scene_detection_args(media.path, 0.32)) {
    direct_cmd.push_back(' ');
    direct_cmd.append(quoted(a));
  }
  direct_cmd += " > /dev/null";
  std::vector<double> direct, analysis;
  Timing t;
  auto run_direct = [&] {
    auto t0 = Clock::now();
    if (std::system(direct_cmd.c_str()) != 0) std::fprintf(stderr, "direct run failed\n");
    direct.push_back(seconds_since(t0));
  };
  auto run_analysis = [&] {
    auto t0 = Clock::now();
    auto r =
        velk::find_scene_cuts(ffmpeg, media, 0.32, 0.5, velk::CancelFlag(), velk::ProgressSender());
    analysis.push_back(seconds_since(t0));
    // The cut count comes from the last run that succeeded, and stays 0 if none did.
    if (!r)
      std::fprintf(stderr, "analysis failed: %s\n", r.error().c_str());
    else
      t.cuts = r->cuts.size();
  };
  // Alternating which goes first keeps warm caches from favouring one side.
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      run_direct();
      run_analysis();
    } else {
      run_analysis();
      run_direct();
    }
  }
  t.direct = median(direct);
  t.analysis = median(analysis);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, which the clamp turns into one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path ffmpeg = on_path("ffmpeg");
  const fs::path ffprobe = on_path("ffprobe");
  if (ffmpeg.empty() || ffprobe.empty()) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH\n");
    return 1;
  }
  auto tmp = velk::file_ops::TempDir::create(fs::temp_directory_path(), "velk-scenes-bench-");
  if (!tmp) {
    std::fprintf(stderr, "%s\n", tmp.error().c_str());
    return 1;
  }
  const double limit = std::chrono::duration<double>(velk::kSceneToolTimeLimit).count();

  struct Size {
    const char* label;
    const char* size;
    int seconds;
  };
  velk::MediaInfo media720;
  for (const Size& s : {Size{"720p", "1280x720", 60}, Size{"1080p", "1920x1080", 30}}) {
    const fs::path clip = tmp->path() / fmt::format("clip_{}.mp4", s.label);
    if (!make_clip(ffmpeg, clip, s.size, s.seconds)) {
      std::fprintf(stderr, "could not make the %s clip\n", s.label);
      return 1;
    }
    auto media = velk::probe_media_uncancellable(ffprobe, clip);
    if (!media) {
      std::fprintf(stderr, "%s\n", media.error().c_str());
      return 1;
    }
    // The 720p clip is picked out by its length, for the cache part below. If the lengths in the
    // list change, this test has to change too, or `media720` stays default-constructed.
    if (s.seconds == 60) media720 = *media;
    Timing t = time_clip(ffmpeg, *media, runs);
    // Analysis time per second of video; dividing the limit by it gives the longest clip that
    // fits. For example 3 s for a 60 s clip is 0.05, so a 100 s limit would cover 2000 s.
    const double per_second = t.analysis / media->duration;
    fmt::print(
        "{} {:.2f} s clip, {} cuts: bare ffmpeg {:.3f} s, find_scene_cuts {:.3f} s, "
        "ratio {:.3f} (goal <= 1.1)\n",
        s.label, media->duration, t.cuts, t.direct, t.analysis, t.analysis / t.direct);
    fmt::print("{}: about {:.0f} s ({:.1f} min) of video analysed within the {:.0f} s limit\n",
               s.label, limit / per_second, limit / per_second / 60.0, limit);
  }

  const fs::path cache = tmp->path() / "scene-cut-cache";
  // Fills the cache, which starts empty in the new temporary folder. A result already marked as
  // cached would mean this call had not done the analysis itself.
  auto miss = velk::analyze_scenes_cached(ffmpeg, media720, 0.32, 0.5, cache, velk::CancelFlag(),
                                          velk::ProgressSender());
  if (!miss || miss->cached) {
    std::fprintf(stderr, "first cached analysis did not store an entry\n");
    return 1;
  }
  std::vector<double> hits;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    // The arguments repeat those of the first call, so its entry can answer. Each reply is checked
    // for `cached`, since one full analysis among the samples would distort the maximum.
    auto hit = velk::analyze_scenes_cached(ffmpeg, media720, 0.32, 0.5, cache, velk::CancelFlag(),
                                           velk::ProgressSender());
    hits.push_back(seconds_since(t0) * 1000.0);
    if (!hit || !hit->cached) {
      std::fprintf(stderr, "expected a cache hit\n");
      return 1;
    }
  }
  const double hit_ms = median(hits);
  fmt::print(
      "cache hit: median {:.3f} ms, max {:.3f} ms over {} calls, ratio to 5 ms {:.3f} "
      "(goal < 1)\n",
      hit_ms, *std::max_element(hits.begin(), hits.end()), hits.size(), hit_ms / 5.0);
  return 0;
}
