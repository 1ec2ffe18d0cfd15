// test-labels: gui
// The reconciler against live widgets offscreen: what a pass keeps (caret,
// popup, scroll offset, widget identity), what it reverts, what it never
// emits, and how themes, text metrics, eliding, clipping, widths, button
// content, colours, alignment, wrapping rows and images come out in pixels.

#include "desktop/reconciler.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <cstdlib>

#include "desktop/plain_text_editor.hpp"
#include "support/offscreen_app.hpp"
#include "views/icons.hpp"
#include "views/styles.hpp"

namespace velk::desktop {
namespace {

using shell::Element;
using shell::ElementKind;
using shell::Message;

QApplication& app() { return velk::testing::offscreen_app(); }

// A base class is built before the members of the class derived from it. Through this one the
// QApplication exists before Harness makes its `host` widget, which Qt would not allow without it.
struct AppFirst {
  AppFirst() { app(); }
};

struct Harness : AppFirst {
  QWidget host;
  std::vector<Message> sent;
  // Declared after `host` and `sent`, which it uses, so it is also destroyed before them.
  Reconciler r{&host, [this](Message m) { sent.push_back(std::move(m)); }};
  Harness() {
    // Many expected numbers below come from this width: a filling node is 800 wide and its last
    // pixel is 799.
    host.resize(800, 600);
    host.show();
  }
  // Syncs `root` over a filling space, so its nodes keep their heights, and
  // lets Qt lay the widgets out.
  void show(const Element& root) {
    r.sync(shell::column({root, shell::space(shell::Length::fill(), shell::Length::fill())}));
    // Twice: a nested box whose content changed size settles on the next turn.
    for (int i = 0; i < 2; ++i) {
      // activate() applies the layout at once, and processEvents() then delivers the layout
      // requests that the widgets have posted meanwhile.
      host.layout()->activate();
      QApplication::processEvents();
    }
  }
  // Gives the place in the host's coordinates, so that nodes at different depths can be compared.
  // A key that is not shown gives an empty rectangle of width 0.
  QRect rect_of(std::string_view key) const {
    QWidget* w = r.widget_by_key(key);
    return w ? QRect(w->mapTo(&host, QPoint(0, 0)), w->size()) : QRect();
  }
};

Element keyed(Element e, std::string key) {
  e.key = std::move(key);
  return e;
}

// fromRgbF gives an extended colour when a component lies outside 0 to 1. QColor's comparison
// looks at the form as well, so toRgb brings it to the plain one that pixels have.
QColor rgb(const shell::Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a).toRgb(); }

// The text callback shared by the inputs, editors and pick lists in these tests; `sent_text` reads
// the text back. The message's meaning plays no part here.
Message width_changed(std::string text) { return shell::msg::WidthChanged{std::move(text)}; }

// The editor under `root`: it is a widget of ours, without the meta-object a
// findChild would match it by.
PlainTextEditor* editor_in(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* e = dynamic_cast<PlainTextEditor*>(w)) return e;
  return nullptr;
}

// std::get throws on another kind of message, so an unexpected one fails the test.
std::string sent_text(const Message& m) { return std::get<shell::msg::WidthChanged>(m).text; }

// The key code is 0, so the key acts through its text alone. The event goes straight to the
// widget, which therefore needs no focus.
void type_char(QWidget* w, char c) {
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
  QApplication::sendEvent(w, &press);
}

TEST(Reconciler, CaretStaysWhileTypingAndARefusedEditReverts) {
  Harness h;
  std::string value = "12";
  // Reads `value` anew at each call, so a test changes the state's text by assigning to `value`
  // and syncing again.
  auto tree = [&] { return shell::column({shell::text_input(value, "폭", width_changed)}); };
  h.r.sync(tree());
  auto* edit = qobject_cast<QLineEdit*>(h.r.root_widget()->findChild<QLineEdit*>());
  ASSERT_NE(edit, nullptr);
  // Between the 1 and the 2, because a caret at the end would stay there even if a pass reset the
  // text.
  edit->setCursorPosition(1);
  for (int i = 0; i < 100; ++i) {
    type_char(edit, static_cast<char>('0' + i % 10));
    // One message for each key. `sent` is emptied before the sync, so a message published by the
    // pass itself would make this 2 in the next round.
    ASSERT_EQ(h.sent.size(), 1u);
    value = sent_text(h.sent.back());  // the state accepts the edit
    h.sent.clear();
    h.r.sync(tree());
    // The first key turns "12" into "102" and moves the caret from 1 to 2, which is i + 2 for i =
    // 0; each further key moves it by one.
    ASSERT_EQ(edit->cursorPosition(), i + 2) << "pass " << i;
  }
  EXPECT_EQ(edit->text().toStdString(), value);
  // A refused edit: the state keeps its value, the pass puts it back.
  const std::string kept = value;
  type_char(edit, 'x');
  // Qt has already put the character into the field by itself, so the next pass has something to
  // take back.
  EXPECT_NE(edit->text().toStdString(), kept);
  h.r.sync(tree());
  EXPECT_EQ(edit->text().toStdString(), kept);
  EXPECT_EQ(edit->placeholderText().toStdString(), "폭");
}

// Enter in a text input publishes the node's press message, and only the one
// the latest pass gave; without one Enter sends nothing and typing still works.
TEST(Reconciler, EnterInATextInputSendsItsPressMessage) {
  Harness h;
  auto tree = [&](std::optional<Message> on_enter) {
    Element field = shell::text_input("https://example.invalid/v", "", width_changed);
    field.on_press = std::move(on_enter);
    return shell::column({field});
  };
  h.r.sync(tree(shell::msg::RefreshReferenceLink{}));
  auto* edit = h.r.root_widget()->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &enter);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0].index(), shell::msg::RefreshReferenceLink::kIndex);

  h.sent.clear();
  // The same field without a press message. The widget is kept, so a message left from the first
  // pass would still be sent by the Enter below.
  h.r.sync(tree(std::nullopt));
  QApplication::sendEvent(edit, &enter);
  EXPECT_TRUE(h.sent.empty());
  // The caret stands at the end of the text, so the x is appended.
  type_char(edit, 'x');
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(sent_text(h.sent[0]), "https://example.invalid/vx");
}

TEST(Reconciler, EditorTakesEachNewTextAndKeepsItsCaretBeforeTheChange) {
  Harness h;
  std::string value = "첫 줄\n둘째 줄 끝";
  auto tree = [&] {
    Element e = shell::text_editor(value, width_changed);
    e.placeholder = "설명";
    return shell::column({e});
  };
  h.r.sync(tree());
  PlainTextEditor* editor = editor_in(h.r.root_widget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->placeholder().toStdString(), "설명");
  EXPECT_EQ(editor->focusPolicy(), Qt::StrongFocus);
  // Two characters in, behind "첫 ", the beginning that the texts below share, apart from the empty
  // one and the last.
  editor->set_caret(2);
  // Each change of the state's text: appended, inserted, cut, replaced,
  // emptied, with line breaks, and inside a pair of UTF-16 units (😀 and 😃
  // share their first unit).
  const char* texts[] = {"첫 줄\n둘째 줄 끝!",
                         "첫 줄\n\n새 줄\n둘째 줄 끝!",
                         "첫 줄 끝!",
                         "첫 줄 😀 끝",
                         "첫 줄 😃 끝",
                         "첫 줄 😃😃 끝\r\n",
                         "",
                         "다시"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    value = t;
    h.r.sync(tree());
    QString expected = QString::fromStdString(value);
    // The editor keeps a line break as a single "\n", so a "\r\n" from the state is shorter in the
    // editor than in `value`.
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(editor->text(), expected);
    EXPECT_FALSE(editor->can_undo()) << "the state's text is no edit to undo";
    // Emptying the text leaves no position 2 for the caret. The text after it starts from that
    // lost caret, so both are left out.
    if (!value.empty() && value != "다시") {
      EXPECT_EQ(editor->caret(), 2);
    }
  }
  EXPECT_TRUE(h.sent.empty()) << "a pass publishes nothing";
}

