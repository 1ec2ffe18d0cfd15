/*
 * Builds one JSON document from the application state and has it saved as a bug bundle, stops the
 * background workers at close, and runs small file and clipboard actions. The report leaves as
 * text with the save dialog and is parsed again when the chosen path returns, so what is written
 * is the state at the time of the request. Handlers that reach the engine put a failure into the
 * status line and still return an empty task. The stop raises the listed workers' flags before it
 * joins the first of them.
 */
#include "shell/diagnostics_actions.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "records/preset.hpp"
#include "shell/feedback_flow.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"
#include "shell/tool_actions.hpp"
#include "shell/update_actions.hpp"
#include "updates/diagnostics.hpp"
#include "updates/update_check.hpp"
#include "updates/update_records.hpp"

namespace velk::shell {

namespace dtext = diagnostics_text;
using nlohmann::json;

namespace {

json path_or_null(const std::optional<fs::path>& p) {
  if (!p) return nullptr;
  return paths::to_text(*p);
}

fs::path lossy_path(const fs::path& p) { return fs::path(paths::to_text(p)); }

// The health record with every path as lossy text, so that its writer
// cannot refuse it.
json health_json(tools::Health h) {
  // The record was taken by value, so rewriting its paths leaves the tool health held in the state
  // untouched.
  if (h.path) h.path = lossy_path(*h.path);
  for (tools::Attempt& a : h.attempts) a.path = lossy_path(a.path);
  auto j = tools::health_to_json(h);
  // A record the writer refuses becomes null, which keeps one array entry per tool in
  // helperVersions.
  if (!j) return nullptr;
  return json(*j);
}

json options_json(const AppState& s) {
  Options o = options_from_form(s);
  if (o.config) o.config = lossy_path(*o.config);
  auto j = options_to_json(o);
  if (!j) return nullptr;
  return std::move(*j);
}

// The shortest decimal that reads back as the same 32-bit float, as the
// double of that decimal (so 0.1f prints as 0.1, not 0.10000000149011612).
json progress_json(const std::optional<float>& fraction) {
  // JSON has no number for NaN or infinity, so both are reported like a missing value.
  if (!fraction || !std::isfinite(*fraction)) return nullptr;
  char buffer[64];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, *fraction);
  // Starts as the widened float, because from_chars leaves its target unchanged when it cannot
  // parse.
  double value = *fraction;
  std::from_chars(buffer, written.ptr, value);
  return value;
}

json release_check_json(const std::optional<Result<updates::UpdateStatus>>& check) {
  // No check made yet gives null; a finished check gives an object with one key, "Ok" or "Err".
  if (!check) return nullptr;
  json out = json::object();
  if (*check)
    out["Ok"] = json(updates::update_status_json_desktop(**check));
  else
    out["Err"] = text::lossy_utf8(check->error());
  return out;
}

Result<Task> show_failure(AppState& s, const Result<void>& r) {
  if (!r) set_status(s, r.error());
  return Task::none();
}

const EngineFacade& engine(const AppState& s) { return s.services->engine; }

}  // namespace

json diagnostics_json(const AppState& s) {
  json doc = json::object();
  const auto& install = s.update.install_record;
  // The record and the report inside it are both optional, and null stands for either being
  // absent.
  doc["appInstall"] =
      install && install->report ? updates::report_to_json_desktop(*install->report) : json();

  std::string logs;
  for (std::size_t i = 0; i < s.status.log_lines.size(); ++i) {
    // The separator goes before every line but the first: "a" and "b" give "a\nb", and an empty
    // log gives an empty string.
    if (i > 0) logs += '\n';
    logs += s.status.log_lines[i];
  }
  json attachments = json::object();
  // Only the first input is named here; the full list goes under "inputs" further down.
  attachments["input"] =
      s.form.inputs.empty() ? json() : json(paths::to_text(s.form.inputs.front().path));
  attachments["logs"] = text::lossy_utf8(logs);
  attachments["output"] = path_or_null(s.form.output_target);
  doc["attachments"] = std::move(attachments);

  doc["busy"] = job_running(s);
  json helpers = json::array();
  for (const tools::Health& h : s.tools.tool_health) helpers.push_back(health_json(h));
  doc["helperVersions"] = std::move(helpers);
  json inputs = json::array();
  for (const InputItem& in : s.form.inputs) inputs.push_back(paths::to_text(in.path));
  doc["inputs"] = std::move(inputs);
  doc["issue"] = text::lossy_utf8(s.status.status_text);
  doc["kind"] = dtext::kKind;
  doc["note"] = "";
  doc["ok"] = true;
  doc["options"] = options_json(s);
  doc["outputDirectory"] = path_or_null(s.form.explicit_output_dir);
  const auto& prepared = s.update.prepared_update;
  doc["preparedAppUpdate"] = prepared ? updates::prepared_to_json(*prepared) : json();
  doc["progress"] = progress_json(s.status.progress_fraction);
  doc["releaseCheck"] = release_check_json(s.update.last_update_check);
  doc["reproSteps"] = "";
  doc["source"] = dtext::kSource;
  doc["workflow"] = mode_label(s.nav.form_mode);
  return doc;
}

