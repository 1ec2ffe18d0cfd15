#pragma once
// Helpers shared by the benchmarks that time external tools: wall clock,
// PATH lookup, a bare spawn-and-wait and the median of rounds.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace velk::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The first executable `name` in PATH.
inline std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string all = path;
  std::size_t from = 0;
  while (from <= all.size()) {
    std::size_t colon = all.find(':', from);
    if (colon == std::string::npos) colon = all.size();
    fs::path candidate = fs::path(all.substr(from, colon - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  return std::nullopt;
}

// Runs `program` with `args`, standard input and output on the null device
// (standard error too when `quiet_stderr`); true on exit status 0.
inline bool spawn_and_wait(const fs::path& program, const std::vector<std::string>& args,
                           bool quiet_stderr) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (quiet_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a `seconds`-long 1920x1080 25 fps H.264 clip with a 440 Hz tone to
// `clip`; true on success.
inline bool make_1080p_clip(const fs::path& ffmpeg, const fs::path& clip, int seconds = 10) {
  return spawn_and_wait(ffmpeg, {"-hide_banner", "-nostdin",
                                 "-v",           "error",
                                 "-f",           "lavfi",
                                 "-i",           "testsrc2=size=1920x1080:rate=25",
                                 "-f",           "lavfi",
                                 "-i",           "sine=frequency=440",
                                 "-t",           std::to_string(seconds),
                                 "-c:v",         "libx264",
                                 "-preset",      "ultrafast",
                                 "-c:a",         "aac",
                                 "-y",           clip.string()},
                        false);
}

// Writes `wrapper`, a shell script that runs `real` with its arguments and,
// for every run but a version check, first writes the argument list, one a
// line, to the next free "<n>.args" (1, 2, ...) in `log_folder`.
inline bool write_recording_wrapper(const fs::path& wrapper, const fs::path& real,
                                    const fs::path& log_folder) {
  fs::create_directories(log_folder);
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\nif [ \"$1\" != -version ]; then n=1; while ! (set -C; : > '"
      << log_folder.string()
      << "/'$n.args) 2>/dev/null; do n=$((n+1)); done; printf '%s\\n' \"$@\" > '"
      << log_folder.string() << "/'$n.args; fi\nexec '" << real.string() << "' \"$@\"\n";
    if (!w) return false;
  }
  std::error_code ec;
  fs::permissions(wrapper, fs::perms::owner_all, ec);
  return !ec;
}

// The argument lists write_recording_wrapper wrote in `log_folder`, in run order.
inline std::vector<std::vector<std::string>> recorded_runs(const fs::path& log_folder) {
  std::vector<std::vector<std::string>> runs;
  for (int n = 1;; ++n) {
    std::ifstream in(log_folder / (std::to_string(n) + ".args"));
    if (!in) break;
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    runs.push_back(std::move(args));
  }
  return runs;
}

// A `velk serve --port 0` child with its standard error in a file.
struct ServeChild {
  pid_t pid = -1;
  std::string port;  // as the banner printed it
};

// Starts `velk` serving `root` and waits (up to 10 s) for the banner in
// `err`; nullopt when it does not come.
inline std::optional<ServeChild> start_serve(const fs::path& velk, const fs::path& root,
                                             const fs::path& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(err.c_str(), "w", stderr);
    ::execl(velk.c_str(), velk.c_str(), "serve", "--port", "0", "--root", root.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    ::usleep(20000);
    std::ifstream in(err);
    std::string line;
    if (std::getline(in, line) && line.find("127.0.0.1:") != std::string::npos && in.good()) {
      return ServeChild{pid, line.substr(line.rfind(':') + 1)};
    }
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

inline void stop_serve(const ServeChild& child) {
  ::kill(child.pid, SIGTERM);
  ::waitpid(child.pid, nullptr, 0);
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// What a bench of velk commands runs: the velk given as argv[2] (else the
// one beside the bench), ffmpeg and ffprobe from PATH, and a fresh folder
// named from `prefix` under /tmp. nullopt after a message when one is missing.
struct CommandBench {
  fs::path velk, ffmpeg, ffprobe, folder;
};
inline std::optional<CommandBench> command_bench(int argc, char** argv, const std::string& prefix) {
  const fs::path velk =
      argc > 2 ? fs::path(argv[2]) : fs::read_symlink("/proc/self/exe").parent_path() / "velk";
  const auto ffmpeg = on_path("ffmpeg");
  const auto ffprobe = on_path("ffprobe");
  if (!ffmpeg || !ffprobe || ::access(velk.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "ffmpeg and ffprobe must be on PATH and velk at %s\n", velk.c_str());
    return std::nullopt;
  }
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return std::nullopt;
  return CommandBench{velk, *ffmpeg, *ffprobe, tmpl};
}

// Paired rounds of `ours` against `bare`, which one goes first alternating
// per round: the seconds of each and the median of the rounds' ratios.
struct Paired {
  std::vector<double> ours, bare;
  double ratio = 0;  // median of ours / bare
};
// nullopt as soon as a run fails (returns false).
inline std::optional<Paired> paired_rounds(int rounds, const std::function<bool()>& ours,
                                           const std::function<bool()>& bare) {
  Paired out;
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      const bool through_ours = (side == 0) == (r % 2 == 0);
      const auto t0 = Clock::now();
      if (!(through_ours ? ours() : bare())) return std::nullopt;
      (through_ours ? out.ours : out.bare).push_back(seconds_since(t0));
    }
    ratios.push_back(out.ours.back() / out.bare.back());
  }
  out.ratio = median(ratios);
  return out;
}

// The 99th percentile of the samples (the largest for fewer than 100).
inline double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

}  // namespace velk::bench
