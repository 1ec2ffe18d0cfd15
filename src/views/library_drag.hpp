#pragma once
// The drag source around a Library card's thumbnail, toolkit-free: the state
// the toolkit widget keeps between passes, the handling of a neutral input
// event (a left press inside the card and the visible results arms it; a
// move of 4 logical pixels from the press publishes LibraryDragStarted once),
// the cursor rule and the trace lines of VELK_TRACE_DRAG. The wrapped
// thumbnail sees every event before the source does.
//
// Threads: GUI thread only; drag_trace writes on the calling thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/message.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

// A move this far (logical pixels, straight line) from the press starts the drag.
inline constexpr float kDragThreshold = 4.0f;
// Names the file that trace lines are appended to.
inline constexpr const char* kTraceDragVariable = "VELK_TRACE_DRAG";

// A rectangle in window coordinates; left and top edges inside, right and bottom outside.
struct DragRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool contains(shell::Point p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
};

// What the widget keeps between passes; a fresh one has no pointer and is not armed.
struct DragSourceState {
  std::optional<shell::Point> pointer;  // the last cursor-moved position
  bool armed = false;
  shell::Point press;  // where the arming press happened
};

// A toolkit event as the drag source sees it. `position` is the cursor of a
// press (none when unavailable) or the new position of a move.
struct DragSourceEvent {
  enum class Kind : std::uint8_t { LeftPressed, LeftReleased, CursorMoved, WindowUnfocused, Other };
  Kind kind = Kind::Other;
  std::optional<shell::Point> position;
};

// What an event did: the message, whether the event is captured, and the
// texts to trace in order.
struct DragSourceAction {
  std::optional<shell::Message> message;
  bool capture = false;
  std::vector<std::string> traces;
};

// Handles one event for the file at `path` whose widget has `bounds`, inside
// the visible part `viewport` of the results. A press is captured while it
// arms the source; the publishing move is captured and disarms it.
DragSourceAction drag_source_on_event(DragSourceState& st, const std::filesystem::path& path,
                                      DragRect bounds, DragRect viewport, const DragSourceEvent& e);
// The open-hand cursor is shown while the cursor is known and inside `bounds`.
bool drag_source_grab_cursor(std::optional<shell::Point> cursor, DragRect bounds);

// One trace line: {"event":<text>} as compact JSON and a line break.
std::string drag_trace_line(std::string_view text);
// Appends drag_trace_line(text) to the file VELK_TRACE_DRAG names (created
// when missing). Unset, or a file that cannot be opened or written: nothing.
void drag_trace(std::string_view text);

}  // namespace velk::views
