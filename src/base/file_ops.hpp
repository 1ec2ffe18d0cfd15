#pragma once
// File-system primitives: random names, atomic writes, no-replace moves,
// bounded reads and link-aware checks. Message texts are the system's own
// ("<strerror> (os error N)").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.hpp"
#include "base/result.hpp"

namespace velk::file_ops {

namespace fs = std::filesystem;

// `n` characters drawn from A-Z, a-z and 0-9 (thread-safe, seeded from the OS).
std::string random_chars(std::size_t n = 6);
// `dir` / (prefix + 6 random characters + suffix), not checked on disk. A
// name of the program's temporary shape (".velk-<word>-") must be made with
// create_held_temp_file or TempDir, or another run's sweep may remove it.
fs::path random_sibling(const fs::path& dir, std::string_view prefix, std::string_view suffix = "");

enum class Durability { Durable, NotDurable };

// Writes `bytes` to a temporary file ".tmp" + 6 random characters in the
// target's folder (created exclusively, mode 0644 less the umask; a taken
// name draws another), flushes it (Durable: fsync), renames it over `target`
// and (Durable) fsyncs the folder, whose failure is ignored since the new
// content is in place by then. The folder is never created. On failure the
// temporary file is removed, `target` keeps its previous content, and the
// message is "<os error> at path \"<tmp>\"" for a create or write failure,
// the os error alone for a failed fsync, or "failed to persist temporary
// file: <os error>" for the rename. A link at `target` is replaced, not
// followed.
Result<void> write_atomic(const fs::path& target, std::string_view bytes, Durability durability);

// Result of a bounded read.
struct BoundedRead {
  std::string bytes;
  bool too_large = false;  // the file holds more than `max_bytes`; `bytes` is then empty
};
// Reads a whole file of at most `max_bytes` bytes. Follows links unless
// `nofollow` (a final link then fails with ELOOP's text). A regular file whose
// size exceeds the limit is not read; files that grow or report no size
// (/proc) are read only to one byte past it. The failure text is the
// system's error text (a folder gives EISDIR's).
Result<BoundedRead> read_bounded(const fs::path& p, std::uint64_t max_bytes, bool nofollow = false);

// A bounded read that accepts only a regular file reached without a final
// link: the file is opened O_NOFOLLOW|O_NONBLOCK (a FIFO or device cannot
// stall the open), its descriptor examined, and at most `max_bytes` + 1 bytes
// read. `kind` says why nothing was read; only the open's and the read's
// failures are errors (the system's text; a final link gives ELOOP's text
// unless the caller treats it as NotRegular, as link_is_not_regular asks).
enum class RegularReadKind { Read, NotRegular, TooLarge };
struct RegularRead {
  RegularReadKind kind = RegularReadKind::Read;
  std::string bytes;
};
Result<RegularRead> read_regular_bounded(const fs::path& p, std::uint64_t max_bytes,
                                         bool link_is_not_regular = true);

// Link-aware checks; none follows a final link and none fails (errors read false).
bool is_symlink(const fs::path& p);
bool is_regular_nofollow(const fs::path& p);
bool is_directory_nofollow(const fs::path& p);
bool exists_nofollow(const fs::path& p);  // true for a dangling link too

// How far a folder must be kept from other users.
enum class FolderTrust {
  // A folder of ours in a shared place: owned by this user, no access at
  // all for group or others.
  Private,
  // A folder a program is run from: owned by this user (or root), writable
  // by nobody else.
  OwnerOnlyWrites,
};
// Fails with "안전하지 않은 폴더입니다: <path>" unless `dir` is a real folder
// (not a link) that meets `trust`, or with the system's text when it cannot
// be examined.
Result<void> check_trusted_folder(const fs::path& dir, FolderTrust trust);
// Creates `dir` (its parent must exist) with mode 0700 when nothing is there,
// then check_trusted_folder(dir, Private): a folder someone else made first,
// or one that is reached through a link, is refused.
Result<void> ensure_private_folder(const fs::path& dir);

// Moves `from` to `to` only when nothing is at `to`. 0 or errno as
// platform::rename_no_replace.
int move_no_replace(const fs::path& from, const fs::path& to);

// Removes a file or folder tree, ignoring every error (for cleanup paths).
void remove_all_quiet(const fs::path& p) noexcept;

// Hidden temporaries of the program (".velk-<word>-" + 6 random characters,
// an extension after them for files) hold an exclusive lock on themselves
// while their owner lives, and have a marker file beside them, written at
// creation and removed with their owner; a run that was killed leaves both,
// unlocked. On a file system without locks they live unlocked and are never
// swept.

// Whether `name` has the shape of such a temporary: ".velk-", words of
// lower-case letters joined by single "-", "-", 6 characters of
// random_chars' alphabet, and for a file optionally "." and 1 to 16 letters
// or digits. Pure.
bool is_program_temporary_name(std::string_view name);

// The marker beside the temporary `entry`: its name followed by ".velk-mark".
fs::path temporary_marker_path(const fs::path& entry);

// Removes from `folder` every entry of temporary shape that is a regular
// file or a folder (never a link), whose marker is there with the content
// written at creation, and whose lock is free: its owner is gone. Each is
// removed while holding its lock (the marker read again under it), so a
// live temporary (of any process, this one included) is never touched; its
// marker goes after it. A marker whose entry is gone goes too. Nothing else
// is removed: a user's file that merely looks like a temporary has no
// marker. Errors are ignored: an entry that cannot be locked or removed
// stays.
void remove_abandoned_temporaries(const fs::path& folder) noexcept;

// Owns the marker of a temporary: removed when dropped (move-only).
class TempMarker {
 public:
  TempMarker() = default;
  explicit TempMarker(fs::path path) : path_(std::move(path)) {}
  TempMarker(TempMarker&& o) noexcept;
  TempMarker& operator=(TempMarker&& o) noexcept;
  TempMarker(const TempMarker&) = delete;
  TempMarker& operator=(const TempMarker&) = delete;
  ~TempMarker();
  const fs::path& path() const { return path_; }
  // Removes the marker now (nothing happens later).
  void remove() noexcept;

