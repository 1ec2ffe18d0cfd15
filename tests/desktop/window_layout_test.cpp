// test-labels: gui tools
// The whole window laid out by Qt offscreen with real media (1920x1080,
// 1280x720, 720x1280 and 4096x2160 clips, probed and thumbnailed by the real
// tools) at 1040 x 700 and 1440 x 900, in the three themes and four
// languages, switched live in one window: no two visible widgets that carry
// text overlap, every text fits its widget or is elided, nothing is cut at
// the window's edge, the columns keep their minimum widths, and Convert's
// main row is split 5 : 6 wherever both columns fit.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QWidget>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "desktop/reconciler.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "previews/thumbnail.hpp"
#include "shell/app_boot.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/shell_services.hpp"
#include "shell/thumbnail_jobs.hpp"
#include "support/offscreen_window.hpp"
#include "support/test_support.hpp"
#include "support/view_fixture.hpp"
#include "views/root.hpp"
#include "views/settings.hpp"
#include "views/theme.hpp"
#include "views/workflow.hpp"

namespace velk::desktop {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempFolder;

// One probed and thumbnailed clip.
struct Clip {
  fs::path path;
  MediaInfo media;
  shell::Thumbnail thumbnail;
};

// The four clips, made once for the whole run.
const std::vector<Clip>& clips() {
  static TempFolder dir;
  static const std::vector<Clip> made = [] {
    std::vector<Clip> out;
    tools::ToolPaths tools;
    tools.ffmpeg = velk::testing::which("ffmpeg");
    tools.ffprobe = velk::testing::which("ffprobe");
    for (const char* size : {"1920x1080", "1280x720", "720x1280", "4096x2160"}) {
      Clip c;
      c.path = dir / (std::string("sq010_sh0420_comp_v003_") + size + ".mov");
      EXPECT_EQ(velk::testing::sh(
                    "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + std::string(size) +
                    ":rate=24:d=0.25 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                    velk::testing::quote(c.path)),
                0);
      CancelFlag never;
      Result<MediaInfo> media = probe_media(tools.ffprobe, c.path, never);
      EXPECT_TRUE(media) << (media ? "" : media.error());
      if (media) c.media = *media;
      Result<shell::Thumbnail> thumb =
          shell::thumbnail_of(previews::extract_thumbnail(tools, c.path, dir / "cache", never));
      EXPECT_TRUE(thumb) << (thumb ? "" : thumb.error());
      if (thumb) c.thumbnail = *thumb;
      out.push_back(std::move(c));
    }
    return out;
  }();
  return made;
}

QRect in_host(const QWidget* w, const QWidget* host) {
  return QRect(w->mapTo(host, QPoint(0, 0)), w->size());
}

// The part of `w` its ancestors let show, in host coordinates.
QRect visible_part(const QWidget* w, const QWidget* host) {
  QRect r = in_host(w, host);
  for (const QWidget* p = w->parentWidget(); p && p != host; p = p->parentWidget())
    r &= in_host(p, host);
  return r & host->rect();
}

bool in_scroll_area(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (qobject_cast<const QScrollArea*>(p)) return true;
  return false;
}

// The text a widget shows, empty for a widget that shows none.
QString carried_text(const QWidget* w) {
  if (const QString t = drawn_text(w); !t.isEmpty()) return t;
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (const auto* e = qobject_cast<const QLineEdit*>(w))
    return e->text().isEmpty() ? e->placeholderText() : e->text();
  return {};
}

// Whether a pick list's or a button's text fits it.
bool text_fits(const QWidget* w, const QString& text) {
  if (const auto* c = qobject_cast<const QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.frame = c->hasFrame();
    const QRect field =
        c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    return QFontMetrics(c->font()).horizontalAdvance(text) <= field.width() + 1;
  }
  return w->sizeHint().width() <= w->width() + 1;
}

struct Problems {
  std::vector<std::string> found;
  void add(std::string p) {
    if (found.size() < 40) found.push_back(std::move(p));
  }
};

std::string name_of(const QString& text) { return "\"" + text.left(40).toStdString() + "\""; }

struct Window : velk::testing::OffscreenWindow {
  using OffscreenWindow::OffscreenWindow;
  QSize asked;
  void show(const shell::AppState& s, QSize size) {
    asked = size;
    host.resize(size);
    r.set_theme(views::app_theme(s));
    OffscreenWindow::show(views::root_view(s));
  }
};

// Every check over the window as laid out now.
void check_window(const Window& win, Problems& out) {
  struct Carrier {
    const QWidget* w;
    QRect rect, shown;
    QString text;
  };
  std::vector<Carrier> carriers;
  for (const QWidget* w : win.host.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&win.host)) continue;
    const QString text = carried_text(w);
    if (text.trimmed().isEmpty()) continue;
    const QRect shown = visible_part(w, &win.host);
    if (shown.isEmpty()) continue;
    carriers.push_back({w, in_host(w, &win.host), shown, text});
  }
  const int width = win.host.width();
  // A layout whose minimum outgrows the window widens or heightens it: what
  // lies past the asked size is off the screen.
  if (win.host.size() != win.asked)
    out.add("the window grew to " + std::to_string(win.host.width()) + "x" +
            std::to_string(win.host.height()));
  for (const Carrier& c : carriers) {
    // Nothing is cut across: no screen scrolls sideways.
    if (c.shown.width() < c.rect.width() - 1 || c.rect.right() >= width)
      out.add("cut at the side: " + name_of(c.text));
    if (!in_scroll_area(c.w) && c.shown.height() < c.rect.height() - 1)
      out.add("cut below or above: " + name_of(c.text));
    // A text that elides asks for no minimum width.
    const bool elides = c.w->minimumSizeHint().width() == 0;
    if (qobject_cast<const QComboBox*>(c.w) || qobject_cast<const QAbstractButton*>(c.w)) {
      if (!text_fits(c.w, c.text)) out.add("does not fit: " + name_of(c.text));
    } else if (!qobject_cast<const QLineEdit*>(c.w) && !elides) {
      const bool fits = c.w->hasHeightForWidth()
                            ? c.w->heightForWidth(c.w->width()) <= c.w->height() + 1
                            : c.w->sizeHint().width() <= c.w->width() + 1;
      if (!fits) out.add("does not fit: " + name_of(c.text));
    }
  }
  // A scroll area shows at least the first text of its content whole.
  for (const QScrollArea* area : win.host.findChildren<QScrollArea*>()) {
    if (!area->isVisibleTo(&win.host) || area->widget() == nullptr) continue;
    const QWidget* content = area->widget();
    const Carrier* first = nullptr;
    int first_top = 0;
    for (const Carrier& c : carriers) {
      if (!content->isAncestorOf(c.w)) continue;
      const int top = c.w->mapTo(content, QPoint(0, 0)).y();
      if (first == nullptr || top < first_top) first = &c, first_top = top;
    }
    if (first != nullptr && first_top + first->rect.height() > area->viewport()->height() + 1)
      out.add("a scroll area shows less than its first text: " + name_of(first->text));
  }
  for (std::size_t i = 0; i < carriers.size(); ++i) {
    for (std::size_t j = i + 1; j < carriers.size(); ++j) {
      const Carrier &a = carriers[i], &b = carriers[j];
      if (a.w->isAncestorOf(b.w) || b.w->isAncestorOf(a.w)) continue;
      const QRect both = a.shown & b.shown;
      if (both.width() > 1 && both.height() > 1)
        out.add("overlap: " + name_of(a.text) + " and " + name_of(b.text));
    }
  }
  // Columns keep their minimum widths.
  for (const QWidget* w : win.host.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&win.host) || !w->layout() || in_scroll_area(w)) continue;
    const int least = std::min(w->minimumSizeHint().width(), w->maximumWidth());
    if (w->width() + 1 < least)
      out.add("narrower than its minimum: " + std::to_string(w->width()) + " < " +
              std::to_string(least) + " " + w->metaObject()->className());
  }
}

