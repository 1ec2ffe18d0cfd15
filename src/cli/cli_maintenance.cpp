/*
 * Carries out the tool check, tool repair, app update and bug report commands and shapes their
 * outcomes as JSON. run_update_command sends the two manifest commands to their own functions and
 * the rest to run_installation, where an app path is settled before anything else is decided.
 * Repairing, changing the app and writing the bundle go through functions passed in by the caller,
 * and a dry run returns before those are called. A failed Result means the command gave no answer;
 * unhealthy tools or a rolled-back update are answers, with ok false and exitCode 1 inside the
 * JSON.
 */
#include "cli/cli_maintenance.hpp"

#include <array>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/tool_health.hpp"
#include "net/url.hpp"
#include "records/state_store.hpp"
#include "updates/app_install.hpp"
#include "updates/tool_repair.hpp"
#include "updates/update_check.hpp"

namespace velk::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One unavailable tool makes the whole answer unhealthy: records available, unavailable, available
// give healthy false and exitCode 1, with all three still listed. A record that cannot be turned
// into JSON fails the command instead.
Result<json> tool_records_result(const std::vector<tools::Health>& records) {
  json list = json::array();
  bool healthy = true;
  for (const tools::Health& h : records) {
    auto record = tools::health_to_json(h);
    if (!record) return fail(std::move(record).error());
    list.push_back(json(*record));
    healthy = healthy && h.available;
  }
  return json{
      {"command", "tools"},
      {"error", healthy ? json(nullptr) : json(maintenance_text::kToolsUnavailable)},
      {"errorCode", healthy ? json(nullptr) : json(maintenance_text::kToolsUnavailableCode)},
      {"exitCode", healthy ? 0 : 1},
      {"healthy", healthy},
      {"ok", healthy},
      {"tools", std::move(list)}};
}

// The shown manifest address: checked, then without its query.
Result<std::string> checked_manifest_address(const std::string& address) {
  auto url = updates::check_update_url(address);
  if (!url) return fail(std::move(url).error());
  // Dropping the query keeps its parameters out of the printed answer.
  return url->text_without_query();
}

std::string manifest_address(const CliInvocation& inv) {
  if (auto given = inv.option_value("update-manifest-url")) return *given;
  return updates::update_manifest_url();
}

Result<json> run_check_update(const CliInvocation& inv, const CancelFlag& cancel) {
  const std::string address = manifest_address(inv);
  // The address is checked before the dry run is considered, so a bad one fails there too. The
  // real request below uses the full address, query included; the shortened form is for display.
  auto shown = checked_manifest_address(address);
  if (!shown) return fail(std::move(shown).error());
  if (inv.option_flag("dry-run")) {
    return json{{"command", "check-update"},
                {"dryRun", true},
                {"manifestUrl", *shown},
                {"networkRequested", false},
                {"ok", true}};
  }
  auto status = updates::check_for_update(address, cancel);
  if (!status) return fail(std::move(status).error());
  return json{{"command", "check-update"},
              {"ok", true},
              {"release", json(updates::update_status_json(*status))}};
}

// Outside a dry run this ends in a failure, but the address is checked first, so a bad address is
// reported ahead of the unsupported message.
Result<json> run_prepare_update(const CliInvocation& inv) {
  auto shown = checked_manifest_address(manifest_address(inv));
  if (!shown) return fail(std::move(shown).error());
  if (inv.option_flag("dry-run")) {
    return json{{"appModified", false},  {"command", "prepare-update"}, {"dryRun", true},
                {"manifestUrl", *shown}, {"networkRequested", false},   {"ok", true}};
  }
  // Preparing a package needs the macOS bundle: refused before any request.
  return fail(std::string(updates::install_text::kPrepareUnsupported));
}

