#pragma once
// The agent handoff guide: one Markdown document telling an AI agent or a
// script writer how to drive this installation from a POSIX shell (the
// running executable, discovery commands, example command lines, result
// handling, and the full help text). Its caller is the desktop's CLI Guide
// screen. Pure apart from reading the executable's path; any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velk::cli {

// Where the running executable lives, or the system's error text.
using ExecutablePathProvider = std::function<Result<std::filesystem::path>()>;

// The running executable's path as the platform reports it.
Result<std::filesystem::path> running_executable_path();

// A POSIX shell word for `text`: wrapped in single quotes, each single quote
// written as '\''; nothing else is escaped ("it's" -> 'it'\''s').
std::string agent_guide_shell_quote(std::string_view text);

// The guide for the executable the provider names; when the provider fails,
// a short fallback naming the error, two line breaks and the help text.
// Never fails; writes nothing.
std::string build_agent_guide(const ExecutablePathProvider& executable = running_executable_path);

}  // namespace velk::cli
