/*
 * Holds plain text as one string with "\n" between paragraphs, and beside it a list of visual
 * lines that records where each starts, how long it is and where it sits; painting, hit testing
 * and caret steps all read that list. User edits go through `edit`, which records an undo step and
 * calls `replace`; that changes the string, lets `lay_out_after_edit` break just the lines near
 * the change again, and ends in `after_edit`, which scrolls, repaints and may run the callback.
 * Glyphs are shaped line by line when first needed. The list is trusted only after
 * `ensure_layout`, because a new text, font or width merely marks it stale. The scroll bar's value
 * is the one scroll offset, in pixels, and the input method's uncommitted text stays out of the
 * string, drawn inside the caret's line.
 */
#include "desktop/plain_text_editor.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace velk::desktop {

namespace {

// The space between the frame and the text, as a text document's margin.
constexpr int kMargin = 4;
// Used both for drawing the caret and for the rectangle that repaints it, so the two have to stay
// equal.
constexpr int kCaretWidth = 1;
// How many lines' worth of text one layout takes when the whole text is laid
// out, and around an edit (the line before it, its own, and the start of the
// next, which tells where its own ends).
constexpr double kWholeWindowLines = 8;
constexpr double kEditWindowLines = 3.5;
// How far a word motion looks around the caret.
constexpr int kWordReach = 1024;

// The pair "\r\n" has to go first: replaced one by one, its "\r" would become a second "\n" and
// add an empty paragraph. "a\r\nb\rc" becomes "a\nb\nc". The rest of the editor looks for "\n"
// alone, so text from outside passes through here before it is stored.
QString with_paragraph_breaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  for (const QChar c :
       {QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
    text.replace(c, QChar(u'\n'));
  return text;
}

// Shared by `break_lines` and `shaped`: a line shaped under another wrap mode than the one that
// broke it might not fit its own stretch.
QTextOption line_option() {
  QTextOption o;
  o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return o;
}

int size_of(const QString& s) { return static_cast<int>(s.size()); }

}  // namespace

namespace {

// What assistive tools (screen readers, magnifiers) read of an editor: its
// text, caret, selection and character places.
class EditorAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit EditorAccessible(PlainTextEditor* editor)
      : QAccessibleWidget(editor, QAccessible::EditableText) {}

  // The cast has to go through the text interface's own type: with two base classes its pointer
  // differs from the widget interface's, and a plain `this` turned into `void*` would point at the
  // wrong one.
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return editor()->text();
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.selectableText = true;
    s.readOnly = editor()->read_only();
    s.editable = !editor()->read_only();
    return s;
  }

  // There is one selection at most, so an index other than 0 reads as empty. The ends come out in
  // order whichever way the user dragged: caret 3 and anchor 8 give 3 and 8.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || editor()->caret() == editor()->anchor()) return;
    *start = std::min(editor()->caret(), editor()->anchor());
    *end = std::max(editor()->caret(), editor()->anchor());
  }
  int selectionCount() const override { return editor()->caret() != editor()->anchor() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int) override { editor()->set_caret(editor()->caret()); }
  // The first call puts both ends at `start`, the second moves the caret alone, so `start` becomes
  // the anchor. A start of 8 and an end of 3 select the same stretch as 3 and 8, with the caret at
  // its front.
  void setSelection(int, int start, int end) override {
    editor()->set_caret(start);
    editor()->set_caret(end, true);
  }
  int cursorPosition() const override { return editor()->caret(); }
  void setCursorPosition(int position) override { editor()->set_caret(position); }
  QString text(int start, int end) const override {
    const QString& t = editor()->text();
    // `start` is clamped first because it is then the lower limit for `end`. That keeps the length
    // from going negative, which `mid` can take as "up to the end of the text". With five
    // characters, 3 and 1 become 3 and 3, an empty string.
    start = std::clamp(start, 0, static_cast<int>(t.size()));
    end = std::clamp(end, start, static_cast<int>(t.size()));
    return t.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(editor()->text().size()); }
  QRect characterRect(int offset) const override {
    // This is the caret's place in front of the character, one caret wide, moved from widget to
    // screen coordinates as the accessibility interface expects.
    const QRect r = editor()->position_rect(offset);
    return QRect(editor()->mapToGlobal(r.topLeft()), r.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    return editor()->position_at(editor()->mapFromGlobal(point));
  }
  // As a line edit does: the caret goes to the end and then the start, so
  // the stretch is scrolled into view.
  void scrollToSubstring(int start, int end) override {
    editor()->set_caret(end);
    editor()->set_caret(start);
  }
  QString attributes(int, int* start, int* end) const override {
    // One run with no attributes of its own: the text is plain.
    *start = 0;
    *end = characterCount();
    return QString();
  }

 private:
  PlainTextEditor* editor() const { return static_cast<PlainTextEditor*>(widget()); }
};

// Qt offers objects of other classes to this function too, so the type is checked; null lets Qt go
// on to its other factories. Qt's accessibility cache owns the interface returned.
QAccessibleInterface* editor_accessible(const QString&, QObject* object) {
  if (auto* editor = dynamic_cast<PlainTextEditor*>(object)) return new EditorAccessible(editor);
  return nullptr;
}

}  // namespace

PlainTextEditor::PlainTextEditor(QWidget* parent)
    : QWidget(parent), bar_(new QScrollBar(Qt::Vertical, this)) {
  // A function-local static runs its initialiser once for the process, when the first editor is
  // made, so later editors do not install the factory again.
  static const bool factory_installed = [] {
    QAccessible::installFactory(&editor_accessible);
    return true;
  }();
  (void)factory_installed;
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  bar_->setCursor(Qt::ArrowCursor);
  bar_->hide();
  // A scroll moves no lines, it changes just the offset that painting subtracts, so a repaint is
  // enough.
  QObject::connect(bar_, &QScrollBar::valueChanged, this, [this] { update(); });
}

PlainTextEditor::~PlainTextEditor() = default;

// --- text -------------------------------------------------------------------

void PlainTextEditor::set_text(const QString& text) {
  // The undo steps go too, since their positions describe the old text. A hidden editor is left
  // stale and laid out when it is shown or when something asks for a place in the text. The edit
  // callback does not run here.
  text_ = with_paragraph_breaks(text);
  caret_ = anchor_ = 0;
  goal_x_ = -1;
  undo_.clear();
  redo_.clear();
  merging_ = false;
  lines_.clear();
  stale_ = true;
  bar_->setValue(0);
  if (isVisible()) ensure_layout();
  update();
}

// Swaps in a new text while keeping the caret, the selection and the layout of what did not
// change. It finds the common head and tail and replaces the middle: from "one two three" to "one
// 2 three" the head is 4 and the tail 6, so 3 characters at 4 give way to "2", and a caret at 13
// moves to 11. The history is dropped, because its positions no longer fit.
void PlainTextEditor::replace_changed_part(const QString& text) {
  const QString t = with_paragraph_breaks(text);
  if (t == text_) return;
  const QChar* const shown = text_.constData();
  const QChar* const wanted = t.constData();
  const int shown_size = size_of(text_);
  const int wanted_size = size_of(t);
  const int most = std::min(shown_size, wanted_size);
  int head = 0;
  while (head < most && shown[head] == wanted[head]) ++head;
  // Never split a surrogate pair.
  if (head > 0 && shown[head - 1].isHighSurrogate()) --head;
  int tail = 0;
  // The tail may use only what the head left over, or the two would overlap in repeated text. From
  // "aa" to "aaa" the head takes both characters, the tail stays 0, and one "a" is inserted at 2.
  while (tail < most - head && shown[shown_size - 1 - tail] == wanted[wanted_size - 1 - tail])
    ++tail;
  if (tail > 0 && shown[shown_size - tail].isLowSurrogate()) --tail;
  const int removed = shown_size - head - tail;
  const QString inserted = t.mid(head, t.size() - head - tail);
  const int added = size_of(inserted);
  // As a cursor elsewhere in the text moves when the text changes under it.
  auto moved = [&](int at) {
    // A position inside the removed stretch, or right at its start, ends up behind the inserted
    // text; one further on shifts by the change in length.
    if (at < head) return at;
    if (at >= head + removed) return at + added - removed;
    return head + added;
  };
  // `shaped` builds the input method's text into the caret line's layout, and the line is found
  // through `caret_`. So the layout is dropped once before the caret moves and once after, for the
  // line it left and the line it reaches.
  drop_caret_line_layout();
  caret_ = moved(caret_);
  anchor_ = moved(anchor_);
  replace(head, removed, inserted);
  drop_caret_line_layout();
  undo_.clear();
  redo_.clear();
  merging_ = false;
  update();
}

