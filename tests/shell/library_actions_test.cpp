// The Library screen's messages over a real state store in a temporary
// folder: menus, paging with its bounds, the hover preview, the context
// menu's actions, importing a result folder, and clear/undo on state.json.

#include "shell/library_actions.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::read_file;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;
using velk::testing::write_file;
namespace text = library_text;

struct Library {
  TempFolder tmp;
  std::shared_ptr<ShellCalls> calls = std::make_shared<ShellCalls>();
  std::unique_ptr<AppState> s;

  explicit Library(std::size_t items = 100) {
    ShellServices svc = velk::testing::fake_services(calls);
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
    state::StateStore store{tmp / "state", state::default_state()};
    for (std::size_t i = 0; i < items; ++i) {
      // The paths differ and the third value climbs from 1000, so entries can be told apart by
      // either. Only records are stored; no mp4 file is written, and the handlers under test must
      // cope with that.
      const state::LibraryItem item{tmp / ("out" + std::to_string(i) + ".mp4"), std::nullopt,
                                    1000 + i, "mp4"};
      store.state.library.push_back(item);
      store.state.history.push_back(item);
    }
    fs::create_directories(store.folder);
    // The save has to come before the move on the next line: a moved-from store has no dependable
    // content to write.
    EXPECT_TRUE(state::save_state(store));
    s->settings.state_store = std::move(store);
  }
  // The state is changed before app_update returns, so tests read `s` straight after a send. The
  // returned Task carries only the follow-up work, such as scrolling or a clipboard write.
  Task send(Message m) { return app_update(*s, std::move(m)); }
  std::vector<fs::path> inputs() const {
    std::vector<fs::path> out;
    for (const InputItem& i : s->form.inputs) out.push_back(i.path);
    return out;
  }
  std::size_t page() const { return s->library.library_page; }
};

// Gives the ids of the first scroll item in the task. An empty result can mean that no scroll was
// requested or that it named no panels, so callers compare against the expected ids or their
// count.
std::vector<std::string> scrolled(const Task& t) {
  for (const TaskItem& item : t.items)
    if (auto* scroll = std::get_if<task_item::ScrollToStart>(&item)) return scroll->ids;
  return {};
}

TEST(LibraryActions, MenuOpensForOneItemAtATime) {
  Library l(2);
  const fs::path a = l.tmp / "out0.mp4", b = l.tmp / "out1.mp4";
  l.send(msg::LibraryMenuToggled{a});
  // One optional path holds the open menu, so opening b replaces a without a close in between. A
  // second toggle of b empties it again.
  l.send(msg::LibraryMenuToggled{b});
  EXPECT_EQ(l.s->library.library_menu_item, b);
  l.send(msg::LibraryMenuToggled{b});
  EXPECT_FALSE(l.s->library.library_menu_item);
  l.send(msg::LibraryMenuToggled{a});
  l.send(msg::LibraryMenuClosed{});
  EXPECT_FALSE(l.s->library.library_menu_item);
}

TEST(LibraryActions, ListingChangesGoToPageZeroAndScrollTheSixPanels) {
  Library l;
  const std::vector<std::string> six(kTabScrollIds.begin(), kTabScrollIds.end());
  // The page is written directly, so a later 0 can only come from the toggle that follows.
  l.s->library.library_page = 3;
  Task t = l.send(msg::LibraryViewToggled{1});
  EXPECT_EQ(l.s->library.library_view, 1);
  EXPECT_EQ(l.page(), 0u);
  EXPECT_EQ(scrolled(t), six);
  l.s->library.library_page = 3;
  // A menu is left open on purpose: a changed listing may no longer contain its item, so the
  // toggle has to close it.
  l.s->library.library_menu_item = l.tmp / "out0.mp4";
  t = l.send(msg::LibraryShowMissingToggled{1});
  EXPECT_EQ(l.page(), 0u);
  EXPECT_FALSE(l.s->library.library_menu_item);
  EXPECT_EQ(scrolled(t), six);
  // The count runs over the whole test, boot included: two listing changes, two thumbnail starts.
  EXPECT_EQ(l.calls->count["start_library_thumbnails"], 2);
}

TEST(LibraryActions, PageStepsStayWithinTheListedPages) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // `to` is the page expected after the step. The last page is (items - 1) / 24, so 96 items end
  // at page 3 and 97 at page 4, while an empty library still has page 0. A step of 0 moves
  // forward, from 3 to 4. Page 9 of 100 items with step -1 ends at 4: the step gives 8, which is
  // then limited to 4, whereas limiting first would give 3. The extreme steps check that the
  // arithmetic does not wrap.
  struct Case {
    std::size_t items;
    std::size_t from;
    std::int32_t step;
    std::size_t to;
  };
  // 100 items: pages 0 to 4 of 24.
  const Case cases[] = {
      {100, 0, -1, 0}, {100, 0, kMin, 0}, {100, 2, -1, 1},   {100, 1, 1, 2},
      {100, 3, 0, 4},  {100, 4, 1, 4},    {100, 4, kMax, 4}, {96, 3, 1, 3},
      {97, 3, 1, 4},   {0, 0, 1, 0},      {100, 9, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.items << " items, page " << c.from << " step " << c.step);
    Library l(c.items);
    l.s->library.library_page = c.from;
    Task t = l.send(msg::LibraryPageStep{c.step});
    EXPECT_EQ(l.page(), c.to);
    // The scroll is expected even where the page stays the same, as in the rows that end where
    // they began.
    EXPECT_EQ(scrolled(t).size(), 6u);
  }
}

