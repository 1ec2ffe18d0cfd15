// Input and Library thumbnail batches over a fake engine held at a gate:
// stale batches dropped, the grid page's inputs, missing Library files,
// pruning above 512 entries, the page clamp, and the Library's type filter
// and search messages.

#include "shell/thumbnail_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/library_listing.hpp"
#include "support/preview_fakes.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::preview_state;
using velk::testing::PreviewLog;
using velk::testing::pump_until;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;

// The members are destroyed in reverse order, so the AppState goes first, while the folder, the
// call record and the preview log it was built with still exist. The constructor puts a real
// StateStore over the temporary folder, because the Library tests edit its list and the Input
// tests need a store for a batch to start.
struct Fixture {
  TempFolder dir;
  std::shared_ptr<ShellCalls> calls = std::make_shared<ShellCalls>();
  std::shared_ptr<PreviewLog> log = std::make_shared<PreviewLog>();
  std::unique_ptr<AppState> s = preview_state(calls, log);
  Fixture() { s->settings.state_store = state::StateStore{dir.path(), state::default_state()}; }
  // Throws std::bad_variant_access once a test has replaced the store with an error text, so it is
  // for states that still hold the store.
  state::State& store() { return std::get<state::StateStore>(s->settings.state_store).state; }
};

fs::path input(int i) { return "/in/clip" + std::to_string(i) + ".mp4"; }

TEST(InputThumbnails, ASecondBatchDropsTheFirstAndOwnsThePendingCount) {
  Fixture f;
  AppState& s = *f.s;
  s.form.inputs = {{input(1)}, {input(2)}};
  // The gate is closed before the start, so the batch is certain to be unfinished when the second
  // one begins.
  f.log->thumbnail_gate.close();
  start_input_thumbnails(s);
  ASSERT_TRUE(f.log->thumbnail_gate.wait_arrived(1));
  EXPECT_EQ(s.jobs.input_thumbs_pending, 2u);
  // The gate has to open before the second start: that call joins the first batch's thread, which
  // is still waiting here for its answer.
  f.log->thumbnail_gate.open();
  start_input_thumbnails(s);  // cancels and joins the first batch
  EXPECT_EQ(s.jobs.input_thumb.id, 2u);
  // The count is set anew, not added to. Two inputs left over from the first batch plus two new
  // ones would give 4.
  EXPECT_EQ(s.jobs.input_thumbs_pending, 2u);
  ASSERT_TRUE(pump_until(s, [&] { return s.jobs.input_thumbs_pending == 0; }));
  ASSERT_EQ(s.preview.input_thumbnails.size(), 2u);
  for (int i : {1, 2}) {
    const Thumbnail& t = s.preview.input_thumbnails.at(input(i));
    EXPECT_EQ(t.caption, "thumb clip" + std::to_string(i) + ".mp4") << "not the cancelled answer";
    ASSERT_TRUE(t.image);
    EXPECT_EQ(t.image.value()->bytes, "\xFF\xD8\xFF");
  }
  // The first batch may have asked for the second input before its cancel
  // arrived; the second asked for both.
  const std::size_t asked = f.log->copy(f.log->thumbnails).size();
  // One request from the first batch and two from the second make 3; if the first got to its
  // second input as well, 2 + 2 make 4.
  EXPECT_TRUE(asked == 3u || asked == 4u) << asked;
  // Inputs with an entry are not asked again.
  start_input_thumbnails(s);
  // With no candidate left no thread is made, so the start is cheap to repeat.
  EXPECT_FALSE(s.jobs.input_thumb.thread);
  EXPECT_EQ(f.log->copy(f.log->thumbnails).size(), asked);
}

