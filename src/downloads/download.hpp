#pragma once
// Reference downloads through yt-dlp: the whole video, its audio as MP3 or
// one time range, checked and made editor-friendly (H.264 yuv420p "avc1"
// with AAC-LC or no audio, in MP4) before anything is published, and the
// cache-free export of a linked segment into one finished file.
//
// Everything runs on the caller's thread and blocks; the tool runners add
// their reader threads. Work happens in hidden folders beside the result
// (".velk-stage-", ".velk-compatible-", ".velk-reference-" and 6 random
// characters) that are removed on every way out, so a failure or a
// cancellation ("취소됨") leaves nothing behind and nothing is replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/pipeline.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "records/metadata.hpp"

namespace velk::downloads {

namespace download_text {
inline constexpr std::string_view kStageRange = "선택 구간 다운로드";
inline constexpr std::string_view kStageWhole = "영상 다운로드";
inline constexpr std::string_view kStageCheck = "다운로드 결과 확인";
inline constexpr std::string_view kBadRange = "다운로드 구간이 올바르지 않습니다.";
inline constexpr std::string_view kNoHttps =
    "현재 FFmpeg가 HTTPS 구간 다운로드를 지원하지 않습니다.";
inline constexpr std::string_view kBadQuality = "지원하지 않는 다운로드 품질입니다.";
inline constexpr std::string_view kNothingDownloaded = "다운로드 결과가 없습니다.";
inline constexpr std::string_view kPartLeft = "다운로드가 완료되지 않았습니다 (.part 파일).";
inline constexpr std::string_view kNoVideoStream = "다운로드 영상 스트림이 없습니다.";
inline constexpr std::string_view kRangeLengthPrefix = "다운로드 구간 길이 검증 실패: ";
inline constexpr std::string_view kSeconds = "초";
// Compatibility.
inline constexpr std::string_view kStageRemux = "호환 MP4로 정리";
inline constexpr std::string_view kStageReencode = "호환 영상으로 변환 · H.264 / AAC";
inline constexpr std::string_view kNoFolder = "다운로드 폴더가 없습니다.";
inline constexpr std::string_view kNoStreamIndex = "영상 스트림 번호가 없습니다.";
inline constexpr std::string_view kNameTaken = "호환 MP4 파일 이름이 중복됩니다.";
inline constexpr std::string_view kCancelled = "취소됨";
inline constexpr std::string_view kNoStreams = "다운로드 미디어 스트림이 없습니다.";
inline constexpr std::string_view kBadMp3 = "MP3 오디오 다운로드 결과가 올바르지 않습니다.";
inline constexpr std::string_view kWrongStreams = "다운로드 영상 스트림이 선택한 형식과 다릅니다.";
inline constexpr std::string_view kNotCompatible =
    "호환 MP4 검증 실패: H.264 8-bit / AAC 형식이 아닙니다.";
inline constexpr std::string_view kNoDuration = "다운로드 길이를 확인할 수 없습니다.";
// Segment export.
inline constexpr std::string_view kBadExportRange = "내보내기 구간이 올바르지 않습니다.";
inline constexpr std::string_view kOutputExists = "출력 파일이 이미 있습니다.";
inline constexpr std::string_view kBadDuration = "영상 길이가 올바르지 않습니다.";
inline constexpr std::string_view kEndPastPrefix = "종료 시간이 영상 길이(";
inline constexpr std::string_view kEndPastSuffix = "초)를 초과합니다.";
inline constexpr std::string_view kNoOutputFolder = "출력 폴더가 없습니다.";
inline constexpr std::string_view kFallbackLog =
    "구간 다운로드 실패; 원본 다운로드 후 구간 추출을 시도합니다: ";
inline constexpr std::string_view kNotFound = "다운로드된 영상을 찾지 못했습니다.";
inline constexpr std::string_view kTooShort = "다운로드 영상이 요청 구간보다 짧습니다.";
}  // namespace download_text

// Hidden folder prefixes (then 6 random characters).
inline constexpr std::string_view kCompatiblePrefix = ".velk-compatible-";
inline constexpr std::string_view kReferenceWorkPrefix = ".velk-reference-";
// yt-dlp's progress template and output name template.
inline constexpr std::string_view kProgressTemplate =
    "download:VELK_DOWNLOAD %(progress._percent_str)s";
inline constexpr std::string_view kNameTemplate = "%(title).120B [%(id)s].%(ext)s";

// One time range of a video, seconds on its own time line.
struct DownloadRange {
  double start = 0.0;
  double end = 0.0;
};

// start finite and not negative (-0 counts as 0), end finite, start < end.
bool valid_download_range(double start, double end);

// The yt-dlp format selector of a quality word ("best", "1080", "720",
// "480", "360", "bestvideo", "bestaudio", compared exactly); nothing for
// any other text.
std::optional<std::string> download_format_selector(std::string_view quality);

// Whether `ffmpeg -protocols` output lists "https" among its input
// protocols (the words between the first "Input:" and the next "Input:" or
// "Output:").
bool ffmpeg_lists_https_input(std::string_view protocols_output);

// The yt-dlp arguments of one download after the base arguments: the
// selector of `quality` (which must have one), the ffmpeg location, the
// playlist item, the low-thread limits, the output template inside
// `staging`, the range as "*S-E" with six decimals, then "--" and `link`.
std::vector<std::string> ytdlp_download_args(
    std::vector<std::string> base, std::string_view quality, const std::filesystem::path& ffmpeg,
    std::uint64_t playlist_item, bool low_thread, const std::filesystem::path& staging,
    const std::optional<DownloadRange>& range, std::string_view link);

// ---------------------------------------------------------------------------
// Compatibility.

// ffprobe's streams and format of `file` as a JSON tree (15 s, 1 MiB of
// output). The runner's message or the JSON reader's text on failure.
Result<json::Document> run_ffprobe_json(const std::filesystem::path& ffprobe,
                                        const std::filesystem::path& file,
                                        const CancelFlag& cancel);

// The first "streams" element of codec_type "video" that is not a cover
// picture (disposition.attached_pic not the integer 1), or nullptr.
const json::Value* download_video_stream(const json::Value& probe);
// The first "streams" element of codec_type "audio", or nullptr.
const json::Value* download_audio_stream(const json::Value& probe);

// AAC-LC with an integer channel count of at most 2 and the sample rate
// text "44100" or "48000"; values of other JSON types do not count.
bool audio_is_compatible(const json::Value& stream);
// Whether one comma-separated item of `format_names` is exactly "mp4".
bool format_list_has_mp4(std::string_view format_names);

// What the final check learnt: the length in seconds and the frame rate
// (24 when the file does not tell).
struct DownloadCheck {
  double duration = 0.0;
  double fps = 24.0;
};

// The final verification of a downloaded file for `quality`: a lone MP3
// stream for "bestaudio", otherwise H.264 yuv420p "avc1" in an MP4 file with
// compatible audio or none (none at all for "bestvideo"). Fails with the
// probe's text or one of the download_text check messages.
Result<DownloadCheck> check_download_compatibility(const std::filesystem::path& ffprobe,
                                                   const std::filesystem::path& file,
                                                   std::string_view quality,
                                                   const CancelFlag& cancel);

// check_download_compatibility over a probe already made of `file`.
Result<DownloadCheck> check_probed_compatibility(const std::filesystem::path& file,
                                                 const json::Value& probe,
                                                 std::string_view quality);

// The file make_download_compatible left, and the check of its re-encode
// (nothing when the file was kept as it is: it is the probed one).
struct CompatibleFile {
  std::filesystem::path path;
  std::optional<DownloadCheck> check;
};
Result<CompatibleFile> make_download_compatible_checked(
    const tools::ToolPaths& tools, const std::filesystem::path& file, const json::Value& probe,
    const json::Value& video_stream, std::string_view quality, bool low_thread,
    const CancelFlag& cancel, const ProgressSender& progress);

// Keeps `file` when it is already compatible for `quality` (returns it at
// once), otherwise remuxes it (video copied) or re-encodes its video to
// H.264 into ".velk-compatible-XXXXXX/compatible.mp4" beside it, verifies
// that, and puts it at the file's path with the extension "mp4". The
// downloaded file is removed only once its replacement is in place. Fails
// with the download_text messages, "취소됨" or the runner's text; the
// downloaded file is then left as it was and the temporary folder is gone.
Result<std::filesystem::path> make_download_compatible(
    const tools::ToolPaths& tools, const std::filesystem::path& file, const json::Value& probe,
    const json::Value& video_stream, std::string_view quality, bool low_thread,
    const CancelFlag& cancel, const ProgressSender& progress);

// The ffmpeg arguments of that conversion into `output`: copy the video
// when `remux`, else re-encode it (scaled to `max_height` lines when set);
// the audio copied when `audio_copy`, encoded to AAC otherwise, dropped
// when `audio` is false. Pure.
struct CompatiblePlan {
  std::uint64_t video_index = 0;
  bool remux = false;
  std::optional<std::uint32_t> max_height;
  bool audio = false;
  bool audio_copy = false;
  bool low_thread = false;
};
std::vector<std::string> compatible_ffmpeg_args(const CompatiblePlan& plan,
                                                const std::filesystem::path& input,
                                                const std::filesystem::path& output);

// ---------------------------------------------------------------------------
// Downloads.

// Downloads `link` with yt-dlp at `quality` (optionally only `range`) into
// a staging folder beside `output_folder`, checks and converts every file
// it left, and publishes them as the new `output_folder`, which it returns.
// The folder must not exist and its parent must. Fails with the link's
// message, the download_text messages, the tool search's and publishing's
// messages, or classify_ytdlp_error of the runner's text; the staging
// folder is then gone and `output_folder` never created.
Result<std::filesystem::path> download_reference_video(
    const tools::ToolPaths& tools, std::string_view link, std::string_view quality,
    const std::filesystem::path& output_folder, const std::optional<DownloadRange>& range,
    bool low_thread, const CancelFlag& cancel, const ProgressSender& progress);

// The first entry of `listing` that is a regular file (links and folders
// are not) with the extension "mp4", "mkv" or "webm" exactly.
std::optional<std::filesystem::path> find_downloaded_file(
    const std::vector<std::filesystem::path>& listing);

// How a segment is encoded.
using SegmentEncode = pipeline::EncodeOptions;

// Downloads start..end of `link` at 1080 (the whole video when the range
// download fails and the run is not cancelled, after one Log line giving
// the reason) into ".velk-reference-XXXXXX/download" beside `output`, and
// encodes the range into `output` with the conversion engine. Uses only the
// metadata's duration. The working folder is removed in every case.
Result<std::filesystem::path> download_segment_and_convert(
    const tools::ToolPaths& tools, std::string_view link, const metadata::Metadata& metadata,
    double start, double end, const std::filesystem::path& output, const SegmentEncode& encode,
    const CancelFlag& cancel, const ProgressSender& progress);

// Checks the link, the range and that `output` is free, reads the
// reference's metadata and runs download_segment_and_convert.
Result<std::filesystem::path> export_link_segment(const tools::ToolPaths& tools,
                                                  std::string_view link, double start, double end,
                                                  const std::filesystem::path& output,
                                                  const SegmentEncode& encode,
                                                  const CancelFlag& cancel,
                                                  const ProgressSender& progress);

}  // namespace velk::downloads
