/*
 * Runs the timeline widget: it turns pointer and key events into messages, converts between pixels
 * and seconds, and produces the draw commands. `Timeline` describes what to show, while
 * `TimelineState` keeps the focus, the dragged part, the last pointer x and the modifiers between
 * events. Event handlers change only that state; a new time leaves as a `TimelineDragged` message
 * and is not written to the `Timeline`. Drawing reads both and changes neither.
 */
#include "views/timeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "views/clip_marker_tile.hpp"

namespace velk::views {

namespace {

using shell::DrawCommand;
using shell::Paint;
using shell::Point;
using shell::Rgba;

// Bands of the strip, from its top.
constexpr float kRulerBottom = 20;
// `on_press` treats everything from here down as the segment strip, and `draw_timeline` places the
// boxes at a literal 112, so the two must change together.
constexpr float kStripTop = 112;
constexpr float kGripReach = 10;
// The strip's snapping distance is in pixels and so covers more seconds on a longer clip;
// `kSnapSeconds` is the same time at any width.
constexpr float kStripSnapPixels = 8;
constexpr double kSnapSeconds = 0.15;

const Rgba kBackground = Rgba::grey(15);
const Rgba kTick = Rgba::grey(94);
const Rgba kRulerLabel = Rgba::grey(164);
const Rgba kEmptyBand = Rgba::grey(32);
const Rgba kShade{0, 0, 0, 0.6f};
const Rgba kHandle = Rgba::grey(229);
const Rgba kWave = Rgba::grey(145);
const Rgba kSegment = Rgba::grey(40);
const Rgba kSegmentSelected{229 / 255.0f, 229 / 255.0f, 229 / 255.0f, 0.45f};
const Rgba kWhite = Rgba::grey(255);
const Rgba kPlayhead = Rgba::rgb(225, 145, 30);

// The same index is used for `focused`, `kTimelinePartNames` and `kTimelineFocusIds`, so all of
// them must keep the enum's order.
std::size_t index_of(TimelinePart p) { return static_cast<std::size_t>(p); }

// v within [0, hi] for hi >= 0; not a number gives 0. Never std::clamp: the
// bounds cross on narrow strips.
template <class T>
T clamp_up_to(T v, T hi) {
  // Written as a negation because every comparison with not a number is false, which sends it to 0
  // here.
  if (!(v > 0)) return 0;
  return v > hi ? hi : v;
}

// Shift is absent because `on_key` uses it to choose the step size.
bool snap_blocked(TimelineModifiers m) { return m.control || m.alt || m.logo; }

// Rounds to whole frames when the rate allows it, then clamps.
double round_to_frames(const Timeline& t, double s, double d) {
  // At 25 frames per second, 1.03 s is 25.75 frames, rounds to 26 and becomes 1.04 s. Rounding can
  // pass the end of the clip, so the clamp has to come after it.
  if (std::isfinite(t.fps) && t.fps > 0) s = std::round(s * t.fps) / t.fps;
  return clamp_up_to(s, d);
}

// The static empty list lets callers loop without a null test and gives the returned reference
// something lasting to point to.
const std::vector<Scene>& segments_of(const Timeline& t) {
  static const std::vector<Scene> kNone;
  return t.segments ? *t.segments : kNone;
}

// The number with at least one decimal ("12.0", "12.5").
std::string debug_number(double v) {
  std::string s = text::format_shortest(v);
  // Infinity and not a number have no point either; the finite test keeps ".0" off them.
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

shell::Message moved(double time, TimelinePart part) {
  return shell::msg::TimelineDragged{time, static_cast<std::uint8_t>(part)};
}

// Every action that carries a message is made here, so a message is always paired with `capture`.
TimelineAction publish(shell::Message m) {
  TimelineAction a;
  a.message = std::move(m);
  a.capture = true;
  return a;
}

// Clearing first keeps at most one flag set, which `focused_part` relies on when it returns the
// first it finds.
void only_focus(TimelineState& st, TimelinePart p) {
  st.focused = {};
  st.focused[index_of(p)] = true;
}

// The commands are built in place: a picture holds thousands of them.
DrawCommand& rect(std::vector<DrawCommand>& out, float x, float y, float w, float h) {
  // The two points are opposite corners, not a corner and a size. The returned reference is good
  // only until the list grows beyond its reserve, so callers finish with it before adding more.
  DrawCommand& c = out.emplace_back();
  c.shape = DrawCommand::Shape::Rect;
  c.points = {Point{x, y}, Point{x + w, y + h}};
  return c;
}

void rect(std::vector<DrawCommand>& out, float x, float y, float w, float h, Rgba fill) {
  rect(out, x, y, w, h).fill = Paint::of(fill);
}

void label(std::vector<DrawCommand>& out, std::string text, float x, float y, float size,
           Rgba colour) {
  DrawCommand& c = out.emplace_back();
  c.shape = DrawCommand::Shape::Text;
  c.points = {Point{x, y}};
  c.text = std::move(text);
  c.font_size = size;
  c.fill = Paint::of(colour);
}

// Moves the focused part and returns nothing when no part has focus or the key is not one it
// knows. It reads the modifiers of the event itself, whereas pointer handling uses those kept in
// the state.
std::optional<TimelineAction> on_key(TimelineState& st, const Timeline& t, const TimelineEvent& e) {
  const auto part = focused_part(st);
  if (!part) return std::nullopt;
  const double d = timeline_duration(t);
  const double now = t.time(*part);
  const double step = e.modifiers.shift ? 1.0 : 0.1;
  // A twentieth of the clip but at least a second: 600 s gives 30 s, 10 s gives 1 s.
  const double page = std::max(d / 20, 1.0);
  double next = 0;
  using K = TimelineEvent::Key;
  switch (e.key) {
    case K::ArrowLeft:
    case K::ArrowDown:
      next = now - step;
      break;
    case K::ArrowRight:
    case K::ArrowUp:
      next = now + step;
      break;
    case K::Home:
      next = 0;
      break;
    case K::End:
      next = d;
      break;
    case K::PageDown:
      next = now - page;
      break;
    case K::PageUp:
      next = now + page;
      break;
    case K::Other:
      return std::nullopt;
  }
  // Clamped first, so snapping starts from a time inside the clip. Unlike a drag, the result is
  // not rounded to frames.
  next = snap_to_scene_boundary(t, clamp_up_to(next, d), *part, e.modifiers);
  return publish(moved(next, *part));
}

std::optional<TimelineAction> on_press(TimelineState& st, const Timeline& t, TimelineRect b,
                                       const TimelineEvent& e, bool trace) {
  if (e.button != TimelineEvent::Button::Left) return std::nullopt;
  if (!e.position || !b.contains(*e.position)) {
    // Has to be read before the focus is cleared: a redraw is asked for only if an outline was
    // showing. The press is not captured, as it landed elsewhere.
    const bool had_focus = st.focused[0] || st.focused[1] || st.focused[2];
    st.focused = {};
    st.dragged.reset();
    if (!had_focus) return std::nullopt;
    TimelineAction a;
    a.redraw = true;
    return a;
  }
  // Both values become relative to the widget. The x of the last pointer move is preferred, and
  // the press position serves when none has been seen.
  const float x = st.cursor_x ? *st.cursor_x - b.x : e.position->x - b.x;
  const float y = e.position->y - b.y;
  if (y >= kStripTop) {
    const double at = timeline_strip_time(t, x, b.width);
    const auto& segs = segments_of(t);
    for (std::size_t i = 0; i < segs.size(); ++i) {
      // The end is excluded, so a time on a shared boundary picks the later segment: with 0–5 and
      // 5–9, a press at 5 selects the second. A press that hits no segment goes on to the grip
      // test below.
      if (segs[i].start <= at && at < segs[i].end) {
        // No drag begins here, so moving the pointer after pressing a segment sends no times.
        only_focus(st, TimelinePart::Playhead);
        return publish(shell::msg::SceneStripPressed{static_cast<std::uint64_t>(i)});
      }
    }
  }
  // The playhead is the default, and presses on the ruler always take it. Below the ruler a handle
  // wins within 10 pixels: with In at x = 100, a press at 109 takes it and one at 110 does not. In
  // is tested first, so it wins where the two reaches overlap.
  TimelinePart grip = TimelinePart::Playhead;
  if (y > kRulerBottom &&
      std::abs(x - timeline_time_x(t, t.time(TimelinePart::In), b.width)) < kGripReach) {
    grip = TimelinePart::In;
  } else if (y > kRulerBottom &&
             std::abs(x - timeline_time_x(t, t.time(TimelinePart::Out), b.width)) < kGripReach) {
    grip = TimelinePart::Out;
  }
  // From here until release, `CursorMoved` events move this part.
  st.dragged = grip;
  only_focus(st, grip);
  // The press itself already moves the part to the pointer; no further movement is needed.
  TimelineAction a = publish(moved(timeline_x_to_time(t, x, b.width, grip, st.modifiers), grip));
  // Doubled braces in the format string print as single ones.
  if (trace) {
    a.trace = fmt::format(
        "timeline press: local=Point {{ x: {}, y: {} }} bounds=Rectangle {{ x: {}, y: {}, width: "
        "{}, height: {} }} in={} out={} handle={}\n",
        debug_number(x), debug_number(y), debug_number(b.x), debug_number(b.y),
        debug_number(b.width), debug_number(b.height),
        text::format_shortest(t.time(TimelinePart::In)),
        text::format_shortest(t.time(TimelinePart::Out)), kTimelinePartNames[index_of(grip)]);
  }
  return a;
}

}  // namespace

TimelineState new_timeline_state(const Timeline& t) {
  TimelineState st;
  st.key = t.key;
  return st;
}

void timeline_diff(TimelineState& st, const Timeline& t) {
  // A different key means different content, so focus, drag and the remembered pointer all start
  // afresh.
  if (st.key != t.key) st = new_timeline_state(t);
  if (!t.enabled) {
    st.focused = {};
    st.dragged.reset();
  }
}

std::optional<TimelinePart> focused_part(const TimelineState& st) {
  for (std::size_t i = 0; i < st.focused.size(); ++i) {
    if (st.focused[i]) return static_cast<TimelinePart>(i);
  }
  return std::nullopt;
}

// An unknown id leaves the current focus as it was.
bool timeline_focus_id(TimelineState& st, const Timeline& t, std::string_view id) {
  if (!t.enabled) return false;
  for (std::size_t i = 0; i < kTimelineFocusIds.size(); ++i) {
    if (kTimelineFocusIds[i] == id) {
      only_focus(st, static_cast<TimelinePart>(i));
      return true;
    }
  }
  return false;
}

// Walks the three parts in order. Stepping past either end clears the focus and returns false:
// forwards from part 2 gives 3, which is out of range. With nothing focused it enters at 0, or at
// 2 when going backwards.
bool timeline_focus_step(TimelineState& st, const Timeline& t, bool backwards) {
  if (!t.enabled) return false;
  const auto now = focused_part(st);
  int next = 0;
  if (!now) {
    next = backwards ? 2 : 0;
  } else {
    // Computed as a signed number, so that going back from part 0 gives -1 rather than wrapping
    // round.
    next = static_cast<int>(index_of(*now)) + (backwards ? -1 : 1);
  }
  st.focused = {};
  if (next < 0 || next > 2) return false;
  st.focused[static_cast<std::size_t>(next)] = true;
  return true;
}

// Not a number, infinity and negative lengths all count as 0, so the other functions need no such
// test.
double timeline_duration(const Timeline& t) {
  return std::isfinite(t.duration) && t.duration > 0 ? t.duration : 0.0;
}

float timeline_time_x(const Timeline& t, double s, float width) {
  // The small floor avoids dividing by zero on an empty clip. In a 120 s clip 800 pixels wide, 30
  // s lies at x = 200. Times outside the clip give positions outside the width, which the drawing
  // code limits where needed.
  return static_cast<float>(s / std::max(timeline_duration(t), 0.001)) * width;
}

double timeline_x_to_time(const Timeline& t, float x, float width, TimelinePart part,
                          TimelineModifiers mods) {
  const double d = timeline_duration(t);
  // Clamping lets a drag run past either edge and stop at 0 or the full length.
  const double s = clamp_up_to(static_cast<double>(x) / std::max(width, 1.0f) * d, d);
  const double snapped = snap_to_scene_boundary(t, s, part, mods);
  // A snapped time is returned exactly as the boundary has it, without rounding to frames.
  if (snapped != s) return snapped;
  return round_to_frames(t, s, d);
}

// The lookup behind a press on the strip. Unlike `snap_to_scene_boundary`, it takes no modifiers
// and also considers the boundaries at the clip's ends.
double timeline_strip_time(const Timeline& t, float x, float width) {
  const double d = timeline_duration(t);
  const double w = std::max(width, 1.0f);
  const double s = static_cast<double>(x) / w * d;
  const auto& segs = segments_of(t);
  if (t.snap && !segs.empty()) {
    double best = segs.front().start;
    for (const Scene& seg : segs) {
      for (double b : {seg.start, seg.end}) {
        if (std::abs(s - b) < std::abs(s - best)) best = b;
      }
    }
    // Converts the 8 pixels into seconds at the current scale: 800 pixels for 120 s gives 1.2 s.
    if (std::abs(s - best) <= kStripSnapPixels / w * d) return best;
  }
  return round_to_frames(t, s, d);
}

// Returns `s` untouched unless an In or Out point lies close enough to a boundary; the playhead
// never snaps here.
double snap_to_scene_boundary(const Timeline& t, double s, TimelinePart part,
                              TimelineModifiers mods) {
  const auto& segs = segments_of(t);
  if (!t.snap || part == TimelinePart::Playhead || snap_blocked(mods) || segs.empty()) return s;
  const double d = timeline_duration(t);
  std::optional<double> best;
  for (const Scene& seg : segs) {
    for (double b : {seg.start, seg.end}) {
      // Boundaries at the very start or end of the clip are left out, so only those between scenes
      // attract.
      if (!(b > 0 && b < d)) continue;
      if (!best || std::abs(s - b) < std::abs(s - *best)) best = b;
    }
  }
  // With a boundary at 5 s, 5.12 becomes 5 and 5.2 stays.
  if (best && std::abs(s - *best) <= kSnapSeconds) return *best;
  return s;
}

// The single entry for input. Returning nothing means there is no message or redraw to pass on,
// though the state may still have changed. A disabled timeline also drops its focus and drag.
std::optional<TimelineAction> timeline_on_event(TimelineState& st, const Timeline& t,
                                                TimelineRect bounds, const TimelineEvent& e,
                                                bool trace) {
  if (!t.enabled) {
    st.focused = {};
    st.dragged.reset();
    return std::nullopt;
  }
  using Kind = TimelineEvent::Kind;
  switch (e.kind) {
    case Kind::KeyPressed:
      return on_key(st, t, e);
    case Kind::ModifiersChanged:
      // Kept because pointer moves and presses take their modifiers from the state.
      st.modifiers = e.modifiers;
      return std::nullopt;
    case Kind::CursorMoved:
      if (!e.position) return std::nullopt;
      // Stored even without a drag and before subtracting the left edge, since `on_press` uses it
      // later and does that itself.
      st.cursor_x = e.position->x;
      if (!st.dragged) return std::nullopt;
      // There is no bounds test, so a drag goes on while the pointer is outside the widget.
      return publish(moved(
          timeline_x_to_time(t, e.position->x - bounds.x, bounds.width, *st.dragged, st.modifiers),
          *st.dragged));
    case Kind::ButtonPressed:
      return on_press(st, t, bounds, e, trace);
    case Kind::ButtonReleased:
      if (e.button != TimelineEvent::Button::Left || !st.dragged) return std::nullopt;
      // No time is sent on release, because the press and each move have already sent theirs.
      st.dragged.reset();
      return publish(shell::msg::ScrubThumbnailsRequested{});
    case Kind::WindowUnfocused:
      // The release may go to another window, so the drag ends here, without the thumbnail request
      // of a normal release. Held modifiers are forgotten for the same reason.
      st.dragged.reset();
      st.modifiers = {};
      return std::nullopt;
    case Kind::KeyReleased:
    case Kind::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

TimelineCursor timeline_cursor(const TimelineState& st, const Timeline& t, TimelineRect bounds,
                               std::optional<shell::Point> cursor) {
  // Tested first, so the grabbing cursor stays while a drag leaves the widget.
  if (st.dragged) return TimelineCursor::Grabbing;
  if (t.enabled && cursor && bounds.contains(*cursor)) return TimelineCursor::Pointer;
  return TimelineCursor::None;
}

std::vector<DrawCommand> draw_timeline(const Timeline& t, const TimelineState& st, float w,
                                       float h) {
  std::vector<DrawCommand> out;
  // Negated so that a size that is not a number also yields an empty picture.
  if (!(w >= 1) || !(h >= 1)) return out;
  const std::size_t frames = t.filmstrip ? t.filmstrip->size() : 0;
  const std::size_t peaks = t.peaks ? t.peaks->size() : 0;
  const auto& segs = segments_of(t);
  // Ruler (at most 18), background, band, shades, bar, handles, playhead, outline: 32 at most.
  out.reserve(32 + frames + peaks + 2 * segs.size());
  auto x_of = [&](double s) { return timeline_time_x(t, s, w); };

  rect(out, 0, 0, w, h, kBackground);

  const float spacing = t.frame_mode ? 70.0f : 100.0f;
  // At most 8 intervals means 9 ticks and 9 labels, the 18 counted in the reserve. A width of 750
  // at 100 pixels each gives 7 intervals.
  const int n = std::clamp(static_cast<int>(std::floor(w / spacing)), 2, 8);
  for (int i = 0; i <= n; ++i) {
    const float x = static_cast<float>(i) * w / static_cast<float>(n);
    rect(out, x, 16, 1, 8, kTick);
    std::string text = time_label(t.frame_mode, i * t.duration / n, t.fps);
    // An estimate of 6 pixels per character, used only for placing the label.
    const float width = 6.0f * static_cast<float>(text.size());
    // Centres the label on its tick but keeps it inside: at width 800, a 48-pixel label on the
    // last tick starts at 752 instead of 776. On a strip narrower than the label it starts at 0.
    const float lx = std::min(std::max(w - width, 0.0f), std::max(x - width / 2, 0.0f));
    label(out, std::move(text), lx, 0, 10, kRulerLabel);
  }

  if (frames == 0) {
    rect(out, 0, 28, w, 46, kEmptyBand);
  } else {
    const float cell = w / static_cast<float>(frames);
    for (std::size_t i = 0; i < frames; ++i)
      rect(out, static_cast<float>(i) * cell, 28, cell, 46).image = (*t.filmstrip)[i];
  }

  const float x_in = x_of(t.time(TimelinePart::In));
  const float x_out = x_of(t.time(TimelinePart::Out));
  // The shades cover what lies outside the In–Out range. Widths are floored at 0, so an Out before
  // In yields an empty bar rather than a reversed rectangle.
  rect(out, 0, 28, std::max(x_in, 0.0f), 46, kShade);
  rect(out, x_out, 28, std::max(w - x_out, 0.0f), 46, kShade);
  rect(out, x_in, 27, std::max(x_out - x_in, 0.0f), 2, kHandle);

  if (peaks > 0) {
    const float step = w / static_cast<float>(peaks);
    // With more peaks than pixels the step falls below 1, and the bars then overlap instead of
    // vanishing.
    const float bar = std::max(step, 1.0f);
    for (std::size_t i = 0; i < peaks; ++i) {
      const float v = clamp_up_to((*t.peaks)[i], 1.0f);
      const float height = v * 24;
      // Bars are centred on y = 92: a peak of 0.5 is 12 high and runs from 86 to 98. Silence still
      // draws a 1-pixel line.
      rect(out, static_cast<float>(i) * step, 92 - height / 2, bar, std::max(height, 1.0f), kWave);
    }
  }

  for (std::size_t i = 0; i < segs.size(); ++i) {
    const float x0 = x_of(segs[i].start);
    const float x1 = x_of(segs[i].end);
    const bool selected = t.selected_segment && *t.selected_segment == i;
    // Insetting each side by a pixel leaves a 2-pixel gap between neighbours; the floor keeps very
    // short segments visible.
    rect(out, x0 + 1, 112, std::max(x1 - x0 - 2, 1.0f), 24, selected ? kSegmentSelected : kSegment);
    // Numbers are shown from 1, while the pressed message carries the index from 0.
    if (x1 - x0 > 30) label(out, fmt::format("{:02}", i + 1), x0 + 5, 117, 11, kWhite);
  }

  const auto handle = [&](float x, const char* name) {
    // Centres the 4-pixel handle on its time and holds it inside the strip: at width 800, a time
    // at the right edge puts it at 796.
    const float hx = clamp_up_to(x - 2, std::max(w - 4, 0.0f));
    rect(out, hx, 24, 4, 82, kHandle);
    // A label pushed against the left edge would sit under its handle: it
    // starts just right of it instead.
    const float lx = x - 7 < 0 ? hx + 5 : clamp_up_to(x - 7, std::max(w - 25, 0.0f));
    label(out, name, lx, 76, 10, kWhite);
  };
  handle(x_in, "IN");
  handle(x_out, "OUT");

  DrawCommand& line = out.emplace_back();
  // Clamped so that a time outside the clip still shows the line at the nearer edge.
  const float xp = clamp_up_to(x_of(t.time(TimelinePart::Playhead)), w);
  line.points = {Point{xp, 18}, Point{xp, 140}};
  line.stroke = Paint::of(kPlayhead);
  line.stroke_width = 2;
  line.cap = DrawCommand::Cap::Butt;

  if (const auto grip = focused_part(st)) {
    const float xg = x_of(t.time(*grip));
    const float x = std::min(std::max(w - 14, 0.0f), std::max(xg - 7, 0.0f));
    // Shares the handles' top and height and is 14 wide, so it frames one; it gets a stroke and no
    // fill, leaving what is beneath visible.
    DrawCommand& outline = rect(out, x, 24, 14, 82);
    outline.stroke = Paint::of(kWhite);
    outline.stroke_width = 1.5f;
  }
  return out;
}

}  // namespace velk::views
