/*
 * Puts the timeline logic of `views` into a Qt widget that the reconciler creates and updates by
 * its registered type. Mouse, keyboard and window events become TimelineEvent values and pass
 * through feed(), which runs them against state_ and model_, refreshes cursor and picture, and
 * publishes a resulting message. New models arrive through set_model(), which adapts the lasting
 * state_ to them instead of starting afresh. Painting asks views::draw_timeline for a command list
 * and replays it. Event positions and bounds() are in window coordinates, while draw commands are
 * in the widget's own.
 */
#include "desktop/timeline_widget.hpp"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/platform.hpp"
#include "desktop/outside_press.hpp"

namespace velk::desktop {

namespace {

using shell::DrawCommand;
using views::TimelineEvent;

constexpr const char* kTraceVariable = "VELK_TRACE_TIMELINE";
constexpr float kTextLineHeight = 1.2f;

const std::shared_ptr<const views::Timeline>& empty_model() {
  static const auto model = std::make_shared<const views::Timeline>();
  return model;
}

views::TimelineModifiers modifiers_of(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier),
          m.testFlag(Qt::AltModifier), m.testFlag(Qt::MetaModifier)};
}

TimelineEvent::Button button_of(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return TimelineEvent::Button::Left;
    case Qt::RightButton:
      return TimelineEvent::Button::Right;
    case Qt::MiddleButton:
      return TimelineEvent::Button::Middle;
    default:
      return TimelineEvent::Button::Other;
  }
}

// Keys outside this list still reach the timeline, as Other; feed() then tells whether they were
// used.
TimelineEvent::Key key_of(int key) {
  using K = TimelineEvent::Key;
  switch (key) {
    case Qt::Key_Left:
      return K::ArrowLeft;
    case Qt::Key_Right:
      return K::ArrowRight;
    case Qt::Key_Up:
      return K::ArrowUp;
    case Qt::Key_Down:
      return K::ArrowDown;
    case Qt::Key_Home:
      return K::Home;
    case Qt::Key_End:
      return K::End;
    case Qt::Key_PageUp:
      return K::PageUp;
    case Qt::Key_PageDown:
      return K::PageDown;
    default:
      return K::Other;
  }
}

// The modifier a modifier key stands for; none for other keys.
Qt::KeyboardModifier modifier_key(int key) {
  switch (key) {
    case Qt::Key_Shift:
      return Qt::ShiftModifier;
    case Qt::Key_Control:
      return Qt::ControlModifier;
    case Qt::Key_Alt:
      return Qt::AltModifier;
    case Qt::Key_Meta:
      return Qt::MetaModifier;
    default:
      return Qt::NoModifier;
  }
}