// The editor's lines as a layout of each whole paragraph at its width puts
// them, every one inside the box.
void expect_word_wrapped(const PlainTextEditor* editor) {
  // The start and length of each visual line, with starts counted from the beginning of the whole
  // text.
  std::vector<std::pair<int, int>> want;
  const qreal width = editor->wrap_width();
  EXPECT_LE(width, editor->width());
  int from = 0;
  for (const QString& paragraph : editor->text().split(u'\n')) {
    QTextLayout words(paragraph, editor->font());
    QTextOption option;
    // Breaks between words where it can, and inside a word only where the word alone is wider than
    // the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    words.setTextOption(option);
    words.beginLayout();
    for (QTextLine l = words.createLine(); l.isValid(); l = words.createLine()) {
      // The width must be set before the line is read, since it decides how much text the line
      // takes.
      l.setLineWidth(width);
      EXPECT_LE(l.naturalTextWidth(), width);
      // textStart() counts from the start of the paragraph, so the paragraph's own offset is
      // added.
      want.emplace_back(from + l.textStart(), l.textLength());
    }
    words.endLayout();
    // The 1 stands for the "\n" that split() removed.
    from += static_cast<int>(paragraph.size()) + 1;
  }
  EXPECT_EQ(editor->visual_lines(), want);
}

// A long word wraps inside the box where it has no boundary and at its
// boundaries once it has one, whether the state sets the text or keys do.
TEST(Reconciler, EditorWrapsLongWordsAndProseInsideItsBox) {
  Harness h;
  std::string value;
  auto tree = [&] { return shell::column({shell::text_editor(value, width_changed)}); };
  QString prose;
  while (prose.size() < 5000)
    prose += QStringLiteral("The second shot looks darker. 두 번째 샷이 더 어둡게 보입니다. ");
  const std::string word(5000, 'm');
  // A word without a boundary, one with a short tail, a short word before a long one, mixed prose,
  // a URL and two long paragraphs: each has its first possible break in a different place.
  for (const std::string& t :
       {word, word + " tail", "x " + std::string(3000, 'm'), prose.toStdString(),
        "https://example.invalid/" + std::string(600, 'a'), word + "\n" + std::string(900, 'n')}) {
    SCOPED_TRACE(t.substr(0, 30));
    value = t;
    h.show(tree());
    PlainTextEditor* editor = editor_in(h.r.root_widget());
    ASSERT_NE(editor, nullptr);
    // Makes sure the text really wrapped, or the comparison below would show little.
    ASSERT_GT(editor->visual_lines().size(), 3u);
    expect_word_wrapped(editor);
  }
  // Keys that give the word a boundary and take it away again.
  value = std::string(900, 'm');
  h.show(tree());
  PlainTextEditor* editor = editor_in(h.r.root_widget());
  editor->set_caret(static_cast<int>(editor->text().size()));
  // The 900 letters get a space, then an x behind it, and lose both again, so the last word is
  // moved to a new line and back.
  for (const int key :
       {int(Qt::Key_Space), int(Qt::Key_X), int(Qt::Key_Backspace), int(Qt::Key_Backspace)}) {
    SCOPED_TRACE(key);
    // The code of Key_X is the capital letter, hence toLower(). Backspace works through its key
    // code and carries no text.
    const QString typed = key == Qt::Key_Backspace ? QString() : QString(QChar(key)).toLower();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
    QApplication::sendEvent(editor, &press);
    ASSERT_FALSE(h.sent.empty());
    // The state accepts the edit, so the next pass brings the text that the editor already has.
    // Such a pass must keep the undo history, which is checked after the loop.
    value = sent_text(h.sent.back());
    h.sent.clear();
    h.show(tree());
    ASSERT_EQ(editor_in(h.r.root_widget()), editor);
    expect_word_wrapped(editor);
  }
  EXPECT_EQ(value, std::string(900, 'm'));
  EXPECT_TRUE(editor->can_undo());
  editor->undo();
  // The text before the undo was 900 letters again, so going back one step has to differ from it.
  EXPECT_NE(editor->text().toStdString(), value) << "the keys are undone";
  ASSERT_FALSE(h.sent.empty()) << "an undo publishes the text";
  EXPECT_EQ(sent_text(h.sent.back()), editor->text().toStdString());
}

TEST(Reconciler, ComboEmitsNothingDuringASyncAndItsPopupSurvives) {
  Harness h;
  // The tree reads this list by reference, so an option pushed later appears in the next pass.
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
  // A value that is in no option selects nothing, which is when the placeholder shows.
  h.r.sync(tree("unknown"));
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(combo->placeholderText().toStdString(), "고르기");
  // The option and its selection arrive in one pass, so the items must be updated before the index
  // is looked up.
  options.push_back({"d", "D"});
  h.r.sync(tree("d"));
  EXPECT_EQ(combo->currentIndex(), 3);
  // Covers all the passes so far: setting the index from the state must not look like a choice by
  // the user.
  EXPECT_TRUE(h.sent.empty());
  combo->showPopup();
  ASSERT_TRUE(combo->view()->isVisible());
  h.r.sync(tree("d"));
  EXPECT_TRUE(combo->view()->isVisible());
  combo->hidePopup();
  // `activated` is the signal that Qt sends for a user's choice, here emitted by hand. Index 1
  // publishes the option's value "b" and not its label "B".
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
  // After the reversal the keys run from 23 down to 0. Rotating by 5 starts them at card-18 and
  // ends them with 23 to 19, so the new order is no plain reversal.
  std::rotate(keys.begin(), keys.begin() + 5, keys.end());
  h.r.sync(tree());
  auto* layout = h.r.root_widget()->layout();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(h.r.widget_by_key(keys[i]), before[keys[i]]);
    // Finding the same widgets is not enough; they must also stand in the layout in the new order.
    EXPECT_EQ(layout->itemAt(static_cast<int>(i))->widget(), before[keys[i]]);
  }
}

