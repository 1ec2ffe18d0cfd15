// The reference jobs over a fake engine held at gates: the fetch for editing
// and its stale link, the wait for the background source cache (re-dispatch,
// cancel, tab change), the scene analysis answered from the cache, the scene
// export's report, the width check, and the one-job gate the events rely on.

#include "shell/reference_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/edit_preview_jobs.hpp"
#include "support/preview_fakes.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::Gate;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;
using velk::testing::tick_until;

namespace t = reference_jobs_text;

// Messages go in through app_update, the fake engine functions note their names in Calls and some
// then wait at a gate, and the test opens the gate and ticks until the job slot is free. Holding a
// job at its gate lets a test look at the state in mid-job or send further messages without a
// race. Values shared with the job threads are atomics or sit behind the mutex in Calls. The
// export report, the width check and the selection JSON are also tested by direct calls, without
// the engine.
constexpr const char* kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// A record of engine calls, written on job threads and read by the test. Code that reads names or
// segments directly must hold the mutex itself; add and count take it on their own.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<std::pair<double, double>> segments;
  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return names.size();
  }
};

// The state under test with its fake engine. The helpers are shared pointers copied into the
// lambdas, so a job that still runs keeps them alive whatever happens to the fixture's own
// members.
struct Fixture {
  std::shared_ptr<ShellCalls> calls = std::make_shared<ShellCalls>();
  std::shared_ptr<Calls> engine_calls = std::make_shared<Calls>();
  // Both gates start closed: a job that reaches one stays there until the test opens it or the job
  // is cancelled.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>(false);
  std::shared_ptr<Gate> cache_gate = std::make_shared<Gate>(false);
  // Atomic because the test stores it while the fake fetch reads it on the job thread.
  std::shared_ptr<std::atomic<double>> fetched_duration = std::make_shared<std::atomic<double>>(10);
  std::shared_ptr<nlohmann::json> report = std::make_shared<nlohmann::json>();
  std::shared_ptr<std::atomic<int>> clock_seconds = std::make_shared<std::atomic<int>>(0);
  TempFolder out;
  std::unique_ptr<AppState> s;