// Reads the fixed colour alone; fromRgbF takes each component as a fraction from 0 to 1.
QColor colour_of(const shell::Paint& p) {
  const shell::Rgba c = p.fixed;
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

// Dereferences the stroke, so a caller has to check that the command has one.
QPen pen_of(const DrawCommand& c) {
  QPen pen(colour_of(*c.stroke), c.stroke_width);
  pen.setCapStyle(c.cap == DrawCommand::Cap::Butt    ? Qt::FlatCap
                  : c.cap == DrawCommand::Cap::Round ? Qt::RoundCap
                                                     : Qt::SquareCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// The whole-pixel box of a rectangle command: cells and bars meet edge to edge.
QRect pixel_box(const shell::Point& a, const shell::Point& b) {
  // Rounds both edges and takes the width from them, rather than rounding the width. A cell from
  // 10.4 to 20.6 covers 10 up to 21, and its neighbour starts at 21; its width of 10.2 rounded
  // alone would end it at 20 and leave a one-pixel gap.
  const int x0 = static_cast<int>(std::lround(a.x));
  const int y0 = static_cast<int>(std::lround(a.y));
  return QRect(x0, y0, static_cast<int>(std::lround(b.x)) - x0,
               static_cast<int>(std::lround(b.y)) - y0);
}

}  // namespace

void register_timeline_widget() {
  // The static's initialiser runs once, so repeated calls register nothing more.
  static const bool registered = [] {
    Reconciler::register_custom(
        std::string(views::kTimelineWidgetType),
        {[](QWidget* parent, const CustomWidgetContext& context) {
           return new TimelineWidget(parent, context);
         },
         [](QWidget* w, const shell::Element& e) {
           // Both casts are unchecked: the widget has to come from the create function above, and
           // custom_model has to hold a Timeline. A null model passes through as null and
           // set_model() replaces it.
           static_cast<TimelineWidget*>(w)->set_model(
               std::static_pointer_cast<const views::Timeline>(e.custom_model));
         }});
    return true;
  }();
  (void)registered;
}

TimelineWidget::TimelineWidget(QWidget* parent, CustomWidgetContext context)
    : QWidget(parent), context_(std::move(context)), model_(empty_model()) {
  state_ = views::new_timeline_state(*model_);
  // Without tracking Qt sends moves only while a button is down, and the timeline would not see
  // the pointer hover.
  setMouseTracking(true);
  // Qt no longer clears the background before a paint, so the draw commands have to cover the
  // whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // No focus until set_model() brings an enabled model.
  setFocusPolicy(Qt::NoFocus);
  watch_ = new OutsidePressWatch(this, [this](const QMouseEvent& e) {
    // A press outside the widget: the handling sees no cursor over it.
    TimelineEvent ev;
    ev.kind = TimelineEvent::Kind::ButtonPressed;
    ev.button = button_of(e.button());
    feed(ev);
  });
}

TimelineWidget::~TimelineWidget() {
  // Before the members its callback uses go.
  delete watch_;
}

void TimelineWidget::set_model(std::shared_ptr<const views::Timeline> model) {
  model_ = model ? std::move(model) : empty_model();
  // Fits the kept state to the new model before the cursor and the next paint read the two
  // together.
  views::timeline_diff(state_, *model_);
  setFocusPolicy(model_->enabled ? Qt::StrongFocus : Qt::NoFocus);
  // A changed policy does not take away focus already held. Clearing it runs focusOutEvent(),
  // which also drops the focused grip.
  if (!model_->enabled && hasFocus()) clearFocus();
  // Scaled pixmaps last as long as the filmstrip compares equal, so a pass that changes other
  // properties does not scale the cells again.
  if (model_->filmstrip != cells_for_) {
    cells_.clear();
    cells_for_ = model_->filmstrip;
  }
  // The new model may change what lies under a pointer that has not moved, and no mouse event
  // would follow to correct the cursor.
  show_cursor();
  update();
}

std::vector<std::string_view> TimelineWidget::focus_ids() const {
  return {views::kTimelineFocusIds.begin(), views::kTimelineFocusIds.end()};
}

bool TimelineWidget::focus_stop(std::string_view id) {
  // The stop is chosen in the state first, and a refusal leaves Qt's focus alone. OtherFocusReason
  // then keeps focusInEvent() from choosing a stop itself. The explicit update covers a move
  // between stops while the widget already has focus, when setFocus() brings no focus event.
  if (!views::timeline_focus_id(state_, *model_, id)) return false;
  setFocus(Qt::OtherFocusReason);
  update();
  return true;
}

bool TimelineWidget::step_focus(bool next) {
  // The timeline's flag means backward, hence the negation. The repaint is unconditional because a
  // step that leaves the widget also changes which grip is marked.
  const bool stays = views::timeline_focus_step(state_, *model_, !next);
  update();
  return stays;
}

bool TimelineWidget::enter_focus(bool forward) {
  // A stop already held stays, so focus arriving again does not jump to an end.
  if (views::focused_part(state_)) return true;
  return step_focus(forward);
}

QSize TimelineWidget::sizeHint() const { return {200, static_cast<int>(views::kTimelineHeight)}; }

QSize TimelineWidget::minimumSizeHint() const {
  return {0, static_cast<int>(views::kTimelineHeight)};
}

// The widget's rectangle in window coordinates, matching the positions sent with events. With the
// widget at (40, 600), a press at its own (10, 5) is sent as (50, 605).
views::TimelineRect TimelineWidget::bounds() const {
  const QPoint at = mapTo(window(), QPoint(0, 0));
  return {static_cast<float>(at.x()), static_cast<float>(at.y()), static_cast<float>(width()),
          static_cast<float>(height())};
}

// The single way into the timeline's event handling. Returns whether the action captured the
// event, which keyPressEvent() uses to accept or pass on a key.
bool TimelineWidget::feed(const TimelineEvent& event) {
  // The handling changes state_ in place, so a copy is needed to see whether focus or drag
  // changed.
  const views::TimelineState before = state_;
  // The press test comes first, so moves and keys skip the environment lookup.
  const bool trace =
      event.kind == TimelineEvent::Kind::ButtonPressed && platform::env(kTraceVariable).has_value();
  std::optional<views::TimelineAction> action =
      views::timeline_on_event(state_, *model_, bounds(), event, trace);
  show_cursor();
  if (action && action->redraw) update();
  // Stands before the return for a missing action, since an event may change the state without
  // yielding one.
  repaint_if_changed(before);
  if (!action) return false;
  if (action->trace) {
    std::fwrite(action->trace->data(), 1, action->trace->size(), stderr);
    std::fflush(stderr);
  }
  const bool captured = action->capture;
  // Last: the pass the message starts may replace this widget.
  if (action->message) context_.publish(std::move(*action->message));
  return captured;
}

void TimelineWidget::repaint_if_changed(const views::TimelineState& before) {
  if (before.focused != state_.focused || before.dragged != state_.dragged) update();
}

void TimelineWidget::note_modifiers(Qt::KeyboardModifiers mods) {
  const views::TimelineModifiers now = modifiers_of(mods);
  // Mouse handlers call this for every event; equal modifiers end here, so plain moves do not send
  // a ModifiersChanged each time.
  if (now == state_.modifiers) return;
  TimelineEvent ev;
  ev.kind = TimelineEvent::Kind::ModifiersChanged;
  ev.modifiers = now;
  feed(ev);
}

void TimelineWidget::show_cursor() {
  std::optional<shell::Point> at;
  // A drag keeps its cursor after the pointer leaves the widget. Otherwise `at` stays empty when
  // the pointer is elsewhere.
  if (underMouse() || state_.dragged) {
    // Asks for the pointer's present place because callers such as set_model() have no mouse event
    // to take it from.
    const QPointF p = window()->mapFromGlobal(QCursor::pos());
    at = shell::Point{static_cast<float>(p.x()), static_cast<float>(p.y())};
  }
  const views::TimelineCursor c = views::timeline_cursor(state_, *model_, bounds(), at);
  if (c == cursor_) return;
  cursor_ = c;
  switch (c) {
    case views::TimelineCursor::Grabbing:
      setCursor(Qt::ClosedHandCursor);
      break;
    case views::TimelineCursor::Pointer:
      setCursor(Qt::PointingHandCursor);
      break;
    case views::TimelineCursor::None:
      unsetCursor();
      break;
  }
}

bool TimelineWidget::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowDeactivate: {
      TimelineEvent ev;
      ev.kind = TimelineEvent::Kind::WindowUnfocused;
      feed(ev);
      break;
    }
    default:
      break;
  }
  const bool handled = QWidget::event(event);
  // Enter and Leave change underMouse(), on which show_cursor() depends.
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) show_cursor();
  return handled;
}