enum class Screen { Convert, ConvertClip, Grid, Feedback, Settings };

void put_on(shell::AppState& s, Screen screen, const Clip& clip) {
  s.form.inputs = {{clip.path}};
  s.preview.input_thumbnails = {{clip.path, clip.thumbnail}};
  s.preview.reference_editor_media = clip.media;
  s.form.conversion_kind = shell::ConversionKind::Video;
  s.jobs.job.running = false;
  switch (screen) {
    case Screen::Convert:
    case Screen::ConvertClip:
      s.nav.tab = shell::Tab::Convert;
      s.nav.active_mode = shell::WorkflowMode::Convert;
      s.form.conversion_kind = screen == Screen::ConvertClip ? shell::ConversionKind::Clip
                                                             : shell::ConversionKind::Video;
      break;
    case Screen::Grid:
      s.nav.tab = shell::Tab::Grid;
      s.nav.active_mode = shell::WorkflowMode::Grid;
      break;
    case Screen::Feedback:
      s.nav.tab = shell::Tab::Feedback;
      break;
    case Screen::Settings:
      // With a job running: the busy card in the sidebar.
      s.jobs.job.running = true;
      shell::busy_indicator_start(s.status, "H.264 인코딩", shell::state_now(s));
      s.nav.tab = shell::Tab::Settings;
      s.nav.settings_section = static_cast<std::uint8_t>(views::SettingsSection::DisplaySection);
      break;
  }
}

