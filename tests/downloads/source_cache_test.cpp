// test-labels: tools
// The 1080p reference source cache, its segment export, the background fill
// and the scene export's adapter, with a fake yt-dlp handing over clips made
// by the real ffmpeg.

#include "downloads/source_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_ytdlp.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::downloads {
namespace {

namespace fs = std::filesystem;
namespace msg = source_cache_text;
using testing::quote;
using testing::TempFolder;

// Runs the source cache on real files: ffmpeg makes short clips once per suite, and a fake yt-dlp
// hands them over as downloads. The fake's list of runs shows whether a call downloaded or reused
// what was there. A returned CachedSource keeps its profile locked while it lives, so a test must
// drop one before it asks for the same profile again. The fixtures collect the progress events of
// the latest call, and the segment export tests build on the same fixture with their own run
// helper.
const std::string kLink = "https://www.youtube.com/watch?v=abcdefghijk";
const std::string kId = "abcdefghijk";

TEST(SourceCacheNames, ProfilesAndRoots) {
  EXPECT_EQ(source_cache_profile(std::nullopt), "1080-v1");
  // The two groups are the bit patterns of start and end as doubles, in hex: 0.0 is all zeros and
  // 10.0 is 4024000000000000. Nothing is rounded, so even neighbouring doubles get separate
  // profiles.
  EXPECT_EQ(source_cache_profile(DownloadRange{0.0, 10.0}),
            "1080-range-v1-0000000000000000-4024000000000000");
  EXPECT_EQ(source_cache_profile(DownloadRange{1.5, 10.0}),
            "1080-range-v1-3ff8000000000000-4024000000000000");
  // A time a hair away is another profile.
  EXPECT_NE(source_cache_profile(DownloadRange{0.0, 10.0}),
            source_cache_profile(DownloadRange{0.0, 10.000000000000002}));

  // The root is a sibling of the given folder: /a/b gives /a/reference-source-cache, and a
  // trailing slash changes nothing. "/" and "" have no name to replace and fall back to the
  // current folder.
  struct Case {
    fs::path folder;
    fs::path root;
  };
  for (const Case& c : std::vector<Case>{{"/", "./reference-source-cache"},
                                         {"", "./reference-source-cache"},
                                         {"name", "reference-source-cache"},
                                         {"/a/b", "/a/reference-source-cache"},
                                         {"/a", "/reference-source-cache"},
                                         {"a/b/", "a/reference-source-cache"}}) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(source_cache_root(c.folder), c.root);
  }
}

