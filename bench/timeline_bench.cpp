// Times the timeline's picture as canvas commands at 1440 x 144 with 60
// filmstrip frames, 1,440 waveform peaks and 120 scene segments, and one drag
// step of the model (a cursor move through the event handling).
// Goal: commands <= 50 us median.
//
// Usage: timeline_bench [rounds]   (default 15; the median round counts)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "views/timeline.hpp"

namespace {

using namespace velk::views;
using Clock = std::chrono::steady_clock;

// Takes a copy to sort and returns the upper middle value for an even count; the vector must not
// be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  Timeline t;
  t.duration = 120;
  t.fps = 24;
  t.times = {30, 10, 90};
  t.enabled = true;
  t.key = "Convert:/m/a.mov";
  std::vector<velk::Scene> segments;
  // One-second scenes without gaps: the first is 0 to 1 and the last 119 to 120, which fills the
  // duration.
  for (int i = 0; i < 120; ++i) segments.push_back({i * 1.0, i + 1.0});
  t.segments = std::make_shared<const std::vector<velk::Scene>>(std::move(segments));
  std::vector<velk::shell::ImageHandle> frames;
  // Sixteen bytes are enough as image content, because this bench builds the commands and does not
  // paint them.
  for (int i = 0; i < 60; ++i) frames.push_back(velk::shell::make_image(std::string(16, 'x')));
  t.filmstrip = std::make_shared<const std::vector<velk::shell::ImageHandle>>(std::move(frames));
  std::vector<float> peaks;
  for (int i = 0; i < 1440; ++i) peaks.push_back(static_cast<float>(i % 100) / 100.0f);
  t.peaks = std::make_shared<const std::vector<float>>(std::move(peaks));
  t.selected_segment = 7;
  // The state is derived from the model, so the model has to be filled in first.
  TimelineState st = new_timeline_state(t);
  st.focused[1] = true;

  const TimelineRect bounds{0, 0, 1440, 144};
  TimelineEvent move;
  move.kind = TimelineEvent::Kind::CursorMoved;
  // Adds up the results so that the timed calls cannot be optimized away; the exit code depends on
  // it.
  std::size_t sink = 0;
  std::vector<double> draw_us, step_us;
  for (int r = 0; r < rounds; ++r) {
    // One call is too short to time well, so a sample is the mean of 500 draws.
    constexpr int kDraws = 500;
    auto t0 = Clock::now();
    for (int i = 0; i < kDraws; ++i) sink += draw_timeline(t, st, 1440, 144).size();
    draw_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                      kDraws);
    // Each round drags a fresh copy, so the draws keep using the undragged state and every round
    // starts alike.
    TimelineState drag = st;
    // Sets the drag directly instead of sending a press, so the loop times moves alone.
    drag.dragged = TimelinePart::In;
    constexpr int kMoves = 20000;
    t0 = Clock::now();
    for (int i = 0; i < kMoves; ++i) {
      // The cursor sweeps x from 0 to 1439 and then starts again at 0.
      move.position = velk::shell::Point{static_cast<float>(i % 1440), 60};
      sink += timeline_on_event(drag, t, bounds, move, false).has_value() ? 1 : 0;
    }
    step_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                      kMoves);
  }
  std::printf("draw_timeline commands (1440 px)  %8.3f us   goal <= 50 us\n", median(draw_us));
  std::printf("drag move through the handling    %8.3f us\n", median(step_us));
  return sink == 0 ? 1 : 0;
}
