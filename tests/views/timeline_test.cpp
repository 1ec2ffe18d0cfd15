// The timeline's rules as tables: position and time, strip and scene snapping,
// keys, presses, drags and releases, state resets, the trace line and the
// picture's geometry.

#include "views/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velk::views {
namespace {

using shell::DrawCommand;
using shell::Point;
using E = TimelineEvent;

// Plays two parts: bad input for durations, rates, times and peaks, and the failure value of
// dragged. It equals nothing, itself included, so a comparison with an expected time fails
// whenever it turns up.
const double kNan = std::numeric_limits<double>::quiet_NaN();
// With a 10 s clip this width makes 100 px one second, so most x values below can be read as time:
// x 210 is 2.1 s.
const TimelineRect kBounds{0, 0, 1000, 144};

// Leaves the snap flag at its default, and the snapping tests rely on that being on. The key is
// the same for each timeline built here, so timeline_diff sees a new clip only when a test changes
// it.
Timeline make(double duration, double fps, std::vector<Scene> segments = {}) {
  Timeline t;
  t.duration = duration;
  t.fps = fps;
  t.segments = std::make_shared<const std::vector<Scene>>(std::move(segments));
  t.enabled = true;
  t.key = "Convert:/m/a.mov";
  return t;
}

// The button keeps its default, which the timeline accepts as a press on a grip; the right button
// has to be set by hand.
E press(float x, float y) {
  E e;
  e.kind = E::Kind::ButtonPressed;
  e.position = Point{x, y};
  return e;
}
E key(E::Key k, TimelineModifiers m = {}) {
  E e;
  e.kind = E::Kind::KeyPressed;
  e.key = k;
  e.modifiers = m;
  return e;
}
E of_kind(E::Kind k) {
  E e;
  e.kind = k;
  return e;
}

// The TimelineDragged of an action: (time, part).
std::pair<double, int> dragged(const std::optional<TimelineAction>& a) {
  // The action must exist and carry a message, since both are dereferenced unchecked. Tests
  // therefore assert the action first where it could be missing. Any other message type yields a
  // time that is not a number and part -1, which match no expectation.
  const auto* m = std::get_if<shell::msg::TimelineDragged>(&*a->message);
  if (m == nullptr) return {kNan, -1};
  return {m->time, m->part};
}

TEST(Timeline, PositionToTimeRoundsToFramesWhenTheRateAllows) {
  struct Row {
    double duration, fps;
    float x, width;
    double want;
  };
  // x is clamped to the strip, turned into a share of the duration and rounded to the nearest
  // frame. For x 123 that is 1.23 s or 29.52 frames at 24 fps, so frame 30 and 1.25 s; at 29.97
  // fps it is 36.86, so frame 37. A rate that is zero, infinite or not a number skips the
  // rounding, and a duration that is negative or not a number gives 0.
  const std::vector<Row> rows = {
      {10, 24, 123, 1000, 30.0 / 24},
      {10, 29.97, 123, 1000, 37 / 29.97},
      {10, 0, 123, 1000, 1.23},  // no rate: not rounded, never NaN
      {10, kNan, 123, 1000, 1.23},
      {10, std::numeric_limits<double>::infinity(), 123, 1000, 1.23},
      {10, 24, 1200, 1000, 10},
      {10, 24, -5, 1000, 0},
      {10, 24, 0.5f, 0, 5},  // width below 1 counts as 1
      {kNan, 24, 500, 1000, 0},
      {-3, 24, 500, 1000, 0},
      {1e12, 24, 500, 1000, 5e11},
  };
  for (const Row& r : rows) {
    const Timeline t = make(r.duration, r.fps);
    EXPECT_DOUBLE_EQ(timeline_x_to_time(t, r.x, r.width, TimelinePart::In, {}), r.want)
        << r.duration << " s, " << r.fps << " fps, x " << r.x;
  }
  // A clip without length puts each time at x 0 instead of dividing by zero.
  EXPECT_EQ(timeline_time_x(make(0, 24), 0, 700), 0.0f);
  EXPECT_EQ(timeline_time_x(make(10, 24), 5, 700), 350.0f);
}

// Only IN and OUT snap, and only to boundaries between scenes, here 2 and 5. Control, alt and logo
// switch it off for the moment; shift does not. In a drag snapping comes before frame rounding: x
// 210 is 2.1 s and gives 2, where rounding alone would give 50/24, about 2.083.
TEST(Timeline, SceneSnapTakesInnerBoundariesForHandlesUnlessBypassed) {
  Timeline t = make(10, 24, {{0, 2}, {2, 5}, {5, 10}});
  struct Row {
    double s;
    TimelinePart part;
    TimelineModifiers mods;
    double want;
  };
  // The rows enclose the reach for a 10 s clip: 4.86 is 0.14 s from the boundary at 5 and snaps,
  // while 2.16 is 0.16 s from the one at 2 and stays.
  const std::vector<Row> rows = {
      {2.1, TimelinePart::In, {}, 2},
      {4.86, TimelinePart::Out, {}, 5},
      {2.16, TimelinePart::In, {}, 2.16},
      {2.1, TimelinePart::Playhead, {}, 2.1},
      {2.1, TimelinePart::In, {.control = true}, 2.1},
      {2.1, TimelinePart::In, {.alt = true}, 2.1},
      {2.1, TimelinePart::In, {.logo = true}, 2.1},
      {2.1, TimelinePart::In, {.shift = true}, 2},
      {9.9, TimelinePart::Out, {}, 9.9},  // the end is no inner boundary
      {0.05, TimelinePart::In, {}, 0.05},
  };
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(snap_to_scene_boundary(t, r.s, r.part, r.mods), r.want) << r.s;
  }
  // A drag prefers the snap over frame rounding.
  EXPECT_DOUBLE_EQ(timeline_x_to_time(t, 210, 1000, TimelinePart::In, {}), 2);
  // The timeline's own flag turns snapping off without any modifier held.
  t.snap = false;
  EXPECT_DOUBLE_EQ(snap_to_scene_boundary(t, 2.1, TimelinePart::In, {}), 2.1);
}

