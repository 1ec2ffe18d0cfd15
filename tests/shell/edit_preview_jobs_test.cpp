// Editing assets, the dense preview and the background source cache over a
// fake engine held at gates: the assets matched by the selected input, one
// build per media, a reset that never waits for a scrub thread's lock, stale
// build ids, the failure log line, the workspace busy flag and the cache
// request's conditions.

#include "shell/edit_preview_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/reference_jobs.hpp"
#include "support/preview_fakes.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::Gate;
using velk::testing::ShellCalls;
using velk::testing::tick_until;
using velk::testing::wait_for;

namespace t = edit_preview_text;

// Duration and fps are the same for every caller, so two media in these tests differ by path
// alone.
MediaInfo media_at(const char* path) {
  MediaInfo m;
  m.path = path;
  m.duration = 4;
  m.fps = 25;
  return m;
}

// Shared by pointer between the test and the fake engine's lambda, so a build thread that outlives
// a local still has valid counters. The gate starts closed: a build stays in flight until a test
// opens it or cancels it.
struct Builds {
  std::atomic<int> started{0};
  std::atomic<bool> fail{false};
  Gate gate{false};
};

// A build counts itself, waits at the gate and then ends in one of three ways: cancelled, failed
// with "boom", or an empty atlas. Counting comes before the wait, so started includes builds that
// are cancelled later.
EngineFacade dense_engine(std::shared_ptr<Builds> b) {
  EngineFacade e;
  e.build_scrub_atlas = [b](const tools::ToolPaths&, const MediaInfo&,
                            const atlas::AtlasOptions& options, const fs::path&, const std::string&,
                            const std::string&, const CancelFlag& cancel,
                            const ProgressSender&) -> Result<atlas::AtlasResult> {
    ++b->started;
    EXPECT_TRUE(options.reuse_source);
    // Cancellation is checked before the fail flag, so a cancelled build reports the cancel text
    // even when fail is set.
    if (!b->gate.pass(cancel)) return fail("취소됨");
    if (b->fail) return fail("boom");
    return atlas::AtlasResult{};
  };
  // Success with an empty optional: there is no tile to show, and that is not an error.
  e.load_scrub_tile = [](previews::ScrubTileCache&, const atlas::AtlasResult&, double,
                         const CancelFlag&, bool) -> Result<std::optional<previews::ScrubTile>> {
    return std::optional<previews::ScrubTile>{};
  };
  return e;
}

// Boots a state whose asset job and dense build both stop at closed gates. The gates, counters and
// the reused flag are held by shared_ptr because the engine's lambdas keep copies on worker
// threads.
struct Fixture {
  std::shared_ptr<ShellCalls> calls = std::make_shared<ShellCalls>();
  std::shared_ptr<Builds> builds = std::make_shared<Builds>();
  std::shared_ptr<Gate> assets_gate = std::make_shared<Gate>(false);
  std::shared_ptr<std::atomic<bool>> reused = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<AppState> s;

  Fixture() {
    ShellServices svc = velk::testing::fake_services(calls);
    svc.engine = dense_engine(builds);
    // These two pollers are the functions under test, put in so that ticks collect dense results.
    // The scrub thumbnail job stays a counting fake.
    svc.poll_dense_preview = poll_dense_preview;
    svc.poll_workspace_previews = poll_workspace_previews;
    svc.engine.build_edit_assets = [g = assets_gate, r = reused](
                                       const tools::ToolPaths&, const MediaInfo& m,
                                       const fs::path& folder, const CancelFlag& cancel,
                                       const ProgressSender&) -> Result<previews::EditAssets> {
      EXPECT_EQ(folder.filename(), "edit-cache");
      if (!g->pass(cancel)) return fail("취소됨");
      previews::EditAssets a;
      // The proxy lies beside its input: /media/a.mp4 gives /media/proxy.mp4, the path the dense
      // preview is later expected to build from.
      a.proxy = m.path.parent_path() / "proxy.mp4";
      a.duration = m.duration;
      a.fps = m.fps;
      a.waveform = {0.5f};
      a.reused = r->load();
      return a;
    };
    // Answers for whatever path it is given, so the proxy can be probed without a file on disk.
    svc.engine.probe_media = [](const fs::path&, const fs::path& p, const CancelFlag&) {
      return Result<MediaInfo>(media_at(p.c_str()));
    };
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
    // The dense preview starts only with a loaded store, so one rooted at /state is put in after
    // the boot.
    s->settings.state_store = state::StateStore{"/state", state::default_state()};
  }
  // The gates open first, because a job still waiting there could not finish and the ticks would
  // run out. Ticking then collects both results while the state they are written to still exists.
  ~Fixture() {
    assets_gate->open();
    builds->gate.open();
    tick_until(*s, [&] { return !s->jobs.job.running && !s->preview.dense_preview.build.running; });
  }
};

