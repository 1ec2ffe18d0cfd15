/*
 * Checks which library items are visible, which cached thumbnails survive pruning, and which
 * folders hold the library's files, using records built by hand. The thumbnail map links the first
 * two: an entry marked as not existing hides its item unless missing items are shown, and pruning
 * above the limit keeps entries that are visible or marked missing. Collecting folders works on
 * plain item records and needs no application state.
 */
#include "shell/library_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

TEST(LibraryListing, LibraryThumbnailsArePrunedAboveTheLimitKeepingMissingFiles) {
  auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
  state::State st = state::default_state();
  // The same path appears twice to show that a duplicate is listed once.
  st.library = {state::LibraryItem{"/lib/visible.mp4", std::nullopt, 1, "mp4"},
                state::LibraryItem{"/lib/visible.mp4", std::nullopt, 2, "mp4"},
                state::LibraryItem{"/lib/gone.mp4", std::nullopt, 3, "mp4"}};
  s->settings.state_store = state::StateStore{"/state", std::move(st)};
  auto fill = [&](std::size_t n) {
    auto& map = s->preview.library_thumbnails;
    map.clear();
    map["/lib/visible.mp4"] = Thumbnail{};
    map["/lib/gone.mp4"] = Thumbnail{.exists = false};
    map["/elsewhere/missing.mp4"] = Thumbnail{.exists = false};
    // Fillers are added only until the map holds n entries, so fill(3) leaves just the three fixed
    // ones.
    for (std::size_t i = 0; map.size() < n; ++i) map["/old/" + std::to_string(i)] = Thumbnail{};
  };

  // Listed once each while the map is empty; then the missing file is hidden
  // while its entry says so.
  EXPECT_EQ(visible_library_items(*s).size(), 2u);
  fill(3);
  EXPECT_EQ(visible_library_items(*s), std::vector<fs::path>{"/lib/visible.mp4"});
  s->library.library_show_missing = 1;
  EXPECT_EQ(visible_library_items(*s),
            (std::vector<fs::path>{"/lib/visible.mp4", "/lib/gone.mp4"}));
  s->library.library_show_missing = 0;

  fill(kLibraryThumbnailLimit);
  prune_library_thumbnails(*s);
  EXPECT_EQ(s->preview.library_thumbnails.size(), 512u) << "512 entries are left alone";

  // One entry over the limit removes all 510 fillers, not just the surplus one. The hidden
  // gone.mp4 survives through its missing mark, and the expected list is in the map's path order.
  fill(kLibraryThumbnailLimit + 1);
  prune_library_thumbnails(*s);
  std::vector<fs::path> left;
  for (const auto& [path, t] : s->preview.library_thumbnails) left.push_back(path);
  EXPECT_EQ(left,
            (std::vector<fs::path>{"/elsewhere/missing.mp4", "/lib/gone.mp4", "/lib/visible.mp4"}));

  // Without a loaded store nothing is visible: only missing-file entries stay.
  s->settings.state_store = std::string("load failed");
  fill(kLibraryThumbnailLimit + 1);
  prune_library_thumbnails(*s);
  // visible.mp4 goes as well this time, since no store lists it any more.
  EXPECT_EQ(s->preview.library_thumbnails.size(), 2u);
}

TEST(LibraryListing, ItemFoldersSkipDirectoriesAndBareNames) {
  std::vector<state::LibraryItem> items = {
      {"/out/a/one.mp4", fs::path("/src/1.mov"), 10, "mp4"},
      {"/out/a", std::nullopt, 11, "directory"},
      {"/out/a/two.gif", std::nullopt, 12, "gif"},
      {"bare.mp4", std::nullopt, 13, "mp4"},
  };
  std::map<fs::path, ItemFolder> folders;
  collect_item_folders(items, folders);
  ASSERT_EQ(folders.size(), 1u);
  // Two files share /out/a, and the folder takes the later of 10 and 12. The directory entry would
  // otherwise have added /out, and bare.mp4 has no parent to record.
  EXPECT_EQ(folders.at("/out/a").created_at, 12u);
}

}  // namespace
}  // namespace velk::shell
