// Redaction of a full log tail: 160 lines of 512 characters with a few
// private texts, through clean_report_text. Goal: ≤ 5 ms (median of rounds).
//
// Usage: error_report_bench [rounds]   (default 50)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "updates/error_report.hpp"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string log;
  for (int i = 0; i < 160; ++i) {
    std::string line = fmt::format("frame={:6} fps=25 q=28.0 size={:8}kB 프레임 ", i, i * 37);
    while (line.size() < 512) line += "abcdefghij";
    log += line.substr(0, 512) + "\n";
  }
  const std::vector<std::string> secrets = {"clip_final", "Documents", "renders", "userA"};
  std::vector<double> ms;
  std::size_t sink = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    sink += velk::updates::clean_report_text(log, secrets, 49'152).size();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  fmt::print("redaction of 160 x 512-character lines: median {:.3f} ms (goal <= 5 ms) [{}]\n",
             ms[ms.size() / 2], sink % 10);
  return 0;
}
