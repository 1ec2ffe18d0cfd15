#pragma once
// The status line, the log and the small helpers of the shell: every status
// text also enters the log, which keeps the newest 100. A job that runs in a
// mode other than the shown one writes its status into that mode's workspace.
// Also the caption widgets of the views and value helpers of the settings
// save and the Grid start check.

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "engine/ocio.hpp"
#include "engine/tool_health.hpp"
#include "records/state_store.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::shell {

// The status line of a mode shown for the first time (and at start-up): the
// invitation to pick a video, or why the tools cannot run.
std::string start_status_text(const AppState& s);
// The shown mode's status line becomes `text`; `text` enters the log.
void set_status(AppState& s, std::string text);
// The running job's status: the status line when the job belongs to the shown
// mode or to none; otherwise the job mode's workspace (when it has one), and
// the log in every case.
void set_job_status(AppState& s, std::string text);
// Appends one log line (not the status line), keeping the newest kLogLimit.
void append_log(AppState& s, std::string text);

// A text of size 13 with a line height of 1.3.
Element caption_text(std::string text);
// An unsigned 8-bit number in decimal.
Element number_caption(std::uint8_t n);
// caption_text of any value with a display form (its fmt text).
template <class T>
Element display_caption(const T& value) {
  return caption_text(fmt::format("{}", value));
}
// caption_text of the Korean source text in the state's language.
Element localized_caption(const AppState& s, std::string_view source);

// The OCIO configuration to store in the settings: none when absent or equal
// to `default_config` (the path find_ocio_config gives), else the path.
std::optional<std::filesystem::path> ocio_setting_value(
    const std::optional<std::filesystem::path>& path, const std::filesystem::path& default_config);
// The path when it names an existing folder that is not a symbolic link.
std::optional<std::filesystem::path> existing_folder_or_none(
    const std::optional<std::filesystem::path>& path);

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

// `query` trimmed and lower-cased by the caller; empty matches everything,
// else "family name" lower-cased must contain it.
bool colour_space_matches(std::string_view query, const OcioColorSpace& space);
// The records whose status is "ok".
std::size_t count_ok_tools(std::span<const tools::Health> health);

// The folder of a library item with its creation time and source.
struct ItemFolder {
  std::uint64_t created_at = 0;
  std::optional<std::filesystem::path> source;
};
// For each item that is not a directory, its parent folder (when it has one)
// is put into `folders` with the item's time and source; a later item of the
// same folder replaces an earlier one.
void collect_item_folders(std::span<const state::LibraryItem> items,
                          std::map<std::filesystem::path, ItemFolder>& folders);

}  // namespace velk::shell
