/*
 * Decides which application bundle may be worked on and guards it with a lock file beside it.
 * check_app_path turns a given path into the canonical one, and the lock, the install record and
 * the bundle lookup for the running program build on that result. The install, rollback and
 * recovery entries share refuse_after_lock, which ends in an error even when path and lock are
 * fine. Failures come back as texts in the Result.
 */
#include "updates/app_install.hpp"

#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/paths.hpp"

namespace velk::updates {

namespace {

// The path without trailing separators (but "/" stays "/"), so that
// ".../VELK Zedodar.app/" names the bundle.
fs::path without_trailing_separators(const fs::path& p) {
  // A path ending in a separator has an empty filename(), which would fail the bundle name test.
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(std::move(s));
}

// The ancestor `levels` folders above `p`, or nullopt when there are fewer.
std::optional<fs::path> ancestor(const fs::path& p, int levels) {
  fs::path cur = p;
  for (int i = 0; i < levels; ++i) {
    // The root has no relative part and a relative path runs out into an empty parent; both mean
    // too few levels. Three levels up from "/A/VELK Zedodar.app/Contents/MacOS/x" is "/A/VELK
    // Zedodar.app", while "/a/b" reaches "/" after two and gives nullopt.
    if (!cur.has_relative_path()) return std::nullopt;
    fs::path up = cur.parent_path();
    if (up.empty() || up == cur) return std::nullopt;
    cur = std::move(up);
  }
  return cur;
}

// The order decides which error the caller sees: a bad path or a busy lock is reported ahead of
// the unsupported message.
Result<void> refuse_after_lock(const fs::path& app_path) {
  auto checked = check_app_path(app_path);
  if (!checked) return fail(checked.error());
  auto lock = take_update_lock(*checked);
  if (!lock) return fail(lock.error());
  lock->release();
  return fail(std::string(install_text::kInstallUnsupported));
}

}  // namespace

Result<fs::path> check_app_path(const fs::path& app_path) {
  const fs::path path = without_trailing_separators(app_path);
  if (path.filename() != kAppBundleName) return fail(std::string(install_text::kOnlyOurApp));
  std::error_code ec;
  // symlink_status looks at the last component itself, so a link to a real bundle shows up as a
  // link and not as a folder.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // Covers a missing path that was reported through the type alone, with ec left clear.
  if (st.type() == fs::file_type::not_found) return fail(platform::os_error_text(ENOENT));
  if (st.type() != fs::file_type::directory) {
    return fail(std::string(install_text::kNotFolderOrLink));
  }
  const fs::path parent = path.parent_path();
  // Happens for a bare relative "VELK Zedodar.app", which names no folder to hold the lock.
  if (parent.empty()) return fail(std::string(install_text::kNoParent));
  // Links among the parent folders are allowed and resolved here. If "/link" leads to "/data",
  // then "/link/VELK Zedodar.app" is returned as "/data/VELK Zedodar.app".
  const fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return fail(platform::os_error_text(ec));
  const fs::path joined = canonical_parent / std::string(kAppBundleName);
  const fs::path canonical_bundle = fs::canonical(joined, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // With the parent already canonical, any difference can come only from the last component
  // resolving elsewhere.
  if (!paths::equal_components(canonical_bundle, joined)) {
    return fail(std::string(install_text::kAppIsLink));
  }
  return joined;
}

Result<platform::FileLock> take_update_lock(const fs::path& checked_app_path) {
  // Expects the result of check_app_path: its canonical parent makes different spellings of one
  // location meet on the same lock file.
  const fs::path lock_path = checked_app_path.parent_path() / std::string(kUpdateLockFile);
  if (file_ops::is_symlink(lock_path)) return fail(std::string(install_text::kLockIsLink));
  platform::FileLock lock;
  auto status =
      platform::FileLock::try_acquire(lock_path, platform::FileLock::Mode::Exclusive, lock);
  if (!status) return fail(status.error());
  // A lock held elsewhere is a normal status and not an error of the call, hence the second test.
  if (*status != platform::FileLock::Status::Acquired) {
    return fail(std::string(install_text::kLockBusy));
  }
  return lock;
}

Result<void> install_update_cmd(const fs::path&, const fs::path&, const fs::path& app_path,
                                const CancelFlag&, const InstallProgress&) {
  return refuse_after_lock(app_path);
}

Result<void> rollback_update_cmd(const fs::path&, const fs::path& app_path, const CancelFlag&,
                                 const InstallProgress&) {
  return refuse_after_lock(app_path);
}

Result<void> recover_update_cmd(const fs::path&, const fs::path& app_path) {
  return refuse_after_lock(app_path);
}

Result<fs::path> locate_app_from(const fs::path& executable,
                                 const std::optional<std::string>& home) {
  if (auto bundle = ancestor(executable, 3); bundle && bundle->filename() == kAppBundleName) {
    return *bundle;
  }
  if (!home) return fail(std::string(install_text::kAppNotFound));
  return fs::path(*home) / "Applications" / std::string(kAppBundleName);
}

Result<fs::path> locate_running_app() {
  const fs::path exe = platform::executable_path();
  // The system's error text is fetched straight after the failed call, before another call can
  // replace it.
  if (exe.empty()) return fail(platform::last_os_error_text());
  return locate_app_from(exe, platform::env("HOME"));
}

// Stricter than locate_app_from: there is no fallback to the home folder, and the bundle found
// must also pass check_app_path.
Result<fs::path> app_bundle_of(const fs::path& executable) {
  auto bundle = ancestor(executable, 3);
  if (!bundle) return fail(std::string(install_text::kRunningAppPath));
  if (bundle->filename() != kAppBundleName) {
    return fail(std::string(install_text::kRunFromInstalled));
  }
  return check_app_path(*bundle);
}

Result<fs::path> current_app_bundle() {
  const fs::path exe = platform::executable_path();
  if (exe.empty()) return fail(platform::last_os_error_text());
  return app_bundle_of(exe);
}

Result<std::optional<Report>> read_update_intent(const fs::path& state_folder,
                                                 const fs::path& app_path) {
  auto checked = check_app_path(app_path);
  if (!checked) return fail(checked.error());
  auto state = paths::absolute_cli_path(state_folder);
  if (!state) return fail(state.error());
  // The record's path is derived from the checked application path, so differently spelled paths
  // lead to the same record.
  const fs::path record = install_record_path(*state / std::string(kAppUpdatesFolder), *checked);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(record, ec);
  // A missing path sets `ec` too: not_found is looked at first.
  if (st.type() == fs::file_type::not_found) return std::optional<Report>{};
  if (ec) return fail(platform::os_error_text(ec));
  auto report = read_report_record(record);
  if (!report) return fail(report.error());
  // The target inside the record is compared as well, so a record found under the expected name
  // but written for another bundle is not returned.
  if (report->schema != 1 || !paths::equal_components(report->target, *checked)) {
    return fail(std::string(install_text::kRecordOtherApp));
  }
  return std::optional<Report>{std::move(*report)};
}

}  // namespace velk::updates
