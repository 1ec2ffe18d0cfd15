#pragma once
// The job queue's generic runners. run_batch runs one job function over a
// list of inputs on a bounded pool of worker threads, with retries, combined
// progress and one Outcome per job, and publishes every result together with
// "batch-report.json" as one new folder. run_image_batch runs many small
// image-tool jobs into a staging folder that its caller publishes. Both block
// the calling thread until every thread they started has ended; no exception
// leaves any of those threads. Neither knows what a job does: the caller
// binds the engine's work (see queue.hpp).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/aces.hpp"
#include "engine/process.hpp"
#include "records/batch_report.hpp"

namespace velk::batch {

namespace runner_text {
inline constexpr std::string_view kMissingOutcome = "작업 큐 결과 누락";
inline constexpr std::string_view kBadResultName = "결과 이름 오류";
inline constexpr std::string_view kPartialCompletion =
    "부분 완료 · 성공 {} / 실패 {} · 취소 {} · 결과와 보고서: {}";
inline constexpr std::string_view kAttemptLine = "[큐 {}] {} · 시도 {}";
inline constexpr std::string_view kRelayedLine = "[{}] {}";
inline constexpr std::string_view kFrameAttemptLine = "[프레임 {}/{}] 시도 {}";
inline constexpr std::string_view kEmptyImage = "이미지 처리 결과가 비었습니다.";
inline constexpr std::string_view kFramesFailed = "프레임 처리 실패 {}/{}: {}";
}  // namespace runner_text

// Overall fractions of a batch are scaled by this so a batch never shows 1.0.
inline constexpr float kBatchProgressScale = 0.999f;
// Name prefix of an image attempt's temporary folder (then 6 letters and digits).
inline constexpr std::string_view kFrameFolderPrefix = ".velk-frame-";
// The name an image attempt writes inside its folder, then the output name's
// extension.
inline constexpr std::string_view kAttemptImageStem = "image";

// One job of a batch: its 0-based position (shown as index + 1), the input
// exactly as given, and the staged path where it must put its result.
struct QueueJob {
  std::size_t index = 0;
  std::filesystem::path input;
  std::filesystem::path output;

  bool operator==(const QueueJob&) const = default;
};

// The work of one attempt of one job: the input as given, the staged output
// path, the run's cancel flag and the job's own progress sender. Returns the
// produced path (discarded) or a message. Called on a worker thread, several
// at once for different jobs; an exception it throws becomes the attempt's
// message.
using JobFn = std::function<Result<std::filesystem::path>(
    const std::filesystem::path& input, const std::filesystem::path& output,
    const CancelFlag& cancel, const ProgressSender& progress)>;

// The jobs of a batch in input order, numbered from 1: `staging` joined with
// the number zero-padded to three digits, "_", the input's file stem (lossy
// text; empty without a file name; shortened at a character boundary so the
// name keeps kOutputNumberRoom bytes below the file-name limit) and, when
// given, "." and `extension`. Example: 001_clip.mp4, 1000_clip.mp4; frames
// folders have no extension.
std::vector<QueueJob> batch_output_name(std::span<const std::filesystem::path> inputs,
                                        const std::filesystem::path& staging,
                                        std::optional<std::string_view> extension);

// The filled result slots as outcomes in job order; the first empty slot
// fails with "작업 큐 결과 누락".
Result<std::vector<Outcome>> missing_outcome_error(std::vector<std::optional<Outcome>> slots);

// Points every outcome's output at `output_folder` joined with the file
// name of its staged output; "결과 이름 오류" for an output without one.
Result<void> rewrite_final_outputs(std::vector<Outcome>& outcomes,
                                   const std::filesystem::path& output_folder);

// Encodes the report and writes it, created exclusively, as
// "batch-report.json" in `folder`. Fails with the writer's text or the
// system's error text (a partly written file is removed).
Result<void> write_report_file(const std::filesystem::path& folder, const BatchReport& report);

// "부분 완료 · 성공 {} / 실패 {} · 취소 {} · 결과와 보고서: {}" for a report.
std::string partial_completion_message(const BatchReport& report,
                                       const std::filesystem::path& output_folder);

// Sum of `fractions` in order in 32-bit floats from -0.0, divided by their
// count, times `scale`. 0 for an empty list.
float overall_fraction(std::span<const float> fractions, float scale);

// The per-job fractions of one run, folded into the run's progress. Each
// job's fraction only rises and stays within [0, 1] (NaN leaves it as it
// was); every raise sends overall_fraction(all, scale) to `progress` under
// one lock, so the values reach the sender in the order they were computed.
// Any thread; `progress` must outlive this object.
class JobFractions {
 public:
  JobFractions(std::size_t jobs, const ProgressSender& progress, float scale);
  void raise(std::size_t index, float value);

