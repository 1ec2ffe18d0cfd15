// test-labels: gui
// What the window opens takes the theme: in each theme a pick list's pop-up
// list, a text field's menu, a tooltip and Qt's file dialog are drawn open
// and their texts measured in the rendered image against the background
// they sit on: at least 4.5 : 1 everywhere (the light dialog of the toolkit
// under a dark theme's text colour came to about 1.1 : 1).

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <map>

#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "desktop/window_icon.hpp"
#include "shell/file_dialogs.hpp"
#include "support/offscreen_app.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"
#include "views/settings.hpp"

namespace velk::desktop {
namespace {

namespace fs = std::filesystem;
using shell::Message;
using shell::Task;
namespace msg = shell::msg;

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. The channels are made
// linear before they are weighted, since their stored values don't grow evenly with light. Alpha
// is ignored.
double luminance(QRgb c) {
  auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

// The order of the two colours doesn't matter, because the lighter one is put on top. The result
// runs from 1 for equal colours to 21 for black on white: 1.05 / 0.05.
double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text inside `r` of `image`: the most frequent colour
// there is the background; the text's strongest pixel is measured against it.
double text_contrast(const QImage& image, QRect r) {
  // Cuts the rectangle to the image, so that no pixel is read outside it.
  r &= image.rect();
  std::map<QRgb, int> counts;
  // Setting the alpha bits to full makes pixels of one colour share one entry, whatever alpha the
  // image holds for them.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  // A rectangle that misses the image gives 0, below any real contrast, so a wrongly placed area
  // fails the test instead of being passed over.
  if (counts.empty()) return 0;
  const QRgb back = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                    })->first;
  // Starts at 1, the contrast of a colour with itself, so an area without text stays at 1 and
  // fails the 4.5 limit. The strongest pixel is used because smoothed edges blend into the
  // background and would measure too low.
  double best = 1;
  for (const auto& [c, n] : counts) best = std::max(best, contrast(c, back));
  return best;
}

// The place of `w` in the coordinates of `window`, which are also those of an image grabbed from
// it. `w` must be a child of `window`, directly or further down, as mapTo requires.
QRect in_window(const QWidget* w, const QWidget* window) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// Runs the real window on faked services, with an update function that does one thing: if `dialog`
// holds a request, the next message opens it. The function keeps a pointer to this object, so a
// `Runner` must not be moved.
struct Runner {
  std::unique_ptr<QtRunner> runner;
  std::optional<shell::task_item::FileDialog> dialog;
  Runner() {
    // Has to come first, since the runner makes widgets, and those need the application and its
    // fonts.
    velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
    auto services = std::make_shared<const shell::ShellServices>(
        velk::testing::fake_services(std::make_shared<velk::testing::ShellCalls>()));
    runner = std::make_unique<QtRunner>(shell::app_boot(services).state,
                                        window_qicon(load_window_icon()), View{},
                                        [this](shell::AppState&, const Message&) {
                                          if (!dialog) return Task::none();
                                          Task t = Task::of(std::move(*dialog));
                                          // Moving the value out leaves the optional filled, so it
                                          // is emptied here; otherwise the next message would open
                                          // a dialog again.
                                          dialog.reset();
                                          return t;
                                        });
    // Has Qt draw the dialog itself, so that it is a widget the test can search and grab. A dialog
    // of the platform would be neither.
    runner->set_non_native_dialogs(true);
    runner->window().show();
  }
  // Changes the theme and the page directly in the state, then sends a message that carries no
  // change of its own, so that the runner takes up the new state before anything is measured.
  void show(std::string theme) {
    shell::AppState& s = runner->state();
    s.settings.theme_name = std::move(theme);
    s.nav.tab = shell::Tab::Settings;
    s.nav.settings_section = static_cast<std::uint8_t>(views::SettingsSection::DisplaySection);
    runner->dispatch(msg::Ignored{});
    QApplication::processEvents();
  }
};

// One window goes through the three themes in turn, so each round also checks that switching
// works. Whatever a round opens it closes again, or the next theme would find it still there.
TEST(PopupContrast, EveryOpenedSurfaceReadsInEveryTheme) {
  Runner r;
  velk::testing::TempFolder dir;
  for (const char* name : {"plate_0010.png", "plate_0020.jpg", "grade_ref.png"})
    velk::testing::write_file(dir / name, "x");
  fs::create_directories(dir / "renders");
  for (const char* theme : {"pro-dark", "dark", "light"}) {
    SCOPED_TRACE(theme);
    r.show(theme);
    QWidget& window = r.runner->window();

    // The pick list's pop-up: every row, the highlighted one among them.
    auto* combo = window.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
    QApplication::processEvents();
    // The pop-up list is a window of its own and doesn't appear in a picture of the main window,
    // so it is grabbed separately.
    QWidget* popup = view->window();
    const QImage list = popup->grab().toImage();
    ASSERT_GT(combo->count(), 1);
    for (int i = 0; i < combo->count(); ++i) {
      const QRect row = view->visualRect(view->model()->index(i, 0));
      // visualRect counts from the view's viewport, but the picture starts at the pop-up's corner,
      // so the row is moved by the difference.
      const QRect at(view->viewport()->mapTo(popup, row.topLeft()), row.size());
      EXPECT_GE(text_contrast(list, at), 4.5) << "pick list row " << i;
    }
    combo->hidePopup();

    // A text field's menu, with enabled and disabled entries.
    auto* field = new QLineEdit(&window);
    // The text gives the field something to act on, and as a child of the window it takes part in
    // the window's theme.
    field->setText(QStringLiteral("clip_0420"));
    field->show();
    QMenu* menu = field->createStandardContextMenu();
    menu->popup(window.mapToGlobal(QPoint(200, 200)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }));
    const QImage menu_image = menu->grab().toImage();
    int entries = 0;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator() || a->text().isEmpty()) continue;
      ++entries;
      EXPECT_GE(text_contrast(menu_image, menu->actionGeometry(a)), 4.5)
          << "menu entry " << a->text().toStdString();
    }
    // Makes sure the loop measured something: with no entries it would pass without a single
    // check.
    EXPECT_GT(entries, 3);
    menu->close();
    // The menu belongs to the caller of createStandardContextMenu, so it is deleted here, before
    // the field its entries act on.
    delete menu;
    delete field;

    // A tooltip shown for a widget of the window.
    QToolTip::showText(window.mapToGlobal(QPoint(300, 300)), QStringLiteral("작업 취소 · Cancel"),
                       combo);
    QWidget* tip = nullptr;
    // Qt doesn't make its tooltip class public, so the tip is looked for by class name among the
    // top-level widgets. It may appear a little later, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
      return tip != nullptr;
    }));
    const QImage tip_image = tip->grab().toImage();
    // Two pixels are left off on each side, so that the tip's border can't be taken for its text.
    EXPECT_GE(text_contrast(tip_image, tip_image.rect().adjusted(2, 2, -2, -2)), 4.5) << "tooltip";
    QToolTip::hideText();

    // Qt's own file dialog, as a task opens it: its list of names and its labels.
    r.dialog = shell::background_image_dialog(UiLanguage::En);
    // The start folder is set before the message goes out, because that message hands the request
    // over and empties `dialog`. The folder holds three files and one subfolder made above.
    r.dialog->start_folder = dir.path();
    r.runner->dispatch(msg::Ignored{});
    QFileDialog* dialog = r.runner->open_dialog();
    ASSERT_NE(dialog, nullptr);
    QAbstractItemView* names = nullptr;
    // The dialog has both a list and a tree for its names and shows one at a time; the visible one
    // is measured.
    for (const char* which : {"listView", "treeView"})
      if (auto* v = dialog->findChild<QAbstractItemView*>(QLatin1String(which));
          v && v->isVisible())
        names = v;
    ASSERT_NE(names, nullptr);
    // Qt reads the folder in the background, so the rows arrive after the dialog opens. Grabbing
    // earlier could catch an empty list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return names->model()->rowCount(names->rootIndex()) >= 3; }));
    QApplication::processEvents();
    const QImage dialog_image = dialog->grab().toImage();
    for (int i = 0; i < names->model()->rowCount(names->rootIndex()); ++i) {
      const QRect row = names->visualRect(names->model()->index(i, 0, names->rootIndex()));
      // Rows the view gives no place to have nothing to measure.
      if (!row.isValid()) continue;
      const QRect at(names->viewport()->mapTo(dialog, row.topLeft()), row.size());
      EXPECT_GE(text_contrast(dialog_image, at.intersected(dialog->rect())), 4.5)
          << "dialog name " << i;
    }
    int labels = 0;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      ++labels;
      EXPECT_GE(text_contrast(dialog_image, in_window(label, dialog)), 4.5)
          << "dialog label " << label->text().toStdString();
    }
    EXPECT_GT(labels, 0);
    // Closes the dialog and lets the events this causes run, before the next theme opens its own.
    dialog->reject();
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace velk::desktop
