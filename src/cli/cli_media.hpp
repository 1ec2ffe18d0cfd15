#pragma once
// The media commands of the command line (convert, grid, scenes, download):
// the placement of results (a free named single output, a staged run
// published under the output folder's lock, or a direct run) and the
// execution that hands one input straight to the engine and several to the
// batch queue. Their inputs, dry-run plans and output folders are
// cli_media_inputs, cli_media_plans and cli_media_outputs.
//
// Everything runs on the caller's thread and blocks until the engine
// returns; a staged run adds one relay thread that ends before it returns.
// The cancel flag is read by the engine, the batch runner and publishing;
// a cancelled run fails with "취소됨" and leaves no staging folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "cli/cli.hpp"
#include "cli/cli_args.hpp"
#include "cli/cli_media_inputs.hpp"
#include "cli/cli_media_outputs.hpp"
#include "cli/cli_output.hpp"
#include "cli/conversion_request.hpp"
#include "downloads/download.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "queue/queue.hpp"

namespace velk::cli {

// Message texts of the media commands, copied once.
namespace media_text {
inline constexpr std::string_view kUnsupportedCommand = "지원하지 않는 명령입니다.";
inline constexpr std::string_view kUnknownPreset = "알 수 없는 프리셋입니다.";
inline constexpr std::string_view kUnknownType = "알 수 없는 변환 방식입니다.";
inline constexpr std::string_view kClipNeedsOneVideo = "클립/GIF는 영상 1개를 선택해주세요.";
inline constexpr std::string_view kUrlRequired = "--url이 필요합니다.";
inline constexpr std::string_view kStartRequired = "--start가 필요합니다.";
inline constexpr std::string_view kEndRequired = "--end가 필요합니다.";
inline constexpr std::string_view kRangeNeedsBoth =
    "구간 다운로드에는 --start와 --end가 모두 필요합니다.";
inline constexpr std::string_view kIconvertNote =
    "--iconvert는 이전 CLI와의 옵션 호환용입니다. 원본 v1.1.11도 이 경로를 실행하지 않으며 "
    "OCIO/OIIO를 사용합니다.";
inline constexpr std::string_view kOutputExists = "출력 파일이 이미 있습니다.";
inline constexpr std::string_view kExactDownloadNeedsOne =
    "정확한 다운로드 출력 경로에는 결과 파일 1개가 필요합니다.";
}  // namespace media_text

// The GIF segment settings of the command line as the segment export's
// codec, CRF, width and remaining output options, copied field for field.
downloads::SegmentEncode segment_encode_of(const EncodeSettings& settings);

// The download services of the reference subsystem: the reference download
// (range given as start and end seconds) and the segment export.
DownloadServices cli_download_services();

// ---------------------------------------------------------------------------
// Execution.

// Runs one media command for the resolved `inputs` (download ignores them):
// tool search first, then the command's road. Returns {command, ok,
// outputPath, success} (and action for download) or the first failure's
// message unchanged.
CliCommandResult run_media_command(const CliInvocation& invocation,
                                   const std::vector<std::filesystem::path>& inputs,
                                   const CancelFlag& cancel, const ProgressSender& progress,
                                   const DownloadServices& downloads = {});

// The one-input road of video-to-mp4 and clip-to-gif: probes `input`, builds
// the job from `settings` (no end: the probed duration) and runs the
// conversion into `output` with the codec's stage label; with `free_name`
// the result takes the next free numbered name of it when `output` is taken
// by the time of the publish. Returns the published path.
Result<std::filesystem::path> cli_convert_single(
    const batch::EncodeJobSettings& settings, const std::filesystem::path& input,
    const std::filesystem::path& output, const CancelFlag& cancel, const ProgressSender& progress,
    std::optional<std::string> free_name = std::nullopt);

// ---------------------------------------------------------------------------
// The media handler.

// The media branch of the command dispatch: resolves inputs, answers a dry
// run with its plan (creating nothing, running no tool), otherwise decides
// the placement and runs the command.
CliCommandResult handle_media_command(const CliInvocation& invocation, const CancelFlag& cancel,
                                      const ProgressSender& progress,
                                      const DownloadServices& downloads = {});

// The relay of a staged run: forwards every event of `inner` to `outer`
// with Progress held at or below 0.999 (not-a-number as 0.999). OutputPath
// events name places in the staging folder, which is removed, so they are
// not forwarded. Returns when the inner channel is closed and empty.
void relay_cli_progress(ProgressReceiver inner, const ProgressSender& outer);

// run_media_command with its progress relayed through relay_cli_progress on
// a thread of its own; every event has reached `progress` when it returns.
CliCommandResult run_cli_exact_output(const std::vector<std::filesystem::path>& inputs,
                                      const ProgressSender& progress,
                                      const CliInvocation& invocation, const CancelFlag& cancel,
                                      const DownloadServices& downloads = {});

}  // namespace velk::cli
