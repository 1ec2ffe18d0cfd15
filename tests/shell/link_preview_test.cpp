// The Reference link preview through the dispatcher: the typed link reaches
// the live preview, its fetches run after the debounce on the tick, and the
// fields the views read follow it (metadata, one image handle per fetched
// thumbnail, errors and the running marks); a metadata failure becomes the
// operation context.

#include "shell/link_preview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/shell_fakes.hpp"

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLink = "https://www.youtube.com/watch?v=abcdefghijk";

// Fetches answered at once: metadata (or a failure) and a 2 x 1 thumbnail.
struct Fetches {
  // The clock, counter and failure switch are shared, so the service functions, which hold copies
  // of the pointers, see changes a test makes later. They are atomic because a fetch may run on
  // another thread than the test. Time stands still until a test moves it.
  std::shared_ptr<std::atomic<Clock::rep>> now =
      std::make_shared<std::atomic<Clock::rep>>(Clock::duration(1h).count());
  std::shared_ptr<std::atomic<int>> thumbnails = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> fail_metadata = std::make_shared<std::atomic<bool>>(false);

  downloads::PreviewServices services() const {
    downloads::PreviewServices s;
    s.now = [now = now] { return Clock::time_point(Clock::duration(now->load())); };
    s.metadata = [fail = fail_metadata](const std::string& link,
                                        const CancelFlag&) -> Result<metadata::Metadata> {
      // The switch is read when the fetch runs, not when the services are built, so a test can
      // turn failure on between two links.
      if (*fail) return velk::fail("yt-dlp: no such video");
      metadata::Metadata m;
      m.id = "abcdefghijk";
      m.title = "Title of " + link;
      m.duration = 12.5;
      return m;
    };
    s.direct_thumbnail = [count = thumbnails](const std::string&, const CancelFlag&) {
      downloads::RgbaImage image;
      // fetch_add returns the count before the addition, so the first image has id 100 and the
      // second 101. A refreshed picture is thus distinguishable although its pixels are the same.
      image.id = 100 + static_cast<std::uint64_t>(count->fetch_add(1));
      image.width = 2;
      image.height = 1;
      // Two pixels of four bytes each, red, green, blue and alpha: 2 x 1 x 4 = 8 bytes.
      image.pixels = {1, 2, 3, 255, 4, 5, 6, 255};
      return Result<downloads::RgbaImage>(std::move(image));
    };
    // This route fails on purpose, so a thumbnail that appears can only come from the direct
    // fetch.
    s.thumbnail_url = [](const std::string&, const CancelFlag&) -> Result<downloads::RgbaImage> {
      return velk::fail("no address fetch in this test");
    };
    return s;
  }
  // The tests depend on one second being longer than the debounce; a longer debounce would leave
  // them waiting for a fetch that never starts.
  void pass_debounce() const { now->fetch_add(Clock::duration(1s).count()); }
};

// The real link preview functions are plugged into otherwise fake shell services, so messages and
// ticks take the normal route through app_update while the fetches answer from `fetches`.
struct Screen {
  Fetches fetches;
  std::unique_ptr<AppState> s;
  Screen() {
    ShellServices svc = velk::testing::fake_services(std::make_shared<velk::testing::ShellCalls>());
    svc.set_reference_link = link_preview_set;
    svc.refresh_reference_link = link_preview_refresh;
    svc.start_preview_fetches = link_preview_advance;
    svc.cancel_preview_fetches = link_preview_cancel;
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
    // Set after boot, so that the preview in the booted state is the one that uses the fake clock
    // and fetches.
    s->preview.reference_preview = new_link_preview(fetches.services());
  }
  ReferencePreview& p() { return s->preview.reference_preview; }
  void tick() { (void)app_update(*s, msg::Tick{}); }
  bool settled() {
    return velk::testing::tick_until(*s, [&] {
      // The pending debounce has to be part of the condition: right after the clock moves, no
      // fetch is running yet, and without it the wait would end before anything had started.
      return !p().metadata_fetch_running && !p().thumbnail_fetch_running && !p().debounce_pending;
    });
  }
};

