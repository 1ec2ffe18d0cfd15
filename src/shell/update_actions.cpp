/*
 * Carries the app-update section from button to result. A handler checks that nothing conflicting
 * runs, ends the previous job through cancel_update_job, sets the busy flags and starts a thread
 * body with copies of what it needs. The body calls the services and sends one final event, which
 * the matching applier turns into status text and a new prepared or checked record. AppState is
 * touched only by handlers and appliers, so the thread bodies share nothing with them but the
 * cancel flag, the services and the channel. Flags must be set after cancel_update_job, because
 * that call clears them.
 */
#include "shell/update_actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "records/localization.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace text = update_action_text;

namespace {

std::string str(std::string_view t) { return std::string(t); }

// False when the path cannot be examined (gone, or its folder unreadable).
bool examinable(const fs::path& p) {
  // The error_code overload reports failure without throwing, and symlink_status looks at the link
  // itself, so a link whose target is gone still counts as examinable.
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

// A path lies inside `folder` when the folder is a leading part of it,
// component by component.
bool inside(const fs::path& path, const fs::path& folder) {
  // Comparing components rather than characters keeps /cache/v1 from matching /cache/v10/app: "v1"
  // and "v10" differ as whole components.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A trailing separator of the folder is an empty last component.
    if (f->empty() && std::next(f) == folder.end()) return true;
    // The end test comes first because a path shorter than the folder would otherwise be
    // dereferenced past its last component.
    if (p == path.end() || *p != *f) return false;
  }
  // Reached when every folder component matched, so a path equal to the folder counts as inside
  // it.
  return true;
}

// Prefers the folder of the opened state store and falls back to the services' default when there
// is no store.
fs::path update_state_folder(const AppState& s) {
  if (const state::StateStore* store = store_of(s)) return store->folder;
  return s.services->state_dir();
}

// Starts the update thread with a fresh flag and the current id. `Event` is
// the job's final event: a body that throws still ends its run with it.
template <class Event, class Body>
void start_update_thread(AppState& s, Body body) {
  // cancel_update_job has set the old flag, so a new job needs a new one or it would start out
  // cancelled.
  s.jobs.update.cancel = CancelFlag{};
  // The id is copied here on the GUI thread; the worker reports with this copy even after a cancel
  // has advanced the one in the state.
  const std::uint64_t id = s.jobs.update.id;
  s.jobs.update.thread =
      start_worker([body = std::move(body), services = s.services, sender = s.bg_sender,
                    cancel = s.jobs.update.cancel, id] { body(services, sender, cancel, id); },
                   [sender = s.bg_sender, id](std::string what) {
                     sender.send(Event{fail(std::move(what)), id});
                   });
}

// Shared start of install and restore. The bundle lookup comes before cancel_update_job, so a
// failed lookup changes nothing but the status line, and the prepared update is copied first
// because that call may drop it.
void start_prepare(AppState& s, bool restore) {
  std::optional<updates::Prepared> prepared = s.update.prepared_update;
  Result<fs::path> app = s.services->current_app_bundle();
  if (!app) {
    set_status(s, std::move(app).error());
    return;
  }
  const fs::path folder = update_state_folder(s);
  cancel_update_job(s);
  // app_update_lock records that the update itself set job.running, which lets cancel_update_job
  // release the job gate without clearing it for some other job.
  s.jobs.update_busy = s.jobs.update_downloading = s.jobs.app_update_lock = true;
  s.jobs.job.running = true;
  s.update.update_progress = 0;
  start_update_thread<bg::UpdatePrepared>(
      s, [folder, app = *app, prepared = std::move(prepared), restore](
             auto services, BgSender sender, CancelFlag cancel, std::uint64_t id) {
        install_prepare_thread(std::move(services), std::move(sender), folder, app, prepared,
                               std::move(cancel), id, restore);
      });
  std::string shown = str(restore ? text::kPreparingRestore : text::kPreparingInstall);
  s.update.update_status_text = shown;
  set_status(s, std::move(shown));
}

}  // namespace

// The order matters: the flag is set before the join so the wait is short, and the id advances
// after it, so whatever the thread sent up to its end carries the old id.
void cancel_update_job(AppState& s) {
  JobsRecord& j = s.jobs;
  if (j.app_update_lock) j.job.running = false;
  j.app_update_lock = false;
  j.update.cancel.set();
  j.update.join();
  ++j.update.id;
  j.update_busy = j.update_downloading = j.update_cleaning = false;
  if (const auto& p = s.update.prepared_update;
      p && (!examinable(p->bundle) || !examinable(p->package)))
    s.update.prepared_update.reset();
}

// "restored" and "recovered" share one text. A "failed" record without an error shows the
// unknown-error text in its place.
std::string install_result_text(const updates::Report& report) {
  const std::string& st = report.status;
  const auto with = [](std::string_view t, std::string_view value) {
    return fmt::format(fmt::runtime(t), value);
  };
  if (st == "installed") return with(text::kInstalled, report.version);
  if (st == "restored" || st == "recovered") return with(text::kRestored, report.version);
  if (st == "rolled-back") return with(text::kRolledBack, report.version);
  if (st == "failed")
    return with(text::kInstallFailed, report.error.value_or(str(text::kUnknownError)));
  if (st == "intent") return str(text::kIntent);
  return {};
}

