#pragma once
// Shared by the writers of field-ordered records: the path-to-text rule and
// the two-space indented layout (one member per line, ": " between key and
// value, "[]" and "{}" for empty containers, no line break at the end).
// Header only: a file that includes it also includes text.hpp, so that the
// build links the text module.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/text.hpp"

namespace velk::json_writer {

inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// A path's bytes as JSON text; a path that is not valid UTF-8 fails with
// kInvalidUtf8Path (a JSON string must hold Unicode text).
inline Result<std::string> path_text(const std::filesystem::path& p) {
  if (!text::is_valid_utf8(p.native())) return fail(std::string(kInvalidUtf8Path));
  return p.native();
}

// The indented text of a record. Texts that are not valid UTF-8 are written
// with U+FFFD in place of the bad bytes, so this never fails.
inline std::string dump_indented(const nlohmann::ordered_json& record) {
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velk::json_writer
