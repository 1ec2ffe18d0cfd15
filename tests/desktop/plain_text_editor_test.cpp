// test-labels: gui
// The line-by-line plain-text editor offscreen, in the interface's fonts:
// keys against text, caret and selection; wrapping against a layout of each
// whole paragraph; input-method composition; undo runs; the mouse; and how
// few lines an edit in a long paragraph lays out again.

#include "desktop/plain_text_editor.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <string>
#include <vector>

#include "desktop/fonts.hpp"
#include "support/offscreen_app.hpp"

namespace velk::desktop {
namespace {

// The tests call this before they make a widget, because Qt needs a running application first. The
// callback registers the embedded fonts, so the measured widths come from the interface's fonts.
QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

// An editor on show with its text, and a count of the edits it reports. The callback keeps a
// pointer to this object, so a `Shown` must stay where it was built and must not be copied or
// moved.
struct Shown {
  PlainTextEditor editor;
  int edits = 0;
  explicit Shown(const QString& text, QSize size = QSize(320, 160)) {
    editor.resize(size);
    editor.set_text(text);
    // Set after set_text, so loading the first text can't count as an edit and `edits` starts at 0
    // in each test.
    editor.set_on_edited([this] { ++edits; });
    editor.show();
    // Delivers the events that showing the widget has queued, so that a test starts from a settled
    // layout and scroll bar.
    QApplication::processEvents();
  }
};

// Sends the event straight to the widget, so the result doesn't depend on which window has the
// focus. Only the press is sent, with no release. A key that types must carry its character in
// `text`.
void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
           const QString& text = QString()) {
  QKeyEvent e(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(w, &e);
}

// Sends one key press for each UTF-16 unit, with key code 0, so the editor has only the event's
// text to go by. A character outside the basic plane would arrive as two halves; the callers pass
// none.
void type(QWidget* w, const QString& text) {
  for (const QChar c : text) press(w, 0, Qt::NoModifier, QString(c));
}

// An aggregate with defaults, so that a table row can say {Qt::Key_Right} for a bare key or {0,
// {}, "b"} for a typed letter without a key code.
struct Key {
  int key;
  Qt::KeyboardModifiers mods = Qt::NoModifier;
  QString text = QString();
};

const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

TEST(PlainTextEditor, KeysMoveSelectAndEdit) {
  app();
  // One row of the table: text, caret and anchor before the keys, and the same three after them.
  // Equal caret and anchor mean no selection. Positions are UTF-16 offsets into the whole text,
  // and a newline counts as one.
  struct Case {
    const char* name;
    QString text;
    int caret, anchor;
    std::vector<Key> keys;
    QString want;
    int want_caret, want_anchor;
  };
  // Three units: "e" at 0, its combining accent at 1, "x" at 2. Right from 0 must therefore land
  // on 2, while Backspace from 2 removes the accent alone and leaves "ex" with the caret at 1.
  const QString combining = QStringLiteral("e\u0301x");
  // Four units: "a" at 0, a surrogate pair at 1 and 2, "b" at 3. A caret at 2 would split the
  // pair, so Right from 1 goes to 3 and Backspace from 3 takes both halves.
  const QString emoji = QStringLiteral("a\U0001F600b");
  // The row "up keeps x" shows that the wanted column outlives a short line. From offset 5 in
  // "abcdef", Down can get no further than the end of "ab" at 9; the next Down returns to column 5
  // of the third line, which starts at 10, hence 15.
  const Case cases[] = {
      {"right by grapheme", combining, 0, 0, {{Qt::Key_Right}}, combining, 2, 2},
      {"right over a pair", emoji, 1, 1, {{Qt::Key_Right}}, emoji, 3, 3},
      {"left by grapheme", combining, 3, 3, {{Qt::Key_Left}, {Qt::Key_Left}}, combining, 0, 0},
      {"shift+right selects",
       "abc",
       0,
       0,
       {{Qt::Key_Right, kShift}, {Qt::Key_Right, kShift}},
       "abc",
       2,
       0},
      {"left collapses a selection", "abcd", 3, 1, {{Qt::Key_Left}}, "abcd", 1, 1},
      {"right collapses a selection", "abcd", 1, 3, {{Qt::Key_Right}}, "abcd", 3, 3},
      {"ctrl+right by word",
       "one two three",
       0,
       0,
       {{Qt::Key_Right, kCtrl}, {Qt::Key_Right, kCtrl}},
       "one two three",
       8,
       8},
      {"ctrl+left by word",
       "one two three",
       13,
       13,
       {{Qt::Key_Left, kCtrl}},
       "one two three",
       8,
       8},
      {"ctrl+shift+left", "one two", 7, 7, {{Qt::Key_Left, kCtrl | kShift}}, "one two", 4, 7},
      {"right crosses a paragraph", "a\nb", 1, 1, {{Qt::Key_Right}}, "a\nb", 2, 2},
      {"ctrl+end, ctrl+home", "a\nbc", 1, 1, {{Qt::Key_End, kCtrl}}, "a\nbc", 4, 4},
      {"ctrl+shift+home", "a\nbc", 3, 3, {{Qt::Key_Home, kCtrl | kShift}}, "a\nbc", 0, 3},
      {"home and end of a paragraph", "ab\ncde", 4, 4, {{Qt::Key_End}}, "ab\ncde", 6, 6},
      {"home", "ab\ncde", 5, 5, {{Qt::Key_Home}}, "ab\ncde", 3, 3},
      {"up keeps x",
       "abcdef\nab\nabcdef",
       5,
       5,
       {{Qt::Key_Down}, {Qt::Key_Down}},
       "abcdef\nab\nabcdef",
       15,
       15},
      {"down then up", "abcdef\nabcdef", 2, 2, {{Qt::Key_Down}}, "abcdef\nabcdef", 9, 9},
      {"up on the first line stays", "abc", 2, 2, {{Qt::Key_Up}}, "abc", 2, 2},
      {"shift+down selects", "abc\nabc", 1, 1, {{Qt::Key_Down, kShift}}, "abc\nabc", 5, 1},
      {"ctrl+a", "ab\ncd", 1, 1, {{Qt::Key_A, kCtrl}}, "ab\ncd", 5, 0},
      {"typing", "ad", 1, 1, {{0, {}, "b"}, {0, {}, "c"}}, "abcd", 3, 3},
      {"typing replaces the selection", "abcd", 1, 3, {{0, {}, "x"}}, "axd", 2, 2},
      {"enter", "ab", 1, 1, {{Qt::Key_Return, {}, "\r"}}, "a\nb", 2, 2},
      {"tab", "ab", 1, 1, {{Qt::Key_Tab, {}, "\t"}}, "a\tb", 2, 2},
      {"backspace takes one code point", combining, 2, 2, {{Qt::Key_Backspace}}, "ex", 1, 1},
      {"backspace takes a pair", emoji, 3, 3, {{Qt::Key_Backspace}}, "ab", 1, 1},
      {"backspace joins paragraphs", "a\nb", 2, 2, {{Qt::Key_Backspace}}, "ab", 1, 1},
      {"backspace at the start", "ab", 0, 0, {{Qt::Key_Backspace}}, "ab", 0, 0},
      {"delete takes a grapheme", combining, 0, 0, {{Qt::Key_Delete}}, "x", 0, 0},
      {"delete a selection", "abcd", 3, 1, {{Qt::Key_Delete}}, "ad", 1, 1},
      {"ctrl+backspace by word", "one two", 7, 7, {{Qt::Key_Backspace, kCtrl}}, "one ", 4, 4},
      {"ctrl+delete by word", "one two", 0, 0, {{Qt::Key_Delete, kCtrl}}, "two", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s(c.text);
    // The order matters: the first call puts both ends at the anchor, and the second, with true,
    // moves the caret alone. Caret 3 and anchor 1 in "abcd" select "bc" with the caret on the
    // right.
    s.editor.set_caret(c.anchor);
    s.editor.set_caret(c.caret, true);
    for (const Key& k : c.keys) press(&s.editor, k.key, k.mods, k.text);
    EXPECT_EQ(s.editor.text(), c.want);
    EXPECT_EQ(s.editor.caret(), c.want_caret);
    EXPECT_EQ(s.editor.anchor(), c.want_anchor);
    // Checks both directions: a changed text must have been reported, and keys that change
    // nothing, such as arrows or Backspace at offset 0, must not report an edit. Typing two
    // letters may report twice, so the exact count is left open.
    EXPECT_EQ(s.edits > 0, c.want != c.text);
  }
}

// Home, End, up and down go by the visual line of wrapped text, End stopping
// before the space the line ends with.
TEST(PlainTextEditor, KeysFollowWrappedLines) {
  app();
  QString prose;
  while (prose.size() < 1000)
    prose += QStringLiteral("The second shot looks darker. 두 번째 샷이. ");
  Shown s(prose);
  const auto lines = s.editor.visual_lines();
  ASSERT_GT(lines.size(), 3u);
  // Two characters into the second line, so that End and Home each have a distance to move and
  // neither can pass by staying put.
  s.editor.set_caret(lines[1].first + 2);
  press(&s.editor, Qt::Key_End);
  const int end = lines[1].first + lines[1].second;
  // The expected caret below is one less than `end` only because the line ends with a space, so
  // that is asserted first. `end` itself is also the offset where the next line starts.
  ASSERT_TRUE(prose[end - 1].isSpace());
  EXPECT_EQ(s.editor.caret(), end - 1);
  press(&s.editor, Qt::Key_Home);
  EXPECT_EQ(s.editor.caret(), lines[1].first);
  // The caret's x at the start of a line, kept to show that Down goes to the next line without
  // shifting sideways.
  const int x = s.editor.caret_rect().x();
  press(&s.editor, Qt::Key_Down);
  EXPECT_EQ(s.editor.caret(), lines[2].first);
  EXPECT_EQ(s.editor.caret_rect().x(), x);
  // Shift keeps the anchor where Down left the caret, at the start of the third line, while the
  // caret goes back to the second.
  press(&s.editor, Qt::Key_Up, kShift);
  EXPECT_EQ(s.editor.caret(), lines[1].first);
  EXPECT_EQ(s.editor.anchor(), lines[2].first);
  press(&s.editor, Qt::Key_PageDown);
  EXPECT_GT(s.editor.caret(), lines[2].first);
  // The text is far taller than the 160-pixel widget, so moving a page down has to scroll; the
  // next check makes sure the caret ended up inside the visible part.
  EXPECT_GT(s.editor.vertical_scroll_bar()->value(), 0);
  EXPECT_TRUE(s.editor.rect().contains(s.editor.caret_rect()));
  press(&s.editor, Qt::Key_End, kCtrl);
  EXPECT_EQ(s.editor.caret(), prose.size());
  EXPECT_TRUE(s.editor.rect().contains(s.editor.caret_rect())) << "the caret is kept in view";
}

// The lines of a whole paragraph laid out at `width` (start, length).
std::vector<std::pair<int, int>> paragraph_lines(const QString& text, int from, qreal width,
                                                 const QFont& font) {
  // A plain Qt layout of the paragraph from its first character, sharing no work with the editor,
  // so it can serve as the reference for the editor's line breaks.
  QTextLayout layout(text, font);
  QTextOption option;
  // Breaks between words where it can and inside a word only when the word is wider than the line.
  // The editor has to follow the same rule for the two results to agree.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  std::vector<std::pair<int, int>> out;
  // createLine returns an invalid line once the text is used up. Each line needs its width set
  // before the next is created, because the width decides where the next one starts. An empty
  // paragraph still yields one line, of length 0.
  for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
    l.setLeadingIncluded(true);
    l.setLineWidth(width);
    EXPECT_LE(l.naturalTextWidth(), width);
    // textStart counts from the start of the paragraph; adding `from` turns it into an offset in
    // the whole text, which is what visual_lines gives.
    out.emplace_back(from + l.textStart(), l.textLength());
  }
  layout.endLayout();
  return out;
}

// Lays out each paragraph afresh and compares the breaks with the editor's. Width and font are
// read from the editor at the time of the call, so the check also holds after a resize. For
// "a\nbc" on a wide editor the expected lines are (0, 1) and (2, 2).
void expect_wrapped_as_paragraphs(const PlainTextEditor& editor) {
  std::vector<std::pair<int, int>> want;
  const QString& text = editor.text();
  int from = 0;
  for (const QString& paragraph : text.split(u'\n')) {
    for (const auto& l : paragraph_lines(paragraph, from, editor.wrap_width(), editor.font()))
      want.push_back(l);
    // The extra 1 is the newline, which split removes and which belongs to no line.
    from += static_cast<int>(paragraph.size()) + 1;
  }
  EXPECT_EQ(editor.visual_lines(), want);
}

// Each line lies where a layout of its whole paragraph puts it, for one long
// word, a word with a tail, a long word after a space, prose in two scripts, a
// URL and two paragraphs; also after edits inside, and at a new width.
TEST(PlainTextEditor, WrapsAsAWholeParagraphWould) {
  app();
  QString prose;
  while (prose.size() < 5000)
    prose += QStringLiteral("The second shot looks darker. 두 번째 샷이 더 어둡게 보입니다. ");
  // A word with no place to break, so that each of its lines must end inside the word.
  const QString word(5000, u'm');
  for (const QString& t :
       {word, word + " tail", "x " + QString(3000, u'm'), prose,
        "https://example.invalid/" + QString(600, u'a'), word + "\n" + QString(900, u'n')}) {
    SCOPED_TRACE(t.left(30).toStdString());
    Shown s(t, QSize(420, 200));
    ASSERT_GT(s.editor.visual_lines().size(), 3u);
    // The text overflows the 200-pixel height, so the scroll bar takes part of the width. The
    // comparison that follows uses the wrap width that is left.
    EXPECT_TRUE(s.editor.vertical_scroll_bar()->isVisible());
    expect_wrapped_as_paragraphs(s.editor);
    // Edits in the middle, through the state and by keys.
    QString changed = t;
    changed.insert(t.size() / 2, QStringLiteral(" a few more words "));
    // Takes the complete new text, not just the inserted words; finding the part that differs is
    // the editor's job.
    s.editor.replace_changed_part(changed);
    expect_wrapped_as_paragraphs(s.editor);
    s.editor.set_caret(static_cast<int>(t.size() / 3));
    // Twelve deletions in a row, each building on the lines the one before left, so an error in
    // reusing old lines would still be there when the layout is compared.
    for (int i = 0; i < 12; ++i) press(&s.editor, Qt::Key_Backspace);
    expect_wrapped_as_paragraphs(s.editor);
    s.editor.resize(300, 200);
    expect_wrapped_as_paragraphs(s.editor);
  }
  // Keys that give a word a break and take it away again.
  Shown s(QString(900, u'm'), QSize(420, 200));
  press(&s.editor, Qt::Key_End, kCtrl);
  // The space gives the 900-letter word its first place to break, and the "x" starts a second word
  // after it. The two Backspaces take both away, so the last line must go back to being part of
  // one unbroken word.
  for (const Key& k : {Key{Qt::Key_Space, {}, " "}, Key{Qt::Key_X, {}, "x"}, Key{Qt::Key_Backspace},
                       Key{Qt::Key_Backspace}}) {
    press(&s.editor, k.key, k.mods, k.text);
    expect_wrapped_as_paragraphs(s.editor);
  }
  EXPECT_EQ(s.editor.text(), QString(900, u'm'));
}

// An edit in the middle of a 5,000-character paragraph lays out a few lines
// around it, and shapes only the one it changed.
TEST(PlainTextEditor, AnEditLaysOutOnlyTheLinesAroundIt) {
  app();
  QString prose;
  while (prose.size() < 5000)
    prose += QStringLiteral("The second shot looks darker. 두 번째 샷이 더 어둡게 보입니다. ");
  Shown s(prose, QSize(600, 300));
  const std::size_t count = s.editor.visual_lines().size();
  // With more than 40 lines, the limit of 6 further down clearly tells a local layout from a
  // complete one.
  ASSERT_GT(count, 40u);
  s.editor.set_caret(2500);
  // Painting once shapes the visible lines before the counters are cleared. Without this, the
  // later grab would count their first shaping as work caused by the edit.
  s.editor.grab();
  s.editor.reset_layout_work();
  type(&s.editor, QStringLiteral("k"));
  s.editor.grab();  // paint the changed line
  const PlainTextEditor::LayoutWork work = s.editor.layout_work();
  // Guards against a counter that stays at 0, which would satisfy the upper limits without proving
  // anything.
  EXPECT_GT(work.broken, 0);
  EXPECT_LE(work.broken, 6);
  EXPECT_LE(work.shaped, 1) << "the changed line; the visible others keep their glyphs";
  EXPECT_EQ(s.edits, 1);
  expect_wrapped_as_paragraphs(s.editor);
  // What the window shows after repainting only the changed lines is what a
  // whole repaint draws, also when the change moves the lines after it.
  for (const QString& typed : {QStringLiteral("x"), QStringLiteral("a longer stretch of words ")}) {
    type(&s.editor, typed);
    // Lets the pending repaint happen, so that the window grab reads what the editor's own update
    // regions have put on screen. The widget's grab, by contrast, draws the whole editor anew.
    QApplication::processEvents();
    const QImage shown = s.editor.screen()->grabWindow(s.editor.winId()).toImage();
    // Both images are brought to one format first, because a difference in format or alpha could
    // make equal pictures compare as different.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              s.editor.grab().toImage().convertToFormat(QImage::Format_RGB32));
  }
}

// A run of typing is one undo step, and so is a run of deletions. Return is a step of its own, and
// moving the caret ends a run. Here that gives "abc d", the newline, "ef", the "x" typed after
// Left, and the two Backspaces: five steps.
TEST(PlainTextEditor, TypingUndoesByRunsAndRedoes) {
  app();
  Shown s{QString()};
  type(&s.editor, QStringLiteral("abc d"));
  press(&s.editor, Qt::Key_Return, {}, "\r");
  type(&s.editor, QStringLiteral("ef"));
  press(&s.editor, Qt::Key_Left);
  type(&s.editor, QStringLiteral("x"));
  press(&s.editor, Qt::Key_End);
  press(&s.editor, Qt::Key_Backspace);
  press(&s.editor, Qt::Key_Backspace);
  ASSERT_EQ(s.editor.text(), QStringLiteral("abc d\ne"));
  // The text after each undo, latest change first: the two deletions come back together, then "x",
  // "ef", the newline and "abc d" go.
  const QString steps[] = {"abc d\nexf", "abc d\nef", "abc d\n", "abc d", ""};
  for (const QString& want : steps) {
    press(&s.editor, Qt::Key_Z, kCtrl);
    EXPECT_EQ(s.editor.text(), want);
  }
  EXPECT_FALSE(s.editor.can_undo());
  // Ctrl+Shift+Z and Ctrl+Y both redo, one step each. Redoing the typed run also puts the caret
  // behind it, at 5.
  press(&s.editor, Qt::Key_Z, kCtrl | kShift);
  EXPECT_EQ(s.editor.text(), QStringLiteral("abc d"));
  EXPECT_EQ(s.editor.caret(), 5);
  press(&s.editor, Qt::Key_Y, kCtrl);
  EXPECT_EQ(s.editor.text(), QStringLiteral("abc d\n"));
  // Undo and redo may have raised the count, so the current value is kept to compare with. At this
  // point steps remain in both directions, two to undo and three to redo, so the checks that both
  // are gone mean something.
  const int edits = s.edits;
  // The state's text is no edit to undo.
  s.editor.replace_changed_part(QStringLiteral("abc d\nnew"));
  EXPECT_FALSE(s.editor.can_undo());
  EXPECT_FALSE(s.editor.can_redo());
  EXPECT_EQ(s.edits, edits) << "only the user's edits are reported";
}

TEST(PlainTextEditor, ReplacingTheChangedPartKeepsTheCaret) {
  app();
  Shown s(QStringLiteral("첫 줄\n둘째 줄 끝"));
  s.editor.set_caret(2);
  // The steps build on each other in one editor. The caret at 2 stays while the text before it is
  // unchanged. "새 첫 줄" shares neither its start nor its end with the text before, so everything
  // counts as replaced and the caret goes to the end of the new text, 5. The two emoji differ only
  // in their second UTF-16 unit, so the difference starts inside a pair.
  const struct {
    QString text;
    int caret;
  } steps[] = {{"첫 줄\n둘째 줄 끝!", 2},
               {"첫 줄\n\n새 줄\n둘째 줄 끝!", 2},
               {"첫 줄 😀 끝", 2},
               {"첫 줄 😃 끝", 2},
               {"첫 줄 😃😃 끝\r\n", 2},
               {"새 첫 줄", 5},
               {"", 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text.toStdString());
    s.editor.replace_changed_part(step.text);
    QString want = step.text;
    // The editor holds its text with plain "\n" line ends, so the expected text is converted the
    // same way before comparing.
    want.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(s.editor.text(), want);
    EXPECT_EQ(s.editor.caret(), step.caret);
    expect_wrapped_as_paragraphs(s.editor);
  }
}

TEST(PlainTextEditor, InputMethodComposesAtTheCaret) {
  app();
  Shown s(QStringLiteral("가 다\n둘째"));
  s.editor.set_caret(2);
  const QRect before = s.editor.caret_rect();
  // Builds one input-method event: the preedit with its cursor at the end, and, if given, a
  // commit. `from` is relative to the caret and `length` is how many characters the commit
  // replaces, so -1 and 1 replace the character just before the caret.
  auto compose = [&](const QString& preedit, const QString& commit, int from = 0, int length = 0) {
    QList<QInputMethodEvent::Attribute> attributes;
    attributes.push_back({QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1});
    QInputMethodEvent e(preedit, attributes);
    if (!commit.isEmpty() || length > 0) e.setCommitString(commit, from, length);
    QApplication::sendEvent(&s.editor, &e);
  };
  // The picture before composing starts, with which the picture holding the preedit is compared.
  const QImage plain = s.editor.grab().toImage();
  compose(QStringLiteral("ㅎ"), QString());
  EXPECT_NE(s.editor.grab().toImage(), plain) << "the preedit is drawn";
  EXPECT_EQ(s.editor.text(), QStringLiteral("가 다\n둘째")) << "a preedit is not text yet";
  EXPECT_EQ(s.edits, 0);
  EXPECT_GT(s.editor.caret_rect().x(), before.x()) << "the caret follows the preedit";
  compose(QStringLiteral("하"), QString());
  // One event can finish a syllable and open the next: the commit "한" goes into the text and moves
  // the caret to 3, while "ㄴ" stays a preedit and doesn't appear in text().
  compose(QStringLiteral("ㄴ"), QStringLiteral("한"));
  EXPECT_EQ(s.editor.text(), QStringLiteral("가 한다\n둘째"));
  EXPECT_EQ(s.editor.caret(), 3);
  compose(QString(), QStringLiteral("나"));
  EXPECT_EQ(s.editor.text(), QStringLiteral("가 한나다\n둘째"));
  // The input method replaces the character before the caret.
  compose(QString(), QStringLiteral("글"), -1, 1);
  EXPECT_EQ(s.editor.text(), QStringLiteral("가 한글다\n둘째"));
  EXPECT_EQ(s.editor.caret(), 4);
  // Three commits so far, so three edits; the events that carried only a preedit reported none.
  EXPECT_EQ(s.edits, 3);
  EXPECT_EQ(s.editor.inputMethodQuery(Qt::ImSurroundingText).toString(),
            QStringLiteral("가 한글다"));
  EXPECT_EQ(s.editor.inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
  EXPECT_EQ(s.editor.inputMethodQuery(Qt::ImCursorRectangle).toRectF().toAlignedRect(),
            s.editor.caret_rect());
  EXPECT_TRUE(s.editor.inputMethodQuery(Qt::ImEnabled).toBool());
  // Offsets 6 to 8 are the second paragraph, selected backwards. The input method is told of that
  // paragraph alone and counts from its start, so the caret is reported as 0 and the anchor as 2.
  s.editor.set_caret(8);
  s.editor.set_caret(6, true);
  EXPECT_EQ(s.editor.inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("둘째"));
  EXPECT_EQ(s.editor.inputMethodQuery(Qt::ImCursorPosition).toInt(), 0);
  EXPECT_EQ(s.editor.inputMethodQuery(Qt::ImAnchorPosition).toInt(), 2);
  // Committing over a selection replaces it; the whole syllable run is one step.
  compose(QString(), QStringLiteral("셋"));
  EXPECT_EQ(s.editor.text(), QStringLiteral("가 한글다\n셋"));
  // Four commits come undone in three steps: "셋" over the selection, then "글" in place of "나", and
  // then "한" and "나" together, because they were committed one after the other.
  for (const char* want : {"가 한글다\n둘째", "가 한나다\n둘째", "가 다\n둘째"}) {
    press(&s.editor, Qt::Key_Z, kCtrl);
    EXPECT_EQ(s.editor.text(), QString::fromUtf8(want));
  }
  s.editor.set_read_only(true);
  EXPECT_FALSE(s.editor.inputMethodQuery(Qt::ImEnabled).toBool());
  compose(QString(), QStringLiteral("x"));
  type(&s.editor, QStringLiteral("y"));
  EXPECT_EQ(s.editor.text(), QStringLiteral("가 다\n둘째")) << "read-only";
  const int caret = s.editor.caret();
  // Built by hand rather than with press, because the test needs to look at the event afterwards.
  // A key event starts out accepted, so a false value shows that the editor turned it down.
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(&s.editor, &right);
  EXPECT_FALSE(right.isAccepted()) << "read-only text leaves the arrows to the window";
  EXPECT_EQ(s.editor.caret(), caret);
  press(&s.editor, Qt::Key_A, kCtrl);
  EXPECT_EQ(s.editor.selected_text(), s.editor.text());
}

TEST(PlainTextEditor, MousePlacesTheCaretAndSelects) {
  app();
  QString prose;
  while (prose.size() < 300) prose += QStringLiteral("The second shot looks darker. ");
  Shown s(prose);
  const auto lines = s.editor.visual_lines();
  ASSERT_GT(lines.size(), 2u);
  // The start of the second line, from the caret's own rectangle there.
  s.editor.set_caret(lines[1].first);
  // The caret's rectangle at the start of the second line gives a point to click, so the test
  // needs no fixed line height or margin.
  const QRect second = s.editor.caret_rect();
  // Moves the caret away again; otherwise the click could do nothing and the check would still
  // pass.
  s.editor.set_caret(0);
  QTest::mouseClick(&s.editor, Qt::LeftButton, Qt::NoModifier, second.center());
  EXPECT_EQ(s.editor.caret(), lines[1].first);
  EXPECT_EQ(s.editor.anchor(), lines[1].first);
  // Far right of the first line: its end, before its last space.
  QTest::mouseClick(&s.editor, Qt::LeftButton, Qt::NoModifier,
                    QPoint(s.editor.width() - 30, second.center().y() - second.height()));
  EXPECT_EQ(s.editor.caret(), lines[0].first + lines[0].second - 1);
  // Shift+click extends; a drag selects.
  QTest::mouseClick(&s.editor, Qt::LeftButton, Qt::ShiftModifier, second.center());
  EXPECT_EQ(s.editor.caret(), lines[1].first);
  EXPECT_EQ(s.editor.anchor(), lines[0].first + lines[0].second - 1);
  QTest::mousePress(&s.editor, Qt::LeftButton, Qt::NoModifier, QPoint(8, 10));
  // A move changes no button, hence NoButton, but the left one is reported as held, which is what
  // makes it a drag. The global position is left at its default, so only the local one says where
  // the pointer is.
  QMouseEvent drag(QEvent::MouseMove, QPointF(second.center()), QPointF(), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&s.editor, &drag);
  QTest::mouseRelease(&s.editor, Qt::LeftButton, Qt::NoModifier, second.center());
  EXPECT_EQ(s.editor.anchor(), 0);
  EXPECT_EQ(s.editor.caret(), lines[1].first);
  // A double click takes the word.
  QTest::mouseDClick(&s.editor, Qt::LeftButton, Qt::NoModifier, QPoint(12, 10));
  EXPECT_EQ(s.editor.selected_text(), QStringLiteral("The"));
  press(&s.editor, Qt::Key_C, kCtrl);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("The"));
  press(&s.editor, Qt::Key_End, kCtrl);
  press(&s.editor, Qt::Key_V, kCtrl);
  // The prose ends with a space, so pasting at the very end gives " The".
  EXPECT_TRUE(s.editor.text().endsWith(QStringLiteral(" The")));
  press(&s.editor, Qt::Key_A, kCtrl);
  press(&s.editor, Qt::Key_X, kCtrl);
  EXPECT_TRUE(s.editor.text().isEmpty());
  // Cutting everything leaves the whole text on the clipboard: the prose and the three letters
  // pasted into it.
  EXPECT_EQ(QGuiApplication::clipboard()->text().size(), prose.size() + 3);
}

}  // namespace
}  // namespace velk::desktop

