#pragma once
// Renders that assemble their own ffmpeg arguments, and grids (contact
// sheets). render_to_output runs ffmpeg into a hidden temporary file beside
// a new output, checks the result's length and publishes it without
// overwriting. render_grid lays several inputs out as the cells of one
// picture, columns by rows, with optional file-name labels and burnt-in
// timecode or frame numbers, one H.264 page after another, into a new
// output folder. Everything runs on the caller's thread; a page adds one
// scoped relay thread and the streaming runner's work.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace velk::grid {

namespace fs = std::filesystem;

// Message texts of this module, copied once.
namespace grid_text {
inline constexpr std::string_view kOutputExists = "출력 파일이 이미 있습니다.";
inline constexpr std::string_view kNoExtension = "출력 확장자가 없습니다.";
// The same text as the conversion run's.
inline constexpr std::string_view kNoOutputFolder = pipeline::conversion_text::kNoOutputFolder;
// Template: the probed and the expected length, three decimals each.
inline constexpr std::string_view kLengthCheckFailed =
    "출력 길이 검증 실패: {produced}/{expected}초";
inline constexpr std::string_view kBadLayout = "그리드 행·열은 1~10입니다.";
inline constexpr std::string_view kBadLayoutOrNoInputs =
    "그리드 행·열은 1~10이고 입력이 있어야 합니다.";
inline constexpr std::string_view kBadCrfOrFps = "그리드 CRF 또는 FPS 오류";
inline constexpr std::string_view kBadBackground =
    "배경은 black, white, gray 또는 #RRGGBB로 지정해주세요.";
inline constexpr std::string_view kBadCellSize =
    "그리드 셀 크기 또는 전체 해상도가 허용 범위를 벗어났습니다.";
inline constexpr std::string_view kTooManyPixels = "그리드 전체 해상도가 허용 범위를 벗어났습니다.";
}  // namespace grid_text

// Name prefix of render temporaries (then 6 random characters, a dot and
// the output's extension).
inline constexpr std::string_view kRenderTempPrefix = ".velk-render-";
// Name prefix of the label folder in the system's temporary folder.
inline constexpr std::string_view kLabelFolderPrefix = ".tmp";
// Columns and rows of a grid: 1 to this.
inline constexpr std::uint32_t kMaxGridSide = 10;
// Cell sides after rounding down to even.
inline constexpr std::uint32_t kMinCellSide = 2;
inline constexpr std::uint32_t kMaxCellSide = 8192;
// Smallest cell of the source-based sizing.
inline constexpr std::uint32_t kSourceMinWidth = 1280;
inline constexpr std::uint32_t kSourceMinHeight = 720;
// Greatest pixel count of one page (cells x cell size).
inline constexpr std::uint64_t kMaxGridPixels = 134217728;
// Page fractions are scaled by this so a grid never shows 1.0 before it
// is published.
inline constexpr float kGridProgressScale = 0.99f;

// What to lay out.
struct GridRequest {
  std::vector<fs::path> inputs;  // the media to show, in cell order
  fs::path output;               // the output folder; must not exist yet
  std::uint32_t columns = 2;     // cells per row, 1 to 10
  std::uint32_t rows = 2;        // rows per page, 1 to 10
  // Cell size in pixels, used by the CellSize sizing.
  std::uint32_t cell_width = 1280;
  std::uint32_t cell_height = 720;
  // The first input's probe with the tools' ffprobe, when the caller made it
  // already (beside the version checks); read where it would be probed.
  std::optional<Result<MediaInfo>> first_probe;
};

// How the cell size is chosen.
namespace grid_sizing {
// The request's cell width and height ("셀 크기 지정").
struct CellSize {};
// The inputs' largest width and height, at least 1280 x 720 ("원본 기준").
struct SourceBased {};
// A total size for the whole grid, divided by columns and rows
// ("전체 해상도 지정").
struct TotalResolution {
  std::uint32_t width = 3840;
  std::uint32_t height = 2160;
};
}  // namespace grid_sizing
using GridSizing =
    std::variant<grid_sizing::CellSize, grid_sizing::SourceBased, grid_sizing::TotalResolution>;