TEST(Reconciler, ScrollOffsetSurvivesPasses) {
  Harness h;
  int tick = 0;
  auto tree = [&] {
    std::vector<Element> rows;
    // The text depends on `tick`, so every row changes in every pass while the scroll position has
    // to stay.
    for (int i = 0; i < 200; ++i) rows.push_back(shell::text_element(std::to_string(i + tick)));
    return shell::scrollable("library-results", shell::column(std::move(rows), 8));
  };
  h.r.sync(tree());
  auto* area = qobject_cast<QScrollArea*>(h.r.widget_by_id("library-results"));
  ASSERT_NE(area, nullptr);
  // The scroll bar gets its range when the contents are laid out. Before that, setValue(700) would
  // be held to a smaller maximum.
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
  // A text input without a message is disabled, an editor only read-only.
  for (const bool live : {false, true, false}) {
    SCOPED_TRACE(live);
    h.r.sync(shell::column({shell::text_input("12", "", live ? width_changed : nullptr),
                            shell::text_editor("log", live ? width_changed : nullptr)}));
    auto* input = h.r.root_widget()->findChild<QLineEdit*>();
    PlainTextEditor* editor = editor_in(h.r.root_widget());
    ASSERT_NE(input, nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(input->isEnabled(), live);
    // The input is switched off through its enabled state alone, whereas the editor stays enabled
    // and becomes read-only.
    EXPECT_FALSE(input->isReadOnly());
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_EQ(editor->read_only(), !live);
  }
  h.r.sync(shell::row({shell::button("시작", std::nullopt, "accent_button"),
                       shell::button("취소", Message{shell::msg::CancelJob{}})}));
  const auto buttons = h.r.root_widget()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_FALSE(buttons[0]->isEnabled());
  // click() does nothing on a disabled button, so the missing message cannot reach the sink.
  buttons[0]->click();
  EXPECT_TRUE(h.sent.empty());
  buttons[1]->click();
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<shell::msg::CancelJob>(h.sent[0]));
  // A button that takes no focus leaves it in the text field someone is typing in when the button
  // is pressed.
  for (QPushButton* b : buttons) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
}

TEST(Reconciler, KeyChangeResetsACustomWidgetAndBadTreesAreHandled) {
  Harness h;
  int created = 0;
  // A custom widget publishes through the context it was made with.
  Reconciler::register_custom("counter", {[&](QWidget* parent, const CustomWidgetContext& context) {
                                            // Counts the widgets made, so that a reused one can be
                                            // told from a new one.
                                            ++created;
                                            auto* b = new QPushButton(parent);
                                            // The publish function is copied into the connection,
                                            // because `context` is only a reference to the
                                            // creator's argument.
                                            QObject::connect(b, &QPushButton::clicked,
                                                             [publish = context.publish] {
                                                               publish(shell::msg::CancelJob{});
                                                             });
                                            return b;
                                          },
                                          nullptr});
  h.r.sync(shell::column({shell::custom("counter", "clip-1", {})}));
  QWidget* first = h.r.widget_by_key("clip-1");
  // Changed props under the same key keep the widget. This registration has a null update
  // callback, so there is nothing to call for them.
  h.r.sync(shell::column({shell::custom("counter", "clip-1", {{"x", "1"}})}));
  EXPECT_EQ(h.r.widget_by_key("clip-1"), first);
  ASSERT_NE(qobject_cast<QPushButton*>(first), nullptr);
  qobject_cast<QPushButton*>(first)->click();
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<shell::msg::CancelJob>(h.sent[0]));
  h.sent.clear();
  // Another key means another widget: the creator runs a second time and the old key is no longer
  // found.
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
  // Exactly one warning, so the NaN lengths and the empty image are accepted without adding any.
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
    // 64 pixels at a scale of 4 leave the icon its canvas of 16 units.
    icon.width = icon.height = shell::Length::fixed(64);
    icon.canvas_scale = 4;
    h.r.sync(shell::column({icon}));
    QApplication::processEvents();
    const QImage img = h.r.root_widget()->findChildren<QWidget*>()[0]->grab().toImage();
    // In icon units this is (6, 8), on the arrow's horizontal shaft. At 1.25 units times 4 the
    // shaft is 5 pixels thick, so the pixel has the pure stroke colour.
    const QColor shaft = img.pixelColor(24, 32);
    EXPECT_EQ(shaft.red(), c.grey);
    EXPECT_EQ(shaft.green(), c.grey);
  }
}

TEST(Reconciler, OneLineOfSize13Is17PixelsHigh) {
  Harness h;
  Element t = shell::text_element("가나다 abc");
  t.font_size = 13;
  // A single word with no place to break, so that only breaking between letters can fit it into
  // 200 pixels.
  Element long_word = shell::text_element(std::string(400, 'w'));
  long_word.wrap = shell::Wrap::WordOrGlyph;
  h.r.sync(shell::column({t, long_word}));
  const auto kids = h.r.root_widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(kids.size(), 2);
  // 13 px x 1.3 = 16.9, rounded up to 17.
  EXPECT_EQ(kids[0]->sizeHint().height(), 17);
  EXPECT_EQ(kids[0]->heightForWidth(1000), 17);
  // A word wider than the line breaks inside it: 16 px x 1.3 = 21 px a line.
  EXPECT_GT(kids[1]->heightForWidth(200), 21 * 3);
}

TEST(Reconciler, ElidedTextIsOneLineCutAtItsWidth) {
  Harness h;
  const std::string hangul = "가나다라 마바사아 자차카타 파하가나 다라";
  const struct {
    std::string text;
    float column;
    std::string drawn;  // empty: cut with "…"
  } cases[] = {{"인코딩", 160, "인코딩"},
               {"first line\nsecond\r\nthird", 400, "first line second third"},
               {hangul, 160, ""},
               {"first line\nsecond line\n" + std::string(10000, 'w'), 160, ""}};
  // The widget of the first case. The later cases must reuse it, although their texts and widths
  // differ.
  QWidget* first = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    Element t = shell::text_element(c.text);
    t.font_size = 11;
    t.width = shell::Length::fill();
    t.elide = true;
    Element col = shell::column({keyed(t, "t")});
    col.width = shell::Length::fixed(c.column);
    h.show(shell::column({col}));
    QWidget* w = h.r.widget_by_key("t");
    ASSERT_NE(w, nullptr);
    if (!first) first = w;
    EXPECT_EQ(w, first) << "the text widget is kept";
    const QString drawn = drawn_text(w);
    // Measures with the same font size as the node, to show that the text as cut, its "…"
    // included, fits the width.
    QFont f = QApplication::font();
    f.setPixelSize(11);
    EXPECT_LE(w->width(), static_cast<int>(c.column));
    EXPECT_LE(QFontMetrics(f).horizontalAdvance(drawn), w->width());
    // 11 px x 1.3 = 14.3, rounded up to 15. The line breaks in a text must not add lines, since
    // each is drawn as one space, "\r\n" included.
    EXPECT_EQ(w->height(), 15) << "one line of 11 px";
    if (c.drawn.empty()) {
      EXPECT_TRUE(drawn.endsWith(QStringLiteral("…"))) << drawn.toStdString();
    } else {
      EXPECT_EQ(drawn.toStdString(), c.drawn);
    }
  }
  // The same node without `elide` wraps again in place.
  Element t = shell::text_element(hangul);
  t.font_size = 11;
  Element col = shell::column({keyed(t, "t")});
  col.width = shell::Length::fixed(100);
  h.show(shell::column({col}));
  EXPECT_EQ(h.r.widget_by_key("t"), first);
  EXPECT_EQ(drawn_text(first).toStdString(), hangul);
  // 3 lines x 15 px.
  EXPECT_EQ(first->height(), 45) << "three lines in 100 px";
}

