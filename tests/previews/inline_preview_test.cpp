// The inline library preview, driven by an injected clock and a starter that
// counts sessions started through fake decoders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "previews/playback.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each test names the hovered path with set() and advances the preview with tick(), then reads the
// preview's public state. The delay before a start is measured on now_, which moves only when a
// test adds to it, while a started loop plays in real time, so pictures and ends are awaited with
// tick_until(). The start hook logs the path and then calls the real start_inline_playback, with a
// shell script in ffmpeg's place.
class InlinePreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook reads the member through this, so adding to now_ takes effect at the next tick
    // without installing it again.
    preview_.hooks.now = [this] { return now_; };
    preview_.hooks.start = [this](const fs::path& ffmpeg, const MediaInfo& media) {
      // Logged before the launch, so a start that fails counts as well.
      started_.push_back(media.path);
      return start_inline_playback(ffmpeg, media);
    };
    // One frame, then a clean exit; its arguments recorded.
    ffmpeg_ = testing::write_recording_script(
        dir_ / "fake-ffmpeg", dir_ / "args",
        "head -c " + std::to_string(320 * 180 * 4) + " /dev/zero\n");
  }
  static MediaInfo video(const fs::path& path, double duration = 3.0) {
    MediaInfo m;
    m.path = path;
    m.duration = duration;
    m.fps = 24;
    return m;
  }
  void set(const std::optional<fs::path>& path) { inline_preview_same_path(preview_, path); }
  void tick(const std::optional<MediaInfo>& media, bool active = true) {
    update_inline_preview(preview_, ffmpeg_, media, active);
  }
  // Ticks every 5 ms (the injected clock standing still) until `done` holds;
  // a loop plays on the wall clock, so the deadline leaves a loaded machine
  // a minute.
  template <typename Pred>
  bool tick_until(const std::optional<MediaInfo>& media, Pred done) {
    const auto deadline = Clock::now() + 60s;
    while (!done() && Clock::now() < deadline) {
      tick(media);
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  testing::TempFolder dir_;
  fs::path ffmpeg_;
  Clock::time_point now_ = Clock::now();
  std::vector<fs::path> started_;
  // Declared last and so destroyed first: its hooks point into this fixture, and a running session
  // uses the script in dir_.
  InlinePreview preview_;
};

TEST_F(InlinePreviewTest, APointerPassingOverAnItemStartsNothingForIt) {
  set("/lib/a.mp4");
  now_ += 200ms;
  tick(video("/lib/a.mp4"));
  set("/lib/b.mp4");
  now_ += 250ms;  // 450 ms after a, 250 after b
  tick(video("/lib/b.mp4"));
  EXPECT_TRUE(started_.empty());
  // Now 310 ms after b was set. With the 300 ms that suffice in the other tests, this puts the
  // delay above 250 ms and at most at 300 ms.
  now_ += 60ms;
  tick(video("/lib/b.mp4"));
  EXPECT_EQ(started_, std::vector<fs::path>{"/lib/b.mp4"});
  EXPECT_TRUE(tick_until(video("/lib/b.mp4"), [&] { return preview_.picture.has_value(); }));
  // 320 * 180 * 4 = 230400 bytes, the one frame the script writes.
  EXPECT_EQ(preview_.picture->pixels.size(), 320u * 180u * 4u);
  EXPECT_EQ(preview_.picture->width, 320u);
}

TEST_F(InlinePreviewTest, TheSamePathWrittenDifferentlyKeepsTheRunningLoop) {
  set("/lib/a.mp4");
  now_ += 300ms;
  tick(video("/lib/a.mp4"));
  ASSERT_TRUE(preview_.session);
  // The clock has moved 300 ms since the first set(), so a request begun anew by the second
  // spelling would carry a later time.
  const auto requested = preview_.requested_at;
  set("/lib//a.mp4/");
  EXPECT_TRUE(preview_.session);
  EXPECT_EQ(preview_.requested_at, requested);
  set(std::nullopt);
  EXPECT_FALSE(preview_.session);
  EXPECT_FALSE(preview_.requested_at);
  EXPECT_FALSE(preview_.done);
}

TEST_F(InlinePreviewTest, OnlyVideoFilesByNameAndLengthPlay) {
  struct Case {
    const char* name;
    double duration;
    bool plays;
  };
  // Letter case does not matter and the last extension decides. To std::filesystem ".mp4" is a
  // bare name without an extension, and "clip." has just the dot. A length of zero is refused even
  // with a good name.
  const Case cases[] = {{"Clip.MP4", 3, true},  {"x.tar.webm", 3, true}, {"a.M4V", 3, true},
                        {".mp4", 3, false},     {"clip", 3, false},      {"clip.mpg", 3, false},
                        {"clip.mp4", 0, false}, {"clip.", 3, false}};
  for (const Case& c : cases) {
    // A new preview for each case, so that a session or a set done flag cannot leak into the next;
    // only the hooks carry over.
    InlinePreview fresh;
    fresh.hooks = preview_.hooks;
    preview_ = std::move(fresh);
    started_.clear();
    const fs::path path = fs::path("/lib") / c.name;
    set(path);
    now_ += 300ms;
    tick(video(path, c.duration));
    EXPECT_EQ(started_.size(), c.plays ? 1u : 0u) << c.name;
    // A refused file is marked done, which tells it from one still waiting out its delay.
    EXPECT_EQ(preview_.done, !c.plays) << c.name;
  }
}

TEST_F(InlinePreviewTest, WithoutAProbeResultThePreviewGivesUpUntilThePathIsSetAgain) {
  set("/lib/a.mp4");
  now_ += 300ms;
  tick(std::nullopt);
  EXPECT_TRUE(preview_.done);
  // The media is known now, but done holds until the path changes.
  tick(video("/lib/a.mp4"));
  EXPECT_TRUE(started_.empty());
  set("/lib/b.mp4");
  set("/lib/a.mp4");
  // The detour through b makes a new request of a, so the clock is moved past the delay again.
  now_ += 300ms;
  tick(video("/lib/a.mp4"));
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(InlinePreviewTest, TheLoopCoversAtMostSixSecondsAndStartsOver) {
  for (double duration : {3.0, 20.0}) {
    started_.clear();
    set(std::nullopt);
    set("/lib/a.mp4");
    now_ += 300ms;
    // The single frame shown, the channel closed: the loop starts again
    // once the clock has reached the end of the range.
    ASSERT_TRUE(tick_until(video("/lib/a.mp4", duration), [&] {
      // The 3 s loop must be seen starting twice. For 20 s the first picture is enough, since its
      // restart would take six seconds of real time.
      return started_.size() >= 2 || (duration > 5 && preview_.picture.has_value());
    }));
    const std::vector<std::string> args = testing::read_lines(dir_ / "args");
    // In the decoder's argument list index 8 is the value of -ss and index 12 that of -t, hence at
    // least 13 entries.
    ASSERT_GE(args.size(), 13u);
    EXPECT_EQ(args[8], "0.000000");
    EXPECT_EQ(args[12], duration > 5 ? "6.000000" : "3.000000") << duration;
    EXPECT_FALSE(preview_.done);
  }
}

TEST_F(InlinePreviewTest, ADecoderFailureDropsThePictureQuietly) {
  // The pause between the frame and the failing exit leaves time for the picture to be shown, so
  // that there is one to drop.
  ffmpeg_ =
      testing::write_script(dir_ / "failing-ffmpeg", "head -c " + std::to_string(320 * 180 * 4) +
                                                         " /dev/zero\nsleep 0.2\nexit 1\n");
  set("/lib/a.mp4");
  now_ += 300ms;
  ASSERT_TRUE(tick_until(video("/lib/a.mp4"), [&] { return preview_.done; }));
  EXPECT_FALSE(preview_.picture);
  EXPECT_FALSE(preview_.session);
  // Ticks after the failure do not try again.
  EXPECT_EQ(started_.size(), 1u);

  ffmpeg_ = dir_ / "missing-ffmpeg";
  set("/lib/b.mp4");
  now_ += 300ms;
  tick(video("/lib/b.mp4"));
  EXPECT_TRUE(preview_.done);
  // The second entry is the attempt with the missing program, which ends in done at the same tick.
  EXPECT_EQ(started_.size(), 2u);
}

TEST_F(InlinePreviewTest, AnInactivePreviewDropsItsLoopAndResumesFromTheStart) {
  set("/lib/a.mp4");
  now_ += 300ms;
  ASSERT_TRUE(tick_until(video("/lib/a.mp4"), [&] { return preview_.picture.has_value(); }));
  tick(video("/lib/a.mp4"), false);
  EXPECT_FALSE(preview_.session);
  EXPECT_FALSE(preview_.picture);
  EXPECT_EQ(preview_.path, fs::path("/lib/a.mp4"));
  // The clock has not moved since the loop was dropped: the delay already waited out still counts,
  // so this tick starts at once.
  tick(video("/lib/a.mp4"));
  EXPECT_TRUE(preview_.session);
  EXPECT_EQ(started_.size(), 2u);
}

}  // namespace
}  // namespace velk
