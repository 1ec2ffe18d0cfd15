// test-labels: tools gui
// Grid Maker end to end on the real engine: five generated 640x360 clips are
// picked, probed and thumbnailed by the real modules, and the preview drawn
// by Qt offscreen shows each in its cell, with an empty sixth slot; sizing by
// source lifts the cells to the 1280x720 minimum.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <set>

#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/form_rules.hpp"
#include "shell/library_listing.hpp"
#include "shell/shell_services.hpp"
#include "support/offscreen_app.hpp"
#include "support/preview_fakes.hpp"
#include "support/test_support.hpp"
#include "views/root.hpp"
#include "views/theme.hpp"

namespace velk::desktop {
namespace {

namespace fs = std::filesystem;
namespace msg = shell::msg;
using velk::testing::quote;
using velk::testing::sh;

TEST(WorkflowE2E, FiveGeneratedClipsFillTheGridPreview) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  velk::testing::offscreen_app();
  velk::testing::TempFolder tmp;
  velk::testing::ScopedEnv state_dir{"VELK_STATE_DIR", (tmp / "state").string()};
  std::vector<fs::path> clips;
  // The five made side by side; the shell waits for all and fails when any failed.
  std::string make, wait = "s=0;";
  for (int i = 1; i <= 5; ++i) {
    clips.push_back(tmp / fmt::format("shot_{}.mp4", i));
    make += fmt::format(
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 1 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p {} & p{}=$!; ",
        quote(clips.back()), i);
    wait += fmt::format(" wait $p{} || s=1;", i);
  }
  ASSERT_EQ(sh(make + wait + " exit $s"), 0);

  auto s = shell::app_boot(std::make_shared<const shell::ShellServices>(shell::default_services()))
               .state;
  ASSERT_TRUE(s->tools.tool_paths) << s->tools.tool_paths.error();
  (void)shell::app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(shell::Tab::Grid)});
  (void)shell::app_update(*s, msg::ColumnsChanged{"3"});
  (void)shell::app_update(*s, msg::RowsChanged{"2"});
  (void)shell::app_update(
      *s, msg::GridOutputSizeSelected{std::string(shell::grid_sizing_text::kSource)});
  (void)shell::app_update(*s, msg::InputsPicked{clips});
  ASSERT_TRUE(velk::testing::pump_until(
      *s, [&] { return s->jobs.input_thumbs_pending == 0 && !s->jobs.probe.running; }));
  ASSERT_EQ(s->form.inputs.size(), 5u);
  for (const fs::path& c : clips) {
    const shell::Thumbnail* t = shell::thumbnail_for(s->preview.input_thumbnails, c);
    ASSERT_NE(t, nullptr) << c;
    EXPECT_TRUE(t->image) << c << ": " << t->caption;
  }

  const Result<shell::GridLayout> layout = shell::grid_layout_from_form(*s);
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(layout->columns, 3u);
  EXPECT_EQ(layout->rows, 2u);
  EXPECT_EQ(layout->cell_width, 1280u);
  EXPECT_EQ(layout->cell_height, 720u);

  QWidget host;
  host.resize(1440, 900);
  Reconciler r(&host, [](shell::Message) {});
  r.set_theme(views::app_theme_named("pro-dark"));
  host.show();
  for (int i = 0; i < 2; ++i) {
    r.sync(views::root_view(*s));
    host.layout()->activate();
    QApplication::processEvents();
  }
  QWidget* canvas = r.widget_by_key("grid-canvas");
  ASSERT_NE(canvas, nullptr);
  const auto cells = canvas->findChildren<QPushButton*>();
  ASSERT_EQ(cells.size(), 6);
  const QImage shot = canvas->grab().toImage();
  int pictured = 0;
  for (const QPushButton* cell : cells) {
    // A cell with a thumbnail is enabled and draws more than its background
    // and one grey text: testsrc2's colour bars.
    const QRect at(cell->mapTo(canvas, QPoint(0, 0)), cell->size());
    std::set<QRgb> colours;
    for (int y = at.top(); y <= at.bottom(); y += 3)
      for (int x = at.left(); x <= at.right(); x += 3) colours.insert(shot.pixel(x, y));
    if (cell->isEnabled()) {
      ++pictured;
      EXPECT_GT(colours.size(), 50u) << "cell at " << at.x() << "," << at.y();
    } else {
      EXPECT_LT(colours.size(), 50u) << "the empty slot draws only its number";
    }
  }
  EXPECT_EQ(pictured, 5);
  EXPECT_NEAR(double(cells[0]->width()) / cells[0]->height(), 16.0 / 9.0, 0.05);
}

}  // namespace
}  // namespace velk::desktop
