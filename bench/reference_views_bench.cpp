// The Reference screen during playback and the Convert screen's input list,
// offscreen at 1440 x 900: a pass of the whole window every 16 ms of
// playback (segment mode with the clip range editor, the scene-split tab
// with 150 scene boxes ticked; each pass moves the playhead and shows a new
// 640 x 360 frame), built and reconciled; and an unchanged reconcile of the
// Convert screen listing 200 of 250 inputs (the whole window, and the
// sources column alone).

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "view_bench_support.hpp"
#include "views/root.hpp"
#include "views/workflow_layout.hpp"

namespace {

namespace shell = velk::shell;

using velk::bench::pct;

const std::string kLink = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// State for the playback passes. main changes it in place between passes, moving only the playhead
// and the frame, so all that is set here stays constant through the run.
std::unique_ptr<shell::AppState> reference_state() {
  auto s = velk::bench::quiet_view_state();
  s->nav.tab = shell::Tab::Reference;
  s->nav.active_mode = shell::WorkflowMode::Reference;
  s->nav.reference_panel_section = 1;
  s->tools.tool_paths = velk::tools::ToolPaths{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};
  s->form.explicit_output_dir = "/tmp";
  s->form.reference_link_text = kLink;
  s->form.reference_output_mode = 1;
  s->preview.reference_preview.link_text = kLink;
  velk::metadata::Metadata meta;
  meta.title = "A reference clip";
  meta.duration = 600;
  s->preview.reference_preview.metadata = meta;
  velk::MediaInfo media;
  media.path = "/cache/reference/proxy.mp4";
  media.duration = 600;
  media.fps = 24;
  media.width = 1280;
  media.height = 720;
  s->preview.reference_editor_media = media;
  // Scenes of 4 s laid end to end: scene 0 is 0 to 4 s and scene 149 is 596 to 600 s, which ends
  // exactly at the 600 s duration above. The ticked set holds scene indices, here 0 to 149.
  for (int i = 0; i < 150; ++i) {
    s->form.scenes.push_back({i * 4.0, i * 4.0 + 4.0});
    s->form.checked_scenes.insert(static_cast<std::size_t>(i));
  }
  s->form.scene_export_scope = "checked_scenes";
  // The clip range is kept as form text, in seconds. It has to enclose the playhead that main
  // moves, which runs from 10 s to just under 15 s.
  s->form.trim_start_text = "10.000000";
  s->form.trim_end_text = "40.000000";
  s->preview.playing = true;
  return s;
}

std::unique_ptr<shell::AppState> list_state() {
  auto s = velk::bench::quiet_view_state();
  // Four bytes a pixel: 48 * 28 * 4 = 5,376 bytes, the size that the width and height given to
  // make_image call for.
  const std::string pixels(48 * 28 * 4, '\x60');
  for (int i = 0; i < 250; ++i) {
    std::filesystem::path p = "/media/shot_" + std::to_string(i) + ".mov";
    s->form.inputs.push_back({p});
    shell::Thumbnail thumb;
    thumb.caption = "H.264 · 4.0 s";
    // Even inputs get a picture and odd ones only a caption, so the list mixes both kinds of row,
    // 125 of each over the 250 inputs.
    if (i % 2 == 0) thumb.image = shell::make_image(pixels, true, 48, 28);
    // Keyed by the same path that went into the inputs, which ties a thumbnail to its row.
    s->preview.input_thumbnails[p] = thumb;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);

  auto s = reference_state();
  QWidget host;
  host.resize(1440, 900);
  // Declared after its host, and the host after the QApplication, so destruction runs in reverse:
  // reconciler, widget, application. The handler drops each message, so nothing the views send can
  // alter the state.
  velk::desktop::Reconciler r(&host, [](shell::Message) {});
  host.show();
  // Untimed first pass, so the loop below measures updates to a window that is already filled.
  r.sync(velk::views::root_view(*s));
  QApplication::processEvents();

  const std::string frame_pixels(640 * 360 * 4, '\x40');
  std::vector<double> passes;
  std::vector<double> builds;
  for (int i = 0; i < 300; ++i) {
    // Steps of 1/60 s: pass 0 is at 10.0 s and pass 299 at about 14.98 s, inside the clip range of
    // 10 to 40 s.
    s->preview.scrub_time = 10.0 + i / 60.0;
    // A new image on each pass, though the bytes are the same. It is made before the clock starts,
    // so its cost is in neither figure.
    s->preview.preview_frame = shell::make_image(frame_pixels, true, 640, 360);
    const auto t0 = velk::bench::Clock::now();
    const shell::Element e = velk::views::root_view(*s);
    // Both samples count from the one t0: this one ends after the build, the next after the
    // reconcile. A pass therefore includes its build, and the difference between the two is the
    // reconcile.
    builds.push_back(velk::bench::seconds_since(t0) * 1e3);
    r.sync(e);
    passes.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  auto l = list_state();
  QWidget list_host;
  list_host.resize(1440, 900);
  // A host and reconciler of its own, so the list is compared with its own previous tree and not
  // with the Reference screen's.
  velk::desktop::Reconciler lr(&list_host, [](shell::Message) {});
  list_host.show();
  lr.sync(velk::views::root_view(*l));
  QApplication::processEvents();
  std::vector<double> unchanged;
  for (int i = 0; i < 200; ++i) {
    // Unlike the playback loop, the build stays outside the timed part; the state does not change,
    // so sync gets an equal tree on each pass.
    const shell::Element e = velk::views::root_view(*l);
    const auto t0 = velk::bench::Clock::now();
    lr.sync(e);
    unchanged.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  // The column alone, as its responsive node reconciles it.
  QWidget column_host;
  // The same 560 x 900 that is passed to the layout function below; change them together, or the
  // tree is built for a size its host does not have.
  column_host.resize(560, 900);
  velk::desktop::Reconciler cr(&column_host, [](shell::Message) {});
  column_host.show();
  cr.sync(velk::views::sources_editor_layout(*l, {560, 900}));
  QApplication::processEvents();
  std::vector<double> column_unchanged;
  for (int i = 0; i < 200; ++i) {
    const shell::Element e = velk::views::sources_editor_layout(*l, {560, 900});
    const auto t0 = velk::bench::Clock::now();
    cr.sync(e);
    column_unchanged.push_back(velk::bench::seconds_since(t0) * 1e3);
  }

  // The targets are only printed. The exit code is 0 whether or not they are met, so a caller has
  // to read the figures.
  std::printf(
      "Reference playback pass (editor, tab 1, 150 boxes), build + reconcile: median %.3f ms, "
      "p99 %.3f ms (target 2 / 5); of it the build: median %.3f ms\n",
      pct(passes, 0.5), pct(passes, 0.99), pct(builds, 0.5));
  std::printf(
      "Convert list of 200 rows, unchanged reconcile: median %.3f ms, p99 %.3f ms (target 1)\n",
      pct(unchanged, 0.5), pct(unchanged, 0.99));
  std::printf("  the sources column alone, unchanged reconcile: median %.3f ms, p99 %.3f ms\n",
              pct(column_unchanged, 0.5), pct(column_unchanged, 0.99));
  return 0;
}