// The result is compared with the input selected when it arrives. Here the job starts for a.mp4,
// b.mp4 is selected while it waits, and the finished assets of a.mp4 are dropped.
TEST(EditAssets, MatchedByTheSelectedInputAndTheSlotFreedEitherWay) {
  Fixture f;
  f.s->preview.reference_editor_media = media_at("/media/a.mp4");
  app_update(*f.s, msg::ReferenceEditAssets{});
  EXPECT_EQ(f.s->status.progress_label, t::kEditAssetsLabel);
  EXPECT_EQ(f.s->status.status_text, t::kEditAssetsStatus);
  // The job has to be inside the build before the selection changes, otherwise the test would not
  // show a change in mid-flight.
  ASSERT_TRUE(f.assets_gate->wait_arrived(1));
  f.s->preview.reference_editor_media = media_at("/media/b.mp4");
  f.assets_gate->open();
  ASSERT_TRUE(tick_until(*f.s, [&] { return !f.s->jobs.job.running; }));
  // The slot is emptied even though the result was not used, so the next job can start.
  EXPECT_FALSE(f.s->jobs.job.thread);
  EXPECT_FALSE(f.s->form.edit_assets) << "another input is selected now";
  EXPECT_EQ(f.s->status.status_text, t::kEditAssetsStatus);
}

// The assets gate is opened beforehand but the dense build's gate stays closed, so the dense
// preview is still running when it is checked. Built and reused assets differ in the status text
// alone.
TEST(EditAssets, BuiltOrReusedAssetsStartTheDensePreview) {
  for (bool reused : {false, true}) {
    SCOPED_TRACE(reused);
    Fixture f;
    f.reused->store(reused);
    f.assets_gate->open();
    f.s->preview.reference_editor_media = media_at("/media/a.mp4");
    const auto scrub_id = f.s->jobs.scrub_request_id;
    app_update(*f.s, msg::ReferenceEditAssets{});
    ASSERT_TRUE(tick_until(*f.s, [&] { return !f.s->jobs.job.running; }));
    EXPECT_EQ(f.s->status.status_text, reused ? t::kEditAssetsReused : t::kEditAssetsBuilt);
    ASSERT_TRUE(f.s->form.edit_assets);
    ASSERT_TRUE(f.s->preview.edit_media);
    EXPECT_EQ(f.s->preview.edit_media->path, "/media/proxy.mp4");
    EXPECT_EQ(*f.s->preview.waveform_peaks, std::vector<float>{0.5f});
    // Exactly one new scrub request: the id moves by one, and the thumbnail job is started once.
    EXPECT_EQ(f.s->jobs.scrub_request_id, scrub_id + 1);
    EXPECT_TRUE(f.s->preview.dense_preview.build.running);
    EXPECT_EQ(f.s->preview.dense_preview.source_path, fs::path("/media/proxy.mp4"));
    EXPECT_EQ(f.calls->count["start_scrub_thumbnail_job"], 1);
  }
}

// Works on a bare DensePreviewState without the app. The id rises with each new build, results are
// matched by it, and a medium that is building or loaded is not built again.
TEST(DensePreview, OneBuildPerMediaAndAResetNeverWaitsForAScrubLock) {
  auto builds = std::make_shared<Builds>();
  EngineFacade engine = dense_engine(builds);
  DensePreviewState d;
  const tools::ToolPaths tools{"/t/ffmpeg", "/t/ffprobe"};
  spawn_dense_preview(d, engine, tools, media_at("/m/a.mp4"), "/c", "local", "/m/a.mp4");
  const std::uint64_t first = d.build.id;
  spawn_dense_preview(d, engine, tools, media_at("/m/a.mp4"), "/c", "local", "/m/a.mp4");
  EXPECT_EQ(d.build.id, first) << "the same media while it builds";
  // The first build must have been entered before the reset cancels it, because the count of two
  // at the end includes it.
  ASSERT_TRUE(builds->gate.wait_arrived(1));

  // A scrub thread of the old build holds its lock through the reset.
  std::shared_ptr<Locked<previews::ScrubTileCache>> old_tiles = d.tile_cache;
  // The lock is held by the thread that makes the next call, so a reset that tried to lock the old
  // cache could not return. Swapping the pointer for a new cache needs no lock.
  std::unique_lock held(old_tiles->mutex);
  spawn_dense_preview(d, engine, tools, media_at("/m/b.mp4"), "/c", "local", "/m/b.mp4");
  EXPECT_EQ(d.build.id, first + 1);
  EXPECT_NE(d.tile_cache, old_tiles) << "the new build has a cache of its own";
  held.unlock();

  // A result of the old id is dropped while the new build goes on.
  ASSERT_TRUE(d.sender.send(DensePreviewResult{first, atlas::AtlasResult{}}));
  // An empty return means no build finished. The stale result neither clears running nor loads its
  // atlas.
  EXPECT_FALSE(poll_dense_state(d));
  EXPECT_TRUE(d.build.running);
  EXPECT_FALSE(d.loaded);

  builds->gate.open();
  std::optional<Result<void>> done;
  // A poll takes the result out of the channel, so the value is stored inside the condition
  // instead of being polled for again.
  ASSERT_TRUE(wait_for([&] { return (done = poll_dense_state(d)).has_value(); }));
  EXPECT_TRUE(*done);
  ASSERT_TRUE(d.loaded);
  EXPECT_EQ(d.loaded->media_path, "/m/b.mp4");
  spawn_dense_preview(d, engine, tools, media_at("/m/b.mp4"), "/c", "local", "/m/b.mp4");
  EXPECT_EQ(d.build.id, first + 1) << "the loaded atlas is kept";
  // One build for a.mp4 and one for b.mp4; the repeated calls for each added none.
  EXPECT_EQ(builds->started, 2);
}

