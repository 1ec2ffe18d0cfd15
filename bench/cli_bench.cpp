// Start-up time of `velk version --json`, against /bin/true as a reference
// for what starting any process costs here, in paired rounds (one run of each
// per round, in turn).
//
//   cli_bench [path/to/velk] [runs]
//
// Without a path the velk beside this benchmark is used. Goal: median at most
// 8 ms, beside /bin/true's median of the same rounds.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Wall time of one run in milliseconds, or a negative value when it failed.
double time_one(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Stats {
  double median = 0;
  double p90 = 0;
  double min = 0;
};

Stats stats_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  Stats out;
  out.median = times[times.size() / 2];
  out.p90 = times[std::min(times.size() - 1, times.size() * 9 / 10)];
  out.min = times.front();
  return out;
}

struct Program {
  std::string path;
  std::vector<std::string> args;
  std::vector<double> times;
};

bool measure_paired(std::vector<Program>& programs, int runs) {
  for (int i = 0; i < 3; ++i)  // warm the page cache
    for (Program& p : programs) time_one(p.path, p.args);
  for (int i = 0; i < runs; ++i) {
    for (Program& p : programs) {
      const double t = time_one(p.path, p.args);
      if (t < 0) {
        std::fprintf(stderr, "cli_bench: %s failed\n", p.path.c_str());
        return false;
      }
      p.times.push_back(t);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string velk;
  if (argc > 1) {
    velk = argv[1];
  } else {
    std::error_code ec;
    velk = (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "velk").string();
  }
  const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 100;

  std::vector<Program> programs = {{velk, {"version", "--json"}, {}}, {"/bin/true", {}, {}}};
  if (!measure_paired(programs, runs)) return 1;
  const Stats v = stats_of(programs[0].times);
  const Stats t = stats_of(programs[1].times);
  constexpr double kGoalMs = 8.0;
  std::printf("paired rounds: %d\n", runs);
  std::printf("velk version --json: median %.2f ms, p90 %.2f ms, min %.2f ms\n", v.median, v.p90,
              v.min);
  std::printf("/bin/true (reference): median %.2f ms, p90 %.2f ms, min %.2f ms\n", t.median, t.p90,
              t.min);
  std::printf("ratio velk/true (median): %.2f\n", v.median / t.median);
  std::printf("goal: median <= %.0f ms -> %s\n", kGoalMs, v.median <= kGoalMs ? "met" : "NOT met");
  return 0;
}
