// The probe, IN/OUT pair and scrub jobs over a fake engine held at gates:
// the pair's arithmetic, one job per kind with the newest request run after a
// cancel, stale results dropped, and the probe slot freed by a stale result.

#include "shell/frame_jobs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/preview_fakes.hpp"
#include "support/shell_fakes.hpp"

namespace velk::shell {
namespace {

using velk::testing::preview_state;
using velk::testing::PreviewLog;
using velk::testing::pump_until;
using velk::testing::ShellCalls;

MediaInfo media(double duration, double fps) {
  MediaInfo m;
  // The atlas test relies on this path: an atlas is used only when its path equals the one of the
  // loaded media.
  m.path = "/media/clip.mp4";
  m.codec_name = "h264";
  m.duration = duration;
  m.fps = fps;
  return m;
}

// The call counters and the log are built before the state, whose fakes are given both. Sharing
// them lets a test read what the engine was asked while jobs still run.
struct Fixture {
  std::shared_ptr<ShellCalls> calls = std::make_shared<ShellCalls>();
  std::shared_ptr<PreviewLog> log = std::make_shared<PreviewLog>();
  std::unique_ptr<AppState> s = preview_state(calls, log);
};

// The last position is one frame before the end. At 25 fps a frame is 0.04 s, so for 10 s of media
// it is 9.96.
TEST(CurrentRangeRequest, MovesTheTimesInsideTheMedia) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double fps;
    std::string in, out;
    bool some;
    double want_in, want_out;
  };
  // IN is limited first and OUT then has to lie between IN and the last frame, so IN 12 pulls both
  // to 9.96. A rate of 0 or NaN counts as 1 fps, which gives 9. Texts that are not finite numbers
  // give no request at all.
  const std::vector<Row> rows = {
      {25, "0", "11", true, 0, 10 - 0.04},  // OUT past the end: the last frame
      {25, "12", "13", true, 10 - 0.04, 10 - 0.04},
      {25, "2", "1", true, 2, 2},  // OUT before IN: IN
      {0, "0", "11", true, 0, 9},  // rate 0: one frame is 1 s
      {nan, "0", "11", true, 0, 9},
      {25, "abc", "5", false, 0, 0},
      {25, "1", "inf", false, 0, 0},
      {25, "NaN", "5", false, 0, 0},
  };
  Fixture f;
  EXPECT_FALSE(current_range_request(*f.s)) << "no media";
  f.s->preview.reference_editor_media = media(10, 25);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in + " " + r.out + " @" + std::to_string(r.fps));
    // Only the rate changes from row to row. The duration stays 10 s, which the expected values
    // depend on.
    f.s->preview.reference_editor_media->fps = r.fps;
    f.s->form.trim_start_text = r.in;
    f.s->form.trim_end_text = r.out;
    auto req = current_range_request(*f.s);
    ASSERT_EQ(req.has_value(), r.some);
    // Rows without a request have no times to compare, and their zeros are only placeholders.
    if (!req) continue;
    EXPECT_DOUBLE_EQ(req->in_seconds, r.want_in);
    EXPECT_DOUBLE_EQ(req->out_seconds, r.want_out);
    EXPECT_EQ(req->path, "/media/clip.mp4");
  }
}

