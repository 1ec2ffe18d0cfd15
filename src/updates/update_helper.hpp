#pragma once
// The hand-over of an install or restore operation: the helper process mode
// ("--apply-update-helper <plan.json>", run from the copy "helper" in the
// operation folder), the desktop start-up gate, and the acknowledgement a
// restarted application writes into "ready.json". On this system the swap
// itself always fails, so the helper checks its plan, takes the update lock,
// records a "failed" report and exits with status 1.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "updates/update_records.hpp"

namespace velk::updates {

namespace helper_text {
inline constexpr std::string_view kPlanRequired = "업데이트 도우미 계획이 필요합니다.";
inline constexpr std::string_view kBadHelperRecord = "앱 업데이트 도우미 기록이 올바르지 않습니다.";
inline constexpr std::string_view kBadSwapPlan = "앱 교환 계획이 올바르지 않습니다.";
inline constexpr std::string_view kPreviousAppPath = "이전 앱 경로 오류";
inline constexpr std::string_view kBadBackupPath = "이전 앱 백업 경로가 올바르지 않습니다.";
inline constexpr std::string_view kUpdateInProgress =
    "앱 업데이트가 진행 중입니다. 완료 후 다시 실행해주세요.";
inline constexpr std::string_view kNoAckToken = "앱 시작 확인 토큰이 없습니다.";
inline constexpr std::string_view kAppUpdatesIsLink = "앱 업데이트 폴더가 링크입니다.";
inline constexpr std::string_view kAckPath = "앱 시작 확인 경로 오류";
inline constexpr std::string_view kAckOtherUpdate = "앱 시작 확인 경로가 현재 업데이트와 다릅니다.";
}  // namespace helper_text

inline constexpr const char* kUpdateAckVariable = "VELK_UPDATE_ACK";
inline constexpr const char* kUpdateTokenVariable = "VELK_UPDATE_TOKEN";
inline constexpr std::string_view kHelperExecutable = "helper";
inline constexpr std::string_view kBackupFolderPrefix = ".velk-app-backup-";

// One helper run on `plan_path`: the plan's checks (a failure before the lock
// is returned and nothing is written), the update lock held to the end, the
// swap and restore steps (both refused here), and the report written to the
// install record and to "result.json" (write failures ignored). Returns the
// report; its status is "failed" on this system.
Result<Report> run_update_helper(const fs::path& plan_path);
// The same with the running executable's path given.
Result<Report> run_update_helper_as(const fs::path& plan_path, const fs::path& executable);

// The swap step's ordered checks; on this system always a failure text, the
// last one "앱 설치는 현재 macOS에서 지원합니다.".
std::string apply_swap_plan(const Plan& plan);

// What the process mode prints and its exit status.
struct HelperModeOutcome {
  int status = 1;
  std::optional<std::string> stdout_line;
  std::optional<std::string> stderr_line;
};
// The process mode: `args` are the arguments after "--apply-update-helper".
// The report as one compact JSON line for standard output (status 0 only for
// "installed" or "restored", else 1), an error text for standard error
// (status 1), or "업데이트 도우미 계획이 필요합니다." for any argument count
// but one (status 1). The entry function prints the lines.
HelperModeOutcome run_update_helper_mode(const std::vector<std::string>& args);

// The start-up gate before the desktop window: passes outside a
// "VELK Zedodar.app" bundle and for a start that matches VELK_UPDATE_ACK and
// VELK_UPDATE_TOKEN; otherwise fails with "앱 업데이트가 진행 중입니다. 완료
// 후 다시 실행해주세요." while anyone holds the update lock exclusively. It
// only tests the lock (shared, non-waiting) and never creates the lock file.
Result<void> confirm_update_start();
// The same with the running executable's path given.
Result<void> confirm_update_start_as(const fs::path& executable);

// Writes this process's HelperRecord into the VELK_UPDATE_ACK path when that
// path is "ready.json" in a real (not linked) operation folder named after
// VELK_UPDATE_TOKEN below the state folder's app-updates/operations.
// Succeeds at once without VELK_UPDATE_ACK.
Result<void> verify_restarted_app();

}  // namespace velk::updates
