/*
 * Keeps a list of tool executables with the stat fields each file had when it answered, so that a
 * later lookup can skip the version run. The constructor loads the list from JSON, answered()
 * compares an entry with the file as it is now, remember() changes the list in memory and save()
 * writes it back. resolve_tool_remembered() joins lookup and remembering but does not save, so its
 * caller must call save() for a new answer to outlive the process. Threads share the entries and
 * the changed flag under one mutex, which is not held during stat calls or file writes.
 */
#include "engine/tool_memory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/file_ops.hpp"
#include "base/text.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "records/state_store.hpp"

namespace velk::tools {

namespace {

// A file with any other number reads as an empty memory, so raise this when the meaning or layout
// of the stored entries changes.
constexpr std::uint64_t kMemorySchema = 1;

// The seconds are widened before the multiplication, so it is done in 64 bits: 1 s and 500000000
// ns give 1500000000.
std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

bool folder_trusted(const fs::path& folder) {
  return static_cast<bool>(
      file_ops::check_trusted_folder(folder, state::state_folder_trust(folder)));
}

template <typename T>
bool read_number(const nlohmann::json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  // The parser stores a non-negative number as unsigned even if it was written from a signed
  // field. is_number_integer() accepts both kinds, so a usual mtimeNs is read back, and so is a
  // negative one from before 1970.
  if constexpr (std::is_signed_v<T>) {
    if (!it->is_number_integer()) return false;
    out = static_cast<T>(it->get<std::int64_t>());
  } else {
    if (!it->is_number_unsigned()) return false;
    out = static_cast<T>(it->get<std::uint64_t>());
  }
  return true;
}

bool read_text(const nlohmann::json& object, const char* key, std::string& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat st {};
  // stat follows links, so pointing a link at another file changes the identity although the path
  // stays the same.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mtime_ns = nanoseconds(st.st_mtim);
  id.ctime_ns = nanoseconds(st.st_ctim);
  id.mode = static_cast<std::uint32_t>(st.st_mode);
  return id;
}

ToolMemory::ToolMemory(fs::path state_folder) : folder_(std::move(state_folder)) {
  if (folder_.empty() || !folder_trusted(folder_)) return;
  auto read = file_ops::read_regular_bounded(folder_ / kToolMemoryFile, kToolMemoryMaxBytes);
  if (!read || read->kind != file_ops::RegularReadKind::Read) return;
  // With exceptions off, broken JSON gives a discarded value, which is no object and so ends the
  // load at the next check.
  const nlohmann::json doc = nlohmann::json::parse(read->bytes, nullptr, false);
  if (!doc.is_object()) return;
  std::uint64_t schema = 0;
  if (!read_number(doc, "schema", schema) || schema != kMemorySchema) return;
  const auto tools = doc.find("tools");
  if (tools == doc.end() || !tools->is_array()) return;
  for (const nlohmann::json& item : *tools) {
    if (!item.is_object()) continue;
    Entry e;
    // The chain stops at the first missing or mistyped field. That drops this one entry, and the
    // loop goes on with the others.
    const bool whole = read_text(item, "name", e.name) && read_text(item, "path", e.path) &&
                       read_number(item, "device", e.identity.device) &&
                       read_number(item, "inode", e.identity.inode) &&
                       read_number(item, "size", e.identity.size) &&
                       read_number(item, "mtimeNs", e.identity.mtime_ns) &&
                       read_number(item, "ctimeNs", e.identity.ctime_ns) &&
                       read_number(item, "mode", e.identity.mode) &&
                       read_text(item, "version", e.version);
    if (whole && entries_.size() < kToolMemoryMaxEntries) entries_.push_back(std::move(e));
  }
}

bool ToolMemory::answered(std::string_view name, const fs::path& path) const {
  const std::string& text = path.native();
  {
    // This first look spares the stat call when the pair of name and path is unknown. The lock is
    // dropped before the stat so that a slow file system does not hold up other threads.
    std::lock_guard lock(mutex_);
    const bool known = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
      return e.name == name && e.path == text;
    });
    if (!known) return false;
  }
  const std::optional<FileIdentity> now = file_identity(path);
  if (!now) return false;
  // Another thread may have replaced or evicted the entry while the lock was free, so the search
  // is done again, this time with the identity.
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.name == name && e.path == text && e.identity == *now;
  });
}

void ToolMemory::remember(std::string_view name, const fs::path& path, std::string version_line) {
  // The file is written as JSON text: a path that is no UTF-8 text is not kept.
  if (folder_.empty() || !text::is_valid_utf8(path.native())) return;
  const std::optional<FileIdentity> id = file_identity(path);
  if (!id) return;
  std::lock_guard lock(mutex_);
  // Removing the old entry first keeps one entry per name and path and moves a tool that answered
  // again to the back. It also makes room: renewing one of 32 entries leaves 31, so nothing is
  // evicted below, while a new pair pushes out the front one.
  std::erase_if(entries_,
                [&](const Entry& e) { return e.name == name && e.path == path.native(); });
  if (entries_.size() >= kToolMemoryMaxEntries) entries_.erase(entries_.begin());
  // The version line is tool output and may hold any bytes. It is turned into valid UTF-8 here
  // because dump() throws on a string that is not.
  entries_.push_back(Entry{std::string(name), path.native(), *id, text::lossy_utf8(version_line)});
  changed_ = true;
}

void ToolMemory::save() const {
  nlohmann::json doc;
  {
    std::lock_guard lock(mutex_);
    // An empty folder_ also ends here, since remember() returns before setting the flag when there
    // is no folder.
    if (!changed_) return;
    nlohmann::json tools = nlohmann::json::array();
    for (const Entry& e : entries_) {
      // nlohmann turns a list of pairs that each start with a string into an object, so every
      // entry becomes one object with the keys the constructor reads. Rename a key in both places.
      tools.push_back({{"name", e.name},
                       {"path", e.path},
                       {"device", e.identity.device},
                       {"inode", e.identity.inode},
                       {"size", e.identity.size},
                       {"mtimeNs", e.identity.mtime_ns},
                       {"ctimeNs", e.identity.ctime_ns},
                       {"mode", e.identity.mode},
                       {"version", e.version}});
    }
    doc = {{"schema", kMemorySchema}, {"tools", std::move(tools)}};
  }
  // The folder has to exist before its trust can be checked, hence this order. The write needs no
  // durability, as a lost file only costs new version runs.
  if (!state::prepare_state_folder(folder_) || !folder_trusted(folder_)) return;
  (void)file_ops::write_atomic(folder_ / kToolMemoryFile, doc.dump(),
                               file_ops::Durability::NotDurable);
}

Result<fs::path> resolve_tool_remembered(std::string_view name, ToolMemory& memory) {
  // Only the first candidate can take the short way. If it has no matching entry, the full check
  // below decides, even when a later candidate is remembered.
  if (auto first = likely_tool_path(name); first && memory.answered(name, *first)) return *first;
  const CancelFlag never_set;
  auto health = check_media_tool(name, never_set);
  if (!health) return fail(health.error());
  auto path = tool_path_from_health(name, *health);
  if (path) memory.remember(name, *path, health->probe_summary);
  return path;
}

}  // namespace velk::tools