 private:
  std::mutex mutex_;
  std::vector<float> fractions_;
  const ProgressSender& progress_;
  float scale_;
};

// Forwards one job's events until its channel closes: a Progress raises
// job `index` in `fractions`, a Log goes to `progress` as "[index+1] line";
// other events are dropped. A failure to forward drops the rest of the
// events and returns; never throws. Runs on the job's relay thread.
void relay_job_progress(ProgressReceiver& receiver, std::size_t index, JobFractions& fractions,
                        const ProgressSender& progress);

// The text of a caught exception: its what(), or "unknown exception".
std::string exception_text(std::exception_ptr e);

// What one kind of batch decides for itself; the workers, relays and slots are shared.
struct AttemptRule {
  // The log line sent before attempt `attempt` (from 1) of `job`.
  std::function<std::string(const QueueJob& job, std::uint32_t attempt)> attempt_line;
  // Whether a failed attempt of `job` may be followed by another (the cancel
  // flag and the retry count are checked besides).
  std::function<bool(const QueueJob& job)> may_retry;
  // The log line sent once `job` has ended, if the kind has one.
  std::function<std::optional<std::string>(const QueueJob& job, const Outcome& outcome)> end_line;
  // Each job's fractions are folded into the run's progress with this scale.
  float scale = kBatchProgressScale;
};

// One attempt of `job` with the run's cancel flag and the job's own progress
// sender; an exception it throws becomes the attempt's message.
using AttemptFn = std::function<Result<std::filesystem::path>(
    const QueueJob& job, const CancelFlag& cancel, const ProgressSender& progress)>;

// The outcome slots of a pool run in job order (an empty slot: no worker
// finished that job), and whether every worker thread started.
struct PoolRun {
  std::vector<std::optional<Outcome>> outcomes;
  bool every_worker_started = true;
};

// Runs the jobs on min(workers, jobs) threads pulling them in list order,
// each with one relay thread folding its progress into the run's (never
// decreasing) and forwarding its log lines as "[n] line". A job is attempted
// until it succeeds, the cancel flag is set, retries + 1 attempts were made
// or `rule.may_retry` refuses. Blocks until every started thread has ended;
// a thread that cannot start is left out and the others drain the list.
PoolRun run_attempt_pool(std::vector<QueueJob> jobs, std::size_t workers, std::uint32_t retries,
                         const CancelFlag& cancel, const ProgressSender& progress,
                         const AttemptRule& rule, const AttemptFn& attempt);

// Runs `work` once per input and publishes every result in the new folder
// `output_folder` (which must not exist yet, not even as a dangling link)
// with "batch-report.json". Order: settings ("작업 큐 설정 오류" for retries
// above 3, no input, workers 0 or above 16; nothing created), staging folder
// beside `output_folder` (create_staging_folder's message), min(workers,
// inputs) worker threads pulling jobs in list order, one relay thread per
// running job folding its progress into the batch's (mean x 0.999, never
// decreasing, never 1.0) and forwarding its log lines as "[n] line". Each job
// is attempted ("[큐 n] input · 시도 k" before each attempt) until it
// succeeds, the cancel flag is set, retries + 1 attempts were made, or a
// failed attempt left anything at its output path. After publishing it sends
// OutputPath(output_folder) and returns `output_folder`; when a job failed or
// the flag was set when the workers had ended, it fails with the
// partial-completion message, the folder and its report published all the
// same. Other failures leave nothing on disk. Blocks the calling thread;
// `progress` is never closed by the runner.
Result<std::filesystem::path> run_batch(std::span<const std::filesystem::path> inputs,
                                        const std::filesystem::path& output_folder,
                                        std::optional<std::string_view> extension,
                                        std::uint32_t workers, std::uint32_t retries,
                                        CancelFlag cancel, const ProgressSender& progress,
                                        const JobFn& work);

// The image jobs are the engine's (the colour conversions prepare them).
using aces::OiiotoolJob;

// Runs every job with `tool` on min(workers, jobs) threads, claiming jobs in
// list order. Each attempt logs "[프레임 i/n] 시도 k", runs the tool with
// pipeline::kOiiotoolLiteralArgs + args + "-o" + <fresh ".velk-frame-XXXXXX"
// folder in staging>/"image" + the output name's extension (reached through a
// link in the temporary folder when the folder's path holds a "%"),
// requires a non-empty file ("이미지 처리 결과가 비었습니다.") and renames it
// to staging_folder/output_name; a failed attempt is retried up to
// `retries` times, the attempt's folder always removed. Progress is finished
// jobs / jobs x 0.999. Fails with "작업 큐 설정 오류" (nothing started),
// "취소됨" when the flag is set at the end, or "프레임 처리 실패 f/n: <message
// of the lowest failed position>". Publishes nothing. Blocks.
// Fits aces::ImageBatchFn: the engine's image conversions take it as their runner.
Result<void> run_image_batch(std::span<const OiiotoolJob> jobs, std::uint32_t workers,
                             std::uint32_t retries, CancelFlag cancel,
                             const ProgressSender& progress,
                             const std::filesystem::path& staging_folder,
                             const std::filesystem::path& tool);

}  // namespace velk::batch
