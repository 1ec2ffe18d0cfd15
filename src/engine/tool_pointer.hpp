#pragma once
// Read-only view of the repaired-tool generations below the state folder:
// the pointer file "active.json" of the repair folder, the generation it
// names and the tool executables inside it. The tool repair writes these
// files; this module only reads them, without taking the repair lock (the
// pointer is replaced by a rename, so a reader sees the old or the new one).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velk::tools {

namespace fs = std::filesystem;

// Name of the pointer file in the repair folder.
inline constexpr std::string_view kToolPointerFile = "active.json";
// The pointer file is refused above this size.
inline constexpr std::uint64_t kToolPointerMaxBytes = 16384;
// The pointer's `schema` value.
inline constexpr std::uint32_t kToolPointerSchema = 1;

// The contents of "active.json". Names are generation folder names in the
// repair folder; nullopt means none (null or absent in the file).
struct Pointer {
  std::uint32_t schema = kToolPointerSchema;
  std::string platform;
  std::optional<std::string> generation;
  std::optional<std::string> previous;
};

// A name usable as a generation folder or manifest file name: 1 to 128 bytes
// of A-Z, a-z, 0-9, ".", "_" and "-", and neither "." nor "..".
bool is_safe_repair_name(std::string_view name);

// The repair folder of a state folder: state / "tool-repair" / "linux".
// Nothing is checked or created.
fs::path repair_folder(const fs::path& state_folder);

// Reads "active.json" of a repair folder. nullopt when the file does not
// exist; a message when it is a link, a folder or over 16,384 bytes ("도구
// 활성화 기록이 올바르지 않습니다."), unreadable (the system's text), not a
// valid pointer (the JSON reader's positioned text), or of another schema or
// platform, or naming an unsafe generation ("지원하지 않는 도구 활성화
// 기록입니다."). Any thread.
Result<std::optional<Pointer>> read_tool_pointer(const fs::path& repair_folder);

// The folder of generation `name` in the repair folder: "안전하지 않은 도구
// 폴더입니다." for an unsafe name, the system's text when its metadata cannot
// be read (links not followed), "도구 폴더가 없습니다." when it is not a
// folder or is a link.
Result<fs::path> check_generation_folder(const fs::path& repair_folder, std::string_view name);

// The active generation folder of a state folder, or nullopt when there is
// none or anything on the way fails, a folder on the way that another user
// could write included (file_ops::check_trusted_folder).
std::optional<fs::path> active_repair_folder(const fs::path& state_folder);

// The executable of tool `name` (one of the six media tools) in the active
// generation of `state_folder`, when it exists as a regular file examined
// without following links. Never fails: every problem gives nullopt.
std::optional<fs::path> repaired_tool_path_in(const fs::path& state_folder, std::string_view name);

// repaired_tool_path_in for the program's state folder, looked up anew on
// every call (so a changed VELK_STATE_DIR or pointer takes effect at once).
std::optional<fs::path> repaired_tool_path(std::string_view name);

}  // namespace velk::tools
