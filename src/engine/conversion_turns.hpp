#pragma once
// Conversions run one after the other, where the result check of each
// (probe, length check, publishing) runs beside the encode of the next. The
// outcomes come back in the order the jobs were given, each the one a run of
// run_video_conversion would have ended with, and the Stage and Log events
// arrive in the order of running them strictly in turn.

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/pipeline.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace velk::pipeline {

// Not shared between threads: one caller starts the jobs and reads the
// outcomes. Dropping it waits for a check still running and removes what it
// had not published.
class ConversionTurns {
 public:
  ConversionTurns(const tools::ToolPaths& tools, const CancelFlag& cancel,
                  const ProgressSender& sender)
      : tools_(tools), cancel_(cancel), sender_(sender) {}
  ConversionTurns(const ConversionTurns&) = delete;
  ConversionTurns& operator=(const ConversionTurns&) = delete;
  ~ConversionTurns();

  // The outcome of the job started before (nothing for the first). When it
  // failed, that failure is returned and `job` is not started, as in a run
  // strictly in turn; otherwise `job` is encoded first, so that its encode
  // overlaps the check of the one before.
  std::optional<Result<std::filesystem::path>> run(const ConversionJob& job,
                                                   std::string_view label);
  // The outcome of the last job started, once its check is done; nothing
  // when no job waits. A cancel set by then stops that check.
  std::optional<Result<std::filesystem::path>> finish();

 private:
  // The events of an encode that runs while the check before it has not
  // passed: held until it passes (then sent, and the rest as they come), or
  // dropped when it fails, so that no event of a job follows the failure of
  // the one before.
  struct Gate {
    std::mutex lock;
    bool open = false;
    bool shut = false;
    std::vector<ProgressEvent> held;
  };
  static void settle(Gate& gate, bool passed, const ProgressSender& sender);
  // The outcome of the job before, waiting for its check.
  std::optional<Result<std::filesystem::path>> outcome_before();
  Result<EncodedConversion> encode(const ConversionJob& job, std::string_view label);

  tools::ToolPaths tools_;
  CancelFlag cancel_;
  ProgressSender sender_;
  // The job before: a failure known already, or its check running (it
  // settles `gate_` for the next encode).
  std::optional<Result<std::filesystem::path>> settled_;
  std::future<Result<std::filesystem::path>> checking_;
  CancelFlag check_cancel_;  // the running check's own
  std::shared_ptr<Gate> gate_;
};

}  // namespace velk::pipeline
