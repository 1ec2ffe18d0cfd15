#pragma once
// The feedback screen's message handling: the form's edits, the preview (the
// report prepared from the form and the application's picture, saved under
// the state folder's "error-reports"), the confirmation, the send on a thread
// of its own and its cancel. What is sent is always the preview the user last
// confirmed: every edit of the form drops the preview and the confirmation.
//
// Threads: handlers, prepare_feedback_report, cancel_feedback_send and
// apply_feedback_sent run on the GUI thread (the preview writes one small
// file there; cancel_feedback_send waits for the send thread, whose upload
// notices its flag within 25 ms). feedback_send_thread runs on the send
// thread and only sends one event.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"
#include "updates/error_report.hpp"

namespace velk::shell {

namespace feedback_flow_text {
inline constexpr std::string_view kSending = "피드백을 전송하고 있습니다…";
inline constexpr std::string_view kReceived = "피드백 접수 완료";
inline constexpr std::string_view kReceiptSeparator = " · ";
}  // namespace feedback_flow_text

// The environment variable naming the user's home folder, whose text and
// name never leave in a report.
inline constexpr const char* kHomeVariable = "HOME";

// The private texts of a report, in order: every current input; each saved
// workspace's inputs and then its output target; output_target; the chosen
// output folder; the OpenColorIO configuration; the state folder; the home
// folder. Each path gives its full text and its last component (both lossy
// UTF-8). Then the reference link text and each saved workspace's link text.
std::vector<std::string> feedback_private_texts(const AppState& s);

// The report of the form as it will be previewed and sent: the store's error
// without a loaded store; then the report of the area's label, the error
// text, the log, the form and the tool health, cleaned of the private texts;
// the form checks; saved with the upload address of VELK_ERROR_REPORT_URL.
// Every failure is a ready-to-show message.
Result<updates::SavedReport> prepare_feedback_report(const AppState& s);

// Stops the send: sets its flag, waits for its thread (whatever it threw is
// dropped), clears the sending flag and advances the send generation, so a
// result still on its way is stale.
void cancel_feedback_send(AppState& s);

// The send thread: uploads `report` and sends FeedbackSent with the result
// and `job_id` (a closed channel drops it). Never throws.
void feedback_send_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                          updates::SavedReport report, CancelFlag cancel, std::uint64_t job_id);

// A FeedbackSent of the current send, after the drain cleared the sending
// flag and joined the thread: the receipt ("피드백 접수 완료", with " · " and
// the id when the service gave one) or the message; the confirmation is
// cleared and the preview kept.
void apply_feedback_sent(AppState& s, bg::FeedbackSent& e);

// Message handlers (the dispatcher's table enters them). 110, 111, 113 to
// 118 and 122 do nothing while a send runs.
Result<Task> handle_preview_feedback(AppState& s, msg::PreviewFeedback& m);
Result<Task> handle_edit_feedback_again(AppState& s, msg::EditFeedbackAgain& m);
Result<Task> handle_set_feedback_description(AppState& s, msg::SetFeedbackDescription& m);
Result<Task> handle_feedback_description_edited(AppState& s, msg::FeedbackDescriptionEdited& m);
Result<Task> handle_feedback_steps_edited(AppState& s, msg::FeedbackStepsEdited& m);
Result<Task> handle_feedback_category_selected(AppState& s, msg::FeedbackCategorySelected& m);
Result<Task> handle_feedback_area_selected(AppState& s, msg::FeedbackAreaSelected& m);
Result<Task> handle_feedback_contact_changed(AppState& s, msg::FeedbackContactChanged& m);
Result<Task> handle_feedback_diagnostics_toggled(AppState& s, msg::FeedbackDiagnosticsToggled& m);
Result<Task> handle_set_feedback_steps(AppState& s, msg::SetFeedbackSteps& m);
Result<Task> handle_feedback_confirm_toggled(AppState& s, msg::FeedbackConfirmToggled& m);
Result<Task> handle_send_feedback(AppState& s, msg::SendFeedback& m);
Result<Task> handle_cancel_feedback_send(AppState& s, msg::CancelFeedbackSend& m);

}  // namespace velk::shell
