/*
 * Turns the feedback form into a saved report draft and sends that draft from a background thread.
 * A preview request builds the report, validates it and saves it, and the result is kept as the
 * draft. Sending needs both a draft and its confirmation, copies the draft into the thread and
 * records the job in the shared feedback JobHandle. The thread answers with one event carrying its
 * job id, and applying that event sets the status text. Cancelling joins the thread and moves the
 * id on, and a new send goes through the same step first.
 */
#include "shell/feedback_flow.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "shell/feedback_labels.hpp"
#include "shell/shell_services.hpp"

namespace velk::shell {

namespace text = feedback_flow_text;

namespace {

bool sending(const AppState& s) { return s.jobs.feedback.running; }

void add_path(std::vector<fs::path>& paths, const std::optional<fs::path>& p) {
  if (p) paths.push_back(*p);
}

// A form edit: the new value, then back to the form.
template <class Apply>
Result<Task> edit(AppState& s, Apply apply) {
  // While a send runs the edit is dropped without calling apply, so the form and the draft stay as
  // they were when the send began.
  if (sending(s)) return Task::none();
  apply(s.feedback);
  reset_feedback_draft(s);
  return Task::none();
}

// The texts handled at any time: the preview and the confirmation go.
void drop_preview(AppState& s) {
  s.feedback.feedback_draft.reset();
  s.feedback.feedback_confirmed = false;
}

// Picks the error by precedence: the recorded operation context first, then the link text of the
// reference preview when Reference mode is active and has one, and otherwise the current status
// line.
std::string error_text(const AppState& s) {
  if (s.status.operation_context) return s.status.operation_context->second;
  if (s.nav.active_mode == WorkflowMode::Reference &&
      !s.preview.reference_preview.link_text.empty())
    return s.preview.reference_preview.link_text;
  return s.status.status_text;
}

}  // namespace

std::vector<std::string> feedback_private_texts(const AppState& s) {
  std::vector<fs::path> paths;
  for (const InputItem& in : s.form.inputs) paths.push_back(in.path);
  for (const auto& [mode, ws] : s.nav.workspaces) {
    for (const InputItem& in : ws.inputs) paths.push_back(in.path);
    add_path(paths, ws.output_target);
  }
  add_path(paths, s.form.output_target);
  add_path(paths, s.form.explicit_output_dir);
  add_path(paths, s.form.ocio_config_path);
  if (const state::StateStore* store = store_of(s)) paths.push_back(store->folder);
  if (auto home = s.services->getenv(kHomeVariable)) paths.emplace_back(*home);

  std::vector<std::string> texts;
  // Two texts per path, one reference link and one link per workspace: 3 paths and 2 workspaces
  // give 3 * 2 + 1 + 2 = 9.
  texts.reserve(paths.size() * 2 + 1 + s.nav.workspaces.size());
  for (const fs::path& p : paths) {
    texts.push_back(paths::to_text(p));
    texts.push_back(paths::file_name(p));
  }
  texts.push_back(s.form.reference_link_text);
  for (const auto& [mode, ws] : s.nav.workspaces) texts.push_back(ws.reference_link_text);
  return texts;
}

Result<updates::SavedReport> prepare_feedback_report(const AppState& s) {
  const state::StateStore* store = store_of(s);
  // Without a store, state_store is read as the error string. std::get throws if it holds another
  // alternative, so a null store must go with a stored message.
  if (store == nullptr) return fail(std::get<std::string>(s.settings.state_store));
  const std::vector<std::string> private_texts = feedback_private_texts(s);
  const std::vector<std::string> log(s.status.log_lines.begin(), s.status.log_lines.end());
  const FeedbackRecord& f = s.feedback;
  updates::ErrorReport report = updates::build_error_report(
      feedback_area_label(s), error_text(s), log, f.feedback_description, f.feedback_steps,
      s.tools.tool_health, private_texts);
  // The checks run before the save, so a rejected form writes no report file.
  auto checked = updates::validate_report_form(std::move(report), f.feedback_kind,
                                               f.feedback_description, f.feedback_steps,
                                               f.feedback_contact, f.feedback_include_diagnostics);
  if (!checked) return fail(std::move(checked).error());
  return updates::save_error_report(*checked, store->folder, updates::error_report_url());
}

// The flag must be set before the join, or the GUI thread would wait for the whole upload. The id
// moves on last: if the job ran with id 4 the handle now holds 5, and an event already queued with
// 4 no longer matches.
void cancel_feedback_send(AppState& s) {
  JobHandle& h = s.jobs.feedback;
  h.cancel.set();
  // The thread body catches everything itself, so the join has nothing to drop.
  h.join();
  h.running = false;
  ++h.id;
}

void feedback_send_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                          updates::SavedReport report, CancelFlag cancel, std::uint64_t job_id) {
  // Starts as a failure so that it holds a value before the try; either path below replaces it.
  Result<updates::ErrorReportReceipt> result = fail(std::string{});
  try {
    result = services->send_error_report(report, cancel);
  } catch (...) {
    // An exception leaving a std::thread function ends the process, so it becomes a failed result
    // and the GUI still gets its event.
    result = fail(current_exception_text(updates::report_text::kConnectFailed));
  }
  sender.send(bg::FeedbackSent{std::move(result), job_id});
}

