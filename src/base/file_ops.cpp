#include "base/file_ops.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

#include "base/platform.hpp"
#include "base/text.hpp"

namespace velk::file_ops {

namespace {

constexpr std::string_view kNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kMaxNameAttempts = 256;
constexpr std::string_view kUntrustedFolderPrefix = "안전하지 않은 폴더입니다: ";

std::string paths_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

std::mt19937_64 make_engine() {
  std::array<std::uint32_t, 8> seed{};
  if (RAND_bytes(reinterpret_cast<unsigned char*>(seed.data()),
                 static_cast<int>(seed.size() * sizeof(seed[0]))) != 1) {
    std::random_device rd;
    for (auto& s : seed) s = rd();
  }
  std::seed_seq seq(seed.begin(), seed.end());
  return std::mt19937_64(seq);
}

std::string at_path(int err, const fs::path& p) {
  return platform::os_error_text(err) + " at path " +
         text::quoted(p.native(), text::QuoteStyle::debug);
}

}  // namespace

std::string random_chars(std::size_t n) {
  thread_local std::mt19937_64 engine = make_engine();
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(kNameChars[pick(engine)]);
  return out;
}

fs::path random_sibling(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::string name(prefix);
  name += random_chars(6);
  name += suffix;
  return dir / name;
}

Result<void> write_atomic(const fs::path& target, std::string_view bytes, Durability durability) {
  const fs::path dir = target.parent_path();
  fs::path tmp;
  int fd = -EEXIST;
  for (int attempt = 0; attempt < kMaxNameAttempts && fd == -EEXIST; ++attempt) {
    tmp = random_sibling(dir, ".tmp");
    fd = platform::create_exclusive(tmp);
  }
  if (fd < 0) return fail(at_path(-fd, tmp));
  platform::UniqueFd file(fd);

  if (int err = platform::write_all(file.get(), bytes); err != 0) {
    file.reset();
    remove_all_quiet(tmp);
    return fail(at_path(err, tmp));
  }
  if (durability == Durability::Durable) {
    if (int err = platform::fsync_fd(file.get()); err != 0) {
      file.reset();
      remove_all_quiet(tmp);
      return fail(platform::os_error_text(err));
    }
  }
  file.reset();
  if (int err = platform::rename_replace(tmp, target); err != 0) {
    remove_all_quiet(tmp);
    return fail("failed to persist temporary file: " + platform::os_error_text(err));
  }
  if (durability == Durability::Durable) {
    // The new content is in place already; a folder that cannot be synced
    // (some file systems refuse it) does not undo that.
    (void)platform::fsync_dir(dir);
  }
  return ok();
}

namespace {

// Reads an open file to its end or to one byte past `max_bytes`, whichever
// comes first; `size_hint` (0 when unknown) sizes the buffer.
Result<std::string> read_to_cap(int fd, std::uint64_t max_bytes, std::uint64_t size_hint) {
  const std::uint64_t cap = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  std::string buf;
  buf.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, cap)));
  std::array<char, 65536> chunk;
  while (buf.size() < cap) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), cap - buf.size()));
    const std::int64_t got = platform::read_some(fd, chunk.data(), want);
    if (got < 0) return fail(platform::os_error_text(static_cast<int>(-got)));
    if (got == 0) break;
    buf.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return buf;
}

}  // namespace

Result<BoundedRead> read_bounded(const fs::path& p, std::uint64_t max_bytes, bool nofollow) {
  const int fd = nofollow ? platform::open_read_nofollow(p) : platform::open_read(p);
  if (fd < 0) return fail(platform::os_error_text(-fd));
  platform::UniqueFd file(fd);
  platform::FileInfo info;
  if (int err = platform::fstat_info(file.get(), info); err != 0) {
    return fail(platform::os_error_text(err));
  }
  BoundedRead out;
  if (info.regular && info.size > max_bytes) {
    out.too_large = true;
    return out;
  }
  // The size is only a hint: files that grow meanwhile or report no size
  // (/proc, pipes) are read up to one byte past the limit.
  auto buf = read_to_cap(file.get(), max_bytes, info.regular ? info.size : 0);
  if (!buf) return fail(buf.error());
  if (buf->size() > max_bytes) {
    out.too_large = true;
    return out;
  }
  out.bytes = std::move(*buf);
  return out;
}

Result<RegularRead> read_regular_bounded(const fs::path& p, std::uint64_t max_bytes,
                                         bool link_is_not_regular) {
  RegularRead out;
  const int fd = platform::open_read_nofollow_nonblock(p);
  if (fd == -ELOOP && link_is_not_regular) {
    out.kind = RegularReadKind::NotRegular;
    return out;
  }
  if (fd < 0) return fail(platform::os_error_text(-fd));
  platform::UniqueFd file(fd);
  platform::FileInfo info;
  if (int err = platform::fstat_info(file.get(), info); err != 0) {
    return fail(platform::os_error_text(err));
  }
  if (!info.regular) {
    out.kind = RegularReadKind::NotRegular;
    return out;
  }
  if (info.size > max_bytes) {
    out.kind = RegularReadKind::TooLarge;
    return out;
  }
  // A file that grows after the fstat is read only to one byte past the limit.
  auto buf = read_to_cap(file.get(), max_bytes, info.size);
  if (!buf) return fail(buf.error());
  if (buf->size() > max_bytes) {
    out.kind = RegularReadKind::TooLarge;
    return out;
  }
  out.bytes = std::move(*buf);
  return out;
}

