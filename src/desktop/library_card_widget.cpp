/*
 * Draws one library card and turns Qt's pointer, key and hover events into messages. Events are
 * translated into window coordinates and plain structs, the views functions decide what they mean,
 * and publish sends the result out. The card does not open or close its menu by itself: set_model
 * brings the new state, and sync_menu_list then builds or removes the list. The card, its trigger
 * and its list share the card's model and menu state. Publishing can destroy the card, so code
 * that goes on afterwards must check that it still exists.
 */
#include "desktop/library_card_widget.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "desktop/fonts.hpp"
#include "desktop/outside_press.hpp"
#include "desktop/tooltip_rest.hpp"

namespace velk::desktop {

namespace {

using views::DragSourceEvent;
using views::LibraryMenuEvent;

// Multiplied by a font size, this gives the height of a line's box: size 12 takes 15.6 pixels.
constexpr float kLineHeight = 1.3f;
constexpr float kCaptionPadding = 12;
// Also the distance of the menu trigger and the duration badge from the card's sides.
constexpr float kTopPadding = 8;
constexpr float kTitleHeight = 17;
constexpr float kCaptionSpacing = 10;
constexpr float kPlaceholderSpacing = 6;
constexpr float kGlyphSize = 30;
constexpr float kLabelSize = 12;
constexpr float kTypeBadgeSize = 9;
constexpr float kDurationSize = 10;
constexpr float kDurationPadX = 5;
constexpr float kDurationPadY = 3;
constexpr float kDurationRadius = 3;

// The components are fractions from 0 to 1, as fromRgbF expects.
QColor colour_of(const shell::Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

// Measuring and drawing both go through this function, so a width measured for a text matches what
// is painted. Qt takes whole pixel sizes above zero, hence the rounding and the floor of 1.
QFont face(float pixel_size, bool medium = false) {
  QFont f(interface_families().front());
  f.setFamilies(interface_families());
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixel_size))));
  f.setWeight(medium ? QFont::Medium : QFont::Normal);
  return f;
}

// Draws one line of `text` vertically centred in a box `line` high whose top is `top`.
void draw_line(QPainter& p, const QString& text, float size, const QColor& colour, QRectF box,
               Qt::Alignment align) {
  // The font and pen stay set on the painter after the call; later drawing that needs others has
  // to set them.
  p.setFont(face(size));
  p.setPen(colour);
  p.drawText(box, static_cast<int>(align | Qt::AlignVCenter | Qt::TextSingleLine), text);
}

QString qtext(const std::string& s) { return QString::fromStdString(s); }

// Stands in for a missing model, so that `model_` can be used without a null check.
const std::shared_ptr<const views::LibraryCard>& empty_model() {
  static const auto model = std::make_shared<const views::LibraryCard>();
  return model;
}

// Whether two models draw the same picture of the card.
bool draws_same(const views::LibraryCard& a, const views::LibraryCard& b) {
  // Pictures are compared by id, not by pixels, and 0 stands for no picture. A picture whose
  // content changes needs a new id to be repainted.
  const std::uint64_t pa = a.picture && *a.picture ? (*a.picture)->id : 0;
  const std::uint64_t pb = b.picture && *b.picture ? (*b.picture)->id : 0;
  // Menu, tooltip, path and messages are left out because the card's own painting does not use
  // them; set_model deals with the menu and tooltip itself.
  return pa == pb && a.width == b.width && a.height == b.height && a.title == b.title &&
         a.type_badge == b.type_badge && a.glyph == b.glyph && a.placeholder == b.placeholder &&
         a.duration == b.duration && a.active == b.active;
}

