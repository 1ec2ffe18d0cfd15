#pragma once
// Numbered image sequences (shot.1001.exr, shot.1002.exr, ...): recognising
// a sequence from one of its files, turning a list of chosen files into
// distinct sequences, encoding a sequence into a video (one, or several
// through the job queue), and extracting a video into numbered frames.
// Detection and collection only read the file system. Every operation runs
// on the caller's thread; the tool runs add the streaming runner's work.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "records/preset.hpp"

namespace velk::sequence {

namespace fs = std::filesystem;

// Message texts of this module, copied once.
namespace sequence_text {
inline constexpr std::string_view kBadName = "시퀀스 이름 오류";
inline constexpr std::string_view kBadExtension = "시퀀스 확장자 오류";
inline constexpr std::string_view kNoFrameNumber =
    "프레임 번호가 있는 파일을 선택해주세요 (예: shot.1001.exr).";
inline constexpr std::string_view kNoFolder = "시퀀스 폴더 오류";
inline constexpr std::string_view kEmpty = "시퀀스가 비어 있습니다.";
inline constexpr std::string_view kMissingFrames = "시퀀스 중간에 누락된 프레임이 있습니다.";
inline constexpr std::string_view kNoInputs = "시퀀스 입력이 없습니다.";
inline constexpr std::string_view kBadInputOrFps = "시퀀스 입력 또는 FPS 오류";
inline constexpr std::string_view kBadImageWidth = "이미지 너비 오류";
inline constexpr std::string_view kBadImageHeight = "이미지 높이 오류";
inline constexpr std::string_view kBadFrameSettings = "시퀀스 해상도·FPS·JPEG 품질 오류";
inline constexpr std::string_view kNoFrames = "추출된 프레임이 없습니다.";
// {frame}: the path of the first frame the encode could not read.
inline constexpr std::string_view kUnreadableFrame =
    "읽을 수 없는 시퀀스 프레임이 있습니다: {frame}";
}  // namespace sequence_text

// Greatest frame rate of a sequence encode and of a frame extraction.
inline constexpr double kMaxSequenceFps = 240.0;
// File name pattern of extracted frames inside the output folder; the
// format's extension follows.
inline constexpr std::string_view kFramePattern = "frame.%06d.";

// One detected sequence.
struct SequenceInfo {
  // The folder joined with the printf-style file pattern (shot.%04d.exr).
  fs::path pattern;
  // Every member, in ascending frame-number order.
  std::vector<fs::path> files;
  std::uint32_t first = 0;  // smallest frame number
  std::uint32_t last = 0;   // largest frame number
  // Digits of the frame number in every member's name.
  std::size_t padding = 0;
};

// The output settings of a video encode, shared by all sequences of one
// request. The encode replaces the block's `fps` and `start_frame` with the
// sequence's frame rate and first frame number.
struct EncodeSettings {
  std::optional<std::uint32_t> width;
  pipeline::BurnIn burn_in;
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;
  // A single output named by the caller's placement rule: taken by the time
  // of the publish, the result goes to the next free numbered name
  // (pipeline::ConversionJob::free_name).
  std::optional<std::string> free_name;
};

// The settings of a frame extraction. Of the block only the height, the
// frame rate and the two burn-in switches are read; the burnt-in frame
// number starts at the extraction's first frame number.
struct FrameSettings {
  std::optional<std::uint32_t> width;
  pipeline::BurnIn burn_in;
  std::uint8_t jpeg_quality = 90;  // 1 to 100
  // No rate was asked for: the timecode runs at the video's own rate
  // (pipeline::source_burn_in_rate) in place of burn_in.fps.
  bool burn_in_rate_from_source = false;
};

// The sequence that the frame file `path` (which need not exist) belongs
// to: every entry of its folder with the same extension, prefix, suffix and
// number of digits. Fails with "시퀀스 이름 오류", "시퀀스 확장자 오류", the
// frame-number message, "시퀀스 폴더 오류", the system's error text when the
// folder cannot be listed, or "시퀀스가 비어 있습니다.". A bare file name is
// looked up in the current folder (its members stay bare names).
Result<SequenceInfo> detect_sequence(const fs::path& path);

// detect_sequence, failing with "시퀀스 중간에 누락된 프레임이 있습니다." when a
// number between first and last has no file.
Result<SequenceInfo> detect_complete_sequence(const fs::path& path);

// The distinct complete sequences that `paths` belong to, in the order of
// their first chosen file (paths are made canonical; a file of a sequence
// already found is skipped). Fails with "시퀀스 입력이 없습니다." for an empty
// list, the system's error text for a path that cannot be made canonical,
// or the first detection failure.
Result<std::vector<SequenceInfo>> collect_sequences(std::span<const fs::path> paths);

// The JSON value of a sequence: keys files, first, last, padding, pattern
// (byte order). Fails with the writer's text for a path that is not UTF-8.
Result<nlohmann::json> sequence_info_to_json(const SequenceInfo& info);

// A picture size in pixels.
struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Encodes one sequence at `fps` into `output` (which must not exist; its
// extension must be the codec's container): measures the first frame with
// ffprobe, validates the job as every conversion is validated and renders
// it through grid::render_to_output with the sequence's length (files / fps)
// as the expected length. Fails with "시퀀스 입력 또는 FPS 오류" (fps not in
// (0, 240] or no files), the runner's text, the JSON reader's message,
// "이미지 너비 오류" / "이미지 높이 오류", the job checks' message or the
// render's failure. Nothing is left beside `output` on failure.
Result<fs::path> convert_sequence_to_video(const tools::ToolPaths& tools, const SequenceInfo& info,
                                           double fps, const fs::path& output,
                                           const EncodeSettings& settings, const CancelFlag& cancel,
                                           const ProgressSender& sender);
// A first-frame measurement run ahead, with the events it sent.
struct HeldMeasure {
  Result<FrameSize> size;
  std::vector<ProgressEvent> events;
};
// convert_sequence_to_video with `measured`, what measure_first_frame_held
// gave for `info` with `tools.ffprobe` (run ahead by the caller): its events
// are sent and its outcome read where the measurement would run.
Result<fs::path> convert_measured_sequence(const tools::ToolPaths& tools, const SequenceInfo& info,
                                           double fps, const fs::path& output,
                                           const EncodeSettings& settings, const CancelFlag& cancel,
                                           const ProgressSender& sender, HeldMeasure measured);

// The picture size of a sequence's first frame, as ffprobe measures it (its
// error lines as Log events to `sender`). Fails with "시퀀스 입력 또는 FPS
// 오류" (no files), the system's text, the runner's text, the JSON reader's
// message, or "이미지 너비 오류" / "이미지 높이 오류".
Result<FrameSize> measure_first_frame(const fs::path& ffprobe, const SequenceInfo& info,
                                      const CancelFlag& cancel, const ProgressSender& sender);
// measure_first_frame with its events kept rather than sent.
HeldMeasure measure_first_frame_held(const fs::path& ffprobe, const SequenceInfo& info,
                                     const CancelFlag& cancel);

// The work of one queued sequence encode: its input (a first frame file),
// the output path the queue chose, the cancel flag and the job's own
// progress sender; the produced path or a failure text.
using SequenceJobFn =
    std::function<Result<fs::path>(const fs::path& input, const fs::path& output,
                                   const CancelFlag& cancel, const ProgressSender& progress)>;

// The job queue's runner for sequence encodes (the queue's
// run_batch_sequences, wired in by the caller since the queue sits above
// the engine): job inputs, the new output folder, the container extension,
// worker and retry counts, the cancel flag, the batch's progress sender and
// the job function. Returns the published folder or a failure text.
using BatchSequencesFn = std::function<Result<fs::path>(
    std::span<const fs::path> inputs, const fs::path& output_folder, std::string_view extension,
    std::uint32_t workers, std::uint32_t retries, CancelFlag cancel, const ProgressSender& progress,
    const SequenceJobFn& job)>;

// Encodes every distinct sequence of `paths` into the new folder
// `output_folder` through `run_batch_sequences`: collect_sequences first
// (its failure is returned, nothing created), then one job per sequence,
// its first file as the input; each job detects its complete sequence again
// and runs convert_sequence_to_video with `fps` and `settings`. Returns what
// the queue returns. Blocks while the queue's workers run.
Result<fs::path> convert_sequences_to_videos(const tools::ToolPaths& tools,
                                             std::span<const fs::path> paths, double fps,
                                             const fs::path& output_folder,
                                             const EncodeSettings& settings, std::uint32_t workers,
                                             std::uint32_t retries, const CancelFlag& cancel,
                                             const ProgressSender& sender,
                                             const BatchSequencesFn& run_batch_sequences);

// Extracts every frame of the first video stream of `media` into the new
// folder `output_folder` as "frame.%06d.<png|jpg|exr>" numbered from
// `first_frame`, through a staging folder beside it that is published only
// when frames were written. Fails with "시퀀스 해상도·FPS·JPEG 품질 오류",
// the staging, runner or publishing text, the system's text when the staged
// frames cannot be listed, or "추출된 프레임이 없습니다."; nothing is left on
// failure or cancel.
Result<fs::path> extract_video_frames(const tools::ToolPaths& tools, const MediaInfo& media,
                                      const fs::path& output_folder, ImageFormat format,
                                      std::uint32_t first_frame, const FrameSettings& settings,
                                      const CancelFlag& cancel, const ProgressSender& sender);

}  // namespace velk::sequence