TEST(Timeline, StripPressesSelectSegmentsWithAnEightPixelSnap) {
  // The scenes leave a gap from 5 to 6 and end at 8, before the clip does, so that presses outside
  // all scenes can be tested.
  Timeline t = make(10, 24, {{0, 2}, {2, 5}, {6, 8}});
  // The boundary at 2 s lies at x 200. 193 is 7 px away and snaps; 191 is 9 px away, so it is
  // rounded instead: 1.91 s is 45.84 frames, which becomes frame 46.
  EXPECT_DOUBLE_EQ(timeline_strip_time(t, 193, 1000), 2);
  EXPECT_DOUBLE_EQ(timeline_strip_time(t, 191, 1000), 46.0 / 24);
  struct Row {
    float x;
    bool snap;
    std::optional<std::uint64_t> segment;
  };
  // A time exactly on a boundary belongs to the scene that starts there, so x 200 picks scene 1.
  // Snapping can change the answer: x 193 picks scene 1 with it and scene 0 without. 550 falls in
  // the gap and 900 after the last scene.
  const std::vector<Row> rows = {
      {200, true, 1},
      {193, true, 1},
      {193, false, 0},
      {191, true, 0},
      {550, true, std::nullopt},
      {900, true, std::nullopt},
  };
  for (const Row& r : rows) {
    t.snap = r.snap;
    TimelineState st = new_timeline_state(t);
    // Puts the focus on IN beforehand, so the check below shows that the press really moved it and
    // did not merely find it on the playhead.
    st.focused[1] = true;
    auto a = timeline_on_event(st, t, kBounds, press(r.x, 120), false);
    ASSERT_TRUE(a);
    const auto* picked = std::get_if<shell::msg::SceneStripPressed>(&*a->message);
    SCOPED_TRACE(r.x);
    // Picking a scene moves the focus to the playhead but starts no drag. A press that hits no
    // scene is handled like one higher up and does start one.
    if (r.segment) {
      ASSERT_NE(picked, nullptr);
      EXPECT_EQ(picked->scene, *r.segment);
      EXPECT_TRUE(st.focused[0] && !st.focused[1]) << "the playhead takes focus";
      EXPECT_FALSE(st.dragged);
    } else {
      EXPECT_EQ(picked, nullptr) << "falls through to the grips";
      EXPECT_EQ(st.dragged, TimelinePart::Playhead);
    }
  }
}

