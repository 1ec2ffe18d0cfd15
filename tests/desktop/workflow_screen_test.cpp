// test-labels: gui
// The workflow screen laid out by Qt offscreen at 1040 x 700 and 1440 x 900,
// where the layout decides: the grid preview's cells lie inside the canvas at
// the grid's aspect ratio, and the primary button keeps its 205 pixels
// beside a long summary on both tabs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "desktop/reconciler.hpp"
#include "engine/grid.hpp"
#include "shell/app_boot.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"
#include "support/offscreen_window.hpp"
#include "support/view_fixture.hpp"
#include "views/root.hpp"
#include "views/theme.hpp"
#include "views/workflow.hpp"

namespace velk::desktop {
namespace {

struct Window : velk::testing::OffscreenWindow {
  using OffscreenWindow::OffscreenWindow;
  void show(const shell::AppState& s) { OffscreenWindow::show(views::root_view(s)); }
};

const QSize kSizes[] = {{1040, 700}, {1440, 900}};

void add_inputs(shell::AppState& s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::filesystem::path p = "/media/shots/sq010_sh" + std::to_string(i) + "0_comp.mov";
    s.form.inputs.push_back({p});
    shell::Thumbnail t;
    t.image = shell::make_image(std::string(64 * 36 * 4, '\x7f'), true, 64, 36);
    s.preview.input_thumbnails[p] = std::move(t);
  }
}

TEST(WorkflowLayout, GridCellsLieInsideTheCanvasAtTheGridsAspect) {
  struct Case {
    const char *columns, *rows, *width, *height;
    std::size_t inputs, cells;
  };
  const Case cases[] = {{"2", "2", "1920", "1080", 5, 4},
                        {"10", "10", "320", "180", 100, 100},
                        {"4", "1", "1080", "1920", 3, 4}};
  for (const QSize size : kSizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << size.width() << "x" << size.height() << " " << c.columns << "x" << c.rows);
      velk::testing::ViewFixture f;
      shell::AppState& s = f.s();
      s.nav.tab = shell::Tab::Grid;
      s.nav.active_mode = shell::WorkflowMode::Grid;
      s.nav.form_mode = shell::WorkflowMode::Grid;
      s.form.columns_text = c.columns;
      s.form.rows_text = c.rows;
      s.form.grid_sizing_text = std::string(shell::grid_sizing_text::kCellSize);
      s.form.cell_width_text = c.width;
      s.form.cell_height_text = c.height;
      add_inputs(s, c.inputs);
      Window win(size);
      win.show(s);
      QWidget* canvas = win.r.widget_by_key("grid-canvas");
      ASSERT_NE(canvas, nullptr);
      const QRect area = win.rect_of(canvas);
      EXPECT_GT(area.width(), 200);
      EXPECT_GT(area.height(), 150);
      const auto cells = canvas->findChildren<QPushButton*>();
      ASSERT_EQ(static_cast<std::size_t>(cells.size()), c.cells);
      const double aspect = std::stod(c.width) / std::stod(c.height);
      QRect all;
      for (const QPushButton* cell : cells) {
        const QRect r = win.rect_of(cell);
        EXPECT_TRUE(area.contains(r)) << "cell at " << r.x() << "," << r.y() << " " << r.width()
                                      << "x" << r.height() << " canvas " << area.x() << ","
                                      << area.y() << " " << area.width() << "x" << area.height();
        EXPECT_GT(r.width(), 0);
        // Whole pixels of a fractional cell: within a pixel of the aspect.
        EXPECT_NEAR(r.width(), r.height() * aspect, aspect + 1.0);
        all = all.united(r);
      }
      // The grid touches the limiting side of the canvas.
      EXPECT_TRUE(std::abs(all.width() - area.width()) <= std::stoi(c.columns) + 1 ||
                  std::abs(all.height() - area.height()) <= std::stoi(c.rows) + 1)
          << "grid " << all.width() << "x" << all.height() << " in " << area.width() << "x"
          << area.height();
    }
  }
}