void PlainTextEditor::set_placeholder(const QString& text) {
  if (text == placeholder_) return;
  placeholder_ = text;
  if (text_.isEmpty()) update();
}

void PlainTextEditor::set_read_only(bool read_only) {
  if (read_only == read_only_) return;
  read_only_ = read_only;
  // An unfinished composition is cleared here because `inputMethodEvent` ignores what the input
  // method sends from now on. `read_only_` is already set at this point, as `restart_blink` reads
  // it to decide whether the caret shows.
  setAttribute(Qt::WA_InputMethodEnabled, !read_only);
  if (read_only) clear_preedit();
  restart_blink();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImEnabled);
  update();
}

// Out-of-range positions are pulled to the nearest end of the text. Ending the merge run means
// that typing after the caret was placed starts a new undo step, even at the same spot.
void PlainTextEditor::set_caret(int position, bool keep_anchor) {
  caret_ = std::clamp(position, 0, size_of(text_));
  if (!keep_anchor) anchor_ = caret_;
  goal_x_ = -1;
  merging_ = false;
  after_caret_move();
}

QString PlainTextEditor::selected_text() const {
  const int from = std::min(caret_, anchor_);
  return text_.mid(from, std::abs(caret_ - anchor_));
}

void PlainTextEditor::select_all() {
  anchor_ = 0;
  caret_ = size_of(text_);
  merging_ = false;
  after_caret_move();
}

void PlainTextEditor::copy() const {
  if (caret_ != anchor_) QGuiApplication::clipboard()->setText(selected_text());
}

void PlainTextEditor::cut() {
  if (read_only_ || caret_ == anchor_) return;
  copy();
  // With a selection present `delete_to` removes that and ignores the position passed, so the
  // caret serves as a filler.
  delete_to(caret_, EditKind::Other);
}

void PlainTextEditor::paste() {
  if (read_only_) return;
  const QString pasted = with_paragraph_breaks(QGuiApplication::clipboard()->text());
  if (pasted.isEmpty()) return;
  insert_typed(pasted, EditKind::Other);
}

void PlainTextEditor::paste_selection_at(QPoint point) {
  QClipboard* clip = QGuiApplication::clipboard();
  // The middle button pastes the text selected last, where the system keeps one.
  if (read_only_ || !clip->supportsSelection()) return;
  // The composition is committed while the caret still stands where it was composed; the next line
  // moves the caret to the clicked point.
  if (!preedit_.isEmpty()) QGuiApplication::inputMethod()->commit();
  caret_ = anchor_ = position_at(point);
  merging_ = false;
  goal_x_ = -1;
  const QString pasted = with_paragraph_breaks(clip->text(QClipboard::Selection));
  if (pasted.isEmpty())
    after_caret_move();
  else
    insert_typed(pasted, EditKind::Other);
}

void PlainTextEditor::undo() { step_history(undo_, redo_, true); }

void PlainTextEditor::redo() { step_history(redo_, undo_, false); }

// Takes the newest step off `from`, applies it one way and hands it to `to`, so it can be applied
// the other way later. Its position fits only the text as that step left it, which is why steps go
// strictly last in, first out. For "xyz" at 5 replaced by "ab", undo puts "xyz" over 2 characters
// at 5, and redo puts "ab" over 3.
void PlainTextEditor::step_history(std::vector<Edit>& from, std::vector<Edit>& to, bool back) {
  if (from.empty()) return;
  clear_preedit();
  Edit e = std::move(from.back());
  from.pop_back();
  // Undoing puts back what the edit removed; redoing makes it again.
  if (back)
    replace(e.position, size_of(e.inserted), e.removed);
  else
    replace(e.position, size_of(e.removed), e.inserted);
  caret_ = std::clamp(back ? e.caret_before : e.caret_after, 0, size_of(text_));
  anchor_ = std::clamp(back ? e.anchor_before : e.anchor_after, 0, size_of(text_));
  to.push_back(std::move(e));
  merging_ = false;
  goal_x_ = -1;
  after_edit(true);
}

void PlainTextEditor::edit(int position, int removed, const QString& inserted, EditKind kind,
                           bool notify) {
  // The start is clamped before the length, since the length's limit depends on it. A change that
  // removes and inserts nothing returns before the history is touched: Backspace at the start of
  // the text keeps the redo steps and tells nobody.
  position = std::clamp(position, 0, size_of(text_));
  removed = std::clamp(removed, 0, size_of(text_) - position);
  if (removed == 0 && inserted.isEmpty()) return;
  // Built before `replace` runs, because both the removed text and the old caret and anchor are
  // gone afterwards.
  Edit e{position, text_.mid(position, removed), inserted, caret_, anchor_, 0, 0, kind};
  replace(position, removed, inserted);
  caret_ = anchor_ = position + size_of(inserted);
  e.caret_after = e.anchor_after = caret_;
  // Redo steps hold positions in a text that this edit has just made different, so they can no
  // longer be applied.
  redo_.clear();
  // A run of typed characters, or of deletions, is one step to undo.
  bool merged = false;
  // A new edit joins the last one when it continues exactly where that one stopped. Typing "a" at
  // 3 and then "b" at 4 gives one step inserting "ab" at 3. Backspace over 4 and then over 3 gives
  // one step removing two characters at 3. The caret from before the run is kept, so one undo
  // returns to where the run began.
  if (merging_ && !undo_.empty() && undo_.back().kind == kind) {
    Edit& last = undo_.back();
    if (kind == EditKind::Typing && removed == 0 &&
        position == last.position + size_of(last.inserted)) {
      last.inserted += inserted;
      merged = true;
    } else if (kind == EditKind::DeleteBack && last.inserted.isEmpty() &&
               position + removed == last.position) {
      // Backspace walks towards the front, so the step's start moves with it and the new character
      // goes before those already removed; forward deletion stays at one position and appends.
      last.position = position;
      last.removed.prepend(e.removed);
      merged = true;
    } else if (kind == EditKind::DeleteForward && last.inserted.isEmpty() &&
               position == last.position) {
      last.removed += e.removed;
      merged = true;
    }
    if (merged) last.caret_after = last.anchor_after = caret_;
  }
  if (!merged) undo_.push_back(std::move(e));
  // Edits of kind `Other`, such as a paste, a line break or typing over a selection, stand alone:
  // what follows them starts its own step.
  merging_ = kind != EditKind::Other;
  goal_x_ = -1;
  after_edit(notify);
}

// Changes the string and the lines and nothing else; the caret, the history and the repaint are up
// to the callers. The removed text is copied out beforehand, and only when an assistive tool is
// listening, as the event has to carry it.
void PlainTextEditor::replace(int position, int removed, const QString& inserted) {
  const bool tell = QAccessible::isActive();
  const QString removed_text = tell ? text_.mid(position, removed) : QString();
  text_.replace(position, removed, inserted);
  if (tell) {
    QAccessibleTextUpdateEvent changed(this, position, removed_text, inserted);
    QAccessible::updateAccessibility(&changed);
  }
  lay_out_after_edit(position, removed, size_of(inserted));
}

