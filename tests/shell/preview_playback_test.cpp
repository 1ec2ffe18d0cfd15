// The preview playback plan: the media, the range, the rate and where play
// starts.

#include "shell/preview_playback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "previews/playback.hpp"
#include "shell/app_boot.hpp"
#include "shell/form_rules.hpp"
#include "support/shell_fakes.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

// The plan is computed from a state whose media, trim texts and playhead are set by hand, so no
// message, job or player takes part in the table. preview_playback_plan returns either a rate with
// a start and an end or an error text. start_preview_playback is called only without media, where
// it must give the same error as the plan.
std::unique_ptr<AppState> new_state() { return fake_state(std::make_shared<ShellCalls>()); }

MediaInfo media_of(double duration, double fps) {
  MediaInfo m;
  m.path = "/m/clip.mov";
  m.duration = duration;
  m.fps = fps;
  return m;
}

TEST(PreviewPlayback, PlanChecksMediaRangeAndRate) {
  auto s = new_state();
  EXPECT_EQ(preview_playback_plan(*s, false).error(), "미디어를 선택해주세요.");
  EXPECT_EQ(start_preview_playback(*s, false).error(), "미디어를 선택해주세요.");

  // An empty error means a plan is expected; otherwise the three want values are not read. The
  // default playhead of 0 lies before 1.5, so those ranged rows start at IN.
  struct Row {
    double fps;
    bool ranged;
    std::string in, out;
    double want_fps, want_start, want_end;
    std::string error;
    double playhead = 0;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rate is held between 1 and 60: 120 gives 60, while 0.2 and NaN give 1. Unranged rows
  // ignore the trim texts, so "x" is no error. The end is exclusive for the playhead: in 1.5 to 4,
  // a playhead of 2.5 resumes there but 4 starts again at 1.5.
  const std::vector<Row> rows = {
      {120, false, "x", "x", 60, 0, 10, ""},
      {0.2, false, "", "", 1, 0, 10, ""},
      {nan, false, "", "", 1, 0, 10, ""},
      {25, true, "1.5", "4", 25, 1.5, 4, ""},
      {25, true, "abc", "4", 0, 0, 0, "시작 시간 오류"},
      {25, true, "1", "", 0, 0, 0, "끝 시간 오류"},
      {25, true, "4", "1", 0, 0, 0, std::string(playback_text::kBadRange)},
      {25, true, "1", "11", 0, 0, 0, std::string(playback_text::kBadRange)},
      // Play resumes at the playhead while it lies inside the range.
      {25, true, "1.5", "4", 25, 2.5, 4, "", 2.5},
      {25, true, "1.5", "4", 25, 1.5, 4, "", 4},
      {25, true, "1.5", "4", 25, 1.5, 4, "", 1},
      {25, true, "1.5", "4", 25, 1.5, 4, "", nan},
      {25, false, "", "", 25, 7, 10, "", 7},
      {25, false, "", "", 25, 0, 10, "", 10},
  };
  // One state serves all rows, so each row sets all four inputs again.
  for (const Row& r : rows) {
    s->preview.reference_editor_media = media_of(10, r.fps);
    s->form.trim_start_text = r.in;
    s->form.trim_end_text = r.out;
    s->preview.scrub_time = r.playhead;
    auto plan = preview_playback_plan(*s, r.ranged);
    SCOPED_TRACE(r.in + "/" + r.out + " fps " + std::to_string(r.fps) + " playhead " +
                 std::to_string(r.playhead));
    if (!r.error.empty()) {
      EXPECT_EQ(plan.error(), r.error);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->fps, r.want_fps);
    EXPECT_EQ(plan->start, r.want_start);
    EXPECT_EQ(plan->end, r.want_end);
  }
}

}  // namespace
}  // namespace velk::shell
