// test-labels: gui
// The root view laid out by Qt offscreen at 1440 x 900: the busy card's cancel
// button stays inside the 132-high slot and the logo keeps its idle place in
// every language and with an over-long multi-line title; a long path in the
// log wraps inside its entry.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QWidget>
#include <cstdlib>

#include "desktop/reconciler.hpp"
#include "shell/app_boot.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/shell_services.hpp"
#include "support/offscreen_window.hpp"
#include "support/view_fixture.hpp"
#include "views/root.hpp"

namespace velk::desktop {
namespace {

struct Window : velk::testing::OffscreenWindow {
  using OffscreenWindow::OffscreenWindow;
  // One pass, as a message does.
  void show(const shell::AppState& s) { OffscreenWindow::show(views::root_view(s), 1); }
};

QWidget* cancel_button(QWidget* slot) {
  for (QWidget* w : slot->findChildren<QWidget*>())
    if (w->inherits("QPushButton")) return w;
  return nullptr;
}

TEST(RootLayout, CancelStaysInsideTheSlotAndTheLogoKeepsItsPlace) {
  velk::testing::ViewFixture f;
  shell::AppState& s = f.s();
  Window win;
  win.show(s);
  const QRect idle_logo = win.rect_of("logo");
  ASSERT_FALSE(idle_logo.isNull());
  const std::string titles[] = {"인코딩", "가나다라마바사아자차카타파하가나다라",
                                "first line\nsecond line\n" + std::string(10000, 'w')};
  for (UiLanguage lang : {UiLanguage::Ko, UiLanguage::En, UiLanguage::Ja, UiLanguage::Zh}) {
    for (const std::string& title : titles) {
      SCOPED_TRACE(::testing::Message() << "language " << int(lang) << " title " << title.size());
      s.settings.language = lang;
      s.jobs.job.running = true;
      shell::busy_indicator_start(s.status, title, *f.now);
      win.show(s);
      const QRect slot = win.rect_of("busy-slot");
      EXPECT_EQ(slot.height(), 132);
      QWidget* cancel = cancel_button(win.r.widget_by_key("busy-slot"));
      ASSERT_NE(cancel, nullptr);
      const QRect button(cancel->mapTo(&win.host, QPoint(0, 0)), cancel->size());
      EXPECT_TRUE(slot.contains(button)) << "slot " << slot.y() << "+" << slot.height()
                                         << " button " << button.y() << "+" << button.height();
      EXPECT_EQ(win.rect_of("logo").y(), idle_logo.y());
      EXPECT_LE(win.rect_of("sidebar").width(), 200);
    }
  }
}

TEST(RootLayout, ALongPathInTheLogWrapsInsideItsEntry) {
  velk::testing::ViewFixture f;
  shell::AppState& s = f.s();
  s.nav.tab = shell::Tab::Logs;
  const std::string path = "/" + std::string(399, 'p');
  s.status.log_lines = {path};
  Window win;
  win.show(s);
  const QRect box = win.rect_of(std::string("0\x1f") + path);
  ASSERT_FALSE(box.isNull());
  EXPECT_LE(box.right(), 1440);
  EXPECT_GT(box.height(), 12 * 1.3 * 2) << "the path takes several lines";
}

}  // namespace
}  // namespace velk::desktop
