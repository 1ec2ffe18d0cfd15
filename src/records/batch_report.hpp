#pragma once
// The records a batch of the job queue leaves behind: one Outcome per job and
// the BatchReport of the whole batch, written as "batch-report.json" at the
// top of the published batch folder, plus the queue's two settings. Plain
// values, built once by their producer; every function here is pure and may
// run on any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"

namespace velk::batch {

namespace fs = std::filesystem;

inline constexpr std::string_view kBatchReportFileName = "batch-report.json";

// The result of one job. The job succeeded exactly when `error` is absent.
struct Outcome {
  fs::path source;  // the job's input
  fs::path output;  // where its result lies (or would lie) in the published folder
  std::optional<std::string> error;

  bool operator==(const Outcome&) const = default;
};

// The result of one batch: the outcomes in the producer's job order, and
// whether the run's cancel flag was set after the workers had ended.
struct BatchReport {
  std::vector<Outcome> jobs;
  bool cancelled = false;

  bool operator==(const BatchReport&) const = default;
};

// The two settings of every queue run; each runner checks them itself
// (workers 1 to 16, retries 0 to 3).
struct QueueSettings {
  std::uint32_t workers = 2;
  std::uint32_t retries = 1;

  bool operator==(const QueueSettings&) const = default;
};

namespace runner_text {
inline constexpr std::string_view kBadSettings = "작업 큐 설정 오류";
}  // namespace runner_text

// Limits of the two queue settings.
inline constexpr std::uint32_t kMaxWorkers = 16;
inline constexpr std::uint32_t kMaxRetries = 3;

// Success exactly when 1 <= workers <= 16 and retries <= 3; else "작업 큐 설정 오류".
// The runners and the engine's image conversions check their counts with it.
Result<void> check_queue_settings(std::uint32_t workers, std::uint32_t retries);

// The complete text of "batch-report.json": two-space indented, members in
// declared order ("jobs", "cancelled"; "source", "output", "error"), a null
// error for a success, no final line break. Fails only with "path contains
// invalid UTF-8 characters". The caller writes the bytes itself.
Result<std::string> write_batch_report(const BatchReport& report);

// The same members as value trees for embedding in another result (their
// keys print in byte order: "cancelled" before "jobs"). Same failure.
Result<nlohmann::json> outcome_to_json(const Outcome& outcome);
Result<nlohmann::json> batch_report_to_json(const BatchReport& report);

// Reads a whole report (object or positional array form; unknown members
// ignored, repeated ones refused, "jobs" and "cancelled" required). Failures
// are the strict reader's messages ending in " at line L column C". No size
// limit: callers bound what they read.
Result<BatchReport> read_batch_report(std::string_view text);
// Reads one outcome ("source" and "output" required, "error" null or absent
// for a success; the array form needs all three elements).
Result<Outcome> read_outcome(const json::Value& value);

// Outcomes with / without an error; the two add up to jobs.size().
std::size_t count_failed_outcomes(std::span<const Outcome> jobs);
std::size_t count_succeeded_outcomes(std::span<const Outcome> jobs);

}  // namespace velk::batch
