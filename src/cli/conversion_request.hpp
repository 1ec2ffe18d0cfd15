#pragma once
// The command line's reading of conversion options: the flat web-style
// conversion request that dry-run plans show, the first frame number of a
// sequence, and the readers that turn options into the encode settings,
// image format, grid plan options and colour options the media commands
// hand to the engine. Every reader is pure apart from the colour
// configuration look-up, creates nothing and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/cli_args.hpp"
#include "engine/pipeline.hpp"
#include "records/preset.hpp"

namespace velk::cli {

// Message texts of the option readers, copied once.
namespace request_text {
inline constexpr std::string_view kBadContainer = "출력 컨테이너 오류";
inline constexpr std::string_view kBadVideoCodec = "영상 코덱 오류";
inline constexpr std::string_view kBadWidth = "너비 오류";
inline constexpr std::string_view kBadHeight = "높이 오류";
inline constexpr std::string_view kBadResolution = "해상도는 width:height 형식입니다.";
inline constexpr std::string_view kBadGifWidth = "GIF 너비 오류";
inline constexpr std::string_view kBadGifQuality = "GIF 품질 오류";
inline constexpr std::string_view kBadImageFormat = "이미지 출력 형식 오류";
}  // namespace request_text

// The default first frame number of sequences.
inline constexpr std::uint32_t kDefaultStartFrame = 1001;
// The colour spaces the ACES conversions assume when none is named.
inline constexpr std::string_view kAcescgSpace = "ACES - ACEScg";
inline constexpr std::string_view kRec709Space = "Output - Rec.709";

// The encode part of a conversion job as the command line reads it; the
// engine range-checks every value when it validates the job.
struct EncodeSettings {
  std::optional<std::uint32_t> width;
  pipeline::BurnIn burn_in;  // height, frame rate, first frame, GIF rate, burn-in switches
  // No --framerate: a conversion that keeps its input's frames burns the
  // timecode at the input's own rate (burn_in.fps keeps the default 24).
  bool burn_in_rate_from_source = false;
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;
};

// The colour configuration and the two colour-space names of an ACES or
// EXR conversion (unchecked here; the engine checks them).
struct OcioOptions {
  std::filesystem::path config;
  std::string input_space;
  std::string output_space;
};

// The flat conversion request of an invocation: conversionType and the
// camelCase option keys side by side (value tree, keys in byte order). Text
// values are copied as typed; fails only with the start-frame message or,
// for a GIF request, the time reader's message of --start or --end.
Result<nlohmann::json> build_conversion_request(const CliInvocation& invocation);

// The first frame number of a sequence: --start-frame; else --start for the
// frame-numbered types (video-to-seq, mov-to-aces, seq-to-mp4) or the qa_hq
// preset; else 1001. Fails with "--start-frame 값이 올바르지 않습니다." or
// "--start 값이 올바르지 않습니다.".
Result<std::uint32_t> start_frame_option(const CliInvocation& invocation);

// The encode settings of a conversion; `default_container` ("mp4" or "gif")
// stands in for a missing --format. The first failing step's message.
Result<EncodeSettings> parse_output_format(const CliInvocation& invocation,
                                           std::string_view default_container);

// The still-image format of sequence outputs (--output-format: png, jpg,
// jpeg, exr; Png when absent); otherwise "이미지 출력 형식 오류".
Result<ImageFormat> parse_image_format(const CliInvocation& invocation);

// The options object the grid plan shows (burnInFilename, cols, resolution,
// rows, showFrameNumber, showTimecode). Never fails; nothing is checked.
nlohmann::json parse_grid_options(const CliInvocation& invocation);

// The colour options: --ocio or the default configuration, --in-space and
// --out-space with the defaults of the direction (`towards_aces` on: video
// Rec.709 to ACEScg; off: the reverse). Never fails.
OcioOptions cli_ocio_options(const CliInvocation& invocation, bool towards_aces);

}  // namespace velk::cli