bool is_symlink(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

bool is_regular_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

bool is_directory_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool exists_nofollow(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st);
}

Result<void> check_trusted_folder(const fs::path& dir, FolderTrust trust) {
  platform::OwnerInfo info;
  if (int err = platform::lstat_owner(dir, info); err != 0) {
    return fail(platform::os_error_text(err));
  }
  const std::uint32_t me = platform::effective_uid();
  bool trusted = info.directory && !info.link;
  if (trust == FolderTrust::Private) {
    trusted = trusted && info.uid == me && (info.mode & 077) == 0;
  } else {
    trusted = trusted && (info.uid == me || info.uid == 0) && (info.mode & 022) == 0;
  }
  if (trusted) return ok();
  return fail(std::string(kUntrustedFolderPrefix) + paths_text(dir));
}

Result<void> ensure_private_folder(const fs::path& dir) {
  if (int err = platform::make_private_dir(dir); err != 0 && err != EEXIST) {
    return fail(platform::os_error_text(err));
  }
  return check_trusted_folder(dir, FolderTrust::Private);
}

int move_no_replace(const fs::path& from, const fs::path& to) {
  return platform::rename_no_replace(from, to);
}

void remove_all_quiet(const fs::path& p) noexcept {
  if (p.empty()) return;
  try {
    std::error_code ec;
    fs::remove_all(p, ec);
  } catch (...) {
    // Cleanup never fails its caller.
  }
}

namespace {

constexpr std::string_view kMarkerSuffix = ".velk-mark";
constexpr std::string_view kMarkerLead = "velk-temporary ";
constexpr std::size_t kMaxMarkerBytes = 512;

std::string marker_text(const fs::path& entry) {
  std::string out(kMarkerLead);
  out += entry.filename().native();
  out += '\n';
  return out;
}

// Whether the marker of `entry` is a regular file holding what its creation
// wrote.
bool has_marker(const fs::path& entry) {
  auto read = read_regular_bounded(temporary_marker_path(entry), kMaxMarkerBytes);
  return read && read->kind == RegularReadKind::Read && read->bytes == marker_text(entry);
}

// Writes the marker of `entry` exclusively: 0, or the errno value.
int write_marker(const fs::path& entry) {
  const int fd = platform::create_exclusive(temporary_marker_path(entry));
  if (fd < 0) return -fd;
  platform::UniqueFd file(fd);
  return platform::write_all(file.get(), marker_text(entry));
}

// How making one candidate temporary went.
enum class Made { Done, Retry, Failed };

// Locks the entry just made at `path` (`fd`: its descriptor, or invalid for
// a folder) and writes its marker. On Retry or Failed the entry is gone
// again; `err` holds the failure's errno value.
Made hold_and_mark(const fs::path& path, platform::UniqueFd fd, platform::FileLock& hold,
                   TempMarker& marker, int& err) {
  auto status = fd.valid() ? platform::FileLock::try_acquire_entry(std::move(fd), path, hold)
                           : platform::FileLock::try_acquire_entry(path, hold);
  // Busy or Gone: another run's sweep looked at the new entry before we
  // could lock it. Unmarked, it is never swept, so it is ours to remove.
  if (status && *status != platform::FileLock::EntryStatus::Acquired) {
    remove_all_quiet(path);
    return Made::Retry;
  }
  // Without a lock (a file system without them) the entry lives unlocked,
  // and no sweep, unable to lock it either, ever takes it. A name of another
  // shape is never swept and needs no marker.
  if (!is_program_temporary_name(path.filename().native())) return Made::Done;
  err = write_marker(path);
  if (err == 0) {
    marker = TempMarker(temporary_marker_path(path));
    return Made::Done;
  }
  hold.release();
  remove_all_quiet(path);
  return err == EEXIST ? Made::Retry : Made::Failed;
}

}  // namespace