// The preview once drew each thumbnail small at the top of its cell and the
// slot numbers at the top too, while the render fits each clip to the cell
// and centres it: a landscape clip fills its cell, a portrait one stands
// centred at full height, and an empty cell's number sits in the middle.
TEST(WorkflowLayout, GridCellsShowEachClipWhereTheRenderPutsIt) {
  velk::testing::ViewFixture f;
  shell::AppState& s = f.s();
  s.nav.tab = shell::Tab::Grid;
  s.nav.active_mode = shell::WorkflowMode::Grid;
  s.nav.form_mode = shell::WorkflowMode::Grid;
  s.form.columns_text = "3";
  s.form.rows_text = "1";
  s.form.grid_sizing_text = std::string(shell::grid_sizing_text::kCellSize);
  s.form.cell_width_text = "1920";
  s.form.cell_height_text = "1080";
  // No filled cell is selected, so none has a frame to keep clear of.
  s.form.selected_input = 2;
  const std::pair<std::uint32_t, std::uint32_t> sources[] = {{1920, 1080}, {720, 1280}};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::filesystem::path p = "/media/shots/shot_" + std::to_string(i) + ".mov";
    s.form.inputs.push_back({p});
    shell::Thumbnail t;
    // Thumbnails as the program makes them: the source fitted inside 320 x 180.
    const int tw = i == 0 ? 320 : 101, th = 180;
    t.image = shell::make_image(std::string(std::size_t(tw) * th * 4, '\x7f'), true,
                                static_cast<std::uint32_t>(tw), static_cast<std::uint32_t>(th));
    MediaInfo info;
    info.width = sources[i].first;
    info.height = sources[i].second;
    t.info = info;
    s.preview.input_thumbnails[p] = std::move(t);
  }
  Window win(QSize(1440, 900));
  win.show(s);
  QWidget* canvas = win.r.widget_by_key("grid-canvas");
  ASSERT_NE(canvas, nullptr);
  auto cells = canvas->findChildren<QPushButton*>();
  ASSERT_EQ(cells.size(), 3);
  std::sort(cells.begin(), cells.end(),
            [&](auto* a, auto* b) { return win.rect_of(a).x() < win.rect_of(b).x(); });
  const QRect cell = win.rect_of(cells[0]);
  const double scale = cell.width() / 1920.0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    QWidget* image = nullptr;
    for (QWidget* w : cells[i]->findChildren<QWidget*>())
      if (std::string(w->metaObject()->className()) == "QWidget" && w->sizeHint().height() == 180)
        image = w;
    ASSERT_NE(image, nullptr);
    const QRect r = win.rect_of(image), c = win.rect_of(cells[i]);
    const grid::CellFit fit = grid::fit_in_cell(sources[i].first, sources[i].second, {1920, 1080});
    EXPECT_NEAR(r.x() - c.x(), fit.x * scale, 1.5);
    EXPECT_NEAR(r.y() - c.y(), fit.y * scale, 1.5);
    EXPECT_NEAR(r.width(), fit.width * scale, 1.5);
    EXPECT_NEAR(r.height(), fit.height * scale, 1.5);
  }
  // The empty third cell: its slot number centred.
  QWidget* number = nullptr;
  for (QWidget* w : cells[2]->findChildren<QWidget*>())
    if (drawn_text(w) == "3") number = w;
  ASSERT_NE(number, nullptr);
  const QRect n = win.rect_of(number), c = win.rect_of(cells[2]);
  EXPECT_NEAR(n.center().y(), c.center().y(), 2);
  EXPECT_NEAR(n.center().x(), c.center().x(), 2);
}

TEST(WorkflowLayout, ThePrimaryButtonKeepsItsWidthBesideALongSummary) {
  for (const QSize size : kSizes) {
    for (const shell::Tab tab : {shell::Tab::Convert, shell::Tab::Grid}) {
      for (const UiLanguage lang : {UiLanguage::Ko, UiLanguage::En}) {
        SCOPED_TRACE(::testing::Message()
                     << size.width() << " tab " << int(tab) << " language " << int(lang));
        velk::testing::ViewFixture f;
        shell::AppState& s = f.s();
        s.settings.language = lang;
        s.nav.tab = tab;
        if (tab == shell::Tab::Grid) {
          s.nav.active_mode = shell::WorkflowMode::Grid;
          s.nav.form_mode = shell::WorkflowMode::Grid;
        }
        add_inputs(s, 3);
        s.form.explicit_output_dir = std::filesystem::path("/srv/" + std::string(120, 'd'));
        Window win(size);
        win.show(s);
        QWidget* primary = win.r.widget_by_key("primary-action");
        ASSERT_NE(primary, nullptr);
        const QRect r = win.rect_of(primary);
        EXPECT_EQ(r.width(), static_cast<int>(views::kPrimaryButtonWidth));
        EXPECT_LE(r.right(), size.width() - 1) << "inside the window";
      }
    }
  }
}

}  // namespace
}  // namespace velk::desktop
