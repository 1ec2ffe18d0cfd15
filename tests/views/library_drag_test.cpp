// The drag source's rules: the 4-pixel threshold, one message per gesture,
// edges and viewport, releases and focus loss, the press point, the cursor,
// and the trace file (valid JSON lines; a missing folder or a folder changes
// nothing).

#include "views/library_drag.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/test_support.hpp"

namespace velk::views {
namespace {

namespace msg = shell::msg;
using E = DragSourceEvent;
using shell::Point;

// Position and size, not two corners: x runs from 100 to 350 and y from 200 to 356.25.
const DragRect kBounds{100, 200, 250, 156.25f};
const DragRect kViewport{0, 150, 1000, 600};

// `at` is the cursor position that comes with the press; it may be absent, unlike that of a move.
E press(std::optional<Point> at) { return {E::Kind::LeftPressed, at}; }
E move(float x, float y) { return {E::Kind::CursorMoved, Point{x, y}}; }

// Path and bounds stay fixed and the state is passed on, so successive calls with one `st` form a
// single gesture.
DragSourceAction feed(DragSourceState& st, const E& e, DragRect viewport = kViewport) {
  return drag_source_on_event(st, "/o/a.mp4", kBounds, viewport, e);
}

TEST(LibraryDrag, FourPixelsFromThePressPublishOnceWithThePressPoint) {
  DragSourceState st;
  // A move before the press arms nothing but leaves its position in the state, which the press
  // then uses.
  feed(st, move(110, 210));
  DragSourceAction a = feed(st, press(Point{1, 1}));  // the last move wins over the cursor
  EXPECT_TRUE(st.armed && a.capture);
  EXPECT_FALSE(feed(st, move(113.9f, 210)).message);
  EXPECT_FALSE(feed(st, move(110, 206.1f)).message);
  // 214 - 210 is exactly 4, so the threshold itself already starts the drag.
  a = feed(st, move(110, 214));
  ASSERT_TRUE(a.message);
  const auto& started = std::get<msg::LibraryDragStarted>(*a.message);
  EXPECT_EQ(started.path, "/o/a.mp4");
  // The message carries the press point (110, 210), not the point (110, 214) where the threshold
  // was crossed.
  EXPECT_EQ(started.press_x, 110);
  EXPECT_EQ(started.press_y, 210);
  EXPECT_TRUE(a.capture);
  EXPECT_FALSE(st.armed);
  // Publishing disarmed the source, so further moves of the same gesture neither publish again nor
  // capture.
  EXPECT_FALSE(feed(st, move(150, 260)).message);
  EXPECT_FALSE(feed(st, move(300, 300)).capture);
}

// The first two points lie exactly on x = 100 + 250 and y = 200 + 156.25, which count as outside.
// The third is inside the card but above a viewport that starts at y = 220.
TEST(LibraryDrag, PressesThatDoNotArm) {
  const struct {
    const char* what;
    std::optional<Point> at;
    DragRect viewport;
  } rows[] = {
      {"right edge", Point{350, 250}, kViewport},
      {"bottom edge", Point{150, 356.25f}, kViewport},
      {"outside the viewport", Point{150, 210}, DragRect{0, 220, 1000, 600}},
      {"no position at all", std::nullopt, kViewport},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A new state has no earlier move, so the position given with the press decides.
    DragSourceState st;
    const DragSourceAction a = feed(st, press(r.at), r.viewport);
    EXPECT_FALSE(st.armed || a.capture);
    // The move goes far past four pixels, so a missing message can only mean that the press did
    // not arm.
    EXPECT_FALSE(feed(st, move(200, 300)).message);
  }
  DragSourceState edge;
  feed(edge, press(Point{100, 200}));
  EXPECT_TRUE(edge.armed);  // left and top edges are inside
}

TEST(LibraryDrag, ReleaseFocusLossAndOtherEventsEndOrLeaveTheGesture) {
  for (E::Kind end : {E::Kind::LeftReleased, E::Kind::WindowUnfocused}) {
    DragSourceState st;
    feed(st, press(Point{150, 250}));
    feed(st, E{end, std::nullopt});
    EXPECT_FALSE(feed(st, move(200, 300)).message);
  }
  DragSourceState st;
  feed(st, press(Point{150, 250}));
  // An unrelated event captures nothing and must leave the source armed, as the ten-pixel move
  // after it shows.
  EXPECT_FALSE(feed(st, E{E::Kind::Other, Point{150, 250}}).capture);
  EXPECT_TRUE(feed(st, move(160, 250)).message);
}

TEST(LibraryDrag, CursorAndTraceTexts) {
  // The grab cursor uses the same edges as arming: left and top inside, right outside.
  EXPECT_TRUE(drag_source_grab_cursor(Point{100, 200}, kBounds));
  EXPECT_FALSE(drag_source_grab_cursor(Point{350, 200}, kBounds));
  EXPECT_FALSE(drag_source_grab_cursor(std::nullopt, kBounds));

  DragSourceState st;
  DragSourceAction a = feed(st, press(Point{150, 250}));
  ASSERT_EQ(a.traces.size(), 1u);
  // The pointer reads "none" because no move came before this press; the cursor position is traced
  // beside it and used instead.
  EXPECT_EQ(a.traces[0], "press pointer=none cursor=(150, 250) bounds=(100, 200, 250 x 156.25)");
  a = feed(st, move(151, 250));
  EXPECT_EQ(a.traces, std::vector<std::string>{"drag move (150, 250) -> (151, 250)"});
  // The release is not traced, and it disarms the source before the next move.
  EXPECT_TRUE(feed(st, E{E::Kind::LeftReleased, {}}).traces.empty());
  EXPECT_TRUE(feed(st, move(160, 250)).traces.empty());  // unarmed moves are not traced
}

TEST(LibraryDrag, TraceFileGetsOneJsonLinePerCallAndBadTargetsChangeNothing) {
  velk::testing::TempFolder dir;
  const std::filesystem::path file = dir / "trace.jsonl";
  {
    velk::testing::ScopedEnv env(kTraceDragVariable, file.string());
    // The quotes need escaping to keep the line valid JSON, and the byte \xff is not UTF-8, so it
    // must come out as the replacement character U+FFFD.
    drag_trace("press \"quoted\" \xff");
    drag_trace("drag move");
  }
  std::istringstream lines(velk::testing::read_file(file));
  std::vector<std::string> events;
  // parse throws on a malformed line. Two events in call order also show that the second call
  // appends instead of overwriting.
  for (std::string line; std::getline(lines, line);)
    events.push_back(nlohmann::json::parse(line).at("event").get<std::string>());
  EXPECT_EQ(events, (std::vector<std::string>{"press \"quoted\" \xef\xbf\xbd", "drag move"}));
  EXPECT_EQ(drag_trace_line("x"), "{\"event\":\"x\"}\n");

  // The first target lies in a folder that does not exist and must not be created; the second is
  // itself a folder. Neither may raise an error.
  for (const std::filesystem::path& target : {dir / "missing" / "trace", dir.path()}) {
    velk::testing::ScopedEnv env(kTraceDragVariable, target.string());
    drag_trace("press");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  }
  velk::testing::ScopedEnv unset(kTraceDragVariable, std::nullopt);
  drag_trace("press");  // nothing to write to
}

}  // namespace
}  // namespace velk::views
