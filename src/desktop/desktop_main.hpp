#pragma once
// The desktop mode of the program: Qt's application object with a fatal
// message handler, the embedded fonts, the window icon, the booted state and
// the window runner, then Qt's event loop until the window closes.

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "engine/tool_health.hpp"
#include "shell/shell_services.hpp"

namespace velk::desktop {

// The program's own services: the shell's defaults with the members only the
// desktop can fill (the studio logo) and, when given, the boot's tool search
// started before the toolkit loaded. Call once the QApplication exists.
std::shared_ptr<shell::ShellServices> program_services(shell::ToolSearch tool_search = {});

// Installs the handler that turns Qt's fatal messages into "Error: " + the
// text on standard error and exit status 1 (without it, a start without a
// display aborts). Call before the QApplication exists.
void install_fatal_handler();

// Runs the window; returns the event loop's exit status. The caller has
// passed the start-up gate and checked for a display; `tool_search` is the
// boot's tool search (started before the toolkit loads; its result arrives
// after the first frame).
int run_desktop(int argc, char** argv, shell::ToolSearch tool_search);

}  // namespace velk::desktop