TEST(SourceCacheManifestFile, CompactInFieldOrderAndStrictOnReading) {
  const std::string text = write_source_cache_manifest({"1080-v1", kId, 1234, 3.02});
  EXPECT_EQ(text, R"({"profile":"1080-v1","id":"abcdefghijk","bytes":1234,"duration":3.02})");
  // White space after the object is accepted; the size limit test relies on this for its padding.
  auto back = read_source_cache_manifest(text + "  \n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->duration, 3.02);
  EXPECT_EQ(back->bytes, 1234u);
  // Column 34 is the closing brace, where the reader learns that a field is missing.
  EXPECT_EQ(read_source_cache_manifest(R"({"profile":"a","id":"b","bytes":1})").error(),
            "missing field `duration` at line 1 column 34");
  // Column 24 is the end of the second "profile" key, so the repeat is refused before its value is
  // read, even though both values are equal.
  EXPECT_EQ(
      read_source_cache_manifest(R"({"profile":"a","profile":"a","id":"b","bytes":1,"duration":1})")
          .error(),
      "duplicate field `profile` at line 1 column 24");
}

struct Clips {
  TempFolder folder;
  fs::path three;  // 3 s
  fs::path two;    // 2 s
  fs::path six;    // 6 s
};
// Shared by the tests of one suite, and null when ffmpeg or ffprobe is absent.
Clips* clips = nullptr;

class SourceCache : public ::testing::Test {
 protected:
  // The derived fixture inherits this, so it runs again for that suite with a fresh set of clips.
  // An absent tool makes it return early, and SetUp then deals with that for each test.
  static void SetUpTestSuite() {
    if (!testing::have_tool("ffmpeg") || !testing::have_tool("ffprobe")) return;
    clips = new Clips;
    // Makes a 25 frames per second test picture with a sine tone, cut at the given seconds, and
    // returns the shell's exit status, where 0 is success.
    auto make = [](const fs::path& out, int seconds) {
      return testing::sh(
          "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
          "-i sine -t " +
          std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p -c:a aac -ar 44100 " +
          quote(out));
    };
    clips->three = clips->folder / "three.mp4";
    clips->two = clips->folder / "two.mp4";
    clips->six = clips->folder / "six.mp4";
    ASSERT_EQ(make(clips->three, 3), 0);
    ASSERT_EQ(make(clips->two, 2), 0);
    ASSERT_EQ(make(clips->six, 6), 0);
  }
  static void TearDownTestSuite() {
    delete clips;
    clips = nullptr;
  }

  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    ASSERT_NE(clips, nullptr);
    tools_.ffmpeg = testing::which("ffmpeg");
    tools_.ffprobe = testing::which("ffprobe");
    fake_ = std::make_unique<testing::FakeYtDlp>(work_.path());
    // The default download is the 3 s clip; tests that need another length set this again.
    fake_->set("FAKE_YTDLP_CLIP", clips->three.string());
    // The folder is named but not made, so a test can check that a refused call leaves it absent.
    root_ = work_ / "cache";
  }

  // Asks for kLink in this test's cache and keeps the progress events. The result holds the
  // profile's lock, so a caller that stores it blocks the next call until it is dropped.
  Result<CachedSource> ensure(double expected,
                              const std::optional<DownloadRange>& range = std::nullopt) {
    auto [tx, rx] = make_progress_channel();
    auto r =
        ensure_reference_source(tools_, kLink, expected, root_, range, false, CancelFlag(), tx);
    // Gives up this function's sender before the events are drained.
    tx = ProgressSender();
    // Replaces the events of the call before, so saw_stage and saw_log speak of the latest call
    // alone.
    events_ = testing::drain(rx);
    return r;
  }

  bool saw_stage(std::string_view text) const {
    for (const ProgressEvent& e : events_) {
      if (auto* s = std::get_if<event::Stage>(&e); s && s->text == text) return true;
    }
    return false;
  }
  bool saw_log(std::string_view text) const {
    for (const ProgressEvent& e : events_) {
      if (auto* l = std::get_if<event::Log>(&e); l && l->text == text) return true;
    }
    return false;
  }

  // Declared first and so destroyed last, after the fake that was given its path.
  TempFolder work_;
  tools::ToolPaths tools_;
  std::unique_ptr<testing::FakeYtDlp> fake_;
  fs::path root_;
  std::vector<ProgressEvent> events_;
};

