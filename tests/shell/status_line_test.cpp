// Status line and log, job status routed to its mode's workspace.

#include "shell/status_line.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

TEST(StatusLine, TheLogKeepsTheNewestHundred) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  for (int i = 1; i <= 101; ++i) set_status(*s, "line " + std::to_string(i));
  EXPECT_EQ(s->status.log_lines.size(), 100u);
  EXPECT_EQ(s->status.log_lines.front(), "line 2");
  EXPECT_EQ(s->status.status_text, "line 101");
  for (int i = 0; i < 150; ++i) append_log(*s, "log");
  EXPECT_EQ(s->status.log_lines.size(), 100u);
  EXPECT_EQ(s->status.status_text, "line 101") << "a log line leaves the status alone";
  set_status(*s, "");
  EXPECT_EQ(s->status.status_text, "");
  EXPECT_EQ(s->status.log_lines.back(), "");
}

TEST(StatusLine, AJobOfAnotherModeWritesIntoItsWorkspace) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  s->status.status_text = "convert";
  // The job belongs to Grid while Convert is shown, so the visible line must not change.
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Grid);
  s->nav.workspaces[WorkflowMode::Grid] = Workspace{};
  set_job_status(*s, "취소 중");
  EXPECT_EQ(s->status.status_text, "convert");
  EXPECT_EQ(s->nav.workspaces[WorkflowMode::Grid].status_text, "취소 중");
  EXPECT_EQ(s->status.log_lines.back(), "취소 중");
  // Without a workspace only the log takes it; the shown mode's job sets the line.
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Reference);
  set_job_status(*s, "b");
  EXPECT_EQ(s->status.status_text, "convert");
  // Checked with contains(), since operator[] would itself add the workspace.
  EXPECT_FALSE(s->nav.workspaces.contains(WorkflowMode::Reference));
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Convert);
  set_job_status(*s, "c");
  EXPECT_EQ(s->status.status_text, "c");
  // A job without a mode writes to the shown line.
  s->nav.job_mode = kNoMode;
  set_job_status(*s, "d");
  EXPECT_EQ(s->status.status_text, "d");
}

}  // namespace
}  // namespace velk::shell
