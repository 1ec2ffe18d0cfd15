// Cost of the whole command line over the bare encode: `velk convert` of a
// generated 1080p clip (start-up, parsing, tool search, probes, the named
// single output, the checked and published encode, the JSON result) against
// the same ffmpeg argument list started directly. The argument list is the
// one velk ran, recorded by a wrapper selected through VELK_FFMPEG in a first
// untimed run. Cases: H.264 of a 30 s and of a 1 s clip, GIF of a 10 s and
// of a 1 s clip. Goals: velk at most 1.05x the bare encode on the 30 s clip
// (median of paired rounds), a fixed cost (velk minus bare, medians) of at
// most 0.2 s on the 1 s clip, and GIF no worse than H.264 in ratio on the same
// length.
//
// Usage: cli_convert_bench [rounds] [velk] [case]   (default 5 rounds and the
// velk beside this executable; a case such as "video-to-mp4:1" runs that one
// alone and checks only the goals that need nothing else; exits 1 when a goal
// is missed, 2 when something fails). ffmpeg and ffprobe are taken from PATH.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using velk::bench::Clock;
using velk::bench::median;
using velk::bench::on_path;
using velk::bench::seconds_since;

struct Figures {
  double bare = 0;     // median seconds
  double velk = 0;     // median seconds
  double ratio = 0;    // median of the paired ratios
  double startup = 0;  // median seconds of a bare `ffprobe -version` timed beside them
};

