// The tick: stale events dropped, routed job results, the steps that run
// with an empty channel, the deferred job request and the inline player.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

// Goes through the public dispatcher, so gates and channel draining take part in each test; the
// returned task is not needed.
void tick(AppState& s) { (void)app_update(s, msg::Tick{}); }

TEST(Tick, AnOlderThumbnailBatchIsDropped) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  s->jobs.input_thumb.id = 2;  // the second batch is current
  s->jobs.input_thumbs_pending = 2;
  // Batches 1, 1 and 2 meet the current id 2: the first two are dropped and only the third lowers
  // the count from 2 to 1. A failed thumbnail counts as done just like a good one.
  for (std::uint64_t batch : {1, 1, 2})
    s->bg_sender.send(bg::InputThumbnailReady{"/in.mp4", fail("x"), batch});
  tick(*s);
  EXPECT_EQ(s->jobs.input_thumbs_pending, 1u);
  // The pending count never goes below zero.
  s->bg_sender.send(bg::InputThumbnailReady{"/in.mp4", fail("x"), 2});
  // The first of these two brings the count from 1 to 0. The second finds it at 0, where an
  // unguarded decrement of an unsigned count would wrap round to a huge value.
  s->bg_sender.send(bg::InputThumbnailReady{"/in.mp4", fail("x"), 2});
  tick(*s);
  EXPECT_EQ(s->jobs.input_thumbs_pending, 0u);
}

TEST(Tick, ToolRepairProgressOfACancelledRunChangesNothing) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  s->jobs.tools.id = 3;
  s->jobs.tool_repair_running = true;
  const std::string before = s->status.status_text;
  // Run 2 is older than the current id 3. The same text sent with id 3 below does reach the status
  // line, which shows that the id makes the difference.
  s->bg_sender.send(bg::ToolRepairProgress{"ffmpeg 다운로드", 2});
  tick(*s);
  EXPECT_EQ(s->status.status_text, before);
  EXPECT_TRUE(s->status.log_lines.empty());
  s->bg_sender.send(bg::ToolRepairProgress{"ffmpeg 다운로드", 3});
  tick(*s);
  EXPECT_EQ(s->status.status_text, "도구 복구: ffmpeg 다운로드");
}

TEST(Tick, AJobResultLandsInTheJobsModeAndTheShownModeComesBack) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  s->nav.tab = Tab::Library;
  s->nav.active_mode = WorkflowMode::Convert;
  s->status.status_text = "convert status";
  // The job belongs to Grid while Convert is the active mode and the Library tab is shown, so
  // three different places could wrongly receive the result.
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Grid);
  // The job's mode needs a stored workspace; the result text and the progress are looked for there
  // and not in the shown status.
  s->nav.workspaces[WorkflowMode::Grid] = Workspace{};
  s->jobs.job.running = true;
  // Both events are drained by the same tick, in the order sent. The progress causes no mode
  // switch of its own, yet its 0.5 must be found in Grid's workspace afterwards.
  s->bg_sender.send(bg::Job{event::Progress{0.5f}});
  s->bg_sender.send(bg::Job{event::Finished{std::string("취소됨")}});
  tick(*s);
  // One routed event costs two switches, to the job's mode and back. Routing the progress as well
  // would add another pair.
  EXPECT_EQ(calls->switches, (std::vector<WorkflowMode>{WorkflowMode::Grid, WorkflowMode::Convert}))
      << "only the Finished is routed";
  EXPECT_EQ(s->nav.workspaces[WorkflowMode::Grid].status_text, "취소됨");
  EXPECT_EQ(s->nav.workspaces[WorkflowMode::Grid].progress, 0.5f);
  EXPECT_EQ(s->status.status_text, "convert status");
  EXPECT_EQ(s->nav.tab, Tab::Library);
  EXPECT_EQ(s->nav.active_mode, WorkflowMode::Convert);
  EXPECT_EQ(s->nav.job_mode, kNoMode);
  EXPECT_FALSE(s->jobs.job.running);
  EXPECT_EQ(calls->count["refresh_input_previews"], 1);
  EXPECT_EQ(s->status.log_lines.back(), "취소됨");
  ASSERT_TRUE(s->status.operation_context);
  EXPECT_EQ(s->status.operation_context->second, "취소됨");
}