// A stage has a name but no measured share, so each one is sent with fraction 0, which
// apply_update_progress stores as the progress.
updates::InstallProgress install_progress_callback(BgSender sender, std::uint64_t job_id) {
  return [sender = std::move(sender), job_id](std::string_view stage) {
    sender.send(bg::UpdateProgress{std::string(stage), 0.0f, job_id});
  };
}

// ---------------------------------------------------------------------------
// Thread bodies.

void update_check_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                         CancelFlag cancel, std::uint64_t job_id) {
  const std::string address = services->update_manifest_url();
  sender.send(bg::UpdateChecked{services->check_for_update(address, cancel), job_id});
}

void update_download_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                            fs::path, CancelFlag, std::uint64_t job_id) {
  // The address is taken as the other platforms do, but no request is made.
  (void)services->update_manifest_url();
  // The job still ends with its one final event, a failure that apply_update_downloaded shows
  // after its prefix.
  sender.send(bg::UpdateDownloaded{fail(str(updates::install_text::kPrepareUnsupported)), job_id});
}

void update_cache_cleanup_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                                 fs::path state_folder, CancelFlag cancel, std::uint64_t job_id) {
  sender.send(bg::UpdateCacheCleaned{services->prune_update_cache(state_folder, cancel), job_id});
}

// A restore needs no prepared update. An install finds its receipt beside the bundle:
// /u/v2/New.app gives /u/v2/prepared.json, while a bare "New.app" has an empty parent and ends in
// the path error.
void install_prepare_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                            fs::path state_folder, fs::path app,
                            std::optional<updates::Prepared> prepared, CancelFlag cancel,
                            std::uint64_t job_id, bool restore) {
  const updates::InstallProgress progress = install_progress_callback(sender, job_id);
  Result<void> r = ok();
  if (restore) {
    r = services->rollback_update(state_folder, app, cancel, progress);
  } else if (!prepared) {
    r = fail(str(text::kDownloadFirst));
  } else if (const fs::path folder = prepared->bundle.parent_path(); folder.empty()) {
    r = fail(str(text::kReceiptPathError));
  } else {
    r = services->install_update(state_folder, folder / text::kReceiptFile, app, cancel, progress);
  }
  // The event carries a Result<std::string>, so success becomes an empty string;
  // apply_update_prepared looks only at whether it succeeded.
  Result<std::string> outcome = r ? Result<std::string>(std::string{}) : fail(std::move(r).error());
  sender.send(bg::UpdatePrepared{std::move(outcome), job_id});
}

// ---------------------------------------------------------------------------
// Handlers.

Result<Task> handle_check_update(AppState& s, msg::CheckUpdate&) {
  // There is no busy test here, so a new check replaces whatever update job is running, a
  // preparation included.
  cancel_update_job(s);
  s.update.update_status_text.clear();
  s.update.update_progress = 0;
  s.jobs.update_busy = true;
  start_update_thread<bg::UpdateChecked>(
      s, [](auto services, BgSender sender, CancelFlag cancel, std::uint64_t id) {
        update_check_thread(std::move(services), std::move(sender), std::move(cancel), id);
      });
  set_status(s, str(text::kChecking));
  return Task::none();
}

Result<Task> handle_download_update(AppState& s, msg::DownloadUpdate&) {
  cancel_update_job(s);
  s.jobs.update_busy = s.jobs.update_downloading = true;
  s.update.update_progress = 0;
  s.update.update_status_text = str(text::kReadingUpdateInfo);
  // Taken by value on the GUI thread, so the worker never reads AppState.
  const fs::path folder = update_state_folder(s);
  start_update_thread<bg::UpdateDownloaded>(s, [folder](auto services, BgSender sender,
                                                        CancelFlag cancel, std::uint64_t id) {
    update_download_thread(std::move(services), std::move(sender), folder, std::move(cancel), id);
  });
  set_status(s, str(text::kDownloading));
  return Task::none();
}

Result<Task> handle_clean_update_cache(AppState& s, msg::CleanUpdateCache&) {
  // A running job makes the request a silent no-op instead of being cancelled by it.
  if (job_running(s) || s.jobs.probe.running || s.jobs.update_busy) return Task::none();
  const state::StateStore* store = store_of(s);
  // Unlike update_state_folder there is no fallback: without a store nothing is cleaned, and the
  // error text held in its place is returned.
  if (store == nullptr) return fail(std::get<std::string>(s.settings.state_store));
  const fs::path folder = store->folder;
  // No update job is busy at this point, so this mainly joins the finished thread and moves on to
  // a fresh id.
  cancel_update_job(s);
  s.jobs.update_busy = s.jobs.update_cleaning = true;
  s.update.update_status_text = str(text::kCleaning);
  s.update.update_progress = 0;
  start_update_thread<bg::UpdateCacheCleaned>(
      s, [folder](auto services, BgSender sender, CancelFlag cancel, std::uint64_t id) {
        update_cache_cleanup_thread(std::move(services), std::move(sender), folder,
                                    std::move(cancel), id);
      });
  return Task::none();
}