void PlainTextEditor::insert_typed(const QString& typed, EditKind kind, bool notify) {
  const int from = std::min(caret_, anchor_);
  // Typing over a selection becomes an edit of kind `Other`, so the replaced text comes back with
  // its own undo rather than as part of a typing run.
  edit(from, std::abs(caret_ - anchor_), typed, caret_ == anchor_ ? kind : EditKind::Other, notify);
}

// A selection takes precedence over `position`, which may lie on either side of the caret. If it
// equals the caret, as at the ends of the text, `edit` finds nothing to do.
void PlainTextEditor::delete_to(int position, EditKind kind) {
  if (caret_ != anchor_) {
    edit(std::min(caret_, anchor_), std::abs(caret_ - anchor_), QString(), EditKind::Other);
    return;
  }
  edit(std::min(caret_, position), std::abs(caret_ - position), QString(), kind);
}

// Last of an edit: `on_edited_` may replace this widget, so nothing follows it.
void PlainTextEditor::after_edit(bool notify) {
  // Read before the caret is brought into view. If the value differs afterwards, the recorded band
  // of changed lines no longer matches the screen and the whole box is repainted, as it is when no
  // band is known, which -1 stands for.
  const int scroll = bar_->value();
  ensure_caret_visible();
  restart_blink();
  if (changed_top_ >= 0 && scroll == bar_->value()) {
    // The changed lines alone; a scroll repaints everything anyway.
    const QRect v = view_rect();
    // The band is in text coordinates and is rounded outward so that no partly covered pixel row
    // is missed. Lines from 40 to 58.5 with a scroll of 20 give rows 20 to 39 of the view, a strip
    // 19 pixels high.
    const int top = static_cast<int>(std::floor(changed_top_)) - scroll;
    const int bottom = static_cast<int>(std::ceil(changed_bottom_)) - scroll;
    update(QRect(v.left(), v.top() + top, v.width(), bottom - top) & v);
  } else {
    update();
  }
  changed_top_ = changed_bottom_ = -1;
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  tell_caret_to_assistive_tools();
  if (notify && on_edited_) on_edited_();
}

// The counterpart of `after_edit` for moves that leave the text alone: the callback does not run,
// and the whole box is repainted because a changed selection can touch lines far from the caret.
void PlainTextEditor::after_caret_move() {
  ensure_caret_visible();
  restart_blink();
  update();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  tell_caret_to_assistive_tools();
}

void PlainTextEditor::tell_caret_to_assistive_tools() {
  if (!QAccessible::isActive()) return;
  if (caret_ != anchor_) {
    QAccessibleTextSelectionEvent selected(this, std::min(caret_, anchor_),
                                           std::max(caret_, anchor_));
    // The selection's two ends are reported in order, so the caret's place is given separately: it
    // may be at either of them.
    selected.setCursorPosition(caret_);
    QAccessible::updateAccessibility(&selected);
  } else {
    QAccessibleTextCursorEvent moved(this, caret_);
    QAccessible::updateAccessibility(&moved);
  }
}

// --- layout -----------------------------------------------------------------

int PlainTextEditor::frame_width() const {
  QStyleOptionFrame o;
  o.initFrom(this);
  return std::max(0, style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, this));
}

int PlainTextEditor::bar_width() const { return bar_->sizeHint().width(); }

// The text's box inside the frame. It loses the scroll bar's width only while `bar_shown_` is set,
// so the wrap width hangs on that flag. With a width of 200, a frame of 1 and a bar of 14 the view
// is 198 or 184 wide, and the text wraps at 190 or 176.
QRect PlainTextEditor::view_rect() const {
  const int f = frame_width();
  return QRect(f, f, std::max(0, width() - 2 * f - (bar_shown_ ? bar_width() : 0)),
               std::max(0, height() - 2 * f));
}

qreal PlainTextEditor::wrap_width() const {
  return std::max<qreal>(1, view_rect().width() - 2 * kMargin);
}

// The top margin is already in the first line's `y`, so only the bottom one is added. The last
// line counts with its full height, as no line follows to be drawn closer.
qreal PlainTextEditor::content_height() const {
  if (lines_.empty()) return 2 * kMargin;
  return lines_.back().y + lines_.back().height + kMargin;
}

// The search begins one before `position`, so the place right after a "\n" belongs to the
// paragraph it opens: in "ab\ncd" position 3 gives 3 and position 2 gives 0. Position 0 is
// answered directly, because a start index of -1 would make `lastIndexOf` search from the end.
int PlainTextEditor::paragraph_start(int position) const {
  return position <= 0 ? 0 : static_cast<int>(text_.lastIndexOf(u'\n', position - 1)) + 1;
}

int PlainTextEditor::paragraph_end(int position) const {
  const auto at = text_.indexOf(u'\n', position);
  return at < 0 ? size_of(text_) : static_cast<int>(at);
}

// Cheap when nothing changed, so readers of `lines_` call it freely first. Comparing the width
// catches a resize without anyone having to mark the layout stale.
void PlainTextEditor::ensure_layout() const {
  if (!stale_ && laid_out_width_ == wrap_width()) return;
  lay_out_all();
}

// Whether the bar shows depends on the text's height, and the height on the width the bar leaves.
// The text is therefore laid out without the bar and, if it is too tall, once more with it. There
// is no third pass, so the two cannot flip back and forth.
void PlainTextEditor::lay_out_all() const {
  auto run = [this] {
    const qreal width = wrap_width();
    if (width != laid_out_width_ || chars_per_line_ <= 0) {
      const qreal average = QFontMetricsF(font()).averageCharWidth();
      // A first guess, made for a new width or font: a width of 280 and an average character of 7
      // give 40 per line. The floor of 4 keeps a very narrow box from asking for tiny windows.
      chars_per_line_ = std::max(4.0, average > 0 ? width / average : 40.0);
    }
    lines_.clear();
    break_lines(0, lines_, nullptr, kWholeWindowLines);
    place_lines(0);
    laid_out_width_ = width;
    // The next windows' size, from the lines that filled their width.
    double chars = 0;
    int full = 0;
    for (const Line& l : lines_)
      if (!l.ends_paragraph) {
        chars += l.length;
        ++full;
      }
    // The guess gives way to the measured mean of the wrapped lines. Lines that end a paragraph
    // are left out, since they may be short for another reason than the width.
    if (full > 0) chars_per_line_ = std::max(4.0, chars / full);
  };
  bar_shown_ = false;
  run();
  if (content_height() > view_rect().height()) {
    bar_shown_ = true;
    run();
  }
  stale_ = false;
  fit_bar();
}

