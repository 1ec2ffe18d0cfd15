#pragma once
// The "⋯" context menu of a Library card, toolkit-free: its model (built anew
// on every view pass; which card's menu is open lives in the state), the
// highlight the toolkit widget keeps between passes, the handling of a
// neutral input event and where the drop-down list goes. The desktop widget
// feeds events in, publishes the messages and draws the trigger and the list.
//
// Threads: GUI thread only.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/message.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace library_menu_text {
inline constexpr std::string_view kTrigger = "⋯";
}  // namespace library_menu_text

// The trigger: a 30 x 28 button whose "⋯" is 19 high, in fixed colours.
inline constexpr float kMenuTriggerWidth = 30;
inline constexpr float kMenuTriggerHeight = 28;
inline constexpr float kMenuTriggerFontSize = 19;
inline constexpr float kMenuTriggerRadius = 4;
inline const shell::Rgba kMenuTriggerBackground{24 / 255.0f, 24 / 255.0f, 24 / 255.0f, 0.82f};
inline const shell::Rgba kMenuTriggerBackgroundHot{24 / 255.0f, 24 / 255.0f, 24 / 255.0f, 0.98f};
inline const shell::Rgba kMenuTriggerText = shell::Rgba::grey(238);
// The list: 220 wide, padding 10, medium text of size 13.
inline constexpr float kMenuListWidth = 220;
inline constexpr float kMenuListPadding = 10;
inline constexpr float kMenuListFontSize = 13;

// One card's menu. `items` are (key, label): the list shows the labels and
// publishes the key.
struct LibraryMenu {
  std::filesystem::path path;
  std::vector<shell::LabeledOption> items;
  bool open = false;    // this card's menu is the open one
  bool active = false;  // the card is hovered or its menu is open
};

// What the widget keeps between passes. The highlight survives closing, so a
// reopened menu shows the last highlighted item.
struct LibraryMenuState {
  std::optional<std::size_t> highlight;
};

// A toolkit event as the menu sees it. `in_trigger` is set when the pointer
// is known, not taken by the open list, and inside the trigger's bounds.
struct LibraryMenuEvent {
  enum class Kind : std::uint8_t { LeftPress, KeyPress, Other };
  enum class Key : std::uint8_t { Other, Enter, ArrowDown, ArrowUp, Escape };
  Kind kind = Kind::Other;
  Key key = Key::Other;
  bool in_trigger = false;
};

// What an event did: the message to publish, whether the event is captured
// (kept from the widgets behind), whether the list must be redrawn.
struct LibraryMenuAction {
  std::optional<shell::Message> message;
  bool capture = false;
  bool redraw = false;
};

// The trigger's own message, published on every press of it, visible or not.
shell::Message library_menu_toggle(const LibraryMenu& m);
// The message of choosing item `index` (with the pointer, or Enter); none
// past the end.
std::optional<shell::Message> library_menu_choose(const LibraryMenu& m, std::size_t index);
// Handles one event after the trigger has seen it. Only an open menu reacts:
// a left press outside the trigger closes it without capturing; Enter
// chooses the highlighted item (captured even without one); the arrows move
// the highlight with wrap-around (ignored and not captured with no items);
// Escape closes. Every other event is left alone.
LibraryMenuAction library_menu_on_event(LibraryMenuState& st, const LibraryMenu& m,
                                        const LibraryMenuEvent& e);
// The trigger is drawn while the menu is open, the card active, or the
// pointer over the trigger; otherwise it is invisible but still pressable.
bool library_menu_trigger_visible(const LibraryMenu& m, bool pointer_over_trigger);

// The list's top-left corner in window coordinates for a trigger at
// (x, y) of the trigger's size and a list `list_height` high: its right edge
// on the trigger's, directly below the trigger, or above it when the window
// (`window_height` high) has no room below.
shell::Point library_menu_list_origin(shell::Point trigger, float list_height, float window_height);

}  // namespace velk::views
