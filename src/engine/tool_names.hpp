#pragma once
// The six external media tools, in the fixed order every tool listing uses
// (health checks, repair, reports), and the names derived from a tool name.
// Header-only so that every layer (tool search, repair pointer, command line)
// can use it without depending on the health module.

#include <array>
#include <string>
#include <string_view>

#include "base/platform.hpp"

namespace velk::tools {

// The media tools in their fixed order.
inline constexpr std::array<std::string_view, 6> kMediaToolNames = {
    "ffmpeg", "ffprobe", "oiiotool", "ocioconvert", "yt-dlp", "deno"};

// Whether `name` is one of the six tool names (exact, case-sensitive).
inline bool is_media_tool_name(std::string_view name) {
  for (std::string_view n : kMediaToolNames) {
    if (n == name) return true;
  }
  return false;
}

// The executable's file name: the tool name plus the platform's suffix.
inline std::string tool_executable_name(std::string_view name) {
  std::string out(name);
  out += platform::kExeSuffix;
  return out;
}

// The override variable: "VELK_" and the name with ASCII letters upper-cased,
// every other character kept ("yt-dlp" -> "VELK_YT-DLP").
inline std::string tool_override_variable(std::string_view name) {
  std::string out = "VELK_";
  for (char c : name) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

}  // namespace velk::tools