TEST_F(SourceCache, DownloadsOnceThenReusesWithoutYtDlp) {
  auto first = ensure(3.0);
  ASSERT_TRUE(first) << first.error();
  const fs::path profile = root_ / kId / "1080-v1";
  EXPECT_EQ(first->media.path, profile / "source.mp4");
  EXPECT_NEAR(first->media.duration, 3.0, 0.1);
  EXPECT_TRUE(saw_stage(msg::kStageDownload));
  EXPECT_TRUE(saw_stage(msg::kStageCheck));
  EXPECT_EQ(testing::names_in(profile), (std::vector<std::string>{"manifest.json", "source.mp4"}));
  // The lock file lies beside the profile folder, not inside it, and stays after the download.
  EXPECT_EQ(testing::names_in(root_ / kId), (std::vector<std::string>{"1080-v1", "1080-v1.lock"}));
  auto manifest = read_source_cache_manifest(testing::read_file(profile / "manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->profile, "1080-v1");
  EXPECT_EQ(manifest->id, kId);
  EXPECT_EQ(manifest->bytes, fs::file_size(profile / "source.mp4"));
  EXPECT_EQ(manifest->duration, first->media.duration);
  ASSERT_EQ(fake_->runs().size(), 1u);

  // While the first record lives the profile is busy, at once.
  auto busy = ensure(3.0);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), msg::kBusy);
  // Opening without a download respects the lock too: it returns nothing while the record is held.
  EXPECT_FALSE(open_cached_reference_source(tools_, kLink, 3.0, root_, CancelFlag()));
  // Overwriting the result destroys the record and with it the hold on the profile.
  first = fail(std::string());

  // 3.4 s against a source of about 3.0 s is 0.4 s off and still matches; 3.6 s below does not.
  auto again = ensure(3.4);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(saw_stage(msg::kStageReuse));
  EXPECT_FALSE(saw_stage(msg::kStageDownload));
  EXPECT_EQ(fake_->runs().size(), 1u);
  again = fail(std::string());

  auto opened = open_cached_reference_source(tools_, kLink, 3.0, root_, CancelFlag());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->media.path, fs::canonical(profile / "source.mp4"));
  // A duration 0.6 s away does not match the cached source.
  opened.reset();
  EXPECT_FALSE(open_cached_reference_source(tools_, kLink, 3.6, root_, CancelFlag()));
}

TEST_F(SourceCache, InvalidProfileFolderBlocksItsProfileUntouched) {
  // The result is a temporary that dies with this statement, so the profile is free for the calls
  // that follow.
  ASSERT_TRUE(ensure(3.0));
  const fs::path manifest = root_ / kId / "1080-v1" / "manifest.json";
  const std::string good = testing::read_file(manifest);

  // Exactly 4096 bytes (padded with white space) passes; one more does not.
  testing::write_file(manifest, good + std::string(4096 - good.size(), ' '));
  EXPECT_TRUE(ensure(3.0));
  testing::write_file(manifest, good + std::string(4097 - good.size(), ' '));
  // Kept to show that the refused call did not rewrite the manifest, not even with the same bytes.
  const auto before = fs::last_write_time(manifest);
  auto r = ensure(3.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kUnreadable);
  EXPECT_EQ(testing::read_file(manifest).size(), 4097u);
  EXPECT_EQ(fs::last_write_time(manifest), before);
  EXPECT_EQ(testing::names_in(root_ / kId / "1080-v1"),
            (std::vector<std::string>{"manifest.json", "source.mp4"}));
  // Still the first download: an unreadable profile is reported, not fetched again.
  EXPECT_EQ(fake_->runs().size(), 1u);

  // source.mp4 one byte longer than the manifest says.
  testing::write_file(manifest, good);
  {
    // The inner block closes the stream, so the extra byte is in the file before the size is
    // compared with the manifest.
    std::ofstream grow(root_ / kId / "1080-v1" / "source.mp4", std::ios::app | std::ios::binary);
    grow << '\0';
  }
  EXPECT_EQ(ensure(3.0).error(), msg::kUnreadable);
}

TEST_F(SourceCache, RefusalsBeforeAnythingIsMade) {
  EXPECT_EQ(ensure(0.0).error(), download_text::kBadDuration);
  // A duration of zero is refused before the cache root is made.
  EXPECT_FALSE(fs::exists(root_));
  // No lock file: nothing opened, nothing created.
  fs::create_directories(root_ / kId / "1080-v1");
  EXPECT_FALSE(open_cached_reference_source(tools_, kLink, 3.0, root_, CancelFlag()));
  // The open did not make the lock file it was missing.
  EXPECT_EQ(testing::names_in(root_ / kId), (std::vector<std::string>{"1080-v1"}));
  // An entry that is a link.
  fs::create_directory(work_ / "elsewhere");
  // The entry folder for this id is a link to a folder outside the cache. The call must refuse it
  // and write nothing through it.
  fs::create_directory_symlink(work_ / "elsewhere", root_ / "ABCDEFGHIJK");
  auto r = ensure_reference_source(tools_, "https://www.youtube.com/watch?v=ABCDEFGHIJK", 3.0,
                                   root_, std::nullopt, false, CancelFlag(), ProgressSender());
  EXPECT_EQ(r.error(), msg::kEntryIsLink);
  EXPECT_TRUE(testing::names_in(work_ / "elsewhere").empty());
  EXPECT_TRUE(fake_->runs().empty());
}