// The tooltip's box as a style sheet: `style`'s colours and border, padding
// 8, the interface face at 12 px; missing colours from `fallback`.
QString tooltip_sheet(const views::ContainerAppearance& style, const QPalette& fallback) {
  auto css = [](const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alphaF());
  };
  const QColor text = style.text ? colour_of(*style.text) : fallback.color(QPalette::WindowText);
  const QColor back =
      style.background ? colour_of(*style.background) : fallback.color(QPalette::Window);
  // Each arg call fills the lowest-numbered places left, so the order must stay text, background,
  // border width, border colour.
  return QStringLiteral(
             "QToolTip { color: %1; background-color: %2; border: %3px solid %4; "
             "padding: 8px; font-family: \"Pretendard\", \"Noto Sans CJK KR\"; font-size: 12px; }")
      .arg(css(text), css(back))
      .arg(static_cast<double>(style.border.width))
      .arg(css(colour_of(style.border.color)));
}

}  // namespace

// The "⋯" button: drawn only while the menu's model says so or the pointer
// is over it, pressable always.
class LibraryMenuTrigger : public QWidget {
 public:
  explicit LibraryMenuTrigger(LibraryCardWidget* card) : QWidget(card), card_(card) {
    setFixedSize(static_cast<int>(views::kMenuTriggerWidth),
                 static_cast<int>(views::kMenuTriggerHeight));
    // Makes Qt send the hover events on which event() repaints; without a repaint the button would
    // not appear or vanish with the pointer.
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const bool over = underMouse();
    if (!views::library_menu_trigger_visible(card_->model().menu, over)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), views::kMenuTriggerRadius, views::kMenuTriggerRadius);
    p.fillPath(path, colour_of(over || pressed_ ? views::kMenuTriggerBackgroundHot
                                                : views::kMenuTriggerBackground));
    p.setFont(face(views::kMenuTriggerFontSize));
    p.setPen(colour_of(views::kMenuTriggerText));
    // The length is passed along because a string view need not end in a null byte.
    p.drawText(QRectF(rect()), Qt::AlignCenter,
               QString::fromUtf8(views::library_menu_text::kTrigger.data(),
                                 static_cast<int>(views::library_menu_text::kTrigger.size())));
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // An ignored press goes on to the parent, so a right press on the button still reaches the
    // card's right-press message. A left press stays here and starts no drag on the card.
    if (e->button() != Qt::LeftButton) {
      e->ignore();
      return;
    }
    // Set before publishing, since the message may destroy the card and this button with it.
    // Nothing is touched afterwards.
    pressed_ = true;
    update();
    (void)card_->publish(views::library_menu_toggle(card_->model().menu));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    pressed_ = false;
    update();
  }

 private:
  LibraryCardWidget* card_;
  bool pressed_ = false;
};

// The open menu's list, a frameless child of the window over everything
// else, in the window's palette. Moving over an entry highlights it; pressing one chooses
// it. While it exists, key presses of the application reach the menu first.
class LibraryMenuList : public QWidget {
 public:
  LibraryMenuList(QWidget* window, LibraryCardWidget* card) : QWidget(window), card_(card) {
    setAttribute(Qt::WA_Hover, true);
    // Moves must arrive without a held button for the highlight to follow the pointer.
    setMouseTracking(true);
    setAutoFillBackground(false);
    // On the application object the filter sees key events before their receivers do, so the list
    // needs no keyboard focus.
    qApp->installEventFilter(this);
  }
  ~LibraryMenuList() override { qApp->removeEventFilter(this); }
  LibraryMenuList(const LibraryMenuList&) = delete;
  LibraryMenuList& operator=(const LibraryMenuList&) = delete;