TEST(WindowLayout, EveryScreenFitsInEveryLanguageThemeSizeAndInput) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  ASSERT_EQ(clips().size(), 4u);
  const char* themes[] = {"pro-dark", "dark", "light"};
  const std::pair<UiLanguage, const char*> languages[] = {{UiLanguage::Ko, "ko"},
                                                          {UiLanguage::En, "en"},
                                                          {UiLanguage::Ja, "ja"},
                                                          {UiLanguage::Zh, "zh"}};
  const Screen screens[] = {Screen::Convert, Screen::ConvertClip, Screen::Grid, Screen::Feedback,
                            Screen::Settings};
  velk::testing::ViewFixture f;
  shell::AppState& s = f.s();
  Window win;
  std::size_t pass = 0;
  for (const QSize size : {QSize(1040, 700), QSize(1440, 900)}) {
    for (const Clip& clip : clips()) {
      for (const auto& [language, code] : languages) {
        for (const Screen screen : screens) {
          // Each theme meets every size, input and screen over the table.
          const char* theme = themes[pass++ % 3];
          s.settings.language = language;
          s.settings.theme_name = theme;
          put_on(s, screen, clip);
          win.show(s, size);
          Problems p;
          check_window(win, p);
          if (screen == Screen::Settings) {
            // The card's texts show whole, and its cancel button clears the logo.
            const QWidget* slot = win.r.widget_by_key("busy-slot");
            for (const QWidget* w : slot->findChildren<QWidget*>())
              if (drawn_text(w).endsWith(QChar(0x2026)))
                p.add("busy card text cut: " + name_of(drawn_text(w)));
            const QPushButton* cancel = slot->findChild<QPushButton*>();
            if (cancel == nullptr ||
                in_host(cancel, &win.host).bottom() + 4 > win.rect_of("logo").top())
              p.add("the cancel button touches the logo");
          }
          if (screen == Screen::Convert || screen == Screen::ConvertClip) {
            const QWidget* left = win.r.widget_by_key(views::kMainLeftKey);
            const QWidget* right = win.r.widget_by_key(views::kMainRightKey);
            if (left == nullptr || right == nullptr) {
              p.add("no main row");
            } else if (left->width() > left->minimumSizeHint().width() + 2 &&
                       right->width() > right->minimumSizeHint().width() + 2) {
              // Within 3 pixels of 5/11 of the two.
              if (std::abs(6 * left->width() - 5 * right->width()) > 33)
                p.add("main row " + std::to_string(left->width()) + " : " +
                      std::to_string(right->width()));
            }
          }
          if (!p.found.empty()) {
            std::string all;
            for (const std::string& line : p.found) all += "\n  " + line;
            ADD_FAILURE() << size.width() << "x" << size.height() << " " << code << " " << theme
                          << " " << clip.path.filename() << " screen " << int(screen) << all;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace velk::desktop