void TimelineWidget::press(QMouseEvent* event) {
  event->accept();
  // Modifiers go first so that the press is judged with the current ones: a Shift pressed while
  // another widget had the focus sent no key event here.
  note_modifiers(event->modifiers());
  TimelineEvent ev;
  ev.kind = TimelineEvent::Kind::ButtonPressed;
  ev.button = button_of(event->button());
  const QPointF p = mapTo(window(), event->position());
  ev.position = shell::Point{static_cast<float>(p.x()), static_cast<float>(p.y())};
  feed(ev);
}

void TimelineWidget::mousePressEvent(QMouseEvent* event) { press(event); }

// A quick second press arrives as a double click: to the timeline it is a press.
void TimelineWidget::mouseDoubleClickEvent(QMouseEvent* event) { press(event); }

void TimelineWidget::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  note_modifiers(event->modifiers());
  TimelineEvent ev;
  ev.kind = TimelineEvent::Kind::CursorMoved;
  const QPointF p = mapTo(window(), event->position());
  ev.position = shell::Point{static_cast<float>(p.x()), static_cast<float>(p.y())};
  feed(ev);
}

// Qt sends the release to the widget that took the press, even with the pointer outside it. The
// event passes on the button without a position.
void TimelineWidget::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  note_modifiers(event->modifiers());
  TimelineEvent ev;
  ev.kind = TimelineEvent::Kind::ButtonReleased;
  ev.button = button_of(event->button());
  feed(ev);
}

