#pragma once
// The layout of a scrub atlas cache folder and its trim. An entry R/K (K:
// the 64-digit source key) holds exactly "manifest.json", an optional
// "proxy.mp4" and the segment JPEGs its manifest names; its lock file is
// R/.locks/K.lock, created on first use and never deleted (the lock is the
// flock held on the open file). Everything else in R belongs to nobody here
// and is never counted, changed or deleted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/process.hpp"
#include "previews/atlas_records.hpp"

namespace velk::atlas {

// Names inside a cache folder.
inline constexpr std::string_view kLocksFolderName = ".locks";
inline constexpr std::string_view kLockSuffix = ".lock";
inline constexpr std::string_view kProxyFileName = "proxy.mp4";

// R/.locks/K.lock.
fs::path atlas_lock_path(const fs::path& root, std::string_view key);

// Whether `name` is a file an entry described by `manifest` may hold:
// "manifest.json", "proxy.mp4" or one of its segments' file names.
bool is_entry_file_name(std::string_view name, const AtlasResult& manifest);

// The byte total (saturating) of the entry folder `dir` when it holds only
// plain files with names is_entry_file_name allows; nothing when it holds
// anything else (a folder, a link, another name). The system's error text
// when listing it or reading an item's own metadata fails.
Result<std::optional<std::uint64_t>> entry_content_size(const fs::path& dir,
                                                        const AtlasResult& manifest);

// Trims the cache folder `root` to at most `max_entries` entries and
// `max_cache_bytes` bytes. Only folders that pass the strict recognition
// (a 64-hex-digit name; a plain folder; a manifest that is a plain file of
// at most 8 MiB, reads as an AtlasResult of this folder's key and profile
// tag, with segment names matching their indexes; nothing but known plain
// files inside) are candidates. The entry `keep` always stays; the others
// are kept newest manifest first while they fit, and the rest are deleted
// under their lock, taken without waiting: an entry another build holds
// locked, or whose lock file is a link, is passed over. Fails with the
// system's error text on a listing, reading, lock-opening or deletion
// failure (what was deleted stays deleted), or with "취소됨" when `cancel`
// is set (tested before each item). Runs on the caller's thread.
Result<void> prune_atlas_cache(const fs::path& root, std::uint64_t max_entries,
                               std::uint64_t max_cache_bytes, std::string_view keep,
                               const CancelFlag& cancel);

}  // namespace velk::atlas