TEST(Tick, ProgressFractionsAreClampedAndNonFiniteOnesIgnored) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  s->jobs.job.running = true;
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sent;
    std::optional<float> shown;
    float kept;
  };
  // The rows run in order on one state. The shown value follows the last finite fraction, limited
  // to 0 to 0.999; the kept value is the highest so far, up to 1. So 0.1 after 0.25 shows 0.1 and
  // keeps 0.25, and -0.5 at the end shows 0 and keeps 1.
  const Case cases[] = {{0.25f, 0.25f, 0.25f},
                        {std::nanf(""), 0.25f, 0.25f},
                        {0.1f, 0.1f, 0.25f},
                        {1.0f, 0.999f, 1.0f},
                        // Neither infinity may become a stored fraction.
                        {-inf, 0.999f, 1.0f},
                        {inf, 0.999f, 1.0f},
                        {-0.5f, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    s->bg_sender.send(bg::Job{event::Progress{c.sent}});
    tick(*s);
    EXPECT_EQ(s->status.progress_fraction, c.shown) << c.sent;
    EXPECT_EQ(s->jobs.job_progress, c.kept) << c.sent;
  }
  // A new stage has no known fraction yet, so it sets its label and clears the old fraction.
  s->bg_sender.send(bg::Job{event::Stage{"인코딩"}});
  tick(*s);
  EXPECT_EQ(s->status.progress_label, "인코딩");
  EXPECT_FALSE(s->status.progress_fraction);
}

TEST(Tick, AnEmptyChannelStillRunsEveryOtherStep) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  s->update.update_ack_pending = true;
  s->settings.state_store = state::StateStore{"/state", state::default_state()};
  tick(*s);
  for (const char* step : {"update_inline_preview", "sync_background_source_cache",
                           "drive_background_cache", "poll_workspace_previews",
                           "start_preview_fetches", "poll_dense_preview", "verify_restarted_app"})
    EXPECT_EQ(calls->count[step], 1) << step;
  EXPECT_EQ(calls->inline_allowed, std::vector<bool>{false}) << "not on the Library tab";
  EXPECT_FALSE(s->update.update_ack_pending);
  tick(*s);
  // The first tick cleared the pending flag, so the second must not call this step again.
  EXPECT_EQ(calls->count["verify_restarted_app"], 1) << "the acknowledgement runs once";

  // Without tools the preview and cache steps that need them are skipped.
  s->tools.tool_paths = fail("ffmpeg 없음");
  tick(*s);
  // Two ticks ran with tools, and the third adds nothing to these two counts. The source cache
  // step needs no tools and goes on to 3.
  EXPECT_EQ(calls->count["update_inline_preview"], 2);
  EXPECT_EQ(calls->count["drive_background_cache"], 2);
  EXPECT_EQ(calls->count["sync_background_source_cache"], 3);
}

TEST(Tick, ADeferredRequestIsDispatchedOnceTheCacheSettles) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  velk::testing::TempFolder out;
  // With an output folder given, the missing media is what stops the request when it runs again,
  // so no real export begins.
  s->form.explicit_output_dir = out.path();
  s->jobs.pending_followup = kFollowupScenes;
  // A deferred request holds the running flag although no worker is behind it; the dispatch has to
  // release it.
  s->jobs.job.running = true;
  s->preview.reference_cache_request = ReferenceCacheRequest{"https://a.invalid/v", 0.0, 10.0};
  tick(*s);
  EXPECT_EQ(s->jobs.pending_followup, kFollowupScenes) << "the cache is still building";
  // The cache counts as settled once the finished request equals the wanted one.
  s->preview.finished_cache_request = s->preview.reference_cache_request;
  tick(*s);
  EXPECT_EQ(s->status.status_text, "입력과 출력 폴더를 선택해주세요.")
      << "ExportScenes ran again (and stopped at its missing media)";
  EXPECT_EQ(s->jobs.pending_followup, kFollowupNone);
  EXPECT_FALSE(s->jobs.job.running);
  // The first tick did the polling. The second returned right after the dispatch, so the count
  // stays at 1.
  EXPECT_EQ(calls->count["poll_workspace_previews"], 1) << "the tick ended at the re-dispatch";
}

