#pragma once
// One Library card on Qt, painted from its views::LibraryCard model: the
// thumbnail or its placeholder, the shade, the caption with the name's
// tooltip (after 650 ms), the duration badge, the "⋯" trigger and the active
// frame. The card publishes its hover, double-click and right-press messages,
// feeds its mouse events to the drag source (views/library_drag) and its
// menu events to views/library_menu. While the menu is open its list is a
// frameless child of the window; a left press anywhere outside the trigger
// and the list closes it (not eaten), and key presses reach the menu before
// any other widget (unhandled ones go on).
//
// Threads: GUI thread only.

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/reconciler.hpp"
#include "views/library_drag.hpp"
#include "views/library_menu.hpp"
#include "views/library_screen.hpp"

namespace velk::desktop {

class OutsidePressWatch;
class LibraryMenuTrigger;
class LibraryMenuList;

// Registers the card for the custom node type views::kLibraryCardWidgetType;
// the node's `custom_model` is its views::LibraryCard. Safe to call again.
void register_library_card_widget();

class LibraryCardWidget : public QWidget {
 public:
  LibraryCardWidget(QWidget* parent, CustomWidgetContext context);
  ~LibraryCardWidget() override;
  LibraryCardWidget(const LibraryCardWidget&) = delete;
  LibraryCardWidget& operator=(const LibraryCardWidget&) = delete;

  // The model of this view pass; null draws an empty card. Opens or closes
  // the menu list as the model says.
  void set_model(std::shared_ptr<const views::LibraryCard> model);
  const views::LibraryCard& model() const { return *model_; }
  const views::LibraryMenuState& menu_state() const { return menu_state_; }
  const views::DragSourceState& drag_state() const { return drag_; }
  // The open menu's list; null while closed.
  QWidget* menu_list() const;
  // The trigger button.
  QWidget* menu_trigger() const;
  // The widget carrying the name's tooltip.
  QWidget* title_area() const { return title_; }
  // How often the card has painted itself.
  std::uint64_t paint_count() const { return paints_; }

  QSize sizeHint() const override;

  // Hands a menu event to the menu's handling and publishes what it asks
  // for; true when the event is captured. `this` may be gone when it returns
  // true with a message published.
  bool feed_menu(const views::LibraryMenuEvent& e);
  // Highlights menu entry `index` (the pointer moved over it).
  void set_highlight(std::size_t index);
  // Publishes `m`; false when the card was destroyed meanwhile.
  bool publish(shell::Message m);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Feeds the drag source; true when it captured the event.
  bool feed_drag(const views::DragSourceEvent& e);
  views::DragRect window_rect(const QWidget* w) const;
  views::DragRect viewport_rect() const;
  void sync_menu_list();
  // Hides the list and the outside-press watch, deleted once the event that
  // closed them is over (either may be the one running).
  void close_menu_list();
  // Places the open list at the trigger: below it, or above near the window's bottom.
  void position_list();
  void sync_cursor(QPointF local);
  // The hover has ended when the pointer is outside the card, the tooltip
  // window over it not counting.
  bool pointer_inside() const;
  void set_hover_watch(bool on);
  // The picture as a pixmap, converted once per image.
  const QPixmap* picture_pixmap();

  CustomWidgetContext context_;
  std::shared_ptr<const views::LibraryCard> model_;
  views::LibraryMenuState menu_state_;
  views::DragSourceState drag_;
  LibraryMenuTrigger* trigger_ = nullptr;
  QWidget* title_ = nullptr;
  // The style the title's tooltip sheet was made from.
  std::optional<views::ContainerAppearance> tooltip_style_;
  QPointer<LibraryMenuList> list_;
  QPointer<OutsidePressWatch> watch_;
  bool hovered_ = false;
  bool hover_watch_ = false;
  bool close_sent_ = false;
  std::uint64_t paints_ = 0;
  std::uint64_t picture_id_ = 0;
  QPixmap picture_;
};

}  // namespace velk::desktop
