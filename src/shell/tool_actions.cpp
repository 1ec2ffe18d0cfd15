/*
 * Runs tool checks, repairs and rollbacks in the single job slot s.jobs.tools. A start cancels and
 * joins what was there, raises the running flags and gives the thread a fresh cancel flag and the
 * advanced id, which its events carry back. The appliers for finished jobs clear the flags, join
 * the thread and set the status. A successful check also replaces tool_paths and the health list,
 * and a successful repair asks the dispatcher for a check. The start-up search has its own flag,
 * search_pending, and its result counts only while that is set.
 */
#include "shell/tool_actions.hpp"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "records/localization.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace text = tool_action_text;

namespace {

// The text is localized as a whole after it is put together, so callers pass prefix and error or
// label as one string.
void show(AppState& s, std::string korean) { set_status(s, localize(s.settings.language, korean)); }

// The usable path of `name` in a check's records.
void start_repair(AppState& s, std::string target, bool rollback) {
  // A repair or rollback yields to a running job without a status text, whereas handle_check_tools
  // replaces the running job.
  if (s.jobs.tool_check_running) return;
  cancel_tool_job(s);
  // A repair raises both flags, so tool_check_running alone tells that the slot is busy, and
  // tool_repair_running tells which kind of job holds it.
  s.jobs.tool_check_running = s.jobs.tool_repair_running = true;
  s.jobs.tools.cancel = CancelFlag{};
  const std::uint64_t id = s.jobs.tools.id;
  s.jobs.tools.thread = start_worker(
      [services = s.services, sender = s.bg_sender, folder = s.services->state_dir(),
       target = std::move(target), cancel = s.jobs.tools.cancel, id,
       rollback] { tool_repair_thread(services, sender, folder, target, cancel, id, rollback); },
      [sender = s.bg_sender, id](std::string what) {
        // Turns an error text from the worker into the final event, since the running flags stay
        // up until such an event is applied.
        sender.send(bg::ToolRepairFinished{fail(std::move(what)), id});
      });
  // Events are applied on this same GUI thread, so no progress text can have been shown yet for
  // this one to overwrite.
  show(s, std::string(text::kRepairing));
}

}  // namespace

void cancel_tool_job(AppState& s) {
  // The flag must be set before the join, or the GUI thread would wait for the job to run its full
  // course.
  s.jobs.tools.cancel.set();
  s.jobs.tools.join();
  // Events the stopped thread has already sent carry the old id and no longer match.
  ++s.jobs.tools.id;
  s.jobs.tool_check_running = s.jobs.tool_repair_running = false;
}

void tool_check_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                       CancelFlag cancel, std::uint64_t job_id) {
  sender.send(bg::ToolCheckFinished{services->check_media_tools(cancel), job_id});
}

void tool_repair_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                        fs::path state_folder, std::string target, CancelFlag cancel,
                        std::uint64_t job_id, bool rollback) {
  Result<updates::RepairReceipt> result = fail(std::string{});
  if (rollback) {
    // A rollback sends no progress; its final event is the first the GUI hears of it.
    result = services->rollback_tools(state_folder, cancel);
  } else {
    const std::string base_url = services->tool_server_url();
    // The stages reach the GUI while the repair runs; the relay ends when the
    // repair's sender is gone, before the final event is sent.
    auto [progress, stages] = make_progress_channel();
    struct Relay {
      std::thread thread;
      ~Relay() {
        if (thread.joinable()) thread.join();
      }
    } relay;
    relay.thread = std::thread([stages = std::move(stages), &sender, job_id]() mutable {
      while (auto e = stages.recv()) {
        // Other kinds of progress event are received and dropped.
        if (auto* stage = std::get_if<event::Stage>(&*e))
          sender.send(bg::ToolRepairProgress{std::move(stage->text), job_id});
      }
    });
    result = services->repair_tools(state_folder, target, base_url, cancel, progress);
    progress = ProgressSender{};
    relay.thread.join();
  }
  // Of the receipt just the action text is sent on; apply_tool_repair_finished reads only the
  // error of a failure.
  Result<std::string> outcome = fail(std::string{});
  if (result)
    outcome = result->action;
  else
    outcome = fail(std::move(result).error());
  sender.send(bg::ToolRepairFinished{std::move(outcome), job_id});
}

Result<Task> handle_repair_tools(AppState& s, msg::RepairTools& m) {
  start_repair(s, std::move(m.target), false);
  return Task::none();
}

Result<Task> handle_rollback_tools(AppState& s, msg::RollbackTools&) {
  // The target stays empty because the rollback branch of tool_repair_thread does not read it.
  start_repair(s, std::string{}, true);
  return Task::none();
}