  static float entry_height() {
    return views::kMenuListFontSize * kLineHeight + 2 * views::kMenuListPadding;
  }
  // Rounded up so that the last row is not cut: three rows of 20.4 make 61.2 and give 62. An empty
  // menu has height 0.
  int list_height() const {
    return static_cast<int>(
        std::ceil(entry_height() * static_cast<float>(card_->model().menu.items.size())));
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    // Qt also delivers keys to window objects that are not widgets; those are passed over, so one
    // press is not handled twice.
    if (e->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    // A key press goes to the focus widget (the window without one) first and
    // then up its parents: the menu takes it at its first receiver.
    const auto* w = static_cast<QWidget*>(watched);
    const QWidget* first = QApplication::focusWidget();
    if (first != nullptr ? w != first : !w->isWindow()) return false;
    const auto* k = static_cast<QKeyEvent*>(e);
    LibraryMenuEvent ev;
    ev.kind = LibraryMenuEvent::Kind::KeyPress;
    switch (k->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        ev.key = LibraryMenuEvent::Key::Enter;
        break;
      case Qt::Key_Down:
        ev.key = LibraryMenuEvent::Key::ArrowDown;
        break;
      case Qt::Key_Up:
        ev.key = LibraryMenuEvent::Key::ArrowUp;
        break;
      case Qt::Key_Escape:
        ev.key = LibraryMenuEvent::Key::Escape;
        break;
      default:
        // Other keys go on to the program untouched while the menu is open.
        return false;
    }
    // The key may publish a message that removes this list, so it is repainted only if it still
    // exists. Returning true keeps the key from its receiver.
    QPointer<LibraryMenuList> self(this);
    const bool captured = card_->feed_menu(ev);
    if (self) update();
    return captured;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The theme's palette is the window's; a style sheet's polish gives this
    // widget the application's instead.
    const QPalette& pal = parentWidget()->palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    const auto& items = card_->model().menu.items;
    const auto highlight = card_->menu_state().highlight;
    const float h = entry_height();
    p.setFont(face(views::kMenuListFontSize, true));
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Rows keep their fractional height, the same one entry_at divides by, so the painted row
      // and the one under the pointer agree.
      const QRectF row(0, h * static_cast<float>(i), width(), h);
      const bool lit = highlight && *highlight == i;
      if (lit) p.fillRect(row, pal.color(QPalette::Highlight));
      p.setPen(pal.color(lit ? QPalette::HighlightedText : QPalette::WindowText));
      p.drawText(row.adjusted(views::kMenuListPadding, 0, -views::kMenuListPadding, 0),
                 Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qtext(items[i].label));
    }
    p.setPen(pal.color(QPalette::Mid));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the rectangle's right and bottom, so it is drawn
    // one smaller to stay inside.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const std::optional<std::size_t> i = entry_at(e->position().y());
    // Below the last entry there is no index, and the previous highlight stays. Repainting only on
    // a change keeps plain moves cheap.
    if (i && card_->menu_state().highlight != i) {
      card_->set_highlight(*i);
      update();
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const std::optional<std::size_t> i = entry_at(e->position().y());
    if (!i) return;
    // An entry may yield no message. Publishing comes last because it can remove the list.
    if (auto m = views::library_menu_choose(card_->model().menu, *i))
      (void)card_->publish(std::move(*m));
  }

 private:
  std::optional<std::size_t> entry_at(qreal y) const {
    // Checked before the cast, as converting a negative number to an unsigned type is undefined.
    // With rows 20 high, y = 45 gives 2.25 and so entry 2; a menu of two entries has none there.
    if (y < 0) return std::nullopt;
    const auto i = static_cast<std::size_t>(y / entry_height());
    if (i >= card_->model().menu.items.size()) return std::nullopt;
    return i;
  }

  // Not owned. The card's destructor closes the list, since the list is the window's child and
  // would otherwise outlive this pointer's target.
  LibraryCardWidget* card_;
};

// The function-local static makes the registration happen once, however often this is called.
void register_library_card_widget() {
  static const bool registered = [] {
    Reconciler::register_custom(
        std::string(views::kLibraryCardWidgetType),
        {[](QWidget* parent, const CustomWidgetContext& context) {
           return new LibraryCardWidget(parent, context);
         },
         [](QWidget* w, const shell::Element& e) {
           // The casts are unchecked: an element of this type must carry a LibraryCard as its
           // model. A null model is accepted and becomes the empty one.
           static_cast<LibraryCardWidget*>(w)->set_model(
               std::static_pointer_cast<const views::LibraryCard>(e.custom_model));
         }});
    return true;
  }();
  (void)registered;
}

LibraryCardWidget::LibraryCardWidget(QWidget* parent, CustomWidgetContext context)
    : QWidget(parent), context_(std::move(context)), model_(empty_model()) {
  // The grab cursor and the drag state need moves without a pressed button.
  setMouseTracking(true);
  // Clicking a card leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  trigger_ = new LibraryMenuTrigger(this);
  // The title's box: it only carries the tooltip, its mouse events go on to the card.
  title_ = new QWidget(this);
  // Without tracking here, moves over the title with no button down would not reach the card.
  title_->setMouseTracking(true);
}

// May be called with nothing open and may be repeated. List and watch are deleted later, not at
// once, because the call can come from inside one of their own event handlers; hiding the list and
// removing the filters ends their effect immediately.
void LibraryCardWidget::close_menu_list() {
  if (list_) {
    list_->hide();
    qApp->removeEventFilter(list_.data());
    list_->deleteLater();
    list_ = nullptr;
  }
  if (watch_) {
    // Undoes the filters set in sync_menu_list. The walk goes up through the window as well, and
    // removing a filter that was not installed does nothing.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
      w->removeEventFilter(this);
    qApp->removeEventFilter(watch_.data());
    watch_->deleteLater();
    watch_ = nullptr;
  }
}

LibraryCardWidget::~LibraryCardWidget() {
  close_menu_list();
  if (hover_watch_) qApp->removeEventFilter(this);
}

QWidget* LibraryCardWidget::menu_list() const { return list_.data(); }
QWidget* LibraryCardWidget::menu_trigger() const { return trigger_; }

QSize LibraryCardWidget::sizeHint() const {
  // At least 1 by 1, so a model without a size still gives a valid widget; 199.6 becomes 200.
  return {static_cast<int>(std::lround(std::max(1.0f, model_->width))),
          static_cast<int>(std::lround(std::max(1.0f, model_->height)))};
}

void LibraryCardWidget::set_model(std::shared_ptr<const views::LibraryCard> model) {
  if (!model) model = empty_model();
  // Both facts are taken from the old model before it is replaced.
  const bool same = draws_same(*model_, *model);
  const bool was_open = model_->menu.open;
  // A pass that changes nothing the card draws, places or shows as its
  // tooltip (every pass, for each card on the page) only swaps the model.
  if (same && !was_open && !model->menu.open && model_->tooltip == model->tooltip &&
      tooltip_style_ && *tooltip_style_ == model->tooltip_style) {
    model_ = std::move(model);
    // A new model counts as the answer to a close request, so another outside press may ask again.
    close_sent_ = false;
    return;
  }
  model_ = std::move(model);
  close_sent_ = false;
  // The size comes first, because the trigger and the title are placed from the card's width and
  // height.
  const QSize size = sizeHint();
  if (this->size() != size) setFixedSize(size);
  trigger_->move(width() - static_cast<int>(kTopPadding + views::kMenuTriggerWidth),
                 static_cast<int>(kTopPadding));
  const QFontMetricsF fm(face(kTypeBadgeSize));
  const qreal badge = fm.horizontalAdvance(qtext(model_->type_badge));
  // With width 200 and a badge 30 wide the title gets 200 - 24 - 10 - 30 = 136. A card too narrow
  // for both gives the title 0, not a negative width.
  const qreal title_w = std::max<qreal>(0, width() - 2 * kCaptionPadding - kCaptionSpacing - badge);
  title_->setGeometry(QRect(static_cast<int>(kCaptionPadding),
                            static_cast<int>(height() - kCaptionPadding - kTitleHeight),
                            static_cast<int>(title_w), static_cast<int>(kTitleHeight)));
  set_rest_tooltip(title_, qtext(model_->tooltip), views::kCardTooltipDelayMs,
                   TooltipPlace::BelowWidget);
  // The tooltip window is the title's child, so the title's sheet styles it.
  if (!tooltip_style_ || *tooltip_style_ != model_->tooltip_style) {
    // The sheet is set again only when the style changed, which spares restyling the title on each
    // pass.
    tooltip_style_ = model_->tooltip_style;
    title_->setStyleSheet(tooltip_sheet(*tooltip_style_, palette()));
  }
  if (!same) update();
  if (was_open != model_->menu.open || model_->menu.open) trigger_->update();
  // Last, because the list is placed from the trigger's new position.
  sync_menu_list();
}

void LibraryCardWidget::set_highlight(std::size_t index) { menu_state_.highlight = index; }

// Brings the list in line with the model. With the menu already open, the existing list is reused
// and only placed and repainted.
void LibraryCardWidget::sync_menu_list() {
  if (!model_->menu.open) {
    close_menu_list();
    return;
  }
  QWidget* win = window();
  // A card that is its own window has no parent to carry the list.
  if (win == this) return;
  if (!list_) list_ = new LibraryMenuList(win, this);
  // The watch is created and removed together with the open menu, so its absence marks the first
  // pass.
  const bool first_open = !watch_;
  if (first_open) {
    watch_ = new OutsidePressWatch(trigger_, [this](const QMouseEvent& e) {
      if (e.button() != Qt::LeftButton || !model_->menu.open || close_sent_) return;
      // A press on the list is the list's own: choosing an entry closes the menu.
      if (list_ && list_->rect().contains(list_->mapFromGlobal(e.globalPosition().toPoint())))
        return;
      LibraryMenuEvent ev;
      ev.kind = LibraryMenuEvent::Kind::LeftPress;
      // The model still says "open" until the next pass, and this keeps a second press from
      // sending a second close. It is set before feeding because the message may destroy the card.
      close_sent_ = true;
      (void)feed_menu(ev);
    });
  }
  if (first_open) {
    // The list follows the card when a layout or a scroll moves it.
    for (QWidget* w = parentWidget(); w != nullptr && w != win; w = w->parentWidget())
      w->installEventFilter(this);
  }
  // Placed before it is shown, so it does not appear at a wrong spot. It is then raised because it
  // shares the window with other children.
  position_list();
  list_->show();
  list_->raise();
  list_->update();
}

void LibraryCardWidget::position_list() {
  QWidget* win = window();
  if (!list_ || win == this) return;
  // The list is the window's child, so the trigger's corner is expressed in window coordinates.
  const QPoint at = trigger_->mapTo(win, QPoint(0, 0));
  const int h = list_->list_height();
  const shell::Point origin =
      views::library_menu_list_origin({static_cast<float>(at.x()), static_cast<float>(at.y())},
                                      static_cast<float>(h), static_cast<float>(win->height()));
  // Clamped at 0 so that the list does not start left of or above the window.
  const QRect geometry(std::max(0, static_cast<int>(origin.x)),
                       std::max(0, static_cast<int>(origin.y)),
                       static_cast<int>(views::kMenuListWidth), h);
  if (list_->geometry() != geometry) list_->setGeometry(geometry);
}

// Returns whether the card still exists after the message was handled. Callers that use members
// afterwards must look at this or hold their own QPointer. Without a publisher the message is
// dropped and the answer is true.
bool LibraryCardWidget::publish(shell::Message m) {
  QPointer<LibraryCardWidget> self(this);
  if (context_.publish) context_.publish(std::move(m));
  return !self.isNull();
}

bool LibraryCardWidget::feed_menu(const LibraryMenuEvent& e) {
  views::LibraryMenuAction a = views::library_menu_on_event(menu_state_, model_->menu, e);
  // The list is marked for repainting before the message goes out. After that only the local
  // action is read, which stays valid even if the card is gone.
  if (a.redraw && list_) list_->update();
  if (a.message) (void)publish(std::move(*a.message));
  return a.capture;
}

views::DragRect LibraryCardWidget::window_rect(const QWidget* w) const {
  const QPoint at = w->mapTo(window(), QPoint(0, 0));
  return {static_cast<float>(at.x()), static_cast<float>(at.y()), static_cast<float>(w->width()),
          static_cast<float>(w->height())};
}

// The nearest enclosing scroll area bounds what can be seen of the card; without one the whole
// window does.
views::DragRect LibraryCardWidget::viewport_rect() const {
  for (const QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget())
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w))
      return window_rect(area->viewport());
  return window_rect(window());
}

