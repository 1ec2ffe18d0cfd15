// test-labels: gui
// The Settings screen laid out by Qt offscreen, where the layout decides:
// the section strip flows onto further lines at a width of 300 with the body
// below its last line, and six tool cards make three rows of two in the
// 1040 x 700 window, each text given the room it needs (a card's column
// was once squeezed to its repair button's width).

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <set>

#include "desktop/reconciler.hpp"
#include "engine/tool_health.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/offscreen_window.hpp"
#include "support/view_fixture.hpp"
#include "views/root.hpp"
#include "views/settings.hpp"
#include "views/theme.hpp"

namespace velk::desktop {
namespace {

using Window = velk::testing::OffscreenWindow;

// The widgets a wrapping row holds, in order.
std::vector<QWidget*> items_of(QWidget* row) {
  std::vector<QWidget*> out;
  if (!row || !row->layout()) return out;
  for (int i = 0; i < row->layout()->count(); ++i)
    if (QWidget* w = row->layout()->itemAt(i)->widget()) out.push_back(w);
  return out;
}

std::vector<tools::Health> six_tools() {
  std::vector<tools::Health> out;
  for (const char* name : {"ffmpeg", "ffprobe", "oiiotool", "ocioconvert", "yt-dlp", "deno"}) {
    tools::Health h;
    h.name = name;
    h.available = true;
    h.status = std::string(tools::kStatusOk);
    h.version =
        std::string(name) + " version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the developers";
    h.architectures = {"x86_64"};
    h.path = std::filesystem::path("/usr/bin") / name;
    h.origin = "PATH";
    out.push_back(std::move(h));
  }
  return out;
}

TEST(SettingsLayout, TheStripWrapsAtWidth300AndTheBodyStartsBelowIt) {
  velk::testing::ViewFixture f;
  for (const int width : {1200, 300}) {
    SCOPED_TRACE(width);
    Window win({width, 700});
    win.show(views::settings_view(f.s()));
    std::set<int> tops;
    int bottom = 0;
    for (int i = 0; i < 6; ++i) {
      const QRect b = win.rect_of("section-" + std::to_string(i));
      ASSERT_FALSE(b.isNull()) << i;
      EXPECT_LE(b.right(), width - 1) << "button " << i << " stays inside the page";
      tops.insert(b.top());
      bottom = std::max(bottom, b.bottom());
    }
    if (width == 300) {
      EXPECT_GT(tops.size(), 1u) << "the buttons lie on more than one line";
    } else {
      EXPECT_EQ(tops.size(), 1u);
    }
    auto* scroll = win.host.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(win.rect_of(scroll).top(), bottom) << "the body starts below the strip";
    EXPECT_LE(win.rect_of(scroll).right(), width - 1);
  }
}

// Each text of a card is given its whole width up to the card's, and the
// height its lines need at that width.
void expect_texts_unsqueezed(QWidget* card) {
  const int inner = card->width() - 2 * 17;  // padding 16 and the border
  for (QWidget* w : card->findChildren<QWidget*>()) {
    const QString text = drawn_text(w);
    if (text.isEmpty() || w->isHidden()) continue;
    SCOPED_TRACE(text.toStdString());
    EXPECT_GE(w->width(), std::min(w->sizeHint().width(), inner));
    EXPECT_GE(w->height(),
              w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height());
  }
}

TEST(SettingsLayout, SixToolCardsMakeThreeRowsOfTwoAt1040x700) {
  velk::testing::ViewFixture f;
  shell::AppState& s = f.s();
  s.form.tool_path_details = true;
  s.nav.tab = shell::Tab::Settings;
  s.nav.settings_section = static_cast<std::uint8_t>(views::SettingsSection::MediaToolsSection);
  s.tools.tool_health = six_tools();
  Window win({1040, 700});
  win.show(views::root_view(s));
  const std::vector<QWidget*> cards = items_of(win.r.widget_by_key("tool-rows"));
  ASSERT_EQ(cards.size(), 6u);
  std::vector<QRect> at;
  for (QWidget* c : cards) {
    at.push_back(win.rect_of(c));
    expect_texts_unsqueezed(c);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(at[i].width(), 300);
    EXPECT_EQ(at[i].top(), at[i - i % 2].top()) << "the second card of a row shares its line";
    EXPECT_EQ(at[i].left(), at[i % 2].left()) << "cards stand in two columns";
  }
  EXPECT_EQ(at[1].left() - at[0].right() - 1, 12);
  EXPECT_GT(at[2].top(), at[0].bottom());
  EXPECT_GT(at[4].top(), at[2].bottom());
  EXPECT_EQ(at[2].top() - at[0].bottom() - 1, 12);
}

}  // namespace
}  // namespace velk::desktop