Result<json> run_installation(const CliInvocation& inv, const CancelFlag& cancel,
                              const ProgressSender& progress, const AppUpdateServices& services) {
  const std::string& command = inv.command;
  const fs::path state = state::state_dir();
  // Called on the spot so that both sources end in one Result. An explicit --app-path wins and is
  // made absolute; otherwise the running app is located. Failing here stops dry runs as well.
  Result<fs::path> app = [&]() -> Result<fs::path> {
    if (auto given = inv.option_value("app-path")) return absolute_cli_path(*given);
    return updates::locate_running_app();
  }();
  if (!app) return fail(std::move(app).error());
  const auto receipt = inv.option_value("prepared-receipt");
  const bool restart = inv.option_flag("restart-update");
  if (inv.option_flag("dry-run")) {
    return json{{"appModified", false},
                {"command", command},
                {"dryRun", true},
                {"ok", true},
                {"preparedReceipt", receipt ? json(*receipt) : json(nullptr)},
                {"restart", restart},
                {"target", paths::to_text(*app)}};
  }
  if (command == "update-status") {
    // Two layers: the outer Result tells whether reading worked, the inner optional whether an
    // intent exists. No intent is a success with installation null.
    auto intent = services.read_intent(state, *app);
    if (!intent) return fail(std::move(intent).error());
    return json{{"command", command},
                {"installation", *intent ? json(updates::report_to_json(**intent)) : json(nullptr)},
                {"ok", true}};
  }
  if (command == "recover-update") {
    auto report = services.recover(state, *app, cancel);
    if (!report) return fail(std::move(report).error());
    return cli_installation_result(command, *report);
  }
  // Holds progress by reference, so it must not outlive this call. Each stage sends two events,
  // the log line first and then the fraction.
  const AppUpdateProgress update_progress = [&progress](std::string_view stage, float fraction) {
    progress.send(event::Log{std::string(maintenance_text::kUpdateLogPrefix) + std::string(stage)});
    progress.send(event::Progress{fraction});
  };
  // Whether this optional is set tells begin_change to install or to roll back. It is set for
  // install-update even when the option is absent, so a missing receipt cannot turn an install
  // into a rollback.
  std::optional<fs::path> receipt_path;
  if (command == "install-update") receipt_path = fs::path(receipt.value_or(""));
  auto pending = services.begin_change(state, receipt_path, *app, cancel, update_progress);
  if (!pending) return fail(std::move(pending).error());
  // begin_change returns a function that completes the change, and that function takes no cancel
  // flag. This is therefore the last point where a cancel is noticed here; the completion is then
  // not called.
  if (cancel.is_set()) return fail(std::string(maintenance_text::kCancelled));
  auto report = (*pending)(restart);
  if (!report) return fail(std::move(report).error());
  return cli_installation_result(command, *report);
}

}  // namespace

// Reduces the parsed address to success or its message. The updates:: qualifier is needed: without
// it the name would resolve to this function and recurse.
Result<void> check_tool_server_url(std::string_view address) {
  auto url = updates::check_tool_server_url(address);
  if (!url) return fail(std::move(url).error());
  return ok();
}

std::string cli_tool_server_address(const CliInvocation& inv) {
  if (auto given = inv.option_value("binary-base-url")) return *given;
  return updates::tool_server_url();
}

// Without --tool all media tools are checked and --tool-path plays no part. A single tool goes
// through the same list builder, so readers meet one shape in both cases.
Result<json> run_tools_command(const CliInvocation& inv, const CancelFlag& cancel) {
  const auto tool = inv.option_value("tool");
  const auto path = inv.option_value("tool-path");
  if (!tool) {
    auto all = tools::check_all_media_tools(cancel);
    if (!all) return fail(std::move(all).error());
    return tool_records_result(*all);
  }
  auto one = path ? tools::check_explicit_tool(*tool, fs::path(*path), cancel)
                  : tools::check_media_tool(*tool, cancel);
  if (!one) return fail(std::move(one).error());
  return tool_records_result({std::move(*one)});
}

Result<json> run_repair_tools_command(const CliInvocation& inv, const CancelFlag& cancel,
                                      const ProgressSender& progress, const RepairTools& repair,
                                      std::string_view not_built) {
  const fs::path state = state::state_dir();
  const std::string address = cli_tool_server_address(inv);
  if (auto checked = check_tool_server_url(address); !checked) return fail(checked.error());
  const bool rollback = inv.option_flag("rollback-tools");
  const std::string target = inv.option_value_or("tool", "all");
  if (inv.option_flag("dry-run")) {
    return json{{"baseUrl", address},   {"command", "repair-tools"},
                {"dryRun", true},       {"ok", true},
                {"rollback", rollback}, {"stateDirectory", paths::to_text(state)},
                {"target", target}};
  }
  // Tested after the dry run, so a dry run answers even when no repair function was supplied;
  // not_built is the message for that case.
  if (!repair) return fail(std::string(not_built));
  const RepairLog log = [&progress](std::string_view text) {
    progress.send(event::Log{std::string(maintenance_text::kRepairLogPrefix) + std::string(text)});
  };
  auto receipt = repair(state, target, address, rollback, cancel, log);
  if (!receipt) return fail(std::move(receipt).error());
  return json{{"command", "repair-tools"}, {"ok", true}, {"receipt", std::move(*receipt)}};
}