// How to render.
struct GridOptions {
  // "black", "white", "gray" or "#RRGGBB"; white space around it is ignored.
  std::string background = "black";
  double fps = 24.0;                 // rate of every cell and of the output, 1 to 240
  std::uint32_t start_frame = 1001;  // number on the first frame of the frame burn-in
  bool timecode = false;
  bool frame_number = false;
  GridSizing sizing = grid_sizing::CellSize{};
  bool labels = false;  // print each input's file name in its cell
  std::uint8_t crf = 18;
};

// A cell's size in pixels.
struct CellDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CellDimensions&) const = default;
};

// Where a source picture lands in its cell, in the cell's pixels.
struct CellFit {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CellFit&) const = default;
};

// How a page places a source of `width` x `height` in a cell: scaled to fit
// inside with its aspect kept (the fitted side to the nearest pixel), then
// centred, the offsets halved and cut to even pixels as the pad filter does
// for 4:2:0 video. A source of unknown size (0) fills the cell. The page's
// scale and pad filters apply this rule to the decoded frame; the Grid
// Maker's preview draws each thumbnail from it.
CellFit fit_in_cell(std::uint32_t width, std::uint32_t height, CellDimensions cell);

// Runs ffmpeg with the encode prefix, `args` (inputs, filters, encoder; no
// output), "-y" and a fresh ".velk-render-XXXXXX.<ext>" created exclusively
// beside `output`, then probes the result, checks its length against
// `expected` (seconds; tolerance the larger of 2 frames and 0.2 s;
// progress fractions only when given) and moves it to `output` without
// replacing anything. Returns `output`. With `free_name` (a name of the
// caller's placement rule), a taken `output` is no failure: the result goes
// to the first free of numbered_output_name(free_name, n) beside it, and
// that path is returned. Fails with "출력 파일이 이미 있습니다.",
// "출력 확장자가 없습니다.", "출력 폴더가 없습니다.", the system's text when the
// temporary file cannot be created, the runner's ("취소됨" included), the
// probe's, the length text, or the publishing text. The temporary file is
// gone on every way out.
Result<fs::path> render_to_output(const tools::ToolPaths& tools,
                                  const std::vector<std::string>& args, const fs::path& output,
                                  const CancelFlag& cancel, std::optional<double> expected,
                                  const ProgressSender& sender,
                                  const std::optional<std::string>& free_name = std::nullopt);

// The cell size that `sizing` gives for the probed inputs of one page,
// rounded down to even. Fails with "그리드 행·열은 1~10입니다." or
// "그리드 셀 크기 또는 전체 해상도가 허용 범위를 벗어났습니다.". Pure.
Result<CellDimensions> validate_grid_settings(std::span<const MediaInfo> inputs,
                                              const GridSizing& sizing, std::uint32_t columns,
                                              std::uint32_t rows, std::uint32_t cell_width,
                                              std::uint32_t cell_height);

// The xstack position "x_y" of cell `index`. Pure.
std::string grid_tile_position(std::size_t index, std::uint32_t columns, CellDimensions cell);

// Renders every page ("grid_001.mp4", ...) into a staging folder beside
// `request.output` and publishes it as that folder. Progress: each page's
// fractions rescaled into its share, then (page + 1) / pages x 0.99 after
// it. Fails with the checks' texts (nothing created), the staging text, the
// system's text for the label folder or a label file, the probe's, the
// settings', the pixel-limit text or a page's render failure; the first
// failure ends the grid and leaves no staging folder, page, temporary file
// or label folder behind. Blocks the calling thread.
Result<fs::path> render_grid(const tools::ToolPaths& tools, const GridRequest& request,
                             const GridOptions& options, const CancelFlag& cancel,
                             const ProgressSender& sender);

// render_to_output for page `page` of `pages` with a private channel whose
// events a scoped relay thread (render_scope_thread) forwards to `sender`,
// Progress f becoming ((f within 0..1) + page) / pages x 0.99. The relay has
// ended when this returns.
Result<fs::path> render_grid_scope(const tools::ToolPaths& tools,
                                   const std::vector<std::string>& args, const fs::path& output,
                                   const CancelFlag& cancel, std::optional<double> expected,
                                   const ProgressSender& sender, std::size_t page,
                                   std::size_t pages);

// The relay of one page: receives until the channel closes and forwards
// every event to `sender`, rescaling Progress as render_grid_scope says.
void render_scope_thread(ProgressReceiver receiver, ProgressSender sender, std::size_t page,
                         std::size_t pages);

}  // namespace velk::grid
