// test-labels: gui
// The reconciler against live widgets offscreen: what a pass keeps (caret,
// popup, scroll offset, widget identity), what it reverts, what it never
// emits, and how themes and text metrics come out in pixels.

#include "desktop/reconciler.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <cstdlib>

#include "views/icons.hpp"

// fontconfig keeps a cache allocation Qt's font database never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace velk::desktop {
namespace {

using shell::Element;
using shell::Message;

QApplication& app() {
  static int argc = 1;
  static char name[] = "reconciler_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Never destroyed: Qt's input devices must outlive every static.
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

struct AppFirst {
  AppFirst() { app(); }
};

struct Harness : AppFirst {
  QWidget host;
  std::vector<Message> sent;
  Reconciler r{&host, [this](Message m) { sent.push_back(std::move(m)); }};
  Harness() {
    host.resize(800, 600);
    host.show();
  }
};

Message width_changed(std::string text) { return shell::msg::WidthChanged{std::move(text)}; }

std::string sent_text(const Message& m) { return std::get<shell::msg::WidthChanged>(m).text; }

void type_char(QWidget* w, char c) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
  QApplication::sendEvent(w, &press);
}

TEST(Reconciler, CaretStaysWhileTypingAndARefusedEditReverts) {
  Harness h;
  std::string value = "12";
  auto tree = [&] { return shell::column({shell::text_input(value, "폭", width_changed)}); };
  h.r.sync(tree());
  auto* edit = qobject_cast<QLineEdit*>(h.r.root_widget()->findChild<QLineEdit*>());
  ASSERT_NE(edit, nullptr);
  edit->setCursorPosition(1);
  for (int i = 0; i < 100; ++i) {
    type_char(edit, static_cast<char>('0' + i % 10));
    ASSERT_EQ(h.sent.size(), 1u);
    value = sent_text(h.sent.back());  // the state accepts the edit
    h.sent.clear();
    h.r.sync(tree());
    ASSERT_EQ(edit->cursorPosition(), i + 2) << "pass " << i;
  }
  EXPECT_EQ(edit->text().toStdString(), value);
  // A refused edit: the state keeps its value, the pass puts it back.
  const std::string kept = value;
  type_char(edit, 'x');
  EXPECT_NE(edit->text().toStdString(), kept);
  h.r.sync(tree());
  EXPECT_EQ(edit->text().toStdString(), kept);
  EXPECT_EQ(edit->placeholderText().toStdString(), "폭");
}

TEST(Reconciler, ComboEmitsNothingDuringASyncAndItsPopupSurvives) {
  Harness h;
  std::vector<shell::LabeledOption> options = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  auto tree = [&](std::optional<std::string> selected) {
    return shell::column({shell::pick_list(options, std::move(selected), "고르기", width_changed)});
  };
  h.r.sync(tree("a"));
  auto* combo = h.r.root_widget()->findChild<QComboBox*>();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentIndex(), 0);
  h.r.sync(tree("c"));
  EXPECT_EQ(combo->currentIndex(), 2);
  h.r.sync(tree("unknown"));
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(combo->placeholderText().toStdString(), "고르기");
  options.push_back({"d", "D"});
  h.r.sync(tree("d"));
  EXPECT_EQ(combo->currentIndex(), 3);
  EXPECT_TRUE(h.sent.empty());
  combo->showPopup();
  ASSERT_TRUE(combo->view()->isVisible());
  h.r.sync(tree("d"));
  EXPECT_TRUE(combo->view()->isVisible());
  combo->hidePopup();
  emit combo->activated(1);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(sent_text(h.sent[0]), "b");
}

TEST(Reconciler, KeyedReorderKeepsEachWidget) {
  Harness h;
  std::vector<std::string> keys;
  for (int i = 0; i < 24; ++i) keys.push_back("card-" + std::to_string(i));
  auto tree = [&] {
    std::vector<Element> cards;
    for (const auto& k : keys) {
      Element c = shell::container(shell::text_element(k), "card");
      c.key = k;
      cards.push_back(std::move(c));
    }
    return shell::column(std::move(cards));
  };
  h.r.sync(tree());
  std::map<std::string, QWidget*> before;
  for (const auto& k : keys) before[k] = h.r.widget_by_key(k);
  std::reverse(keys.begin(), keys.end());
  std::rotate(keys.begin(), keys.begin() + 5, keys.end());
  h.r.sync(tree());
  auto* layout = h.r.root_widget()->layout();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(h.r.widget_by_key(keys[i]), before[keys[i]]);
    EXPECT_EQ(layout->itemAt(static_cast<int>(i))->widget(), before[keys[i]]);
  }
}