// A press picks one grip, focuses it, starts its drag and reports its time in a single step. The
// grips are tried in a fixed order and not by distance.
TEST(Timeline, PressesPickTheGripAndStartADrag) {
  Timeline t = make(10, 24);
  t.times = {5, 3, 3.1};  // IN at x 300, OUT at x 310
  struct Row {
    float x, y;
    TimelinePart grip;
  };
  // At x 309.9 OUT is only 0.1 px away and IN 9.9 px, yet IN is taken because it comes first
  // whenever it is in reach. OUT gets its turn at 315, where IN is 15 px off and out of reach.
  const std::vector<Row> rows = {
      {305, 60, TimelinePart::In},        // both handles in reach: IN
      {315, 60, TimelinePart::Out},       // IN is 15 px away
      {302, 20, TimelinePart::Playhead},  // the ruler band always takes the playhead
      {500, 60, TimelinePart::Playhead},
      {309.9f, 120, TimelinePart::In},  // strip press without segments: a grip
  };
  for (const Row& r : rows) {
    // A new state for each row keeps the drag and the stored cursor of the previous press from
    // deciding this one.
    TimelineState st = new_timeline_state(t);
    auto a = timeline_on_event(st, t, kBounds, press(r.x, r.y), false);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->capture);
    EXPECT_FALSE(a->redraw);
    EXPECT_EQ(dragged(a).second, static_cast<int>(r.grip)) << r.x << "," << r.y;
    EXPECT_EQ(st.dragged, r.grip);
    EXPECT_EQ(focused_part(st), r.grip);
  }

  // A drag: moves round to frames, one message per move; the release ends it.
  TimelineState st = new_timeline_state(t);
  (void)timeline_on_event(st, t, kBounds, press(500, 60), false);
  E move = of_kind(E::Kind::CursorMoved);
  move.position = Point{123, 300};  // outside vertically still drags
  EXPECT_DOUBLE_EQ(dragged(timeline_on_event(st, t, kBounds, move, false)).first, 30.0 / 24);
  E release = of_kind(E::Kind::ButtonReleased);
  auto released = timeline_on_event(st, t, kBounds, release, false);
  ASSERT_TRUE(released);
  // The end of a drag asks for thumbnails instead of sending the time again, since the moves have
  // already reported it.
  EXPECT_TRUE(std::holds_alternative<shell::msg::ScrubThumbnailsRequested>(*released->message));
  EXPECT_FALSE(st.dragged);
  EXPECT_FALSE(timeline_on_event(st, t, kBounds, release, false)) << "a silent release";
  EXPECT_FALSE(timeline_on_event(st, t, kBounds, move, false)) << "no drag, no message";

  // The stored cursor x wins over the press point.
  E m2 = of_kind(E::Kind::CursorMoved);
  // A move without a drag sends nothing but still stores its x. The next press then uses 301, one
  // pixel from IN, although the event itself says 700.
  m2.position = Point{301, 50};
  (void)timeline_on_event(st, t, kBounds, m2, false);
  EXPECT_EQ(dragged(timeline_on_event(st, t, kBounds, press(700, 50), false)).second, 1);

  // A press elsewhere drops the focus (a redraw, no message); a second one does nothing.
  auto outside = timeline_on_event(st, t, kBounds, press(1200, 50), false);
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->redraw);
  EXPECT_FALSE(outside->message);
  EXPECT_FALSE(outside->capture);
  EXPECT_FALSE(focused_part(st));
  EXPECT_FALSE(timeline_on_event(st, t, kBounds, press(1200, 50), false));
  E nowhere = press(0, 0);
  // A press without a position counts as one outside the timeline. The focus set on the next line
  // gives it something to drop, otherwise there would be no action to look at.
  nowhere.position.reset();
  st.focused[2] = true;
  EXPECT_TRUE(timeline_on_event(st, t, kBounds, nowhere, false)->redraw);
  E right = press(500, 60);
  right.button = E::Button::Right;
  // The point lies inside the timeline, so it is the button alone that makes the press ignored.
  EXPECT_FALSE(timeline_on_event(st, t, kBounds, right, false));
}

