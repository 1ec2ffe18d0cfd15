#pragma once
// What the Library screen lists: the store's items after the search, the
// type filter and the missing-file switch, the shown page of them, and the
// library thumbnail map (one entry per item, pruned to the shown page once
// it grows), and the folders the items lie in. GUI thread only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "records/state_store.hpp"
#include "shell/app_state.hpp"

namespace velk::shell {

// The library thumbnail map is pruned once it holds more entries than this.
inline constexpr std::size_t kLibraryThumbnailLimit = 512;
// Items of one Library page.
inline constexpr std::size_t kLibraryPageSize = 24;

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

// The thumbnail recorded for `path`, or null.
const Thumbnail* thumbnail_for(const std::map<fs::path, Thumbnail>& map, const fs::path& path);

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
