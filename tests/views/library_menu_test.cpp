// The card menu's event rules: presses outside, Enter, the arrows with
// wrap-around from no highlight, Escape, a closed menu, the trigger's
// visibility and where the list opens.

#include "views/library_menu.hpp"

#include <gtest/gtest.h>

namespace velk::views {
namespace {

namespace msg = shell::msg;
using E = LibraryMenuEvent;

// Keys and labels are numbered by position, so an action such as "k1" can be traced back to
// highlight 1.
LibraryMenu menu(std::size_t items, bool open = true) {
  LibraryMenu m;
  m.path = "/o/a.mp4";
  for (std::size_t i = 0; i < items; ++i)
    m.items.push_back({"k" + std::to_string(i), "label " + std::to_string(i)});
  m.open = open;
  return m;
}
// The last field tells whether a press fell inside the menu, so it stays false for keys.
E key(E::Key k) { return {E::Kind::KeyPress, k, false}; }

// With three items the highlight moves modulo 3. Without a highlight, down starts at the first
// item and up at the last.
TEST(LibraryMenu, ArrowsMoveTheHighlightWithWrapAround) {
  const struct {
    std::optional<std::size_t> from;
    E::Key key;
    // The row starting from 5 is a highlight left over from a longer list: up gives (5 + 3 - 1) %
    // 3 = 1, which is back in range.
    std::optional<std::size_t> to;
  } rows[] = {
      {std::nullopt, E::Key::ArrowDown, 0},
      {std::nullopt, E::Key::ArrowUp, 2},
      {2, E::Key::ArrowDown, 0},
      {0, E::Key::ArrowUp, 2},
      {1, E::Key::ArrowDown, 2},
      {5, E::Key::ArrowUp, 1},
  };
  for (const auto& r : rows) {
    // 99 stands for "no highlight" in the trace text only.
    SCOPED_TRACE(::testing::Message() << r.from.value_or(99) << " key " << int(r.key));
    LibraryMenuState st{r.from};
    const LibraryMenuAction a = library_menu_on_event(st, menu(3), key(r.key));
    EXPECT_EQ(st.highlight, r.to);
    EXPECT_TRUE(a.capture && a.redraw);
    EXPECT_FALSE(a.message);
  }
}

TEST(LibraryMenu, EnterEscapeAndEmptyLists) {
  LibraryMenuState none;
  LibraryMenuAction a = library_menu_on_event(none, menu(3), key(E::Key::Enter));
  // Enter is captured even with nothing highlighted, so an open menu does not let it through to
  // other controls.
  EXPECT_TRUE(a.capture);
  EXPECT_FALSE(a.message);

  LibraryMenuState second{1};
  a = library_menu_on_event(second, menu(3), key(E::Key::Enter));
  ASSERT_TRUE(a.message);
  const auto& chosen = std::get<msg::LibraryMenuAction>(*a.message);
  EXPECT_EQ(chosen.path, "/o/a.mp4");
  EXPECT_EQ(chosen.action, "k1");

  LibraryMenuState past{4};  // left over from a longer list
  a = library_menu_on_event(past, menu(3), key(E::Key::Enter));
  EXPECT_TRUE(a.capture);
  EXPECT_FALSE(a.message);

  LibraryMenuState empty;
  // With no items there is nothing to wrap around, so the arrows are not captured and the
  // highlight stays unset instead of pointing at item 0.
  for (E::Key k : {E::Key::ArrowDown, E::Key::ArrowUp}) {
    a = library_menu_on_event(empty, menu(0), key(k));
    EXPECT_FALSE(a.capture);
    EXPECT_FALSE(empty.highlight);
  }
  // Escape does not depend on the items, so even an empty menu can be closed.
  a = library_menu_on_event(empty, menu(0), key(E::Key::Escape));
  EXPECT_TRUE(a.capture);
  EXPECT_TRUE(a.message && std::holds_alternative<msg::LibraryMenuClosed>(*a.message));

  // A key the menu has no use for passes through uncaptured.
  a = library_menu_on_event(empty, menu(3), key(E::Key::Other));
  EXPECT_FALSE(a.capture || a.message);
}

TEST(LibraryMenu, PressesOutsideCloseWithoutCapturingAndAClosedMenuIgnoresAll) {
  LibraryMenuState st{1};
  // The outside press closes the menu but is left uncaptured, so the control under the pointer can
  // still react to the same click.
  LibraryMenuAction a = library_menu_on_event(st, menu(3), {E::Kind::LeftPress, {}, false});
  EXPECT_TRUE(a.message && std::holds_alternative<msg::LibraryMenuClosed>(*a.message));
  EXPECT_FALSE(a.capture);
  // A press inside is left alone here: closing at this point would take the list away before its
  // item could handle the press.
  a = library_menu_on_event(st, menu(3), {E::Kind::LeftPress, {}, true});
  EXPECT_FALSE(a.message || a.capture);

  // One event from each group that acts on an open menu; on a closed one none may publish or
  // capture.
  for (const E& e : {E{E::Kind::LeftPress, {}, false}, key(E::Key::Escape), key(E::Key::Enter),
                     key(E::Key::ArrowDown)}) {
    a = library_menu_on_event(st, menu(3, false), e);
    EXPECT_FALSE(a.message || a.capture);
  }
  EXPECT_EQ(st.highlight, 1u);  // kept for the next opening
  // The toggle message names the item by its path, so it can be built for a closed menu too.
  EXPECT_EQ(std::get<msg::LibraryMenuToggled>(library_menu_toggle(menu(3, false))).path,
            "/o/a.mp4");
}

TEST(LibraryMenu, TriggerVisibilityAndListPlacement) {
  LibraryMenu m = menu(5, false);
  // The trigger shows when the second argument is true or the card is active; the active flag
  // alone is enough.
  EXPECT_FALSE(library_menu_trigger_visible(m, false));
  EXPECT_TRUE(library_menu_trigger_visible(m, true));
  m.active = true;
  EXPECT_TRUE(library_menu_trigger_visible(m, false));

  // Right edges line up; below the trigger when it fits, else above.
  EXPECT_EQ(library_menu_list_origin({500, 100}, 180, 900), (shell::Point{310, 128}));
  // The trigger is 28 high, so below it the list would end at 720 + 28 + 180 = 928, past 900. It
  // opens above instead, at 720 - 180 = 540.
  EXPECT_EQ(library_menu_list_origin({500, 720}, 180, 900), (shell::Point{310, 540}));
  // 692 + 28 + 180 is exactly 900, which still counts as fitting, so the list opens below at 720.
  EXPECT_EQ(library_menu_list_origin({500, 692}, 180, 900), (shell::Point{310, 720}));
}

}  // namespace
}  // namespace velk::views
