#pragma once
// Small routines the views and the message handling share over AppState: the
// kind suggested for the inputs, the editor's scene selection as JSON, the
// tool paths after a check, the library thumbnail map's pruning, one
// synchronous probe, the development cache roots, the start of the editor's
// preview playback and the operation context of error reports.
//
// Threads: GUI thread only (probe_selected and start_preview_playback block
// for one tool start).

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/tool_health.hpp"
#include "shell/app_state.hpp"
#include "shell/feedback_labels.hpp"

namespace velk::shell {

namespace shell_utils_text {
inline constexpr std::string_view kCannotRunSuffix = "를 실행할 수 없습니다.";
inline constexpr std::string_view kPickMedia = "미디어를 선택해주세요.";
}  // namespace shell_utils_text

// The library thumbnail map is pruned once it holds more entries than this.
inline constexpr std::size_t kLibraryThumbnailLimit = 512;
// Items of one Library page.
inline constexpr std::size_t kLibraryPageSize = 24;
// The editor's preview playback: picture size and the range of its rate.
inline constexpr std::uint32_t kPreviewPlaybackWidth = 960;
inline constexpr std::uint32_t kPreviewPlaybackHeight = 540;

// The kind suggested for the current inputs: an image extension (exr, dpx,
// png, jpg, jpeg, tif, tiff, tga in any ASCII case) on the first input gives
// AcesPng for one input and SequenceVideo for several; anything else (no
// inputs, no extension, a name that is only a dot and the extension, an
// extension that is not UTF-8) gives Video.
ConversionKind image_input_default_kind(const AppState& s);

// The editor's scene selection as scene export reads it: "currentTime" (the
// playhead, null when not finite), "mode" (the export scope), "range"
// {"end", "start"} (the OUT and IN texts as decimals, null when they do not
// parse or are not finite), "scenes" ({"end", "start"} each) and
// "selectedIndices" (the checked scenes, ascending). Keys sorted.
nlohmann::json reference_selection_json(const AppState& s);

// The path of the available health record named exactly `name`; "<name>를
// 실행할 수 없습니다." when there is none, it is unavailable or has no path.
Result<fs::path> pick_tool_path(const std::vector<tools::Health>& health, std::string_view name);
// Both media tool paths of a check, ffmpeg's failure first.
Result<tools::ToolPaths> pick_media_tool_paths(const std::vector<tools::Health>& health);

// The items the Library screen lists: the store's library (or history when
// `library_view` is 1) matching the search and type filter, each path once
// (first kept), without the items whose thumbnail entry records a missing
// file unless missing items are shown or the map is empty. Empty without a
// loaded store.
std::vector<fs::path> visible_library_items(const AppState& s);
// The items of the shown Library page (kLibraryPageSize per page) of
// visible_library_items; empty for a page past the end.
std::vector<fs::path> library_page_items(const AppState& s);
// Above kLibraryThumbnailLimit entries: drops the entries whose file existed
// and whose path is not on the shown page (library_page_items); entries
// recording a missing file stay (the missing-item filter reads them). No-op
// otherwise.
void prune_library_thumbnails(AppState& s);

// One synchronous probe of `path` with the resolved tools.
Result<MediaInfo> probe_selected(const fs::path& path, const tools::ToolPaths& tools);

// The development fallback roots of the two editor caches, below the
// configured source folder.
enum class DevCache : std::uint8_t { ReferencePreview, EditAssets };
fs::path dev_cache_root(DevCache kind);

// What the editor's preview playback plays.
struct PreviewPlaybackPlan {
  MediaInfo media;
  double start = 0;
  double end = 0;
  double fps = 0;  // the media's rate clamped to 1..60 (1 when not a number)
};
// The selection's media and range: the parsed IN/OUT texts when `ranged`
// (a Clip edit or a reference range: "시작 시간 오류", "끝 시간 오류"),
// else 0 to the duration; then the playback range check's text on failure.
// "미디어를 선택해주세요." without selected media. It starts at the playhead
// when that lies inside the range, else at the range start.
Result<PreviewPlaybackPlan> preview_playback_plan(const AppState& s, bool ranged);
// A started preview playback: the player and the notice to show, if any.
struct PreviewPlayback {
  std::unique_ptr<PreviewPlayer> player;
  double start = 0;
  std::optional<std::string> notice;
};
// preview_playback_plan, then the session at 960 x 540 with sound, or the
// failure text. Needs the resolved tools ("ffmpeg를 실행할 수 없습니다.").
Result<PreviewPlayback> start_preview_playback(const AppState& s, bool ranged);

// Replaces the operation context with (recent_operation_label, text).
void record_operation_context(AppState& s, std::string text);

// The text the entry prints when "--apply-update-helper" lacks its plan.
std::string_view missing_helper_plan_message();

// The thumbnail recorded for `path`, or null.
const Thumbnail* thumbnail_for(const std::map<fs::path, Thumbnail>& map, const fs::path& path);

}  // namespace velk::shell
