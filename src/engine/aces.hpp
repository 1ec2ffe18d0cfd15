#pragma once
// Colour-managed image conversions through oiiotool and an OpenColorIO
// configuration: EXR/ACES images to display previews, a video to a numbered
// sequence of ACEScg EXR frames, and the oiiotool image batch both end in
// (which the EXR layer extraction uses too). Also the choice of the input and
// output colour spaces for a colour purpose.
//
// Every operation runs on the caller's thread and blocks until the threads it
// started (image workers, progress relays) have ended; it keeps no state
// between calls. A failure is a ready-to-show text; whatever a failed or
// cancelled run made (frame folder, staging folder) is removed, and the
// output folder exists only once every image was produced.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/ocio.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "records/batch_report.hpp"
#include "records/preset.hpp"

namespace velk::aces {

namespace fs = std::filesystem;

namespace aces_text {
inline constexpr std::string_view kNoInputImages = "입력 이미지가 없습니다.";
inline constexpr std::string_view kColorSpaceNotInConfig = "OCIO 설정에 선택한 색공간이 없습니다.";
inline constexpr std::string_view kBadFileName = "파일 이름 오류";
inline constexpr std::string_view kDuplicateOutputName = "중복된 출력 파일 이름입니다.";
inline constexpr std::string_view kNoOutputFolder = "출력 폴더가 없습니다.";
}  // namespace aces_text

// Name prefix of a video-to-ACES run's frame folder (then 6 letters and digits).
inline constexpr std::string_view kAcesFolderPrefix = ".velk-aces-";
// The intermediate frames inside that folder.
inline constexpr std::string_view kAcesFramePattern = "frame.%06d.png";
// Progress shares of the two video-to-ACES phases.
inline constexpr float kExtractScale = 0.4f;
inline constexpr float kConvertOffset = 0.4f;
inline constexpr float kConvertScale = 0.6f;
// No relayed fraction goes above this.
inline constexpr float kMaxRelayedFraction = 0.999f;

// One image for the image batch, prepared completely by the caller.
struct OiiotoolJob {
  // The tool's arguments, input first, without the output part.
  std::vector<std::string> args;
  // Variables added to the tool's environment for this job (e.g. "OCIO").
  ToolEnv env;
  // The result's file name inside the staging folder; distinct per job.
  std::filesystem::path output_name;
  // The file the job reads, as given; refused before any run unless it is a
  // regular file (check_regular_input). Empty: nothing to check.
  std::filesystem::path input;
};

// The runner of an image batch: runs every job with `tool` into
// `staging_folder` with the worker and retry counts, the cancel flag and the
// progress sender, publishing nothing. The job queue's batch::run_image_batch
// is the one the program passes; the queue sits above the engine, so the
// conversions below take it from their caller.
using ImageBatchFn = std::function<Result<void>(
    std::span<const OiiotoolJob> jobs, std::uint32_t workers, std::uint32_t retries,
    CancelFlag cancel, const ProgressSender& progress, const fs::path& staging_folder,
    const fs::path& tool)>;

// The file extension of an image format, without the dot (shared with the
// frame sequences).
using pipeline::image_format_extension;

// The oiiotool jobs of a preview conversion, one per input in order: the
// input made absolute (so a name starting with "-" is never an option),
// "--colorconvert" input_space output_space, "-d" "float" (Exr) or "uint8"
// (Png, Jpeg); environment OCIO = config as text; output name = the input's
// stem, "." and the format's extension (fit_output_name). Fails with "파일 이름 오류" for an
// input without a file name, or the current folder's read error. Pure apart
// from reading the current folder.
Result<std::vector<OiiotoolJob>> aces_preview_jobs(std::span<const fs::path> inputs,
                                                   ImageFormat format, const OcioSettings& ocio);

// Whether both colour spaces of `ocio` are exactly names of its
// configuration: read_ocio_colorspaces' text, or "OCIO 설정에 선택한 색공간이
// 없습니다." when either is missing. Reads the configuration file only.
Result<void> check_ocio_settings(const OcioSettings& ocio);

// Converts each input image into `output_folder` (which must not exist yet).
// Checks in order: queue settings ("작업 큐 설정 오류"), inputs ("입력
// 이미지가 없습니다."), the configuration's colour spaces
// (read_ocio_colorspaces' text), both names exactly in it ("OCIO 설정에
// 선택한 색공간이 없습니다."), the jobs (aces_preview_jobs), then
// run_oiiotool_batch. Returns the published folder.
Result<fs::path> convert_aces_to_preview(std::span<const fs::path> inputs,
                                         const fs::path& output_folder, ImageFormat format,
                                         const OcioSettings& ocio, std::uint32_t workers,
                                         std::uint32_t retries, const CancelFlag& cancel,
                                         const ProgressSender& progress,
                                         const ImageBatchFn& run_images);

// Turns the first video stream of `media` into EXR frames frame.NNNNNN.exr
// numbered from `first_frame`, published as `output_folder`. ffmpeg first
// writes 16-bit RGBA PNG frames into a ".velk-aces-XXXXXX" folder beside
// `output_folder` (progress 0 to 0.4), then convert_aces_to_preview makes the
// EXR files (0.4 to 0.999). The frame folder is removed on every way out.
// Fails with "작업 큐 설정 오류", "출력 폴더가 없습니다." (no parent: "" or
// "/"), check_ocio_settings' texts (before any frame), the system's text for
// the frame folder, the runner's texts and those of convert_aces_to_preview.
Result<fs::path> convert_video_to_aces(const tools::ToolPaths& tools, const MediaInfo& media,
                                       const fs::path& output_folder, std::uint32_t first_frame,
                                       const OcioSettings& ocio, std::uint32_t workers,
                                       std::uint32_t retries, const CancelFlag& cancel,
                                       const ProgressSender& progress,
                                       const ImageBatchFn& run_images);

// Runs the jobs through the image batch and publishes the images as the new
// folder `output_folder`. Checks in order: queue settings ("작업 큐 설정
// 오류"), distinct output names ("중복된 출력 파일 이름입니다."), every job's input a
// regular file (check_regular_input), oiiotool
// resolution, the staging folder beside `output_folder`; then
// `run_images`, "취소됨" when the flag is set afterwards, and
// publish_staging_folder. Nothing is left on disk after a failure.
Result<fs::path> run_oiiotool_batch(std::span<const OiiotoolJob> jobs,
                                    const fs::path& output_folder, std::uint32_t workers,
                                    std::uint32_t retries, const CancelFlag& cancel,
                                    const ProgressSender& progress, const ImageBatchFn& run_images);

// A phase relay: forwards every event of `receiver` to `out` until the
// channel closes; a Progress f becomes min(offset + f x scale, 0.999) (single
// precision), every other event passes unchanged. Runs on its own thread
// while the phase runs; returns when every sender of `receiver` is gone.
void pipeline_worker_thread(ProgressReceiver receiver, ProgressSender out, float offset,
                            float scale);

// The input and output colour-space names for a colour purpose. `preserve`:
// (current_input, current_input); `custom`: (current_input,
// current_output), both unchecked. Otherwise the input is the list's video
// Rec.709 space when `video_to_aces`, else its scene-linear ACES space, and
// the output as the purpose says: auto -> ACES when `video_to_aces`, else
// display sRGB; web -> display sRGB; review -> video Rec.709; vfx -> ACES.
// The first check_ocio_colorspaces failure (input side first) is returned.
Result<std::pair<std::string, std::string>> ocio_colorspace_pair(
    Purpose purpose, std::span<const OcioColorSpace> list, bool video_to_aces,
    std::string_view current_input, std::string_view current_output);

}  // namespace velk::aces