TEST(LinkPreview, ATypedLinkIsFetchedAfterTheDebounceAndMirrored) {
  Screen sc;
  (void)app_update(*sc.s, msg::ReferenceLinkEdited{std::string("  ") + kLink + " "});
  // The blanks around the typed link are trimmed before it is stored.
  EXPECT_EQ(sc.p().link_text, kLink);
  EXPECT_TRUE(sc.p().debounce_pending);
  sc.tick();  // before the deadline nothing starts
  EXPECT_FALSE(sc.p().metadata_fetch_running);
  EXPECT_FALSE(sc.p().metadata);

  sc.fetches.pass_debounce();
  ASSERT_TRUE(sc.settled());
  ASSERT_TRUE(sc.p().metadata);
  EXPECT_EQ(sc.p().metadata->title, std::string("Title of ") + kLink);
  ASSERT_TRUE(sc.p().thumbnail);
  const ImageHandle shown = *sc.p().thumbnail;
  EXPECT_TRUE(shown->rgba);
  EXPECT_EQ(shown->width, 2u);
  EXPECT_EQ(shown->bytes, std::string("\x01\x02\x03\xff\x04\x05\x06\xff", 8));
  // Later ticks keep the one handle: the toolkit converts the picture once.
  sc.tick();
  sc.tick();
  EXPECT_EQ(*sc.p().thumbnail, shown);

  // A refresh fetches the same link again at once, with a new picture.
  (void)app_update(*sc.s, msg::RefreshReferenceLink{});
  // Both fields are empty before any tick, so the old picture is not shown while the new one
  // loads. The clock is not moved here, because a refresh does not wait for the debounce.
  EXPECT_FALSE(sc.p().metadata);
  EXPECT_FALSE(sc.p().thumbnail);
  ASSERT_TRUE(sc.settled());
  ASSERT_TRUE(sc.p().thumbnail);
  // Both fetches deliver identical pixels, so this passes only because handles are compared by
  // identity, not by content.
  EXPECT_NE(*sc.p().thumbnail, shown);
  // One fetch for the typed link and one for the refresh; the extra ticks in between added none.
  EXPECT_EQ(sc.fetches.thumbnails->load(), 2);
}

TEST(LinkPreview, RefusedLinksAndFailedLookUpsShowTheirTexts) {
  Screen sc;
  (void)app_update(*sc.s, msg::ReferenceLinkEdited{"https://example.invalid/clip"});
  // The link is refused during the edit itself, with no debounce and no fetch.
  EXPECT_EQ(sc.p().metadata_error, std::string(downloads::reference_preview_text::kBadLink));
  EXPECT_FALSE(sc.p().debounce_pending);

  *sc.fetches.fail_metadata = true;
  (void)app_update(*sc.s, msg::ReferenceLinkEdited{kLink});
  // A new acceptable link clears the previous error at once, before its own fetch has run.
  EXPECT_FALSE(sc.p().metadata_error);
  sc.fetches.pass_debounce();
  ASSERT_TRUE(sc.settled());
  EXPECT_EQ(sc.p().metadata_error, "yt-dlp: no such video");
  // The failure shows in two places: as the preview's own error and as a pair of context and
  // detail in the status.
  ASSERT_TRUE(sc.s->status.operation_context);
  EXPECT_EQ(sc.s->status.operation_context->first, app_update_text::kReferenceMetadataContext);
  EXPECT_EQ(sc.s->status.operation_context->second, "yt-dlp: no such video");
}

TEST(LinkPreview, WithoutALinkNothingIsMadeOrStarted) {
  ReferencePreview p = new_link_preview();
  EXPECT_FALSE(p.live);
  // With no live preview, advancing reports that nothing is going on, and refresh and cancel must
  // not create one as a side effect.
  EXPECT_FALSE(link_preview_advance(p));
  link_preview_refresh(p);
  link_preview_cancel(p);
  EXPECT_FALSE(p.live);
  EXPECT_TRUE(p.link_text.empty());
}

}  // namespace
}  // namespace velk::shell
