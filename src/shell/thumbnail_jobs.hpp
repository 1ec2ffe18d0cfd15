#pragma once
// Thumbnails of the input list (Convert, Grid Maker) and of the Library cards:
// the starters that decide what is missing and start one batch thread, the
// thread bodies, and the drain appliers that land each result in AppState.
//
// Threads: starters and appliers run on the GUI thread. A batch thread owns
// copies of everything it uses, reads its cancel flag before each item and
// talks back only through the background channel (a closed channel is
// ignored). The previous batch thread is joined before the next one starts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/engine_facade.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace thumbnail_jobs_text {
inline constexpr std::string_view kMissingFile = "파일을 찾을 수 없음";
inline constexpr std::string_view kLibraryPreviewLog = "Library preview: {}";
inline constexpr std::string_view kInputFolder = "input-thumbnails";
inline constexpr std::string_view kLibraryFolder = "library-thumbnails";
}  // namespace thumbnail_jobs_text

// Inputs thumbnailed on the Convert screen.
inline constexpr std::size_t kConvertThumbnailCount = 24;

// Starts the input thumbnail batch of the shown inputs (Convert: the first
// 24; Grid Maker: the current page of grid_cell_count cells) that have no
// entry yet. Only on those two tabs; the previous batch is cancelled and
// joined and the batch id advanced either way. Needs the tools and a loaded
// store.
void start_input_thumbnails(AppState& s);
// The batch thread: extract_thumbnail for each path in order, one
// InputThumbnailReady per path, until the flag is set.
void input_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                            const std::vector<fs::path>& paths, const tools::ToolPaths& tools,
                            const fs::path& folder, const CancelFlag& cancel, std::uint64_t batch);
// Drain of kind 0: a result of another batch is dropped; otherwise the
// pending count falls by one and the path's entry is replaced.
void apply_input_thumbnail(AppState& s, bg::InputThumbnailReady& e);

// Starts the next Library batch (the shown page's items without an entry)
// when the Library tab is shown, no batch is pending, the store is loaded
// and the tools are resolved.
void start_library_thumbnails(AppState& s);
// The batch thread: a missing file gets "파일을 찾을 수 없음" without a tool
// run; an existing one (or one whose existence is unknown) extract_thumbnail.
void library_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                              const std::vector<fs::path>& paths, const tools::ToolPaths& tools,
                              const fs::path& folder, const CancelFlag& cancel);
// Drain of kind 10: the entry built (a failure of an existing file logged as
// "Library preview: {}"), the map pruned above its limit, the inline preview
// restarted when its item got its facts, the entry inserted, the page clamped
// and the next batch started.
void apply_library_thumbnail(AppState& s, bg::LibraryThumbnailReady& e);

// Messages 102 and 145: the filter or query stored, page 0, the next batch,
// the panels scrolled to their start.
Result<Task> handle_library_type_filter(AppState& s, msg::LibraryTypeFilterChanged& m);
Result<Task> handle_library_search(AppState& s, msg::LibrarySearchChanged& m);

// An extract_thumbnail result as the state keeps it (the JPEG bytes as an
// encoded image; no image without bytes).
Result<Thumbnail> thumbnail_of(Result<previews::ThumbnailInfo> info);

}  // namespace velk::shell