// Appends the lines from `from`, which must be a line's start, to the end of the text or until
// `stop` accepts a line's start. It lays out a window of text at a time, so a long paragraph is
// not handed to Qt whole. `y` and `layout` stay unset, for `place_lines` and `shaped` to fill.
void PlainTextEditor::break_lines(int from, std::vector<Line>& out,
                                  const std::function<bool(int)>& stop,
                                  double lines_per_window) const {
  const qreal width = wrap_width();
  const QFont f = font();
  const QTextOption option = line_option();
  const int size = size_of(text_);
  const int usual = std::max(16, static_cast<int>(std::ceil(chars_per_line_ * lines_per_window)));
  int window = usual;
  int start = from;
  struct Broken {
    int start, length;
    qreal height, leading;
  };
  std::vector<Broken> got;
  // Found once per paragraph: a long one is searched to its end only once.
  int end = paragraph_end(start);
  for (;;) {
    // Asks about the first line of a later window; the loop below asks about the others. The line
    // at `from` is not asked about, so the caller gets at least one line.
    if (start != from && stop && stop(start)) return;
    if (start > end) end = paragraph_end(start);
    const int n = std::min(window, end - start);
    const bool to_end = start + n == end;
    QTextLayout layout(text_.mid(start, n), f);
    layout.setTextOption(option);
    // These layouts are thrown away once the breaks are read, so caching their glyphs would be
    // wasted.
    layout.setCacheEnabled(false);
    got.clear();
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
      l.setLeadingIncluded(true);
      l.setLineWidth(width);
      got.push_back({l.textStart(), l.textLength(), l.height(), l.leading()});
    }
    layout.endLayout();
    work_.broken += static_cast<int>(got.size());
    // The last line of a window that stops short of the paragraph's end may
    // end only because the window does: it is laid out again from its start.
    if (!to_end && (got.size() < 2 || got.back().start == 0)) {
      // A single line may have ended just because the window did, and restarting from its own
      // start would make no progress. With a window of 16 and a line that holds 30, the second try
      // with 32 can show the real break.
      window *= 2;
      continue;
    }
    const std::size_t trusted = to_end ? got.size() : got.size() - 1;
    for (std::size_t i = 0; i < trusted; ++i) {
      const int s = start + got[i].start;
      if (i > 0 && stop && stop(s)) return;
      Line line;
      // The "\n" belongs to no line: after a line that ends a paragraph the next one starts at
      // `start + length + 1`, after a wrapped line at `start + length`. Code that walks the lines
      // relies on this difference.
      line.start = s;
      line.length = got[i].length;
      line.ends_paragraph = to_end && i + 1 == got.size();
      line.height = got[i].height;
      // `advance` is the step to the next line's top and `height` the line's own extent. With a
      // height of 18 and a leading of -2.5 the advance is 16, so the next line overlaps this one
      // by 2.
      line.advance = line.height;
      // Within a paragraph a negative leading draws the lines closer.
      if (!line.ends_paragraph && got[i].leading < 0) line.advance += std::ceil(got[i].leading);
      out.push_back(std::move(line));
    }
    window = usual;
    if (to_end) {
      // A text that ends in "\n" does not stop here yet. For "ab\n" the first paragraph ends at 2,
      // below the size of 3, so one more round makes an empty line at 3, where the caret can
      // stand.
      if (end >= size) return;
      start = end + 1;
    } else {
      // The next window begins with the line that was not trusted, so that line is broken again
      // with more text behind it.
      start += got[trusted].start;
    }
  }
}

// Continues from the line before `from`, whose own `y` must already be right. Everything after it
// is moved, because one taller line pushes down all that follow.
void PlainTextEditor::place_lines(std::size_t from) const {
  qreal y = from == 0 ? kMargin : lines_[from - 1].y + lines_[from - 1].advance;
  for (std::size_t i = from; i < lines_.size(); ++i) {
    lines_[i].y = y;
    y += lines_[i].advance;
  }
}

// Runs when `text_` is already changed but `lines_` still describes the old text. It breaks new
// lines from just before the change until they fall in step with the old ones, puts them in place
// of those between, and shifts the rest. With a stale layout it clears the lines and leaves the
// work to the next `ensure_layout`.
void PlainTextEditor::lay_out_after_edit(int position, int removed, int added) {
  changed_top_ = changed_bottom_ = -1;
  if (stale_ || lines_.empty()) {
    stale_ = true;
    lines_.clear();
    return;
  }
  const int delta = added - removed;
  // The old list can answer this, since a line that starts at or before the change has kept its
  // start.
  const std::size_t at = line_at(position);
  // A change can pull the first word of its line up into the line before.
  const std::size_t first = at == 0 ? 0 : at - 1;
  std::size_t resume = lines_.size();
  const int edit_end = position + added;
  std::vector<Line> fresh;
  auto by_start = [](const Line& l, int s) { return l.start < s; };
  break_lines(
      lines_[first].start, fresh,
      [&](int start) {
        // A line starting after the change where an old one started (moved
        // by the change) breaks as that one did, and so do all after it.
        if (start < edit_end) return false;
        // After inserting 3 characters, an old line at 40 should now start at 43: when a new line
        // starts there, 43 - 3 finds it and breaking stops. If no old line matches, `resume` stays
        // at the list's end and all lines from `first` on are replaced.
        const auto it = std::lower_bound(lines_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                         lines_.end(), start - delta, by_start);
        if (it == lines_.end() || it->start != start - delta) return false;
        resume = static_cast<std::size_t>(it - lines_.begin());
        return true;
      },
      kEditWindowLines);
  if (fresh.empty()) {
    stale_ = true;
    lines_.clear();
    return;
  }
  // Lines before the change that kept their stretch keep their glyphs.
  for (std::size_t k = 0; k < fresh.size() && first + k < resume; ++k) {
    Line& old = lines_[first + k];
    if (fresh[k].start == old.start && fresh[k].length == old.length &&
        old.start + old.length <= position)
      fresh[k].layout = std::move(old.layout);
  }
  // Done before the splice below, while `resume` still counts in the old list. The shaped layouts
  // of these lines stay valid, as they are slices that count from their own line's start.
  for (std::size_t k = resume; k < lines_.size(); ++k) lines_[k].start += delta;
  const auto begin = lines_.begin() + static_cast<std::ptrdiff_t>(first);
  lines_.erase(begin, lines_.begin() + static_cast<std::ptrdiff_t>(resume));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first),
                std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  const qreal height_before = content_height();
  place_lines(first);
  // Only the new lines change, unless they moved the ones after them.
  changed_top_ = lines_[first].y;
  changed_bottom_ = content_height() != height_before ? std::max(height_before, content_height())
                                                      : lines_[first + fresh.size() - 1].y +
                                                            lines_[first + fresh.size() - 1].height;
  // The scroll bar comes or goes with the text's height, and the width with it.
  if (bar_shown_ != (content_height() > view_rect().height())) {
    stale_ = true;
    changed_top_ = changed_bottom_ = -1;
    lay_out_all();
  } else {
    fit_bar();
  }
}

void PlainTextEditor::fit_bar() const {
  const int f = frame_width();
  const int w = bar_width();
  bar_->setGeometry(width() - f - w, f, w, std::max(0, height() - 2 * f));
  const QRect v = view_rect();
  // The largest offset puts the last pixel row of the text at the view's bottom: a height of 500
  // in a view of 198 gives 302. While the bar is hidden the range is 0, which also brings the
  // scroll back to the top.
  const int range = std::max(0, static_cast<int>(std::ceil(content_height())) - v.height());
  bar_->setPageStep(std::max(1, v.height()));
  bar_->setSingleStep(lines_.empty() ? 16 : std::max(1, static_cast<int>(lines_[0].height)));
  bar_->setRange(0, bar_shown_ ? range : 0);
  // `isVisibleTo` asks whether the bar would show along with the editor. `isVisible` is false
  // whenever the editor itself is hidden, which would say nothing about the bar's own state.
  if (bar_->isVisibleTo(this) != bar_shown_) bar_->setVisible(bar_shown_);
}

// Returns the line's glyphs, shaping them on first use and keeping them until the line is broken
// anew or its layout is reset. Scrolling back over lines that were painted before thus costs no
// shaping. The line list must be current, and the reference lasts as long as the line's layout
// does.
QTextLayout& PlainTextEditor::shaped(std::size_t i) const {
  Line& line = lines_[i];
  if (line.layout) return *line.layout;
  auto l = std::make_unique<QTextLayout>(text_.mid(line.start, line.length), font());
  l->setTextOption(line_option());
  l->setCacheEnabled(true);
  int length = line.length;
  if (!preedit_.isEmpty() && caret_ >= line.start && caret_ <= line.start + line.length &&
      i == line_at(caret_)) {
    const int at = caret_ - line.start;
    l->setPreeditArea(at, preedit_);
    QList<QTextLayout::FormatRange> formats = preedit_formats_;
    // The input method counts its formats from the start of its own text, while the layout counts
    // from the line's start.
    for (auto& r : formats) r.start += at;
    l->setFormats(formats);
    length += size_of(preedit_);
  }
  l->beginLayout();
  QTextLine tl = l->createLine();
  tl.setLeadingIncluded(true);
  tl.setLineWidth(wrap_width());
  // The line was broken from a window of text: as a slice it must stay one
  // line, even with a preedit in it.
  if (tl.textLength() < length) tl.setLineWidth(1e6);
  tl.setPosition(QPointF(0, 0));
  l->endLayout();
  ++work_.shaped;
  line.layout = std::move(l);
  return *line.layout;
}