bool LibraryCardWidget::feed_drag(const DragSourceEvent& e) {
  // A card that cannot be dragged leaves the drag state untouched and captures nothing.
  if (!model_->draggable) return false;
  views::DragSourceAction a =
      views::drag_source_on_event(drag_, model_->path, window_rect(this), viewport_rect(), e);
  for (const std::string& line : a.traces) views::drag_trace(line);
  if (a.message) (void)publish(std::move(*a.message));
  return a.capture;
}

void LibraryCardWidget::sync_cursor(QPointF local) {
  const QPointF at = mapTo(window(), local);
  const bool grab =
      model_->draggable &&
      views::drag_source_grab_cursor(
          shell::Point{static_cast<float>(at.x()), static_cast<float>(at.y())}, window_rect(this));
  // The cursor is touched only on a change, and it is unset only if this widget carries one of its
  // own.
  if (grab && cursor().shape() != Qt::OpenHandCursor) setCursor(Qt::OpenHandCursor);
  if (!grab && testAttribute(Qt::WA_SetCursor)) unsetCursor();
}

bool LibraryCardWidget::pointer_inside() const {
  // Asks for the real pointer position, as an event for another widget says nothing about this
  // card.
  return rect().contains(mapFromGlobal(QCursor::pos()));
}

void LibraryCardWidget::set_hover_watch(bool on) {
  // Installs the application-wide filter only for as long as it is needed, and not twice.
  if (on == hover_watch_) return;
  hover_watch_ = on;
  if (on)
    qApp->installEventFilter(this);
  else
    qApp->removeEventFilter(this);
}

