#pragma once
// Small desktop actions on the user's files and the clipboard, the Logs
// screen's diagnostic report, and the stop of every background worker when
// the window closes: copying a text (a clipboard task) or a GIF, opening a
// folder or showing an item in the file manager, emptying the log, and the
// application's picture as one JSON document written as a bug bundle where
// the user chooses.
//
// Threads: GUI thread only. stop_background_jobs blocks until every worker
// thread it reaches has ended; each of them watches its cancel flag.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace diagnostics_text {
inline constexpr std::string_view kCopied = "클립보드에 복사했습니다.";
inline constexpr std::string_view kGifCopied = "GIF 파일을 클립보드에 복사했습니다.";
inline constexpr std::string_view kSaved = "진단 보고서 저장: {}";
inline constexpr std::string_view kSaveFailed = "진단 보고서 저장 실패: {}";
inline constexpr std::string_view kKind = "bug-bundle";
inline constexpr std::string_view kSource = "native-gui";
}  // namespace diagnostics_text

// The diagnostics document of the state as it is now: appInstall,
// attachments {input, logs, output}, busy, helperVersions, inputs, issue,
// kind, note, ok, options, outputDirectory, preparedAppUpdate, progress,
// releaseCheck, reproSteps, source, workflow. Keys print sorted at every
// level; paths and texts are lossy UTF-8; `progress` is null when absent or
// not finite, else the shortest decimal that reads back as the same 32-bit
// float.
nlohmann::json diagnostics_json(const AppState& s);

// The worker handles whose flags stop_background_jobs raises and whose
// threads it then joins (the feedback, tools and update handles have their
// own cancels and are not listed). A new kind of background work held by the
// state adds its handle here, and only here.
std::vector<JobHandle*> stoppable_worker_handles(AppState& s);

// Stops all background work, in this order: the library's inline player
// (and the other preview players) released and the reference fetches
// cancelled; the feedback send cancelled; the tools job cancelled; the
// update job cancelled; the flags of stoppable_worker_handles raised and the
// background source-cache worker dropped; then each of their threads joined.
// Leaves the state usable.
void stop_background_jobs(AppState& s);

// Message handlers (the dispatcher's table enters them).
Result<Task> handle_reveal_output(AppState& s, msg::RevealOutput& m);
Result<Task> handle_open_output_folder(AppState& s, msg::OpenOutputFolder& m);
Result<Task> handle_copy_text(AppState& s, msg::CopyText& m);
Result<Task> handle_copy_gif(AppState& s, msg::CopyGif& m);
Result<Task> handle_reveal_path(AppState& s, msg::RevealPath& m);
Result<Task> handle_clear_log(AppState& s, msg::ClearLog& m);
// Takes the document now; the save dialog carries it to DiagnosticSaved.
Result<Task> handle_save_diagnostic_report(AppState& s, msg::SaveDiagnosticReport& m);
// No path: nothing. Otherwise the bundle (no arguments, the document as
// payload) is written without replacing anything.
Result<Task> handle_diagnostic_saved(AppState& s, msg::DiagnosticSaved& m);

}  // namespace velk::shell