// Needed around any change of the composed text or of the caret while there is one, as the old
// layout would go on showing the composition where it was. It works on the line of the current
// `caret_`, so call it before moving the caret as well as after.
void PlainTextEditor::drop_caret_line_layout() {
  if (stale_ || lines_.empty()) return;
  lines_[line_at(caret_)].layout.reset();
}

std::size_t PlainTextEditor::line_at(int position) const {
  const auto it = std::upper_bound(lines_.begin(), lines_.end(), position,
                                   [](int p, const Line& l) { return p < l.start; });
  return it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin() - 1);
}

// Measured from the text's left edge, without frame or margin. While text is being composed the
// caret stands inside it, so its cursor offset is added; a hidden one, -1, counts as 0.
qreal PlainTextEditor::line_x(std::size_t i, int position) const {
  const Line& line = lines_[i];
  int at = std::clamp(position - line.start, 0, line.length);
  if (!preedit_.isEmpty() && position == caret_ && i == line_at(caret_))
    at += std::max(0, preedit_cursor_);
  return shaped(i).lineAt(0).cursorToX(at);
}

int PlainTextEditor::line_position_at_x(std::size_t i, qreal x) const {
  const Line& line = lines_[i];
  QTextLayout& l = shaped(i);
  int at = std::clamp(l.lineAt(0).xToCursor(x), 0, line.length);
  // The end of a wrapped line is the next line's start: stay on this one.
  if (!line.ends_paragraph && at == line.length && at > 0) at = l.previousCursorPosition(at);
  return line.start + at;
}

std::vector<std::pair<int, int>> PlainTextEditor::visual_lines() const {
  ensure_layout();
  std::vector<std::pair<int, int>> out;
  out.reserve(lines_.size());
  for (const Line& l : lines_) out.emplace_back(l.start, l.length);
  return out;
}

QRect PlainTextEditor::caret_rect() const { return position_rect(caret_); }

// In widget coordinates, and outside the view when the position is scrolled away. The rectangle is
// rounded outward to whole pixels, so repainting it covers the caret at fractional places too.
QRect PlainTextEditor::position_rect(int position) const {
  ensure_layout();
  position = std::clamp(position, 0, size_of(text_));
  const std::size_t i = line_at(position);
  const Line& line = lines_[i];
  const QRect v = view_rect();
  const qreal x = v.left() + kMargin + line_x(i, position);
  const qreal y = v.top() + line.y - bar_->value();
  return QRectF(x, y, kCaretWidth, line.height).toAlignedRect();
}

// The reverse of `position_rect`, for a point in the widget. Points above the text go to the first
// line and points below it to the last, so a drag outside the box still gets a position.
int PlainTextEditor::position_at(QPoint point) const {
  ensure_layout();
  const QRect v = view_rect();
  const qreal y = point.y() - v.top() + bar_->value();
  auto it = std::upper_bound(lines_.begin(), lines_.end(), y,
                             [](qreal at, const Line& l) { return at < l.y; });
  const std::size_t i =
      it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin() - 1);
  return line_position_at_x(i, point.x() - v.left() - kMargin);
}

void PlainTextEditor::ensure_caret_visible() {
  if (!isVisible()) return;
  ensure_layout();
  const Line& line = lines_[line_at(caret_)];
  const int view = view_rect().height();
  // The first and last lines take their margin with them, so moving to either end scrolls all the
  // way. Otherwise the view moves by the least that works: with a view of 100 at offset 50, a line
  // ending at 178 brings the offset to 78.
  const int top = &line == &lines_.front() ? 0 : static_cast<int>(std::floor(line.y));
  const int bottom = &line == &lines_.back() ? static_cast<int>(std::ceil(content_height()))
                                             : static_cast<int>(std::ceil(line.y + line.height));
  if (top < bar_->value())
    bar_->setValue(top);
  else if (bottom > bar_->value() + view)
    bar_->setValue(bottom - view);
}

// --- caret motions ----------------------------------------------------------

int PlainTextEditor::grapheme_after(int position) const {
  if (position >= size_of(text_)) return size_of(text_);
  // A "\n" lies in no line's slice, so the shaped line cannot step over it; it counts as one
  // character here and in the functions below.
  if (text_[position] == u'\n') return position + 1;
  const std::size_t i = line_at(position);
  return lines_[i].start + shaped(i).nextCursorPosition(position - lines_[i].start);
}

int PlainTextEditor::grapheme_before(int position) const {
  if (position <= 0) return 0;
  if (text_[position - 1] == u'\n') return position - 1;
  // Looks up the character before `position`, not `position` itself, because a line's start
  // belongs to that line. With a wrap at 20, position 20 has to be stepped back within the line
  // before.
  const std::size_t i = line_at(position - 1);
  return lines_[i].start + shaped(i).previousCursorPosition(position - lines_[i].start);
}

int PlainTextEditor::word_after(int position) const {
  if (position >= size_of(text_)) return size_of(text_);
  if (text_[position] == u'\n') return position + 1;
  // A word can run over a wrap, so it is sought in the paragraph's text rather than in one shaped
  // line. The reach limits how much of a huge paragraph is copied and analysed.
  const int from = std::max(paragraph_start(position), position - kWordReach);
  const int to = std::min(paragraph_end(position), position + kWordReach);
  QTextLayout l(text_.mid(from, to - from), font());
  return from + l.nextCursorPosition(position - from, QTextLayout::SkipWords);
}

int PlainTextEditor::word_before(int position) const {
  if (position <= 0) return 0;
  if (text_[position - 1] == u'\n') return position - 1;
  const int from = std::max(paragraph_start(position), position - kWordReach);
  const int to = std::min(paragraph_end(position), position + kWordReach);
  QTextLayout l(text_.mid(from, to - from), font());
  return from + l.previousCursorPosition(position - from, QTextLayout::SkipWords);
}

// The stretch between the word boundaries around `position`, where a run between words counts as a
// stretch too. In "one two" position 5 gives 4 and 7, and position 3 gives the space, 3 and 4. At
// 7 no boundary follows, so the end falls back to the slice's size and the stretch is empty.
std::pair<int, int> PlainTextEditor::word_at(int position) const {
  const int from = std::max(paragraph_start(position), position - kWordReach);
  const int to = std::min(paragraph_end(position), position + kWordReach);
  const QString slice = text_.mid(from, to - from);
  QTextBoundaryFinder f(QTextBoundaryFinder::Word, slice);
  f.setPosition(position - from);
  int start = position - from;
  if (!f.isAtBoundary()) start = static_cast<int>(f.toPreviousBoundary());
  f.setPosition(start);
  int end = static_cast<int>(f.toNextBoundary());
  if (end < 0) end = size_of(slice);
  return {from + std::max(0, start), from + end};
}

