// test-labels: tools
#include "engine/frame_grab.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::media_at;
using testing::quote;
using testing::read_file;
using testing::sh;
using testing::TempFolder;
using testing::which;
using testing::write_file;
using testing::write_recording_script;
using testing::write_script;

// Runs grab_preview_frame against shell scripts in ffmpeg's place, where the argument list and the
// error texts can be compared exactly, then against the real ffmpeg, whose JPEG is probed or
// decoded again to see what it shows. Times are valid from 0 up to, but not including, the media's
// duration, and a time outside that range is refused before a process starts. The tests that need
// real tools ask for them first.
TEST(GrabPreviewFrame, TimeOutsideTheMediaStartsNothing) {
  TempFolder dir;
  fs::path calls = dir / "calls";
  // The script leaves a file behind when it runs, so one check after the loop covers the five
  // times together.
  fs::path fake = write_script(dir / "ffmpeg", "echo called >> " + quote(calls) + "\n");
  CancelFlag cancel;
  // 10.0 equals the duration and is already outside. NaN compares false with both bounds, so a
  // plain "below or above" test would let it through.
  for (double t : {-0.001, 10.0, 10.5, std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(t);
    auto r = grab_preview_frame(fake, media_at(dir / "in.mp4", 10.0), t, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), frame_grab_text::kTimeOutOfRange);
  }
  EXPECT_FALSE(fs::exists(calls));
}

TEST(GrabPreviewFrame, ArgumentsAndToolOutcomes) {
  TempFolder dir;
  fs::path args = dir / "args";
  fs::path fake = write_recording_script(dir / "ffmpeg", args, "printf 'JPEG'\n");
  CancelFlag cancel;
  fs::path input = dir / "-in put.mov";
  auto r = grab_preview_frame(fake, media_at(input, 20.0), 12.5, cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "JPEG");
  // "-ss" stands before "-i", so ffmpeg seeks in the input instead of decoding and dropping 12.5
  // seconds. The path keeps its space as one argument, and "pipe:1" sends the JPEG to stdout,
  // which becomes the result.
  EXPECT_EQ(read_file(args), "-v\nerror\n-nostdin\n-ss\n12.500000\n-i\n" + input.string() +
                                 "\n-map\n0:v:0\n-frames:v\n1\n-vf\n"
                                 "scale=960:540:force_original_aspect_ratio=decrease\n"
                                 "-f\nimage2pipe\n-vcodec\nmjpeg\npipe:1\n");

  // Exit code 0 is not enough: empty output is an error of its own. 19.99 is still inside the 20
  // seconds.
  fs::path silent = write_script(dir / "silent", "exit 0\n");
  r = grab_preview_frame(silent, media_at(input, 20.0), 19.99, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), frame_grab_text::kNoFrame);

  fs::path failing = write_script(dir / "failing", "printf boom >&2\nexit 1\n");
  r = grab_preview_frame(failing, media_at(input, 20.0), 0.0, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string(process_text::kToolFailedPrefix) + "exit code: 1): boom");

  // The flag stays set once set, so this case has to come last.
  cancel.set();
  r = grab_preview_frame(fake, media_at(input, 20.0), 0.0, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), process_text::kCancelled);
}

TEST(GrabPreviewFrame, LargeFramesComeBackAsSmallJpegs) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  fs::path ffmpeg = which("ffmpeg");
  fs::path ffprobe = which("ffprobe");
  struct Case {
    const char* size;
    std::uint32_t width;  // 0: only narrower than 960
    std::uint32_t height;
  };
  // 2160 lines shrink by 4 to exactly 960x540. The portrait source is bound by its height: 1080 *
  // 540 / 1920 = 303.75, so its width depends on rounding and gets just an upper bound.
  for (const Case& c : {Case{"3840x2160", 960, 540}, Case{"1080x1920", 0, 540}}) {
    SCOPED_TRACE(c.size);
    fs::path video = dir / (std::string(c.size) + ".mp4");
    ASSERT_EQ(
        sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + std::string(c.size) +
           ":rate=2:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + quote(video)),
        0);
    auto media = probe_media_uncancellable(ffprobe, video);
    ASSERT_TRUE(media) << media.error();
    CancelFlag cancel;
    auto jpeg = grab_preview_frame(ffmpeg, *media, 0.0, cancel);
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GE(jpeg->size(), 2u);
    EXPECT_EQ(jpeg->substr(0, 2), "\xFF\xD8");
    write_file(dir / "frame.jpg", *jpeg);
    auto frame = probe_media_uncancellable(ffprobe, dir / "frame.jpg");
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->codec_name, "mjpeg");
    EXPECT_EQ(frame->height, c.height);
    if (c.width != 0) {
      EXPECT_EQ(frame->width, c.width);
    } else {
      EXPECT_LT(frame->width, 960u);
    }

    auto at_end = grab_preview_frame(ffmpeg, *media, media->duration, cancel);
    ASSERT_FALSE(at_end);
    EXPECT_EQ(at_end.error(), frame_grab_text::kTimeOutOfRange);
  }
}

// The centre pixel of a JPEG as "R,G,B" rounded to the nearest 64 (so
// compression noise does not count).
std::string coarse_centre_colour(const std::string& jpeg, const fs::path& dir) {
  write_file(dir / "grab.jpg", jpeg);
  const fs::path raw = dir / "grab.rgb";
  // crop takes the middle of the picture when given no position; the 2x2 block is 12 bytes, of
  // which the first pixel's three are used.
  EXPECT_EQ(sh("ffmpeg -v error -nostdin -y -i " + quote(dir / "grab.jpg") +
               " -vf crop=2:2 -f rawvideo -pix_fmt rgb24 " + quote(raw)),
            0);
  const std::string bytes = read_file(raw);
  if (bytes.size() < 3) return "<none>";
  auto coarse = [&](int i) {
    // 254 gives 286 / 64 * 64 = 256 and 20 gives 0, so a full channel reads "256". Without the
    // cast a signed char would turn bright values negative.
    return std::to_string((static_cast<unsigned char>(bytes[i]) + 32) / 64 * 64);
  };
  return coarse(0) + "," + coarse(1) + "," + coarse(2);
}

TEST(GrabPreviewFrame, AStillIsThatOneFileAtEveryTime) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  // "y%d.png" was read as a pattern and showed its neighbour y1.png; a seek
  // into any still gave no frame.
  TempFolder dir;
  const fs::path ffmpeg = which("ffmpeg");
  const std::string ff = "ffmpeg -v error -nostdin -y -f lavfi -i color=c=";
  // "-update 1" makes ffmpeg write the name literally instead of numbering it. The two colours
  // then tell which file a grab really read.
  ASSERT_EQ(sh(ff + "red:size=64x48 -frames:v 1 -update 1 " + quote(dir / "y%d.png")), 0);
  ASSERT_EQ(sh(ff + "blue:size=64x48 -frames:v 1 -update 1 " + quote(dir / "y1.png")), 0);
  for (const char* name : {"y%d.png", "y1.png"}) {
    auto media = probe_media_uncancellable(which("ffprobe"), dir / name);
    ASSERT_TRUE(media) << media.error();
    for (double t : {0.0, 0.5}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(t));
      CancelFlag cancel;
      auto jpeg = grab_preview_frame(ffmpeg, *media, t, cancel);
      ASSERT_TRUE(jpeg) << jpeg.error();
      EXPECT_EQ(coarse_centre_colour(*jpeg, dir.path()),
                std::string(name) == "y1.png" ? "0,0,256" : "256,0,0");
    }
  }
}

}  // namespace
}  // namespace velk
