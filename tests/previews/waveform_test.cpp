// test-labels: tools
// The waveform's arithmetic, and real measurements of generated tones.
#include "previews/waveform.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace velk::previews {
namespace {

using testing::quote;

// An empty value after the equals sign gives an empty string, not nullopt, so a matching line with
// no number can be told apart from a line that does not match. Leading spaces or a missing equals
// sign mean no match.
TEST(StripPeakLevelPrefix, OnlyAtTheStart) {
  EXPECT_EQ(strip_peak_level_prefix("lavfi.astats.Overall.Peak_level=-3.5"), "-3.5");
  EXPECT_EQ(strip_peak_level_prefix("lavfi.astats.Overall.Peak_level="), "");
  EXPECT_EQ(strip_peak_level_prefix("  lavfi.astats.Overall.Peak_level=-3.5"), std::nullopt);
  EXPECT_EQ(strip_peak_level_prefix("lavfi.astats.Overall.Peak_level"), std::nullopt);
}

// The block is 8000 samples per second times the duration, split over 256 peaks and rounded up: 61
// s gives 488000 / 256 = 1906.25, so 1907. Results below 256 are raised to 256, which 8.192 s
// reaches exactly, and the top is capped at 16000000.
TEST(Waveform, BlockLengthFollowsTheDurationWithinItsLimits) {
  const std::pair<double, std::uint64_t> cases[] = {{60, 1875}, {61, 1907},   {2, 256},
                                                    {0, 256},   {8.192, 256}, {1e9, 16000000}};
  for (auto [duration, block] : cases) {
    SCOPED_TRACE(duration);
    EXPECT_EQ(waveform_block_length(duration), block);
  }
  // Index 10 is the filter graph, so adding or moving an earlier argument breaks this check. The
  // block length must appear in it as n=1875.
  EXPECT_EQ(waveform_args("/m/a.mp4", 1875)[10],
            "aresample=8000,asetnsamples=n=1875:p=0,astats=metadata=1:reset=1,ametadata=print:"
            "key=lavfi.astats.Overall.Peak_level:file=-");
}

// A peak in decibels becomes 10^(dB/20), so -6.0206 gives 0.5 and -20 gives 0.1, while 3.0 is held
// at 1.
TEST(Waveform, PeakLinesBecomeAmplitudes) {
  const std::string out =
      "frame:0    pts:0       pts_time:0\n"
      "lavfi.astats.Overall.Peak_level=-6.020600\n"
      "lavfi.astats.Overall.Peak_level=-inf\r\n"
      "lavfi.astats.Overall.Peak_level=3.0\n"
      "lavfi.astats.Overall.Peak_level=\n"
      "lavfi.astats.Overall.Peak_level= -6\n"
      "lavfi.astats.Overall.Peak_level=abc\n"
      "lavfi.astats.Overall.Peak_level=nan\n"
      " lavfi.astats.Overall.Peak_level=-6.02\n"
      "x=lavfi.astats.Overall.Peak_level=-6.02\n"
      "lavfi.astats.Overall.Peak_level=-20";
  const std::vector<float> got = collect_waveform_peaks(out);
  // The eight lines that start with the prefix yield eight values; an unreadable number counts as
  // 0 instead of being dropped, which keeps later peaks in their place in time. The indented line
  // and the "x=" line yield nothing, and the last line counts without a newline.
  const std::vector<float> want = {0.5f, 0, 1, 0, 0, 0, 0, 0.1f};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
}

TEST(Waveform, ResamplingPicksTheNearestLowerPeak) {
  std::vector<float> exact(256), twice(512), few = {0.1f, 0.2f, 0.3f};
  for (std::size_t i = 0; i < 512; ++i) {
    if (i < 256) exact[i] = static_cast<float>(i) / 256;
    twice[i] = static_cast<float>(i) / 512;
  }
  EXPECT_EQ(resample_waveform(exact), exact);
  const Waveform half = resample_waveform(twice);
  // Slot i reads source index i * size / 256, rounded down; with 512 peaks that is 2 * i.
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(half[i], twice[2 * i]);
  const Waveform rep = resample_waveform(few);
  ASSERT_EQ(rep.size(), 256u);
  EXPECT_EQ(rep[0], 0.1f);
  // With three peaks, slot 85 reads 255 / 256 = 0 and slot 86 reads 258 / 256 = 1, so this pair
  // pins the rounding.
  EXPECT_EQ(rep[85], 0.1f);
  EXPECT_EQ(rep[86], 0.2f);
  EXPECT_EQ(rep[255], 0.3f);
}

TEST(Waveform, MeasuresAToneAndSkipsFilesWithoutAudio) {
  VELK_REQUIRE_TOOL("ffmpeg");
  testing::TempFolder dir;
  tools::ToolPaths tools;
  tools.ffmpeg = testing::which("ffmpeg");
  // The generator's sine peaks at 1/8; four times that is -6 dBFS.
  ASSERT_EQ(testing::sh("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:duration=10 "
                        "-af volume=4 -c:a pcm_s16le " +
                        quote(dir / "tone.wav")),
            0);
  MediaInfo tone;
  tone.path = dir / "tone.wav";
  tone.duration = 10;
  tone.has_audio = true;
  auto wave = extract_waveform(tools, tone, CancelFlag{}, ProgressSender{});
  ASSERT_TRUE(wave) << wave.error();
  ASSERT_EQ(wave->size(), 256u);
  for (float v : *wave) EXPECT_NEAR(v, 0.5f, 0.02f);

  MediaInfo silent = tone;
  silent.has_audio = false;
  // The path names no program, so getting zeros back shows that a file without audio is answered
  // before ffmpeg is needed.
  tools.ffmpeg = dir / "no-such-ffmpeg";
  auto zeros = extract_waveform(tools, silent, CancelFlag{}, ProgressSender{});
  ASSERT_TRUE(zeros) << zeros.error();
  EXPECT_EQ(*zeros, Waveform(256, 0.0f));

  // A tool that prints no peak line leaves nothing to resample, and that is an error, not a flat
  // waveform.
  tools.ffmpeg = testing::write_script(dir / "quiet-ffmpeg", "echo nothing\n");
  EXPECT_EQ(extract_waveform(tools, tone, CancelFlag{}, ProgressSender{}).error(),
            "오디오 파형을 생성하지 못했습니다.");
}

}  // namespace
}  // namespace velk::previews