Result<Task> handle_check_tools(AppState& s, msg::CheckTools&) {
  cancel_tool_job(s);
  // The repair flag stays down, which is how handle_cancel_tool_job tells a check from a repair.
  s.jobs.tool_check_running = true;
  s.jobs.tools.cancel = CancelFlag{};
  const std::uint64_t id = s.jobs.tools.id;
  s.jobs.tools.thread =
      start_worker([services = s.services, sender = s.bg_sender, cancel = s.jobs.tools.cancel,
                    id] { tool_check_thread(services, sender, cancel, id); },
                   [sender = s.bg_sender, id](std::string what) {
                     sender.send(bg::ToolCheckFinished{fail(std::move(what)), id});
                   });
  show(s, std::string(text::kChecking));
  return Task::none();
}

Result<Task> handle_cancel_tool_job(AppState& s, msg::CancelToolJob&) {
  // Read first, because cancel_tool_job clears the flag.
  const bool was_repair = s.jobs.tool_repair_running;
  cancel_tool_job(s);
  show(s, std::string(was_repair ? text::kRepairCancelled : text::kCheckCancelled));
  // After a cancelled repair the tools are checked anew, unless another job is running. The
  // checking text then replaces the cancel text in the status line, while the log keeps both.
  if (was_repair && !job_running(s)) {
    msg::CheckTools check;
    return handle_check_tools(s, check);
  }
  return Task::none();
}

void apply_tool_repair_progress(AppState& s, const bg::ToolRepairProgress& e) {
  show(s, std::string(app_update_text::kToolRepairPrefix) + e.label);
}

void apply_tool_repair_finished(AppState& s, bg::ToolRepairFinished& e) {
  // Cleared before the check is requested below, so that the finished repair no longer counts as
  // running.
  s.jobs.tool_check_running = s.jobs.tool_repair_running = false;
  s.jobs.tools.join();
  if (!e.result) {
    show(s, std::string(text::kRepairFailedPrefix) + e.result.error());
    return;
  }
  show(s, std::string(text::kRepairDone));
  // Through the dispatcher, so that a job started meanwhile holds the check back.
  app_update(s, msg::CheckTools{});
}

void apply_tool_check_finished(AppState& s, bg::ToolCheckFinished& e) {
  s.jobs.tool_check_running = false;
  s.jobs.tools.join();
  // A failed check leaves the tool paths, the health list and search_pending as they were, so a
  // start-up search still under way can report.
  if (!e.result) {
    show(s, std::move(e.result).error());
    return;
  }
  std::vector<tools::Health>& list = *e.result;
  // The check is newer than the boot's search, should that still report.
  s.tools.search_pending = false;
  // Paths and count are taken from the list before it is moved into the state.
  s.tools.tool_paths = pick_media_tool_paths(list);
  const std::size_t ok_count = count_ok_tools(list);
  s.tools.tool_health = std::move(list);
  show(s, fmt::format(fmt::runtime(text::kCheckDone), fmt::arg("count", ok_count)));
}

void apply_tools_found(AppState& s, bg::ToolsFound& e) {
  if (!s.tools.search_pending) return;
  s.tools.search_pending = false;
  // The start-up text shown meanwhile becomes the one the result gives; a
  // status set since then stays.
  const std::string pending = start_status_text(s);
  // The pending text has to be built before this assignment, because start_status_text reads
  // tool_paths.
  s.tools.tool_paths = std::move(e.result);
  const std::string found = start_status_text(s);
  // Written directly instead of through set_status, so the swap adds no log line.
  if (s.status.status_text == pending) s.status.status_text = found;
  for (auto& [mode, workspace] : s.nav.workspaces)
    if (workspace.status_text == pending) workspace.status_text = found;
}

std::string cannot_run_text(std::string_view tool) {
  return std::string(tool) + std::string(tool_action_text::kCannotRunSuffix);
}

Result<fs::path> pick_tool_path(const std::vector<tools::Health>& health, std::string_view name) {
  for (const tools::Health& h : health) {
    // A record that has the name but is unavailable or lacks a path is passed over, and a later
    // one of the same name can still match.
    if (h.name == name && h.available && h.path) return *h.path;
  }
  return fail(cannot_run_text(name));
}

Result<tools::ToolPaths> pick_media_tool_paths(const std::vector<tools::Health>& health) {
  auto ffmpeg = pick_tool_path(health, "ffmpeg");
  if (!ffmpeg) return fail(std::move(ffmpeg).error());
  auto ffprobe = pick_tool_path(health, "ffprobe");
  if (!ffprobe) return fail(std::move(ffprobe).error());
  return tools::ToolPaths{std::move(*ffmpeg), std::move(*ffprobe)};
}

std::size_t count_ok_tools(std::span<const tools::Health> health) {
  std::size_t n = 0;
  // Counts by status alone; available and path play no part, so this number is independent of
  // whether pick_media_tool_paths succeeds.
  for (const tools::Health& h : health)
    if (h.status == "ok") ++n;
  return n;
}

}  // namespace velk::shell