void apply_feedback_sent(AppState& s, bg::FeedbackSent& e) {
  FeedbackRecord& f = s.feedback;
  if (e.result) {
    f.feedback_status = std::string(text::kReceived);
    if (e.result->id)
      f.feedback_status += std::string(text::kReceiptSeparator) + std::move(*e.result->id);
  } else {
    f.feedback_status = std::move(e.result).error();
  }
  // Cleared after success and failure alike, so sending the kept draft again needs a new
  // confirmation.
  f.feedback_confirmed = false;
}

Result<Task> handle_preview_feedback(AppState& s, msg::PreviewFeedback&) {
  if (sending(s)) return Task::none();
  // The Logs screen shows its error-report side with the preview.
  s.nav.logs_view = 1;
  // Cleared before the report is prepared: if that fails, an earlier draft stays but can't be sent
  // without confirming it again.
  s.feedback.feedback_confirmed = false;
  auto saved = prepare_feedback_report(s);
  if (!saved) {
    s.feedback.feedback_status = std::move(saved).error();
    return Task::none();
  }
  s.feedback.feedback_draft = std::move(*saved);
  s.feedback.feedback_status.clear();
  // Reached only with a new draft; a failure above leaves the current tab and shows its message in
  // the status.
  s.nav.tab = Tab::Feedback;
  return Task::none();
}

Result<Task> handle_edit_feedback_again(AppState& s, msg::EditFeedbackAgain&) {
  if (!sending(s)) drop_preview(s);
  return Task::none();
}

// Runs during a send too, because the thread works on its own copy of the report. Unlike edit, it
// leaves the status text alone.
Result<Task> handle_set_feedback_description(AppState& s, msg::SetFeedbackDescription& m) {
  s.feedback.feedback_description = std::move(m.text);
  drop_preview(s);
  return Task::none();
}

Result<Task> handle_feedback_description_edited(AppState& s, msg::FeedbackDescriptionEdited& m) {
  return edit(s, [&](FeedbackRecord& f) { f.feedback_description = std::move(m.action.text); });
}

Result<Task> handle_feedback_steps_edited(AppState& s, msg::FeedbackStepsEdited& m) {
  return edit(s, [&](FeedbackRecord& f) { f.feedback_steps = std::move(m.action.text); });
}

Result<Task> handle_feedback_category_selected(AppState& s, msg::FeedbackCategorySelected& m) {
  return edit(s, [&](FeedbackRecord& f) { f.feedback_kind = std::move(m.key); });
}

Result<Task> handle_feedback_area_selected(AppState& s, msg::FeedbackAreaSelected& m) {
  // The key is checked against the table first, so an unknown one changes nothing and keeps the
  // preview.
  for (const FeedbackEntry& area : kFeedbackAreas) {
    if (area.first == m.key)
      return edit(s, [&](FeedbackRecord& f) { f.feedback_area = std::move(m.key); });
  }
  return Task::none();
}

Result<Task> handle_feedback_contact_changed(AppState& s, msg::FeedbackContactChanged& m) {
  return edit(s, [&](FeedbackRecord& f) { f.feedback_contact = std::move(m.text); });
}

Result<Task> handle_feedback_diagnostics_toggled(AppState& s, msg::FeedbackDiagnosticsToggled& m) {
  return edit(s, [&](FeedbackRecord& f) { f.feedback_include_diagnostics = m.on; });
}

Result<Task> handle_set_feedback_steps(AppState& s, msg::SetFeedbackSteps& m) {
  s.feedback.feedback_steps = std::move(m.text);
  drop_preview(s);
  return Task::none();
}

Result<Task> handle_feedback_confirm_toggled(AppState& s, msg::FeedbackConfirmToggled& m) {
  s.feedback.feedback_confirmed = m.on;
  return Task::none();
}

Result<Task> handle_send_feedback(AppState& s, msg::SendFeedback&) {
  if (sending(s) || !s.feedback.feedback_confirmed || !s.feedback.feedback_draft)
    return Task::none();
  // A copy, so the draft survives a failed thread start or a failed upload.
  updates::SavedReport report = *s.feedback.feedback_draft;
  // Joins what is left of an earlier send, since assigning to a std::thread that is still joinable
  // ends the process, and gives the new job an id of its own.
  cancel_feedback_send(s);
  JobHandle& h = s.jobs.feedback;
  // The previous flag was just set by the cancel, and reusing it would stop the new upload at
  // once.
  h.cancel = CancelFlag{};
  try {
    h.thread = std::thread(feedback_send_thread, s.services, s.bg_sender, std::move(report),
                           h.cancel, h.id);
  } catch (const std::system_error& e) {
    // Nothing was sent: the preview and its confirmation stay for another try.
    s.feedback.feedback_status = platform::os_error_text(e.code().value());
    return Task::none();
  }
  // Set only once the thread exists, so a failed start doesn't lock the form.
  h.running = true;
  s.feedback.feedback_status = std::string(text::kSending);
  return Task::none();
}

Result<Task> handle_cancel_feedback_send(AppState& s, msg::CancelFeedbackSend&) {
  cancel_feedback_send(s);
  s.feedback.feedback_status = std::string(updates::report_text::kCancelled);
  s.feedback.feedback_confirmed = false;
  return Task::none();
}

}  // namespace velk::shell