  Fixture() {
    ShellServices svc = velk::testing::fake_services(calls);
    // These three are the real functions put back over the fakes, so the cache wait tests run the
    // true cache logic and only its download is faked.
    svc.sync_background_source_cache = sync_background_source_cache;
    svc.drive_background_cache = drive_background_cache;
    svc.drop_preview_worker = drop_background_cache;
    EngineFacade& e = svc.engine;
    e.fetch_reference_for_edit = [c = engine_calls, g = gate, d = fetched_duration](
                                     const tools::ToolPaths&, const std::string&,
                                     const std::optional<metadata::Metadata>&, const fs::path&,
                                     const CancelFlag& cancel,
                                     const ProgressSender&) -> Result<previews::EditReference> {
      c->add("fetch");
      // The name is recorded before the gate, so count() already includes a job that is still
      // held. A false result from pass means the job was cancelled.
      if (!g->pass(cancel)) return fail("취소됨");
      previews::EditReference r;
      r.metadata.title = "Clip";
      r.metadata.duration = d->load();
      r.source.path = "/refs/source.mp4";
      r.assets.proxy = "/refs/proxy.mp4";
      r.assets.duration = d->load();
      r.assets.fps = 25;
      return r;
    };
    e.export_reference_segment =
        [c = engine_calls](const tools::ToolPaths&, const std::string&, std::optional<double>,
                           double start, double end, const fs::path& output,
                           const downloads::SegmentEncode&, const fs::path&, const CancelFlag&,
                           const ProgressSender&) -> Result<fs::path> {
      c->add("segment");
      // The lock must come after add(), which takes the same non-recursive mutex; the other order
      // would deadlock.
      std::lock_guard lock(c->mutex);
      c->segments.emplace_back(start, end);
      return output;
    };
    e.analyze_scenes_cached = [c = engine_calls, g = gate](
                                  const fs::path&, const MediaInfo&, double, double,
                                  const fs::path&, const CancelFlag& cancel,
                                  const ProgressSender&) -> Result<SceneAnalysis> {
      c->add("analyze");
      if (!g->pass(cancel)) return fail("취소됨");
      SceneAnalysis a;
      a.scenes = {{0, 1}, {1, 2}, {2, 3}};
      // Marks the answer as coming from the cache, which is what makes the reuse line appear in
      // the log.
      a.cached = true;
      return a;
    };
    e.export_scene_clips = [c = engine_calls, r = report](
                               const tools::ToolPaths&, const SceneExportSource&,
                               const nlohmann::json&, const SceneExportOptions&, const fs::path&,
                               const fs::path&, const CancelFlag&,
                               const ProgressSender&) -> Result<SceneExportOutcome> {
      c->add("scenes");
      // The report is read when the export runs, so a test can fill it in after the fixture is
      // built, as long as it does so before sending the message.
      return SceneExportOutcome{*r, "/out/scene-export-report.json"};
    };
    e.import_batch_results = [c = engine_calls](state::StateStore&, const fs::path&,
                                                const std::optional<fs::path>&) {
      c->add("import");
      return Result<std::size_t>(2);
    };
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
    app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Reference)});
    // The link is written straight into the form, so the handling of an edited link does not run
    // here.
    s->form.reference_link_text = kLink;
    s->form.explicit_output_dir = out.path();
  }
  // Opens both gates first, since a test that failed early may have left a job waiting, and then
  // ticks until the slot is free before the members are destroyed.
  ~Fixture() {
    gate->open();
    cache_gate->open();
    tick_until(*s, [&] { return !s->jobs.job.running; });
  }

  // Ticks until the job has ended and its thread is gone. Call it after opening the gate, or the
  // held job keeps it waiting.
  bool settle() {
    return tick_until(*s, [&] { return !s->jobs.job.running && !s->jobs.job.thread; });
  }

  // A loaded reference preview of the current link (20 s) and a background
  // cache whose job waits at `cache_gate`, on a clock the test moves.
  void load_preview() {
    // The preview must carry the same link as the form to count as the preview of the current
    // link.
    s->preview.reference_preview.link_text = kLink;
    metadata::Metadata m;
    m.title = "Clip";
    m.duration = 20.0;
    s->preview.reference_preview.metadata = m;
    s->form.trim_start_text = "1.0";
    s->form.trim_end_text = "3.0";
    // A local copy lets the clock lambda capture the shared pointer and not the fixture.
    auto seconds = clock_seconds;
    s->preview.background_cache = std::make_shared<downloads::BackgroundCache>(
        [seconds] {
          // The time is the clock's epoch plus clock_seconds, so it stands still until the test
          // moves it, and the settle time cannot run out by chance.
          return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds->load());
        },
        [g = cache_gate](const tools::ToolPaths&, const downloads::BackgroundCacheRequest&,
                         const CancelFlag& cancel, const ProgressSender&) -> Result<void> {
          if (!g->pass(cancel)) return fail("취소됨");
          return ok();
        });
  }
};

// OUT is the smaller of the duration and 30: 12.5 s gives 12.5 and 95 s gives 30. The gate is
// still closed when the first checks run, so they see the job's label and status before any result
// can replace them.
TEST(ReferenceFetch, LoadsTheEditorWithOutAtMostThirtySeconds) {
  struct Case {
    double duration;
    const char* out;
    double end;  // of the one scene
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A length the probe could not give (0, NaN) leaves IN and OUT at 0.
  for (const Case c : {Case{12.5, "12.500000", 12.5}, Case{95, "30.000000", 95},
                       Case{0, "0.000000", 0}, Case{nan, "0.000000", 0}}) {
    SCOPED_TRACE(c.out);
    Fixture f;
    f.fetched_duration->store(c.duration);
    app_update(*f.s, msg::ReferenceEditDownload{});
    EXPECT_TRUE(f.s->jobs.job.running);
    EXPECT_EQ(f.s->status.progress_label, t::kFetchLabel);
    EXPECT_EQ(f.s->status.status_text, t::kFetchStatus);
    EXPECT_EQ(f.s->form.reference_output_mode, kReferenceRangeMode);
    f.gate->open();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.s->form.trim_start_text, "0.000000");
    EXPECT_EQ(f.s->form.trim_end_text, c.out);
    EXPECT_EQ(f.s->status.status_text, t::kFetchReady);
    ASSERT_EQ(f.s->form.inputs.size(), 1u);
    EXPECT_EQ(f.s->form.inputs[0].path, "/refs/proxy.mp4");
    ASSERT_EQ(f.s->form.scenes.size(), 1u);
    // The single scene spans the whole source, so at 95 s it ends at 95 although OUT stops at 30.
    // A NaN duration becomes 0 here too; left as NaN it would not compare equal to anything.
    EXPECT_EQ(f.s->form.scenes[0].end, c.end);
    EXPECT_EQ(f.s->form.checked_scenes, std::set<std::size_t>{0});
    EXPECT_EQ(f.s->form.conversion_kind, ConversionKind::Clip);
    EXPECT_EQ(f.s->preview.reference_preview.link_text, kLink);
    EXPECT_EQ(f.s->jobs.job_progress, 1.0f);
    EXPECT_EQ(f.s->preview.reference_edit_source, fs::path("/refs/source.mp4"));
  }
}