// A key adds its step to the focused grip's time, clamps the sum to the clip and then applies the
// same snapping as a drag, but no frame rounding: 1.1 s is 26.4 frames and stays 1.1.
TEST(Timeline, KeysMoveTheFocusedGripUnroundedAndSnapped) {
  // The first scene starts at 0.1 and not at 0, which makes 0.1 a boundary that the keys can snap
  // to near the start.
  Timeline t = make(10, 24, {{0.1, 5}, {5, 10}});
  t.times = {4, 1, 6};
  struct Row {
    TimelinePart focus;
    E::Key k;
    TimelineModifiers mods;
    double want;
  };
  // A plain arrow moves by 0.1 s and shift makes the step larger. A page is 1 s here and shift
  // does not enlarge it: the playhead goes from 4 to 5. Control bypasses snapping, so Home reaches
  // a true 0.
  const std::vector<Row> rows = {
      {TimelinePart::In, E::Key::ArrowRight, {}, 1.1},
      {TimelinePart::In, E::Key::ArrowUp, {}, 1.1},
      {TimelinePart::In, E::Key::ArrowLeft, {.shift = true}, 0.1},  // 0, snapped
      {TimelinePart::In, E::Key::ArrowDown, {}, 0.9},
      {TimelinePart::In, E::Key::Home, {}, 0.1},  // 0 snaps to the boundary at 0.1
      {TimelinePart::In, E::Key::Home, {.control = true}, 0},
      {TimelinePart::Playhead, E::Key::Home, {}, 0},  // the playhead never snaps
      {TimelinePart::Out, E::Key::End, {}, 10},
      {TimelinePart::Out, E::Key::PageUp, {}, 7},
      {TimelinePart::Out, E::Key::PageDown, {}, 5},  // 5 snaps to itself
      {TimelinePart::Playhead, E::Key::PageUp, {.shift = true}, 5},
  };
  for (const Row& r : rows) {
    TimelineState st = new_timeline_state(t);
    // The id table is indexed by part, so its order must follow the enum: playhead 0, IN 1, OUT 2.
    ASSERT_TRUE(timeline_focus_id(st, t, kTimelineFocusIds[static_cast<std::size_t>(r.focus)]));
    auto a = timeline_on_event(st, t, kBounds, key(r.k, r.mods), false);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->capture);
    EXPECT_DOUBLE_EQ(dragged(a).first, r.want)
        << static_cast<int>(r.k) << " part " << static_cast<int>(r.focus) << " ctrl "
        << r.mods.control;
    EXPECT_EQ(dragged(a).second, static_cast<int>(r.focus));
  }
  // The page is a twentieth of the duration, at least 1 s.
  Timeline longer = make(30, 24);
  // A twentieth of 30 s is 1.5 s, so the playhead goes from 10 to 11.5. For the 10 s clip above
  // the same rule gives 0.5 s, which is raised to 1.
  longer.times = {10, 10, 20};
  TimelineState st = new_timeline_state(longer);
  timeline_focus_id(st, longer, "timeline-playhead");
  EXPECT_DOUBLE_EQ(
      dragged(timeline_on_event(st, longer, kBounds, key(E::Key::PageUp), false)).first, 11.5);
  // Without focus, or for another key, nothing happens and nothing is captured.
  TimelineState none = new_timeline_state(t);
  EXPECT_FALSE(timeline_on_event(none, t, kBounds, key(E::Key::ArrowLeft), false));
  // IN has the focus now, so the next check shows that an unknown key is left alone even then and
  // stays free for other widgets.
  timeline_focus_id(none, t, "timeline-in");
  EXPECT_FALSE(timeline_on_event(none, t, kBounds, key(E::Key::Other), false));
}