// Serves two uses: events of the card's ancestors while the menu is open, and those of the whole
// application while the hover watch is on. It returns false throughout, so it observes without
// swallowing.
bool LibraryCardWidget::eventFilter(QObject* watched, QEvent* e) {
  if (list_ && (e->type() == QEvent::Move || e->type() == QEvent::Resize) &&
      watched != list_.data())
    position_list();
  // Only while the pointer went onto the tooltip: the hover ends once it is
  // seen outside the card.
  if (!hover_watch_ || watched == this) return false;
  const auto type = e->type();
  if (type != QEvent::MouseMove && type != QEvent::Enter && type != QEvent::HoverMove &&
      type != QEvent::Leave)
    return false;
  if (pointer_inside()) return false;
  // The watch and the hover flag are cleared before publishing, so this leave is sent once and no
  // member is used after the message.
  set_hover_watch(false);
  hovered_ = false;
  if (model_->on_leave) (void)publish(*model_->on_leave);
  return false;
}

void LibraryCardWidget::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Coming back from the tooltip finds `hovered_` still set, so the enter message is not sent a
  // second time.
  set_hover_watch(false);
  if (hovered_) return;
  hovered_ = true;
  if (model_->on_enter) (void)publish(*model_->on_enter);
}

void LibraryCardWidget::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!hovered_) return;
  // The tooltip's window over the card is not a leave.
  if (pointer_inside() && isVisible()) {
    // The leave message is put off; eventFilter sends it once the pointer is really outside.
    set_hover_watch(true);
    return;
  }
  hovered_ = false;
  if (model_->on_leave) (void)publish(*model_->on_leave);
}