// Where a motion would take the caret. The lines must be laid out already, which `move` sees to.
// It does not set the caret, but vertical motions remember their column here and page motions
// scroll the view.
int PlainTextEditor::target(Motion motion) {
  const std::size_t i = line_at(caret_);
  const Line& line = lines_[i];
  switch (motion) {
    case Motion::NextChar:
      return grapheme_after(caret_);
    case Motion::PreviousChar:
      return grapheme_before(caret_);
    case Motion::NextWord:
      return word_after(caret_);
    case Motion::PreviousWord:
      return word_before(caret_);
    case Motion::LineStart:
      return line.start;
    case Motion::LineEnd: {
      int end = line.start + line.length;
      // A wrapped line's end is the next line's start; before its last space
      // the caret stays on this line.
      if (!line.ends_paragraph && line.length > 0 && text_[end - 1].isSpace()) --end;
      return end;
    }
    case Motion::Start:
      return 0;
    case Motion::End:
      return size_of(text_);
    case Motion::Up:
    case Motion::Down:
    case Motion::PageUp:
    case Motion::PageDown:
      break;
  }
  // The column is remembered at the first vertical step and kept for those that follow. Going down
  // from x 120 over a line that is only 30 wide, the caret sits at that line's end and then
  // returns to 120 on a longer one.
  if (goal_x_ < 0) goal_x_ = line_x(i, caret_);
  std::size_t to = i;
  if (motion == Motion::Up) {
    if (i == 0) return caret_;
    to = i - 1;
  } else if (motion == Motion::Down) {
    if (i + 1 == lines_.size()) return caret_;
    to = i + 1;
  } else {
    // A page: the line a view's height away, and the view scrolls with it.
    const int page = view_rect().height();
    // Goes by distance, not by a number of lines, since lines can differ in height. A target
    // beyond the text ends up on the first or last line.
    const qreal y = line.y + (motion == Motion::PageDown ? page : -page);
    auto it = std::upper_bound(lines_.begin(), lines_.end(), y,
                               [](qreal at, const Line& l) { return at < l.y; });
    to = it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin() - 1);
    bar_->setValue(bar_->value() + (motion == Motion::PageDown ? page : -page));
  }
  return line_position_at_x(to, goal_x_);
}

void PlainTextEditor::move(Motion motion, bool select) {
  ensure_layout();
  const bool vertical = motion == Motion::Up || motion == Motion::Down ||
                        motion == Motion::PageUp || motion == Motion::PageDown;
  int to = 0;
  // Without shift, a step sideways from a selection goes to its edge.
  if (!select && caret_ != anchor_ && motion == Motion::NextChar)
    to = std::max(caret_, anchor_);
  else if (!select && caret_ != anchor_ && motion == Motion::PreviousChar)
    to = std::min(caret_, anchor_);
  else
    to = target(motion);
  // Cleared by sideways moves, as these choose a new column; after up, down and page moves it has
  // to survive.
  if (!vertical) goal_x_ = -1;
  caret_ = to;
  if (!select) anchor_ = to;
  merging_ = false;
  after_caret_move();
}

// --- painting ---------------------------------------------------------------

void PlainTextEditor::paintEvent(QPaintEvent* event) {
  ensure_layout();
  QPainter p(this);
  QStyleOption o;
  o.initFrom(this);
  style()->drawPrimitive(QStyle::PE_Widget, &o, &p, this);
  const QRect v = view_rect();
  const QRect area = v & event->rect();
  if (area.isEmpty()) return;
  p.setClipRect(area);
  const int scroll = bar_->value();
  // Turns text coordinates into widget coordinates: a line at `y` appears at `origin.y() + y`,
  // moved up by the scroll offset.
  const QPointF origin(v.left() + kMargin, v.top() - scroll);
  const QPalette& pal = palette();
  p.setPen(pal.color(QPalette::Text));
  if (text_.isEmpty() && preedit_.isEmpty() && !placeholder_.isEmpty() && !lines_.empty()) {
    p.save();
    p.setPen(pal.placeholderText().color());
    p.drawText(QRectF(origin.x(), origin.y() + lines_[0].y, wrap_width(), lines_[0].height),
               Qt::AlignTop | Qt::TextWordWrap, placeholder_);
    p.restore();
  }
  const int from = std::min(caret_, anchor_);
  const int to = std::max(caret_, anchor_);
  QTextCharFormat selected;
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  selected.setBackground(pal.brush(group, QPalette::Highlight));
  selected.setForeground(pal.brush(group, QPalette::HighlightedText));
  const QRectF clip(v.left(), v.top(), v.width() - kMargin + kCaretWidth, v.height());
  const std::size_t caret_line = line_at(caret_);
  // While text is being composed, a cursor of -1 means the input method asked for no caret.
  const bool caret_drawn =
      caret_on_ && hasFocus() && !read_only_ && (preedit_.isEmpty() || preedit_cursor_ >= 0);
  // The area to repaint in text coordinates, `bottom` being exclusive, hence the 1 added to
  // `QRect`'s inclusive edge. With the view's top at 1 and a scroll of 20, rows 21 to 39 become 40
  // to 59. Together with the search below, this means that lines off the screen are neither
  // visited nor shaped.
  const qreal top = area.top() - v.top() + scroll;
  const qreal bottom = area.bottom() + 1 - v.top() + scroll;
  auto it = std::upper_bound(lines_.begin(), lines_.end(), top,
                             [](qreal at, const Line& l) { return at < l.y; });
  for (std::size_t i = it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin() - 1);
       i < lines_.size() && lines_[i].y < bottom; ++i) {
    const Line& line = lines_[i];
    const QPointF at = origin + QPointF(0, line.y);
    QList<QTextLayout::FormatRange> ranges;
    const int end = line.start + line.length;
    if (from != to) {
      if (line.ends_paragraph) {
        // The selection may cover the paragraph's "\n", one past the slice.
        if (from <= end && to > line.start)
          ranges.push_back({from - line.start, to - from, selected});
      } else if (from < end && to > line.start) {
        // A wrapped line's selection stops before the spaces it ends with.
        int last = end;
        while (last > line.start && text_[last - 1].isSpace()) --last;
        if (std::min(to, last) > from)
          ranges.push_back({from - line.start, std::min(to, last) - from, selected});
      }
    }
    QTextLayout& l = shaped(i);
    l.draw(&p, at, ranges, clip);
    if (caret_drawn && i == caret_line) {
      int c = caret_ - line.start;
      if (!preedit_.isEmpty()) c += preedit_cursor_;
      l.drawCursor(&p, at, c, kCaretWidth);
    }
  }
}

// Shows the caret at once and starts the blink anew, so it stays visible while the user types or
// moves. The flash time covers on and off, so the timer takes half: 1000 gives a change every 500
// ms. A flash time below 2 leaves the caret on without blinking.
void PlainTextEditor::restart_blink() {
  const bool live = hasFocus() && !read_only_;
  caret_on_ = live;
  const int flash = QApplication::cursorFlashTime();
  if (live && flash >= 2)
    blink_.start(flash / 2, this);
  else
    blink_.stop();
}

void PlainTextEditor::timerEvent(QTimerEvent* event) {
  if (event->timerId() != blink_.timerId()) return QWidget::timerEvent(event);
  caret_on_ = !caret_on_;
  // Only the caret's own rectangle is repainted, a pixel wider on both sides to take in what the
  // drawing may touch next to it.
  update(caret_rect().adjusted(-1, 0, 1, 0));
}

// --- events -----------------------------------------------------------------

bool PlainTextEditor::event(QEvent* event) {
  // Qt asks this before it runs a shortcut. Accepting makes the key arrive as an ordinary key
  // press, so a window shortcut on the same keys does not take it from the editor.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (handles(key)) {
      key->accept();
      return true;
    }
  } else if (event->type() == QEvent::Show) {
    // Catches up on text that was set while the editor was hidden.
    ensure_layout();
  }
  return QWidget::event(event);
}

void PlainTextEditor::resizeEvent(QResizeEvent*) {
  // Height alone can bring the scroll bar or take it away.
  if (!stale_ && bar_shown_ != (content_height() > view_rect().height())) stale_ = true;
  if (isVisible()) ensure_layout();
  fit_bar();
}

