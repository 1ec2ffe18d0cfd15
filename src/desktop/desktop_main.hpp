#pragma once
// The desktop mode of the program: Qt's application object with a fatal
// message handler, the embedded fonts, the window icon, the booted state and
// the window runner, then Qt's event loop until the window closes.

#include <functional>

#include "base/result.hpp"
#include "engine/tool_health.hpp"

namespace velk::desktop {

// Installs the handler that turns Qt's fatal messages into "Error: " + the
// text on standard error and exit status 1 (without it, a start without a
// display aborts). Call before the QApplication exists.
void install_fatal_handler();

// Runs the window; returns the event loop's exit status. The caller has
// passed the start-up gate and checked for a display; `resolve_tools` gives
// the boot's tool search (started before the toolkit loads).
int run_desktop(int argc, char** argv, std::function<Result<tools::ToolPaths>()> resolve_tools);

}  // namespace velk::desktop
