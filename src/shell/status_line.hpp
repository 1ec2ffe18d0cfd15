#pragma once
// The status line and the log: every status text also enters the log, which
// keeps the newest 100. A job that runs in a mode other than the shown one
// writes its status into that mode's workspace. GUI thread only.

#include <string>

#include "shell/app_state.hpp"

namespace velk::shell {

// The status line of a mode shown for the first time (and at start-up): the
// invitation to pick a video, or why the tools cannot run.
std::string start_status_text(const AppState& s);
// The shown mode's status line becomes `text`; `text` enters the log.
void set_status(AppState& s, std::string text);
// The running job's status: the status line when the job belongs to the shown
// mode or to none; otherwise the job mode's workspace (when it has one), and
// the log in every case.
void set_job_status(AppState& s, std::string text);
// Appends one log line (not the status line), keeping the newest kLogLimit.
void append_log(AppState& s, std::string text);

}  // namespace velk::shell
