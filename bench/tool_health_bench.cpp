// The health check of all six tools against running their six version
// commands one after another. Target: the check costs at most 1.5 times the
// plain runs (it adds the candidate search, the header reads and ffmpeg's
// protocol query). Also shows what resolving the ffmpeg/ffprobe pair at once
// saves over resolving the two in turn.
//
// Usage: tool_health_bench [rounds]   (default 5; rounds are interleaved and
// the medians compared). Exits 1 when a tool is missing or the ratio is over
// the target.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velk;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const CancelFlag cancel;

  // The executables the check finds, run directly for the baseline.
  std::vector<tools::Health> found;
  for (std::string_view name : tools::kMediaToolNames) {
    auto h = tools::check_media_tool(name, cancel);
    if (!h || !h->available) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(),
                   h ? h->error.value_or("unavailable").c_str() : h.error().c_str());
      return 1;
    }
    found.push_back(std::move(*h));
  }

  std::vector<double> plain, check;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (const tools::Health& h : found) {
      const tools::VersionCommand cmd = tools::version_command(h.name);
      auto out = run_tool(*h.path, {std::string(cmd.argument)}, cancel, cmd.time_limit,
                          tools::kVersionStdoutLimit);
      if (!out) {
        std::fprintf(stderr, "%s: %s\n", h.name.c_str(), out.error().c_str());
        return 1;
      }
    }
    plain.push_back(ms_since(start));

    start = Clock::now();
    auto all = tools::check_all_media_tools(cancel);
    check.push_back(ms_since(start));
    if (!all) {
      std::fprintf(stderr, "check_all_media_tools: %s\n", all.error().c_str());
      return 1;
    }
  }

  // The pair every media command resolves first: both probes at once against one after
  // the other (shown for information; no target).
  std::vector<double> in_turn, pair;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    const bool both = tools::resolve_tool("ffmpeg") && tools::resolve_tool("ffprobe");
    in_turn.push_back(ms_since(start));
    start = Clock::now();
    const bool resolved = static_cast<bool>(tools::resolve_ffmpeg_pair());
    pair.push_back(ms_since(start));
    if (!both || !resolved) {
      std::fprintf(stderr, "ffmpeg/ffprobe did not resolve\n");
      return 1;
    }
  }

  const double p = median(plain), c = median(check), ratio = c / p;
  const double t = median(in_turn), q = median(pair);
  std::printf("rounds                         %d\n", rounds);
  std::printf("six version commands (median)  %.1f ms\n", p);
  std::printf("check_all_media_tools (median) %.1f ms\n", c);
  std::printf("ffmpeg, ffprobe in turn        %.1f ms\n", t);
  std::printf("resolve_ffmpeg_pair (median)   %.1f ms (ratio %.3f)\n", q, q / t);
  std::printf("ratio                          %.3f (target <= 1.5)\n", ratio);
  std::printf("%s\n", ratio <= 1.5 ? "PASS" : "FAIL");
  return ratio <= 1.5 ? 0 : 1;
}