// Times `velk convert` of `clip` against its own encode run bare, `rounds`
// paired rounds, alternating which goes first.
std::optional<Figures> time_case(const fs::path& velk, const fs::path& ffmpeg,
                                 const fs::path& ffprobe, const fs::path& folder,
                                 const fs::path& clip, const std::string& type, int rounds) {
  // One untimed run through a recording wrapper: the encode's argument list.
  const fs::path log = folder / ("record-" + type);
  const fs::path wrapper = folder / "record-ffmpeg";
  if (!velk::bench::write_recording_wrapper(wrapper, ffmpeg, log)) return std::nullopt;
  const std::vector<std::string> convert = {"convert", "--type",      type,
                                            "--input", clip.string(), "--out-dir"};
  {
    ::setenv("VELK_FFMPEG", wrapper.c_str(), 1);
    std::vector<std::string> a = convert;
    a.push_back((folder / "record").string());
    a.push_back("--json");
    const bool ok = velk::bench::spawn_and_wait(velk, a, true);
    ::unsetenv("VELK_FFMPEG");
    fs::remove_all(folder / "record");
    if (!ok) return std::nullopt;
  }
  const auto runs = velk::bench::recorded_runs(log);
  fs::remove_all(log);
  if (runs.size() != 1 || runs.front().empty()) return std::nullopt;
  const std::vector<std::string>& bare_args = runs.front();

  std::vector<double> bare, cli, ratios, startups;
  for (int r = 0; r < rounds; ++r) {
    // One tool start-up under the same load, the unit of the fixed cost.
    const auto s0 = Clock::now();
    if (!velk::bench::spawn_and_wait(ffprobe, {"-version"}, true)) return std::nullopt;
    startups.push_back(seconds_since(s0));
    double took[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const bool through_cli = (side == 0) == (r % 2 == 0);
      const fs::path out = folder / (through_cli ? "cli" : "bare");
      fs::create_directories(out);
      const auto t0 = Clock::now();
      bool done = false;
      if (through_cli) {
        std::vector<std::string> a = convert;
        a.push_back(out.string());
        a.push_back("--json");
        done = velk::bench::spawn_and_wait(velk, a, true);
      } else {
        std::vector<std::string> a = bare_args;
        a.back() = (out / fs::path(bare_args.back()).filename()).string();
        done = velk::bench::spawn_and_wait(ffmpeg, a, true);
      }
      took[through_cli ? 1 : 0] = seconds_since(t0);
      fs::remove_all(out);
      if (!done) return std::nullopt;
    }
    bare.push_back(took[0]);
    cli.push_back(took[1]);
    ratios.push_back(took[1] / took[0]);
  }
  return Figures{median(bare), median(cli), median(ratios), median(startups)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path velk =
      argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe").parent_path() / "velk";
  const auto ffmpeg = on_path("ffmpeg");
  const auto ffprobe = on_path("ffprobe");
  if (!ffmpeg || !ffprobe || ::access(velk.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH and velk at %s\n", velk.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/velk-cli-convert-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 2;
  const fs::path folder = tmpl;

  struct Case {
    int seconds;
    std::string type;
  };
  const std::vector<Case> cases = {{30, "video-to-mp4"},
                                   {1, "video-to-mp4"},
                                   {10, "video-to-mp4"},
                                   {10, "clip-to-gif"},
                                   {1, "clip-to-gif"}};
  const std::optional<std::string> only =
      argc > 3 ? std::optional<std::string>(argv[3]) : std::nullopt;
  std::vector<std::optional<Figures>> figures;
  for (const Case& c : cases) {
    if (only && *only != c.type + ":" + std::to_string(c.seconds)) {
      figures.emplace_back();
      continue;
    }
    const fs::path clip = folder / ("clip" + std::to_string(c.seconds) + ".mp4");
    if (!fs::exists(clip) && !velk::bench::make_1080p_clip(*ffmpeg, clip, c.seconds)) {
      std::fprintf(stderr, "fixture generation failed\n");
      fs::remove_all(folder);
      return 2;
    }
    auto f = time_case(velk, *ffmpeg, *ffprobe, folder, clip, c.type, rounds);
    if (!f) {
      std::fprintf(stderr, "%s of the %d s clip failed\n", c.type.c_str(), c.seconds);
      fs::remove_all(folder);
      return 2;
    }
    std::printf(
        "%-13s %2d s 1080p: bare %7.3f s  velk %7.3f s  ratio %.3f  fixed %.3f s"
        " (%.1f tool start-ups of %.3f s)\n",
        c.type.c_str(), c.seconds, f->bare, f->velk, f->ratio, f->velk - f->bare,
        (f->velk - f->bare) / f->startup, f->startup);
    std::fflush(stdout);
    figures.push_back(*f);
  }
  fs::remove_all(folder);
  if (std::none_of(figures.begin(), figures.end(), [](const auto& f) { return f.has_value(); })) {
    std::fprintf(stderr, "no case named %s\n", only ? only->c_str() : "");
    return 2;
  }

  bool all_ok = true;
  if (figures[0]) {
    const bool ok = figures[0]->ratio <= 1.05;
    std::printf("30 s H.264 ratio %.3f (goal <= 1.05: %s)\n", figures[0]->ratio,
                ok ? "met" : "missed");
    all_ok = all_ok && ok;
  }
  if (figures[1]) {
    const double fixed = figures[1]->velk - figures[1]->bare;
    const bool ok = fixed <= 0.2;
    std::printf("1 s H.264 fixed cost %.3f s (goal <= 0.2: %s)\n", fixed, ok ? "met" : "missed");
    all_ok = all_ok && ok;
  }
  if (figures[1] && figures[2] && figures[3] && figures[4]) {
    const double fixed = figures[1]->velk - figures[1]->bare;
    const double gif_fixed = figures[4]->velk - figures[4]->bare;
    const bool ok = figures[3]->ratio <= figures[2]->ratio * 1.02 && gif_fixed <= fixed + 0.02;
    std::printf("GIF against H.264: ratio %.3f vs %.3f, 1 s fixed %.3f vs %.3f s (%s)\n",
                figures[3]->ratio, figures[2]->ratio, gif_fixed, fixed, ok ? "met" : "missed");
    all_ok = all_ok && ok;
  }
  return all_ok ? 0 : 1;
}