std::vector<JobHandle*> stoppable_worker_handles(AppState& s) {
  JobsRecord& j = s.jobs;
  // The pointers lead into the state itself, so the list is for use at once, before a workspace is
  // added or removed.
  std::vector<JobHandle*> handles = {&j.job,
                                     &j.range,
                                     &j.scrub,
                                     &j.library_thumb,
                                     &j.input_thumb,
                                     &j.probe,
                                     &s.preview.dense_preview.build};
  // An atlas build of a mode kept aside would otherwise run to its end at close.
  for (auto& [mode, ws] : s.nav.workspaces) handles.push_back(&ws.dense_preview.build);
  return handles;
}

void stop_background_jobs(AppState& s) {
  const ShellServices& svc = *s.services;
  // 1. The players and the reference fetches, of the shown mode and of the
  //    modes kept aside.
  svc.stop_library_preview(s);
  s.preview.preview_player.reset();
  s.preview.playing = false;
  svc.cancel_preview_fetches(s.preview.reference_preview);
  for (auto& [mode, ws] : s.nav.workspaces) {
    ws.preview_player.reset();
    svc.cancel_preview_fetches(ws.reference_preview);
  }
  // 2 to 4. The works with cancels of their own.
  cancel_feedback_send(s);
  cancel_tool_job(s);
  cancel_update_job(s);
  // 5, 6. Every other worker: all flags first, so they wind down together.
  const std::vector<JobHandle*> handles = stoppable_worker_handles(s);
  // With the flags up before the first join, the wait is about as long as the slowest worker
  // takes, not the sum of them all.
  for (JobHandle* h : handles) h->cancel.set();
  svc.drop_preview_worker(s);
  for (JobHandle* h : handles) {
    // Blocks until the thread has ended. The running mark is cleared only afterwards, so no handle
    // reads as idle while its thread is still alive.
    h->join();
    h->running = false;
  }
}

Result<Task> handle_reveal_output(AppState& s, msg::RevealOutput&) {
  const auto& target = s.form.output_target;
  if (!target) return Task::none();
  return show_failure(s, engine(s).reveal_in_explorer(*target));
}

Result<Task> handle_open_output_folder(AppState& s, msg::OpenOutputFolder& m) {
  // Cleared before the folder is opened, so the menu item goes away even when opening fails.
  s.library.library_menu_item.reset();
  return show_failure(s, engine(s).open_in_explorer(m.path));
}

Result<Task> handle_copy_text(AppState& s, msg::CopyText& m) {
  set_status(s, std::string(dtext::kCopied));
  // The clipboard is written by the returned task, not here, so the text is moved out of the
  // message into it.
  return Task::of(task_item::ClipboardText{std::move(m.text)});
}

Result<Task> handle_copy_gif(AppState& s, msg::CopyGif& m) {
  // Unlike the text copy this runs at once, so the status line can tell whether it succeeded.
  auto copied = engine(s).copy_gif_to_clipboard(m.path);
  set_status(s, copied ? std::string(dtext::kGifCopied) : copied.error());
  return Task::none();
}

Result<Task> handle_reveal_path(AppState& s, msg::RevealPath& m) {
  return show_failure(s, engine(s).reveal_in_explorer(m.path));
}

Result<Task> handle_clear_log(AppState& s, msg::ClearLog&) {
  s.status.log_lines.clear();
  return Task::none();
}

Result<Task> handle_save_diagnostic_report(AppState& s, msg::SaveDiagnosticReport&) {
  // Compact output with non-ASCII text kept as UTF-8. The replace handler swaps invalid bytes for
  // the replacement character, where the default handler would throw.
  std::string document = diagnostics_json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  return Task::of(
      diagnostic_save_dialog(s.settings.language, s.services->wall_now(), std::move(document)));
}

Result<Task> handle_diagnostic_saved(AppState& s, msg::DiagnosticSaved& m) {
  if (!m.path) return Task::none();
  // With exceptions turned off, a text that does not parse yields a discarded value instead of
  // throwing.
  json payload = json::parse(m.text, nullptr, false);
  // The dialog carries the document's own text; anything else is kept as text.
  if (payload.is_discarded()) payload = text::lossy_utf8(m.text);
  Result<json> written = updates::write_bug_bundle(*m.path, {}, payload);
  if (!written) {
    set_status(s, fmt::format(fmt::runtime(dtext::kSaveFailed), written.error()));
    return Task::none();
  }
  set_status(s, fmt::format(fmt::runtime(dtext::kSaved), paths::to_text(*m.path)));
  return Task::none();
}

}  // namespace velk::shell
