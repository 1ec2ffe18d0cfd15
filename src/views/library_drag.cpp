/*
 * Turns one neutral input event at a time into a change of the caller's DragSourceState and a
 * DragSourceAction saying what to publish, capture and trace. A move records the pointer, a press
 * arms the source at that pointer, and a later move far enough away publishes the drag and disarms
 * it. drag_trace is a separate step that appends a text to a file as a JSON line.
 */
#include "views/library_drag.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/platform.hpp"

namespace velk::views {

namespace {

using E = DragSourceEvent;
using shell::Point;

std::string point_text(Point p) { return fmt::format("({}, {})", p.x, p.y); }
std::string point_text(const std::optional<Point>& p) { return p ? point_text(*p) : "none"; }
std::string rect_text(DragRect r) {
  return fmt::format("({}, {}, {} x {})", r.x, r.y, r.width, r.height);
}

}  // namespace

DragSourceAction drag_source_on_event(DragSourceState& st, const std::filesystem::path& path,
                                      DragRect bounds, DragRect viewport,
                                      const DragSourceEvent& e) {
  DragSourceAction a;
  switch (e.kind) {
    case E::Kind::WindowUnfocused:
    case E::Kind::LeftReleased:
      st.armed = false;
      break;
    case E::Kind::LeftPressed: {
      a.traces.push_back("press pointer=" + point_text(st.pointer) +
                         " cursor=" + point_text(e.position) + " bounds=" + rect_text(bounds));
      // The last move wins over the press's own cursor, which serves only until a move has been
      // seen. With neither, the press cannot be placed and the source is disarmed.
      const std::optional<Point> at = st.pointer ? st.pointer : e.position;
      if (!at) {
        st.armed = false;
        break;
      }
      st.armed = bounds.contains(*at) && viewport.contains(*at);
      st.press = *at;
      a.capture = st.armed;
      break;
    }
    case E::Kind::CursorMoved: {
      if (!e.position) break;
      const Point p = *e.position;
      // Recorded even when unarmed, because the next press is located by it.
      st.pointer = p;
      if (!st.armed) break;
      a.traces.push_back("drag move " + point_text(st.press) + " -> " + point_text(p));
      // A press at (10, 10) and a move to (13, 12) give about 3.6, so the source stays armed; a
      // move to (14, 10) gives 4 and starts the drag.
      if (std::hypot(p.x - st.press.x, p.y - st.press.y) >= kDragThreshold) {
        st.armed = false;
        a.message = shell::msg::LibraryDragStarted{path, st.press.x, st.press.y};
        a.capture = true;
      }
      break;
    }
    case E::Kind::Other:
      break;
  }
  return a;
}

bool drag_source_grab_cursor(std::optional<Point> cursor, DragRect bounds) {
  return cursor && bounds.contains(*cursor);
}

std::string drag_trace_line(std::string_view text) {
  nlohmann::json line = {{"event", std::string(text)}};
  // Invalid UTF-8 (a file name) is replaced rather than refused.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void drag_trace(std::string_view text) {
  const std::optional<std::string> target = platform::env(kTraceDragVariable);
  if (!target) return;
  std::ofstream out(*target, std::ios::app | std::ios::binary);
  if (!out) return;
  out << drag_trace_line(text);
}

}  // namespace velk::views
