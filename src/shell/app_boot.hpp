#pragma once
// The start and the end of the desktop state: app_boot builds the AppState
// when the window opens; release_app_state runs before it is freed.

#include <functional>
#include <memory>

#include "shell/app_state.hpp"
#include "shell/shell_services.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace app_boot_text {
inline constexpr std::string_view kUpdateAckVariable = "VELK_UPDATE_ACK";
inline constexpr std::string_view kStateDirVariable = "VELK_STATE_DIR";
}  // namespace app_boot_text

// How long after the start an install intent is polled.
inline constexpr std::chrono::seconds kIntentPollWindow{40};

struct Boot {
  std::unique_ptr<AppState> state;
  Task task;  // always the empty task
};

// Builds the state: channel, tool search, state store and settings, colour
// spaces, theme and language, background image, app-update records, the
// acknowledgement flag, the form's start values and the options snapshot.
// Starts no thread; a search given as resolve_tools_later reports as
// bg::ToolsFound, which the tick's drain applies.
Boot app_boot(std::shared_ptr<const ShellServices> services);
Boot app_boot();

// Starts `resolve` (the boot's tool search with its version runs) on a thread
// of its own at once and returns what hands it the callback for its result
// (ShellServices::resolve_tools_later; call it once): the callback runs on the
// search thread when the search ends, or at once when it already has. The
// desktop starts it before the window toolkit loads, so neither the GUI thread
// nor the first frame waits for the search. The last copy of the returned
// function waits for the search thread.
ToolSearch resolve_tools_in_background(std::function<Result<tools::ToolPaths>()> resolve);

// Stops the background jobs (waiting for their threads), then saves the
// settings; a failure of that save is dropped. A store that failed to load is
// never written.
void release_app_state(AppState& s);

}  // namespace velk::shell
