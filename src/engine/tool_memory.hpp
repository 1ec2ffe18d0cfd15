#pragma once
// The tool executables that answered their version command, remembered in
// the state folder by the identity of each file (device, inode, size,
// modification and change times, mode), so that a command that only needs a
// working tool can take it without running the version command again while
// the file stays the one that answered. A file that is replaced, rewritten,
// touched or has its mode changed has another identity and is run again
// (and remembered anew when it answers); a run that fails is never
// remembered, so a broken tool is run, and reported, as before.
//
// The memory is only a saving: a missing, unreadable or malformed file, or a
// state folder another user could write, reads as an empty memory, and a
// failed save is ignored. A ToolMemory may be used from several threads.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk::tools {

namespace fs = std::filesystem;

// Name of the memory file in the state folder.
inline constexpr std::string_view kToolMemoryFile = "tool-answers.json";
// The file is not read above this size.
inline constexpr std::uint64_t kToolMemoryMaxBytes = 65536;
// At most this many files are remembered; the oldest go first.
inline constexpr std::size_t kToolMemoryMaxEntries = 32;

// What identifies the content of an executable without reading it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::uint32_t mode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`, links followed; nullopt when it
// cannot be examined.
std::optional<FileIdentity> file_identity(const fs::path& path);

class ToolMemory {
 public:
  // The memory kept in `state_folder` (an empty path: none, nothing saved).
  explicit ToolMemory(fs::path state_folder);

  // Whether `path` (absolute) answered the version command of tool `name`
  // while its file had the identity it has now.
  bool answered(std::string_view name, const fs::path& path) const;
  // Remembers that `path` answered tool `name`'s version command with
  // `version_line`, under the file's present identity.
  void remember(std::string_view name, const fs::path& path, std::string version_line);
  // Writes the file (atomically, the state folder created when missing)
  // when something was remembered since it was read.
  void save() const;

 private:
  struct Entry {
    std::string name;
    std::string path;
    FileIdentity identity;
    std::string version;
  };
  fs::path folder_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  bool changed_ = false;
};

// resolve_tool through `memory`: when the first candidate of `name` that is
// a regular file answered before with the file it has now, it is the result
// and nothing runs (resolve_tool would run it first and take it); otherwise
// resolve_tool's search, and the executable it settles on is remembered.
Result<fs::path> resolve_tool_remembered(std::string_view name, ToolMemory& memory);

}  // namespace velk::tools
