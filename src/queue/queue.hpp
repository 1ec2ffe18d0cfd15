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

#include "base/result.hpp"
#include "engine/ocio.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/sequence.hpp"
#include "engine/tool_health.hpp"
#include "queue/batch_runner.hpp"
#include "records/batch_report.hpp"
#include "records/preset.hpp"

namespace velk::batch {

namespace queue_text {
inline constexpr std::string_view kNoInputs = "입력 파일이 없습니다.";
inline constexpr std::string_view kBadSettings = "작업 큐 설정이 올바르지 않습니다.";
inline constexpr std::string_view kThreadEnded = "작업 큐 스레드가 종료되었습니다.";
inline constexpr std::string_view kMissingOutcome = "작업 큐 결과가 누락되었습니다.";
inline constexpr std::string_view kAttemptLine = "[큐 {}/{}] {} · 시도 {}";
inline constexpr std::string_view kEndLine = "[큐 {}] {}";
inline constexpr std::string_view kDone = "완료";
}  // namespace queue_text

// The stage label of an encode: pipeline's GIF label for Gif, its video
// label otherwise.
std::string_view encode_stage_label(Codec codec);

// What every job of the encode copy of run_batch shares: the tools, the
// range (no end: each input's probed duration) and every other field of the
// ConversionJob each attempt builds.
struct EncodeJobSettings {
  tools::ToolPaths tools;
  double start = 0.0;
  std::optional<double> end;
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;
  std::optional<std::uint32_t> width;
  pipeline::BurnIn burn_in;
  // No rate was asked for: each job's timecode runs at its input's own rate
  // (pipeline::source_burn_in_rate) in place of burn_in.fps.
  bool burn_in_rate_from_source = false;
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
};

// The conversion job of one input of an encode: its probed `media`, the
// range end defaulting to the media's duration, the rest from `settings`.
pipeline::ConversionJob encode_job_for(const EncodeJobSettings& settings, MediaInfo media,
                                       const std::filesystem::path& output);

// The encode copy of the batch runner (several videos to video files, the
// container `extension` chosen by the caller from the codec): each attempt
// probes its input (with the run's flag) and runs run_video_conversion with
// the codec's stage label. Everything else as the generic run_batch.
Result<std::filesystem::path> run_batch(std::span<const std::filesystem::path> inputs,
                                        const std::filesystem::path& output_folder,
                                        std::string_view extension, std::uint32_t workers,
                                        std::uint32_t retries, CancelFlag cancel,
                                        const ProgressSender& progress,
                                        const EncodeJobSettings& settings);

// The batch runner for image-sequence encodes, in the form the engine's
// sequence conversion takes it: run_batch with the container `extension`
// ("mp4", "mov" or "gif") and `job` as the work of every attempt.
Result<std::filesystem::path> run_batch_sequences(std::span<const std::filesystem::path> inputs,
                                                  const std::filesystem::path& output_folder,
                                                  std::string_view extension, std::uint32_t workers,
                                                  std::uint32_t retries, CancelFlag cancel,
                                                  const ProgressSender& progress, const JobFn& job);

// What every job of the frames copies shares.
struct FramesJobSettings {
  tools::ToolPaths tools;
  ImageFormat format = ImageFormat::Png;
  std::uint32_t first_frame = 1001;  // number of the first extracted frame
  sequence::FrameSettings frame;     // size, frame rate, JPEG quality
};

// The frames copy (videos to folders of numbered frames named "NNN_<stem>",
// no extension): each attempt probes its input (with the run's flag) and
// runs extract_video_frames into the job's output path. Everything else as
// the generic run_batch.
Result<std::filesystem::path> run_batch_frames(std::span<const std::filesystem::path> inputs,
                                               const std::filesystem::path& output_folder,
                                               std::uint32_t workers, std::uint32_t retries,
                                               CancelFlag cancel, const ProgressSender& progress,
                                               const FramesJobSettings& settings);
// The same run for the desktop application's conversion job.
Result<std::filesystem::path> run_batch_frames_gui(std::span<const std::filesystem::path> inputs,
                                                   const std::filesystem::path& output_folder,
                                                   std::uint32_t workers, std::uint32_t retries,
                                                   CancelFlag cancel,
                                                   const ProgressSender& progress,
                                                   const FramesJobSettings& settings);

// What every job of the ACES copies shares.
struct AcesJobSettings {
  tools::ToolPaths tools;
  std::uint32_t first_frame = 1001;  // number of the first EXR frame
  OcioSettings ocio;
};

// The ACES copy (MOV files to folders of ACEScg EXR frames named
// "NNN_<stem>", no extension): each attempt probes its input (with the
// run's flag) and runs convert_video_to_aces with 1 worker and 0 retries of
// its own. Everything else as the generic run_batch.
Result<std::filesystem::path> run_batch_aces(std::span<const std::filesystem::path> inputs,
                                             const std::filesystem::path& output_folder,
                                             std::uint32_t workers, std::uint32_t retries,
                                             CancelFlag cancel, const ProgressSender& progress,
                                             const AcesJobSettings& settings);
// The same run for the desktop application's conversion job.
Result<std::filesystem::path> run_batch_aces_gui(std::span<const std::filesystem::path> inputs,
                                                 const std::filesystem::path& output_folder,
                                                 std::uint32_t workers, std::uint32_t retries,
                                                 CancelFlag cancel, const ProgressSender& progress,
                                                 const AcesJobSettings& settings);

// ---------------------------------------------------------------------------
// The desktop encode queue: run_batch's pool (run_attempt_pool) with its own
// rules: its own messages, a run refused when a worker could not start, the attempt line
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
// no task), "작업 큐 스레드가 종료되었습니다." (a worker could not start;
// every started worker is joined first) or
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

// The encode queue over complete jobs: run_encode_queue_with, each attempt
// run_video_conversion of the job with the codec's stage label; the
// outcomes' source is each job's probed input path.
Result<BatchReport> run_encode_queue(const tools::ToolPaths& tools,
                                     std::vector<pipeline::ConversionJob> jobs,
                                     std::uint32_t workers, std::uint32_t retries,
                                     CancelFlag cancel, const ProgressSender& progress);

// The fields every job of a desktop batch shares besides input, output,
// width, range, codec and CRF.
struct DesktopEncodeSettings {
  pipeline::BurnIn burn_in;
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
};

// The desktop application's batch of video conversions (run_desktop_batch_with):
// each input is probed once, never cancelled, and queued as a job of the
// whole input (start 0, end its probed duration) with `codec`, `crf`,
// `width` and `encode_settings`; an input that fails to probe is an early
// failure with the probe's message. `output_folder` must not exist yet.
Result<std::filesystem::path> run_desktop_batch(const tools::ToolPaths& tools,
                                                std::span<const std::filesystem::path> inputs,
                                                const std::filesystem::path& output_folder,
                                                Codec codec, std::uint8_t crf,
                                                std::optional<std::uint32_t> width,
                                                const DesktopEncodeSettings& encode_settings,
                                                std::uint32_t workers, std::uint32_t retries,
                                                CancelFlag cancel, const ProgressSender& progress);

}  // namespace velk::batch