// Follows one state through its resets. Losing the window ends the drag and clears the modifiers
// but keeps the focus, disabling the timeline drops drag and focus, and a new key also clears the
// stored cursor.
TEST(Timeline, StateResetsOnKeyChangeDisablingAndFocusLoss) {
  Timeline t = make(10, 24);
  TimelineState st = new_timeline_state(t);
  (void)timeline_on_event(st, t, kBounds, press(500, 60), false);
  E mods = of_kind(E::Kind::ModifiersChanged);
  // Modifiers arrive as an event of their own and are kept in the state. Setting one here gives
  // the loss of the window something to clear.
  mods.modifiers.control = true;
  (void)timeline_on_event(st, t, kBounds, mods, false);
  // The point is far outside the bounds; a running drag shows the grabbing cursor wherever the
  // pointer is.
  EXPECT_EQ(timeline_cursor(st, t, kBounds, Point{2000, 0}), TimelineCursor::Grabbing);

  // Focus by id keeps a running drag.
  ASSERT_TRUE(timeline_focus_id(st, t, "timeline-out"));
  EXPECT_EQ(st.dragged, TimelinePart::Playhead);
  // An id that belongs to another widget is refused and leaves the focus where it was, on OUT, as
  // the check after the window loses focus confirms.
  EXPECT_FALSE(timeline_focus_id(st, t, "workflow-settings"));

  // The state changes without an action, so the caller learns of the ended drag only by looking at
  // the state.
  EXPECT_FALSE(timeline_on_event(st, t, kBounds, of_kind(E::Kind::WindowUnfocused), false));
  EXPECT_FALSE(st.dragged);
  EXPECT_EQ(st.modifiers, TimelineModifiers{});
  EXPECT_EQ(focused_part(st), TimelinePart::Out);

  (void)timeline_on_event(st, t, kBounds, press(500, 60), false);
  Timeline off = t;
  off.enabled = false;
  // The reset happens when the state is compared with the new timeline, so timeline_diff has to
  // run after the timeline changes. Until then the old drag and focus would stay.
  timeline_diff(st, off);
  EXPECT_FALSE(st.dragged);
  EXPECT_FALSE(focused_part(st));
  EXPECT_EQ(timeline_cursor(st, off, kBounds, Point{10, 10}), TimelineCursor::None);
  // The same state shows the pointer again for the enabled timeline, so the cursor depends on the
  // timeline passed in and no disabled flag lingers in the state.
  EXPECT_EQ(timeline_cursor(st, t, kBounds, Point{10, 10}), TimelineCursor::Pointer);
  EXPECT_FALSE(timeline_on_event(st, off, kBounds, press(500, 60), false)) << "disabled: silent";
  EXPECT_FALSE(timeline_focus_step(st, off, false));

  st.cursor_x = 12;
  st.focused[1] = true;
  Timeline other = t;
  other.key = "Downloader:/m/b.mov";
  timeline_diff(st, other);
  // The state takes over the new key, so comparing again with the same timeline finds no change.
  EXPECT_EQ(st.key, other.key);
  EXPECT_FALSE(st.cursor_x);
  EXPECT_FALSE(focused_part(st));

  // Focus steps walk the three grips, then leave.
  std::vector<int> visited;
  // A step returns false once it passes the last grip, which ends the loop and lets the focus move
  // on to the next widget. The state then has no focus, so a backward step enters at the far end,
  // on OUT.
  while (timeline_focus_step(st, other, false))
    visited.push_back(static_cast<int>(*focused_part(st)));
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(timeline_focus_step(st, other, true));
  EXPECT_EQ(focused_part(st), TimelinePart::Out);
}

TEST(Timeline, PressTraceLine) {
  Timeline t = make(10, 24);
  // At 700 px for 10 s IN lies at x 105 and OUT at 210. The press at local x 150 is 45 px or more
  // from both, so the trace must name the playhead.
  t.times = {0, 1.5, 3};
  TimelineState st = new_timeline_state(t);
  // The bounds start at (10, 20), so the press at (160, 80) is (150, 60) inside the timeline. The
  // last argument asks for the trace line.
  auto a = timeline_on_event(st, t, TimelineRect{10, 20, 700, 144}, press(160, 80), true);
  ASSERT_TRUE(a && a->trace);
  EXPECT_EQ(*a->trace,
            "timeline press: local=Point { x: 150.0, y: 60.0 } bounds=Rectangle { x: 10.0, y: "
            "20.0, width: 700.0, height: 144.0 } in=1.5 out=3 handle=Playhead\n");
  // Without the flag the press still gives an action, only with no trace in it.
  EXPECT_FALSE(timeline_on_event(st, t, kBounds, press(160, 80), false)->trace);
}