void TimelineWidget::keyPressEvent(QKeyEvent* event) {
  if (const Qt::KeyboardModifier m = modifier_key(event->key()); m != Qt::NoModifier) {
    // Adds the key's own flag in case the event does not yet include it: Shift pressed while Ctrl
    // is held gives Ctrl and Shift either way. The key is then ignored so that others can see it.
    note_modifiers(event->modifiers() | m);
    event->ignore();
    return;
  }
  TimelineEvent ev;
  ev.kind = TimelineEvent::Kind::KeyPressed;
  ev.key = key_of(event->key());
  ev.modifiers = modifiers_of(event->modifiers());
  // Only keys the timeline acts on stay here; the rest go on to the window's listener.
  if (feed(ev))
    event->accept();
  else
    event->ignore();
}

void TimelineWidget::keyReleaseEvent(QKeyEvent* event) {
  // The reverse of the press: releasing Shift with Ctrl held leaves Ctrl, even if the event still
  // lists Shift.
  if (const Qt::KeyboardModifier m = modifier_key(event->key()); m != Qt::NoModifier)
    note_modifiers(event->modifiers() & ~m);
  event->ignore();
}

void TimelineWidget::focusInEvent(QFocusEvent* event) {
  // Tab enters at the first stop and Backtab at the last; other reasons leave the stop as it is,
  // including one set by focus_stop().
  if (event->reason() == Qt::TabFocusReason) enter_focus(true);
  if (event->reason() == Qt::BacktabFocusReason) enter_focus(false);
  QWidget::focusInEvent(event);
}

void TimelineWidget::focusOutEvent(QFocusEvent* event) {
  // Focus taken by another widget takes the grips' focus too; a window or
  // popup coming to the front does not.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason &&
      views::focused_part(state_)) {
    state_.focused = {};
    update();
  }
  QWidget::focusOutEvent(event);
}

const TimelineWidget::TextFace& TimelineWidget::face_of(float size) {
  // Sizes are cached by whole pixels, at least 1 because Qt rejects a pixel size of zero or less.
  const int px = std::max(1, static_cast<int>(std::lround(size)));
  auto it = faces_.find(px);
  if (it == faces_.end()) {
    TextFace f;
    f.font = QApplication::font();
    f.font.setPixelSize(px);
    f.font.setWeight(QFont::Normal);
    // For 10 px with ascent 9 and descent 2, the line is 12 high, so the baseline lies (12 - 11) /
    // 2 + 9 = 9.5 below its top.
    const QFontMetricsF m(f.font);
    // The extra height of the 1.2 line split above and below the glyphs.
    f.baseline = (px * kTextLineHeight - (m.ascent() + m.descent())) / 2 + m.ascent();
    it = faces_.emplace(px, std::move(f)).first;
  }
  return it->second;
}

