// The PCM source: a stream of exactly the range's sample count, silence
// after an early end, and an audio-thread fill that never waits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "previews/playback.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

std::string samples(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A source reading `bytes` from a file (read ends as a pipe's would).
PcmSource source_over(const testing::TempFolder& dir, const std::string& bytes, double seconds) {
  const auto file = dir / "pcm";
  testing::write_file(file, bytes);
  return PcmSource(platform::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), seconds);
}

std::vector<float> drain(PcmSource& source) {
  std::vector<float> out;
  while (std::optional<float> s = source.next()) out.push_back(*s);
  return out;
}

TEST(PcmSource, HandsOutExactlyTheRangesSampleCount) {
  testing::TempFolder dir;
  struct Case {
    double seconds;
    std::size_t count;
  };
  for (const Case& c : {Case{2.0, 192000}, Case{0.5, 48000}, Case{0.00001, 0}}) {
    PcmSource empty = source_over(dir, "", c.seconds);
    EXPECT_EQ(empty.remaining(), c.count) << c.seconds;
    const std::vector<float> got = drain(empty);
    EXPECT_EQ(got.size(), c.count) << c.seconds;
    EXPECT_EQ(std::count(got.begin(), got.end(), 0.0f), static_cast<long>(c.count));
  }
  EXPECT_EQ(source_over(dir, "", 2.0).total_duration(), std::chrono::seconds(2));
}

TEST(PcmSource, StopsAtTheBudgetEvenWhenTheDecoderWritesMore) {
  testing::TempFolder dir;
  PcmSource source = source_over(dir, samples(std::vector<float>(48010, 0.25f)), 0.5);
  const std::vector<float> got = drain(source);
  ASSERT_EQ(got.size(), 48000u);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0.25f), 48000);
}

TEST(PcmSource, AnEarlyEndInsideASampleIsFilledWithSilence) {
  testing::TempFolder dir;
  std::string bytes = samples({0.5f, -0.5f, 0.75f}) + samples({1.0f}).substr(0, 2);
  PcmSource source = source_over(dir, bytes, 0.0001);  // round(4.8) * 2 = 10 samples
  EXPECT_EQ(drain(source), (std::vector<float>{0.5f, -0.5f, 0.75f, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PcmSource, FillNeverWaitsForALateDecoderAndKeepsStereoFramesWhole) {
  int fds[2] = {-1, -1};
  const int made = ::pipe(fds);
  ASSERT_EQ(made, 0);
  platform::UniqueFd writer(fds[1]);
  PcmSource source{platform::UniqueFd(fds[0]), 1.0};
  std::vector<float> out(8, 9.0f);

  // Nothing written yet: silence, and nothing of the budget used.
  source.fill(out.data(), out.size());
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));
  EXPECT_EQ(source.remaining(), 96000u);

  // Half a stereo frame: still silence, the left sample waits for its pair.
  const std::string left = samples({0.5f});
  ASSERT_EQ(::write(writer.get(), left.data(), left.size()), 4);
  source.fill(out.data(), out.size());
  EXPECT_EQ(out, std::vector<float>(8, 0.0f));

  const std::string rest = samples({-0.5f, 0.25f, -0.25f});
  ASSERT_EQ(::write(writer.get(), rest.data(), rest.size()), 12);
  source.fill(out.data(), out.size());
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 0, 0}));
  EXPECT_EQ(source.remaining(), 96000u - 4);

  // The decoder gone: the rest of the budget is silence, then the end.
  writer.reset();
  source.fill(out.data(), out.size());
  EXPECT_EQ(source.remaining(), 96000u - 12);
}

}  // namespace
}  // namespace velk