TEST(LibraryActions, LeavingACardKeepsTheNewerHoverPlaying) {
  Library l(2);
  const fs::path a = l.tmp / "out0.mp4", b = l.tmp / "out1.mp4";
  l.send(msg::LibraryPreviewToggled{a, 1});
  EXPECT_EQ(l.s->preview.library_preview.shown, a);
  l.send(msg::LibraryPreviewToggled{b, 1});
  // The leave event of a arrives after the enter event of b, as happens when the pointer crosses
  // quickly. The handler has to compare the left card with the hovered one; stopping without that
  // check would silence b.
  l.send(msg::LibraryPreviewToggled{a, 0});
  EXPECT_EQ(l.s->preview.library_preview.shown, b);
  EXPECT_EQ(l.s->library.library_hover_item, b);
  EXPECT_EQ(l.calls->count["stop_library_preview"], 0);
  // This time the left card is the hovered one, so the preview stops, exactly once over the whole
  // test.
  l.send(msg::LibraryPreviewToggled{b, 0});
  EXPECT_EQ(l.calls->count["stop_library_preview"], 1);
  EXPECT_FALSE(l.s->library.library_hover_item);
}

TEST(LibraryActions, MenuActionsCopyPathAndImportAResultFolderIntoConvert) {
  Library l(1);
  const fs::path item = l.tmp / "out0.mp4";
  l.s->library.library_menu_item = item;
  Task t = l.send(msg::LibraryMenuAction{item, std::string(text::kCopyPath)});
  EXPECT_FALSE(l.s->library.library_menu_item);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_EQ(std::get<task_item::ClipboardText>(t.items[0]).text, item.string());
  EXPECT_EQ(l.s->status.status_text, "클립보드에 복사했습니다.");
  // A label that matches no menu entry yields no work instead of falling through to some action.
  EXPECT_TRUE(l.send(msg::LibraryMenuAction{item, "Delete everything"}).empty());

  const fs::path folder = l.tmp / "Frames";
  fs::create_directories(folder);
  // The frames are written in reverse order, so the sorted input list below cannot simply mirror
  // the order of creation.
  write_file(folder / "f_0002.png", "x");
  write_file(folder / "f_0001.png", "x");
  // Tab and mode both start away from Convert, so the two checks after the import prove that each
  // was switched.
  l.s->nav.tab = Tab::Library;
  l.s->nav.active_mode = WorkflowMode::Grid;
  l.send(msg::LibraryMenuAction{folder, std::string(text::kImport)});
  EXPECT_EQ(l.s->nav.tab, Tab::Convert);
  EXPECT_EQ(l.s->nav.active_mode, WorkflowMode::Convert);
  EXPECT_GE(l.calls->count["stop_library_preview"], 1);
  // MediaPicked has its own handler now: the input list shows what was handed on.
  EXPECT_EQ(l.inputs(), (std::vector<fs::path>{folder / "f_0001.png", folder / "f_0002.png"}));

  // Activating an item replaces the input list: the two frames from the folder are gone and only
  // the item remains.
  l.send(msg::LibraryItemActivated{item});
  EXPECT_EQ(l.inputs(), std::vector<fs::path>{item});
}

TEST(LibraryActions, ClearThenUndoRoundTripsTheStateFile) {
  // 30 items make two pages, 24 and 6, so page 1 is a valid place to start from.
  Library l(30);
  const fs::path file = l.tmp / "state" / "state.json";
  const std::string before = read_file(file);
  l.s->library.library_page = 1;
  l.send(msg::ClearLibrary{});
  EXPECT_EQ(l.s->status.status_text, text::kCleared);
  EXPECT_TRUE(store_of(*l.s)->state.library.empty());
  EXPECT_EQ(l.page(), 0u) << "an emptied library has one page";
  l.send(msg::UndoLibraryChange{});
  EXPECT_EQ(l.s->status.status_text, text::kRestored);
  // The comparison is byte for byte, so undo has to bring back the order and every field of the
  // entries, not just their number.
  EXPECT_EQ(read_file(file), before);

  l.s->library.library_page = 1;
  l.send(msg::RemoveLibraryItem{l.tmp / "out7.mp4"});
  EXPECT_EQ(store_of(*l.s)->state.library.size(), 29u);
  EXPECT_EQ(l.page(), 1u);
  // Six more removals take 29 items to 23. The second page disappears once 24 are left, after the
  // fifth, and the page number has to follow it down.
  for (int i = 8; i < 14; ++i)
    l.send(msg::RemoveLibraryItem{l.tmp / ("out" + std::to_string(i) + ".mp4")});
  EXPECT_EQ(l.page(), 0u) << "23 items fit one page";
}

TEST(LibraryActions, WithoutAStoreEveryChangeShowsTheStoresError) {
  Library l(0);
  // The store field holds either a loaded store or the text of the load error. Assigning a string
  // puts it in the failed state.
  l.s->settings.state_store = std::string("설정 파일 파싱 실패 (원본 유지): bad");
  for (Message m : {Message(msg::ClearLibrary{}), Message(msg::UndoLibraryChange{}),
                    Message(msg::RemoveLibraryItem{"/x.mp4"})}) {
    // Cleared on each pass; otherwise the text left by the previous message would satisfy the
    // check. The loop takes `m` by value because elements of an initializer list are const and
    // could not be moved from.
    l.s->status.status_text.clear();
    l.send(std::move(m));
    EXPECT_EQ(l.s->status.status_text, "설정 파일 파싱 실패 (원본 유지): bad");
  }
}

}  // namespace
}  // namespace velk::shell
