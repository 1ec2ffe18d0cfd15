#pragma once
// The job queue's batch kinds, bound to the engine's work, and the desktop
// encode queue. The generic runners live in batch_runner.hpp; this module
// only says what one attempt of each kind does. Every function here blocks
// its caller until the threads it started have ended; no exception leaves
// any of them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch_report.hpp"
#include "batch_runner.hpp"
#include "preset.hpp"
#include "process.hpp"
#include "result.hpp"

namespace velk::batch {

namespace queue_text {
inline constexpr std::string_view kNoInputs = "입력 파일이 없습니다.";
inline constexpr std::string_view kBadSettings = "작업 큐 설정이 올바르지 않습니다.";
inline constexpr std::string_view kThreadEnded = "작업 큐 스레드가 종료되었습니다.";
inline constexpr std::string_view kMissingOutcome = "작업 큐 결과가 누락되었습니다.";
inline constexpr std::string_view kAttemptLine = "[큐 {}/{}] {} · 시도 {}";
inline constexpr std::string_view kEndLine = "[큐 {}] {}";
inline constexpr std::string_view kDone = "완료";
inline constexpr std::string_view kGifStage = "GIF 팔레트 분석·변환";
inline constexpr std::string_view kVideoStage = "영상 변환";
}  // namespace queue_text

// The container extension of a codec: "mov" (ProRes, ProRes 4444), "gif",
// else "mp4".
std::string_view codec_extension(Codec codec);
// The stage label of an encode: "GIF 팔레트 분석·변환" for Gif, else "영상 변환".
std::string_view encode_stage_label(Codec codec);

// The batch runner for image-sequence encodes, in the form the engine's
// sequence conversion takes it: run_batch with the container `extension`
// ("mp4", "mov" or "gif") and `job` as the work of every attempt.
Result<std::filesystem::path> run_batch_sequences(std::span<const std::filesystem::path> inputs,
                                                  const std::filesystem::path& output_folder,
                                                  std::string_view extension, std::uint32_t workers,
                                                  std::uint32_t retries, CancelFlag cancel,
                                                  const ProgressSender& progress, const JobFn& job);

// ---------------------------------------------------------------------------
// The desktop encode queue. Its rules differ from run_batch on purpose:
// plain threads joined in start order, its own messages, the attempt line
// "[큐 n/N] <probed input> · 시도 k" and the end line "[큐 n] 완료|<error>",
// retries regardless of what a failed attempt left, a plain mean of the job
// fractions that reaches 1.0, and a report returned instead of published.

// One queued encode as the queue sees it.
struct EncodeQueueTask {
  std::filesystem::path source;  // the input path as the probe recorded it
  std::filesystem::path output;  // where the encode writes
  Codec codec = Codec::H264;     // picks the stage label
};

// Runs the encode of queued task `index` (0-based): the run's cancel flag,
// the job's private progress sender and the stage label. Called on worker
// threads, several at once for different tasks.
using EncodeFn = std::function<Result<std::filesystem::path>(
    std::size_t index, const CancelFlag& cancel, const ProgressSender& progress,
    std::string_view stage_label)>;

// The encode queue over `tasks` with `convert` as each attempt: fails with
// "작업 큐 설정이 올바르지 않습니다." (retries above 3, workers 0 or above 16,
// no task), "작업 큐 스레드가 종료되었습니다." (a worker broke down or could
// not start; every started worker is joined first) or
// "작업 큐 결과가 누락되었습니다."; else the outcomes in task order and the
// cancel flag as read after the join.
Result<BatchReport> run_encode_queue_with(std::vector<EncodeQueueTask> tasks, std::uint32_t workers,
                                          std::uint32_t retries, CancelFlag cancel,
                                          const ProgressSender& progress, const EncodeFn& convert);

// Probes one input of a desktop batch (never cancelled) and makes its
// queued encode writing to `staged_output`; a failure is that input's
// early-failure message. Called on the caller's thread, in input order.
using PrepareEncodeFn = std::function<Result<EncodeQueueTask>(
    const std::filesystem::path& input, const std::filesystem::path& staged_output)>;

// The desktop batch over `prepare` and `convert` (the index given to
// `convert` counts the queued inputs only): "입력 파일이 없습니다." for no
// input; the staging folder (create_staging_folder's message; a link at
// `output_folder` is refused like an existing folder); outputs named
// "NNN_<stem>.<codec extension>" counting every input; the queue; the
// inputs that failed to prepare appended after the queued ones; final
// paths, "batch-report.json", publish, OutputPath(output_folder); success,
// or the partial-completion message. Every failure before the publish
// leaves nothing on disk.
Result<std::filesystem::path> run_desktop_batch_with(
    std::span<const std::filesystem::path> inputs, const std::filesystem::path& output_folder,
    Codec codec, std::uint32_t workers, std::uint32_t retries, CancelFlag cancel,
    const ProgressSender& progress, const PrepareEncodeFn& prepare, const EncodeFn& convert);

}  // namespace velk::batch
