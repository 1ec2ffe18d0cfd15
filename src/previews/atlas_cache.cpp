/*
 * Recognises the entry folders of an atlas cache, measures them and deletes those that no longer
 * fit the limits. prune_atlas_cache lists the root once, where examine turns each folder that
 * proves to be an entry into a Candidate, then sorts the candidates by manifest time and decides
 * in a second pass. Nothing is deleted until the whole root is listed, so a failure or cancel
 * during the listing leaves the folder as it was. A folder with foreign content is merely left
 * out, while an I/O error during measuring ends the trim.
 */
#include "previews/atlas_cache.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/platform.hpp"

namespace velk::atlas {

namespace {

// `recency` is the manifest's last write time, so rewriting the manifest is what makes an entry
// newer.
struct Candidate {
  std::string name;
  fs::path path;
  std::uint64_t size = 0;
  fs::file_time_type recency;
};

Unexpected cancelled() { return fail(std::string(process_text::kCancelled)); }
Unexpected os_error(const std::error_code& ec) { return fail(platform::os_error_text(ec)); }

// Upper-case digits pass here, but examine still demands that the manifest's source_key equals the
// folder name exactly.
bool is_key_name(std::string_view name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Compares b with the room left above a, since a + b itself would wrap around.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The candidate that the folder `dir` named `name` makes, nothing when it is
// not verifiably an atlas entry, or an I/O failure while listing it.
Result<std::optional<Candidate>> examine(const fs::path& dir, const std::string& name) {
  std::optional<Candidate> none;
  const fs::path manifest = dir / kManifestFileName;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(manifest, ec);
  // last_write_time below follows links, so a linked manifest is turned away first.
  if (ec || fs::is_symlink(st) || fs::is_directory(st)) return none;
  const fs::file_time_type recency = fs::last_write_time(manifest, ec);
  if (ec) return none;
  ManifestFile read = read_atlas_manifest(manifest);
  if (read.status != ManifestRead::Ok) return none;
  const AtlasResult& m = read.result;
  if (m.source_key != name || m.plan.profile != kAtlasProfileTag) return none;
  // These names later decide which files count as the entry's own, so each must be the one its
  // index yields: index 3 must say atlas-0003.jpg.
  for (const Segment& s : m.plan.segments) {
    if (s.file_name != segment_file_name(s.index)) return none;
  }
  auto size = entry_content_size(dir, m);
  if (!size) return fail(size.error());
  // The outer Result carries an I/O failure, the inner optional a folder with foreign content,
  // which is passed over without an error.
  if (!*size) return none;
  return std::optional<Candidate>(Candidate{name, dir, **size, recency});
}

// Deletes a candidate under its lock; passes it over when the lock is held
// or its lock file is a link.
Result<void> delete_unless_locked(const fs::path& root, const Candidate& c) {
  const fs::path lock_path = atlas_lock_path(root, c.name);
  if (file_ops::is_symlink(lock_path)) return ok();
  // Stays in scope until the function returns, so the lock object outlives the remove_all below.
  platform::FileLock lock;
  auto got = platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, lock);
  if (!got) return fail(got.error());
  if (*got == platform::FileLock::Status::Busy) return ok();
  std::error_code ec;
  fs::remove_all(c.path, ec);
  if (ec) return os_error(ec);
  return ok();
}

}  // namespace

fs::path atlas_lock_path(const fs::path& root, std::string_view key) {
  std::string file(key);
  file += kLockSuffix;
  return root / kLocksFolderName / file;
}

Result<std::optional<std::uint64_t>> entry_content_size(const fs::path& dir,
                                                        const AtlasResult& manifest) {
  // Stays empty as the answer for unexpected content; an empty folder gives a total of 0 instead.
  const std::optional<std::uint64_t> foreign;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return os_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status item = it->symlink_status(ec);
    if (ec) return os_error(ec);
    if (!fs::is_regular_file(item) ||
        !is_entry_file_name(it->path().filename().native(), manifest)) {
      return foreign;
    }
    const std::uintmax_t size = fs::file_size(it->path(), ec);
    if (ec) return os_error(ec);
    total = add_saturating(total, size);
  }
  // increment(ec) yields the end iterator on an error, so a listing that broke off leaves the loop
  // like a complete one and is told apart only here.
  if (ec) return os_error(ec);
  return std::optional<std::uint64_t>(total);
}

bool is_entry_file_name(std::string_view name, const AtlasResult& manifest) {
  if (name == kManifestFileName || name == kProxyFileName) return true;
  return std::any_of(manifest.plan.segments.begin(), manifest.plan.segments.end(),
                     [&](const Segment& s) { return s.file_name == name; });
}

Result<void> prune_atlas_cache(const fs::path& root, std::uint64_t max_entries,
                               std::uint64_t max_cache_bytes, std::string_view keep,
                               const CancelFlag& cancel) {
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return os_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (cancel.is_set()) return cancelled();
    const std::string name = it->path().filename().native();
    if (!is_key_name(name)) continue;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return os_error(ec);
    if (!fs::is_directory(st)) continue;  // a link's own status is never a folder
    auto c = examine(it->path(), name);
    if (!c) return fail(c.error());
    if (*c) candidates.push_back(std::move(**c));
  }
  if (ec) return os_error(ec);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.recency > b.recency; });

  // Charges `keep` first, whatever its size, so that the others compete for what is left of both
  // limits.
  std::uint64_t kept = 0;
  std::uint64_t kept_bytes = 0;
  for (const Candidate& c : candidates) {
    if (c.name == keep) {
      kept = 1;
      kept_bytes = c.size;
    }
  }
  // An entry that does not fit does not end the pass, so a smaller, older one may still stay. With
  // a limit of 100 bytes, `keep` at 40 and others of 50, 30 and 10, the 50 stays (90), the 30 goes
  // (120) and the 10 stays (100).
  for (const Candidate& c : candidates) {
    if (cancel.is_set()) return cancelled();
    if (c.name == keep) continue;
    const std::uint64_t total = add_saturating(kept_bytes, c.size);
    if (kept < max_entries && total <= max_cache_bytes) {
      ++kept;
      kept_bytes = total;
      continue;
    }
    // A passed-over entry also returns success here and is not added to the kept totals, so the
    // folder can remain above its limits.
    if (auto r = delete_unless_locked(root, c); !r) return r;
  }
  return ok();
}

}  // namespace velk::atlas
