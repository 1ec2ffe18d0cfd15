// Playback ranges, the start position and the decoders' argument lists.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "previews/playback.hpp"

namespace velk {
namespace {

// Covers the parts of playback that can be checked without a running decoder:
// clamp_playback_position, which validates a range and picks the position to start from, and the
// two functions that build ffmpeg's arguments. One table of ranges goes through both the clamp and
// start_playback, so the two must agree on what they refuse.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PlaybackRange, IsCheckedTheSameWayForStartingAndForThePosition) {
  struct Case {
    double start, end, duration;
    bool ok;
  };
  // The end may pass the duration by a small tolerance: 10.0005 is accepted for a 10 s file,
  // 10.002 is not. Empty and reversed ranges fail, and -0.0 counts as 0. In the last row the end
  // equals the duration, so only a check for finite values can refuse it.
  const Case cases[] = {
      {0.0, 10.0005, 10.0, true},       {0.0, 10.002, 10.0, false}, {2.0, 2.0, 10.0, false},
      {3.0, 2.0, 10.0, false},          {-0.0, 1.0, 10.0, true},    {-0.01, 1.0, 10.0, false},
      {kNaN, 1.0, 10.0, false},         {0.0, kNaN, 10.0, false},   {0.0, 1.0, kNaN, false},
      {0.0, INFINITY, INFINITY, false},
  };
  MediaInfo media;
  media.path = "/nonexistent/clip.mp4";
  for (const Case& c : cases) {
    // The start doubles as the position. In the row with a NaN start both are NaN, and the range
    // error has to win.
    Result<double> clamped = clamp_playback_position(c.start, c.start, c.end, c.duration);
    EXPECT_EQ(bool(clamped), c.ok) << c.start << " " << c.end << " " << c.duration;
    if (!c.ok) {
      EXPECT_EQ(clamped.error(), playback_text::kBadRange);
      media.duration = c.duration;
      // Refused before anything is started (the decoder does not exist).
      Result<PlaybackSession> session =
          start_playback("/nonexistent/ffmpeg", media, c.start, c.end, 320, 180, 24, false);
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error(), playback_text::kBadRange);
    }
  }
}

TEST(PlaybackRange, APositionOutsideTheRangeRestartsAtItsStart) {
  EXPECT_EQ(*clamp_playback_position(1.0, 2.0, 5.0, 10.0), 2.0);
  // The end is exclusive: 5.0 goes back to 2.0, while 4.999 is kept.
  EXPECT_EQ(*clamp_playback_position(5.0, 2.0, 5.0, 10.0), 2.0);
  EXPECT_EQ(*clamp_playback_position(7.0, 2.0, 5.0, 10.0), 2.0);
  EXPECT_EQ(*clamp_playback_position(4.999, 2.0, 5.0, 10.0), 4.999);
  // A start of -0.0 comes back as plain zero, without its sign.
  EXPECT_FALSE(std::signbit(*clamp_playback_position(-1.0, -0.0, 5.0, 10.0)));
  // A position that is not finite is an error of its own, not one outside the range to be moved to
  // the start.
  EXPECT_EQ(clamp_playback_position(kNaN, 2.0, 5.0, 10.0).error(), playback_text::kBadPosition);
  EXPECT_EQ(clamp_playback_position(INFINITY, 2.0, 5.0, 10.0).error(), playback_text::kBadPosition);
}

TEST(PlaybackDecoders, VideoArgumentsFollowSizeRateAndSound) {
  // The value of -t is a length, not the end: 14.0 - 12.5 = 1.5. The path with a space stays one
  // argument, as no shell splits it.
  EXPECT_EQ(detail::video_decoder_args("/m/a b.mov", 12.5, 14.0, 960, 540, 29.97, true),
            (std::vector<std::string>{
                "-nostdin",
                "-v",
                "error",
                "-threads",
                "0",
                "-filter_threads",
                "0",
                "-ss",
                "12.500000",
                "-i",
                "/m/a b.mov",
                "-t",
                "1.500000",
                "-map",
                "0:v:0",
                "-an",
                "-vf",
                "scale=960:540:force_original_aspect_ratio=decrease,pad=960:540:(ow-iw)/2:(oh-ih)/"
                "2,fps=29.97",
                "-pix_fmt",
                "rgba",
                "-f",
                "rawvideo",
                "pipe:1"}));
  // With the last argument false, both thread counts (indexes 4 and 6) are 1 instead of 0, which
  // leaves the choice to ffmpeg.
  const std::vector<std::string> silent =
      detail::video_decoder_args("/m/a.mp4", 0, 6, 320, 180, 24, false);
  EXPECT_EQ(silent[4], "1");
  EXPECT_EQ(silent[6], "1");
  EXPECT_EQ(silent[12], "6.000000");
  // A negative zero must not reach the command line as "-0.000000".
  EXPECT_EQ(detail::video_decoder_args("/m/a.mp4", -0.0, 6, 320, 180, 24, false)[8], "0.000000");
  EXPECT_EQ(silent[17],
            "scale=320:180:force_original_aspect_ratio=decrease,pad=320:180:(ow-iw)/"
            "2:(oh-ih)/2,fps=24");
}

TEST(PlaybackDecoders, AudioArgumentsDecodeTheSameRangeToStereoFloat) {
  // Again a length, 3.0 - 1.25 = 1.75. The fixed 48000 Hz, two channels and 32-bit floats are the
  // layout PcmSource counts in: this range makes 1.75 * 48000 * 2 = 168000 samples.
  EXPECT_EQ(detail::audio_decoder_args("/m/a.mov", 1.25, 3.0),
            (std::vector<std::string>{
                "-nostdin", "-v",
                "error",    "-ss",
                "1.250000", "-i",
                "/m/a.mov", "-t",
                "1.750000", "-map",
                "0:a:0",    "-vn",
                "-af",      "aresample=48000:async=1:first_pts=0:min_hard_comp=0.001",
                "-ac",      "2",
                "-ar",      "48000",
                "-f",       "f32le",
                "pipe:1"}));
}

}  // namespace
}  // namespace velk
