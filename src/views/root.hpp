#pragma once
// The window's view function: the frame of the navigation sidebar (eight
// screen buttons, the busy slot, the logo and the version line), the screen
// of the selected tab and, on the Reference screen only, the side panel; all
// over the background image when one is chosen. Pure: it reads the state,
// never changes it, and is called after every message.

#include <array>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace root_text {
inline constexpr std::string_view kFeedbackTitle = "피드백";
inline constexpr std::string_view kFeedbackSubtitle =
    "문제 제보와 개선 의견을 VELK 팀에 보내주세요.";
}  // namespace root_text

inline constexpr float kSidebarWidth = 200;
inline constexpr float kSidePanelWidth = 300;
inline constexpr float kBackgroundOpacity = 0.32f;
inline constexpr float kLogoOpacity = 0.42f;

// The keys of the frame row and of the screen slot in it. Their children
// are the screens, keyed by screen, and the Reference side panel: the window
// keeps each one it has shown, hidden, while another tab is selected.
inline constexpr std::string_view kFrameKey = "frame";
inline constexpr std::string_view kScreenSlotKey = "screen";

// The builders of the screens made in their own modules.
struct ScreenTable {
  shell::Element (*workflow_view)(const shell::AppState&);
  shell::Element (*reference_source_view)(const shell::AppState&, shell::Size);
  shell::Element (*reference_panel)(const shell::AppState&);
  shell::Element (*library_view)(const shell::AppState&, shell::Size);
  shell::Element (*settings_view)(const shell::AppState&);
};
const ScreenTable& screen_table();

// The whole window content for this state.
shell::Element root_view(const shell::AppState& s);

// The sidebar alone (200 wide, sunken).
shell::Element sidebar(const shell::AppState& s);
// The Feedback screen: title, subtitle and the scrolling form.
shell::Element feedback_frame(const shell::AppState& s);
// The theme setting counts as dark (every name but "light" and its aliases;
// an unknown name is pro-dark).
bool theme_is_dark(const shell::AppState& s);

}  // namespace velk::views