void PlainTextEditor::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    stale_ = true;
    // The width may be the same as before, and then only this zero makes `lay_out_all` estimate
    // the characters per line for the new font. The lines go as well, since their layouts were
    // shaped in the old one.
    chars_per_line_ = 0;
    lines_.clear();
  }
  if (event->type() == QEvent::StyleChange) fit_bar();
  update();
  QWidget::changeEvent(event);
}

namespace {

struct Navigation {
  QKeySequence::StandardKey key;
  int motion;
  bool select;
};

}  // namespace

void PlainTextEditor::keyPressEvent(QKeyEvent* event) {
  using K = QKeySequence;
  // The platform's own bindings, each paired with its selecting form, so that all of them go
  // through `move`. A key added here also belongs in the list in `handles`, or a window shortcut
  // could take it first.
  static const Navigation navigation[] = {
      {K::MoveToNextChar, int(Motion::NextChar), false},
      {K::SelectNextChar, int(Motion::NextChar), true},
      {K::MoveToPreviousChar, int(Motion::PreviousChar), false},
      {K::SelectPreviousChar, int(Motion::PreviousChar), true},
      {K::MoveToNextWord, int(Motion::NextWord), false},
      {K::SelectNextWord, int(Motion::NextWord), true},
      {K::MoveToPreviousWord, int(Motion::PreviousWord), false},
      {K::SelectPreviousWord, int(Motion::PreviousWord), true},
      {K::MoveToStartOfLine, int(Motion::LineStart), false},
      {K::SelectStartOfLine, int(Motion::LineStart), true},
      {K::MoveToEndOfLine, int(Motion::LineEnd), false},
      {K::SelectEndOfLine, int(Motion::LineEnd), true},
      {K::MoveToStartOfDocument, int(Motion::Start), false},
      {K::SelectStartOfDocument, int(Motion::Start), true},
      {K::MoveToEndOfDocument, int(Motion::End), false},
      {K::SelectEndOfDocument, int(Motion::End), true},
      {K::MoveToNextLine, int(Motion::Down), false},
      {K::SelectNextLine, int(Motion::Down), true},
      {K::MoveToPreviousLine, int(Motion::Up), false},
      {K::SelectPreviousLine, int(Motion::Up), true},
      {K::MoveToNextPage, int(Motion::PageDown), false},
      {K::SelectNextPage, int(Motion::PageDown), true},
      {K::MoveToPreviousPage, int(Motion::PageUp), false},
      {K::SelectPreviousPage, int(Motion::PageUp), true},
  };
  // While text is being composed, its keys are the input method's business; moving the caret or
  // editing now would pull the text away from under the composition.
  if (!preedit_.isEmpty()) {
    event->ignore();
    return;
  }
  if (event->matches(K::SelectAll)) return select_all();
  if (event->matches(K::Copy)) return copy();
  // Read-only text shows no caret to move: other keys go on to the window.
  if (read_only_) {
    event->ignore();
    return;
  }
  for (const Navigation& n : navigation)
    if (event->matches(n.key)) {
      move(static_cast<Motion>(n.motion), n.select);
      return;
    }
  // Keys on the number pad carry an extra modifier, which would make the exact comparisons below
  // fail.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->matches(K::Cut)) return cut();
  if (event->matches(K::Paste)) return paste();
  if (event->matches(K::Undo)) return undo();
  if (event->matches(K::Redo) || (event->key() == Qt::Key_Y && mods == Qt::ControlModifier) ||
      (event->key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier)))
    return redo();
  // The steps by character read the line list, which may be stale after a new text or font.
  ensure_layout();
  if (event->matches(K::DeleteStartOfWord)) return delete_to(word_before(caret_), EditKind::Other);
  if (event->matches(K::DeleteEndOfWord)) return delete_to(word_after(caret_), EditKind::Other);
  if (event->matches(K::Delete)) return delete_to(grapheme_after(caret_), EditKind::DeleteForward);
  if (event->key() == Qt::Key_Backspace && !(mods & ~Qt::ShiftModifier)) {
    // One code point, so a character built of several loses its last part.
    int before = std::max(0, caret_ - 1);
    // A character stored as a surrogate pair goes whole, since half of one is not valid text. An
    // "e" followed by a combining accent loses just the accent here, while forward deletion takes
    // both.
    if (before > 0 && text_[before].isLowSurrogate() && text_[before - 1].isHighSurrogate())
      --before;
    return delete_to(before, EditKind::DeleteBack);
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    return insert_typed(QStringLiteral("\n"), EditKind::Other);
  // `focusNextPrevChild` keeps the focus here while the text can change, so Shift+Tab arrives as a
  // key. It types nothing and is passed on to the parent.
  if (event->key() == Qt::Key_Backtab) {
    event->ignore();
    return;
  }
  const QString typed = event->text();
  // On Windows AltGr arrives as Ctrl with Alt, and on many layouts it types characters such as
  // "@". Ctrl therefore counts as a command only without Alt.
  const bool command =
      (mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier);
  if (!typed.isEmpty() && !command && (typed[0].isPrint() || typed[0] == u'\t'))
    return insert_typed(typed, EditKind::Typing);
  event->ignore();
}

// Has to agree with `keyPressEvent`: a key claimed here and not used there would be lost to the
// window's shortcuts. Read-only text claims just the two keys it still acts on.
bool PlainTextEditor::handles(QKeyEvent* event) const {
  using K = QKeySequence;
  if (event->matches(K::SelectAll) || event->matches(K::Copy)) return true;
  if (read_only_) return false;
  static const K::StandardKey keys[] = {K::MoveToNextChar,
                                        K::SelectNextChar,
                                        K::MoveToPreviousChar,
                                        K::SelectPreviousChar,
                                        K::MoveToNextWord,
                                        K::SelectNextWord,
                                        K::MoveToPreviousWord,
                                        K::SelectPreviousWord,
                                        K::MoveToStartOfLine,
                                        K::SelectStartOfLine,
                                        K::MoveToEndOfLine,
                                        K::SelectEndOfLine,
                                        K::MoveToStartOfDocument,
                                        K::SelectStartOfDocument,
                                        K::MoveToEndOfDocument,
                                        K::SelectEndOfDocument,
                                        K::MoveToNextLine,
                                        K::SelectNextLine,
                                        K::MoveToPreviousLine,
                                        K::SelectPreviousLine,
                                        K::MoveToNextPage,
                                        K::SelectNextPage,
                                        K::MoveToPreviousPage,
                                        K::SelectPreviousPage,
                                        K::SelectAll,
                                        K::Copy,
                                        K::Cut,
                                        K::Paste,
                                        K::Undo,
                                        K::Redo,
                                        K::DeleteStartOfWord,
                                        K::DeleteEndOfWord,
                                        K::Delete};
  for (const K::StandardKey k : keys)
    if (event->matches(k)) return true;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier && event->key() == Qt::Key_Y) return true;
  const QString typed = event->text();
  // Plain characters are claimed too, so a one-letter shortcut of the window does not fire while
  // the user types. Backspace is named by its key because its text is a control character, not a
  // printable one.
  return !typed.isEmpty() && !(mods & (Qt::ControlModifier | Qt::MetaModifier)) &&
         (typed[0].isPrint() || event->key() == Qt::Key_Backspace);
}

bool PlainTextEditor::focusNextPrevChild(bool next) {
  // Tab types a tab while the text can change.
  if (!read_only_) return false;
  return QWidget::focusNextPrevChild(next);
}

void PlainTextEditor::clear_preedit() {
  if (preedit_.isEmpty()) return;
  // The caret line's layout has the composed text built in and would still show it if it were
  // kept.
  drop_caret_line_layout();
  preedit_.clear();
  preedit_formats_.clear();
  preedit_cursor_ = -1;
  drop_caret_line_layout();
  update();
}