TEST(DensePreview, AFailureIsLoggedAndTheStatusLineKept) {
  Fixture f;
  f.builds->fail = true;
  f.builds->gate.open();
  f.s->preview.edit_media = media_at("/media/proxy.mp4");
  start_dense_preview_cache(*f.s);
  ASSERT_TRUE(f.s->preview.dense_preview.build.running);
  // Written after the start, so the later comparison catches anything the failure would put on the
  // status line.
  f.s->status.status_text = "그대로";
  ASSERT_TRUE(tick_until(*f.s, [&] { return !f.s->preview.dense_preview.build.running; }));
  EXPECT_EQ(f.s->status.log_lines.back(), "미리보기 보조 캐시: boom");
  EXPECT_EQ(f.s->status.status_text, "그대로");
  EXPECT_FALSE(f.s->preview.dense_preview.loaded);

  // Without a loaded store nothing starts.
  f.s->settings.state_store = std::string("no store");
  // A path that has not been tried yet, so the missing store is what keeps the build from
  // starting, not an earlier attempt.
  f.s->preview.edit_media = media_at("/media/other.mp4");
  start_dense_preview_cache(*f.s);
  EXPECT_FALSE(f.s->preview.dense_preview.build.running);
}

// Goes through three states: no workspace, a workspace with an idle preview, and one that builds.
TEST(WorkspacePreviews, BusyWhileASavedWorkspaceBuilds) {
  Fixture f;
  EXPECT_FALSE(workspace_preview_busy(*f.s)) << "no saved workspace";
  // Indexing creates the Grid entry, and the reference is used again below to start and check its
  // own dense preview, which is separate from the one in the main preview state.
  Workspace& ws = f.s->nav.workspaces[WorkflowMode::Grid];
  EXPECT_FALSE(workspace_preview_busy(*f.s));
  spawn_dense_preview(ws.dense_preview, f.s->services->engine, *f.s->tools.tool_paths,
                      media_at("/m/a.mp4"), "/c", "local", "");
  EXPECT_TRUE(workspace_preview_busy(*f.s));
  f.builds->gate.open();
  ASSERT_TRUE(tick_until(*f.s, [&] { return !workspace_preview_busy(*f.s); }));
  EXPECT_TRUE(ws.dense_preview.loaded) << "polled on the tick";
}

TEST(SourceCache, RequestedOnlyForTheLoadedLinkWithFiniteTimes) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
    bool same_link;
    Tab tab;
    bool requested;
  };
  // The first row meets all the conditions and each later row breaks one. NaN and inf are there
  // because they can be read as floating-point numbers, so parsing alone would not turn them away.
  const Case cases[] = {
      {"loaded, idle, numbers", "1", "3", true, Tab::Reference, true},
      {"NaN IN", "NaN", "3", true, Tab::Reference, false},
      {"inf OUT", "1", "inf", true, Tab::Reference, false},
      {"link changed", "1", "3", false, Tab::Reference, false},
      {"another tab", "1", "3", true, Tab::Convert, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.s->nav.tab = c.tab;
    f.s->form.reference_link_text = "https://www.youtube.com/watch?v=abcdefghijk";
    f.s->preview.reference_preview.link_text =
        c.same_link ? f.s->form.reference_link_text : "https://www.youtube.com/watch?v=other";
    metadata::Metadata m;
    m.duration = 20;
    // With a duration of 20 the range from 1 to 3 lies inside the clip, so the length is no reason
    // for a refusal.
    f.s->preview.reference_preview.metadata = m;
    f.s->form.trim_start_text = c.in;
    f.s->form.trim_end_text = c.out;
    sync_background_source_cache(*f.s);
    EXPECT_EQ(f.s->preview.reference_cache_request.has_value(), c.requested);
    if (c.requested) {
      // The request is also handed to the background cache, with its root below the store's /state
      // folder.
      ASSERT_TRUE(f.s->preview.background_cache);
      ASSERT_TRUE(f.s->preview.background_cache->request);
      EXPECT_EQ(f.s->preview.background_cache->request->cache_root,
                fs::path("/state/reference-source-cache"));
    }
  }
}

// The fixture's /state root is gone once the store holds an error text, so the four names resolve
// below the fallback state folder instead.
TEST(CacheRoots, WithoutAStoreEveryCacheLiesInTheStateFolder) {
  Fixture f;
  f.s->settings.state_store = std::string("schema mismatch");
  for (std::string_view name :
       {"reference-cache", "edit-cache", "scene-cut-cache", "reference-source-cache"}) {
    EXPECT_EQ(state_cache_folder(*f.s, name), fs::path("/nonexistent-velk-state") / name);
  }
}

}  // namespace
}  // namespace velk::shell
