#pragma once
// The command line: one run from the raw arguments to the exit status
// (run_cli), the dispatch of a validated command to its handler
// (run_cli_command), the HTTP API's two reuse entries, and the information
// commands.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "cli/cli_args.hpp"
#include "cli/cli_inspect.hpp"
#include "cli/cli_maintenance.hpp"
#include "cli/cli_print.hpp"
#include "cli/conversion_request.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace velk::cli {

// The failure of one command: a ready-to-show message, nothing else.
struct CliFailure {
  std::string message;
};

// A command's result object, or its failure.
using CliCommandResult = std::variant<nlohmann::json, CliFailure>;

// The download services of the reference subsystem, wired by the caller.
// An empty function makes the download command fail with
// "지원하지 않는 명령입니다.".
struct DownloadServices {
  // A reference video (with an optional start/end range in seconds) into
  // the folder; returns what was downloaded.
  std::function<Result<std::filesystem::path>(
      const tools::ToolPaths& tools, const std::string& link, const std::string& quality,
      const std::filesystem::path& folder, std::optional<std::pair<double, double>> range,
      bool low_threads, const CancelFlag& cancel, const ProgressSender& progress)>
      download_reference_video;
  // A segment of a linked video encoded into `output` (a GIF here).
  std::function<Result<std::filesystem::path>(
      const tools::ToolPaths& tools, const std::string& link, double start, double end,
      const std::filesystem::path& output, const EncodeSettings& settings, const CancelFlag& cancel,
      const ProgressSender& progress)>
      export_link_segment;
};

// What the command line uses of other subsystems, wired by the caller (the
// program entry uses default_cli_services()). An empty function is a
// subsystem that is not part of this build; each use says what happens then.
struct CliServices {
  CliAddressChecks checks;  // empty checks accept every address
  InspectServices inspect;
  // Reads the bytes of a batch-report.json and returns its JSON tree; empty:
  // the report keys are left out of a failure.
  std::function<Result<nlohmann::json>(std::string_view bytes)> read_batch_report;
  // Writes a diagnostic bundle (report path, the run's arguments, payload)
  // and returns {report, reportFile}; empty: the write fails with a message.
  std::function<Result<nlohmann::json>(const std::string&, const std::vector<std::string>&,
                                       const nlohmann::json&)>
      write_bug_bundle;
  // Repairs or rolls back the media tools (repair-tools); empty: the command
  // fails as not part of this build once its plan decision is passed.
  RepairTools repair_tools;
  // The app-update operations of the installation commands.
  AppUpdateServices app_updates;
  DownloadServices downloads;  // the download command's services
};

// The services of the subsystems linked into this build.
CliServices default_cli_services();

// Runs one invocation: parse, validate, run with a cancel flag that SIGINT
// and SIGTERM set, a printer thread for progress on standard error, then one
// result on standard output. Returns the exit status (0, 1, 64 or the
// result's own exitCode). Main thread only; installs the interrupt handler.
int run_cli(const std::vector<std::string>& arguments, const CliServices& services);

// Runs a parsed and validated command on the caller's thread and returns its
// result object or failure; prints nothing. Long operations stop with
// "취소됨" once `cancel` is set.
CliCommandResult run_cli_command(const CliInvocation& invocation, const CancelFlag& cancel,
                                 const ProgressSender& progress, const CliServices& services);

// The HTTP API's download entry: parse, validate and run with the server's
// flag and sender; a parse or validation error is a CliFailure. Prints nothing.
CliCommandResult api_run_cli_download(const std::vector<std::string>& arguments,
                                      const CancelFlag& cancel, const ProgressSender& progress,
                                      const CliServices& services);
// The same for convert-by-paths, with the managed-placement flag cleared
// right after parsing.
CliCommandResult api_run_cli_convert(const std::vector<std::string>& arguments,
                                     const CancelFlag& cancel, const ProgressSender& progress,
                                     const CliServices& services);

// The exit status of a successful run's result: its integer exitCode (low
// 32 bits), else 1 when `ok` is false, else 0.
int cli_exit_status(const nlohmann::json& result);

// The printed result of a failed command: error code by command word, the
// published folder and its batch report when the printer saw an OutputPath,
// and the diagnostic bundle when one is asked for (its failure only adds
// reportError and warnings).
nlohmann::json cli_command_failure_result(const CliInvocation& invocation,
                                          const CliFailure& failure, const PrinterSummary& summary,
                                          const CliServices& services);

// The errorCode of a failed command, chosen by its command word.
std::string_view cli_error_code(std::string_view command);

// The fixed help text (35 lines, each ending with a line break).
std::string_view cli_help_text();

// The four information results.
nlohmann::json cli_help_result();
nlohmann::json cli_version_result();
nlohmann::json cli_capabilities_result();
nlohmann::json cli_presets_result();

// The time part of a clip name: "01m05_250s" for 65.25 seconds, "60m00s"
// for 3600; negative and not-a-number times give "00m00s".
std::string cli_clip_time_text(double seconds);
// The parent folder of a path argument made absolute; nullopt for a root.
Result<std::optional<std::filesystem::path>> cli_output_parent(std::string_view path_text);

// The GIF part of a media plan: {fps, loop, quality, width}; quality is the
// first --gif-quality value as given ("balanced" when absent), width null
// when no width is set.
nlohmann::json cli_gif_plan(const OptionMap& options, std::uint32_t gif_fps, bool gif_loop,
                            std::optional<std::uint32_t> width);

}  // namespace velk::cli
