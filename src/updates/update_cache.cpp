/*
 * Deletes prepared update folders from the state folder's update cache while holding an exclusive
 * lock on it. An entry with the right name prefix must pass two gates before deletion: a look at
 * its top level and record, then a walk through its whole tree that also sums the file sizes. A
 * refusal at either gate counts the entry as kept, so doubt costs disk space and not data.
 * Cancelling is not an error: the caller gets the report as filled so far.
 */
#include "updates/update_cache.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/json_reader.hpp"
#include "base/paths.hpp"
#include "net/semver.hpp"
#include "updates/app_install.hpp"
#include "updates/update_records.hpp"

namespace velk::updates {

namespace {

constexpr std::string_view kPackageName = "update.dmg";
constexpr std::size_t kPreparedPrefixBytes = 9;  // "prepared-"

// Whether the record of a prepared folder names that folder's bundle and
// package and a semantic version.
bool record_checks_out(const fs::path& folder, const std::string& bytes) {
  static constexpr std::array<std::string_view, 3> kFields = {"bundle", "package", "version"};
  auto doc = json::parse(bytes);
  if (!doc) return false;
  auto view = json::StructView::open(*doc, "Prepared", kFields);
  if (!view || view->is_array()) return false;
  // A missing key and a value that is not a string both come back empty, so the final test needs
  // to look at just three optionals.
  auto text_member = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = view->field(key);
    if (v == nullptr) return std::nullopt;
    auto s = json::get_string(*v);
    if (!s) return std::nullopt;
    return std::move(*s);
  };
  const auto bundle = text_member("bundle");
  const auto package = text_member("package");
  const auto version = text_member("version");
  // The record has to name paths inside this very folder. A folder "prepared-a" whose record
  // points into "prepared-b", as after a rename, fails here and is kept.
  return bundle && package && version &&
         paths::equal_components(fs::path(*bundle), folder / std::string(kAppBundleName)) &&
         paths::equal_components(fs::path(*package), folder / std::string(kPackageName)) &&
         net::parse_semver(*version).has_value();
}

// The content check of one prepared folder (before its walk).
bool folder_checks_out(const fs::path& folder) {
  std::error_code ec;
  // The status is taken without following links, so a link that leads to a genuine prepared folder
  // is refused as well.
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory || ec) return false;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  // A listing that broke off must not pass as complete, since the unread part could hold a foreign
  // name. An empty folder is refused too.
  if (ec || names.empty()) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    // One foreign name keeps the whole folder. None of the three names is required, so a folder
    // with just the package gets through.
    if (n != kAppBundleName && n != kPreparedRecord && n != kPackageName) return false;
  }
  const fs::path record = folder / std::string(kPreparedRecord);
  std::error_code follow_ec;
  (void)fs::status(record, follow_ec);
  // A dangling link also makes the lookup fail; the link test stops it from passing as "no
  // record".
  if (follow_ec && !file_ops::is_symlink(record))
    return true;  // no record: an interrupted preparation
  auto read = file_ops::read_regular_bounded(record, kMaxPreparedRecordBytes);
  if (!read || read->kind != file_ops::RegularReadKind::Read) return false;
  return record_checks_out(folder, read->bytes);
}

// Refused keeps one folder and lets the run go on, while Cancelled ends the run.
enum class Walk { Fits, Refused, Cancelled };

// Walks a folder without following links, summing the file sizes. A link or
// any special file inside refuses the folder.
Walk walk_folder(const fs::path& folder, const std::atomic<bool>& cancel, std::uint64_t& bytes) {
  std::vector<fs::path> stack{folder};
  std::uint64_t examined = 0;
  bytes = 0;
  while (!stack.empty()) {
    if (cancel.load()) return Walk::Cancelled;
    // The starting folder counts as a path too: with a limit of 32,000, it and 31,999 paths below
    // it still fit, and one more refuses the folder.
    if (examined == kMaxPreparedWalkPaths) return Walk::Refused;
    ++examined;
    // Taken out by value because the pushes below may reallocate the stack and would invalidate a
    // reference into it.
    const fs::path p = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::symlink) {
      return Walk::Refused;
    }
    if (st.type() == fs::file_type::directory) {
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        stack.push_back(it->path());
      }
      if (ec) return Walk::Refused;
      continue;
    }
    // A FIFO, socket or device is no part of a prepared update: keep the folder.
    if (st.type() != fs::file_type::regular) return Walk::Refused;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec) return Walk::Refused;
    const auto add = static_cast<std::uint64_t>(size);
    // Tests for overflow before adding: with bytes at UINT64_MAX - 10, a file of 10 bytes fits and
    // one of 11 refuses the folder.
    if (bytes > UINT64_MAX - add) return Walk::Refused;
    bytes += add;
  }
  return Walk::Fits;
}

}  // namespace

Result<platform::FileLock> take_update_cache_lock(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // create_directories accepts an existing link to a folder without an error, so the type is
  // checked again here without following links.
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (st.type() != fs::file_type::directory) return fail(std::string(cache_text::kBadCacheFolder));
  const fs::path lock_path = folder / std::string(kPrepareLockFile);
  if (file_ops::is_symlink(lock_path)) return fail(std::string(cache_text::kLockIsLink));
  platform::FileLock lock;
  auto status =
      platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, lock);
  if (!status) return fail(status.error());
  // Not acquired without an error means that another holder has the lock, which gets its own
  // message apart from system failures.
  if (*status != platform::FileLock::Status::Acquired) {
    return fail(std::string(cache_text::kDownloadBusy));
  }
  return lock;
}

Result<CleanupReport> prune_update_cache(const fs::path& state_folder,
                                         const std::atomic<bool>& cancel) {
  auto state = paths::absolute_cli_path(state_folder);
  if (!state) return fail(state.error());
  const fs::path folder = *state / std::string(kAppUpdatesFolder);
  // The lock lives in this local until the function returns, so the listing, the walks and the
  // removals all happen under it.
  auto lock = take_update_cache_lock(folder);
  if (!lock) return fail(lock.error());

  CleanupReport report;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (cancel.load()) {
      report.cancelled = true;
      return report;
    }
    const fs::path entry = it->path();
    const std::string name = paths::to_text(entry.filename());
    if (name == kPrepareLockFile) continue;
    // Entries without the prefix are counted as kept; the lock file, skipped above, is not counted
    // at all.
    if (name.size() < kPreparedPrefixBytes || !name.starts_with(kPreparedPrefix)) {
      ++report.kept;
      continue;
    }
    std::uint64_t bytes = 0;
    const Walk walk = folder_checks_out(entry) ? walk_folder(entry, cancel, bytes) : Walk::Refused;
    // Last look at the flag before deletion: once remove_all has started, it runs to its end.
    if (walk == Walk::Cancelled || cancel.load()) {
      report.cancelled = true;
      return report;
    }
    if (walk == Walk::Refused) {
      ++report.kept;
      continue;
    }
    std::error_code rm_ec;
    fs::remove_all(entry, rm_ec);  // removes links inside rather than following them
    if (rm_ec) {
      // A failed removal may have deleted part of the folder. It appears just as a message,
      // counted neither as kept nor as removed, and its bytes are left out of the total.
      report.messages.push_back(name + ": " + platform::os_error_text(rm_ec));
    } else {
      report.removed.push_back(entry);
      report.removed_bytes += bytes;
    }
  }
  // On an error, increment turns the iterator into the end iterator and the loop simply stops;
  // this test tells that apart from a finished listing.
  if (ec) return fail(platform::os_error_text(ec));
  return report;
}

}  // namespace velk::updates
