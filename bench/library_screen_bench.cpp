// The Library screen over 5,000 items with 24 cards on the page: an unchanged
// view pass (the memoised match list reused) and a search keystroke (a new
// query each round, so the list is searched again); medians in milliseconds.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "view_bench_support.hpp"
#include "views/library_screen.hpp"

namespace {

namespace shell = velk::shell;

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values (index 100 of 200). The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::unique_ptr<shell::AppState> library_state() {
  auto s = velk::bench::quiet_view_state();
  s->nav.tab = shell::Tab::Library;
  velk::state::StateStore store{"/state", velk::state::default_state()};
  const char* kinds[] = {"mp4", "mov", "gif", "png", "mp3"};
  // Item 7 becomes .../sh7/renders/comp_v7.gif. As 40 is a multiple of 5, a version number goes
  // with one extension throughout, and each version occurs 125 times.
  for (int i = 0; i < 5000; ++i) {
    const std::string kind = kinds[i % 5];
    store.state.library.push_back(
        {"/projects/show/shots/sh" + std::to_string(i) + "/renders/comp_v" +
             std::to_string(i % 40) + "." + kind,
         std::filesystem::path("/projects/show/plates/sh" + std::to_string(i)),
         1'700'000'000u + static_cast<unsigned>(i), kind});
  }
  s->settings.state_store = std::move(store);
  // Thumbnails for the first page, some known missing.
  for (int i = 0; i < 300; ++i) {
    const auto& item = std::get<velk::state::StateStore>(s->settings.state_store).state.library[i];
    shell::Thumbnail t;
    // False for items 7, 57, 107, 157, 207 and 257, six of the 300.
    t.exists = i % 50 != 7;
    t.caption = "1920×1080 · 4.0초";
    t.image = shell::make_image(std::string(64, 'j'));
    s->preview.library_thumbnails[item.path] = t;
  }
  return s;
}

}  // namespace

int main() {
  auto s = library_state();
  const velk::views::LibraryGrid grid = velk::views::library_grid(1224);
  std::printf("columns %zu, card %.1f\n", grid.columns, grid.card_width);

  // No view pass runs before this loop, so its first round has no match list to reuse; the median
  // over 200 rounds hides that one.
  std::vector<double> unchanged;
  for (int i = 0; i < 200; ++i) {
    const auto t0 = velk::bench::Clock::now();
    // The element lives until the end of the round, after the time is taken, so destroying it is
    // not measured.
    const shell::Element e = velk::views::library_view(*s, 1224);
    unchanged.push_back(velk::bench::seconds_since(t0) * 1e3);
  }
  std::vector<double> keystroke;
  for (int i = 0; i < 60; ++i) {
    // Every path contains "comp_v"; "comp_v1" occurs in versions 1 and 10 to 19, which is 11 × 125
    // = 1,375 items. Alternating the two makes each query differ from the one before.
    s->library.library_search_text = (i % 2 == 0) ? "comp_v1" : "comp_v";
    const auto t0 = velk::bench::Clock::now();
    const shell::Element e = velk::views::library_view(*s, 1224);
    keystroke.push_back(velk::bench::seconds_since(t0) * 1e3);
  }
  std::printf("library view, 5000 items, 24 cards: unchanged pass median %.3f ms (target 1.5)\n",
              median(unchanged));
  std::printf("library view, search keystroke median %.3f ms (target 6)\n", median(keystroke));
  return 0;
}
