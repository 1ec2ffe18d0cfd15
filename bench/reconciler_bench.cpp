// Reconciler passes offscreen at 1440 x 900 over a 750-node tree with 200
// rows: an unchanged pass (median, p99), a pass with 10 changed texts, and a
// theme switch.

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench_support.hpp"
#include "desktop/reconciler.hpp"
#include "views/busy.hpp"

namespace {

using velk::shell::Element;
namespace shell = velk::shell;

// 200 rows of a label and a value (600 nodes) plus a settings column.
Element convert_like(int changed) {
  std::vector<Element> rows;
  for (int i = 0; i < 200; ++i) {
    // Only rows with i < changed get the other value text, so convert_like(10) differs from
    // convert_like(0) in rows 0 to 9 and nowhere else.
    Element r = shell::row({shell::text_element("input_" + std::to_string(i) + ".mov"),
                            shell::text_element(i < changed ? "changed" : "1920x1080")},
                           8);
    r.key = "row-" + std::to_string(i);
    rows.push_back(std::move(r));
  }
  std::vector<Element> settings;
  // Each settings row is four nodes, 36 * 4 = 144; with the 600 above that is 744, and the
  // containers below bring the tree to about 750.
  for (int i = 0; i < 36; ++i) {
    settings.push_back(shell::row({shell::text_element("설정 " + std::to_string(i)),
                                   shell::button("선택", std::nullopt, "segment"),
                                   shell::text_input("24", "", nullptr)}));
  }
  return shell::row({shell::scrollable("workflow-sources", shell::column(std::move(rows))),
                     shell::scrollable("workflow-settings",
                                       velk::views::card(shell::column(std::move(settings))))});
}

// Takes the samples by value, so the sort leaves the caller's order alone. The index is cut down,
// not rounded: 200 samples at q = 0.99 give 0.99 * 199 = 197.01, so v[197]. `v` must hold at least
// one sample, because size() - 1 wraps around on an empty one.
double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin on construction. The last 0
  // keeps a value already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QWidget host;
  host.resize(1440, 900);
  velk::desktop::Reconciler r(&host, [](shell::Message) {});
  host.show();
  const Element base = convert_like(0);
  // The first sync and its events run untimed, so the cost of filling an empty host stays out of
  // the samples.
  r.sync(base);
  QApplication::processEvents();
  std::vector<double> unchanged, changed;
  for (int i = 0; i < 200; ++i) {
    // Built before the clock starts: the sample holds the reconcile alone, over a new tree with
    // equal content.
    const Element t = convert_like(0);
    const auto t0 = velk::bench::Clock::now();
    r.sync(t);
    unchanged.push_back(velk::bench::seconds_since(t0) * 1e3);
  }
  for (int i = 0; i < 50; ++i) {
    // Alternates between 0 and 10, so from i = 1 on each pass rewrites the ten texts: odd passes
    // set "changed", even ones put "1920x1080" back.
    const Element t = convert_like(i % 2 ? 10 : 0);
    const auto t0 = velk::bench::Clock::now();
    r.sync(t);
    changed.push_back(velk::bench::seconds_since(t0) * 1e3);
  }
  std::vector<double> themes;
  const char* names[] = {"light", "dark", "pro-dark"};
  for (int i = 0; i < 6; ++i) {
    const auto t0 = velk::bench::Clock::now();
    // Six passes go through the three names twice, so no pass repeats the theme of the one before
    // it.
    r.set_theme(velk::views::app_theme_named(names[i % 3]));
    // Inside the timed part, so work that the switch leaves to the event loop counts too.
    QApplication::processEvents();
    themes.push_back(velk::bench::seconds_since(t0) * 1e3);
  }
  std::printf("unchanged pass: median %.3f ms, p99 %.3f ms (target 1 / 3)\n", pct(unchanged, 0.5),
              pct(unchanged, 0.99));
  std::printf("10 changed texts: median %.3f ms (target 2)\n", pct(changed, 0.5));
  std::printf("theme switch: median %.1f ms (target 250)\n", pct(themes, 0.5));
  return 0;
}