TEST(ReferenceFetch, ALinkChangedMidFetchDropsTheResultButFreesTheSlot) {
  Fixture f;
  app_update(*f.s, msg::ReferenceEditDownload{});
  // The fetch was started for the old link and is held or about to be held at the gate, so its
  // result arrives for a link the form no longer shows.
  f.s->form.reference_link_text = "https://www.youtube.com/watch?v=zzzzzzzzzzz";
  f.gate->open();
  ASSERT_TRUE(f.settle());
  EXPECT_FALSE(f.s->jobs.job.running);
  // The slot is freed, yet nothing of the stale result reaches the form.
  EXPECT_FALSE(f.s->form.edit_assets);
  EXPECT_TRUE(f.s->form.inputs.empty());
  EXPECT_EQ(f.s->status.status_text, t::kFetchStatus) << "dropped without a message";
}

TEST(ReferenceJobs, OneJobAtATimeSoTheEventsNeedNoRunId) {
  // Events 12, 13 and 18 carry no id: they are sound only while no other
  // job can start beside the one in the slot.
  Fixture f;
  // With media set, the scene and editing messages below are not turned away merely for lack of
  // media, so the busy slot is what stops them.
  f.s->preview.reference_editor_media = MediaInfo{};
  app_update(*f.s, msg::ReferenceEditDownload{});
  // The fetch has to be in the engine before the count is read, or a count of 0 could be seen.
  ASSERT_TRUE(f.gate->wait_arrived(1));
  const std::string label = f.s->status.progress_label;
  app_update(*f.s, msg::AnalyzeScenes{});
  app_update(*f.s, msg::ReferenceEditAssets{});
  app_update(*f.s, msg::ReferenceEditDownload{});
  app_update(*f.s, msg::ReferenceSegmentExport{});
  app_update(*f.s, msg::ExportScenes{});
  app_update(*f.s, msg::StartDownload{});
  EXPECT_EQ(f.s->status.progress_label, label);
  // The one call is the fetch; none of the six later messages reached the engine.
  EXPECT_EQ(f.engine_calls->count(), 1u);
  f.gate->open();
  ASSERT_TRUE(f.settle());
}

TEST(CacheWait, ASegmentExportWaitsForTheSourceCacheThenRuns) {
  Fixture f;
  f.load_preview();
  app_update(*f.s, msg::ReferenceSegmentExport{});
  EXPECT_EQ(f.s->jobs.pending_followup, kFollowupSegment);
  EXPECT_TRUE(f.s->jobs.job.running);
  // While waiting, the slot is taken but no thread exists, so running alone does not prove that
  // work is being done. The pending follow-up tells which job to start later.
  EXPECT_FALSE(f.s->jobs.job.thread);
  EXPECT_EQ(f.s->status.progress_label, t::kCacheWait);
  ASSERT_TRUE(f.s->preview.reference_cache_request);
  EXPECT_EQ(f.s->preview.reference_cache_request->link, kLink);

  // The clock still reads 0, so this tick must neither start the cache job nor release the export.
  app_update(*f.s, msg::Tick{});
  EXPECT_EQ(f.s->jobs.pending_followup, kFollowupSegment) << "still waiting";
  f.clock_seconds->store(2);  // past the settle time: the cache job starts
  app_update(*f.s, msg::Tick{});
  ASSERT_TRUE(f.cache_gate->wait_arrived(1));
  // The cache job is now held at its own gate, and the export must not have started beside it.
  EXPECT_EQ(f.engine_calls->count(), 0u);
  f.cache_gate->open();
  // Ticks notice that the cache job has finished and send the waiting export again, which then
  // reaches the engine once.
  ASSERT_TRUE(tick_until(*f.s, [&] { return f.engine_calls->count() == 1; }));
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.s->jobs.pending_followup, kFollowupNone);
  // The vector is read directly, so the mutex is needed here; settle() is called before it is
  // taken.
  std::lock_guard lock(f.engine_calls->mutex);
  ASSERT_EQ(f.engine_calls->segments.size(), 1u);
  // The segment has the bounds from the trim texts, 1.0 and 3.0, unchanged by the wait.
  EXPECT_EQ(f.engine_calls->segments[0], std::make_pair(1.0, 3.0));
}