TEST(Reconciler, ClipCutsContentInsteadOfSqueezingIt) {
  Harness h;
  QWidget* slot_widget = nullptr;
  // Switched on and off again on one widget, so clipping has to be undone as well as set up.
  for (const bool clip : {false, true, false}) {
    SCOPED_TRACE(clip);
    std::vector<Element> lines;
    // Four lines of 21 px need 84 px, more than twice the 40 that the slot has.
    for (int i = 0; i < 4; ++i)
      lines.push_back(keyed(shell::text_element("줄"), "l" + std::to_string(i)));
    Element slot = shell::container(shell::column(std::move(lines)));
    slot.height = shell::Length::fixed(40);
    slot.clip = clip;
    h.show(shell::column({keyed(slot, "slot")}));
    if (!slot_widget) slot_widget = h.r.widget_by_key("slot");
    EXPECT_EQ(h.r.widget_by_key("slot"), slot_widget);
    const QRect box = h.rect_of("slot");
    const QRect last = h.rect_of("l3");
    EXPECT_EQ(box.height(), 40);
    if (clip) {
      // Each 16-px line keeps its 21 px; the last lies below the box, cut.
      EXPECT_EQ(last.height(), 21);
      // Three full lines lie above it: 3 x 21 = 63.
      EXPECT_EQ(last.top() - box.top(), 63);
    } else {
      // Without clipping the four lines share the 40 px, so each gets about 10.
      EXPECT_LT(last.height(), 21);
      EXPECT_LE(last.bottom(), box.bottom());
    }
  }
}

TEST(Reconciler, WidthsFollowEachPassOnTheSameWidget) {
  Harness h;
  // A fixed width wins over a maximum: 120 with a maximum of 50 stays 120. NaN and infinity count
  // as no maximum, and a negative one as 0. The plain fill after the fixed width shows that
  // neither limit stays behind on the widget.
  const struct {
    shell::Length width;
    std::optional<float> max_width;
    int expected;
  } cases[] = {{shell::Length::fill(), std::nullopt, 800},
               {shell::Length::fill(), 300.0f, 300},
               {shell::Length::fixed(120), std::nullopt, 120},
               {shell::Length::fill(), std::nullopt, 800},
               {shell::Length::fixed(120), 50.0f, 120},
               {shell::Length::fill(), NAN, 800},
               {shell::Length::fill(), -5.0f, 0},
               {shell::Length::fill(), INFINITY, 800}};
  QWidget* first = nullptr;
  for (const auto& c : cases) {
    // The -1 is only a label for a case without a maximum.
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.width.kind) << " " << c.max_width.value_or(-1));
    Element box = shell::container(shell::text_element("내용"), "card");
    box.width = c.width;
    box.max_width = c.max_width;
    h.show(shell::column({keyed(box, "box")}));
    if (!first) first = h.r.widget_by_key("box");
    EXPECT_EQ(h.r.widget_by_key("box"), first);
    EXPECT_EQ(h.rect_of("box").width(), c.expected);
  }
  // A wrapping text in a narrower box takes the height of its lines at the
  // box's width, not at its parent's.
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  Element narrow = shell::container(keyed(shell::text_element(words), "words"));
  narrow.width = shell::Length::fill();
  narrow.max_width = 200;
  h.show(shell::column({narrow}));
  QWidget* text = h.r.widget_by_key("words");
  EXPECT_EQ(text->width(), 200);
  EXPECT_EQ(text->height(), text->heightForWidth(200));
  // Makes sure that the heights at 200 and at 800 differ, because otherwise the check before it
  // would also pass with the parent's width.
  EXPECT_GT(text->height(), text->heightForWidth(800));
}

TEST(Reconciler, ButtonDrawsItsContentAndTakesItsPresses) {
  Harness h;
  const views::AppTheme theme = views::app_theme_named("light");
  h.r.set_theme(theme);
  // Builds the same button each time, keyed "nav", so that role, press message and content can
  // change on one widget.
  auto nav = [](std::optional<Message> press, bool content, std::string role) {
    Element icon = views::icon_widget(views::IconKind::Arrow, views::IconTone::Text);
    icon.width = icon.height = shell::Length::fixed(16);
    Element label = keyed(shell::text_element("Convert"), "label");
    label.font_size = 14;
    Element sub = keyed(shell::text_element("sub"), "sub");
    sub.style_role = "muted_text";
    sub.font_size = 14;
    Element b = shell::button("Convert", std::move(press), std::move(role));
    // 11 above and below and 14 at the sides; the geometry checks below add these up.
    b.padding = {11, 14, 11, 14};
    b.width = shell::Length::fill();
    if (content) b.children.push_back(shell::row({icon, label, sub}, 10));
    return shell::column({keyed(b, "nav")});
  };
  const Message press = shell::msg::CancelJob{};
  h.show(nav(press, true, "accent_button"));
  auto* button = qobject_cast<QPushButton*>(h.r.widget_by_key("nav"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->text().isEmpty()) << "the content stands in for the label";
  const QRect b = h.rect_of("nav"), label = h.rect_of("label");
  // 14 px x 1.3 = 18.2, rounded up to 19, and 11 + 11 of padding, which makes 41.
  EXPECT_EQ(b.height(), 19 + 22) << "a 14-px line and the padding";
  EXPECT_TRUE(b.contains(label));
  // The left padding, the icon's width and the row's spacing: 40 in all.
  EXPECT_EQ(label.left() - b.left(), 14 + 16 + 10);
  EXPECT_TRUE(h.r.widget_by_key("label")->isVisible());
  // childAt() passes over widgets that let the mouse through, so a null result means that the
  // button itself gets the press.
  EXPECT_EQ(button->childAt(label.center() - b.topLeft()), nullptr)
      << "a press on the label reaches the button";
  button->click();
  ASSERT_EQ(h.sent.size(), 1u);

  // The content's texts take the button's text colour, enabled and disabled;
  // a text with a role keeps it.
  const struct {
    const char* role;
    bool enabled;
  } looks[] = {{"accent_button", true}, {"accent_button", false}, {"nav_button", true}};
  for (const auto& look : looks) {
    SCOPED_TRACE(std::string(look.role) + (look.enabled ? " enabled" : " disabled"));
    h.show(nav(look.enabled ? std::optional<Message>(press) : std::nullopt, true, look.role));
    // The expected colour comes from the role table and not from a widget, so the drawing is
    // compared with the theme itself.
    const auto want = views::button_role(
        look.role, *theme,
        look.enabled ? views::ButtonStatus::Active : views::ButtonStatus::Disabled);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(drawn_text_color(h.r.widget_by_key("label")), rgb(want->text));
    // The text with a role of its own is compared only while the button is enabled.
    if (look.enabled) {
      EXPECT_EQ(h.r.widget_by_key("sub")->palette().color(QPalette::WindowText),
                rgb(*views::text_role("muted_text", *theme)->color));
    }
  }
  // A role changed in place draws the button as one made with that role does
  // (as a sidebar button that becomes the selected one).
  for (const auto& [from, to] : {std::pair{"nav_button", "nav_button_selected"},
                                 std::pair{"nav_button_selected", "nav_button"}}) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    // A second host supplies the reference: a button that has had no other role.
    Harness fresh;
    fresh.r.set_theme(theme);
    fresh.show(nav(press, true, to));
    // First the old role and then the new one on the same widget. The pictures must match, so
    // nothing of the old role may be left in the drawing.
    h.show(nav(press, true, from));
    h.show(nav(press, true, to));
    EXPECT_EQ(h.r.widget_by_key("nav")->grab().toImage(),
              fresh.r.widget_by_key("nav")->grab().toImage());
  }
  // Without the content the label is the button's own text, on the same widget.
  h.show(nav(press, false, "nav_button"));
  // The button outlives the loss of its content, while the label widget inside it goes.
  EXPECT_EQ(h.r.widget_by_key("nav"), button);
  EXPECT_EQ(button->text().toStdString(), "Convert");
  EXPECT_EQ(h.r.widget_by_key("label"), nullptr);
}

