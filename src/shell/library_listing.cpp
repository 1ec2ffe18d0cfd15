/*
 * Derives the Library's visible items from the store and cuts the current page out of them,
 * computing both afresh on each call. The thumbnail map feeds back into this: its missing-file
 * entries hide items, so pruning has to keep them.
 */
#include "shell/library_listing.hpp"

#include <algorithm>
#include <set>

#include "records/library.hpp"

namespace velk::shell {

std::vector<fs::path> visible_library_items(const AppState& s) {
  const state::StateStore* store = store_of(s);
  if (store == nullptr) return {};
  const LibraryRecord& lib = s.library;
  const auto& thumbs = s.preview.library_thumbnails;
  std::vector<fs::path> out;
  std::set<fs::path> seen;
  for (const state::LibraryItem* item : library::search_library(
           *store, lib.library_search_text, lib.library_type_filter, lib.library_view != 0)) {
    if (!seen.insert(item->path).second) continue;
    if (lib.library_show_missing == 0 && !thumbs.empty()) {
      auto it = thumbs.find(item->path);
      // An item without a thumbnail entry stays listed, since nothing is recorded yet about its
      // file.
      if (it != thumbs.end() && !it->second.exists) continue;
    }
    out.push_back(item->path);
  }
  return out;
}

std::vector<fs::path> library_page_items(const AppState& s) {
  std::vector<fs::path> items = visible_library_items(s);
  const std::size_t page = s.library.library_page;
  // Keeps `first` within the list, so the iterators below are valid. With 48 items page 2 passes,
  // but first and last are both 48 and the result is empty.
  if (page > items.size() / kLibraryPageSize) return {};
  const std::size_t first = page * kLibraryPageSize;
  const std::size_t last = std::min(items.size(), first + kLibraryPageSize);
  return {std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(first)),
          std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(last))};
}

void prune_library_thumbnails(AppState& s) {
  auto& thumbs = s.preview.library_thumbnails;
  if (thumbs.size() <= kLibraryThumbnailLimit) return;
  // The page is worked out before erasing because the listing reads the same map. The map can stay
  // above the limit when many entries record missing files.
  const std::vector<fs::path> shown = library_page_items(s);
  const std::set<fs::path> keep(shown.begin(), shown.end());
  std::erase_if(thumbs, [&](const auto& entry) {
    return entry.second.exists && !keep.contains(entry.first);
  });
}

const Thumbnail* thumbnail_for(const std::map<fs::path, Thumbnail>& map, const fs::path& path) {
  auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

void collect_item_folders(std::span<const state::LibraryItem> items,
                          std::map<std::filesystem::path, ItemFolder>& folders) {
  for (const state::LibraryItem& item : items) {
    if (item.kind == "directory") continue;
    std::filesystem::path parent = item.path.parent_path();
    if (parent.empty()) continue;
    // Span order decides which item wins, not the creation time: an older item that comes later
    // still replaces a newer one.
    folders.insert_or_assign(std::move(parent), ItemFolder{item.created_at, item.source});
  }
}

}  // namespace velk::shell