TEST_F(SourceCache, ShortDownloadLeavesNoProfileOrStagingFolder) {
  // The clip lasts about 3 s, so 3.7 s is 0.7 s off and the finished download is rejected. The
  // lock file is all that stays.
  auto r = ensure(3.7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kLengthMismatch);
  EXPECT_EQ(testing::names_in(root_ / kId), (std::vector<std::string>{"1080-v1.lock"}));
}

TEST_F(SourceCache, SecondCallerOfOneProfileIsBusyAtOnce) {
  // The download waits until the test lets it go, so the first caller
  // certainly holds the profile while the second asks.
  const fs::path started = work_ / "started";
  const fs::path release = work_ / "release";
  // A run with --output in its arguments creates the started file and polls for the release file
  // before going on. Every other run passes straight to the fake with its arguments unchanged.
  const fs::path gate = testing::write_script(
      work_ / "gated-yt-dlp",
      "case \"$*\" in *--output*) : > " + quote(started) + "; while [ ! -e " + quote(release) +
          " ]; do sleep 0.05; done ;; esac\nexec " + quote(fake_->script()) + " \"$@\"\n");
  fake_->set("VELK_YT-DLP", gate.string());
  Result<CachedSource> first = fail(std::string());
  // Ends the polling loop if the first caller returns without ever starting a download; otherwise
  // the test would hang.
  std::atomic<bool> done{false};
  std::thread holder([&] {
    // Written on the holder thread and read by the test after join, so it needs no lock.
    first = ensure_reference_source(tools_, kLink, 3.0, root_, std::nullopt, false, CancelFlag(),
                                    ProgressSender());
    done = true;
  });
  while (!fs::exists(started) && !done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!fs::exists(started)) {
    // Joined before FAIL leaves the function, since destroying a joinable std::thread ends the
    // process.
    holder.join();
    FAIL() << "the download never started: " << (first ? std::string() : first.error());
  }
  // The release file is not there yet, so the first caller still holds the profile. If this call
  // waited for the lock instead of failing, the test would never get past it.
  auto second = ensure_reference_source(tools_, kLink, 3.0, root_, std::nullopt, false,
                                        CancelFlag(), ProgressSender());
  // Release and join come before the assertions, because a failed ASSERT returns at once and would
  // leave the thread running.
  testing::write_file(release, "");
  holder.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), msg::kBusy);
  ASSERT_TRUE(first) << first.error();
}