TEST(InputThumbnails, TheGridPageAndTheConvertLimitChooseTheCandidates) {
  Fixture f;
  AppState& s = *f.s;
  for (int i = 1; i <= 30; ++i) s.form.inputs.push_back({input(i)});
  s.nav.tab = Tab::Grid;
  s.form.columns_text = "3";
  s.form.rows_text = "2";
  // Pages count from zero. Three columns by two rows hold 6 inputs, so page 2 skips 12 and asks
  // for clip13 to clip18, in input order.
  s.form.grid_page = 2;
  start_input_thumbnails(s);
  ASSERT_TRUE(pump_until(s, [&] { return s.jobs.input_thumbs_pending == 0; }));
  std::vector<fs::path> want;
  for (int i = 13; i <= 18; ++i) want.push_back(input(i));
  EXPECT_EQ(f.log->copy(f.log->thumbnails), want);

  s.nav.tab = Tab::Convert;
  // The grid page left entries for clip13 to clip18. Inputs with an entry are skipped, so without
  // the clear the batch could not reach its full 24.
  s.preview.input_thumbnails.clear();
  start_input_thumbnails(s);
  EXPECT_EQ(s.jobs.input_thumbs_pending, 24u);
  ASSERT_TRUE(pump_until(s, [&] { return s.jobs.input_thumbs_pending == 0; }));

  // Other tabs, no store or no tools: no batch.
  s.preview.input_thumbnails.clear();
  s.nav.tab = Tab::Library;
  start_input_thumbnails(s);
  s.nav.tab = Tab::Convert;
  // An error text in place of the store is how AppState holds a store that could not be loaded.
  s.settings.state_store = std::string("no store");
  start_input_thumbnails(s);
  EXPECT_EQ(s.jobs.input_thumbs_pending, 0u);
  EXPECT_FALSE(s.jobs.input_thumb.thread);
}

TEST(LibraryThumbnails, AMissingFileIsNotedWithoutAToolAndHiddenAfterwards) {
  Fixture f;
  AppState& s = *f.s;
  const fs::path present = f.dir / "present.mp4";
  velk::testing::write_file(present, "x");
  const fs::path missing = f.dir / "missing.mp4";
  f.store().library = {{present, {}, 1, "mp4"}, {missing, {}, 2, "mp4"}};
  s.nav.tab = Tab::Library;
  // The fake tool fails for present.mp4, which lets the test tell a failed preview from a missing
  // file: both get an entry, but only the missing one has exists == false.
  f.log->thumbnail_answer_fails = true;
  start_library_thumbnails(s);
  // The missing file counts as pending too, since it also gets an entry, though the tool is asked
  // for present.mp4 alone.
  EXPECT_EQ(s.jobs.library_thumbs_pending, 2u);
  ASSERT_TRUE(pump_until(s, [&] { return s.jobs.library_thumbs_pending == 0; }));
  EXPECT_EQ(f.log->copy(f.log->thumbnails), std::vector<fs::path>{present});
  const Thumbnail& gone = s.preview.library_thumbnails.at(missing);
  EXPECT_EQ(gone.caption, "파일을 찾을 수 없음");
  EXPECT_FALSE(gone.exists);
  EXPECT_TRUE(s.preview.library_thumbnails.at(present).exists);
  EXPECT_EQ(visible_library_items(s), std::vector<fs::path>{present});
  // A failure of an existing file is logged; the missing one is not.
  EXPECT_EQ(std::count(s.status.log_lines.begin(), s.status.log_lines.end(),
                       "Library preview: 썸네일 실패"),
            1);
  // Showing missing files brings the hidden item back at once, with no new batch.
  s.library.library_show_missing = 1;
  EXPECT_EQ(visible_library_items(s).size(), 2u);
}

