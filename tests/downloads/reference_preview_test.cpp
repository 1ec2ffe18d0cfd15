// The link preview's debounce, generations and thread starts, with an
// injected clock and fake fetches.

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

#include "downloads/thumbnail_fetch.hpp"
#include "support/eventually.hpp"

namespace velk::downloads {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace text_ = reference_preview_text;
namespace fetch_text = thumbnail_fetch_text;

// Drives the link preview with a clock the tests move by hand and fetches that log, wait and
// answer from fixed values. A test sets a link, moves the clock past the delay and calls
// start_preview_fetches, the tick that both starts due threads and takes in their results. settle
// repeats that tick until the threads are joined. The fakes are shared by the test thread and the
// fetch threads, so the call lists sit behind a mutex and the switches are atomic. Each test
// declares its fakes before its preview, so they outlive it.
const std::string kVideoLink = "https://www.youtube.com/watch?v=abcdefghijk";
// A site without fixed thumbnail addresses (never contacted: the fetches are fakes).
const std::string kOtherLink = "https://video.velk-test.net/clip/1";

using velk::testing::eventually;

// One row of zeroed pixels at four bytes each: picture(480) is 480x1 with 1920 bytes. The width
// doubles as the id and lets a test recognise the image.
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
  // Not atomic: the tests move it while no fetch thread is running.
  Clock::time_point now = Clock::time_point() + 1h;
  // Guards the three call lists, since the metadata and thumbnail threads can log at the same
  // moment.
  std::mutex mutex;
  std::vector<std::string> metadata_calls, direct_calls, url_calls;
  std::atomic<bool> hold{false};
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  std::optional<std::string> metadata_failure;
  std::string metadata_id = "abcdefghijk";

  // Counts the entry before waiting, so a test can see that a held fetch is inside. The wait ends
  // when hold is cleared, release is set or the caller cancels; without hold it returns at once.
  void wait_if_held(const CancelFlag& cancel) {
    entered.fetch_add(1);
    while (hold && !release && !cancel.is_set()) std::this_thread::sleep_for(1ms);
  }
  std::size_t count(const std::vector<std::string>& calls) {
    const std::lock_guard lock(mutex);
    return calls.size();
  }

  // The closures capture this, so the fakes must stay in place for as long as a preview can call
  // them. Each one logs its call before wait_if_held, so once entered reaches 2 both log entries
  // are complete.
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
      // Checked after the wait, so a held fetch reports its failure when it is let go.
      if (metadata_failure) return fail(*metadata_failure);
      metadata::Metadata m;
      m.id = metadata_id;
      // The title repeats the link, which shows later which request a result came from.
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
      // This route fails each time, so a thumbnail in a preview can have come only from
      // direct_thumbnail.
      return fail(std::string(fetch_text::kNoHires));
    };
    return s;
  }
};

// Ticks until nothing of the current generation is pending and every
// thread is joined; true when a metadata failure arrived on the way.
bool settle(ReferencePreview& preview) {
  bool failed = false;
  EXPECT_TRUE(eventually([&] {
    // The tick stands left of the || so it runs on every poll. With the operands swapped, the
    // first failure would short-circuit it and the remaining threads would never be collected.
    failed = start_preview_fetches(preview) || failed;
    return !preview.metadata_pending && !preview.thumbnail_pending && preview.workers.empty();
  }));
  return failed;
}

TEST(ReferencePreview, TypingStartsOneFetchAfterTheLastKey) {
  FakeFetches fakes;
  ReferencePreview preview = reference_preview_new(fakes.services());
  // Each key comes 100 ms after the one before, so every edit restarts the delay before it can run
  // out and no prefix is fetched.
  for (std::size_t n = 1; n <= kVideoLink.size(); ++n) {
    set_reference_link(preview, kVideoLink.substr(0, n));
    fakes.now += 100ms;
    EXPECT_FALSE(start_preview_fetches(preview));
  }
  fakes.now += 440ms;  // 540 ms after the last key
  start_preview_fetches(preview);
  EXPECT_EQ(fakes.count(fakes.metadata_calls), 0u);
  // Now 550 ms after the last key (100 + 440 + 10), which is due; 540 ms was not.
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
  // Neither fetch can leave while held, so a count of 2 proves that both threads run at the same
  // time.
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
  // At 64 characters this is no 11-character id, so the thumbnail must come from the address in
  // the metadata.
  fakes.metadata_id = std::string(64, 'f');
  fakes.hold = true;  // the metadata stays out until the first tick is checked
  ReferencePreview preview = reference_preview_new(fakes.services());
  set_reference_link(preview, kOtherLink);
  fakes.now += kPreviewFetchDelay;
  start_preview_fetches(preview);
  EXPECT_TRUE(preview.metadata_pending);
  EXPECT_FALSE(preview.thumbnail_pending) << "no direct thread for a long id";
  fakes.release = true;
  // Here settling spans two rounds: the metadata arrives first, and its address then starts the
  // thumbnail thread.
  settle(preview);
  EXPECT_EQ(fakes.count(fakes.direct_calls), 0u);
  ASSERT_EQ(fakes.count(fakes.url_calls), 1u);
  EXPECT_EQ(fakes.url_calls[0], "https://img.velk-test.net/" + fakes.metadata_id + ".jpg");
  EXPECT_TRUE(preview.metadata);
  EXPECT_FALSE(preview.thumbnail);
  EXPECT_EQ(preview.thumbnail_error, std::string(fetch_text::kNoHires));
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
  // The threads could end although hold is still set, because wait_if_held also watches the cancel
  // flag.
  EXPECT_TRUE(preview.workers.empty());
  EXPECT_FALSE(start_preview_fetches(preview));
  EXPECT_FALSE(preview.metadata);
  EXPECT_FALSE(preview.thumbnail);
  EXPECT_FALSE(preview.metadata_pending);

  fakes.hold = false;
  // No thread is running, so the plain string can be changed without a lock. The long id leads to
  // the route that fails, so a thumbnail at the end could only be the first link's stale picture.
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

  // A bad link replaces the old error at once, drops the old thumbnail and sets no deadline, so no
  // later tick has anything to start.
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
  // Far past the delay; the count stays at the 1 call made for the first link.
  fakes.now += 10s;
  start_preview_fetches(preview);
  EXPECT_EQ(fakes.count(fakes.metadata_calls), 1u);
}

}  // namespace
}  // namespace velk::downloads
