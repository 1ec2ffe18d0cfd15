// The link preview's debounce, generations and thread starts, and the
// background source cache's settle, withdrawal and statuses, with an
// injected clock and fake fetches and jobs.

#include "downloads/reference_preview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velk::downloads {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace text_ = reference_preview_text;

const std::string kVideoLink = "https://www.youtube.com/watch?v=abcdefghijk";
// A site without fixed thumbnail addresses (never contacted: the fetches are fakes).
const std::string kOtherLink = "https://video.velk-test.net/clip/1";

// Waits (bounded, real time) until `done` holds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

RgbaImage picture(std::uint32_t width) {
  RgbaImage image;
  image.id = width;
  image.width = width;
  image.height = 1;
  image.pixels.assign(width * 4, 0);
  return image;
}

// Fake fetches that log their calls; a held fetch waits for its release or
// for the cancel flag.
struct FakeFetches {
  Clock::time_point now = Clock::time_point() + 1h;
  std::mutex mutex;
  std::vector<std::string> metadata_calls, direct_calls, url_calls;
  std::atomic<bool> hold{false};
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  std::optional<std::string> metadata_failure;
  std::string metadata_id = "abcdefghijk";

  void wait_if_held(const CancelFlag& cancel) {
    entered.fetch_add(1);
    while (hold && !release && !cancel.is_set()) std::this_thread::sleep_for(1ms);
  }
  std::size_t count(const std::vector<std::string>& calls) {
    const std::lock_guard lock(mutex);
    return calls.size();
  }

  PreviewServices services() {
    PreviewServices s;
    s.now = [this] { return now; };
    s.metadata = [this](const std::string& link,
                        const CancelFlag& cancel) -> Result<metadata::Metadata> {
      {
        const std::lock_guard lock(mutex);
        metadata_calls.push_back(link);
      }
      wait_if_held(cancel);
      if (metadata_failure) return fail(*metadata_failure);
      metadata::Metadata m;
      m.id = metadata_id;
      m.title = link;
      m.duration = 30.0;
      m.thumbnail = "https://img.velk-test.net/" + metadata_id + ".jpg";
      return m;
    };
    s.direct_thumbnail = [this](const std::string& id, const CancelFlag& cancel) {
      {
        const std::lock_guard lock(mutex);
        direct_calls.push_back(id);
      }
      wait_if_held(cancel);
      return Result<RgbaImage>(picture(480));
    };
    s.thumbnail_url = [this](const std::string& address,
                             const CancelFlag& cancel) -> Result<RgbaImage> {
      {
        const std::lock_guard lock(mutex);
        url_calls.push_back(address);
      }
      wait_if_held(cancel);
      return fail(std::string(text_::kNoHires));
    };
    return s;
  }
};

// Ticks until nothing of the current generation is pending and every
// thread is joined; true when a metadata failure arrived on the way.
bool settle(ReferencePreview& preview) {
  bool failed = false;
  EXPECT_TRUE(eventually([&] {
    failed = start_preview_fetches(preview) || failed;
    return !preview.metadata_pending && !preview.thumbnail_pending && preview.workers.empty();
  }));
  return failed;
}

TEST(ReferencePreview, TypingStartsOneFetchAfterTheLastKey) {
  FakeFetches fakes;
  ReferencePreview preview = reference_preview_new(fakes.services());
  for (std::size_t n = 1; n <= kVideoLink.size(); ++n) {
    set_reference_link(preview, kVideoLink.substr(0, n));
    fakes.now += 100ms;
    EXPECT_FALSE(start_preview_fetches(preview));
  }
  fakes.now += 440ms;  // 540 ms after the last key
  start_preview_fetches(preview);
  EXPECT_EQ(fakes.count(fakes.metadata_calls), 0u);
  fakes.now += 10ms;
  start_preview_fetches(preview);
  settle(preview);
  ASSERT_EQ(fakes.count(fakes.metadata_calls), 1u);
  EXPECT_EQ(fakes.metadata_calls[0], kVideoLink);
  ASSERT_TRUE(preview.metadata);
  EXPECT_EQ(preview.metadata->title, kVideoLink);
  ASSERT_TRUE(preview.thumbnail);
  EXPECT_EQ(preview.thumbnail->width, 480u);
  EXPECT_FALSE(preview.metadata_error);
  EXPECT_FALSE(preview.thumbnail_error);
  EXPECT_EQ(fakes.count(fakes.url_calls), 0u) << "an 11-character id never uses the page's address";
}