// A running pair is never joined by a second one. A new request sets the cancel flag and waits,
// and a later request replaces the waiting one.
TEST(RangeThumbnails, AMovingInCancelsThePairAndOnlyTheNewestRuns) {
  Fixture f;
  AppState& s = *f.s;
  s.preview.reference_editor_media = media(10, 25);
  s.form.trim_start_text = "1";
  s.form.trim_end_text = "5";
  const std::string status_before = s.status.status_text;
  // The closed gate holds the first grab, so the next calls are certain to find a pair still
  // running.
  f.log->grab_gate.close();
  start_range_thumbnails(s);
  // Waiting until the worker has arrived makes sure the grab at 1 is logged before IN moves.
  // Otherwise the list of grabs below would depend on timing.
  ASSERT_TRUE(f.log->grab_gate.wait_arrived(1));
  s.form.trim_start_text = "2";
  start_range_thumbnails(s);  // cancels the running pair, starts nothing
  s.form.trim_start_text = "3";
  start_range_thumbnails(s);
  EXPECT_TRUE(s.jobs.range.cancel.is_set());
  f.log->grab_gate.open();
  ASSERT_TRUE(pump_until(s, [&] { return s.preview.range_frames.has_value(); }));
  // The first pair stopped after its IN frame at 1, and IN 2 was replaced before it could run. The
  // newest pair took 3 and then 4.96, one frame before the OUT of 5, since OUT itself is the first
  // moment outside the range.
  EXPECT_EQ(f.log->copy(f.log->grabs), (std::vector<double>{1, 3, 5 - 0.04}));
  EXPECT_FALSE(s.jobs.range.running);
  EXPECT_EQ(s.status.status_text, status_before) << "the cancelled pair shows nothing";

  // The same pair again starts nothing; a failing grab of the current pair shows its text.
  start_range_thumbnails(s);
  // The frames are gone but the request is the same, and still nothing starts. The job remembers
  // which pair it was last asked for, not just whether frames are on show.
  s.preview.range_frames.reset();
  start_range_thumbnails(s);
  EXPECT_FALSE(s.jobs.range.running);
  EXPECT_EQ(f.log->copy(f.log->grabs).size(), 3u);
  {
    // The worker reads the answer function too, so it is replaced under the log's mutex.
    std::lock_guard lock(f.log->mutex);
    f.log->grab_answer = [](double t) -> Result<std::string> {
      if (t == 3) return fail("디코더 오류");
      return std::string("frame");
    };
  }
  // Moving OUT makes this a different pair, so it runs. Its IN is still 3, where the grab now
  // fails.
  s.form.trim_end_text = "4";
  start_range_thumbnails(s);
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.range.running; }));
  EXPECT_EQ(f.log->copy(f.log->grabs).size(), 4u) << "no OUT frame after a failed IN frame";
  EXPECT_FALSE(s.preview.range_frames);
  EXPECT_EQ(s.status.status_text, "구간 썸네일: 디코더 오류");
}

TEST(ScrubJob, FastScrubsRunOneGrabThenTheNewest) {
  Fixture f;
  AppState& s = *f.s;
  s.preview.reference_editor_media = media(10, 25);
  // An empty OUT is no valid range, so no pair is requested and the log holds scrub grabs only.
  s.form.trim_end_text = "";  // no IN/OUT pair
  f.log->grab_gate.close();
  for (double t : {1.0, 2.0, 3.0}) {
    s.preview.scrub_time = t;
    // The caller raises the id before starting the job. Results carry the id they were made for,
    // which is how older ones are recognised.
    ++s.jobs.scrub_request_id;
    start_scrub_thumbnail_job(s);
    // Only the first grab has to arrive at the gate. The later scrubs wait behind it, so the count
    // stays at 1 and this returns at once.
    ASSERT_TRUE(f.log->grab_gate.wait_arrived(1));
  }
  f.log->grab_gate.open();
  ASSERT_TRUE(pump_until(s, [&] { return s.preview.preview_frame.has_value(); }));
  // Time 2 was overwritten by 3 while the grab at 1 was held, so it is never decoded.
  EXPECT_EQ(f.log->copy(f.log->grabs), (std::vector<double>{1, 3}));
  EXPECT_FALSE(s.jobs.scrub.running);
  EXPECT_EQ(s.preview.preview_frame.value()->bytes, "frame");
}

