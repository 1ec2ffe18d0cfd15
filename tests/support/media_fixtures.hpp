#pragma once
// Helpers shared by the tests that run media jobs: probed lengths, drained
// progress, the batch runner's summary line and a fixture with a clip of
// known cuts. A test that includes this header includes the module headers
// it uses (probe, process, batch_runner, tool_health) itself, so that it
// links them.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "queue/batch_runner.hpp"
#include "support/test_support.hpp"

namespace velk::testing {

// A probe result for `path` with only the length and rate set.
inline MediaInfo media_at(const fs::path& path, double duration, double fps = 25.0) {
  MediaInfo m;
  m.path = path;
  m.duration = duration;
  m.fps = fps;
  return m;
}

// Seconds of `file` as `ffprobe` reports them (its container duration); -1
// and a failed expectation when the probe fails.
inline double probed_seconds(const fs::path& ffprobe, const fs::path& file) {
  Result<MediaInfo> info = probe_media_uncancellable(ffprobe, file);
  EXPECT_TRUE(info) << (info ? "" : info.error());
  return info ? info->duration : -1.0;
}

// Every event waiting in `rx`, in order.
inline std::vector<ProgressEvent> drain(ProgressReceiver& rx) {
  std::vector<ProgressEvent> events;
  while (auto e = rx.try_recv()) events.push_back(std::move(*e));
  return events;
}

// The batch runner's partial-completion message for these counts.
inline std::string partial(std::size_t ok, std::size_t failed, bool cancelled,
                           const fs::path& folder) {
  return fmt::format(fmt::runtime(batch::runner_text::kPartialCompletion), ok, failed,
                     cancelled ? "true" : "false", folder.string());
}

// A scratch folder holding the three-shot clip (make_three_shot_clip) under
// the name given, probed into `media_`, and the real ffmpeg and ffprobe
// found on PATH; skipped without them.
class ThreeShotClipTest : public ::testing::Test {
 protected:
  explicit ThreeShotClipTest(std::string clip_name) : clip_name_(std::move(clip_name)) {}

  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    real_ffmpeg_ = which("ffmpeg");
    tools_.ffmpeg = real_ffmpeg_;
    tools_.ffprobe = which("ffprobe");
    const fs::path clip = dir_ / clip_name_;
    ASSERT_EQ(make_three_shot_clip(clip), 0);
    Result<MediaInfo> info = probe_media_uncancellable(tools_.ffprobe, clip);
    ASSERT_TRUE(info) << info.error();
    media_ = *info;
  }

  // Seconds of `file` as the fixture's ffprobe reports them.
  double probed_seconds(const fs::path& file) const {
    return testing::probed_seconds(tools_.ffprobe, file);
  }

  // An ffmpeg that runs the real one except on call `n`, where it runs `body`.
  fs::path ffmpeg_failing_at(int n, const std::string& body) {
    return testing::ffmpeg_failing_at(dir_.path(), real_ffmpeg_, n, body);
  }

  int calls() const { return ffmpeg_calls(dir_.path()); }

  std::string clip_name_;
  TempFolder dir_;
  fs::path real_ffmpeg_;
  tools::ToolPaths tools_;
  MediaInfo media_;
};

}  // namespace velk::testing
