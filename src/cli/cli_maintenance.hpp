#pragma once
// The tool, update and report commands of the command line: `tools`,
// `repair-tools`, the six app-update commands and `report`. Each handler
// runs on the caller's thread, returns its result object or a ready-to-show
// message, and prints nothing; progress lines go to the run's sender.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/cli_args.hpp"
#include "engine/process.hpp"
#include "updates/update_records.hpp"

namespace velk::cli {

namespace maintenance_text {
inline constexpr std::string_view kToolsUnavailable = "실행할 수 없는 미디어 도구가 있습니다.";
inline constexpr std::string_view kToolsUnavailableCode = "VELK_TOOL_UNAVAILABLE";
inline constexpr std::string_view kStartupFailedCode = "VELK_APP_STARTUP_FAILED";
inline constexpr std::string_view kRepairLogPrefix = "도구 복구: ";
inline constexpr std::string_view kUpdateLogPrefix = "앱 업데이트: ";
inline constexpr std::string_view kCancelled = "취소됨";
inline constexpr std::string_view kReportFileNeeded = "--report-file이 필요합니다.";
}  // namespace maintenance_text

// One progress text of a tool repair.
using RepairLog = std::function<void(std::string_view text)>;

// Repairs the tools (`rollback` false: downloads `target`, a tool name or
// "all", from the tool server at `base_url`) or returns to the previous tool
// generation (`rollback` true; target and address unused) in the state
// folder, and returns the receipt as JSON. Caller's thread; stops with its
// own message once `cancel` is set.
using RepairTools = std::function<Result<nlohmann::json>(
    const std::filesystem::path& state_folder, const std::string& target,
    const std::string& base_url, bool rollback, const CancelFlag& cancel, const RepairLog& log)>;

// One stage of an app installation and how far it is (0 to 1).
using AppUpdateProgress = std::function<void(std::string_view stage, float fraction)>;

// Completes a pending installation: records the restart choice and returns
// the installation's report.
using CompleteAppChange = std::function<Result<updates::Report>(bool restart)>;

// The app-update operations the installation commands call.
struct AppUpdateServices {
  // Starts an install (receipt given) or a rollback (receipt nullopt) of the
  // app at `app`; returns the pending operation.
  std::function<Result<CompleteAppChange>(
      const std::filesystem::path& state_folder,
      const std::optional<std::filesystem::path>& receipt, const std::filesystem::path& app,
      const CancelFlag& cancel, const AppUpdateProgress& progress)>
      begin_change;
  // Recovers an interrupted installation and returns its report.
  std::function<Result<updates::Report>(const std::filesystem::path& state_folder,
                                        const std::filesystem::path& app, const CancelFlag& cancel)>
      recover;
  // The last installation's report, nullopt when there is none.
  std::function<Result<std::optional<updates::Report>>(const std::filesystem::path& state_folder,
                                                       const std::filesystem::path& app)>
      read_intent;
};

// The operations of this build: on this system install, rollback and
// recovery check the app path and the lock, then refuse.
AppUpdateServices default_app_update_services();

// The tool server address rule: the update address rule, and neither a
// fragment nor a query (even an empty "?" or "#").
Result<void> check_tool_server_url(std::string_view address);

// The tool server address of repair-tools: the first --binary-base-url,
// else HLVRX_BINARY_BASE_URL when set and valid UTF-8 (empty kept), else the
// built-in address.
std::string cli_tool_server_address(const CliInvocation& invocation);

// `tools`: the health records of all six tools, of one, or of one exact
// executable; `ok` false with exitCode 1 when any is unusable.
Result<nlohmann::json> run_tools_command(const CliInvocation& invocation, const CancelFlag& cancel);

// `repair-tools`: state folder, address, address check, then the plan
// (--dry-run) or `repair` with "도구 복구: " log lines. An empty `repair`
// fails with `not_built` after the plan decision.
Result<nlohmann::json> run_repair_tools_command(const CliInvocation& invocation,
                                                const CancelFlag& cancel,
                                                const ProgressSender& progress,
                                                const RepairTools& repair,
                                                std::string_view not_built);

// `check-update`, `prepare-update`, `install-update`, `rollback-update`,
// `update-status` and `recover-update`.
Result<nlohmann::json> run_update_command(const CliInvocation& invocation, const CancelFlag& cancel,
                                          const ProgressSender& progress,
                                          const AppUpdateServices& services);

// The result of a finished installation command: `ok` false,
// "VELK_APP_STARTUP_FAILED" and exitCode 1 when the report's status is
// "rolled-back".
nlohmann::json cli_installation_result(std::string_view command, const updates::Report& report);

// The bundle writer `report` uses: (report file as given, arguments,
// payload) -> {report, reportFile}.
using BugBundleWriter = std::function<Result<nlohmann::json>(
    const std::string&, const std::vector<std::string>&, const nlohmann::json&)>;

// `report`: builds the payload from the options and writes it through
// `write` (also with --dry-run), which must not be empty.
Result<nlohmann::json> run_report_command(const CliInvocation& invocation,
                                          const BugBundleWriter& write);

}  // namespace velk::cli