// Delivers a frame and reports its end at the same time, so a single tick passes through both the
// last frame and the end of playback.
class EndingPlayer : public PreviewPlayer {
 public:
  std::optional<ImageHandle> next_frame() override { return make_image("jpeg"); }
  // Differs from every expected scrub time, so a scrub position left where the player stopped
  // would be noticed.
  double position() override { return 9.5; }
  std::optional<std::string> decoder_problem() override { return std::nullopt; }
  bool finished() override { return true; }
};

TEST(Tick, PlaybackEndingOnTheClipKindGoesBackToTheInTime) {
  struct Case {
    ConversionKind kind;
    std::string in_text;
    double expected;
  };
  // Only the Clip kind uses the in time: "2.5" gives 2.5, and the unreadable "x" gives 0. Video
  // goes to 0 although it has the same in text.
  for (const Case& c : {Case{ConversionKind::Clip, "2.5", 2.5}, Case{ConversionKind::Clip, "x", 0},
                        Case{ConversionKind::Video, "2.5", 0}}) {
    auto calls = std::make_shared<ShellCalls>();
    auto s = fake_state(calls);
    s->form.conversion_kind = c.kind;
    s->form.trim_start_text = c.in_text;
    s->preview.playing = true;
    s->preview.preview_player = std::make_unique<EndingPlayer>();
    const std::uint64_t id = s->jobs.scrub_request_id;
    tick(*s);
    EXPECT_FALSE(s->preview.playing);
    EXPECT_FALSE(s->preview.preview_player);
    // The last frame outlives the player, so there is still a picture to show.
    EXPECT_TRUE(s->preview.player_frame);
    EXPECT_EQ(s->preview.scrub_time, c.expected) << c.in_text;
    // Raising the id marks frames of earlier scrub requests as stale before the new thumbnail job
    // starts.
    EXPECT_EQ(s->jobs.scrub_request_id, id + 1);
    EXPECT_EQ(calls->count["start_scrub_thumbnail_job"], 1);
  }
}

TEST(Tick, IdChecksOfTheOtherKinds) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  // Order matters here: a probe result is accepted only for the first input, /a.mp4.
  s->form.inputs = {{"/a.mp4"}, {"/b.mp4"}};
  s->jobs.probe.id = 4;
  s->jobs.probe.running = true;
  s->bg_sender.send(bg::InputProbed{"/b.mp4", fail("x"), 4});  // not the first input
  s->bg_sender.send(bg::InputProbed{"/a.mp4", fail("x"), 3});  // an older probe
  tick(*s);
  // The first event had the right id but the wrong path, the second the right path but an old id.
  // Neither may end the probe; both parts have to match.
  EXPECT_TRUE(s->jobs.probe.running);
  s->bg_sender.send(bg::InputProbed{"/a.mp4", fail("x"), 4});
  tick(*s);
  EXPECT_FALSE(s->jobs.probe.running);

  s->jobs.update.id = 7;
  s->jobs.update_busy = s->jobs.update_downloading = s->jobs.app_update_lock = true;
  // Carries the current id, so it is applied, with its fraction of 5.0 cut to 1.0. The preparation
  // sent next has the older id 6.
  s->bg_sender.send(bg::UpdateProgress{"다운로드", 5.0f, 7});
  s->bg_sender.send(bg::UpdatePrepared{std::string("ok"), 6});
  tick(*s);
  EXPECT_EQ(s->update.update_progress, 1.0f);
  EXPECT_TRUE(s->jobs.app_update_lock) << "an older preparation keeps the lock";
  s->bg_sender.send(bg::UpdatePrepared{std::string("ok"), 7});
  tick(*s);
  // The preparation with the current id 7 ends the busy state and releases the lock.
  EXPECT_FALSE(s->jobs.app_update_lock);
  EXPECT_FALSE(s->jobs.update_busy);

  // A scrub frame of an older request restarts the scrub job when not playing.
  s->jobs.scrub.running = true;
  // Request 2 is wanted and the frame that arrives belongs to 1, so the running job must end and
  // one new job must start for the current request.
  s->jobs.scrub_request_id = 2;
  s->bg_sender.send(bg::ScrubFrameReady{fail("x"), 1});
  tick(*s);
  EXPECT_FALSE(s->jobs.scrub.running);
  EXPECT_EQ(calls->count["start_scrub_thumbnail_job"], 1);
}

}  // namespace
}  // namespace velk::shell
