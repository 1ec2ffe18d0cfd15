// test-labels: tools
// The Reference jobs on the real engine and ffmpeg, with a fake yt-dlp that
// answers the metadata and "downloads" an ffmpeg-made clip: the fetch for
// editing, its atlas and a scrub answered from a tile; editing assets built
// then reused; three colour shots found; their clips in the library; a
// refused link that starts no yt-dlp.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "downloads/reference_link.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/edit_preview_jobs.hpp"
#include "shell/link_preview.hpp"
#include "shell/reference_jobs.hpp"
#include "shell/shell_services.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/preview_fakes.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::FakeYtDlp;
using velk::testing::pump_until;
using velk::testing::quote;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;

// The tests send the messages a user would cause to a state booted on the default services, and
// wait for the job slot to come free before they read the status, the form and the files on disk.
// Links are answered by FakeYtDlp, which also records its runs, so a test can tell whether a
// process was started at all. Local clips skip the link and enter through MediaPicked. The dense
// preview build and the scrub run outside the job slot and have waits of their own.
constexpr const char* kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// The members are declared in the order they depend on each other: the folder, then the variable
// that points into it, then the state that is booted under that variable. Destruction runs the
// other way round.
struct Desktop {
  TempFolder tmp;
  ScopedEnv state_dir{"VELK_STATE_DIR", (tmp / "state").string()};
  std::unique_ptr<AppState> s;
  Desktop() {
    fs::create_directories(tmp / "state");
    fs::create_directories(tmp / "out");
    s = app_boot(std::make_shared<const ShellServices>(default_services())).state;
    s->form.explicit_output_dir = tmp / "out";
    // The link preview looks the link up through the fake yt-dlp; its
    // thumbnails would come from the video site, which tests never reach.
    downloads::PreviewServices offline = downloads::default_preview_services();
    offline.direct_thumbnail = [](const std::string&,
                                  const CancelFlag&) -> Result<downloads::RgbaImage> {
      return fail("offline");
    };
    // Both thumbnail routes get the same failing function, so neither can reach the network.
    offline.thumbnail_url = offline.direct_thumbnail;
    s->preview.reference_preview = new_link_preview(std::move(offline));
  }
  // The running flag and the thread are both checked, because a job counts as over only once its
  // thread has been collected too; the next message then finds a free slot.
  bool idle() {
    return pump_until(*s, [&] { return !s->jobs.job.running && !s->jobs.job.thread; });
  }
};

// Makes a 3 s clip with a sine tone as its audio track and returns the shell's exit status, 0 on
// success. The video argument goes into the command unquoted, so it must be a filter string
// without spaces or shell characters.
int make_clip(const fs::path& out, const char* video) {
  return sh(
      fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i {} -f lavfi -i "
                  "sine=frequency=440:sample_rate=44100 -t 3 -shortest -c:v libx264 "
                  "-preset ultrafast -pix_fmt yuv420p -c:a aac {}",
                  video, quote(out)));
}

TEST(ReferenceJobsE2E, AFetchedReferenceIsEditedAndScrubbedFromItsAtlas) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  ASSERT_TRUE(d.s->tools.tool_paths) << d.s->tools.tool_paths.error();
  ASSERT_TRUE(store_of(*d.s));
  const fs::path clip = d.tmp / "clip.mp4";
  ASSERT_EQ(make_clip(clip, "testsrc2=size=320x240:rate=25"), 0);
  const fs::path json = d.tmp / "meta.json";
  // The stream is a temporary that is closed at the end of this statement, so the JSON is complete
  // on disk before the fake reads it. The id equals the v value in kLink.
  std::ofstream(json) << R"({"id": "abcdefghijk", "title": "Clip", "duration": 3.0, )"
                      << R"("webpage_url": ")" << kLink << R"("})";
  FakeYtDlp ytdlp(d.tmp.path());
  ytdlp.set("FAKE_YTDLP_OUT", json.string());
  ytdlp.set("FAKE_YTDLP_CLIP", clip.string());
  AppState& s = *d.s;
  (void)app_update(s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Reference)});
  (void)app_update(s, msg::ReferenceLinkEdited{kLink});
  (void)app_update(s, msg::ReferenceEditDownload{});
  ASSERT_TRUE(d.idle());
  ASSERT_EQ(s.status.status_text, reference_jobs_text::kFetchReady);
  ASSERT_TRUE(s.form.edit_assets);
  EXPECT_EQ(s.form.trim_end_text, "3.000000");
  EXPECT_EQ(s.preview.filmstrip_frames->size(), s.form.edit_assets->filmstrip.size());
  ASSERT_TRUE(s.preview.edit_media);
  // The proxy and the editing media belong under the state folder, not in the chosen output
  // folder.
  for (const fs::path& p : {s.form.edit_assets->proxy, s.preview.edit_media->path})
    EXPECT_TRUE(p.native().starts_with((d.tmp / "state").native())) << p;

  // idle() does not cover this build, and without a loaded atlas the drag below could not be
  // answered at once.
  ASSERT_TRUE(pump_until(s, [&] { return !s.preview.dense_preview.build.running; }));
  ASSERT_TRUE(s.preview.dense_preview.loaded) << s.status.log_lines.back();
  // Clearing the frame first means that the one seen after the drag can only come from that drag.
  s.preview.preview_frame.reset();
  (void)app_update(s, msg::TimelineDragged{0.0, 0});
  EXPECT_TRUE(s.preview.preview_frame) << "answered from the warmed tile, before any tick";
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.scrub.running; }));
}