TEST(Reconciler, ButtonContentDrawsTheStyleSheetsColourThroughRoleChangesInPlace) {
  Harness h;
  auto button = [](std::string key, std::string role, bool enabled) {
    Element label = keyed(shell::text_element("Convert"), "label");
    Element b = shell::button(
        "Convert", enabled ? std::optional<Message>(shell::msg::CancelJob{}) : std::nullopt,
        std::move(role));
    b.children.push_back(shell::row({label}, 0));
    return shell::column({keyed(b, std::move(key))});
  };
  // The button roles come from the table of all roles, so one added there is tested here without a
  // change to this list.
  std::vector<std::string> roles = {""};  // and a button without a role
  for (const views::StyleRole& role : views::kStyleRoles)
    if (role.family == views::StyleFamily::Button) roles.emplace_back(role.name);
  for (const char* theme_name : {"light", "pro-dark"}) {
    h.r.set_theme(views::app_theme_named(theme_name));
    for (const std::string& role : roles) {
      for (const bool enabled : {true, false}) {
        SCOPED_TRACE(std::string(theme_name) + " '" + role +
                     (enabled ? "' enabled" : "' disabled"));
        // Made with the role, the text's own style sheet colour is the one to draw.
        h.show(button("fresh-" + role, role, enabled));
        QWidget* fresh = h.r.widget_by_key("label");
        // Copied now, because the next show() puts a button with another key in this one's place.
        const QColor sheet = fresh->palette().color(QPalette::WindowText);
        EXPECT_EQ(drawn_text_color(fresh), sheet);
        // The same button made with another role first, then given this one.
        h.show(button("moved", role == "segment" ? "accent_button" : "segment", !enabled));
        // Role and enabled state both differ from those of the first "moved" button. The starting
        // role is "segment", or "accent_button" when "segment" is the role under test, so there is
        // a change in every case.
        h.show(button("moved", role, enabled));
        EXPECT_EQ(drawn_text_color(h.r.widget_by_key("label")), sheet);
      }
    }
  }
}

TEST(Reconciler, FixedColoursDrawOverTheRoleOnTheNodeOnly) {
  Harness h;
  const views::AppTheme theme = views::app_theme_named("pro-dark");
  h.r.set_theme(theme);
  const shell::Rgba red = shell::Rgba::rgb(200, 0, 0), green = shell::Rgba::rgb(0, 180, 0),
                    white = shell::Rgba::rgb(255, 255, 255);
  // The fill expected where a node sets no background of its own.
  const shell::Rgba card = *views::container_role("card", *theme)->background;
  const struct {
    std::optional<shell::Rgba> background;
    float border;
    QColor centre, edge;
  } cases[] = {{red, 0, rgb(red), rgb(red)},
               {red, 3, rgb(red), rgb(green)},
               {std::nullopt, 0, rgb(card), rgb(card)},
               {green, 3, rgb(green), rgb(green)}};
  QWidget* first = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.centre.name().toStdString() << " " << c.border);
    // A box of 40 at the padding of 10 covers the pixels from 10 to 49 in both directions. It sets
    // no colours, so the outer box has to show through.
    Element inner = shell::container(keyed(shell::text_element("셀"), "text"));
    inner.width = inner.height = shell::Length::fixed(40);
    Element outer = shell::container(keyed(inner, "inner"), "card");
    outer.width = outer.height = shell::Length::fixed(100);
    outer.padding = shell::Padding::all(10);
    outer.background = c.background;
    outer.border_width = c.border;
    outer.border_color = green;
    h.show(shell::row({keyed(outer, "outer")}));
    QWidget* w = h.r.widget_by_key("outer");
    if (!first) first = w;
    EXPECT_EQ(w, first);
    const QImage img = w->grab().toImage();
    // Beyond the inner box, so this is the outer box's own fill.
    EXPECT_EQ(img.pixelColor(70, 70), c.centre);
    // The second pixel from the left at half height: inside a 3-pixel border and away from the
    // corners.
    EXPECT_EQ(img.pixelColor(1, 50), c.edge);
    // The inner box, at (10, 10), draws no border of its own.
    EXPECT_EQ(img.pixelColor(11, 11), c.centre);
  }
  // A grid-cell button: its own background, and the border only when set.
  for (const float border : {0.0f, 2.0f}) {
    // Without a message the button is disabled, and its fixed colours must show all the same.
    Element cell = shell::button("", std::nullopt);
    cell.children.push_back(shell::text_element("1"));
    cell.width = cell.height = shell::Length::fixed(60);
    cell.background = red;
    cell.border_width = border;
    cell.border_color = green;
    h.show(shell::row({keyed(cell, "cell")}));
    const QImage img = h.r.widget_by_key("cell")->grab().toImage();
    EXPECT_EQ(img.pixelColor(50, 50), rgb(red));
    // The leftmost column belongs to the border if there is one, and to the background otherwise.
    EXPECT_EQ(img.pixelColor(0, 30), rgb(border > 0 ? green : red));
  }
  // A fixed text colour reaches the text's palette; without one the role's.
  for (const auto& colour : {std::optional<shell::Rgba>(white), std::optional<shell::Rgba>()}) {
    Element t = keyed(shell::text_element("흰 글자"), "t");
    t.style_role = "muted_text";
    t.text_color = colour;
    h.show(shell::column({t}));
    // With no fixed colour the expected one is the role's. The second round also shows that the
    // white of the first does not stay on the widget.
    EXPECT_EQ(h.r.widget_by_key("t")->palette().color(QPalette::WindowText),
              rgb(colour.value_or(*views::text_role("muted_text", *theme)->color)));
  }
}

