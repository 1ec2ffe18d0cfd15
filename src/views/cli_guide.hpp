#pragma once
// The CLI Guide screen: the agent handoff guide of the running executable in
// a card, with one button copying the guide as shown and one copying the
// command line's help text as `velk help` prints it. The guide is built anew
// on every pass (it names the executable's path).

#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace cli_guide_text {
inline constexpr std::string_view kTitle = "CLI Guide";
inline constexpr std::string_view kCopyGuide = "에이전트용 안내 복사";
inline constexpr std::string_view kCopyHelp = "명령 도움말 복사";
inline constexpr std::string_view kNote =
    "복사한 안내를 에이전트에게 붙여넣고 원하는 작업을 말하세요.";
}  // namespace cli_guide_text

// The screen for the running executable's guide.
shell::Element cli_guide_view(const shell::AppState& s);
// The screen for a given guide text: monospace when every byte is ASCII,
// else the proportional font.
shell::Element cli_guide_screen(const shell::AppState& s, std::string guide);

}  // namespace velk::views
