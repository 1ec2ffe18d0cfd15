// test-labels: gui
// Pictures of the preview jobs' results for people to look at: Grid Maker
// with its input thumbnails (messages dispatched through the window runner
// over a fake engine), and the clip editor with its IN/OUT frames. The
// pictures are written to the folder VELK_SCREENS_DIR names (run under Xvfb
// with QT_QPA_PLATFORM=xcb for docs/screens); without it they are only drawn.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "desktop/reconciler.hpp"
#include "desktop/window_icon.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/offscreen_app.hpp"
#include "support/preview_fakes.hpp"
#include "views/clip_range_editor.hpp"
#include "views/theme.hpp"

namespace velk::desktop {
namespace {

namespace msg = shell::msg;
namespace fs = std::filesystem;

// Both tests call this before they make any widget, because Qt needs a QApplication to exist
// first. The callback registers the embedded fonts and drops the result, so a failed registration
// does not stop a test here.
QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

// A 320x180 JPEG: a hue per index with a darker band.
std::vector<std::uint8_t> jpeg(int index) {
  QImage img(320, 180, QImage::Format_RGB32);
  // Hues step by 47 degrees, so indexes 0 to 5 give 0, 47, 94, 141, 188 and 235; the modulo keeps
  // larger ones in range, as 8 gives 376 and wraps to 16.
  img.fill(QColor::fromHsv((index * 47) % 360, 160, 200));
  QPainter p(&img);
  p.fillRect(0, 120, 320, 40, QColor(20, 20, 20, 160));
  p.end();
  QByteArray bytes;
  // The buffer writes into `bytes` through a pointer, so `bytes` is declared first and outlives
  // it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "JPG");
  return {bytes.begin(), bytes.end()};
}

// A null image ends only this helper, not the calling test, though the test is still marked
// failed. With the variable set, the folder must already exist, or the write fails and so does the
// test.
void save(const QImage& image, const char* name) {
  ASSERT_FALSE(image.isNull());
  if (const char* dir = std::getenv("VELK_SCREENS_DIR")) {
    EXPECT_TRUE(image.save(QString::fromStdString((fs::path(dir) / name).string())));
  }
}

TEST(PreviewScreens, GridMakerWithInputThumbnails) {
  app();
  auto calls = std::make_shared<testing::ShellCalls>();
  auto log = std::make_shared<testing::PreviewLog>();
  shell::ShellServices services = testing::preview_services(calls, log);
  std::vector<std::vector<std::uint8_t>> pictures;
  for (int i = 0; i < 6; ++i) pictures.push_back(jpeg(i));
  // The lambda holds its own copy of the pictures, so it does not depend on the local vector.
  services.engine.extract_thumbnail = [pictures](const tools::ToolPaths&, const fs::path& path,
                                                 const fs::path&, const CancelFlag&) {
    previews::ThumbnailInfo info;
    // The last character of the stem picks the picture: "shot_01" gives 0 and "shot_06" gives 5.
    // This holds for single digits from 1 up.
    const int i = path.stem().string().back() - '1';
    info.summary = "1920×1080 · 4.000초 · h264";
    info.picture = pictures[static_cast<std::size_t>(i) % pictures.size()];
    return Result<previews::ThumbnailInfo>(info);
  };
  auto state = shell::app_boot(std::make_shared<const shell::ShellServices>(services)).state;
  // Must come before the runner is made, since `state` is moved into it and is null afterwards.
  state->settings.state_store = state::StateStore{"/state", state::default_state()};
  QtRunner runner(std::move(state), window_qicon(load_window_icon()));
  runner.window().show();
  runner.dispatch(msg::TabSelected{1});
  // Three columns by two rows make six cells, one for each input picked below.
  runner.dispatch(msg::ColumnsChanged{"3"});
  runner.dispatch(msg::RowsChanged{"2"});
  std::vector<fs::path> inputs;
  for (int i = 1; i <= 6; ++i) inputs.push_back("/shots/shot_0" + std::to_string(i) + ".mp4");
  runner.dispatch(msg::InputsPicked{inputs});
  // Grabbing before both the thumbnails and the probe are done could picture a half-filled grid.
  ASSERT_TRUE(testing::pump_until(runner.state(), [&] {
    return runner.state().jobs.input_thumbs_pending == 0 && !runner.state().jobs.probe.running;
  }));
  // The wait above was handed the state and not the runner, so one more message goes through the
  // runner before the grab.
  runner.dispatch(msg::Ignored{});
  QApplication::processEvents();
  EXPECT_EQ(runner.state().preview.input_thumbnails.size(), 6u);
  save(runner.window().grab().toImage(), "grid-thumbnails.png");
}

TEST(PreviewScreens, ClipEditorWithItsInAndOutFrames) {
  app();
  auto calls = std::make_shared<testing::ShellCalls>();
  auto log = std::make_shared<testing::PreviewLog>();
  auto s = testing::preview_state(calls, log);
  previews::EditAssets assets;
  assets.proxy = "/cache/proxy.mp4";
  assets.duration = 12;
  assets.fps = 24;
  s->form.edit_assets = assets;
  s->form.conversion_kind = shell::ConversionKind::Clip;
  MediaInfo media;
  media.path = "/shots/shot_01.mp4";
  media.duration = 12;
  media.fps = 24;
  s->preview.reference_editor_media = media;
  // The scenes meet end to end and fill the 12 seconds. Pressing index 1 picks the one from 4 to
  // 9.5, and 12 frames at 24 fps are a step of 0.5 s.
  s->form.scenes = {{0, 4}, {4, 9.5}, {9.5, 12}};
  (void)shell::app_update(*s, msg::SceneStripPressed{1});
  (void)shell::app_update(*s, msg::StepFrame{12});
  // Indexes 1 and 4 give hues 47 and 188, so the IN and OUT pictures are easy to tell apart.
  const auto in = jpeg(1);
  const auto out = jpeg(4);
  s->preview.range_frames =
      shell::RangeFrames{shell::make_image(std::string(in.begin(), in.end())),
                         shell::make_image(std::string(out.begin(), out.end()))};
  QWidget host;
  host.resize(960, 420);
  // Messages from the widgets are dropped: the view is drawn once from the state prepared above.
  Reconciler r(&host, [](shell::Message) {});
  r.set_theme(views::app_theme_named("pro-dark"));
  r.sync(views::clip_range_editor(*s, 960, 420, true));
  host.show();
  QApplication::processEvents();
  // IN stays at the pressed scene's start; the frame step does not move it.
  EXPECT_EQ(s->form.trim_start_text, "4.000000");
  save(host.grab().toImage(), "clip-editor.png");
}

}  // namespace
}  // namespace velk::desktop