TEST(Reconciler, ScrollOffsetSurvivesPasses) {
  Harness h;
  int tick = 0;
  auto tree = [&] {
    std::vector<Element> rows;
    for (int i = 0; i < 200; ++i) rows.push_back(shell::text_element(std::to_string(i + tick)));
    return shell::scrollable("library-results", shell::column(std::move(rows), 8));
  };
  h.r.sync(tree());
  auto* area = qobject_cast<QScrollArea*>(h.r.widget_by_id("library-results"));
  ASSERT_NE(area, nullptr);
  QApplication::processEvents();
  area->verticalScrollBar()->setValue(700);
  ASSERT_EQ(area->verticalScrollBar()->value(), 700);
  for (tick = 0; tick < 100; ++tick) {
    h.r.sync(tree());
    QApplication::processEvents();
  }
  EXPECT_EQ(area->verticalScrollBar()->value(), 700);
  EXPECT_EQ(area->focusPolicy(), Qt::NoFocus);
}

TEST(Reconciler, NodeWithoutMessageIsDisabledAndEmitsNothing) {
  Harness h;
  h.r.sync(shell::row({shell::button("시작", std::nullopt, "accent_button"),
                       shell::button("취소", Message{shell::msg::CancelJob{}})}));
  const auto buttons = h.r.root_widget()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_FALSE(buttons[0]->isEnabled());
  buttons[0]->click();
  EXPECT_TRUE(h.sent.empty());
  buttons[1]->click();
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<shell::msg::CancelJob>(h.sent[0]));
  for (QPushButton* b : buttons) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
}

TEST(Reconciler, KeyChangeResetsACustomWidgetAndBadTreesAreHandled) {
  Harness h;
  int created = 0;
  Reconciler::register_custom("counter", {[&](QWidget* parent) {
                                            ++created;
                                            return new QWidget(parent);
                                          },
                                          nullptr});
  h.r.sync(shell::column({shell::custom("counter", "clip-1", {})}));
  QWidget* first = h.r.widget_by_key("clip-1");
  h.r.sync(shell::column({shell::custom("counter", "clip-1", {{"x", "1"}})}));
  EXPECT_EQ(h.r.widget_by_key("clip-1"), first);
  h.r.sync(shell::column({shell::custom("counter", "clip-2", {})}));
  EXPECT_EQ(created, 2);
  EXPECT_EQ(h.r.widget_by_key("clip-1"), nullptr);

  // Duplicate sibling keys: the first wins with a warning; a different kind
  // at an existing key replaces the widget; NaN lengths and an empty image pass.
  Element a = shell::text_element("first");
  a.key = "k";
  Element b = shell::text_element("second");
  b.key = "k";
  Element nan_space = shell::space(shell::Length::fixed(NAN), shell::Length::fixed(NAN));
  Element empty_image = shell::image(shell::make_image("", true, 0, 0));
  h.r.sync(shell::column({a, b, nan_space, empty_image}));
  ASSERT_EQ(h.r.warnings().size(), 1u);
  EXPECT_NE(h.r.warnings()[0].find("\"k\""), std::string::npos);
  QWidget* text_widget = h.r.widget_by_key("k");
  Element replaced = shell::button("now a button", std::nullopt);
  replaced.key = "k";
  h.r.sync(shell::column({replaced}));
  EXPECT_NE(qobject_cast<QPushButton*>(h.r.widget_by_key("k")), nullptr);
  (void)text_widget;
}

TEST(Reconciler, IconStrokeTakesEachThemeColour) {
  const struct {
    const char* theme;
    views::IconTone tone;
    int grey;
  } cases[] = {{"light", views::IconTone::Text, 32},
               {"light", views::IconTone::OnAccent, 255},
               {"pro-dark", views::IconTone::Text, 237},
               {"pro-dark", views::IconTone::OnAccent, 25},
               {"dark", views::IconTone::Text, 237}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + std::to_string(static_cast<int>(c.tone)));
    Harness h;
    h.r.set_theme(views::app_theme_named(c.theme));
    // Scaled up so the 1.25-unit shaft covers whole pixels.
    Element icon = views::icon_widget(views::IconKind::Arrow, c.tone);
    icon.width = icon.height = shell::Length::fixed(64);
    icon.canvas_scale = 4;
    h.r.sync(shell::column({icon}));
    QApplication::processEvents();
    const QImage img = h.r.root_widget()->findChildren<QWidget*>()[0]->grab().toImage();
    const QColor shaft = img.pixelColor(24, 32);
    EXPECT_EQ(shaft.red(), c.grey);
    EXPECT_EQ(shaft.green(), c.grey);
  }
}

TEST(Reconciler, OneLineOfSize13Is17PixelsHigh) {
  Harness h;
  Element t = shell::text_element("가나다 abc");
  t.font_size = 13;
  Element long_word = shell::text_element(std::string(400, 'w'));
  long_word.wrap = shell::Wrap::WordOrGlyph;
  h.r.sync(shell::column({t, long_word}));
  const auto kids = h.r.root_widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(kids.size(), 2);
  EXPECT_EQ(kids[0]->sizeHint().height(), 17);
  EXPECT_EQ(kids[0]->heightForWidth(1000), 17);
  // A word wider than the line breaks inside it: 16 px x 1.3 = 21 px a line.
  EXPECT_GT(kids[1]->heightForWidth(200), 21 * 3);
}

}  // namespace
}  // namespace velk::desktop