TEST(ReferencePreview, AnElevenCharacterIdStartsBothThreadsAtOnce) {
  FakeFetches fakes;
  fakes.hold = true;
  ReferencePreview preview = reference_preview_new(fakes.services());
  set_reference_link(preview, "  " + kVideoLink + "\n");
  EXPECT_EQ(preview.link, kVideoLink);
  refresh_reference_link(preview);  // the deadline moves to now
  EXPECT_FALSE(start_preview_fetches(preview));
  ASSERT_TRUE(eventually([&] { return fakes.entered.load() == 2; }));
  EXPECT_EQ(fakes.direct_calls, std::vector<std::string>{"abcdefghijk"});
  EXPECT_TRUE(preview.metadata_pending);
  EXPECT_TRUE(preview.thumbnail_pending);
  fakes.release = true;
  settle(preview);
  EXPECT_TRUE(preview.thumbnail);
}

TEST(ReferencePreview, AnotherSiteFetchesThePagesThumbnailAfterItsMetadata) {
  FakeFetches fakes;
  fakes.metadata_id = std::string(64, 'f');
  fakes.hold = true;  // the metadata stays out until the first tick is checked
  ReferencePreview preview = reference_preview_new(fakes.services());
  set_reference_link(preview, kOtherLink);
  fakes.now += kPreviewFetchDelay;
  start_preview_fetches(preview);
  EXPECT_TRUE(preview.metadata_pending);
  EXPECT_FALSE(preview.thumbnail_pending) << "no direct thread for a long id";
  fakes.release = true;
  settle(preview);
  EXPECT_EQ(fakes.count(fakes.direct_calls), 0u);
  ASSERT_EQ(fakes.count(fakes.url_calls), 1u);
  EXPECT_EQ(fakes.url_calls[0], "https://img.velk-test.net/" + fakes.metadata_id + ".jpg");
  EXPECT_TRUE(preview.metadata);
  EXPECT_FALSE(preview.thumbnail);
  EXPECT_EQ(preview.thumbnail_error, std::string(text_::kNoHires));
}

TEST(ReferencePreview, AChangedLinkDropsTheOlderGenerationsResults) {
  FakeFetches fakes;
  fakes.hold = true;
  ReferencePreview preview = reference_preview_new(fakes.services());
  set_reference_link(preview, kVideoLink);
  refresh_reference_link(preview);
  start_preview_fetches(preview);
  ASSERT_TRUE(eventually([&] { return fakes.entered.load() == 2; }));
  // The edit cancels and waits for both threads, whose results (sent after
  // the cancel) belong to the old generation.
  set_reference_link(preview, kOtherLink);
  EXPECT_TRUE(preview.workers.empty());
  EXPECT_FALSE(start_preview_fetches(preview));
  EXPECT_FALSE(preview.metadata);
  EXPECT_FALSE(preview.thumbnail);
  EXPECT_FALSE(preview.metadata_pending);

  fakes.hold = false;
  fakes.metadata_id = std::string(64, 'e');
  fakes.now += kPreviewFetchDelay;
  settle(preview);
  ASSERT_TRUE(preview.metadata);
  EXPECT_EQ(preview.metadata->title, kOtherLink);
  EXPECT_FALSE(preview.thumbnail);
}

TEST(ReferencePreview, FailuresAndClearing) {
  FakeFetches fakes;
  fakes.metadata_failure = "yt-dlp said no";
  ReferencePreview preview = reference_preview_new(fakes.services());
  set_reference_link(preview, kVideoLink);
  fakes.now += kPreviewFetchDelay;
  EXPECT_TRUE(settle(preview)) << "a metadata failure is reported";
  EXPECT_FALSE(start_preview_fetches(preview)) << "once";
  EXPECT_EQ(preview.metadata_error, "yt-dlp said no");
  EXPECT_TRUE(preview.thumbnail) << "the thumbnail does not depend on the metadata";

  set_reference_link(preview, "not a link");
  EXPECT_EQ(preview.metadata_error, std::string(text_::kBadLink));
  EXPECT_FALSE(preview.fetch_deadline);
  EXPECT_FALSE(preview.thumbnail);

  set_reference_link(preview, "   ");
  EXPECT_EQ(preview.link, "");
  EXPECT_FALSE(preview.metadata_error);
  EXPECT_FALSE(preview.thumbnail_error);
  EXPECT_FALSE(preview.metadata);
  EXPECT_FALSE(preview.fetch_deadline);
  fakes.now += 10s;
  start_preview_fetches(preview);
  EXPECT_EQ(fakes.count(fakes.metadata_calls), 1u);
}

// ---------------------------------------------------------------------------