// The status alone decides the outcome: "rolled-back" gives ok false, exitCode 1 and the startup
// failure code, and any other status gives ok true and 0. The report's own error text is copied in
// both cases.
json cli_installation_result(std::string_view command, const updates::Report& report) {
  const bool rolled_back = report.status == "rolled-back";
  return json{
      {"command", command},
      {"error", report.error ? json(*report.error) : json(nullptr)},
      {"errorCode", rolled_back ? json(maintenance_text::kStartupFailedCode) : json(nullptr)},
      {"exitCode", rolled_back ? 1 : 0},
      {"installation", updates::report_to_json(report)},
      {"ok", !rolled_back}};
}

Result<json> run_update_command(const CliInvocation& inv, const CancelFlag& cancel,
                                const ProgressSender& progress, const AppUpdateServices& services) {
  if (inv.command == "check-update") return run_check_update(inv, cancel);
  if (inv.command == "prepare-update") return run_prepare_update(inv);
  return run_installation(inv, cancel, progress, services);
}

AppUpdateServices default_app_update_services() {
  AppUpdateServices services;
  // A set receipt selects installing, an unset one rolling back. If that entry fails, its message
  // is returned at once; if it succeeds, the caller gets a completion that ignores the restart
  // choice and answers with the unsupported message.
  services.begin_change = [](const fs::path& state, const std::optional<fs::path>& receipt,
                             const fs::path& app, const CancelFlag& cancel,
                             const AppUpdateProgress& progress) -> Result<CompleteAppChange> {
    // The entries of this system report stages without a fraction.
    const updates::InstallProgress stages = [&progress](std::string_view stage) {
      progress(stage, 0.0f);
    };
    Result<void> started = receipt
                               ? updates::install_update_cmd(state, *receipt, app, cancel, stages)
                               : updates::rollback_update_cmd(state, app, cancel, stages);
    if (!started) return fail(std::move(started).error());
    // Recording a plan exists only where installing does.
    return CompleteAppChange([](bool) -> Result<updates::Report> {
      return fail(std::string(updates::install_text::kInstallUnsupported));
    });
  };
  services.recover = [](const fs::path& state, const fs::path& app,
                        const CancelFlag&) -> Result<updates::Report> {
    // This entry yields only success or an error, so there is no report to pass on: its own error
    // comes first, and after a success the unsupported message is returned.
    Result<void> recovered = updates::recover_update_cmd(state, app);
    if (!recovered) return fail(std::move(recovered).error());
    return fail(std::string(updates::install_text::kInstallUnsupported));
  };
  services.read_intent = [](const fs::path& state, const fs::path& app) {
    return updates::read_update_intent(state, app);
  };
  return services;
}

// The payload is built completely before write is called, so a path that cannot be made absolute
// fails the command before the writer runs.
Result<json> run_report_command(const CliInvocation& inv, const BugBundleWriter& write) {
  const auto file = inv.option_value("report-file");
  if (!file) return fail(std::string(maintenance_text::kReportFileNeeded));
  // An option that was not given becomes an empty text, not a failure, so the input and output
  // keys are present in every bundle. The logs value is taken as typed, without being made
  // absolute.
  auto attachment = [&inv](const char* option) -> Result<std::string> {
    auto value = inv.option_value(option);
    if (!value) return std::string();
    auto abs = absolute_cli_path(*value);
    if (!abs) return fail(std::move(abs).error());
    return paths::to_text(*abs);
  };
  json payload = json::object();
  payload["ok"] = true;
  payload["kind"] = "bug-bundle";
  payload["issue"] = inv.option_value_or("issue", "");
  payload["reproductionCommand"] = inv.option_value_or("cmd", "");
  auto report_file = absolute_cli_path(*file);
  if (!report_file) return fail(std::move(report_file).error());
  payload["reportFile"] = paths::to_text(*report_file);
  json attachments = json::object();
  attachments["logs"] = inv.option_value_or("logs", "");
  for (const char* option : {"input", "output"}) {
    auto path = attachment(option);
    if (!path) return fail(std::move(path).error());
    attachments[option] = std::move(*path);
  }
  payload["attachments"] = std::move(attachments);
  payload["reproSteps"] = inv.option_value_or("steps", "");
  payload["note"] = inv.option_value_or("note", "");
  // The command line of this run, as the bundle records it at its top level.
  std::string command_line = paths::file_name(platform::executable_path());
  // The arguments already include the command word, so an executable named velk run with report
  // and --issue x gives "velk report --issue x". They are joined by single spaces without quoting.
  for (const std::string& argument : inv.arguments) command_line += " " + argument;
  payload["command"] = std::move(command_line);
  auto written = write(*file, inv.arguments, payload);
  if (!written) return fail(std::move(written).error());
  json result = std::move(*written);
  // Set after the writer's answer is taken over, so these two keys replace any of the same name in
  // it. The writer must return an object or null; indexing another JSON kind by key throws.
  result["ok"] = true;
  result["command"] = "report";
  return result;
}

}  // namespace velk::cli
