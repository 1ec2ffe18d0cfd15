// The fixed argument forms every ffmpeg run of the engine starts with, and
// the number forms ffmpeg is given.

#include "pipeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::pipeline {
namespace {

using Args = std::vector<std::string>;

// Vectors are compared whole, so order counts as well as content. Only the encode prefix has
// -nostats. The output path comes last, right after -y, which makes ffmpeg overwrite without
// asking; with -nostdin it could not read an answer.
TEST(FfmpegArgs, PrefixesAndOutput) {
  EXPECT_EQ(ffmpeg_encode_prefix(),
            (Args{"-hide_banner", "-nostdin", "-v", "warning", "-progress", "pipe:1", "-nostats"}));
  EXPECT_EQ(ffmpeg_extract_prefix(),
            (Args{"-hide_banner", "-nostdin", "-v", "warning", "-progress", "pipe:1"}));
  EXPECT_EQ(ffmpeg_args_with_output({"-a"}, {"-i", "in.mov"}, "/tmp/out.mp4"),
            (Args{"-a", "-i", "in.mov", "-y", "/tmp/out.mp4"}));
  EXPECT_EQ(to_args(kFfprobeSizeArgs).size(), 8u);
}

TEST(FfmpegNumbers, TimesHaveSixDecimalsRatesTheShortestForm) {
  struct Case {
    double value;
    std::string time, rate;
  };
  // Times are rounded to six decimals, so 1e-7 becomes zero. Rates keep the fewest digits that
  // read back as the same double, written without an exponent: 1e-7 is "0.0000001".
  const Case cases[] = {
      {2.5, "2.500000", "2.5"},
      {0.0, "0.000000", "0"},
      {24.0, "24.000000", "24"},
      {29.97, "29.970000", "29.97"},
      {30000.0 / 1001.0, "29.970030", "29.97002997002997"},
      {1e-7, "0.000000", "0.0000001"},
      {3600.0000005, "3600.000001", "3600.0000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(ffmpeg_time(c.value), c.time);
    EXPECT_EQ(ffmpeg_rate(c.value), c.rate);
  }
}

}  // namespace
}  // namespace velk::pipeline