// Returns a pointer into cells_, to be used before the cache changes, or null when there is
// nothing to draw. A source that comes back null is asked for again at the next paint.
const QPixmap* TimelineWidget::cell_pixmap(const shell::ImageHandle& image, QSize size) {
  if (!image || size.width() < 1 || size.height() < 1) return nullptr;
  Cell& cell = cells_[image->id];
  if (cell.source.isNull()) {
    cell.source = context_.pixmap ? context_.pixmap(*image) : QPixmap();
    if (cell.source.isNull()) return nullptr;
  }
  // One scaled copy is kept per image, at the latest size. A new cell's empty pixmap measures 0 by
  // 0, which differs from any size let through above, so it is scaled on first use.
  if (cell.scaled.size() != size)
    cell.scaled = cell.source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return &cell.scaled;
}

void TimelineWidget::paintEvent(QPaintEvent*) {
  if (width() < 1 || height() < 1) return;
  const std::vector<DrawCommand> commands = views::draw_timeline(
      *model_, state_, static_cast<float>(width()), static_cast<float>(height()));
  QPainter p(this);
  // Commands are drawn in list order, later ones over earlier ones; one lacking the points or
  // paint its shape needs is skipped.
  for (const DrawCommand& c : commands) {
    switch (c.shape) {
      case DrawCommand::Shape::Rect: {
        if (c.points.size() < 2) break;
        if (c.image) {
          const QRect box = pixel_box(c.points[0], c.points[1]);
          if (const QPixmap* pm = cell_pixmap(*c.image, box.size()))
            p.drawPixmap(box.topLeft(), *pm);
        }
        const QRectF r(QPointF(c.points[0].x, c.points[0].y),
                       QPointF(c.points[1].x, c.points[1].y));
        // Comes after the image, so a command with both gets its fill on top.
        if (c.fill) p.fillRect(r, colour_of(*c.fill));
        if (c.stroke) {
          p.setRenderHint(QPainter::Antialiasing, true);
          p.setPen(pen_of(c));
          p.setBrush(Qt::NoBrush);
          p.drawRect(r);
          // Smoothing is switched off again after each stroke, since the painter is shared and
          // later fills would otherwise get blurred edges.
          p.setRenderHint(QPainter::Antialiasing, false);
        }
        break;
      }
      case DrawCommand::Shape::Text: {
        if (c.points.empty() || !c.fill) break;
        const TextFace& face = face_of(c.font_size);
        p.setFont(face.font);
        p.setPen(colour_of(*c.fill));
        // The command gives the top of the line but drawText() wants the baseline: a top of 4 with
        // a baseline offset of 9.5 draws at 13.5.
        p.drawText(QPointF(c.points[0].x, c.points[0].y + face.baseline),
                   QString::fromStdString(c.text));
        break;
      }
      case DrawCommand::Shape::Polyline: {
        if (c.points.size() < 2 || !c.stroke) break;
        std::vector<QPointF> line;
        line.reserve(c.points.size());
        for (const shell::Point& q : c.points) line.emplace_back(q.x, q.y);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(pen_of(c));
        p.drawPolyline(line.data(), static_cast<int>(line.size()));
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
      }
      case DrawCommand::Shape::Circle: {
        QPainterPath path;
        path.addEllipse(QPointF(c.center.x, c.center.y), c.radius, c.radius);
        p.setRenderHint(QPainter::Antialiasing, true);
        if (c.fill) p.fillPath(path, colour_of(*c.fill));
        if (c.stroke) p.strokePath(path, pen_of(c));
        p.setRenderHint(QPainter::Antialiasing, false);
        break;
      }
    }
  }
}

}  // namespace velk::desktop