TEST_F(SourceCache, BackgroundFillLimits) {
  CancelFlag cancelled;
  // Set in advance, so the answer kCancelled means that a request passed the limit checks, without
  // any download.
  cancelled.set();
  // A whole video may last 300 s but not 301, and a duration of 0 counts as too large. With a
  // range its length counts instead: 10 to 130 is 120 s and passes in a 600 s video, 120.5 s does
  // not. The range may end 0.0005 s past the video but not 0.002 s, and a reversed range or a
  // negative start is a bad range.
  struct Case {
    double duration;
    std::optional<DownloadRange> range;
    std::string_view want;
  };
  // Within the limits the fill reaches the cache, which stops at the flag.
  const std::vector<Case> cases = {
      {301.0, std::nullopt, msg::kBackgroundTooLarge},
      {300.0, std::nullopt, download_text::kCancelled},
      {0.0, std::nullopt, msg::kBackgroundTooLarge},
      {600.0, DownloadRange{10.0, 130.0}, download_text::kCancelled},
      {600.0, DownloadRange{10.0, 130.5}, msg::kBackgroundTooLarge},
      {100.0, DownloadRange{90.0, 100.0005}, download_text::kCancelled},
      {100.0, DownloadRange{90.0, 100.002}, msg::kBackgroundBadRange},
      {100.0, DownloadRange{20.0, 10.0}, msg::kBackgroundBadRange},
      {100.0, DownloadRange{-1.0, 10.0}, msg::kBackgroundBadRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    auto r = prepare_background_source(tools_, kLink, c.duration, c.range, root_, cancelled,
                                       ProgressSender());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  EXPECT_TRUE(fake_->runs().empty());
}

class SegmentExport : public SourceCache {
 protected:
  // Exports start to end of kLink as H.264 and keeps the events as ensure does. The duration is
  // the video's known length and may be absent.
  Result<fs::path> run(double start, double end, const fs::path& output,
                       std::optional<double> duration = 6.0) {
    SegmentEncode encode;
    encode.codec = Codec::H264;
    auto [tx, rx] = make_progress_channel();
    auto r = export_reference_segment(tools_, kLink, duration, start, end, output, encode, root_,
                                      CancelFlag(), tx);
    tx = ProgressSender();
    events_ = testing::drain(rx);
    return r;
  }
};

TEST_F(SegmentExport, RangeSourceFirstWhileNoWholeVideoIsCached) {
  // The 2 s clip matches the length of the range 1.0 to 3.0, as a download of just that section
  // would.
  fake_->set("FAKE_YTDLP_CLIP", clips->two.string());
  auto r = run(1.0, 3.0, work_ / "cut.mp4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(testing::probed_seconds(tools_.ffprobe, *r), 2.0, 0.1);
  // Only the range's profile and its lock exist; the whole video was not fetched.
  EXPECT_EQ(testing::names_in(root_ / kId),
            (std::vector<std::string>{source_cache_profile(DownloadRange{1.0, 3.0}),
                                      source_cache_profile(DownloadRange{1.0, 3.0}) + ".lock"}));
  EXPECT_FALSE(saw_log(msg::kRangeFallback));
  ASSERT_EQ(fake_->runs().size(), 1u);
}

TEST_F(SegmentExport, FallsBackToTheWholeVideoOnceAndReusesIt) {
  fake_->set("FAKE_YTDLP_CLIP", clips->six.string());
  // Makes the fake refuse a section download, which forces the second attempt.
  fake_->set("FAKE_YTDLP_NO_SECTIONS", "1");
  auto r = run(1.0, 3.0, work_ / "first.mp4");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(saw_log(msg::kRangeFallback));
  EXPECT_NEAR(testing::probed_seconds(tools_.ffprobe, *r), 2.0, 0.1);
  EXPECT_TRUE(fs::is_directory(root_ / kId / "1080-v1"));
  const std::size_t runs = fake_->runs().size();
  EXPECT_EQ(runs, 2u);  // the refused range, then the whole video

  // Any later range reuses the whole video; a range past the end of the
  // (slightly shorter) source stops at the source's end.
  auto later = run(4.5, 6.0005, work_ / "later.mp4", 6.0);
  ASSERT_TRUE(later) << later.error();
  // The cut runs from 4.5 s to the source's end near 6 s, so about 1.5 s comes out.
  EXPECT_NEAR(testing::probed_seconds(tools_.ffprobe, *later), 1.5, 0.1);
  // With the whole video cached no range is tried, so there is nothing to fall back from.
  EXPECT_FALSE(saw_log(msg::kRangeFallback));
  EXPECT_EQ(fake_->runs().size(), runs);
}

TEST_F(SegmentExport, BadRequestsRunNoTool) {
  testing::write_file(work_ / "taken.mp4", "keep");
  // In order: an output that exists, no known duration, an empty range, a negative start, and an
  // end 0.002 s past the video. An end 0.0005 s past it is accepted, as the fallback test shows.
  struct Case {
    double start, end;
    fs::path output;
    std::optional<double> duration;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {1.0, 2.0, work_ / "taken.mp4", 6.0, msg::kBadExport},
      {1.0, 2.0, work_ / "a.mp4", std::nullopt, msg::kNoPreviewDuration},
      {2.0, 2.0, work_ / "a.mp4", 6.0, msg::kBadExport},
      {-0.5, 2.0, work_ / "a.mp4", 6.0, msg::kBadExport},
      {1.0, 6.002, work_ / "a.mp4", 6.0, msg::kBadExport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    auto r = run(c.start, c.end, c.output, c.duration);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // The file that was already there is not overwritten.
  EXPECT_EQ(testing::read_file(work_ / "taken.mp4"), "keep");
  EXPECT_TRUE(fake_->runs().empty());
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(SourceCache, SceneExportCutsClipsFromTheCachedSource) {
  const nlohmann::json selection = {
      {"mode", "all_scenes"},
      {"scenes",
       nlohmann::json::array({{{"start", 0}, {"end", 1}}, {{"start", 1.5}, {"end", 3}}})}};
  const fs::path out = work_ / "scenes";
  // The last argument is the function the export calls to get the source and its hold.
  auto done = export_scene_clips(tools_, scene_source::Reference{kLink, "Ref", 3.0}, selection,
                                 SceneExportOptions{}, out, root_, CancelFlag(), ProgressSender(),
                                 ensure_held_reference_source);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->report["success"]);
  ASSERT_EQ(done->report["results"].size(), 2u);
  for (const auto& item : done->report["results"]) {
    const fs::path clip = item["outputPath"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(clip)) << clip;
  }
  // The name carries the title, the shot number and both times in milliseconds with nine digits:
  // 1.5 s is 000001500 and 3 s is 000003000.
  EXPECT_NEAR(testing::probed_seconds(tools_.ffprobe, out / "Ref_shot_002_000001500-000003000.mp4"),
              1.5, 0.1);
  // The export dropped its hold: the source opens again.
  EXPECT_TRUE(open_cached_reference_source(tools_, kLink, 3.0, root_, CancelFlag()));
}

TEST_F(SourceCache, EditFetchFromASeededWholeVideoSourceRunsNoYtDlp) {
  const fs::path root = work_ / "state" / "reference-cache";
  // Points the fixture at the folder derived from root, so that ensure fills the very cache the
  // fetch will look in.
  root_ = source_cache_root(root);
  EXPECT_EQ(root_, work_ / "state" / "reference-source-cache");
  ASSERT_TRUE(ensure(3.0));
  // Counted after the seeding, so any further run must come from the fetch.
  const std::size_t seeded = fake_->runs().size();
  metadata::Metadata known;
  known.id = kId;
  known.title = "Clip";
  known.duration = 3.0;
  auto got = previews::fetch_reference_for_edit(tools_, edit_reference_services(), kLink, known,
                                                root, CancelFlag(), ProgressSender());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(fake_->runs().size(), seeded);
  // The edit gets the cached file itself, by its canonical path.
  EXPECT_EQ(got->source.path, fs::canonical(root_ / kId / "1080-v1" / "source.mp4"));
  EXPECT_NEAR(*got->metadata.duration, 3.0, 0.1);
  // No copy of the video was put in the references folder.
  EXPECT_TRUE(testing::names_in(root / "references" / kId).empty());
  // The fetch released the source when it returned.
  EXPECT_TRUE(open_cached_reference_source(tools_, kLink, 3.0, root_, CancelFlag()));
}

}  // namespace
}  // namespace velk::downloads