bool LibraryCardWidget::event(QEvent* e) {
  // The list is the window's child, not the card's: it goes with the card
  // when a screen change hides the card (a hidden screen hears no more of
  // the menu's state), and comes back with it while the menu stays open.
  if (e->type() == QEvent::Hide) close_menu_list();
  // Needed because closing the list on hide does not change the model, which may still say the
  // menu is open.
  if (e->type() == QEvent::Show && model_->menu.open) sync_menu_list();
  // With the window inactive the button's release may go elsewhere, so the drag state is told.
  if (e->type() == QEvent::WindowDeactivate) {
    DragSourceEvent ev;
    ev.kind = DragSourceEvent::Kind::WindowUnfocused;
    (void)feed_drag(ev);
  }
  return QWidget::event(e);
}

void LibraryCardWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The ancestor filters do not cover the card itself, so its own moves are handled here.
  position_list();
}

void LibraryCardWidget::mousePressEvent(QMouseEvent* event) {
  QPointer<LibraryCardWidget> self(this);
  if (event->button() == Qt::RightButton) {
    if (model_->on_right_press) (void)publish(*model_->on_right_press);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  DragSourceEvent ev;
  ev.kind = DragSourceEvent::Kind::LeftPressed;
  // Mapped to the window, the system feed_drag uses for its rectangles.
  const QPointF at = mapTo(window(), event->position());
  ev.position = shell::Point{static_cast<float>(at.x()), static_cast<float>(at.y())};
  (void)feed_drag(ev);
}

void LibraryCardWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    mousePressEvent(event);
    return;
  }
  // A false answer means the card was destroyed by the message, so nothing may follow. Otherwise
  // the event is also handled as a press, because Qt sends it in place of the second press.
  if (model_->on_double_click && !publish(*model_->on_double_click)) return;
  mousePressEvent(event);
}

void LibraryCardWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = mapTo(window(), event->position());
  DragSourceEvent ev;
  ev.kind = DragSourceEvent::Kind::CursorMoved;
  ev.position = shell::Point{static_cast<float>(at.x()), static_cast<float>(at.y())};
  // Feeding the drag may publish and destroy the card, so the cursor is updated only if the card
  // survived.
  QPointer<LibraryCardWidget> self(this);
  const QPointF local = event->position();
  (void)feed_drag(ev);
  if (self) sync_cursor(local);
}

void LibraryCardWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  DragSourceEvent ev;
  ev.kind = DragSourceEvent::Kind::LeftReleased;
  (void)feed_drag(ev);
}

// Keeps the pixmap of one image and asks for another only when the id changes. A null pixmap is
// not stored, so the next paint asks again. The pointer refers to a member and holds until the
// picture is replaced.
const QPixmap* LibraryCardWidget::picture_pixmap() {
  if (!model_->picture || !*model_->picture || !context_.pixmap) return nullptr;
  const shell::ImageData& image = **model_->picture;
  if (picture_id_ != image.id) {
    QPixmap source = context_.pixmap(image);
    if (source.isNull()) return nullptr;
    picture_ = std::move(source);
    picture_id_ = image.id;
  }
  return &picture_;
}