namespace velk::desktop {
namespace {

TEST(PlainTextEditor, AssistiveToolsReadAndMoveTheTextCaretAndSelection) {
  app();
  Shown s("안녕 hello\nsecond line");
  // Qt keeps and owns this object, so the test must not delete it.
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&s.editor);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::EditableText);
  EXPECT_EQ(a->text(QAccessible::Value), s.editor.text());
  EXPECT_TRUE(a->state().multiLine);
  EXPECT_TRUE(a->state().editable);
  QAccessibleTextInterface* t = a->textInterface();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->characterCount(), s.editor.text().size());
  EXPECT_EQ(t->text(3, 8), "hello");
  // The ends lie outside the text on both sides, so the answer must be the complete text, not an
  // empty string or a read out of range.
  EXPECT_EQ(t->text(-4, 99), s.editor.text()) << "out-of-range ends are clamped";

  t->setCursorPosition(4);
  EXPECT_EQ(s.editor.caret(), 4);
  EXPECT_EQ(t->cursorPosition(), 4);
  EXPECT_EQ(t->selectionCount(), 0);
  // The first 0 is the index of the selection, and 9 to 15 its range with the end left out: the
  // newline is at 8, so "second" starts at 9.
  t->setSelection(0, 9, 15);
  EXPECT_EQ(s.editor.selected_text(), "second");
  // Starts at -1, which is no valid offset, so a call that fills in nothing can't pass by chance.
  int start = -1, end = -1;
  t->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(9, 15));
  t->removeSelection(0);
  EXPECT_EQ(t->selectionCount(), 0);

  // A character's place and the offset under it agree.
  const QRect second_line = t->characterRect(12);
  EXPECT_GT(second_line.top(), t->characterRect(3).top());
  EXPECT_EQ(t->offsetAtPoint(second_line.center() + QPoint(1, 0)), 12);

  // The state is asked for again after the switch, so it must follow the editor and not keep what
  // it was when the interface was made.
  s.editor.set_read_only(true);
  EXPECT_TRUE(a->state().readOnly);
  EXPECT_FALSE(a->state().editable);
}

}  // namespace
}  // namespace velk::desktop
