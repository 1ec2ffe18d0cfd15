#pragma once
// The rules of the shared Convert / Grid / Reference form: number parsing,
// the job settings, the checks a start runs in their fixed order (first
// failure wins), whether a start button is enabled, and the grid sizing and
// colour setup of a job. Nothing is checked while the user types; a failed
// check leaves the form as it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/grid.hpp"
#include "engine/ocio.hpp"
#include "engine/pipeline.hpp"
#include "shell/app_state.hpp"
#include "shell/output_paths.hpp"

namespace velk::shell {

namespace form_text {
inline constexpr std::string_view kHeight = "높이를 숫자로 입력해주세요.";
inline constexpr std::string_view kFps = "FPS 오류";
inline constexpr std::string_view kFirstFrame = "시작 프레임 오류";
inline constexpr std::string_view kGifFps = "GIF FPS 오류";
inline constexpr std::string_view kGridResolution = "전체 해상도 너비·높이를 입력해주세요.";
inline constexpr std::string_view kWidth = "너비 오류";
inline constexpr std::string_view kClipOneVideo = "클립 편집은 영상 1개를 선택해주세요.";
inline constexpr std::string_view kPickInput = "입력 파일을 선택해주세요.";
inline constexpr std::string_view kClipStart = "시작 시간이 올바르지 않습니다.";
inline constexpr std::string_view kClipEnd = "끝 시간이 올바르지 않습니다.";
inline constexpr std::string_view kClipWidth = "너비를 숫자로 입력해주세요.";
inline constexpr std::string_view kPrepareLink = "현재 링크의 프리뷰를 먼저 준비해주세요.";
inline constexpr std::string_view kReferenceStart = "시작 시간 오류";
inline constexpr std::string_view kReferenceEnd = "끝 시간 오류";
inline constexpr std::string_view kColumns = "열을 입력해주세요.";
inline constexpr std::string_view kRows = "행을 입력해주세요.";
}  // namespace form_text

// The form's sizing texts, compared byte for byte.
namespace grid_sizing_text {
inline constexpr std::string_view kSource = "원본 기준";
inline constexpr std::string_view kCellSize = "셀 크기 지정";
inline constexpr std::string_view kTotal = "전체 해상도 지정";
}  // namespace grid_sizing_text

// The kinds' display labels (output folder names), by kind value.
inline constexpr std::array<std::string_view, kConversionKindCount> kConversionKindLabels = {
    "Video → Video",      "Video → Sequence", "Clip / GIF",       "Sequence → Video",
    "Video → ACEScg EXR", "ACEScg → sRGB",    "EXR Layer Extract"};
inline constexpr std::string_view conversion_kind_label(ConversionKind kind) {
  return kConversionKindLabels[static_cast<std::size_t>(kind)];
}
// The kind serialised as `name` (conversion_kind_name); nothing for another text.
std::optional<ConversionKind> conversion_kind_from_name(std::string_view name);
// MovAces, AcesPng and ExrExtract: the kinds that need the colour setup.
bool kind_needs_ocio(ConversionKind kind);
// The kind suggested for the current inputs: an image extension (exr, dpx,
// png, jpg, jpeg, tif, tiff, tga in any ASCII case) on the first input gives
// AcesPng for one input and SequenceVideo for several; anything else (no
// inputs, no extension, a name that is only a dot and the extension, an
// extension that is not UTF-8) gives Video.
ConversionKind image_input_default_kind(const AppState& s);

// Unsigned form numbers: no trimming, one optional leading "+", then ASCII
// digits only, within the type's range. Nothing otherwise.
std::optional<std::uint32_t> parse_u32_text(std::string_view text);
std::optional<std::uint8_t> parse_u8_text(std::string_view text);
std::optional<std::size_t> parse_usize_text(std::string_view text);
// Decimal form numbers (fps, IN/OUT times): the decimal grammar with the
// words inf and NaN, untrimmed, no hex, no locale.
std::optional<double> parse_decimal_text(std::string_view text);
// An optional unsigned field (width, height): absent when blank after
// trimming; a non-blank text is parsed untrimmed, `error` when it fails.
Result<std::optional<std::uint32_t>> parse_optional_u32(std::string_view text,
                                                        std::string_view error);

// The numbers and choices of a job, parsed from the form.
struct JobSettings {
  std::optional<std::uint32_t> height;  // absent: the source height
  double fps = 24.0;
  std::uint32_t first = 1001;  // start frame
  std::uint32_t gif_fps = 15;
  bool timecode = false;
  bool frame_number = false;
  bool gif_loop = true;
  GifQuality gif_quality = GifQuality::Balanced;
  std::uint8_t prores_profile = 2;
};

// Height, fps, start frame, GIF fps in that order (first failure's text);
// ranges are left to the options check and the engine.
Result<JobSettings> build_job_settings(const AppState& s);
// The burn-in block of the engine's jobs from the settings.
pipeline::BurnIn burn_in_of(const JobSettings& settings);

// The probed media of the editor's selection, when there is one.
const MediaInfo* selected_media(const AppState& s);
// The loaded Reference preview belongs to the form's link (byte for byte).
bool preview_matches_link(const AppState& s);

// Whether the current screen's start button is enabled. No side effects
// beyond looking at the file system (output folder, picked file).
bool can_start_job(const AppState& s);

// The GIF/clip job of the editor: one input, a selection, the output file
// (its folder created), IN/OUT, the settings and the width, then the engine's
// own job checks; the first failure's text.
Result<pipeline::ConversionJob> clip_job_from_form(const AppState& s);

// A Reference export as the form describes it.
struct ReferenceExport {
  SingleOutputPath output;
  std::optional<std::uint32_t> width;
  double start = 0;
  double end = 0;
  Codec codec = Codec::H264;
  std::uint8_t crf = 18;
  JobSettings settings;
};
// The loaded preview of the current link, IN/OUT, the output file (its
// folder created), the width and the settings, in that order.
Result<ReferenceExport> reference_export_from_form(const AppState& s);

// The complete description of one Convert or Grid job, copied out of the
// form. The parse results are carried unchecked: the job reports the first
// failure that matters for its conversion, so a broken field the conversion
// does not use never stops it.
struct ConvertRequest {
  std::vector<fs::path> inputs;
  fs::path output_path;  // the fresh job folder
  std::string grid_background;
  Result<grid::GridSizing> grid_sizing = grid::GridSizing{};
  Result<std::optional<std::uint32_t>> width = std::optional<std::uint32_t>{};
  std::optional<OcioSettings> colour;  // none without a configuration
  std::optional<std::string> plane;    // none when every plane is wanted
  Result<JobSettings> settings = JobSettings{};
  std::optional<std::uint32_t> columns, rows, cell_width, cell_height;
  std::optional<std::size_t> workers, retries;
  std::optional<std::uint32_t> start_frame;
  std::optional<double> fps;
  std::optional<std::uint8_t> jpeg_quality;
  bool grid_filename = false;
  ImageFormat image_format = ImageFormat::Png;
  Codec codec = Codec::H264;
  ConversionKind kind = ConversionKind::Video;
  Tab tab = Tab::Convert;  // only whether it is the Grid screen matters
  std::uint8_t crf = 18;
};
// The start of a Convert or Grid job as far as the GUI checks it: a pending
// OpenColorIO error stops the colour kinds; then the output folder is made
// (its failure text stops the start); then the request is assembled without
// further stops, its job folder named by build_output_path with "Grid_Output"
// on the Grid screen and the kind's label otherwise, and that folder becomes
// the form's output target.
Result<ConvertRequest> convert_request_from_form(AppState& s);
// The request the form describes, writing into `output_path`; nothing is
// checked or made.
ConvertRequest build_convert_request(const AppState& s, fs::path output_path);

// The colour setup of a job whose configuration is known.
OcioSettings colour_setup_from_form(const fs::path& config, std::string_view input_space,
                                    std::string_view output_space);
// The total-resolution sizing from the height text and the parsed width;
// grid_resolution_error() when either is missing.
Result<grid::GridSizing> parse_grid_resolution(std::string_view height_text,
                                               std::optional<std::uint32_t> width);
std::string grid_resolution_error();
std::string width_error();
// The grid sizing of a job: total resolution (width and height must read),
// cell size, or by source for any other sizing text.
Result<grid::GridSizing> grid_sizing_from_form(const FormRecord& form);

// The cells of one grid page: columns x rows, each read leniently (1 when
// it does not read) and clamped to 1..10.
std::uint32_t grid_cell_count(const AppState& s);

// A grid the form describes, its cell size worked out.
struct GridLayout {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t cell_width = 0;
  std::uint32_t cell_height = 0;
};
// Columns, rows, the sizing and the cell size checked by the engine's grid
// rules against the probed inputs of the first page; the localized text of
// the first failure.
Result<GridLayout> grid_layout_from_form(const AppState& s);

// The grid geometry of the Grid form.
struct GridGeometry {
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t cell_width = 0;
  std::uint64_t cell_height = 0;
};
// The largest grid, in pixels (2^27).
inline constexpr std::uint64_t kGridPixelLimit = 134217728;
// True when the geometry exists and columns x rows x cell width x cell height
// is at most kGridPixelLimit (a product that overflows is over it).
bool grid_fits_pixel_limit(const Result<GridGeometry>& geometry);

}  // namespace velk::shell
