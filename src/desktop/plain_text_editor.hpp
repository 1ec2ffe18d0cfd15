#pragma once
// A multi-line plain-text editor that keeps one text layout per visual line,
// so an edit shapes only the lines around it: after a change it lays lines out
// again from the line before the change until a line starts where an old one
// did (shifted by the change), and reuses everything after. Lines wrap at word
// boundaries, or anywhere inside a word wider than the box; each paragraph
// ("\n") starts a line. Styled by the style sheet's background, border, text
// and selection colours (draws PE_Widget), with a vertical scroll bar when the
// text is taller than the box. GUI thread only.

#include <QBasicTimer>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QScrollBar;

namespace velk::desktop {

class PlainTextEditor : public QWidget {
 public:
  explicit PlainTextEditor(QWidget* parent = nullptr);
  ~PlainTextEditor() override;
  PlainTextEditor(const PlainTextEditor&) = delete;
  PlainTextEditor& operator=(const PlainTextEditor&) = delete;

  // The text; paragraphs are separated by "\n".
  const QString& text() const { return text_; }
  // Replaces the whole text; the caret goes to the start, the undo history is
  // cleared. "\r\n", "\r", U+2028 and U+2029 become "\n".
  void set_text(const QString& text);
  // Sets the text by replacing only the stretch between the shown text's and
  // `text`'s common start and common end, so only the lines around it are laid
  // out again; the caret and anchor move as an edit there would move them. The
  // undo history is cleared: the new text is no edit to undo.
  void replace_changed_part(const QString& text);

  // Drawn in the palette's placeholder colour while the text is empty.
  void set_placeholder(const QString& text);
  const QString& placeholder() const { return placeholder_; }
  // Read-only: the text can be selected (all, or with the mouse) and copied,
  // not changed; no caret, and other keys go on to the window.
  void set_read_only(bool read_only);
  bool read_only() const { return read_only_; }
  // Called after each change the user makes (keys, input method, cut, paste,
  // undo, redo); never for set_text or replace_changed_part.
  void set_on_edited(std::function<void()> on_edited) { on_edited_ = std::move(on_edited); }

  int caret() const { return caret_; }
  int anchor() const { return anchor_; }
  // Moves the caret to `position` (clamped to the text), keeping the anchor
  // where `keep_anchor` says so, and scrolls it into view.
  void set_caret(int position, bool keep_anchor = false);
  QString selected_text() const;
  void select_all();
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }
  void undo();
  void redo();
  void copy() const;
  void cut();
  void paste();

  // The caret's rectangle in this widget's coordinates.
  QRect caret_rect() const;
  // Where the caret would stand at `position` (clamped to the text), in this
  // widget's coordinates.
  QRect position_rect(int position) const;
  // The text position under `point` (widget coordinates).
  int position_at(QPoint point) const;
  QScrollBar* vertical_scroll_bar() const { return bar_; }
  // The width lines wrap at.
  qreal wrap_width() const;
  // The visual lines as (start, length) in the text.
  std::vector<std::pair<int, int>> visual_lines() const;
  // How much layout work was done since the last reset: lines broken from a
  // window of text, and lines shaped for drawing.
  struct LayoutWork {
    int broken = 0;
    int shaped = 0;
  };
  LayoutWork layout_work() const { return work_; }
  void reset_layout_work() { work_ = {}; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct Line {
    int start = 0;
    int length = 0;  // without the paragraph's "\n"
    bool ends_paragraph = false;
    qreal y = 0;                          // top, in the content, the top margin included
    qreal height = 0;                     // drawn height
    qreal advance = 0;                    // to the next line's top
    std::unique_ptr<QTextLayout> layout;  // shaped when first needed
  };
  enum class Motion {
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    LineStart,
    LineEnd,
    Start,
    End,
    Up,
    Down,
    PageUp,
    PageDown,
  };
  enum class EditKind { Typing, DeleteBack, DeleteForward, Other };
  struct Edit {
    int position = 0;
    QString removed;
    QString inserted;
    int caret_before = 0, anchor_before = 0, caret_after = 0, anchor_after = 0;
    EditKind kind = EditKind::Other;
  };

  void ensure_layout() const;
  void lay_out_all() const;
  void lay_out_after_edit(int position, int removed, int added);
  void break_lines(int from, std::vector<Line>& out, const std::function<bool(int)>& stop,
                   double lines_per_window) const;
  void place_lines(std::size_t from) const;
  QTextLayout& shaped(std::size_t line) const;
  std::size_t line_at(int position) const;
  qreal line_x(std::size_t line, int position) const;
  int line_position_at_x(std::size_t line, qreal x) const;
  QRect view_rect() const;
  int frame_width() const;
  int bar_width() const;
  void fit_bar() const;
  qreal content_height() const;
  int paragraph_start(int position) const;
  int paragraph_end(int position) const;
  int grapheme_after(int position) const;
  int grapheme_before(int position) const;
  int word_after(int position) const;
  int word_before(int position) const;
  int target(Motion motion);
  void move(Motion motion, bool select);
  void edit(int position, int removed, const QString& inserted, EditKind kind, bool notify = true);
  void replace(int position, int removed, const QString& inserted);
  void insert_typed(const QString& typed, EditKind kind, bool notify = true);
  void delete_to(int position, EditKind kind);
  void after_edit(bool notify);
  // Tells assistive tools where the caret and selection are now.
  void tell_caret_to_assistive_tools();
  // Puts the caret at `point` and pastes the system's selection there.
  void paste_selection_at(QPoint point);
  // Takes the newest edit of `from` back (`back`) or makes it again, and
  // files it in `to`.
  void step_history(std::vector<Edit>& from, std::vector<Edit>& to, bool back);
  void after_caret_move();
  void drop_caret_line_layout();
  std::pair<int, int> word_at(int position) const;
  void ensure_caret_visible();
  void restart_blink();
  void clear_preedit();
  bool handles(QKeyEvent* event) const;

  QString text_;
  QString placeholder_;
  bool read_only_ = false;
  int caret_ = 0;
  int anchor_ = 0;
  qreal goal_x_ = -1;  // the x vertical moves keep; below 0 none
  // The layout is a cache of the text: rebuilt where stale, even from const
  // queries.
  mutable std::vector<Line> lines_;
  mutable bool stale_ = true;
  mutable qreal laid_out_width_ = -1;
  mutable double chars_per_line_ = 0;
  mutable LayoutWork work_;
  // The stretch of the content (top, bottom) the last edit changed; below 0
  // unknown (all of it).
  qreal changed_top_ = -1;
  qreal changed_bottom_ = -1;
  QScrollBar* bar_ = nullptr;
  mutable bool bar_shown_ = false;
  QBasicTimer blink_;
  bool caret_on_ = false;
  QString preedit_;
  int preedit_cursor_ = -1;  // within the preedit; below 0 hidden
  QList<QTextLayout::FormatRange> preedit_formats_;
  std::vector<Edit> undo_;
  std::vector<Edit> redo_;
  bool merging_ = false;
  bool dragging_ = false;
  std::function<void()> on_edited_;
};

}  // namespace velk::desktop
