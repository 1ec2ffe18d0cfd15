#pragma once
// The window's content until the screens are built: the sidebar (studio
// logo, product name and version, the eight screen buttons) beside an empty
// screen. The window asks for its view through one function (the desktop's
// `window_view`), so the real root view replaces this in one place.

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

// The sidebar's width in logical pixels.
inline constexpr float kSidebarWidth = 224;

// The placeholder tree: a row of the sidebar (key "sidebar") and the empty
// screen (key "screen"); the sidebar's buttons have keys "nav-0" to "nav-7"
// and publish TabSelected with their tab.
shell::Element placeholder_root_view(const shell::AppState& state);

}  // namespace velk::views
