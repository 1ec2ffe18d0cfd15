// A playback session drained as fast as its frames come, against a bare
// ffmpeg run with the same decoder arguments read straight from its pipe: a
// 10 s 1080p clip decoded to 960x540 RGBA at 25 fps, in paired rounds.
// Goals: the session's frame rate at least 0.95x the bare run's (medians of
// the paired ratios), and its first frame at most 20 ms later than the bare
// run's (median of the paired differences).
//
// Usage: playback_bench [rounds]   (exits 1 when a goal is missed)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "previews/playback.hpp"

extern char** environ;

namespace {

using velk::bench::Clock;
using velk::bench::seconds_since;

constexpr std::uint32_t kWidth = 960, kHeight = 540;
constexpr double kFps = 25.0, kSeconds = 10.0;

struct Run {
  int frames = 0;
  double first = 0;  // seconds from the start to the first whole frame
  double total = 0;  // seconds from the start to the last frame
};

bool bare_run(const velk::bench::fs::path& ffmpeg, const std::vector<std::string>& args, Run& run) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  std::vector<char*> argv;
  std::string name = ffmpeg.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  const std::size_t frame_bytes = std::size_t{kWidth} * kHeight * 4;
  std::vector<char> buffer(1 << 20);
  std::size_t bytes = 0;
  for (;;) {
    const ssize_t got = ::read(fds[0], buffer.data(), buffer.size());
    if (got <= 0) break;
    const std::size_t before = bytes / frame_bytes;
    bytes += static_cast<std::size_t>(got);
    if (before == 0 && bytes >= frame_bytes) run.first = seconds_since(t0);
    if (bytes / frame_bytes != before) run.total = seconds_since(t0);
  }
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.frames = static_cast<int>(bytes / frame_bytes);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool session_run(const velk::bench::fs::path& ffmpeg, const velk::MediaInfo& media, Run& run) {
  const auto t0 = Clock::now();
  velk::Result<velk::PlaybackSession> s =
      velk::start_playback(ffmpeg, media, 0, kSeconds, kWidth, kHeight, kFps, false);
  if (!s) {
    std::fprintf(stderr, "start_playback failed: %s\n", s.error().c_str());
    return false;
  }
  while (velk::detail::wait_playback_frame(*s, std::chrono::seconds(30))) {
    if (run.frames++ == 0) run.first = seconds_since(t0);
    run.total = seconds_since(t0);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  const auto ffmpeg = velk::bench::on_path("ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 2;
  }
  char folder[] = "/tmp/velk-playback-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 2;
  const velk::bench::fs::path clip = velk::bench::fs::path(folder) / "clip.mp4";
  if (!velk::bench::make_1080p_clip(*ffmpeg, clip)) {
    std::fprintf(stderr, "could not make the clip\n");
    return 2;
  }
  velk::MediaInfo media;
  media.path = clip;
  media.duration = kSeconds;
  media.fps = kFps;
  const std::vector<std::string> args =
      velk::detail::video_decoder_args(clip, 0, kSeconds, kWidth, kHeight, kFps, false);

  std::vector<double> ratios, first_delays;
  Run warm;
  bare_run(*ffmpeg, args, warm);
  for (int i = 0; i < rounds; ++i) {
    Run bare, session;
    // Alternating which run goes first spreads the drift of a shared machine.
    const bool ok = i % 2 == 0
                        ? bare_run(*ffmpeg, args, bare) && session_run(*ffmpeg, media, session)
                        : session_run(*ffmpeg, media, session) && bare_run(*ffmpeg, args, bare);
    if (!ok) return 2;
    if (bare.frames != session.frames) {
      std::fprintf(stderr, "frame counts differ: %d bare, %d session\n", bare.frames,
                   session.frames);
      return 1;
    }
    const double bare_rate = bare.frames / bare.total;
    const double session_rate = session.frames / session.total;
    ratios.push_back(session_rate / bare_rate);
    first_delays.push_back(session.first - bare.first);
    std::printf(
        "round %d: %d frames, bare %.1f fps (first %.1f ms), session %.1f fps (first %.1f ms)\n",
        i + 1, bare.frames, bare_rate, bare.first * 1e3, session_rate, session.first * 1e3);
  }
  std::filesystem::remove_all(folder);
  const double ratio = velk::bench::median(ratios);
  const double delay_ms = velk::bench::median(first_delays) * 1e3;
  std::printf("rate ratio (session / bare, median): %.3f (goal >= 0.95)\n", ratio);
  std::printf("first frame later by (median): %.1f ms (goal <= 20)\n", delay_ms);
  return ratio >= 0.95 && delay_ms <= 20.0 ? 0 : 1;
}
