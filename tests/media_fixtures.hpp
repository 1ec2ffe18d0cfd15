#pragma once
// Helpers shared by the tests that run media jobs: probed lengths, drained
// progress and the batch runner's summary line. A test that includes this
// header includes the module headers it names (probe, process, batch_runner)
// itself, so that it links them.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_runner.hpp"
#include "probe.hpp"
#include "process.hpp"
#include "test_support.hpp"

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

}  // namespace velk::testing