 private:
  fs::path path_;
};

// A temporary file made by create_held_temp_file: its path, the lock it
// holds on itself and its marker. Removing or renaming the file is the
// owner's business; dropping the object removes the marker, then releases
// the lock (members go in reverse order).
struct HeldTempFile {
  fs::path path;
  platform::FileLock hold;
  TempMarker marker;
};

// Removes the abandoned temporaries of `dir`, then creates `dir` / (prefix +
// 6 random characters + suffix) empty and exclusively, locks it and writes
// its marker when the name has the temporary shape (a taken name, or one an abandoned-temporary
// sweep of another run holds, draws another). The failure is the system's text.
Result<HeldTempFile> create_held_temp_file(const fs::path& dir, std::string_view prefix,
                                           std::string_view suffix);

// A folder created by this process, locked as a live temporary with its
// marker beside it, removed with its contents (and the marker) on
// destruction unless kept.
class TempDir {
 public:
  TempDir() = default;
  // Removes the abandoned temporaries of `parent`, then creates `parent` /
  // (prefix + 6 random chars) exclusively, locks it and writes its marker
  // when the name has the temporary shape (a taken name draws another); `parent` must exist. The
  // failure is the system's text.
  static Result<TempDir> create(const fs::path& parent, std::string_view prefix);
  TempDir(TempDir&& o) noexcept;
  TempDir& operator=(TempDir&& o) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const fs::path& path() const { return path_; }
  // Stop owning the folder (it stays on disk; its marker is removed and its
  // lock released).
  fs::path keep();

 private:
  fs::path path_;
  platform::FileLock hold_;
  TempMarker marker_;  // removed before the lock is released
};

}  // namespace velk::file_ops
