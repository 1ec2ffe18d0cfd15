// The workflow settings sections at kind 6 with 600 colour spaces and 150
// ticked scenes, offscreen at 1440 x 900: the output-settings build with a
// search text, the scene section build, an unchanged reconcile, a keystroke
// that narrows the colour-space lists from 600 to 40 options and the one that
// widens them back (both refills), and a CRF step from message to repaint.

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_support.hpp"
#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"
#include "view_bench_support.hpp"
#include "views/output_settings.hpp"
#include "views/scene_section.hpp"
#include "views/workflow_panel.hpp"

namespace {

namespace shell = velk::shell;
namespace views = velk::views;

double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

std::unique_ptr<shell::AppState> sections_state() {
  auto s = velk::bench::quiet_view_state();
  s->form.conversion_kind = shell::ConversionKind::ExrExtract;
  s->form.colour_spaces.clear();
  // 600 spaces in 15 families; the 40 of family "Camera 07" match "camera 07".
  for (int i = 0; i < 600; ++i) {
    char family[32];
    std::snprintf(family, sizeof family, "Camera %02d", i % 15);
    s->form.colour_spaces.push_back({"Space " + std::to_string(599 - i), family, i % 11 == 0});
  }
  s->form.input_space_text = "Space 10";
  for (int i = 0; i < 150; ++i) {
    s->form.scenes.push_back({i * 2.0, i * 2.0 + 1.5});
    s->form.checked_scenes.insert(static_cast<std::size_t>(i));
  }
  s->form.scene_export_scope = "checked_scenes";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  auto s = sections_state();

  s->form.colour_space_search_text = "camera 07";
  std::vector<double> output_build;
  std::vector<double> scene_build;
  for (int i = 0; i < 300; ++i) {
    auto t0 = velk::bench::Clock::now();
    shell::Element e = views::output_settings_section(*s);
    output_build.push_back(velk::bench::seconds_since(t0) * 1e6);
    t0 = velk::bench::Clock::now();
    shell::Element scenes = views::scene_section(*s);
    scene_build.push_back(velk::bench::seconds_since(t0) * 1e6);
  }
  s->form.colour_space_search_text.clear();

  QWidget host;
  host.resize(1440, 900);
  velk::desktop::Reconciler r(&host, [](shell::Message) {});
  host.show();
  r.sync(views::workflow_settings_panel(*s));
  QApplication::processEvents();
  std::vector<double> unchanged;
  for (int i = 0; i < 100; ++i) {
    const shell::Element e = views::workflow_settings_panel(*s);
    const auto t0 = velk::bench::Clock::now();
    r.sync(e);
    unchanged.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  // A keystroke: the state changes, the panel is built and reconciled, and
  // the window repaints.
  std::vector<double> narrow;
  std::vector<double> widen;
  for (int i = 0; i < 40; ++i) {
    s->form.colour_space_search_text = i % 2 ? "" : "camera 07";
    const auto t0 = velk::bench::Clock::now();
    r.sync(views::workflow_settings_panel(*s));
    host.repaint();
    (i % 2 ? widen : narrow).push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  s->form.conversion_kind = shell::ConversionKind::Video;
  r.sync(views::workflow_settings_panel(*s));
  QApplication::processEvents();
  std::vector<double> crf_step;
  for (int i = 0; i < 100; ++i) {
    const auto t0 = velk::bench::Clock::now();
    shell::app_update(*s, shell::msg::CrfChanged{static_cast<std::uint8_t>(10 + i % 40)});
    r.sync(views::workflow_settings_panel(*s));
    host.repaint();
    crf_step.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  std::printf("output settings build (kind 6, 600 spaces, query): median %.1f us (target 300)\n",
              pct(output_build, 0.5));
  std::printf("scene section build (150 ticked scenes): median %.1f us (target 300)\n",
              pct(scene_build, 0.5));
  std::printf("unchanged reconcile: median %.3f ms, p99 %.3f ms (target 1 / 3)\n",
              pct(unchanged, 0.5), pct(unchanged, 0.99));
  std::printf("keystroke 600 -> 40: median %.2f ms; 40 -> 600: median %.2f ms (target 10)\n",
              pct(narrow, 0.5), pct(widen, 0.5));
  std::printf("CRF step, message to repaint: median %.3f ms (target 2)\n", pct(crf_step, 0.5));
  return 0;
}