// A fake background job: logs its requests, runs until released or
// cancelled, and answers `failure` (or throws when `crash`).
struct FakeJob {
  Clock::time_point now = Clock::time_point() + 1h;
  std::mutex mutex;
  std::vector<BackgroundCacheRequest> runs;
  std::atomic<bool> release{false};
  std::atomic<bool> saw_cancel{false};
  std::optional<std::string> failure;
  bool crash = false;

  std::unique_ptr<BackgroundCache> make() {
    return std::make_unique<BackgroundCache>(
        [this] { return now; },
        [this](const tools::ToolPaths&, const BackgroundCacheRequest& request,
               const CancelFlag& cancel, const ProgressSender& progress) -> Result<void> {
          {
            const std::lock_guard lock(mutex);
            runs.push_back(request);
          }
          progress.send(event::Log{"working"});
          while (!release && !cancel.is_set()) std::this_thread::sleep_for(1ms);
          if (cancel.is_set()) saw_cancel = true;
          if (crash) throw std::runtime_error("job broke");
          if (failure) return fail(*failure);
          return ok();
        });
  }
  std::size_t count() {
    const std::lock_guard lock(mutex);
    return runs.size();
  }
};

const std::filesystem::path kRoot = "/state/reference-source-cache";
const tools::ToolPaths kTools{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};

// Drives until the running job has been collected.
void collect(BackgroundCache& cache) {
  EXPECT_TRUE(eventually([&] {
    drive_background_cache(cache, kTools);
    return !cache.job;
  }));
}

TEST(BackgroundCache, AShortReferenceIsCachedWholeWhateverTheRange) {
  FakeJob fake;
  auto cache = fake.make();
  request_background_cache(*cache, kVideoLink, 240.0, 10.0, 20.0, kRoot);
  fake.now += 1199ms;
  drive_background_cache(*cache, kTools);
  EXPECT_FALSE(cache->job);
  EXPECT_TRUE(preview_worker_running(*cache));
  fake.now += 1ms;
  drive_background_cache(*cache, kTools);
  ASSERT_TRUE(cache->job);
  EXPECT_EQ(cache->status, text_::kPreparingWhole);

  request_background_cache(*cache, kVideoLink, 240.0, 30.0, 60.0, kRoot);
  EXPECT_FALSE(cache->job->cancel.is_set()) << "moving the range keeps the whole-video job";
  fake.release = true;
  collect(*cache);
  EXPECT_EQ(cache->status, text_::kPrepared);
  EXPECT_FALSE(preview_worker_running(*cache));
  fake.now += 10s;
  drive_background_cache(*cache, kTools);
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.runs[0].kind, BackgroundCacheKind::Whole);
  EXPECT_EQ(fake.runs[0].end, 0.0);
}

TEST(BackgroundCache, WideningALongReferencesRangeWithdrawsAndCancels) {
  FakeJob fake;
  auto cache = fake.make();
  request_background_cache(*cache, kVideoLink, 600.0, 100.0, 190.0, kRoot);
  fake.now += kBackgroundSettle;
  drive_background_cache(*cache, kTools);
  ASSERT_TRUE(cache->job);
  EXPECT_EQ(cache->status, text_::kPreparingRange);
  ASSERT_TRUE(eventually([&] { return fake.count() == 1; }));
  EXPECT_EQ(fake.runs[0].kind, BackgroundCacheKind::Range);
  EXPECT_EQ(fake.runs[0].end, 190.0);

  request_background_cache(*cache, kVideoLink, 600.0, 100.0, 230.0, kRoot);
  EXPECT_FALSE(cache->request);
  EXPECT_EQ(cache->status, "");
  ASSERT_TRUE(cache->job);
  EXPECT_TRUE(cache->job->cancel.is_set());
  EXPECT_TRUE(preview_worker_running(*cache)) << "the tick runs until the job has ended";
  collect(*cache);
  EXPECT_TRUE(fake.saw_cancel);
  EXPECT_EQ(cache->status, "") << "a cancelled job's outcome is dropped";
  EXPECT_FALSE(preview_worker_running(*cache));
}

TEST(BackgroundCache, ADragStartsOnceAfterTheLastChange) {
  FakeJob fake;
  fake.release = true;
  auto cache = fake.make();
  for (int i = 0; i < 30; ++i) {
    request_background_cache(*cache, kVideoLink, 600.0, 100.0, 150.0 + i, kRoot);
    drive_background_cache(*cache, kTools);
    fake.now += 100ms;
  }
  EXPECT_EQ(fake.count(), 0u);
  fake.now += 1099ms;  // 1.199 s after the last change
  drive_background_cache(*cache, kTools);
  EXPECT_FALSE(cache->job);
  fake.now += 1ms;
  drive_background_cache(*cache, kTools);
  EXPECT_TRUE(cache->job);
  collect(*cache);
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.runs[0].end, 179.0);
}