TEST(LibraryThumbnails, PruningAbove512KeepsThePageAndTheMissingEntries) {
  Fixture f;
  AppState& s = *f.s;
  for (int i = 0; i < 30; ++i)
    f.store().library.push_back({input(i), {}, static_cast<std::uint64_t>(i), "mp4"});
  // A page holds 24 items, so page 1 of 30 items is the short last page with 6 of them.
  s.library.library_page = 1;  // items 24..29
  auto& map = s.preview.library_thumbnails;
  for (int i = 0; i < 30; ++i) map[input(i)] = Thumbnail{"c", {}, {}, true};
  for (int i = 0; i < 480; ++i) map["/gone/" + std::to_string(i) + ".mp4"] = Thumbnail{};
  map["/gone/missing.mp4"] = Thumbnail{"파일을 찾을 수 없음", {}, {}, false};
  map["/elsewhere/a.mp4"] = Thumbnail{"c", {}, {}, true};
  map["/elsewhere/b.mp4"] = Thumbnail{"c", {}, {}, true};
  // 30 Library items, 480 empty entries, one missing file and two others make 513, one more than
  // the limit.
  ASSERT_EQ(map.size(), 513u);
  // No batch was started, so the count is set by hand to match the single answer applied below.
  s.jobs.library_thumbs_pending = 1;
  // The answer is for an item that already has an entry, so the map stays at 513 and the caption
  // is replaced rather than a key added.
  bg::LibraryThumbnailReady e{input(29), true, Thumbnail{"new", {}, {}, true}};
  apply_library_thumbnail(s, e);
  std::set<fs::path> left;
  for (const auto& [path, t] : map) left.insert(path);
  std::set<fs::path> want = {"/gone/missing.mp4"};
  for (int i = 24; i < 30; ++i) want.insert(input(i));
  // Seven entries survive, far below 512: pruning does not stop at the limit but drops whatever is
  // neither on the page nor missing. Library items 0 to 23 go as well, and are asked again when
  // their page is shown.
  EXPECT_EQ(left, want);
  EXPECT_EQ(map.at(input(29)).caption, "new");
  EXPECT_EQ(s.library.library_page, 1u);

  // The list shrinks: the page falls back to the last one.
  f.store().library.resize(10);
  // A failed answer clamps the page too. Ten items fit on page 0, so page 1 no longer exists.
  bg::LibraryThumbnailReady again{input(3), true, fail("x")};
  apply_library_thumbnail(s, again);
  EXPECT_EQ(s.library.library_page, 0u);
  f.store().library.clear();
  // An empty list has no last page; the unsigned page number must become 0 here and not wrap
  // around.
  s.library.library_page = 5;
  apply_library_thumbnail(s, again);
  EXPECT_EQ(s.library.library_page, 0u);
}

TEST(LibraryThumbnails, FilterAndQueryMessagesRestartFromPageZero) {
  Fixture f;
  AppState& s = *f.s;
  s.nav.tab = Tab::Library;
  s.library.library_page = 3;
  Task t = app_update(s, msg::LibraryTypeFilterChanged{"GIF"});
  EXPECT_EQ(s.library.library_type_filter, "GIF");
  EXPECT_EQ(s.library.library_page, 0u);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(std::get<task_item::ScrollToStart>(t.items[0]).ids.size(), 6u);
  // The entry is an mp4 while the GIF filter is still on, so the search for "a" matches its name
  // and yet shows nothing.
  f.store().library = {{"/lib/a.mp4", {}, 1, "mp4"}};
  s.library.library_page = 2;
  (void)app_update(s, msg::LibrarySearchChanged{"a"});
  EXPECT_EQ(s.library.library_search_text, "a");
  EXPECT_EQ(s.library.library_page, 0u);
  EXPECT_EQ(s.jobs.library_thumbs_pending, 0u) << "the GIF filter hides the mp4";
  (void)app_update(s, msg::LibraryTypeFilterChanged{"All"});
  // The filter message starts the batch itself. The search text "a" is still set, and a.mp4 passes
  // both tests now.
  EXPECT_EQ(s.jobs.library_thumbs_pending, 1u);
  ASSERT_TRUE(pump_until(s, [&] { return s.jobs.library_thumbs_pending == 0; }));
  // A page whose items all have entries starts nothing.
  (void)app_update(s, msg::LibrarySearchChanged{""});
  EXPECT_EQ(s.jobs.library_thumbs_pending, 0u);
}

}  // namespace
}  // namespace velk::shell
