#pragma once
// The conversion pipeline:
// - the contract with the external media tools that every ffmpeg, ffprobe
//   and oiiotool run of the engine shares (argument prefixes, number forms,
//   what the tools print back). The six tool names and their override
//   variables live in tool_names.hpp, the version commands with the tool
//   check;
// - one encode as a ConversionJob: its checks, the pure builders of its
//   ffmpeg argument list (scaling, burn-in, codec blocks), and the run that
//   encodes into a temporary file, checks the result and publishes it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "engine/file_publish.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "records/preset.hpp"

namespace velk::pipeline {

// The fixed start of every ffmpeg encode, render and frame extraction: no
// banner, no reading of standard input, warnings only, and the
// "out_time_us=" progress lines on standard output that the streaming runner
// turns into fractions.
inline constexpr std::array<std::string_view, 6> kFfmpegProgressArgs = {
    "-hide_banner", "-nostdin", "-v", "warning", "-progress", "pipe:1"};
// Encodes and renders also silence ffmpeg's own statistics line.
inline constexpr std::string_view kFfmpegNoStats = "-nostats";
// Before the written file: overwrite it (the file is always a fresh temporary).
inline constexpr std::string_view kFfmpegOverwrite = "-y";

// The seven-item prefix of encodes and renders (the progress arguments, then
// "-nostats").
std::vector<std::string> ffmpeg_encode_prefix();
// The six-item prefix of frame extractions (no "-nostats").
std::vector<std::string> ffmpeg_extract_prefix();
// `prefix` followed by `middle`, then "-y" and `output`: the whole argument
// list of one ffmpeg run that writes one file.
std::vector<std::string> ffmpeg_args_with_output(std::vector<std::string> prefix,
                                                 const std::vector<std::string>& middle,
                                                 const std::string& output);

// A time in seconds as ffmpeg is given it: six decimals ("2.500000").
std::string ffmpeg_time(double seconds);
// A frame rate as ffmpeg is given it: the shortest decimal that reads back
// as the same number, never an exponent ("24", "29.97", "23.976").
std::string ffmpeg_rate(double fps);
// A literal text inside an ffmpeg image-sequence pattern (input or output):
// every "%" doubled, so only the pattern's own "%0Nd" is a number. Pure.
std::string ffmpeg_pattern_literal(std::string_view literal);

// ffprobe's JSON description of a file (probe.hpp); the path follows.
using velk::kFfprobeDescribeArgs;
// ffprobe's size of the first video stream ("streams"[0] "width", "height");
// the path follows.
inline constexpr std::array<std::string_view, 8> kFfprobeSizeArgs = {
    "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "json"};
// oiiotool's description of every subimage; the path follows.
inline constexpr std::array<std::string_view, 3> kOiiotoolInfoArgs = {"--info", "-v", "-a"};
// The first arguments of every oiiotool run: every argument after them is
// read literally, so "#", "@", "%d" and "{...}" in a file or colour-space
// name are neither frame wildcards nor expressions.
inline constexpr std::array<std::string_view, 2> kOiiotoolLiteralArgs = {"--wildcardoff",
                                                                         "--evaloff"};
// oiiotool reads the colour configuration named by this variable.
inline constexpr std::string_view kOcioVariable = "OCIO";

// Copies a constant argument list into the vector form the runners take.
template <std::size_t N>
std::vector<std::string> to_args(const std::array<std::string_view, N>& items) {
  return std::vector<std::string>(items.begin(), items.end());
}

// ---------------------------------------------------------------------------
// Conversion jobs.

// Message texts of the job checks and the conversion run, copied once.
namespace conversion_text {
inline constexpr std::string_view kBadRange = "구간은 0 ≤ 시작 < 끝 ≤ 영상 길이여야 합니다.";
inline constexpr std::string_view kBadCrf = "CRF는 0~51이어야 합니다.";
inline constexpr std::string_view kBadWidth = "출력 너비는 2~16384 사이의 짝수여야 합니다.";
inline constexpr std::string_view kBadSizeFpsProres =
    "출력 해상도·FPS·ProRes 설정이 올바르지 않습니다.";
inline constexpr std::string_view kOutputExists =
    "출력 파일이 이미 있습니다. 다른 이름을 선택해주세요.";
// Template: {extension} is the codec's container extension.
inline constexpr std::string_view kWrongExtension = "선택한 형식의 확장자는 .{extension} 입니다.";
inline constexpr std::string_view kOutputFolderMissing = "출력 폴더가 존재하지 않습니다.";
inline constexpr std::string_view kNoOutputFolder = "출력 폴더가 없습니다.";
// Template: both lengths in seconds with three decimals.
inline constexpr std::string_view kLengthCheckFailed =
    "결과 길이 검증 실패: 요청 {requested}초, 결과 {produced}초";
inline constexpr std::string_view kPublishFailedPrefix = "결과 저장 실패: ";  // + publishing error
// Stage labels of run_video_conversion_labeled, and the suffix of the
// closing stage of every run.
inline constexpr std::string_view kStageVideo = "영상 변환";
inline constexpr std::string_view kStageGif = "GIF 팔레트 분석·변환";
inline constexpr std::string_view kStageCheckSuffix = " · 결과 확인·저장";
inline constexpr std::string_view kDiskFullPrefix =
    "디스크 공간이 부족합니다: ";  // + the output folder
}  // namespace conversion_text

// Limits of the job checks.
inline constexpr std::uint8_t kMaxCrf = 51;
inline constexpr std::uint32_t kMinOutputSize = 2;
inline constexpr std::uint32_t kMaxOutputSize = 16384;
inline constexpr double kMaxOutputFps = 240.0;
inline constexpr std::uint32_t kMinGifFps = 1;
inline constexpr std::uint32_t kMaxGifFps = 60;
inline constexpr std::uint8_t kMaxProresProfile = 5;
// How far a range end may pass the probed duration (seconds).
inline constexpr double kRangeEndSlack = 0.001;
// The produced length may differ from the requested one by the larger of
// this many frames and this many seconds.
inline constexpr double kLengthToleranceFrames = 2.0;
inline constexpr double kLengthToleranceSeconds = 0.15;
// Name prefix of encode temporaries (then 6 random characters, a dot and the
// container extension).
inline constexpr std::string_view kEncodeTempPrefix = ".velk-encode-";

// Output height, frame rate, frame numbering and burn-in switches of a job;
// handed by itself to the filter builders (the grid renderer builds its own).
struct BurnIn {
  std::optional<std::uint32_t> height;  // output height in pixels; none keeps the source's
  double fps = 24.0;                    // output rate; the burnt-in timecode's rate
  std::uint32_t start_frame = 1001;     // number shown on the first frame
  std::uint32_t gif_fps = 15;           // GIF frame rate, 1 to 60
  bool timecode = false;                // burn a running timecode in (bottom right)
  bool frame_number = false;            // burn the frame number in (bottom left)
};

// One encode as the engine receives it, owned by the caller (the run only
// reads it). Every field is checked by validate_conversion_job, including
// those the codec does not use, so callers fill them all with passing values.
struct ConversionJob {
  MediaInfo media;                     // the probed input
  std::filesystem::path output;        // the final file; must not exist yet
  std::optional<std::uint32_t> width;  // output width in pixels
  BurnIn burn_in;
  bool gif_loop = true;  // GIF: loop forever, else play once
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;  // 0 to 5
  double start = 0.0;               // seconds into the input
  double end = 0.0;                 // seconds; callers fill the duration for "to the end"
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;  // H.264/H.265 constant rate factor, 0 to 51
  // Set for a result named by the caller's placement rule: `output` is then
  // that rule's free name when the job starts, and where it is taken by the
  // time of the publish (a parallel run), the result goes to the first free
  // of numbered_output_name(free_name, n) in output's folder instead.
  std::optional<std::string> free_name;
};

// How a job encodes, apart from its input, output file and range: the
// ConversionJob fields of the same names. The settings a segment, a scene
// clip or an API request hands to the engine.
struct EncodeOptions {
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;
  std::optional<std::uint32_t> width;
  BurnIn burn_in;
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
};

// The job that encodes start..end (seconds) of `media` into `output` with
// `options`; free_name unset.
ConversionJob conversion_job(MediaInfo media, std::filesystem::path output,
                             const EncodeOptions& options, double start, double end);

// How the input is handed to ffmpeg: an ordinary file or still image at
// `media.path`, or a numbered image sequence whose printf-style pattern
// stands in `media.path`.
namespace input_kind {
struct File {};
struct Sequence {
  double framerate = 24.0;
  std::uint32_t start_number = 0;
};
}  // namespace input_kind
using InputKind = std::variant<input_kind::File, input_kind::Sequence>;

// The container extension of a codec, without the dot: mp4, mov or gif.
std::string_view container_extension(Codec codec);

// The file extension of an image format, without the dot: "png", "jpg", "exr".
std::string_view image_format_extension(ImageFormat format);

// The checks a job must pass before anything is written, in their fixed
// order (range, CRF, width, height/fps/GIF fps/ProRes profile, output taken,
// extension, output folder); the first failing one's message. Reads the
// file system only to look at the output and its parent. Any thread.
Result<void> validate_conversion_job(const ConversionJob& job);

// The whole ffmpeg argument list of the job (without the program name)
// writing `written` (the run passes its temporary file). A still image given
// as a File is looped ("-loop 1" before its "-i") so that it lasts the
// requested range. An H.264/H.265 job with neither width nor height whose
// source has an odd side is scaled to the even sides just below it first. Never fails; a job that
// did not pass validation may give arguments ffmpeg refuses. Pure.
std::vector<std::string> build_ffmpeg_args(const ConversionJob& job,
                                           const std::filesystem::path& written,
                                           const InputKind& input);

// The middle of build_ffmpeg_args for a Sequence input: without the fixed
// seven-item prefix and without the closing "-y" and written path. Pure.
std::vector<std::string> build_sequence_ffmpeg_args(const ConversionJob& job, double framerate,
                                                    std::uint32_t start_number);

// Video-filter items for the output size (fit inside width x height and pad,
// or scale to one side keeping the aspect), then the burn-in items.
// `source_height` sizes the burn-in font when the block has no height. Pure.
std::vector<std::string> build_scale_filters(std::optional<std::uint32_t> width,
                                             const BurnIn& block, std::uint32_t source_height);

// Zero, one or two drawtext items: the timecode (bottom right) first, then
// the frame number (bottom left), white on a 60 % black box, in the font of
// burn_in_font_path. Pure apart from that font look-up.
std::vector<std::string> build_burn_in_filters(const BurnIn& block, std::uint32_t source_height);

// The burn-in font size in pixels: H x 0.045 rounded half away from zero,
// kept within 24 to 96, where H is the block's height or else
// `source_height`.
std::uint32_t burn_in_font_size(const BurnIn& block, std::uint32_t source_height);

// The burn-in rate of an output that keeps its input's frames (a video
// encode or a frame extraction, where no rate was asked for): the input's
// own frame rate when a block accepts it (above 0, at most 240), else
// `fallback`. Pure.
double source_burn_in_rate(const MediaInfo& media, double fallback);

// Known sans-serif font files with Hangul first, tried in order.
inline constexpr std::array<std::string_view, 2> kBurnInFontCandidates = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
// The font file that drawtext filters name (burn-in here, grid labels): the
// first candidate that is a regular file, else the last one. Looked up once
// per process; any thread.
const std::filesystem::path& burn_in_font_path();
// A font path as a drawtext filter names it: every ":" written "\:".
std::string drawtext_font_argument(const std::filesystem::path& font);

// The filter item that brings a GIF's input to sRGB from the input's colour
// tags: a scale to full-range BT.709 YUV (from the tagged matrix, for an
// untagged still or sequence the one its decoder names, or from RGB), then
// ffmpeg's "colorspace" filter for BT.2020 primaries and linear or
// pure-gamma transfers; a still, a sequence and a video whose picture is
// meant as shown keep their colours. Nothing for PQ, HLG and SMPTE 428
// inputs. Pure.
std::optional<std::string> gif_color_filter(const MediaInfo& media);

// The length check of a produced file: `produced` seconds at `produced_fps`
// may differ from `requested` seconds by the larger of two frames and 0.15
// s; otherwise the length message with both lengths. Pure.
Result<void> check_result_length(double requested, double produced, double produced_fps);

// The full-disk message ("디스크 공간이 부족합니다: <folder>") when a tool's
// log or failure text reports that writing found no space (ffmpeg says so
// and may still exit 0, leaving a file without its index); nullopt
// otherwise. Pure.
std::optional<std::string> tool_write_failure(std::string_view log,
                                              const std::filesystem::path& folder);

// Carries out one job on the caller's thread: validates it, encodes with the
// ffmpeg of `tools` into ".velk-encode-XXXXXX.<ext>" created exclusively in
// the output's folder (Stage and Log `label` first; Progress fractions of
// end - start, at most 0.999; ffmpeg's error lines as Log), probes the
// result with ffprobe, checks its length, and moves it to `job.output`
// without replacing anything. Returns `job.output`. Fails with the checks'
// message, "취소됨" (flag set before the start, during the encode or after
// it), "출력 폴더가 없습니다.", the system's text when the temporary file
// cannot be created (no stage is sent then), the runner's and the probe's
// texts, the length message, or "결과 저장 실패: " and the publishing text.
// The temporary file is gone on every failure; an existing output is never
// touched. Several runs may go at once on different jobs.
Result<std::filesystem::path> run_video_conversion(const tools::ToolPaths& tools,
                                                   const ConversionJob& job,
                                                   const CancelFlag& cancel,
                                                   const ProgressSender& sender,
                                                   std::string_view label);

// The two halves of run_video_conversion, for callers that check one output
// while the next one encodes. encode_video_conversion does everything up to
// the end of the encode and sends the check's Stage and Log; its failures
// are run_video_conversion's up to there. check_video_conversion probes,
// checks the length and publishes; its failures are the rest. Dropping an
// EncodedConversion removes its file.
struct EncodedConversion {
  TempFile temporary;
  std::filesystem::path folder;  // absolute
  std::filesystem::path output;
  std::optional<std::string> free_name;
  double requested = 0.0;  // seconds
};
Result<EncodedConversion> encode_video_conversion(const tools::ToolPaths& tools,
                                                  const ConversionJob& job,
                                                  const CancelFlag& cancel,
                                                  const ProgressSender& sender,
                                                  std::string_view label);
Result<std::filesystem::path> check_video_conversion(const tools::ToolPaths& tools,
                                                     EncodedConversion encoded,
                                                     const CancelFlag& cancel);

// run_video_conversion with the stage label of the codec: kStageGif for a
// GIF, kStageVideo otherwise.
Result<std::filesystem::path> run_video_conversion_labeled(const tools::ToolPaths& tools,
                                                           const ConversionJob& job,
                                                           const CancelFlag& cancel,
                                                           const ProgressSender& sender);

}  // namespace velk::pipeline