TEST(Reconciler, ScrollableAreaShowsTheThemeThrough) {
  for (const char* name : {"light", "dark", "pro-dark"}) {
    SCOPED_TRACE(name);
    Harness h;
    const views::AppTheme theme = views::app_theme_named(name);
    h.r.set_theme(theme);
    Element area = shell::scrollable("area", shell::column({shell::text_element("줄")}));
    // Much larger than its one line of text, so most of the area is empty and shows what lies
    // behind.
    area.width = area.height = shell::Length::fixed(200);
    h.show(shell::column({keyed(area, "area")}));
    // Inside the area and beside it: the same colour, the theme's background
    // (the shown window began in pro-dark).
    const QImage img = h.host.grab().toImage();
    // x = 150 is inside the 200-pixel area and x = 600 far outside it.
    EXPECT_EQ(img.pixelColor(150, 150), img.pixelColor(600, 150));
    EXPECT_EQ(img.pixelColor(600, 150),
              rgb(views::ui_palette(*theme)[shell::PaletteRole::Background]));
  }
}

TEST(Reconciler, RolelessTextTakesTheNearestContainersTextColour) {
  Harness h;
  // The nearest container with a text colour decides. "card" inside "dark_panel" gives the normal
  // text colour, while "plain" sets none and lets the panel's through. In the light theme a dark
  // panel takes the background colour for its text, and a role on the text itself wins over both.
  const struct {
    const char* theme;
    std::vector<std::string> roles;  // outermost first
    std::string text_role;
    shell::PaletteRole expected;
  } cases[] = {{"light", {"dark_panel"}, "", shell::PaletteRole::Background},
               {"light", {"video_frame"}, "", shell::PaletteRole::Background},
               {"light", {"near_black_panel"}, "", shell::PaletteRole::Background},
               {"light", {"card"}, "", shell::PaletteRole::Text},
               {"light", {"dark_panel", "card"}, "", shell::PaletteRole::Text},
               {"light", {"card", "plain"}, "", shell::PaletteRole::Text},
               {"light", {"dark_panel", "plain"}, "", shell::PaletteRole::Background},
               {"light", {"dark_panel"}, "muted_text", shell::PaletteRole::Muted},
               {"pro-dark", {"dark_panel"}, "", shell::PaletteRole::Text}};
  QWidget* first = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.theme << " " << c.roles.back() << " " << c.text_role);
    const views::AppTheme theme = views::app_theme_named(c.theme);
    h.r.set_theme(theme);
    Element t = keyed(shell::text_element("글자"), "t");
    t.style_role = c.text_role;
    Element e = t;
    // Walks from the last role to the first, so the innermost container is wrapped first and the
    // list's first role ends up outermost.
    for (auto it = c.roles.rbegin(); it != c.roles.rend(); ++it) e = shell::container(e, *it);
    h.show(shell::column({e}));
    QWidget* w = h.r.widget_by_key("t");
    if (!first && c.roles.size() == 1) first = w;
    EXPECT_EQ(drawn_text_color(w), rgb(views::ui_palette(*theme)[c.expected]));
  }
  // A theme change recolours the texts without a new tree.
  h.r.set_theme(views::app_theme_named("light"));
  h.show(shell::column({shell::container(keyed(shell::text_element("글자"), "t"), "dark_panel")}));
  h.r.set_theme(views::app_theme_named("pro-dark"));
  EXPECT_EQ(drawn_text_color(h.r.widget_by_key("t")),
            rgb(views::ui_palette(*views::app_theme_named("pro-dark"))[shell::PaletteRole::Text]));
}

TEST(Reconciler, AlignmentPlacesWhatDoesNotFill) {
  Harness h;
  using A = shell::Align;
  // The free space is 200 - 40 = 160 across and 100 - 20 = 80 down. Center takes half of it, 80
  // and 40, and End all of it.
  const struct {
    A x, y;
    int left, top;  // of the 40 x 20 child in the 200 x 100 box
  } cases[] = {{A::Start, A::Start, 0, 0},
               {A::Center, A::Center, 80, 40},
               {A::End, A::End, 160, 80},
               {A::Center, A::Start, 80, 0}};
  QWidget* first = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.x) << static_cast<int>(c.y));
    Element child = keyed(shell::space(shell::Length::fixed(40), shell::Length::fixed(20)), "c");
    Element box = shell::container(child);
    box.width = shell::Length::fixed(200);
    box.height = shell::Length::fixed(100);
    box.align_x = c.x;
    box.align_y = c.y;
    h.show(shell::column({keyed(box, "box")}));
    if (!first) first = h.r.widget_by_key("c");
    EXPECT_EQ(h.r.widget_by_key("c"), first);
    EXPECT_EQ(h.rect_of("c").topLeft() - h.rect_of("box").topLeft(), QPoint(c.left, c.top));
  }
  // A filling child held to its maximum width is centred in a column, a
  // shrinking text sits in the middle of a row's height.
  Element card = keyed(shell::container(shell::text_element("카드"), "card"), "card");
  card.width = shell::Length::fill();
  card.max_width = 300;
  Element col = shell::column({card});
  col.width = shell::Length::fill();
  col.align_x = A::Center;
  Element label = keyed(shell::text_element("가운데"), "label");
  // The tallest child, which sets the row's height to 61 for the centring below.
  Element tall = shell::space(shell::Length::fixed(10), shell::Length::fixed(61));
  Element r = shell::row({label, tall});
  r.align_y = A::Center;
  h.show(shell::column({col, keyed(r, "row")}));
  EXPECT_EQ(h.rect_of("card").width(), 300);
  // (800 - 300) / 2: the width that the maximum leaves free is split evenly on both sides.
  EXPECT_EQ(h.rect_of("card").left(), 250);
  EXPECT_EQ(h.rect_of("label").top() - h.rect_of("row").top(), 20) << "(61 - 21) / 2";
}

// A page under a keeping slot: a label, a button, a field and a tall
// scrolling list, each with the page's name in its id.
Element kept_page(const std::string& name, const std::string& label, ElementKind kind) {
  std::vector<Element> lines;
  // 80 lines of 21 px in a list 120 px high leave plenty to scroll.
  for (int i = 0; i < 80; ++i) lines.push_back(shell::text_element("line " + std::to_string(i)));
  Element list = shell::scrollable(name + "-list", shell::column(std::move(lines)));
  list.height = shell::Length::fixed(120);
  Element field = shell::text_input("", "", width_changed);
  field.id = name + "-field";
  // The keys "label" and "go" are the same on every page. Looking them up has to find the shown
  // page's widget and not the hidden one's.
  Element label_text = keyed(shell::text_element(label), "label");
  Element press = keyed(shell::button("go", width_changed(name)), "go");
  // The kind is a parameter so that a test can put a row where a column with the same key was
  // kept.
  Element page = shell::node(kind, {label_text, press, field, list});
  page.key = name;
  return page;
}

// The slot alone keeps nothing. A page that leaves it survives only if
// keep_absent_children("slot") was called on the reconciler.
Element keeping_slot(Element page) {
  Element slot = shell::container(std::move(page));
  slot.key = "slot";
  return slot;
}

