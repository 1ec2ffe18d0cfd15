// The Library cards offscreen: 5,000 items, 24 cards on the page, the view
// reconciled into real card widgets. An inline-preview frame of the first
// card (new frame, view pass, sync, paint) must repaint that card alone
// (paint counts of all 24) within 1 ms median.
//
// Usage: library_card_bench [rounds]   (default 200)

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_support.hpp"
#include "desktop/fonts.hpp"
#include "desktop/library_card_widget.hpp"
#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "view_bench_support.hpp"
#include "views/library_screen.hpp"

namespace {

namespace shell = velk::shell;

// Thumbnails are keyed by the paths of the first 24 items and read those paths back from the
// settings, so they can be added only after the store has moved there.
std::unique_ptr<shell::AppState> library_state() {
  auto s = velk::bench::quiet_view_state();
  s->nav.tab = shell::Tab::Library;
  velk::state::StateStore store{"/state", velk::state::default_state()};
  for (int i = 0; i < 5000; ++i)
    store.state.library.push_back({"/projects/show/shots/sh" + std::to_string(i) + "/comp.mov",
                                   std::nullopt, 1'700'000'000u + static_cast<unsigned>(i), "mov"});
  s->settings.state_store = std::move(store);
  for (int i = 0; i < 24; ++i) {
    const auto& item = std::get<velk::state::StateStore>(s->settings.state_store).state.library[i];
    shell::Thumbnail t;
    t.caption = "1920×1080 · 4.0초";
    // 160 × 90 pixels at four bytes each make 57,600 bytes. The fill i * 9 ends at 207 for i = 23,
    // so it never wraps and each card gets its own byte.
    t.image = shell::make_image(std::string(std::size_t{160} * 90 * 4, static_cast<char>(i * 9)),
                                true, 160, 90);
    s->preview.library_thumbnails[item.path] = t;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so such an argument, like any below 10, runs 10
  // rounds.
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  // Must come before QApplication, which picks its platform when constructed. The last argument,
  // 0, keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  (void)velk::desktop::register_embedded_fonts();
  velk::desktop::register_library_card_widget();

  auto s = library_state();
  const std::filesystem::path first =
      std::get<velk::state::StateStore>(s->settings.state_store).state.library[0].path;
  s->preview.library_preview.shown = first;
  QWidget host;
  host.resize(800, 4000);
  velk::desktop::Reconciler r(&host, [](shell::Message) {});
  r.sync(velk::views::library_view(*s, 780));
  host.show();
  QApplication::processEvents();
  // The card has no meta-object of its own, so findChildren cannot tell it apart.
  std::vector<velk::desktop::LibraryCardWidget*> cards;
  // The timed loop uses these pointers after each sync, so it relies on the reconciler keeping the
  // same widgets while only the preview frame changes.
  for (QWidget* w : host.findChildren<QWidget*>())
    if (auto* c = dynamic_cast<velk::desktop::LibraryCardWidget*>(w)) cards.push_back(c);
  if (cards.size() != 24) {
    std::fprintf(stderr, "%zu cards, not 24\n", cards.size());
    return 1;
  }
  std::vector<double> frame_ms;
  long long others = 0, own = 0;
  for (int i = 0; i < rounds; ++i) {
    std::vector<std::uint64_t> before;
    for (const auto* c : cards) before.push_back(c->paint_count());
    const auto t0 = velk::bench::Clock::now();
    // The fill follows i, so two rounds in a row never show the same pixels. Building the image
    // counts as part of the frame.
    s->preview.library_preview.frame = shell::make_image(
        std::string(std::size_t{160} * 90 * 4, static_cast<char>(i)), true, 160, 90);
    r.sync(velk::views::library_view(*s, 780));
    // Delivers pending repaints inside the timed span and before the paint counts are read again.
    QApplication::processEvents();
    frame_ms.push_back(velk::bench::seconds_since(t0) * 1e3);
    for (std::size_t k = 0; k < cards.size(); ++k) {
      const std::uint64_t painted = cards[k]->paint_count() - before[k];
      (cards[k]->model().path == first ? own : others) += static_cast<long long>(painted);
    }
  }
  std::printf("inline-preview frame, 24 cards: median %.3f ms p99 %.3f ms (goal <= 1 ms)\n",
              velk::bench::pct(frame_ms, 0.5), velk::bench::pct(frame_ms, 0.99));
  // The preview card's paints are averaged but the others are a plain total: over 200 rounds one
  // stray paint shows as 1, where its average would be 0.005.
  std::printf(
      "paints per frame: the preview card %.2f, the other 23 cards %lld in all (goal 1, 0)\n",
      static_cast<double>(own) / rounds, others);
  shell::release_app_state(*s);
  // The time and paint goals are only printed; a wrong card count is what gives exit code 1.
  return 0;
}
