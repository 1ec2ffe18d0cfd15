// Start-up time of `velk version --json`, against the machine's `true` as a
// reference for what starting any process costs here.
//
//   cli_bench [path/to/velk] [runs]
//
// Without a path the velk beside this benchmark is used. Goal: median under
// 15 ms on the reference machine class.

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

bool measure(const std::string& program, const std::vector<std::string>& args, int runs,
             Stats& out) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) time_one(program, args);  // warm the page cache
  for (int i = 0; i < runs; ++i) {
    double t = time_one(program, args);
    if (t < 0) return false;
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  out.median = times[times.size() / 2];
  out.p90 = times[std::min(times.size() - 1, times.size() * 9 / 10)];
  out.min = times.front();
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

  Stats v;
  Stats t;
  if (!measure(velk, {"version", "--json"}, runs, v)) {
    std::fprintf(stderr, "cli_bench: %s version --json failed\n", velk.c_str());
    return 1;
  }
  if (!measure("true", {}, runs, t)) {
    std::fprintf(stderr, "cli_bench: true failed\n");
    return 1;
  }
  std::printf("runs per program: %d\n", runs);
  std::printf("velk version --json: median %.2f ms, p90 %.2f ms, min %.2f ms\n", v.median, v.p90,
              v.min);
  std::printf("true (reference):    median %.2f ms, p90 %.2f ms, min %.2f ms\n", t.median, t.p90,
              t.min);
  std::printf("ratio velk/true (median): %.1f\n", v.median / t.median);
  std::printf("goal: median under 15 ms -> %s\n", v.median < 15.0 ? "met" : "NOT met");
  return 0;
}