bool is_program_temporary_name(std::string_view name) {
  constexpr std::string_view kLead = ".velk-";
  constexpr std::size_t kRandomLength = 6;
  constexpr std::size_t kMaxExtension = 16;
  auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto is_name_char = [](char c) { return kNameChars.find(c) != std::string_view::npos; };
  if (!name.starts_with(kLead)) return false;
  name.remove_prefix(kLead.size());
  // Words of lower-case letters joined by single hyphens, then a hyphen.
  bool words = false;
  for (;;) {
    std::size_t word = 0;
    while (word < name.size() && is_lower(name[word])) ++word;
    if (word == 0 || word >= name.size() || name[word] != '-') return false;
    name.remove_prefix(word + 1);
    words = true;
    // Another word follows unless the rest starts with the random part.
    std::size_t next = 0;
    while (next < name.size() && is_lower(name[next])) ++next;
    if (next == 0 || next >= name.size() || name[next] != '-') break;
  }
  if (!words || name.size() < kRandomLength ||
      !std::all_of(name.begin(), name.begin() + kRandomLength, is_name_char)) {
    return false;
  }
  name.remove_prefix(kRandomLength);
  if (name.empty()) return true;
  if (name.front() != '.') return false;
  name.remove_prefix(1);
  return !name.empty() && name.size() <= kMaxExtension &&
         std::all_of(name.begin(), name.end(), is_name_char);
}

fs::path temporary_marker_path(const fs::path& entry) {
  fs::path out = entry;
  out += kMarkerSuffix;
  return out;
}

void remove_abandoned_temporaries(const fs::path& folder) noexcept {
  try {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::path entry = it->path();
      const std::string file_name = entry.filename().native();
      std::string_view name = file_name;
      if (name.ends_with(kMarkerSuffix)) {
        // A marker left behind by an owner killed after its entry went.
        name.remove_suffix(kMarkerSuffix.size());
        const fs::path owner = folder / std::string(name);
        if (is_program_temporary_name(name) && !exists_nofollow(owner) && has_marker(owner)) {
          std::error_code rm;
          fs::remove(entry, rm);
        }
        continue;
      }
      if (!is_program_temporary_name(name) || !has_marker(entry)) continue;
      platform::FileLock lock;
      auto status = platform::FileLock::try_acquire_entry(entry, lock);
      if (!status || *status != platform::FileLock::EntryStatus::Acquired) continue;
      // Its owner may have finished between the first look and the lock.
      if (!has_marker(entry)) continue;
      remove_all_quiet(entry);
      std::error_code rm;
      fs::remove(temporary_marker_path(entry), rm);
    }
  } catch (...) {
    // A sweep that cannot finish leaves the rest for a later run.
  }
}

TempMarker::TempMarker(TempMarker&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }

TempMarker& TempMarker::operator=(TempMarker&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

TempMarker::~TempMarker() { remove(); }

void TempMarker::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
  path_.clear();
}

Result<HeldTempFile> create_held_temp_file(const fs::path& dir, std::string_view prefix,
                                           std::string_view suffix) {
  remove_abandoned_temporaries(dir);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    HeldTempFile out{random_sibling(dir, prefix, suffix), {}, {}};
    // A marker of that name (of an entry gone meanwhile) is not ours to reuse.
    if (exists_nofollow(temporary_marker_path(out.path))) continue;
    platform::UniqueFd fd(platform::create_exclusive(out.path));
    if (!fd.valid()) {
      if (-fd.get() == EEXIST) continue;
      return fail(platform::os_error_text(-fd.get()));
    }
    int err = 0;
    switch (hold_and_mark(out.path, std::move(fd), out.hold, out.marker, err)) {
      case Made::Done:
        return out;
      case Made::Retry:
        continue;
      case Made::Failed:
        return fail(platform::os_error_text(err));
    }
  }
  return fail(platform::os_error_text(EEXIST));
}

Result<TempDir> TempDir::create(const fs::path& parent, std::string_view prefix) {
  remove_abandoned_temporaries(parent);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const fs::path p = random_sibling(parent, prefix);
    if (exists_nofollow(temporary_marker_path(p))) continue;
    std::error_code ec;
    // create_directory reports an existing folder as "not created" and an
    // existing file as EEXIST: both mean another name must be drawn.
    const bool made = fs::create_directory(p, ec);
    if (ec && ec != std::errc::file_exists) return fail(platform::os_error_text(ec));
    if (!made) continue;
    TempDir out;
    int err = 0;
    switch (hold_and_mark(p, platform::UniqueFd(), out.hold_, out.marker_, err)) {
      case Made::Done:
        out.path_ = p;
        return out;
      case Made::Retry:
        continue;
      case Made::Failed:
        return fail(platform::os_error_text(err));
    }
  }
  return fail(platform::os_error_text(EEXIST));
}

TempDir::TempDir(TempDir&& o) noexcept
    : path_(std::move(o.path_)), hold_(std::move(o.hold_)), marker_(std::move(o.marker_)) {
  o.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& o) noexcept {
  if (this != &o) {
    remove_all_quiet(path_);
    marker_ = std::move(o.marker_);
    path_ = std::move(o.path_);
    hold_ = std::move(o.hold_);
    o.path_.clear();
  }
  return *this;
}

// The folder goes first, then its marker, then its lock (members, released
// after this body in reverse order).
TempDir::~TempDir() { remove_all_quiet(path_); }

fs::path TempDir::keep() {
  fs::path p = std::move(path_);
  path_.clear();
  marker_.remove();
  hold_.release();
  return p;
}

}  // namespace velk::file_ops
