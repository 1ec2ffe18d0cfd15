// Wall time of `velk tools --json` with six fast fake tools (sh scripts
// selected through the VELK_<TOOL> overrides), and with the machine's real
// tools for reference. Target: the fake-tool run's median at most 1 s.
//
//   cli_tools_bench [path/to/velk] [rounds]
//
// Without a path the velk beside this benchmark is used (5 rounds). Exits 1
// when a run fails or the target is missed.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

using namespace velk::bench;

// A fake tool answering its version command, and for ffmpeg the protocol
// query with https and tls.
void write_fake(const fs::path& p, const std::string& name) {
  std::ofstream out(p);
  out << "#!/bin/sh\n";
  if (name == "ffmpeg") {
    out << "case \"$*\" in *-protocols*) printf 'Input:\\n  https\\n  tls\\nOutput:\\n'; exit 0;; "
           "esac\n";
  }
  out << "echo '" << name << " version 1.0'\n";
  out.close();
  fs::permissions(p, fs::perms::owner_all);
}

// Median wall time of `velk tools --json` over `rounds`; negative on a failed run.
double median_run(const fs::path& velk, int rounds) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    if (!spawn_and_wait(velk, {"tools", "--json"}, true)) return -1;
    times.push_back(seconds_since(t0));
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path velk = argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path() / "velk";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

  const double real = median_run(velk, rounds);

  const fs::path folder =
      fs::temp_directory_path() / ("velk-tools-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  for (const std::string name :
       {"ffmpeg", "ffprobe", "oiiotool", "ocioconvert", "yt-dlp", "deno"}) {
    write_fake(folder / name, name);
    std::string variable = "VELK_";
    for (char c : name) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ::setenv(variable.c_str(), (folder / name).c_str(), 1);
  }
  const double fake = median_run(velk, rounds);
  fs::remove_all(folder);

  std::printf(
      "velk tools --json, median of %d: fake tools %.3f s (target <= 1 s), real tools %.3f s\n",
      rounds, fake, real);
  if (fake < 0) {
    std::fprintf(stderr, "a run with the fake tools failed\n");
    return 1;
  }
  return fake <= 1.0 ? 0 : 1;
}