Result<Task> handle_prepare_install(AppState& s, msg::PrepareInstall&) {
  // Besides the conditions of the cache cleaning, a running tool check also holds an install or
  // restore back.
  if (job_running(s) || s.jobs.probe.running || s.jobs.tool_check_running || s.jobs.update_busy)
    return Task::none();
  start_prepare(s, false);
  return Task::none();
}

Result<Task> handle_prepare_restore(AppState& s, msg::PrepareRestore&) {
  if (job_running(s) || s.jobs.probe.running || s.jobs.tool_check_running || s.jobs.update_busy)
    return Task::none();
  start_prepare(s, true);
  return Task::none();
}

Result<Task> handle_cancel_update(AppState& s, msg::CancelUpdate&) {
  // Only the flag is set, with no join and no new id, so the cleaning's final report is still
  // accepted and its summary shown.
  if (s.jobs.update_cleaning) {
    // The cleaning ends by itself and reports what it did so far.
    s.jobs.update.cancel.set();
    s.update.update_status_text = str(text::kCancellingCleanup);
    return Task::none();
  }
  cancel_update_job(s);
  s.update.update_status_text = str(text::kCancelled);
  s.update.update_progress = 0;
  set_status(s, str(text::kCancelled));
  return Task::none();
}

// ---------------------------------------------------------------------------
// Appliers.

void apply_update_checked(AppState& s, bg::UpdateChecked& e) {
  if (e.result)
    set_status(s, e.result->reason);
  else
    set_status(s, str(text::kCheckFailedPrefix) + e.result.error());
  // Moved last, since the status text above reads from the result; a failed check is stored too
  // and replaces the earlier one.
  s.update.last_update_check = std::move(e.result);
}

void apply_update_progress(AppState& s, const bg::UpdateProgress& e) {
  s.update.update_status_text = e.label;
  // A NaN fraction changes the label but keeps the progress as it was; other values are clamped,
  // so 1.7 becomes 1 and -0.2 becomes 0.
  if (!std::isnan(e.fraction)) s.update.update_progress = std::clamp(e.fraction, 0.0f, 1.0f);
}

void apply_update_downloaded(AppState& s, bg::UpdateDownloaded& e) {
  if (e.result) {
    s.update.prepared_update = std::move(*e.result);
    return;
  }
  std::string shown = str(text::kDownloadFailedPrefix) + e.result.error();
  s.update.update_status_text = shown;
  set_status(s, std::move(shown));
}

void apply_update_prepared(AppState& s, bg::UpdatePrepared& e) {
  // Every accepted result ends the preparation, so the job gate opens again.
  s.jobs.job.running = false;
  // Success adds no text, leaving the last reported stage on display.
  if (e.result) return;
  std::string shown = str(text::kPrepareFailedPrefix) + e.result.error();
  s.update.update_status_text = shown;
  set_status(s, std::move(shown));
}

void apply_update_cache_cleaned(AppState& s, bg::UpdateCacheCleaned& e) {
  if (!e.result) {
    std::string shown = str(text::kCleanFailedPrefix) + e.result.error();
    s.update.update_status_text = shown;
    set_status(s, std::move(shown));
    return;
  }
  const updates::CleanupReport& report = *e.result;
  // A prepared update whose bundle lay in a removed folder no longer exists on disk, so the record
  // goes too and a later install asks for a download first.
  if (const auto& p = s.update.prepared_update) {
    const bool removed =
        std::any_of(report.removed.begin(), report.removed.end(),
                    [&](const fs::path& folder) { return inside(p->bundle, folder); });
    if (removed) s.update.prepared_update.reset();
  }
  const UiLanguage lang = s.settings.language;
  const std::string suffix = report.cancelled ? localize(lang, text::kCancelledSuffix) : "";
  // Sizes are shown in units of 1,048,576 bytes with one decimal, so 1,572,864 removed bytes read
  // "1.5". The failed count is the number of messages.
  std::string summary =
      fmt::format(fmt::runtime(text::kCleanupSummary), fmt::arg("count", report.removed.size()),
                  fmt::arg("mb", fmt::format("{:.1f}", report.removed_bytes / 1'048'576.0)),
                  fmt::arg("kept", report.kept), fmt::arg("failed", report.messages.size())) +
      suffix;
  summary = localize(lang, summary);
  s.update.update_status_text = summary;
  // The single failures are set first and the summary last, so the summary is the latest status.
  for (const std::string& message : report.messages) set_status(s, message);
  set_status(s, std::move(summary));
}

}  // namespace velk::shell