TEST(ScrubJob, PlaybackDropsTilesAndFrames) {
  Fixture f;
  AppState& s = *f.s;
  s.preview.reference_editor_media = media(10, 25);
  // The job is faked by hand: no thread runs, and the ids match the messages sent below. That
  // leaves playback as the only reason to drop them.
  s.jobs.scrub_request_id = 4;
  s.preview.playing = true;
  s.jobs.scrub.running = true;
  s.jobs.scrub_running_id = 4;
  s.bg_sender.send(bg::ScrubTileReady{make_image("tile", true, 1, 1), 1.0, 4});
  s.bg_sender.send(bg::ScrubFrameReady{make_image("frame"), 4});
  (void)app_update(s, msg::Tick{});
  EXPECT_FALSE(s.preview.preview_frame);
  // The frame is dropped but still ends the job. If it did not, the slot would stay taken and no
  // later scrub could start.
  EXPECT_FALSE(s.jobs.scrub.running);
  EXPECT_TRUE(f.log->copy(f.log->grabs).empty()) << "no new grab while playing";

  // Not playing: a tile of the current request shows at once, the frame replaces it.
  s.preview.playing = false;
  s.bg_sender.send(bg::ScrubTileReady{make_image("tile", true, 1, 1), 1.0, 4});
  (void)app_update(s, msg::Tick{});
  ASSERT_TRUE(s.preview.preview_frame);
  // The tile is raw pixels while a grabbed frame is encoded bytes, so this flag tells which of the
  // two is on show.
  EXPECT_TRUE(s.preview.preview_frame.value()->rgba);
  s.bg_sender.send(bg::ScrubFrameReady{make_image("frame"), 4});
  (void)app_update(s, msg::Tick{});
  EXPECT_EQ(s.preview.preview_frame.value()->bytes, "frame");
}

// A scrub can be answered twice: at once from a tile in memory, then by the exact frame from the
// worker. The shortcut runs on the calling thread, so it must not wait for anything.
TEST(ScrubJob, TheShortcutAnswersFromTheLoadedAtlasAndTheThreadKeepsItsLock) {
  Fixture f;
  AppState& s = *f.s;
  s.preview.reference_editor_media = media(10, 25);
  s.form.trim_end_text = "";
  std::vector<bool> memory_only;
  // The service table is shared, so the test changes one function in a copy and then swaps the
  // pointer.
  auto services = std::make_shared<ShellServices>(*s.services);
  services->engine.load_scrub_tile =
      [&memory_only](previews::ScrubTileCache&, const atlas::AtlasResult&, double time,
                     const CancelFlag&, bool memory) -> Result<std::optional<previews::ScrubTile>> {
    memory_only.push_back(memory);
    // Only a lookup limited to memory finds a tile here. Each lookup is recorded first, so the
    // list shows who asked and how.
    if (!memory) return std::optional<previews::ScrubTile>{};
    previews::ScrubTile tile;
    // Four bytes are one RGBA pixel, matching the 1 by 1 size set next.
    tile.pixels.assign(4, 7);
    tile.width = tile.height = 1;
    tile.time = time;
    return std::optional<previews::ScrubTile>(tile);
  };
  s.services = services;
  s.preview.dense_preview.loaded = LoadedAtlas{"/media/other.mp4", {}};
  s.preview.scrub_time = 1;
  start_scrub_thumbnail_job(s);
  EXPECT_TRUE(memory_only.empty()) << "an atlas of other media is not asked";
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.scrub.running; }));

  s.preview.dense_preview.loaded = LoadedAtlas{"/media/clip.mp4", {}};
  s.preview.preview_frame.reset();
  ++s.jobs.scrub_request_id;
  start_scrub_thumbnail_job(s);
  // Checked straight after the call without pumping, so the tile must have been set by the call
  // itself and not by a message.
  ASSERT_TRUE(s.preview.preview_frame);
  EXPECT_TRUE(s.preview.preview_frame.value()->rgba) << "the tile shows before any grab ends";
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.scrub.running; }));
  EXPECT_EQ(memory_only, (std::vector<bool>{true})) << "a found tile gives the thread no lookup";
  EXPECT_EQ(s.preview.preview_frame.value()->bytes, "frame");

  // A worker holding the cache for a segment decode: the shortcut does not
  // wait for it (a blocking lock would hang here until the holder gives up).
  std::promise<void> held;
  std::promise<void> release;
  // The thread owns the future and a copy of the cache pointer, so it depends on little from the
  // test. It is mutable because waiting on the future is done on its own member.
  std::thread holder([&held, release = release.get_future(),
                      tiles = s.preview.dense_preview.tile_cache]() mutable {
    std::lock_guard lock(tiles->mutex);
    held.set_value();
    // The time limit turns a shortcut that blocks into a failed check instead of a test that never
    // ends.
    release.wait_for(std::chrono::seconds(30));
  });
  // The scrub may start only once the lock is held, or the shortcut could still find the cache
  // free.
  held.get_future().wait();
  s.preview.preview_frame.reset();
  ++s.jobs.scrub_request_id;
  start_scrub_thumbnail_job(s);
  // This is EXPECT, not ASSERT, on purpose: returning before the join would destroy a joinable
  // std::thread, which ends the process.
  EXPECT_FALSE(s.preview.preview_frame) << "a busy cache is no tile";
  EXPECT_EQ(memory_only.size(), 1u);
  release.set_value();
  holder.join();
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.scrub.running; }));
  EXPECT_EQ(s.preview.preview_frame.value()->bytes, "frame") << "the exact frame still answers";
}

