#pragma once
// The clip editor's timeline on Qt: a strong-focus widget that turns Qt's
// mouse, key, focus and activation events into the timeline's neutral input,
// publishes what the handling returns, replays the picture's canvas commands
// with QPainter (filmstrip pixmaps scaled once per cell size) and sets the
// cursor. Its three grips are three focus stops ("timeline-playhead",
// "timeline-in", "timeline-out"). A left press anywhere else in the
// application reaches it through an application-wide watch, as buttons take
// no focus. With VELK_TRACE_TIMELINE set, every press that grabs a grip
// writes one line to standard error.
//
// Threads: GUI thread only.

#include <QFont>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/reconciler.hpp"
#include "shell/ui_element.hpp"
#include "views/timeline.hpp"

namespace velk::desktop {

class OutsidePressWatch;

// Registers the widget for the custom node type views::kTimelineWidgetType;
// the node's `custom_model` is its views::Timeline. Safe to call again.
void register_timeline_widget();

class TimelineWidget : public QWidget, public FocusStops {
 public:
  TimelineWidget(QWidget* parent, CustomWidgetContext context);
  ~TimelineWidget() override;
  TimelineWidget(const TimelineWidget&) = delete;
  TimelineWidget& operator=(const TimelineWidget&) = delete;

  // The model of this view pass; null counts as a disabled, empty timeline.
  // A new key starts a fresh state; a disabled model drops focus and drag.
  void set_model(std::shared_ptr<const views::Timeline> model);
  const views::Timeline& model() const { return *model_; }
  const views::TimelineState& state() const { return state_; }

  std::vector<std::string_view> focus_ids() const override;
  bool focus_stop(std::string_view id) override;
  bool step_focus(bool next) override;
  bool enter_focus(bool forward) override;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Hands one event to the handling; true when it captured the event. The
  // widget may be gone when this returns true with a message published.
  bool feed(const views::TimelineEvent& event);
  void press(QMouseEvent* event);
  // The modifiers a mouse or key event carries, as a modifiers change when they differ.
  void note_modifiers(Qt::KeyboardModifiers mods);
  views::TimelineRect bounds() const;
  void show_cursor();
  void repaint_if_changed(const views::TimelineState& before);
  // The filmstrip frame `image` scaled to `size`, converted and scaled once.
  const QPixmap* cell_pixmap(const shell::ImageHandle& image, QSize size);

  // The text font of one pixel size and the distance from a line's top to
  // its baseline at line height 1.2.
  struct TextFace {
    QFont font;
    qreal baseline = 0;
  };
  const TextFace& face_of(float size);

  CustomWidgetContext context_;
  std::shared_ptr<const views::Timeline> model_;
  views::TimelineState state_;
  OutsidePressWatch* watch_ = nullptr;
  views::TimelineCursor cursor_ = views::TimelineCursor::None;
  struct Cell {
    QPixmap source;
    QPixmap scaled;
  };
  std::unordered_map<std::uint64_t, Cell> cells_;
  std::shared_ptr<const std::vector<shell::ImageHandle>> cells_for_;
  std::unordered_map<int, TextFace> faces_;
};

}  // namespace velk::desktop
