/*
 * Writes status texts and the capped log in AppState; both setters end in append_log, so a text is
 * logged even when the job's mode has no workspace.
 */
#include "shell/status_line.hpp"

namespace velk::shell {

void append_log(AppState& s, std::string text) {
  auto& log = s.status.log_lines;
  log.push_back(std::move(text));
  while (log.size() > kLogLimit) log.pop_front();
}

std::string start_status_text(const AppState& s) {
  return s.tools.tool_paths ? std::string(app_state_text::kPickVideo) : s.tools.tool_paths.error();
}

void set_status(AppState& s, std::string text) {
  s.status.status_text = text;
  append_log(s, std::move(text));
}

void set_job_status(AppState& s, std::string text) {
  const std::uint8_t job_mode = s.nav.job_mode;
  if (job_mode == kNoMode || job_mode == static_cast<std::uint8_t>(s.nav.active_mode)) {
    set_status(s, std::move(text));
    return;
  }
  // Looked up with find, not operator[], which would create a workspace for a mode that has none.
  auto it = s.nav.workspaces.find(static_cast<WorkflowMode>(job_mode));
  if (it != s.nav.workspaces.end()) it->second.status_text = text;
  append_log(s, std::move(text));
}

}  // namespace velk::shell
