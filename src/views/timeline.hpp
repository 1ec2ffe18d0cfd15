#pragma once
// The clip editor's timeline, toolkit-free: its model (built anew on every
// view pass over shared, never-changed lists), the interaction state the
// toolkit widget keeps between passes, the position/time rules with scene
// snapping, the handling of a neutral input event and the picture as canvas
// commands. The desktop widget feeds events in, publishes the messages,
// replays the commands and sets the cursor.
//
// Threads: GUI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scenes.hpp"
#include "shell/message.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

// The three grips; the value is the message payload and the index into the times.
enum class TimelinePart : std::uint8_t { Playhead = 0, In = 1, Out = 2 };
inline constexpr std::array<std::string_view, 3> kTimelinePartNames = {"Playhead", "In", "Out"};
// The grips as focus targets, in focus order.
inline constexpr std::array<std::string_view, 3> kTimelineFocusIds = {
    "timeline-playhead", "timeline-in", "timeline-out"};
// The registered custom-widget type of the timeline.
inline constexpr std::string_view kTimelineWidgetType = "timeline";
inline constexpr float kTimelineHeight = 144;

struct TimelineModifiers {
  bool shift = false, control = false, alt = false, logo = false;
  bool operator==(const TimelineModifiers&) const = default;
};

// One view pass's timeline. The lists are shared and never changed in place
// (the state replaces them whole), so the widget may keep them until the
// next pass; any of them may be null or empty.
struct Timeline {
  std::optional<std::uint64_t> selected_segment;
  std::shared_ptr<const std::vector<Scene>> segments;
  std::shared_ptr<const std::vector<shell::ImageHandle>> filmstrip;
  std::shared_ptr<const std::vector<float>> peaks;  // nominally 0..1, one per column
  double duration = 1;                              // seconds; negative or not a number counts as 0
  double fps = 24;                // 0 or not finite: times are not rounded to frames
  std::array<double, 3> times{};  // by TimelinePart
  bool frame_mode = false;
  bool snap = true;
  bool enabled = false;
  // "<mode debug name>:<media path>": a new key starts a fresh state.
  std::string key;

  double time(TimelinePart p) const { return times[static_cast<std::size_t>(p)]; }
};

// What the widget keeps between passes.
struct TimelineState {
  std::string key;
  std::optional<float> cursor_x;  // window coordinates, from cursor moves
  TimelineModifiers modifiers;
  std::array<bool, 3> focused{};  // by TimelinePart; at most one set
  std::optional<TimelinePart> dragged;
};
TimelineState new_timeline_state(const Timeline& t);
// A new key resets the state to a fresh one for that key; a disabled
// timeline then drops focus and drag.
void timeline_diff(TimelineState& st, const Timeline& t);
// The focused grip (playhead, then IN, then OUT), if any.
std::optional<TimelinePart> focused_part(const TimelineState& st);
// Focus by id ("timeline-in", ...): that grip alone takes focus; a running
// drag goes on. False (nothing changed) for another id or a disabled timeline.
bool timeline_focus_id(TimelineState& st, const Timeline& t, std::string_view id);
// Focus next/previous through the three grips: from none to the first (the
// last when backwards), then grip by grip; false when the step leaves the
// timeline (its focus is then cleared) or it is disabled.
bool timeline_focus_step(TimelineState& st, const Timeline& t, bool backwards);

struct TimelineRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool contains(shell::Point p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
};

// The duration the rules work with: negative and non-finite count as 0.
double timeline_duration(const Timeline& t);
// The x of time `s` in a strip `width` wide: (s / max(duration, 0.001)) * width.
float timeline_time_x(const Timeline& t, double s, float width);
// The time under the cursor at `x` (relative to the strip): the scene-boundary
// snap when it applies, else the time rounded to whole frames; in [0, duration].
double timeline_x_to_time(const Timeline& t, float x, float width, TimelinePart part,
                          TimelineModifiers mods);
// The time of a click on the scene strip: the nearest segment boundary within
// 8 pixels when snapping, else the time rounded to frames and clamped.
double timeline_strip_time(const Timeline& t, float x, float width);
// `s` moved onto the nearest inner segment boundary within 0.15 s, for the IN
// and OUT grips with snapping on and none of Control, Alt, Logo held.
double snap_to_scene_boundary(const Timeline& t, double s, TimelinePart part,
                              TimelineModifiers mods);

// A toolkit event, as the timeline sees it. `position` is the cursor in
// window coordinates; none when it is unknown or outside the visible viewport.
struct TimelineEvent {
  enum class Kind : std::uint8_t {
    KeyPressed,
    KeyReleased,
    ModifiersChanged,
    CursorMoved,
    ButtonPressed,
    ButtonReleased,
    WindowUnfocused,
    Other,
  };
  enum class Key : std::uint8_t {
    Other,
    ArrowLeft,
    ArrowRight,
    ArrowUp,
    ArrowDown,
    Home,
    End,
    PageUp,
    PageDown,
  };
  enum class Button : std::uint8_t { Left, Right, Middle, Other };
  Kind kind = Kind::Other;
  Key key = Key::Other;
  Button button = Button::Left;
  TimelineModifiers modifiers;  // the event's own (keys, modifier changes)
  std::optional<shell::Point> position;
};

// What an event did: the message to publish (TimelineDragged,
// SceneStripPressed or the release's ScrubThumbnailsRequested), whether the
// event is captured, whether a redraw is wanted, and the trace line.
struct TimelineAction {
  std::optional<shell::Message> message;
  bool capture = false;
  bool redraw = false;
  std::optional<std::string> trace;  // with its line break
};
// Handles one event within `bounds` (window coordinates). Nothing when the
// event is ignored. `trace` asks for the press trace line.
std::optional<TimelineAction> timeline_on_event(TimelineState& st, const Timeline& t,
                                                TimelineRect bounds, const TimelineEvent& e,
                                                bool trace);

enum class TimelineCursor : std::uint8_t { None, Pointer, Grabbing };
// Grabbing while a grip is dragged; pointing when enabled and over the bounds.
TimelineCursor timeline_cursor(const TimelineState& st, const Timeline& t, TimelineRect bounds,
                               std::optional<shell::Point> cursor);

// The picture in strip coordinates (w x h), in painting order, fixed colours;
// nothing when either side is below 1.
std::vector<shell::DrawCommand> draw_timeline(const Timeline& t, const TimelineState& st, float w,
                                              float h);

}  // namespace velk::views
