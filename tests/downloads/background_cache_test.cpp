// The background source cache: which request a loaded preview makes, the
// settle wait, one job at a time, no retry of a failed request, and the
// cancel and wait when the screen is left.

#include "downloads/background_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace velk::downloads {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace text_ = background_cache_text;

const std::string kVideoLink = "https://www.youtube.com/watch?v=abcdefghijk";

using velk::testing::eventually;

// A fake background job: logs its requests, runs until released or
// cancelled, and answers `failure` (or throws when `crash`).
struct FakeJob {
  // Each cache reads time through this field, and it moves only when a test adds to it. Settle
  // waits are therefore exact to the millisecond and cost no real waiting.
  Clock::time_point now = Clock::time_point() + 1h;
  // Guards `runs`, which the job appends to on its own thread while the test thread counts.
  std::mutex mutex;
  std::vector<BackgroundCacheRequest> runs;
  // Atomic because the job polls it while a test sets it. It stays set, so a test that sets it
  // before the first drive gets jobs that end at once.
  std::atomic<bool> release{false};
  std::atomic<bool> saw_cancel{false};
  // This and `crash` are read by the job without the lock, so they are set before a job starts.
  std::optional<std::string> failure;
  bool crash = false;

  // Both callbacks capture `this`, so the fake has to outlive the cache. The tests declare the
  // fake first, which makes the cache go first on the way out.
  std::unique_ptr<BackgroundCache> make() {
    return std::make_unique<BackgroundCache>(
        [this] { return now; },
        [this](const tools::ToolPaths&, const BackgroundCacheRequest& request,
               const CancelFlag& cancel, const ProgressSender& progress) -> Result<void> {
          {
            // The inner block drops the lock before the wait below; held through it, `count()`
            // would block for as long as the job runs.
            const std::lock_guard lock(mutex);
            runs.push_back(request);
          }
          progress.send(event::Log{"working"});
          while (!release && !cancel.is_set()) std::this_thread::sleep_for(1ms);
          // Checked again after the loop, so a job that was both released and cancelled still
          // records the cancel. It then answers as usual, which leaves it to the cache to drop a
          // cancelled job's outcome.
          if (cancel.is_set()) saw_cancel = true;
          // Comes before `failure`, so with both set the exception wins.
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
  // A finished job stays in `cache.job` until a drive call picks it up, so the drive is part of
  // what is polled. The fake clock stands still meanwhile.
  EXPECT_TRUE(eventually([&] {
    drive_background_cache(cache, kTools);
    return !cache.job;
  }));
}

TEST(BackgroundCache, AShortReferenceIsCachedWholeWhateverTheRange) {
  FakeJob fake;
  auto cache = fake.make();
  request_background_cache(*cache, kVideoLink, 240.0, 10.0, 20.0, kRoot);
  // 1199 ms leaves the request waiting and one more makes 1200 ms, where the job starts. While it
  // waits the worker already counts as running, though there is no job yet.
  fake.now += 1199ms;
  drive_background_cache(*cache, kTools);
  EXPECT_FALSE(cache->job);
  EXPECT_TRUE(preview_worker_running(*cache));
  fake.now += 1ms;
  drive_background_cache(*cache, kTools);
  ASSERT_TRUE(cache->job);
  EXPECT_EQ(cache->status, text_::kPreparingWhole);

  // At 240 s the reference is cached whole, so the new range gives an equal request and the
  // running job still serves it.
  request_background_cache(*cache, kVideoLink, 240.0, 30.0, 60.0, kRoot);
  EXPECT_FALSE(cache->job->cancel.is_set()) << "moving the range keeps the whole-video job";
  fake.release = true;
  collect(*cache);
  EXPECT_EQ(cache->status, text_::kPrepared);
  EXPECT_FALSE(preview_worker_running(*cache));
  // Far beyond the settle wait: a request that has been prepared is not run a second time.
  fake.now += 10s;
  drive_background_cache(*cache, kTools);
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.runs[0].kind, BackgroundCacheKind::Whole);
  // A whole request stores 0 as its end, whatever range was asked for.
  EXPECT_EQ(fake.runs[0].end, 0.0);
}

TEST(BackgroundCache, WideningALongReferencesRangeWithdrawsAndCancels) {
  FakeJob fake;
  auto cache = fake.make();
  // 600 s is too long to cache whole, so the range decides: 190 - 100 = 90 s is accepted, while
  // 230 - 100 = 130 s further down is over the 120 s limit.
  request_background_cache(*cache, kVideoLink, 600.0, 100.0, 190.0, kRoot);
  fake.now += kBackgroundSettle;
  drive_background_cache(*cache, kTools);
  ASSERT_TRUE(cache->job);
  EXPECT_EQ(cache->status, text_::kPreparingRange);
  // The job logs its request on its own thread, so `cache->job` being set does not mean `runs` has
  // an entry yet. Waiting for the count makes the reads of `runs[0]` valid.
  ASSERT_TRUE(eventually([&] { return fake.count() == 1; }));
  EXPECT_EQ(fake.runs[0].kind, BackgroundCacheKind::Range);
  EXPECT_EQ(fake.runs[0].end, 190.0);

  request_background_cache(*cache, kVideoLink, 600.0, 100.0, 230.0, kRoot);
  EXPECT_FALSE(cache->request);
  EXPECT_EQ(cache->status, "");
  ASSERT_TRUE(cache->job);
  EXPECT_TRUE(cache->job->cancel.is_set());
  EXPECT_TRUE(preview_worker_running(*cache)) << "the tick runs until the job has ended";
  // `release` was never set, so this job can end only through its cancel flag.
  collect(*cache);
  EXPECT_TRUE(fake.saw_cancel);
  EXPECT_EQ(cache->status, "") << "a cancelled job's outcome is dropped";
  EXPECT_FALSE(preview_worker_running(*cache));
}

TEST(BackgroundCache, ADragStartsOnceAfterTheLastChange) {
  FakeJob fake;
  fake.release = true;
  auto cache = fake.make();
  // The end moves from 150 to 179 in 100 ms steps, each a range under 120 s and each a new request
  // that restarts the wait. The last step also adds 100 ms, so 100 + 1099 = 1199 ms have passed at
  // the next drive.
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
    // Neither time passing nor asking again for the same range may start the failed request anew.
    fake.now += 1min;
    drive_background_cache(*cache, kTools);
    request_background_cache(*cache, kVideoLink, 600.0, 0.0, 60.0, kRoot);
    drive_background_cache(*cache, kTools);
    EXPECT_FALSE(cache->job);
    EXPECT_EQ(fake.count(), 1u);
    EXPECT_FALSE(preview_worker_running(*cache));

    // One second more on the end makes a different request, which clears the old status and has a
    // settle wait of its own.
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
    // The end the request should hold after clamping; not looked at when `kind` is empty.
    double stored_end;
  };
  // The rows sit on either side of each limit. An end 0.5 ms past the duration is pulled back to
  // 400, while one 2 ms past is refused; 300 s is still cached whole, 301 s is not.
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
    // A valid request goes in first, so a refused case has to clear it; on an empty cache a call
    // that did nothing would pass as well.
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
  // The roots still compare equal here, so the differing start alone separates the two range
  // requests.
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
  // Dropping only asks the job to stop and leaves it in place; the join below waits for its end
  // and clears it without a further drive.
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
