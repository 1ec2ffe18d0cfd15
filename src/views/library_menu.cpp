/*
 * Maps events and choices on a card's menu to messages, and works out where its list goes. The
 * model is only read and the highlight in LibraryMenuState is the one thing changed here, so
 * opening and closing show only once the published messages have led to a new model.
 */
#include "views/library_menu.hpp"

namespace velk::views {

namespace {
namespace msg = shell::msg;
using E = LibraryMenuEvent;
}  // namespace

shell::Message library_menu_toggle(const LibraryMenu& m) { return msg::LibraryMenuToggled{m.path}; }

std::optional<shell::Message> library_menu_choose(const LibraryMenu& m, std::size_t index) {
  if (index >= m.items.size()) return std::nullopt;
  return msg::LibraryMenuAction{m.path, m.items[index].key};
}

LibraryMenuAction library_menu_on_event(LibraryMenuState& st, const LibraryMenu& m,
                                        const LibraryMenuEvent& e) {
  LibraryMenuAction a;
  if (!m.open) return a;
  if (e.kind == E::Kind::LeftPress) {
    // The press goes on to whatever lies under it, another card included.
    if (!e.in_trigger) a.message = msg::LibraryMenuClosed{};
    return a;
  }
  if (e.kind != E::Kind::KeyPress) return a;
  const std::size_t n = m.items.size();
  switch (e.key) {
    case E::Key::Enter:
      // The highlight may date from a longer item list, so library_menu_choose checks it against
      // the present size and can give no message.
      if (st.highlight) a.message = library_menu_choose(m, *st.highlight);
      a.capture = true;
      break;
    case E::Key::ArrowDown:
      if (n == 0) break;
      st.highlight = st.highlight ? (*st.highlight + 1) % n : 0;
      a.capture = a.redraw = true;
      break;
    case E::Key::ArrowUp:
      if (n == 0) break;
      // With 3 items, 0 goes to (0 + 3 - 1) % 3 = 2; adding n first keeps the unsigned index from
      // dropping below zero.
      st.highlight = st.highlight ? (*st.highlight + n - 1) % n : n - 1;
      a.capture = a.redraw = true;
      break;
    case E::Key::Escape:
      a.message = msg::LibraryMenuClosed{};
      a.capture = true;
      break;
    case E::Key::Other:
      break;
  }
  return a;
}

bool library_menu_trigger_visible(const LibraryMenu& m, bool pointer_over_trigger) {
  return m.open || m.active || pointer_over_trigger;
}

shell::Point library_menu_list_origin(shell::Point trigger, float list_height,
                                      float window_height) {
  const float x = trigger.x + kMenuTriggerWidth - kMenuListWidth;
  const float below = trigger.y + kMenuTriggerHeight;
  // For a trigger at y 500 in a window 600 high, a list of 120 would run from 528 to 648, so it
  // starts at 380 instead.
  if (below + list_height <= window_height) return {x, below};
  return {x, trigger.y - list_height};
}

}  // namespace velk::views
