// The busy indicator's operations on an injected clock: start and stage,
// the progress clamp, elapsed labels, the phase and the status line dots.

#include "shell/busy_indicator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velk::shell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the busy indicator with made-up times counted from this fixed point, so no test sleeps or
// reads the real clock. A start stores the label and the time in a status record, progress and
// stage changes alter that record, and the elapsed label, phase and status line are computed from
// it and the time passed in.
const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(10);

TEST(BusyIndicator, StartAndStageSetLabelAndDropTheFraction) {
  StatusRecord s;
  EXPECT_EQ(busy_elapsed_label(s, kT0), "0:00") << "no start yet";
  busy_indicator_start(s, "변환 준비", kT0);
  EXPECT_EQ(s.progress_label, "변환 준비");
  EXPECT_EQ(s.job_started_at, kT0);
  // Sets a fraction first, so that the stage change below has something to drop.
  EXPECT_TRUE(busy_set_progress(s, 0.5f));
  busy_indicator_set_label(s, "인코딩");
  EXPECT_EQ(s.progress_label, "인코딩");
  EXPECT_FALSE(s.progress_fraction.has_value());
  EXPECT_EQ(s.job_started_at, kT0) << "a stage keeps the start";
}

TEST(BusyIndicator, ProgressIsClampedAndNonFiniteValuesAreIgnored) {
  StatusRecord s;
  // Gives the record a value, so that every case can read the fraction from before its call.
  busy_set_progress(s, 0.25f);
  const struct {
    float in;
    float stored;
  } cases[] = {{1.0f, 0.999f},
               {7.0f, 0.999f},
               {-0.5f, 0.0f},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f},
               {std::numeric_limits<float>::infinity(), 0.0f},
               {0.42f, 0.42f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The cases share one record. NaN follows -0.5, which was stored as 0, so the ignored value
    // must leave that 0 in place.
    const float before = *s.progress_fraction;
    const bool stored = busy_set_progress(s, c.in);
    EXPECT_EQ(stored, std::isfinite(c.in));
    EXPECT_EQ(*s.progress_fraction, stored ? c.stored : before);
  }
}

TEST(BusyIndicator, ElapsedLabelsCountWholeSecondsWithUnboundedMinutes) {
  const struct {
    long long secs;
    const char* label;
  } cases[] = {{7, "0:07"},    {59, "0:59"},    {60, "1:00"},
               {750, "12:30"}, {4503, "75:03"}, {11109, "185:09"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    StatusRecord s;
    busy_indicator_start(s, "x", kT0);
    // The extra 999 ms must be cut off, not rounded: 59.999 s still reads 0:59. Minutes do not
    // roll into hours, so 4503 s is 75:03.
    EXPECT_EQ(busy_elapsed_label(s, kT0 + seconds(c.secs) + milliseconds(999)), c.label);
  }
  StatusRecord future;
  busy_indicator_start(future, "x", kT0 + seconds(5));
  EXPECT_EQ(busy_elapsed_label(future, kT0), "0:00") << "a start after now counts as zero";
  EXPECT_EQ(busy_phase(future, kT0), 0.0);
}

TEST(BusyIndicator, StatusLineDotsCycleWithThePhase) {
  StatusRecord s;
  busy_indicator_start(s, "인코딩", kT0);
  // Phase = frac(elapsed x 0.7); one dot below 1/3, two below 2/3, three after.
  const struct {
    int ms;
    const char* line;
  } cases[] = {{0, "인코딩. · 0:00"},      {400, "인코딩. · 0:00"},  {500, "인코딩.. · 0:00"},
               {1000, "인코딩... · 0:01"}, {1430, "인코딩. · 0:01"}, {64300, "인코딩. · 1:04"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(busy_status_line(s, false, kT0 + milliseconds(c.ms)), c.line);
  }
  // Cancelling replaces the stage label but keeps the dots and the elapsed time.
  EXPECT_EQ(busy_status_line(s, true, kT0 + milliseconds(500)), "취소 처리 중.. · 0:00");
}

TEST(BusyIndicator, ALookUpRunsWhileItsDeadlineOrAFetchIsPending) {
  ReferencePreview p;
  EXPECT_FALSE(reference_lookup_running(p));
  for (bool ReferencePreview::*flag :
       {&ReferencePreview::debounce_pending, &ReferencePreview::metadata_fetch_running,
        &ReferencePreview::thumbnail_fetch_running}) {
    // A fresh preview for each flag proves that any one of them is enough.
    ReferencePreview q;
    q.*flag = true;
    EXPECT_TRUE(reference_lookup_running(q));
  }
  p.cache_worker_running = true;
  EXPECT_FALSE(reference_lookup_running(p)) << "the source cache is no look-up";
}

}  // namespace
}  // namespace velk::shell