TEST(ReferenceJobsE2E, LocalEditAssetsScenesAndTheirClips) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  AppState& s = *d.s;
  const fs::path shots = d.tmp / "shots.mp4";
  ASSERT_EQ(velk::testing::make_three_shot_clip(shots), 0);
  (void)app_update(s, msg::MediaPicked{std::vector<fs::path>{shots}});
  // The probe fills reference_editor_media, which the editing and scene messages below work on.
  ASSERT_TRUE(pump_until(s, [&] { return !s.jobs.probe.running; }));
  ASSERT_TRUE(s.preview.reference_editor_media);

  (void)app_update(s, msg::ReferenceEditAssets{});
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(s.status.status_text, edit_preview_text::kEditAssetsBuilt);
  // The first build is left to finish before the same request is sent again, so the second one
  // meets complete assets and reports reuse.
  ASSERT_TRUE(pump_until(s, [&] { return !s.preview.dense_preview.build.running; }));
  (void)app_update(s, msg::ReferenceEditAssets{});
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(s.status.status_text, edit_preview_text::kEditAssetsReused);

  (void)app_update(s, msg::AnalyzeScenes{});
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(s.status.status_text, "씬 분석 완료 · 3개");
  ASSERT_EQ(s.form.scenes.size(), 3u);

  // No scene is unchecked after the analysis, so this scope covers all three and three clips are
  // expected.
  s.form.scene_export_scope = "checked_scenes";
  (void)app_update(s, msg::ExportScenes{});
  ASSERT_TRUE(d.idle());
  ASSERT_TRUE(s.form.output_target) << s.status.status_text;
  std::size_t clips = 0;
  // Only .mp4 files count, so anything else the export writes beside the clips does not change the
  // number.
  for (const auto& entry : fs::directory_iterator(*s.form.output_target))
    if (entry.path().extension() == ".mp4") ++clips;
  EXPECT_EQ(clips, 3u);
  const state::StateStore* store = store_of(s);
  ASSERT_NE(store, nullptr);
  EXPECT_GE(store->state.library.size(), 3u) << s.status.status_text;
}

TEST(ReferenceJobsE2E, ARefusedLinkShowsTheReadersMessageAndRunsNoYtDlp) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Desktop d;
  FakeYtDlp ytdlp(d.tmp.path());
  AppState& s = *d.s;
  const std::string refused = "ftp://example.invalid/video";
  // The expected text is taken from the parser itself, so the test holds the two paths to the same
  // message without fixing its wording.
  auto reader = downloads::parse_reference_link(refused);
  ASSERT_FALSE(reader);
  (void)app_update(s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Reference)});
  (void)app_update(s, msg::ReferenceLinkEdited{refused});
  (void)app_update(s, msg::ReferenceEditDownload{});
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(s.status.status_text, reader.error());
  (void)app_update(s, msg::StartDownload{});
  ASSERT_TRUE(d.idle());
  EXPECT_EQ(s.status.status_text, reader.error());
  // An empty run list shows that both messages were refused before a process was started.
  EXPECT_TRUE(ytdlp.runs().empty());
}

TEST(ReferenceJobsE2E, AFailingOrCancelledYtDlpFreesTheSlot) {
  VELK_REQUIRE_TOOL("ffmpeg");
  // Both endings must free the slot: a process that exits with an error, and one that is still
  // running when the user cancels.
  for (bool sleeps : {false, true}) {
    SCOPED_TRACE(sleeps ? "sleeps, cancelled" : "fails");
    Desktop d;
    FakeYtDlp ytdlp(d.tmp.path());
    ytdlp.set(sleeps ? "FAKE_YTDLP_SLEEP" : "FAKE_YTDLP_FAIL",
              sleeps ? "1" : "ERROR: Video unavailable");
    AppState& s = *d.s;
    (void)app_update(s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Reference)});
    (void)app_update(s, msg::ReferenceLinkEdited{kLink});
    (void)app_update(s, msg::ReferenceEditDownload{});
    if (sleeps) {
      // Waiting for the recorded run makes the cancel hit a live process; sent earlier, it could
      // end the job before yt-dlp had started.
      ASSERT_TRUE(velk::testing::wait_for([&] { return !ytdlp.runs().empty(); }));
      (void)app_update(s, msg::CancelJob{});
    }
    ASSERT_TRUE(d.idle());
    // The status must have moved on from the text shown while fetching, so a failure is not left
    // looking like work in progress.
    EXPECT_NE(s.status.status_text, reference_jobs_text::kFetchStatus);
    if (sleeps) {
      EXPECT_EQ(s.status.status_text, "취소됨");
    }
    EXPECT_FALSE(s.form.edit_assets);
  }
}

}  // namespace
}  // namespace velk::shell
