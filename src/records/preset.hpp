#pragma once
// The conversion form of the desktop application and the content of saved
// presets: the option enums, the `Options` record with its defaults and JSON
// form, its validation, and the built-in and saved presets.
//
// Everything here is a pure function of its arguments (plus, for
// default_options, the environment and the file system through
// find_ocio_config) and may be called from any thread. Failures are
// ready-to-show message texts; a record handed in is never changed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/result.hpp"

namespace velk {

// ---------------------------------------------------------------------------
// Message texts of this module, copied once.
namespace preset_text {
// validate_options
inline constexpr std::string_view kUnsupportedVersionOrKind =
    "지원하지 않는 프리셋 버전 또는 작업입니다.";
inline constexpr std::string_view kGifFpsNotWhole = "GIF FPS는 정수여야 합니다.";
inline constexpr std::string_view kBadFirstFrame = "시작 프레임 오류";
inline constexpr std::string_view kBadGridBackground = "그리드 배경색 오류";
inline constexpr std::string_view kBadConversionSetting = "프리셋 변환 설정 오류";
// Templates: the field's label, then the piece, joined as they are.
inline constexpr std::string_view kSizeNotWhole = "{label} 오류";
inline constexpr std::string_view kSizeNotEven = "{label}는 2–16384의 짝수여야 합니다.";
inline constexpr std::string_view kNotDecimal = "{label} 값 오류";
inline constexpr std::string_view kOutOfRange = "{label} 범위 오류";
inline constexpr std::string_view kCountNotWhole = "{label}는 정수여야 합니다.";
// Presets
inline constexpr std::string_view kUnknownBuiltinPreset = "알 수 없는 기본 프리셋입니다.";
inline constexpr std::string_view kPresetNotObject = "프리셋은 객체여야 합니다.";
inline constexpr std::string_view kPresetFormatPrefix = "프리셋 형식 오류: ";  // + reader message
// Writing a configuration path that is not valid UTF-8.
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";
}  // namespace preset_text

// ---------------------------------------------------------------------------
// Option enums. Stored as ordinals (the declaration order is the contract);
// written as the JSON string of the variant name.

// Output video codec: H.264, H.265, ProRes, ProRes with alpha, animated GIF.
enum class Codec : std::uint8_t { H264, Hevc, ProRes, ProResAlpha, Gif };
// Palette quality of GIF output.
enum class GifQuality : std::uint8_t { Balanced, Smooth, Small };
// Format of still-image outputs.
enum class ImageFormat : std::uint8_t { Png, Jpeg, Exr };
// Colour-handling purpose; the variant names are lower case ("auto", "vfx", ...).
enum class Purpose : std::uint8_t { Auto, Web, Review, Vfx, Preserve, Custom };

// Variant names, in ordinal order.
inline constexpr std::array<std::string_view, 5> kCodecNames = {"H264", "Hevc", "ProRes",
                                                                "ProResAlpha", "Gif"};
inline constexpr std::array<std::string_view, 3> kGifQualityNames = {"Balanced", "Smooth", "Small"};
inline constexpr std::array<std::string_view, 3> kImageFormatNames = {"Png", "Jpeg", "Exr"};
inline constexpr std::array<std::string_view, 6> kPurposeNames = {"auto", "web",      "review",
                                                                  "vfx",  "preserve", "custom"};

// The variant's name, e.g. "ProResAlpha", "vfx".
std::string_view variant_name(Codec v);
std::string_view variant_name(GifQuality v);
std::string_view variant_name(ImageFormat v);
std::string_view variant_name(Purpose v);

// Reads an enum from a JSON string equal to a variant name, or from an object
// with exactly one key that is a variant name and whose value is null. Names
// match exactly. Failures are the reader's texts ("unknown variant `x`,
// expected one of ...", "invalid value: map, expected map with a single key",
// "invalid type: ..."), positioned as the reader positions them.
Result<Codec> codec_from_json(const json::Value& v);
Result<GifQuality> gif_quality_from_json(const json::Value& v);
Result<ImageFormat> image_format_from_json(const json::Value& v);
Result<Purpose> purpose_from_json(const json::Value& v);

// ---------------------------------------------------------------------------
// The Options record: 35 fields in declaration order (the order of the array
// form and of the field list in the unknown-field message). Typed numeric
// settings are held as the text typed; only `version`, `crf` and
// `prores_profile` are numbers. Values are checked by validate_options only.
// The member initialisers are the defaults, except `config`, which
// default_options() fills from find_ocio_config.
struct Options {
  std::uint32_t version = 1;
  std::string tool = "Convert";     // "Convert" or "Grid"
  std::string operation = "Video";  // "Clip", "Video", "MovAces", "AcesPng", ...
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;
  std::string width;   // pixels; empty keeps the source size
  std::string height;  // pixels; empty keeps the source size
  std::string fps = "24";
  std::string first = "1001";
  bool timecode = false;
  bool frame_number = false;
  std::string gif_fps = "15";
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
  ImageFormat image_format = ImageFormat::Png;
  std::string jpeg_quality = "90";
  std::string columns = "4";
  std::string rows = "5";
  std::string cell_width = "640";
  std::string cell_height = "360";
  std::string grid_sizing = "원본 기준";
  std::string grid_background = "black";
  bool grid_filename = false;
  Purpose color_purpose = Purpose::Custom;
  std::optional<std::filesystem::path> config;  // OpenColorIO configuration file
  std::string input_space = "ACES - ACEScg";
  std::string output_space = "Output - Rec.709";
  std::string plane = "beauty";
  bool all_planes = false;
  std::string threshold = "0.32";
  std::string minimum = "0.5";
  std::string workers = "2";
  std::string retries = "1";
  std::string quality = "best";