// The rectangles of one fill colour, as (x, y, w, h).
std::vector<std::array<float, 4>> rects_of(const std::vector<DrawCommand>& cmds, shell::Rgba c) {
  std::vector<std::array<float, 4>> out;
  for (const DrawCommand& d : cmds) {
    // The fill is optional, so it is tested before its colour is read. Outlines drawn without one
    // are skipped.
    if (d.shape == DrawCommand::Shape::Rect && d.fill && d.fill->fixed == c) {
      out.push_back({d.points[0].x, d.points[0].y, d.points[1].x - d.points[0].x,
                     d.points[1].y - d.points[0].y});
    }
  }
  return out;
}
std::vector<const DrawCommand*> texts_of(const std::vector<DrawCommand>& cmds) {
  // The result points into cmds, so the list passed in must outlive it; a temporary would leave
  // the pointers dangling.
  std::vector<const DrawCommand*> out;
  for (const DrawCommand& d : cmds)
    if (d.shape == DrawCommand::Shape::Text) out.push_back(&d);
  return out;
}

// Checks the drawing as data, picking commands by shape and colour. Several checks index from the
// front or back of the list, so the order of drawing is part of what is tested.
TEST(Timeline, PictureGeometry) {
  const shell::Rgba tick = shell::Rgba::grey(94);
  struct Row {
    float w;
    bool frames;
    std::vector<float> ticks;
  };
  // The number of ticks follows the width and the label mode. 700 px is split into 7 steps of 100
  // for timecodes and 8 steps of 87.5 for frames, while 150 px has room for only 2 steps of 75.
  // Both ends get a tick.
  const std::vector<Row> rows = {
      {700, false, {0, 100, 200, 300, 400, 500, 600, 700}},
      {700, true, {0, 87.5f, 175, 262.5f, 350, 437.5f, 525, 612.5f, 700}},
      {150, false, {0, 75, 150}},
  };
  for (const Row& r : rows) {
    Timeline t = make(60, 24);
    t.frame_mode = r.frames;
    std::vector<float> xs;
    for (const auto& rc : rects_of(draw_timeline(t, new_timeline_state(t), r.w, 144), tick)) {
      EXPECT_EQ(rc[1], 16);
      EXPECT_EQ(rc[3], 8);
      xs.push_back(rc[0]);
    }
    EXPECT_EQ(xs, r.ticks) << r.w << (r.frames ? " frames" : " timecode");
  }

  // At 70 px per second the first scene is just 21 px wide, too narrow for its number, while the
  // other two have room.
  Timeline t = make(10, 24, {{0, 0.3}, {0.3, 5}, {5, 10}});
  // The times are playhead, IN and OUT. The two handles sit at the very ends to test how they and
  // their labels are kept inside the picture.
  t.times = {kNan, 0, 10};
  t.selected_segment = 1;
  t.peaks = std::make_shared<const std::vector<float>>(
      std::vector<float>{0.5f, static_cast<float>(kNan), 2, -1});
  TimelineState st = new_timeline_state(t);
  st.focused[2] = true;
  const auto cmds = draw_timeline(t, st, 700, 144);
  // The background comes first and covers the full size, because later commands are painted over
  // it.
  EXPECT_EQ(cmds.front().fill->fixed, shell::Rgba::grey(15));
  EXPECT_EQ(cmds.front().points[1], (Point{700, 144}));

  const auto labels = texts_of(cmds);
  EXPECT_EQ(labels.front()->text, "00:00:00.000");
  EXPECT_EQ(labels.front()->points[0].x, 0);
  EXPECT_EQ(labels[7]->text, "00:00:10.000");
  EXPECT_EQ(labels[7]->points[0].x, 700 - 6 * 12) << "the last label ends at the edge";
  std::vector<std::string> numbers, grips;
  for (const DrawCommand* l : labels) {
    // Font size 11 is used to tell scene numbers from the other labels.
    if (l->font_size == 11) numbers.push_back(l->text);
    if (l->text == "IN" || l->text == "OUT")
      grips.push_back(l->text + "@" + std::to_string(static_cast<int>(l->points[0].x)));
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"02", "03"})) << "21 px is too narrow for a number";
  // IN at 0 starts right of its handle (0 to 4), not under it.
  EXPECT_EQ(grips, (std::vector<std::string>{"IN@5", "OUT@675"}));
  // The bar between IN and OUT comes first, then the two handles, each 4 px wide. OUT would start
  // at 700 and is moved back to 696 to stay visible.
  EXPECT_EQ(rects_of(cmds, shell::Rgba::grey(229)),
            (std::vector<std::array<float, 4>>{{0, 27, 700, 2}, {0, 24, 4, 82}, {696, 24, 4, 82}}));
  // The scene spans 0 to 21 but is drawn from 1 to 20, one pixel in on each side, which leaves a
  // gap between neighbours.
  EXPECT_EQ(rects_of(cmds, shell::Rgba::grey(40)).front(), (std::array<float, 4>{1, 112, 19, 24}));
  EXPECT_EQ(rects_of(cmds, {229 / 255.0f, 229 / 255.0f, 229 / 255.0f, 0.45f}).size(), 1u);
  // Four peaks share 700 px, so each is 175 wide and centred near y 92. The full height is 24: 0.5
  // gives 12 and 2 is capped at 24, while -1 and a value that is not a number shrink to the
  // minimum of 1.
  EXPECT_EQ(rects_of(cmds, shell::Rgba::grey(145)),
            (std::vector<std::array<float, 4>>{
                {0, 86, 175, 12}, {175, 92, 175, 1}, {350, 80, 175, 24}, {525, 92, 175, 1}}));
  EXPECT_EQ(rects_of(cmds, shell::Rgba::grey(32)).size(), 1u) << "the empty filmstrip band";

  // The playhead (not a number: at 0), then the focus outline around OUT.
  const DrawCommand& line = cmds[cmds.size() - 2];
  EXPECT_EQ(line.stroke->fixed, shell::Rgba::rgb(225, 145, 30));
  EXPECT_EQ(line.points, (shell::PointList{{0, 18}, {0, 140}}));
  const DrawCommand& outline = cmds.back();
  // The outline ends at 700 with the picture's edge instead of reaching past it around the handle.
  EXPECT_EQ(outline.points, (shell::PointList{{686, 24}, {700, 106}}));
  EXPECT_EQ(outline.stroke_width, 1.5f);
  EXPECT_FALSE(outline.fill);

  // Narrow, empty and zero-size strips.
  const auto narrow = draw_timeline(t, st, 3, 144);
  // The strip is 3 px wide, less than a handle, yet the handle keeps its 4 px and starts at 0.
  // Index 1 is the first handle, because the range bar comes before it.
  EXPECT_EQ(rects_of(narrow, shell::Rgba::grey(229))[1], (std::array<float, 4>{0, 24, 4, 82}));
  EXPECT_TRUE(draw_timeline(t, st, 0, 144).empty());
  // A height below one pixel draws nothing at all, just like a width of zero.
  EXPECT_TRUE(draw_timeline(t, st, 700, 0.5f).empty());
  t.filmstrip = std::make_shared<const std::vector<shell::ImageHandle>>(
      std::vector<shell::ImageHandle>{shell::make_image(""), shell::make_image("")});
  std::vector<float> cells;
  for (const DrawCommand& d : draw_timeline(t, st, 700, 144))
    if (d.image) cells.push_back(d.points[1].x - d.points[0].x);
  // The thumbnails divide the full width evenly, so two of them get 350 px each, whatever the
  // length of the clip.
  EXPECT_EQ(cells, (std::vector<float>{350, 350}));
}

}  // namespace
}  // namespace velk::views