// Paints from back to front: background, picture or placeholder, shade, caption, duration, frame.
// The order matters, since the shade must darken the picture but not the caption.
void LibraryCardWidget::paintEvent(QPaintEvent*) {
  ++paints_;
  const views::LibraryCard& m = *model_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box(rect());
  QPainterPath shape;
  shape.addRoundedRect(box, views::kCardRadius, views::kCardRadius);

  // The thumbnail, or its placeholder.
  p.fillPath(shape, colour_of(views::kCardBackground));
  if (const QPixmap* pm = picture_pixmap()) {
    // The rounded clip is for the picture alone; restoring removes it before the shade is drawn.
    p.save();
    p.setClipPath(shape);
    // Scaled while drawn: a new preview frame each pass costs no separate
    // smoothing copy.
    const QSizeF fit = QSizeF(pm->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // Centres the fitted picture: 1920 by 1080 in a card of 320 by 200 becomes 320 by 180,
    // starting at y = 10. The bands left over show the background.
    const QRectF target(QPointF((width() - fit.width()) / 2.0, (height() - fit.height()) / 2.0),
                        fit);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawPixmap(target, *pm, QRectF(pm->rect()));
    p.restore();
  } else {
    const float glyph_h = kGlyphSize * kLineHeight;
    const float label_h = kLabelSize * kLineHeight;
    // Centres glyph, gap and label as one block: at height 200 that is (200 - 39 - 6 - 15.6) / 2 =
    // 69.7.
    const float top = (static_cast<float>(height()) - glyph_h - kPlaceholderSpacing - label_h) / 2;
    draw_line(p, qtext(m.glyph), kGlyphSize, colour_of(views::kCardGlyphColor),
              QRectF(0, top, width(), glyph_h), Qt::AlignHCenter);
    draw_line(p, qtext(m.placeholder), kLabelSize, colour_of(views::kCardLabelColor),
              QRectF(0, top + glyph_h + kPlaceholderSpacing, width(), label_h), Qt::AlignHCenter);
  }

  // The shade behind the caption.
  QLinearGradient shade(box.topLeft(), box.bottomLeft());
  shade.setColorAt(0, Qt::transparent);
  // The second transparent stop keeps the upper part clear, so the fade begins only there.
  shade.setColorAt(views::kCardShadeStart, Qt::transparent);
  shade.setColorAt(1, colour_of(views::kCardShadeEnd));
  p.fillPath(shape, shade);

  // The caption: the title cut to its box, the type badge at the right.
  const QRectF title_box(title_->geometry());
  p.save();
  // A long title is cut at its box and so cannot run into the badge.
  p.setClipRect(title_box);
  draw_line(p, qtext(m.title), kLabelSize, colour_of(views::kCardTitleColor), title_box,
            Qt::AlignLeft);
  p.restore();
  // Takes what the title left. In the 200-wide card the title ends at 12 + 136 = 148, so the badge
  // starts at 158 and is 30 wide, the width measured in set_model.
  const QRectF badge_box(title_box.right() + kCaptionSpacing, title_box.top(),
                         width() - kCaptionPadding - title_box.right() - kCaptionSpacing,
                         kTitleHeight);
  draw_line(p, qtext(m.type_badge), kTypeBadgeSize, colour_of(views::kCardBadgeColor), badge_box,
            Qt::AlignLeft);

  // The duration badge.
  if (m.duration) {
    const QString text = qtext(*m.duration);
    const QFontMetricsF fm(face(kDurationSize));
    // The pill grows with its text: 5 pixels on each side, and a height of 10 * 1.3 + 6 = 19.
    const QRectF pill(kTopPadding, kTopPadding, fm.horizontalAdvance(text) + 2 * kDurationPadX,
                      kDurationSize * kLineHeight + 2 * kDurationPadY);
    QPainterPath round;
    round.addRoundedRect(pill, kDurationRadius, kDurationRadius);
    p.fillPath(round, colour_of(views::kCardDurationBackground));
    draw_line(p, text, kDurationSize, colour_of(views::kCardDurationColor), pill, Qt::AlignHCenter);
  }

  // The active frame.
  if (m.active) {
    QPen pen(colour_of(views::kCardFrameColor));
    pen.setWidthF(1);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A line one pixel wide is centred on its path, so insetting by half a pixel keeps it inside
    // the card.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), views::kCardRadius, views::kCardRadius);
  }
}

}  // namespace velk::desktop