TEST(CacheWait, CancelOrATabChangeEndsTheWait) {
  // Both ways out must clear the same three things: the follow-up, the slot and the cache request.
  // Only the cancel has its message checked.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "tab change");
    Fixture f;
    f.load_preview();
    app_update(*f.s, msg::ReferenceSegmentExport{});
    ASSERT_EQ(f.s->jobs.pending_followup, kFollowupSegment);
    if (cancel) {
      app_update(*f.s, msg::CancelJob{});
      EXPECT_EQ(f.s->status.status_text, "고화질 캐시 대기를 취소했습니다.");
    } else {
      app_update(*f.s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Convert)});
    }
    EXPECT_EQ(f.s->jobs.pending_followup, kFollowupNone);
    EXPECT_FALSE(f.s->jobs.job.running);
    EXPECT_FALSE(f.s->preview.reference_cache_request) << "the cache request is withdrawn";
    // Ticks are what would resume a waiting export, so several are sent to show that no follow-up
    // is left behind.
    for (int i = 0; i < 3; ++i) app_update(*f.s, msg::Tick{});
    EXPECT_EQ(f.engine_calls->count(), 0u) << "the export never ran";
  }
}

TEST(SceneAnalysis, SettingsCheckAndTheCachedAnswerLogsFirst) {
  Fixture f;
  // Text that is not a number is refused before the slot is taken, so the job must not be running
  // afterwards.
  f.s->form.threshold_text = "abc";
  app_update(*f.s, msg::AnalyzeScenes{});
  EXPECT_EQ(f.s->status.status_text, t::kSceneSettings);
  EXPECT_FALSE(f.s->jobs.job.running);
  // The threshold is valid now, but there is no media yet, and the same message covers that case.
  f.s->form.threshold_text = "0.3";
  app_update(*f.s, msg::AnalyzeScenes{});
  EXPECT_EQ(f.s->status.status_text, t::kSceneSettings) << "no selected media";

  MediaInfo media;
  media.path = "/media/clip.mp4";
  media.duration = 3;
  f.s->preview.reference_editor_media = media;
  app_update(*f.s, msg::AnalyzeScenes{});
  EXPECT_EQ(f.s->status.progress_label, t::kSceneLabel);
  f.gate->open();
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.s->status.status_text, "씬 분석 완료 · 3개");
  EXPECT_EQ(f.s->form.scenes.size(), 3u);
  // The analysis checks every scene it finds, so the indices 0 to 2 are all selected.
  EXPECT_EQ(f.s->form.checked_scenes, (std::set<std::size_t>{0, 1, 2}));
  const auto& log = f.s->status.log_lines;
  // Both lines must be present before their positions are compared, since a missing one would give
  // the end iterator. The smaller iterator is the line that was logged first.
  auto reused = std::find(log.begin(), log.end(), t::kSceneCacheReused);
  auto done = std::find(log.begin(), log.end(), "씬 분석 완료 · 3개");
  ASSERT_NE(reused, log.end());
  ASSERT_NE(done, log.end());
  EXPECT_LT(reused, done);
}

TEST(SceneExport, TheReportDecidesTheOutcome) {
  // announced tells whether an event must be waiting in the channel; text is the expected error,
  // or null when the call must return the folder.
  struct Case {
    const char* report;
    bool announced;
    const char* text;  // null: the folder
  };
  // Only a true success flag gives the folder. Otherwise the text counts the entries of results
  // and adds the failure's error, or the cancelled text when that error is missing or not a
  // string, such as 3. An event is sent only if at least one clip was finished. A results value
  // that is no array counts as 0, and so does a report that is no object.
  const Case cases[] = {
      {R"({"success": true, "results": [{}]})", false, nullptr},
      {R"({"success": false, "results": [{}, {}]})", true, "씬 내보내기 · 완료 2 / 취소됨"},
      {R"({"success": false, "results": [{}], "failure": {"error": "디스크 가득"}})", true,
       "씬 내보내기 · 완료 1 / 디스크 가득"},
      {R"({"success": false, "results": [], "failure": {"error": 3}})", false,
       "씬 내보내기 · 완료 0 / 취소됨"},
      {R"({"results": "x"})", false, "씬 내보내기 · 완료 0 / 취소됨"},
      {R"([true])", false, "씬 내보내기 · 완료 0 / 취소됨"},
      {R"("success")", false, "씬 내보내기 · 완료 0 / 취소됨"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    ProgressChannel channel = make_progress_channel();
    auto result =
        scene_export_result(nlohmann::json::parse(c.report), "/out/Scenes", channel.sender);
    // try_recv does not block, and the sender was used inside the call above, so an empty answer
    // means that nothing was announced.
    auto event = channel.receiver.try_recv();
    EXPECT_EQ(event.has_value(), c.announced);
    if (c.text == nullptr) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, fs::path("/out/Scenes"));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.text);
    }
  }
}