void PlainTextEditor::inputMethodEvent(QInputMethodEvent* event) {
  if (read_only_) {
    event->ignore();
    return;
  }
  ensure_layout();
  // An event that changes only the composition records no band of changed lines, so the old one is
  // cleared and the whole box is repainted at the end.
  changed_top_ = changed_bottom_ = -1;
  // The order matters: the old composition leaves the caret's line first, then the committed text
  // goes into the string, and only then is the new composition set at the caret's new place.
  // Mixing them would shape a line with text that is no longer there.
  drop_caret_line_layout();
  preedit_.clear();
  const QString commit = with_paragraph_breaks(event->commitString());
  bool changed = false;
  if (!commit.isEmpty() || event->replacementLength() > 0) {
    const int size = size_of(text_);
    int from = std::min(caret_, anchor_);
    int length = std::abs(caret_ - anchor_);
    if (length == 0) {
      // The input method counts the stretch to replace from the caret: a caret at 10 with start -3
      // and length 3 replaces 7 to 10. With a selection that stretch is ignored and the selection
      // is replaced.
      from = std::clamp(caret_ + event->replacementStart(), 0, size);
      length = std::clamp(event->replacementLength(), 0, size - from);
    }
    // The callback is held back here, because it may replace the widget while the rest of this
    // method still needs it; the last line runs it once everything is in place.
    edit(from, length, commit, EditKind::Typing, false);
    changed = true;
  } else if (caret_ != anchor_ && !event->preeditString().isEmpty()) {
    // Composing over a selection replaces it.
    edit(std::min(caret_, anchor_), std::abs(caret_ - anchor_), QString(), EditKind::Other, false);
    changed = true;
  }
  drop_caret_line_layout();
  preedit_ = event->preeditString();
  preedit_cursor_ = size_of(preedit_);
  preedit_formats_.clear();
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) {
      preedit_cursor_ = a.length != 0 ? std::clamp(a.start, 0, size_of(preedit_)) : -1;
    } else if (a.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat f = qvariant_cast<QTextFormat>(a.value).toCharFormat();
      if (f.isValid() && a.length > 0) preedit_formats_.push_back({a.start, a.length, f});
    } else if (a.type == QInputMethodEvent::Selection && preedit_.isEmpty()) {
      // The input method knows only the caret's paragraph, so its selection counts from there and
      // is kept inside it. In a paragraph that starts at 12, start 2 and length 3 put the anchor
      // at 14 and the caret at 17.
      const int start = paragraph_start(caret_);
      const int end = paragraph_end(caret_);
      anchor_ = std::clamp(start + a.start, start, end);
      caret_ = std::clamp(start + a.start + a.length, start, end);
    }
  }
  // Without formats from the input method, composed text would look like text already entered.
  if (!preedit_.isEmpty() && preedit_formats_.isEmpty()) {
    QTextCharFormat underline;
    underline.setFontUnderline(true);
    preedit_formats_.push_back({0, size_of(preedit_), underline});
  }
  // The caret may have moved to another line through a selection attribute, and the formats have
  // changed, so its line is shaped anew.
  drop_caret_line_layout();
  event->accept();
  after_edit(changed);
}

QVariant PlainTextEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return !read_only_ && isEnabled();
    case Qt::ImCursorRectangle:
      return QRectF(caret_rect());
    case Qt::ImAnchorRectangle: {
      ensure_layout();
      const std::size_t i = line_at(anchor_);
      const QRect v = view_rect();
      return QRectF(v.left() + kMargin + shaped(i).lineAt(0).cursorToX(anchor_ - lines_[i].start),
                    v.top() + lines_[i].y - bar_->value(), kCaretWidth, lines_[i].height);
    }
    case Qt::ImFont:
      return font();
    case Qt::ImHints:
      return int(Qt::ImhMultiLine);
    case Qt::ImSurroundingText: {
      // The paragraph stands for the surrounding text, and the cursor and anchor answers below
      // count from the same start; change one and the others must follow. In "ab\ncdef" with the
      // caret at 5 and the anchor at 1, the text is "cdef", the cursor 2, and the anchor, clamped
      // to the paragraph, 0.
      const int start = paragraph_start(caret_);
      return text_.mid(start, paragraph_end(caret_) - start);
    }
    case Qt::ImCursorPosition:
      return caret_ - paragraph_start(caret_);
    case Qt::ImAnchorPosition: {
      const int start = paragraph_start(caret_);
      return std::clamp(anchor_, start, paragraph_end(caret_)) - start;
    }
    case Qt::ImAbsolutePosition:
      return caret_;
    case Qt::ImCurrentSelection:
      return selected_text();
    case Qt::ImTextBeforeCursor: {
      const int start = paragraph_start(caret_);
      return text_.mid(start, caret_ - start);
    }
    case Qt::ImTextAfterCursor:
      return text_.mid(caret_, paragraph_end(caret_) - caret_);
    case Qt::ImMaximumTextLength:
      return QVariant();
    default:
      return QWidget::inputMethodQuery(query);
  }
}

void PlainTextEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) return paste_selection_at(event->position().toPoint());
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Committed before the caret moves, so the composed text lands where it was typed and not where
  // the user clicked.
  if (!preedit_.isEmpty()) QGuiApplication::inputMethod()->commit();
  caret_ = position_at(event->position().toPoint());
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = caret_;
  dragging_ = true;
  merging_ = false;
  goal_x_ = -1;
  after_caret_move();
}

void PlainTextEditor::mouseMoveEvent(QMouseEvent* event) {
  // A double click clears `dragging_`, so small movements before the button comes up do not spoil
  // the selected word.
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  const QPoint at = event->position().toPoint();
  const QRect v = view_rect();
  // Dragging past the box scrolls it.
  if (at.y() < v.top())
    bar_->setValue(bar_->value() - (v.top() - at.y()));
  else if (at.y() > v.bottom())
    bar_->setValue(bar_->value() + (at.y() - v.bottom()));
  // Read after the scroll above, so the selection grows to the text now under the pointer. The
  // further outside the box the pointer is, the more each movement scrolls: 10 pixels above it
  // scroll by 10.
  caret_ = position_at(at);
  goal_x_ = -1;
  restart_blink();
  update();
}

void PlainTextEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  QClipboard* clip = QGuiApplication::clipboard();
  // Where the system keeps a selection clipboard, this is the text that a middle click pastes. It
  // is filled at the end of the drag rather than at each movement.
  if (caret_ != anchor_ && clip->supportsSelection())
    clip->setText(selected_text(), QClipboard::Selection);
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void PlainTextEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  const auto [start, end] = word_at(position_at(event->position().toPoint()));
  anchor_ = start;
  caret_ = end;
  dragging_ = false;
  merging_ = false;
  goal_x_ = -1;
  after_caret_move();
}

void PlainTextEditor::wheelEvent(QWheelEvent* event) {
  // With nothing to scroll, the event is left to the parent, so an outer scrolling area can still
  // move.
  if (!bar_shown_) return event->ignore();
  QCoreApplication::sendEvent(bar_, event);
}

void PlainTextEditor::focusInEvent(QFocusEvent* event) {
  restart_blink();
  // The whole box, as the selection has other colours with the focus than without it.
  update();
  QWidget::focusInEvent(event);
}

void PlainTextEditor::focusOutEvent(QFocusEvent* event) {
  blink_.stop();
  caret_on_ = false;
  update();
  QWidget::focusOutEvent(event);
}

QSize PlainTextEditor::sizeHint() const { return QSize(256, 192); }

QSize PlainTextEditor::minimumSizeHint() const {
  const int f = 2 * frame_width();
  return QSize(bar_width() + f + 2 * kMargin, bar_->minimumSizeHint().height() + f);
}

}  // namespace velk::desktop