TEST(BackgroundCache, AFailureIsNotRetriedForTheSameRequest) {
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "the job thread broke" : "the job failed");
    FakeJob fake;
    fake.release = true;
    fake.failure = "download failed";
    fake.crash = crash;
    auto cache = fake.make();
    request_background_cache(*cache, kVideoLink, 600.0, 0.0, 60.0, kRoot);
    fake.now += kBackgroundSettle;
    drive_background_cache(*cache, kTools);
    collect(*cache);
    EXPECT_EQ(cache->status, text_::kPrepareStopped);
    fake.now += 1min;
    drive_background_cache(*cache, kTools);
    request_background_cache(*cache, kVideoLink, 600.0, 0.0, 60.0, kRoot);
    drive_background_cache(*cache, kTools);
    EXPECT_FALSE(cache->job);
    EXPECT_EQ(fake.count(), 1u);
    EXPECT_FALSE(preview_worker_running(*cache));

    request_background_cache(*cache, kVideoLink, 600.0, 0.0, 61.0, kRoot);
    EXPECT_EQ(cache->status, "");
    fake.now += kBackgroundSettle;
    drive_background_cache(*cache, kTools);
    collect(*cache);
    EXPECT_EQ(fake.count(), 2u) << "a changed request is tried";
  }
}

TEST(BackgroundCache, RequestRules) {
  struct Case {
    const char* what;
    double duration, start, end;
    std::optional<BackgroundCacheKind> kind;
    double stored_end;
  };
  const std::vector<Case> cases = {
      {"end just past the duration, clamped", 400.0, 300.0, 400.0005, BackgroundCacheKind::Range,
       400.0},
      {"end too far past the duration", 400.0, 300.0, 400.002, std::nullopt, 0},
      {"exactly 120 s", 400.0, 0.0, 120.0, BackgroundCacheKind::Range, 120.0},
      {"just over 120 s", 400.0, 0.0, 120.5, std::nullopt, 0},
      {"exactly 300 s is whole", 300.0, 0.0, 290.0, BackgroundCacheKind::Whole, 0.0},
      {"301 s with a short range", 301.0, 0.0, 10.0, BackgroundCacheKind::Range, 10.0},
      {"start after end", 400.0, 20.0, 10.0, std::nullopt, 0},
      {"negative start", 100.0, -1.0, 10.0, std::nullopt, 0},
      {"no duration", 0.0, 0.0, 10.0, std::nullopt, 0},
      {"not a number", 100.0, std::nan(""), 10.0, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeJob fake;
    auto cache = fake.make();
    request_background_cache(*cache, kVideoLink, 200.0, 0.0, 10.0, kRoot);
    ASSERT_TRUE(cache->request);
    request_background_cache(*cache, kVideoLink, c.duration, c.start, c.end, kRoot);
    ASSERT_EQ(cache->request.has_value(), c.kind.has_value());
    if (!c.kind) continue;
    EXPECT_EQ(cache->request->kind, *c.kind);
    EXPECT_EQ(cache->request->end, c.stored_end);
  }

  BackgroundCacheRequest a;
  a.link = kVideoLink;
  a.cache_root = "/state/reference-source-cache";
  a.duration = 200.0;
  a.start = 1.0;
  BackgroundCacheRequest b = a;
  b.start = 2.0;
  b.cache_root = "/state//reference-source-cache";
  EXPECT_EQ(a, b) << "a whole request ignores start; roots compare by component";
  a.kind = b.kind = BackgroundCacheKind::Range;
  EXPECT_FALSE(a == b);
}

TEST(BackgroundCache, LeavingTheScreenCancelsAndJoiningWaits) {
  FakeJob fake;
  auto cache = fake.make();
  request_background_cache(*cache, kVideoLink, 100.0, 0.0, 10.0, kRoot);
  fake.now += kBackgroundSettle;
  drive_background_cache(*cache, kTools);
  ASSERT_TRUE(cache->job);
  drop_preview_worker(*cache);
  EXPECT_TRUE(cache->job->cancel.is_set());
  EXPECT_TRUE(preview_worker_running(*cache));
  join_preview_worker(*cache);
  EXPECT_FALSE(cache->job);
  EXPECT_TRUE(fake.saw_cancel);
  EXPECT_FALSE(preview_worker_running(*cache));
}

}  // namespace
}  // namespace velk::downloads