TEST(SceneExport, APartialExportAnnouncesTheFolderThenReportsTheCount) {
  Fixture f;
  // The import takes a state store, so one is put in place for the finished clips to be handed to.
  f.s->settings.state_store = state::StateStore{"/state", state::default_state()};
  // Replaces the Reference tab chosen by the fixture, so the export works on local media and not
  // on the link.
  f.s->nav.tab = Tab::Convert;
  *f.report = nlohmann::json::parse(R"({"success": false, "results": [{}, {}]})");
  app_update(*f.s, msg::ExportScenes{});
  EXPECT_EQ(f.s->status.status_text, t::kPickInputAndOutput) << "no media";
  // Local media exports on its probe alone: no editing assets are needed.
  MediaInfo media;
  media.path = "/media/clip.mp4";
  media.duration = 4;
  f.s->preview.reference_editor_media = media;
  f.s->form.trim_start_text = "0";
  f.s->form.trim_end_text = "2";
  app_update(*f.s, msg::ExportScenes{});
  ASSERT_TRUE(f.settle());
  EXPECT_EQ(f.s->status.status_text, "씬 내보내기 · 완료 2 / 취소됨");
  std::lock_guard lock(f.engine_calls->mutex);
  // The import runs although the export reports a failure, because two clips were finished; its
  // place after "scenes" shows the order.
  EXPECT_EQ(f.engine_calls->names, (std::vector<std::string>{"scenes", "import"}));
  ASSERT_TRUE(f.s->form.output_target);
  // The export makes its own folder directly inside the chosen output folder.
  EXPECT_EQ(f.s->form.output_target->parent_path(), f.out.path());
}

TEST(SceneExport, WidthMustBeAFinitePositiveNumber) {
  // "inf" and "NaN" can be read as floating-point numbers, so a check for parsing alone would let
  // them through; 0 and -3 are finite but not positive.
  for (const char* bad : {"0", "x", "inf", "NaN", "-3"}) {
    SCOPED_TRACE(bad);
    auto width = scene_export_width(bad);
    ASSERT_FALSE(width);
    EXPECT_EQ(width.error(), t::kWidthPositive);
  }
  // Blank text is valid and means that no width is set: the result succeeds and holds an empty
  // optional. Spaces around a number are dropped, so " 640 " gives 640.
  EXPECT_EQ(*scene_export_width("  "), std::nullopt);
  EXPECT_EQ(*scene_export_width(" 640 "), std::optional<std::uint32_t>(640));
}

TEST(ReferenceJobs, SelectionJsonHasSortedKeysAndNullsForNonNumbers) {
  auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
  s->form.scenes = {Scene{0.0, 1.5}, Scene{1.5, 3.25}};
  // The set orders its indices, so 1 and 0 come out as [0,1] whatever the order of insertion.
  s->form.checked_scenes = {1, 0};
  s->form.trim_start_text = "abc";
  s->form.trim_end_text = "2.5";
  s->preview.scrub_time = 1.25;
  // The whole text is compared, so key order counts: it is alphabetical at every level. A trim
  // text that does not parse gives null for its own bound and leaves the other one intact.
  EXPECT_EQ(reference_selection_json(*s).dump(),
            R"({"currentTime":1.25,"mode":"selected_range","range":{"end":2.5,"start":null},)"
            R"("scenes":[{"end":1.5,"start":0.0},{"end":3.25,"start":1.5}],)"
            R"("selectedIndices":[0,1]})");

  s->form.scenes.clear();
  s->form.checked_scenes.clear();
  s->form.trim_start_text = "inf";  // parses, but is not finite
  s->form.trim_end_text = "";
  s->preview.scrub_time = std::numeric_limits<double>::quiet_NaN();
  // Empty lists stay as [] and do not turn into null, while an infinite, empty or NaN number does,
  // since JSON has no form for non-finite values.
  EXPECT_EQ(reference_selection_json(*s).dump(),
            R"({"currentTime":null,"mode":"selected_range","range":{"end":null,"start":null},)"
            R"("scenes":[],"selectedIndices":[]})");
}

}  // namespace
}  // namespace velk::shell