TEST(Probe, AStaleProbeFreesItsSlotAndTheNextProbeRuns) {
  Fixture f;
  AppState& s = *f.s;
  s.form.inputs = {{"/in/a.mp4"}};
  // Setting running only states that a probe is wanted. refresh_input_previews turns the wish into
  // a thread.
  s.jobs.probe.running = true;
  f.log->probe_gate.close();
  refresh_input_previews(s);
  ASSERT_TRUE(f.log->probe_gate.wait_arrived(1));
  s.form.inputs = {{"/in/b.mp4"}};  // the first input changed under the probe
  refresh_input_previews(s);        // a probe is stored: nothing new starts
  f.log->probe_gate.open();
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.probe.running; }));
  // The result for a.mp4 no longer matches the first input. It is dropped, its slot is freed, and
  // the still open wish then starts the probe of b.mp4.
  EXPECT_EQ(f.log->copy(f.log->probes), (std::vector<fs::path>{"/in/a.mp4", "/in/b.mp4"}));
  EXPECT_FALSE(s.jobs.probe.thread);
  EXPECT_EQ(s.status.status_text, "h264 · 320×240 · 25.000 fps · 10.000초");
  EXPECT_EQ(s.form.trim_start_text, "0.000");
  EXPECT_EQ(s.form.trim_end_text, "10.000000");
  // A probed video begins as a single scene over its whole length, here 0 to 10.
  ASSERT_EQ(s.form.scenes.size(), 1u);
  EXPECT_EQ(s.form.scenes[0].end, 10);
  EXPECT_EQ(s.preview.reference_editor_media->path, "/in/b.mp4");

  // Clip proposes at most 5 s; a failure shows its text and fills the context.
  s.form.conversion_kind = ConversionKind::Clip;
  ++s.jobs.probe.id;
  s.jobs.probe.running = true;
  refresh_input_previews(s);
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.probe.running; }));
  // The media lasts 10 s, so the proposal is the smaller of 10 and 5.
  EXPECT_EQ(s.form.trim_end_text, "5.000000");
  f.log->probe_answer = [](const fs::path&) -> Result<MediaInfo> { return fail("읽을 수 없음"); };
  s.jobs.probe.running = true;
  refresh_input_previews(s);
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.probe.running; }));
  EXPECT_EQ(s.status.status_text, "읽을 수 없음");
  ASSERT_TRUE(s.status.operation_context);
  EXPECT_EQ(s.status.operation_context->second, "읽을 수 없음");

  // No first input: the wish is cleared without a probe.
  s.form.inputs.clear();
  s.jobs.probe.running = true;
  refresh_input_previews(s);
  EXPECT_FALSE(s.jobs.probe.running);
  // The four probes are a.mp4, then b.mp4 three times. Clearing the inputs added none.
  EXPECT_EQ(f.log->copy(f.log->probes).size(), 4u);
}

// An exception that leaves a std::thread ends the process, so the job has to catch it on the
// worker. It then arrives like any other failure, with the exception's text as status.
TEST(Probe, AThrowingEngineStillEndsTheRun) {
  Fixture f;
  AppState& s = *f.s;
  f.log->probe_answer = [](const fs::path&) -> Result<MediaInfo> {
    throw std::runtime_error("boom");
  };
  s.form.inputs = {{"/in/a.mp4"}};
  s.jobs.probe.running = true;
  refresh_input_previews(s);
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.probe.running; }));
  EXPECT_EQ(s.status.status_text, "boom");
}

}  // namespace
}  // namespace velk::shell