  bool operator==(const Options&) const = default;
};

// The 35 JSON keys in declaration order.
// clang-format off
inline constexpr std::array<std::string_view, 35> kOptionKeys = {
    "version", "tool", "operation", "codec", "crf", "width", "height", "fps", "first",
    "timecode", "frame_number", "gif_fps", "gif_loop", "gif_quality", "prores_profile",
    "image_format", "jpeg_quality", "columns", "rows", "cell_width", "cell_height",
    "grid_sizing", "grid_background", "grid_filename", "color_purpose", "config",
    "input_space", "output_space", "plane", "all_planes", "threshold", "minimum", "workers",
    "retries", "quality"};
// clang-format on

// The defaults, with `config` from find_ocio_config at this moment. Never fails.
Options default_options();

// The record as a JSON object (keys in byte order, numbers for version, crf
// and prores_profile, strings for every text, null for an absent config).
// Fails only with "path contains invalid UTF-8 characters".
Result<nlohmann::json> options_to_json(const Options& options);

// Reads a record from a JSON object (missing keys take default_options(),
// an unknown key refuses the record) or a JSON array (values in declaration
// order, missing trailing ones take the defaults, more than 35 refused).
// Types are strict. The first bad key, in the object's key order, ends the
// read with the reader's message (no position: the value has no text).
Result<Options> options_from_json(const nlohmann::json& value);

// ---------------------------------------------------------------------------
// Validation.

// Nothing when `text` is a finite decimal number within [min, max];
// "<label> 값 오류" when it is no decimal number; "<label> 범위 오류" when it is
// outside the range or not finite.
Result<void> check_number_range(std::string_view label, std::string_view text, double min,
                                double max);

// Runs the fixed sequence of checks; the message of the first that fails.
Result<void> validate_options(const Options& options);

// ---------------------------------------------------------------------------
// Presets.

// The built-in preset "simple", "aces_default" or "qa_hq" (exact names) as a
// new web-style JSON object; nothing for any other name.
std::optional<nlohmann::json> builtin_preset(std::string_view name);

// A copy of `options` with the named built-in preset applied, when it passes
// validation; otherwise the message ("알 수 없는 기본 프리셋입니다." for an
// unknown name).
Result<Options> apply_builtin_preset(const Options& options, std::string_view name);

// `preset_options` (a saved preset's stored `options` value) merged over
// `options` and read back, when it passes validation. The keys inputSpace,
// outputSpace and colorPurpose stand for input_space, output_space and
// color_purpose.
Result<Options> apply_saved_preset(const Options& options, const nlohmann::json& preset_options);

}  // namespace velk
