// Loads and saves a state of 10,000 library items through the store and
// compares the time with a plain nlohmann::json parse and dump of the same
// document. Goal: store load + save under 2x the nlohmann figure.
//
// Usage: state_store_bench [rounds]   (default 15; the median round counts)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "records/state_store.hpp"

namespace fs = std::filesystem;
using velk::state::LibraryItem;

namespace {

using Clock = std::chrono::steady_clock;

// Builds the document to measure, with every field derived from the index, so each run gets the
// same input. Item 100 gets the path .../project_00002/shot_0100_v2.mp4 and the source
// /mnt/footage/day1/A003_C100.mov.
velk::state::State big_state(std::size_t items) {
  velk::state::State s;
  static const char* kKinds[] = {"mp4", "gif", "mov", "directory", "png"};
  for (std::size_t i = 0; i < items; ++i) {
    LibraryItem item;
    item.path = fmt::format("/home/user/Videos/렌더 결과/project_{:05}/shot_{:04}_v{}.{}", i / 50,
                            i, i % 7, kKinds[i % 5]);
    // Items 0, 3, 6 and so on keep no source, so both the set and the unset case go through
    // reading and writing.
    if (i % 3 != 0)
      item.source = fmt::format("/mnt/footage/day{}/A{:03}_C{:03}.mov", i % 9, i % 97, i);
    item.created_at = 1700000000 + i * 37;
    item.kind = kKinds[i % 5];
    s.library.push_back(std::move(item));
  }
  // The min keeps the end iterator inside the library when fewer than 1000 items are asked for.
  s.history.assign(s.library.begin(), s.library.begin() + std::min<std::size_t>(1000, items));
  s.presets.push_back({"웹용 GIF", nlohmann::json{{"crf", "20"}, {"fps", "15"}, {"width", "640"}}});
  s.settings.output_dir = "/home/user/Videos/out";
  return s;
}

// Sorts its own copy, so the caller's samples keep their order. With an even count it returns the
// upper of the two middle values, and it needs at least one sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number; the lower bound of 1 then still leaves the medians
  // a sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  auto dir = velk::file_ops::TempDir::create(fs::temp_directory_path(), "velk-state-bench-");
  if (!dir) {
    std::fprintf(stderr, "temporary folder: %s\n", dir.error().c_str());
    return 1;
  }
  velk::state::StateStore seed{dir->path(), big_state(10000)};
  // This save puts the file in place that load_state reads in the first round.
  if (auto r = velk::state::save_state(seed); !r) {
    std::fprintf(stderr, "seed save: %s\n", r.error().c_str());
    return 1;
  }
  const std::string text = *velk::state::state_to_json(seed.state);

  std::vector<double> store_ms, memory_ms, nlohmann_ms;
  for (int i = 0; i < rounds; ++i) {
    auto t = Clock::now();
    // Each round saves what it has just loaded, so the next round starts from the same content.
    auto store = velk::state::load_state(dir->path());
    if (!store || !velk::state::save_state(*store)) {
      std::fprintf(stderr, "store round failed\n");
      return 1;
    }
    store_ms.push_back(ms_since(t));

    t = Clock::now();
    auto state = velk::state::read_state(text);
    auto again = state ? velk::state::state_to_json(*state) : velk::Result<std::string>{};
    // Comparing lengths is a cheap check that the round trip lost nothing; it does not compare the
    // content.
    if (!state || !again || again->size() != text.size()) {
      std::fprintf(stderr, "in-memory round failed\n");
      return 1;
    }
    memory_ms.push_back(ms_since(t));

    t = Clock::now();
    const std::string dumped = nlohmann::json::parse(text).dump(2);
    if (dumped.empty()) return 1;
    nlohmann_ms.push_back(ms_since(t));
  }

  const double store = median(store_ms);
  const double memory = median(memory_ms);
  const double base = median(nlohmann_ms);
  std::printf("state.json: %zu bytes, 10000 library items, %d rounds (medians)\n", text.size(),
              rounds);
  std::printf("store load + save (file, fsync, rename): %8.2f ms\n", store);
  std::printf("read_state + state_to_json (in memory):  %8.2f ms\n", memory);
  std::printf("nlohmann::json parse + dump(2):          %8.2f ms\n", base);
  std::printf("ratio store / nlohmann:     %.2f (goal < 2)\n", store / base);
  std::printf("ratio in-memory / nlohmann: %.2f\n", memory / base);
  // Exit code 0 means the goal was met and 2 that it was missed (a ratio of exactly 2.0 misses); 1
  // is kept for failed steps.
  return store / base < 2.0 ? 0 : 2;
}
