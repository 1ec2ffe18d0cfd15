/*
 * Guards both ends of an update hand-over and joins them through files and environment variables,
 * not through memory. A helper run reads the plan, proves that the plan's place, token and running
 * executable belong to one operation, takes the update lock and turns the refused swap into a
 * report. A starting application first passes confirm_update_start_as, which accepts a matching
 * plan or else tests the lock. verify_restarted_app then answers the update named by the same two
 * variables by writing the ready record beside that plan.
 */
#include "updates/update_helper.hpp"

#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/identity.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "records/state_store.hpp"
#include "updates/app_install.hpp"

namespace velk::updates {

namespace {

Unexpected bad_record() { return fail(std::string(helper_text::kBadHelperRecord)); }

// The first test drops an empty path and a bare root, since the parent of "/" is "/" itself; the
// second drops a bare name. So "/plan.json" passes with parent "/", while "plan.json" and "/" do
// not.
bool has_parent(const fs::path& p) { return p.has_relative_path() && !p.parent_path().empty(); }

// The folder examined without following links: a real folder, or the wrong
// kind text, or the system's text.
std::optional<std::string> backup_entry_error(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (ec) return platform::os_error_text(ec);
  // Where the library sets `ec` for an absent entry, the line above has already answered; this one
  // covers a library that tells it by type alone.
  if (st.type() == fs::file_type::not_found) return platform::os_error_text(ENOENT);
  if (st.type() != fs::file_type::directory) return std::string(helper_text::kBadBackupPath);
  return std::nullopt;
}

// The restore step; on this system it always fails.
std::string restore_previous_app(const Plan&) {
  return std::string(install_text::kInstallUnsupported);
}

}  // namespace

std::string apply_swap_plan(const Plan& plan) {
  auto checked = check_app_path(plan.target);
  if (!checked) return checked.error();
  // The plan must already hold the path in the form check_app_path returns; a differing spelling
  // is refused, not corrected.
  if (!paths::equal_components(*checked, plan.target) ||
      (plan.action != "install" && plan.action != "rollback")) {
    return std::string(helper_text::kBadSwapPlan);
  }
  const fs::path& backup_bundle = plan.candidate;
  if (!has_parent(backup_bundle)) return std::string(helper_text::kPreviousAppPath);
  const fs::path backup_folder = backup_bundle.parent_path();
  // The backup folder must lie beside the application. With B for kAppBundleName, target /Apps/B
  // and candidate /Apps/.velk-app-backup-7/B give /Apps for both parents and pass; a candidate in
  // /Other/.velk-app-backup-7/B fails the comparison.
  const fs::path backup_parent = has_parent(backup_folder) ? backup_folder.parent_path() : "";
  const fs::path target_parent = has_parent(plan.target) ? plan.target.parent_path() : "";
  if (backup_bundle.filename() != kAppBundleName ||
      !paths::equal_components(backup_parent, target_parent) ||
      !paths::to_text(backup_folder.filename()).starts_with(kBackupFolderPrefix)) {
    return std::string(helper_text::kBadBackupPath);
  }
  // The folder goes first: looking up the bundle follows a link in its parent, so only this test
  // notices that the folder itself is linked.
  if (auto e = backup_entry_error(backup_folder)) return *e;
  if (auto e = backup_entry_error(backup_bundle)) return *e;
  return std::string(install_text::kInstallUnsupported);
}

// The plan's contents are checked against where the plan lies. With state S and token T, the plan
// must sit in the folder T inside S's operations folder, and the running executable must be the
// helper in that same folder. A plan copied elsewhere therefore fails before the lock is touched.
Result<Report> run_update_helper_as(const fs::path& plan_path, const fs::path& executable) {
  auto plan = read_update_record(plan_path);
  if (!plan) return fail(plan.error());
  if (plan->schema != 1) return bad_record();
  if (plan_path.filename() != kPlanRecord || !has_parent(plan_path)) return bad_record();
  if (!paths::equal_components(plan_path.parent_path(), plan->operation)) return bad_record();
  if (!has_parent(plan->operation) ||
      !paths::equal_components(plan->operation.parent_path(),
                               plan->state / std::string(kOperationsFolder))) {
    return bad_record();
  }
  if (!plan->token.starts_with(kOperationTokenPrefix)) return bad_record();
  if (plan->operation.filename() != plan->token) return bad_record();
  if (executable.empty()) return fail(platform::last_os_error_text());
  if (!paths::equal_components(executable, plan->operation / std::string(kHelperExecutable))) {
    return bad_record();
  }
  // apply_swap_plan repeats this target check, but it is needed here first because the lock is
  // chosen by the checked path.
  auto checked = check_app_path(plan->target);
  if (!checked) return fail(checked.error());
  if (!paths::equal_components(*checked, plan->target)) return bad_record();
  auto lock = take_update_lock(*checked);
  if (!lock) return fail(lock.error());

  const std::string swap_error = apply_swap_plan(*plan);
  Report report = report_from_plan(*plan);
  // Replaces the "intent" that report_from_plan sets. If the plan passes every swap check, both
  // steps return kInstallUnsupported, so the error holds that sentence twice, joined by "; ".
  report.status = "failed";
  report.error = swap_error;
  const std::string restore_error = restore_previous_app(*plan);
  if (!restore_error.empty()) report.error = swap_error + "; " + restore_error;
  // Both copies are best effort: the printed report is the run's answer.
  (void)write_report_record(install_record_path(plan->state, plan->target), report);
  (void)write_report_record(plan->operation / std::string(kResultRecord), report);
  // Released after both write attempts, so the next holder of the lock does not overlap with them.
  lock->release();
  return report;
}

Result<Report> run_update_helper(const fs::path& plan_path) {
  return run_update_helper_as(plan_path, platform::executable_path());
}

HelperModeOutcome run_update_helper_mode(const std::vector<std::string>& args) {
  // The status starts at 1, so the early returns below need only set their text.
  HelperModeOutcome out;
  if (args.size() != 1) {
    out.stderr_line = std::string(helper_text::kPlanRequired);
    return out;
  }
  auto report = run_update_helper(fs::path(args.front()));
  if (!report) {
    out.stderr_line = report.error();
    return out;
  }
  out.stdout_line = report_to_text(*report);
  // A report on standard output does not mean success: a "failed" one is printed and still gives
  // 1.
  out.status = report->status == "installed" || report->status == "restored" ? 0 : 1;
  return out;
}

Result<void> confirm_update_start_as(const fs::path& executable) {
  auto bundle = app_bundle_of(executable);
  if (!bundle) return ok();
  const auto ack = platform::env(kUpdateAckVariable);
  const auto token = platform::env(kUpdateTokenVariable);
  // A start that belongs to the running update must get past the lock its helper may still hold.
  // The variables alone do not suffice: the plan beside the acknowledgement path must name this
  // bundle, that folder and the same token. A mismatch is no error; it only leads on to the lock
  // test.
  if (ack && token && text::is_valid_utf8(*token) && has_parent(fs::path(*ack))) {
    const fs::path ack_path(*ack);
    auto plan = read_update_record(ack_path.parent_path() / std::string(kPlanRecord));
    if (plan && plan->schema == 1 && paths::equal_components(plan->target, *bundle) &&
        paths::equal_components(plan->operation, ack_path.parent_path()) && plan->token == *token &&
        ack_path.filename() == kReadyRecord) {
      return ok();
    }
  }
  const fs::path lock_path = bundle->parent_path() / std::string(kUpdateLockFile);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(lock_path, ec);
  if (st.type() == fs::file_type::not_found) return ok();  // `ec` is set for it too
  if (ec) return fail(platform::os_error_text(ec));
  if (st.type() == fs::file_type::symlink) return fail(std::string(install_text::kLockIsLink));
  // Only a test: the file is opened as it is, never created, and released at once.
  platform::FileLock lock;
  // Shared mode lets several copies start at once without refusing each other; an exclusive holder
  // still makes the attempt fail.
  auto status =
      platform::FileLock::try_acquire_existing(lock_path, platform::FileLock::Mode::Shared, lock);
  if (!status) return fail(status.error());
  if (*status != platform::FileLock::Status::Acquired) {
    return fail(std::string(helper_text::kUpdateInProgress));
  }
  return ok();
}

Result<void> confirm_update_start() { return confirm_update_start_as(platform::executable_path()); }

Result<void> verify_restarted_app() {
  const auto ack = platform::env(kUpdateAckVariable);
  if (!ack) return ok();
  const auto token = platform::env(kUpdateTokenVariable);
  if (!token || !text::is_valid_utf8(*token)) return fail(std::string(helper_text::kNoAckToken));

  auto state = paths::absolute_cli_path(state::state_dir());
  if (!state) return fail(state.error());
  const fs::path app_updates = *state / std::string(kAppUpdatesFolder);
  std::error_code ec;
  fs::create_directories(app_updates, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // create_directories accepts an existing link to a folder, so the kind is tested afterwards,
  // without following links.
  const fs::file_status st = fs::symlink_status(app_updates, ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (st.type() != fs::file_type::directory) {
    return fail(std::string(helper_text::kAppUpdatesIsLink));
  }
  // Both sides of the later comparison are resolved, so a state folder reached through a linked
  // parent still matches.
  const fs::path canonical = fs::canonical(app_updates, ec);
  if (ec) return fail(platform::os_error_text(ec));

  const fs::path ack_path(*ack);
  if (!has_parent(ack_path)) return fail(std::string(helper_text::kAckPath));
  const fs::path operation = ack_path.parent_path();
  const auto other = [] { return fail(std::string(helper_text::kAckOtherUpdate)); };
  if (ack_path.filename() != kReadyRecord || !has_parent(operation)) return other();
  const fs::path operations = fs::canonical(operation.parent_path(), ec);
  if (ec || !paths::equal_components(operations, canonical / std::string(kOperationsFolder))) {
    return other();
  }
  if (operation.filename() != *token || !token->starts_with(kOperationTokenPrefix)) {
    return other();
  }
  // The checks above are on names: a linked operation folder would send the
  // record outside app-updates, so the folder must be a real one.
  if (fs::symlink_status(operation, ec).type() != fs::file_type::directory || ec) return other();

  const fs::path exe = platform::executable_path();
  // The text describes the lookup just above, so no other system call may come between them.
  if (exe.empty()) return fail(platform::last_os_error_text());
  HelperRecord record;
  record.token = *token;
  record.pid = platform::process_id();
  record.version = std::string(identity::kVersion);
  record.executable = exe;
  // A failed write is returned here, unlike the helper's report copies, because this record is the
  // acknowledgement itself.
  return write_helper_record(ack_path, record);
}

}  // namespace velk::updates