TEST(Reconciler, AKeptPageComesBackWithItsWidgetsAndHidesSilentlyWithoutFocusOrIds) {
  Harness h;
  // Called before the first pass, so the rule already holds when page "a" leaves the slot.
  h.r.keep_absent_children("slot");
  h.show(keeping_slot(kept_page("a", "first", ElementKind::Column)));
  QWidget* page = h.r.widget_by_key("a");
  QWidget* label = h.r.widget_by_key("label");
  auto* go = qobject_cast<QPushButton*>(h.r.widget_by_key("go"));
  auto* list = qobject_cast<QScrollArea*>(h.r.widget_by_id("a-list"));
  QWidget* field = h.r.widget_by_id("a-field");
  ASSERT_TRUE(page && label && go && list && field);
  list->verticalScrollBar()->setValue(300);
  ASSERT_GT(list->verticalScrollBar()->value(), 0);
  ASSERT_TRUE(h.r.focus_id("a-field"));
  // focusWidget() names the child that has the focus within this window, even if the window itself
  // is not the active one.
  ASSERT_EQ(h.host.focusWidget(), field);

  h.show(keeping_slot(kept_page("b", "other", ElementKind::Column)));
  EXPECT_FALSE(page->isVisible());
  EXPECT_EQ(h.r.widget_by_key("a"), nullptr);
  EXPECT_NE(h.r.widget_by_key("b"), nullptr);
  EXPECT_EQ(h.r.widget_by_id("a-list"), nullptr);
  EXPECT_EQ(h.r.widget_by_id("a-field"), nullptr);
  // An id on a hidden page counts as unknown, so the focus cannot be sent to a field that nobody
  // sees.
  EXPECT_EQ(h.r.focus_id("a-field"), false);
  EXPECT_NE(h.host.focusWidget(), field);
  EXPECT_FALSE(field->hasFocus());
  // Drops everything sent so far, so the check below sees only what the hidden button sends.
  h.sent.clear();
  go->click();  // a hidden widget's own signal, as a leave on hiding would be
  EXPECT_TRUE(h.sent.empty());

  // Comes back with another label, so the kept widgets must take the new content as well as be
  // shown.
  h.show(keeping_slot(kept_page("a", "second", ElementKind::Column)));
  EXPECT_EQ(h.r.widget_by_key("a"), page);
  EXPECT_EQ(h.r.widget_by_key("label"), label);
  EXPECT_EQ(h.r.widget_by_key("go"), go);
  EXPECT_EQ(h.r.widget_by_id("a-list"), list);
  EXPECT_EQ(h.r.widget_by_id("a-field"), field);
  EXPECT_EQ(h.r.widget_by_id("b-list"), nullptr);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(drawn_text(label), "second");
  EXPECT_EQ(list->verticalScrollBar()->value(), 0) << "it opens at its top, as a new page does";
  // The button was silent while hidden, so coming back has to connect it to the messages again.
  go->click();
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(sent_text(h.sent[0]), "a");

  // The same key on a node of another kind gets widgets of its own.
  h.show(keeping_slot(kept_page("b", "other", ElementKind::Column)));
  // The kept page "a" is a column and a row is wanted, so it cannot be reused although the key
  // matches.
  h.show(keeping_slot(kept_page("a", "third", ElementKind::Row)));
  EXPECT_NE(h.r.widget_by_key("a"), page);
  EXPECT_EQ(drawn_text(h.r.widget_by_key("label")), "third");
}

TEST(Reconciler, AChildThatLeavesASlotThatKeepsNothingIsDestroyed) {
  Harness h;
  h.show(keeping_slot(kept_page("a", "first", ElementKind::Column)));
  // A QPointer becomes null when its widget is destroyed, so it can be asked afterwards where a
  // plain pointer could not.
  QPointer<QWidget> page = h.r.widget_by_key("a");
  ASSERT_FALSE(page.isNull());
  // The steps are those of the test before, but without keep_absent_children() the page is
  // destroyed instead of hidden.
  h.show(keeping_slot(kept_page("b", "other", ElementKind::Column)));
  EXPECT_TRUE(page.isNull());
}

TEST(Reconciler, ShrinkingNodesKeepTheirContentsWidth) {
  Harness h;
  Element cancel = keyed(shell::button("취소", shell::msg::CancelJob{}), "cancel");
  Element note = keyed(shell::text_element("짧은 글"), "note");
  // A shrinking box around a filling child fills with it.
  Element grows = keyed(
      shell::container(shell::space(shell::Length::fill(), shell::Length::fixed(4))), "grows");
  // Two shrinking nodes and one that grows with its filling child share 800 pixels.
  Element r = shell::row({cancel, note, grows});
  r.width = shell::Length::fill();
  h.show(shell::column({r}));
  QWidget* b = h.r.widget_by_key("cancel");
  // The row has space to spare, and the button must not be stretched into it.
  EXPECT_EQ(h.rect_of("cancel").width(), b->sizeHint().width());
  EXPECT_EQ(h.rect_of("note").width(), h.r.widget_by_key("note")->sizeHint().width());
  // QRect's right edge is left + width - 1, so a box that reaches the end of 800 pixels ends at
  // 799.
  EXPECT_EQ(h.rect_of("grows").right(), 799);
}

// A shrinking column is as wide as its widest item: QBoxLayout alone caps it
// at its narrowest item's maximum, which once squeezed a card's texts to its
// button's width.
TEST(Reconciler, AShrinkingColumnIsAsWideAsItsWidestItem) {
  Harness h;
  Element button = keyed(shell::button("복구", shell::msg::CancelJob{}), "button");
  Element wide = keyed(shell::text_element("ffmpeg version 5.1 and a long line"), "wide");
  // Clearly wider than the button, so a column held to the button's width would show in the checks
  // below.
  Element col = keyed(shell::column({button, wide}, 8), "col");
  h.show(shell::column({shell::container(col)}));
  QWidget* text = h.r.widget_by_key("wide");
  EXPECT_EQ(h.rect_of("wide").width(), text->sizeHint().width());
  EXPECT_EQ(h.rect_of("col").width(), text->sizeHint().width());
  // The column grows to its widest item, but the button in it keeps its own width.
  EXPECT_EQ(h.rect_of("button").width(), h.r.widget_by_key("button")->sizeHint().width());
}

// Fill portions share a row in their proportions once each child has its
// minimum; they were once plain fills, split by content (a settings column
// squeezed to 90 pixels, a busy bar's segment frozen mid-way).
TEST(Reconciler, FillPortionsShareTheRowAfterMinimums) {
  Harness h;
  // `least` gives the box a minimum width by adding a child of that fixed width; the filling child
  // alone asks for none.
  auto portion = [](float p, std::string key, float least = 0) {
    Element e =
        keyed(shell::container(shell::space(shell::Length::fill(), shell::Length::fixed(5))),
              std::move(key));
    e.width = shell::Length::portion(p);
    if (least > 0)
      e.children.push_back(shell::space(shell::Length::fixed(least), shell::Length::fixed(1)));
    return e;
  };
  // The indeterminate bar: spaces of lead + 1 and 80 - lead around a segment of 20.
  for (int lead : {0, 40, 79}) {
    SCOPED_TRACE(lead);
    Element r = shell::row({portion(static_cast<float>(lead + 1), "before"), portion(20, "segment"),
                            portion(static_cast<float>(80 - lead), "after")});
    r.width = shell::Length::fill();
    h.show(shell::column({r}));
    // The portions add up to (lead + 1) + 20 + (80 - lead) = 101 for every lead, so the segment
    // keeps its width of about 158 pixels while it moves.
    EXPECT_NEAR(h.rect_of("segment").width(), 800.0 * 20 / 101, 1.5);
    // The segment starts where the first portion ends. For lead 40 that is 800 x 41 / 101, about
    // 325; the tolerance covers rounding to whole pixels.
    EXPECT_NEAR(h.rect_of("segment").x(), 800.0 * (lead + 1) / 101, 1.5);
  }
  // 5 : 6 with room for both; a wide minimum is met first and the other takes the rest.
  for (const auto& [least, left_width] :
       {std::pair{0.0f, 800.0 * 5 / 11}, std::pair{600.0f, 600.0}}) {
    SCOPED_TRACE(least);
    Element r = shell::row({portion(5, "left", least), portion(6, "right")});
    r.width = shell::Length::fill();
    h.show(shell::column({r}));
    EXPECT_NEAR(h.rect_of("left").width(), left_width, 1.5);
    EXPECT_EQ(h.rect_of("right").right(), 799);
  }
}

// The stack's layout raised its first layer over the others, so a grid
// cell's picture hid the name chip and timecode drawn over it.
TEST(Reconciler, AStacksLaterLayersDrawOverEarlierOnes) {
  Harness h;
  Element below =
      keyed(shell::container(shell::space(shell::Length::fill(), shell::Length::fill())), "below");
  below.background = shell::Rgba::rgb(200, 0, 0);
  below.width = below.height = shell::Length::fill();
  // Not set to fill, so it covers only part of the layer below and its edge can be found.
  Element above = keyed(shell::container(shell::text_element("00:00:00:00")), "above");
  above.background = shell::Rgba::rgb(0, 0, 200);
  Element stack = shell::stack({below, above});
  stack.width = shell::Length::fixed(200);
  stack.height = shell::Length::fixed(100);
  h.show(shell::column({stack}));
  const QImage shot = h.host.grab().toImage();
  const QRect top = h.rect_of("above");
  ASSERT_FALSE(top.isEmpty());
  // Just inside the lower right corner of the upper layer, away from the digits: blue if it is
  // drawn on top, red if it is covered.
  EXPECT_EQ(QColor(shot.pixel(top.bottomRight() - QPoint(1, 1))), QColor(0, 0, 200));
}

TEST(Reconciler, LineBreaksStartNewLines) {
  Harness h;
  // An explicit break counts even with Wrap::None, "\r\n" is one break and not two, and an empty
  // line between two breaks takes a full line's height.
  const struct {
    std::string text;
    shell::Wrap wrap;
    int lines;
  } cases[] = {{"one\ntwo\nthree", shell::Wrap::Word, 3},
               {"one\r\ntwo", shell::Wrap::None, 2},
               {"one\n\nthree", shell::Wrap::WordOrGlyph, 3},
               {"one two", shell::Wrap::Word, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Element t = keyed(shell::text_element(c.text), "t");
    t.wrap = c.wrap;
    h.show(shell::column({t}));
    EXPECT_EQ(h.rect_of("t").height(), 21 * c.lines);
  }
}

TEST(Reconciler, WrapRowFlowsOntoNewLines) {
  for (const int width : {420, 260}) {
    SCOPED_TRACE(width);
    Harness h;
    std::vector<Element> chips;
    for (int i = 0; i < 14; ++i)
      chips.push_back(keyed(shell::space(shell::Length::fixed(60), shell::Length::fixed(20)),
                            "chip" + std::to_string(i)));
    Element wr = keyed(shell::wrap_row(std::move(chips), 4), "wrap");
    Element box = shell::container(wr);
    box.width = shell::Length::fixed(static_cast<float>(width));
    h.show(shell::column({box}));
    // A chip and its gap take 64 pixels, and the last chip in a line needs no gap, hence the + 4.
    // 420 gives 424 / 64 = 6 chips a line and 3 lines; 260 gives 264 / 64 = 4 chips and 4 lines.
    const int per_line = (width + 4) / 64, lines = (14 + per_line - 1) / per_line;
    const QPoint origin = h.rect_of("wrap").topLeft();
    // Each line is 20 high with a gap of 4, and there is no gap after the last: 3 x 24 - 4 = 68,
    // or 4 x 24 - 4 = 92.
    EXPECT_EQ(h.rect_of("wrap").height(), lines * 24 - 4);
    const std::string next = "chip" + std::to_string(per_line);
    // The first chip that no longer fits starts the second line at the left edge.
    EXPECT_EQ(h.rect_of(next).topLeft() - origin, QPoint(0, 24));
    // The last chip shows that chips move to a new line instead of being squeezed.
    EXPECT_EQ(h.rect_of("chip13").width(), 60);
  }
}

TEST(Reconciler, ImagesFitTheirBoxAtTheirOpacity) {
  Harness h;
  h.r.set_theme(views::app_theme_named("light"));
  std::string red;
  // The length is given because the pixel contains zero bytes; without it the string would end
  // after the first byte.
  for (int i = 0; i < 4 * 2; ++i) red += std::string("\xff\x00\x00\xff", 4);
  const shell::ImageHandle wide = shell::make_image(red, true, 4, 2);
  // Taken before an image is shown. It serves as the colour around the image and as the other half
  // of the mix at half opacity.
  const QColor back = h.host.grab().toImage().pixelColor(600, 5);
  // The 4 x 2 image in a box of 80 x 80 becomes 80 x 40 with Contain, from y = 20 to 60, so the
  // background shows above it. Cover fills the whole box and cuts the sides.
  const struct {
    shell::ImageFit fit;
    float opacity;
    bool top_is_image;
    int red_at_centre;
  } cases[] = {{shell::ImageFit::Contain, 1, false, 255},
               {shell::ImageFit::Cover, 1, true, 255},
               {shell::ImageFit::Contain, 0.5f, false, (255 + back.red()) / 2}};
  QWidget* first = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.fit) << " " << c.opacity);
    Element img = keyed(shell::image(wide, c.fit, c.opacity), "img");
    img.width = img.height = shell::Length::fixed(80);
    h.show(shell::column({img}));
    QWidget* w = h.r.widget_by_key("img");
    if (!first) first = w;
    EXPECT_EQ(w, first);
    const QImage shot = h.host.grab().toImage();
    const QPoint at = h.rect_of("img").topLeft();
    // At an opacity of 0.5 the red value lies halfway between 255 and the background's; the
    // tolerance of 2 allows for rounding in the blend.
    EXPECT_NEAR(shot.pixelColor(at + QPoint(40, 40)).red(), c.red_at_centre, 2);
    EXPECT_EQ(shot.pixelColor(at + QPoint(40, 5)), c.top_is_image ? QColor(255, 0, 0) : back);
  }
  // A large image asks for no minimum size.
  Element big = keyed(
      shell::image(shell::make_image(std::string(2560 * 16 * 4, '\x7f'), true, 2560, 16)), "big");
  // The image is 2560 pixels wide. If that were its minimum width, it would push the tree past the
  // host's 800.
  big.width = shell::Length::fill();
  h.show(shell::column({big}));
  EXPECT_LE(h.r.root_widget()->minimumSizeHint().width(), 800);
  EXPECT_LE(h.rect_of("big").width(), 800);
}

}  // namespace
}  // namespace velk::desktop
