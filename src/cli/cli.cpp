/*
 * Takes one command line from raw arguments to an exit status: parse, validate, dispatch, print.
 * run_cli is the full path, with one thread printing progress and another turning an interrupt
 * into cancellation while a command runs. The api_run functions share the parsing, validation and
 * dispatch but hand the outcome back unprinted. A command yields either a JSON result or a
 * CliFailure, and run_cli expands the latter into a JSON object, with batch counts and a
 * diagnostic report where they apply. Work done by other modules is reached through CliServices,
 * which default_cli_services fills with the real implementations.
 */
#include "cli/cli.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/identity.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "cli/cli_media.hpp"
#include "cli/cli_presets.hpp"
#include "cli/cli_print.hpp"
#include "downloads/reference_link.hpp"
#include "engine/probe.hpp"
#include "engine/sequence.hpp"
#include "engine/tool_health.hpp"
#include "records/batch_report.hpp"
#include "updates/diagnostics.hpp"
#include "updates/tool_repair.hpp"
#include "updates/update_check.hpp"

namespace velk::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kMsgNotInBuild = "이 빌드에는 아직 포함되지 않은 명령입니다: {command}";
constexpr std::string_view kMsgBundleNotInBuild =
    "이 빌드에는 아직 진단 보고서 기능이 포함되지 않았습니다.";
constexpr std::string_view kMsgBundleWarning = "진단 보고서를 저장하지 못했습니다: {error}";

constexpr std::string_view kUsageError = "VELK_USAGE_ERROR";
constexpr std::string_view kJsonProgressConflict = "VELK_JSON_PROGRESS_CONFLICT";
// A relative name, used when --bug-report is given without --report-file.
constexpr std::string_view kDefaultReportFile = "hlvrx-cli-report.json";
constexpr std::string_view kBatchReportName = "batch-report.json";
// 8 MiB. A larger report counts as unreadable, and the failure result then goes out without the
// job counts.
constexpr std::uint64_t kBatchReportLimit = 8388608;
// Serves both as the process exit status and as the "exitCode" field of a usage failure, so the
// two agree.
constexpr int kUsageStatus = 64;

// Besides being the answer to "help", this text is embedded in the agent guide through
// cli_help_text, so an edit here changes both.
constexpr std::string_view kHelpText = R"HELP(VELK Zedodar

Commands: help, version, capabilities, presets, inspect, convert, grid, download, scenes, report, tools, repair-tools, check-update, prepare-update, install-update, rollback-update, update-status, recover-update
HTTP mode: serve --help
Original --convert / --grid / --download forms are also accepted.

--input <path> [path...]   Input media (paths with spaces must be quoted)
--type <conversion>       video-to-mp4 | seq-to-mp4 | video-to-seq | clip-to-gif | aces-to-png | mov-to-aces | exr-extract
--output <path>           Exact new output file or folder
--out-dir <directory>     Parent output directory
--start <time> --end <time>  Seconds or HH:MM:SS.mmm
--format <mp4|mov|gif> --video-codec <h264|h265> --crf <0..51>
--output-format <png|jpg|exr|gif> --framerate <fps> (alias: --fps) --start-frame <number>
--jpg-quality <1..100> (alias: --jpeg) --gif-width <pixels|original>
--gif-fps <fps> --gif-quality <balanced|small|smooth> --gif-loop <true|false>
--workers <1..16> --retries <0..3>
--ocio <config> --in-space <name> --out-space <name> --plane <name> --extract-all
--iconvert <path>        Legacy plan compatibility; original v1.1.11 uses OCIO/OIIO
--cols <n> --rows <n> --cell-width <pixels> --cell-height <pixels>
--burn-in --timecode --frame-num --background <black|white|#RRGGBB>
--url <public video URL> --quality <best|bestvideo|bestaudio|1080|720|480|360>
--threshold <0.01..0.99> --min-scene-length <seconds>
--json                  One JSON result on stdout; progress/logs on stderr
--jsonl-progress        JSON log records on stderr; incompatible with --json
--dry-run               Inspect a plan without creating output
tools (alias: --check-tools) Execute version/help probes for all six media tools
--tool <name> [--tool-path <path>] Check one tool or an exact executable without fallback
repair-tools [--tool <name|all>] [--binary-base-url <HTTPS URL>] [--rollback-tools]
check-update [--update-manifest-url <HTTPS URL>] Read-only release check
prepare-update [--update-manifest-url <HTTPS URL>] Download and verify native Mac update
install-update --prepared-receipt <path> [--app-path <VELK Zedodar.app>] [--restart-update]
rollback-update | update-status | recover-update [--app-path <VELK Zedodar.app>]
--report-file <new.json> Write a local diagnostic report (also on command failure)
--issue <text> --cmd <text> --logs <text> --steps <text> --note <text>
--bug-report            On failure, save --report-file or ./hlvrx-cli-report.json
)HELP";

// The sizes of these arrays are written by hand. One that is too small does not compile, but one
// that is too large leaves empty strings at the end, and they would appear in the capabilities
// output.
constexpr std::array<std::string_view, 17> kCapabilityCommands = {
    "version",        "capabilities", "presets",        "inspect",        "convert",
    "grid",           "download",     "scenes",         "report",         "tools",
    "repair-tools",   "check-update", "prepare-update", "install-update", "rollback-update",
    "recover-update", "update-status"};
constexpr std::array<std::string_view, 7> kConversionTypes = {
    "video-to-mp4", "seq-to-mp4",  "video-to-seq", "clip-to-gif",
    "aces-to-png",  "mov-to-aces", "exr-extract"};
constexpr std::array<std::string_view, 7> kLegacyFlags = {
    "--version", "--presets", "--inspect", "--convert", "--grid", "--download", "--report"};
constexpr std::array<std::string_view, 14> kInputFormats = {"mp4",  "mov", "m4v",  "webm", "mkv",
                                                            "avi",  "jpg", "jpeg", "png",  "exr",
                                                            "tiff", "tif", "tga",  "dpx"};
constexpr std::array<std::string_view, 7> kOutputFormats = {"mp4", "mov",  "gif", "png",
                                                            "jpg", "jpeg", "exr"};
constexpr std::array<std::string_view, 8> kSequenceFormats = {"jpg",  "jpeg", "png", "exr",
                                                              "tiff", "tif",  "tga", "dpx"};

template <std::size_t N>
json text_array(const std::array<std::string_view, N>& words) {
  // Starting from json::array() makes an empty list come out as [] and not as null.
  json out = json::array();
  for (std::string_view w : words) out.push_back(w);
  return out;
}

CliFailure not_in_build(std::string_view command) {
  // The repair-tools branch of run_cli_command uses only the message of this failure; it passes it
  // along with the repair service.
  return CliFailure{fmt::format(fmt::runtime(kMsgNotInBuild), fmt::arg("command", command))};
}

CliCommandResult command_result(Result<json> result) {
  if (!result) return CliFailure{std::move(result).error()};
  return std::move(*result);
}

CliCommandResult run_media_handler(const CliInvocation& inv, const CancelFlag& cancel,
                                   const ProgressSender& progress,
                                   const DownloadServices& downloads) {
  return handle_media_command(inv, cancel, progress, downloads);
}

// The information commands: they report no progress and run no tool.
bool answers_at_once(const std::string& command) {
  // A command named here runs with an empty ProgressSender and without the interrupt relay. One
  // that begins to report progress or to take long has to leave this list, or its progress is lost
  // and an interrupt does not reach it.
  return command == "help" || command == "version" || command == "capabilities" ||
         command == "presets";
}

// Copies the process-wide interrupt flag (set by the stop signals'
// handler) into the run's cancel flag while the command runs. It sleeps on
// the handler's wake-up descriptor and one of its own that ends it; without
// them it looks at the flag every 10 ms.
class InterruptRelay {
 public:
  explicit InterruptRelay(CancelFlag cancel)
      : cancel_(std::move(cancel)), stop_fd_(platform::make_wake_fd()) {
    // The thread starts in the constructor body, after every other member has been built, because
    // loop() uses the descriptor, the mutex and the condition variable at once.
    thread_ = std::thread([this] { loop(); });
  }
  // Ends whichever wait the thread is in: the flag and the notification wake the timed loop, the
  // descriptor wakes poll. The flag is set under the mutex so that the change cannot fall between
  // the loop's test of it and its wait. The descriptor is closed only after the join, since the
  // thread may be polling it until then.
  ~InterruptRelay() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (stop_fd_ >= 0) platform::wake_fd_signal(stop_fd_);
    thread_.join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }
  InterruptRelay(const InterruptRelay&) = delete;
  InterruptRelay& operator=(const InterruptRelay&) = delete;

 private:
  void loop() {
    const int interrupt_fd = platform::interrupt_wake_fd();
    // A true return means the relay was told to end. A missing descriptor or a failed poll falls
    // through to the timed loop below.
    if (interrupt_fd >= 0 && stop_fd_ >= 0 && wait_on_descriptors(interrupt_fd)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (platform::interrupt_requested()) cancel_.set();
      // wait_for releases the mutex while it sleeps, which is what lets the destructor set stop_.
      wake_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  // Until the relay ends; false when poll fails (the caller looks instead).
  bool wait_on_descriptors(int interrupt_fd) {
    // The relay's own descriptor comes first so that lowering the count to 1 drops the interrupt
    // descriptor and keeps the one that ends the wait.
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
    nfds_t watched = 2;
    for (;;) {
      // The flag is tested before each poll, so an interrupt that arrived before this thread
      // started is passed on without waiting for another event.
      if (platform::interrupt_requested()) {
        cancel_.set();
        // The handler's descriptor stays readable: from here on only the end.
        watched = 1;
      }
      const int n = ::poll(fds, watched, -1);
      // A signal can break off poll with EINTR. That is no failure: the loop goes round and looks
      // at the flag again.
      if (n < 0 && errno != EINTR) return false;
      if (n > 0 && (fds[0].revents & POLLIN) != 0) return true;
    }
  }

  CancelFlag cancel_;
  // Negative when no descriptor could be made; the timed loop then does the work, and stop_ alone
  // ends it.
  int stop_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_. Only the timed loop reads it; the poll loop learns of the end through
  // stop_fd_.
  bool stop_ = false;
  std::thread thread_;
};

// This test and the next one work on raw arguments. run_cli needs them to choose the output format
// when parsing fails and there is no invocation to ask.
bool argument_selects_jsonl(const std::string& a) {
  return a == "--jsonl-progress" || a == "--jsonl-progress=true";
}

bool argument_selects_json(const std::string& a) {
  // rfind with position 0 is a "starts with" test, so whatever value follows "--json=" counts as a
  // request for JSON.
  return a == "--json" || a == "--exit-json" || a.rfind("--json=", 0) == 0 ||
         a.rfind("--exit-json=", 0) == 0;
}

json usage_failure(std::string_view command, const std::string& message, bool conflict) {
  return json{{"command", command},
              {"error", message},
              {"errorCode", conflict ? kJsonProgressConflict : kUsageError},
              {"exitCode", kUsageStatus},
              {"ok", false}};
}

int print_usage_failure(const json& result, bool json_mode, bool jsonl_mode) {
  // The extra JSON line is written only when --jsonl-progress stands alone. With both flags, the
  // result object is the only output.
  if (jsonl_mode && !json_mode) print_jsonl_error(result);
  print_cli_result(result, json_mode || jsonl_mode);
  return kUsageStatus;
}

// An "exitCode" in the result wins over "ok": {"exitCode": 3, "ok": false} gives 3, while {"ok":
// false} alone gives 1. A result that is not an object, or has neither field, counts as success.
int success_status_of(const json& result) {
  if (!result.is_object()) return 0;
  auto code = result.find("exitCode");
  if (code != result.end()) {
    // nlohmann's is_number_integer is true for unsigned numbers as well, so the second test
    // singles out the signed ones. Both kinds occur: an int literal is stored signed, while a
    // non-negative number parsed from text is stored unsigned.
    if (code->is_number_integer() && !code->is_number_unsigned()) {
      // Only the low 32 bits are kept: -1 stays -1, and 4294967299 would become 3.
      return static_cast<int>(static_cast<std::uint32_t>(code->get<std::int64_t>()));
    }
    // An unsigned value above the signed 64-bit maximum is ignored here, and "ok" decides instead.
    if (code->is_number_unsigned() &&
        code->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<int>(static_cast<std::uint32_t>(code->get<std::uint64_t>()));
    }
  }
  auto ok = result.find("ok");
  if (ok != result.end() && ok->is_boolean() && !ok->get<bool>()) return 1;
  return 0;
}

// At most `limit` bytes of a file; nullopt when it cannot be read or holds more.
std::optional<std::string> read_file_within(const fs::path& p, std::uint64_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so a file of exactly `limit` bytes can be told from
  // a longer one. With a limit of 8388608, reading 8388609 bytes means the file is too large.
  std::string bytes(static_cast<std::size_t>(limit) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the eof and fail bits, which is the normal case. Only
  // bad() marks a real read error.
  if (in.bad()) return std::nullopt;
  const auto got = static_cast<std::uint64_t>(in.gcount());
  if (got > limit) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

// The batch report of a folder a failed batch published, when it can be read.
std::optional<json> read_folder_batch_report(const fs::path& folder, const CliServices& services) {
  // Every step here may come up empty without an error of its own: the command's failure is what
  // gets reported, and the batch report only adds detail to it.
  if (!services.read_batch_report) return std::nullopt;
  auto bytes = read_file_within(folder / kBatchReportName, kBatchReportLimit);
  if (!bytes) return std::nullopt;
  auto report = services.read_batch_report(*bytes);
  if (!report || !report->is_object()) return std::nullopt;
  return *report;
}

// Builds the object printed for a failed command. Its error, code and exit status are fixed first;
// the output folder and the diagnostic report only add fields, so trouble with either one cannot
// hide the original error.
json command_failure_of(const CliInvocation& inv, const std::string& command,
                        const CliFailure& failure, const PrinterSummary& summary,
                        const CliServices& services) {
  json result = {{"command", command},
                 {"error", failure.message},
                 {"errorCode", cli_error_code(command)},
                 {"exitCode", 1},
                 {"ok", false}};
  // A folder that is gone by now (a removed staging folder) is not reported.
  std::error_code gone;
  // symlink_status does not follow a link, so a dangling link still counts as present. The
  // error_code form keeps an inaccessible path from throwing while a failure is being reported.
  if (summary.output_path && fs::exists(fs::symlink_status(*summary.output_path, gone))) {
    result["outputPath"] = paths::to_text(*summary.output_path);
    result["batchReportFile"] = paths::to_text(*summary.output_path / kBatchReportName);
    if (auto report = read_folder_batch_report(*summary.output_path, services)) {
      std::uint64_t jobs = 0;
      std::uint64_t succeeded = 0;
      if (auto list = report->find("jobs"); list != report->end() && list->is_array()) {
        for (const json& job : *list) {
          ++jobs;
          auto err = job.is_object() ? job.find("error") : job.end();
          // A job succeeded when its "error" is absent or null. An entry that is not an object
          // counts as failed. With five jobs, two of them carrying an error, the result says
          // succeeded 3, failed 2 and partialSuccess true.
          if (job.is_object() && (err == job.end() || err->is_null())) ++succeeded;
        }
      }
      auto cancelled = report->find("cancelled");
      result["partialSuccess"] = succeeded > 0;
      result["succeeded"] = succeeded;
      // Cannot wrap below zero, as succeeded grows only together with jobs.
      result["failed"] = jobs - succeeded;
      result["cancelled"] = cancelled != report->end() ? *cancelled : json(false);
      result["batchReport"] = *report;
    }
  }

  // For the "report" command, --report-file names that command's own output, so there only
  // --bug-report asks for a failure report.
  const bool bundle =
      inv.option_flag("bug-report") || (command != "report" && inv.option_given("report-file"));
  if (bundle) {
    json payload = json::object();
    payload["type"] = command + "-failure";
    payload["error"] = failure.message;
    // "input" is the first input as an absolute path, or null when there is none or it cannot be
    // made absolute. "inputs" below keeps all the values just as the invocation holds them.
    json input = nullptr;
    if (auto first = inv.option_value("input")) {
      if (auto abs = absolute_cli_path(*first)) input = paths::to_text(*abs);
    }
    payload["input"] = input;
    auto inputs = inv.options.find("input");
    payload["inputs"] = inputs == inv.options.end() ? json(nullptr) : json(inputs->second);
    json options = json::object();
    for (const auto& [name, values] : inv.options) options[name] = values;
    payload["options"] = std::move(options);
    json logs = json::array();
    // These lines were collected by the progress printer. They are empty for a command that ran
    // without one.
    for (const std::string& line : summary.logs.entries) logs.push_back(line);
    payload["logs"] = std::move(logs);
    payload["logsTruncated"] = summary.logs.truncated;
    // Copied from the result built above, so the saved report and the printed object agree. A
    // missing value is stored as null, which keeps the key present.
    payload["outputPath"] = result.contains("outputPath") ? result["outputPath"] : json(nullptr);
    payload["batchReport"] = result.contains("batchReport") ? result["batchReport"] : json(nullptr);

    const std::string file = inv.option_value_or("report-file", kDefaultReportFile);
    // An unset writer is treated like a failed write: the message ends up in "reportError" and in
    // a warning, while "error" and "exitCode" keep the command's own failure.
    Result<json> written = services.write_bug_bundle
                               ? services.write_bug_bundle(file, inv.arguments, payload)
                               : Result<json>(fail(std::string(kMsgBundleNotInBuild)));
    if (written) {
      result["report"] = *written;
    } else {
      result["reportError"] = written.error();
      result["warnings"] = json::array(
          {fmt::format(fmt::runtime(kMsgBundleWarning), fmt::arg("error", written.error()))});
    }
  }
  return result;
}

}  // namespace

std::string_view cli_help_text() { return kHelpText; }

int cli_exit_status(const json& result) { return success_status_of(result); }

json cli_command_failure_result(const CliInvocation& invocation, const CliFailure& failure,
                                const PrinterSummary& summary, const CliServices& services) {
  return command_failure_of(invocation, invocation.command, failure, summary, services);
}

// Scripts can branch on these codes. The four commands that deal with the installed app share one,
// and whatever is not named here, such as download or grid, gets the general code.
std::string_view cli_error_code(std::string_view command) {
  if (command == "convert") return "VELK_CONVERT_FAILED";
  if (command == "repair-tools") return "VELK_TOOL_REPAIR_FAILED";
  if (command == "check-update") return "VELK_UPDATE_CHECK_FAILED";
  if (command == "prepare-update") return "VELK_UPDATE_PREPARE_FAILED";
  if (command == "install-update" || command == "rollback-update" || command == "recover-update" ||
      command == "update-status") {
    return "VELK_APP_INSTALL_FAILED";
  }
  return "VELK_CLI_ERROR";
}

// nlohmann turns a braced list of pairs that start with a string into an object, not an array of
// arrays.
json cli_help_result() { return json{{"command", "help"}, {"help", kHelpText}, {"ok", true}}; }

json cli_version_result() {
  return json{{"binaryBaseUrl", identity::kBinaryBaseUrl},
              {"bundleIdentifier", identity::kBundleIdentifier},
              {"bundleName", identity::kBundleName},
              {"channel", identity::kChannel},
              {"command", "version"},
              {"name", identity::kDisplayName},
              {"ok", true},
              {"runtime", identity::kRuntime},
              {"updateManifestUrl", identity::kUpdateManifestUrl},
              {"version", identity::kVersion}};
}

// Feature flags such as "grid" and "download" are constants kept by hand, not the outcome of a
// probe. Only the bundled tools and the presets are looked up in other modules when this is
// called.
json cli_capabilities_result() {
  json out = json::object();
  out["appUpdateAtomicSwap"] = false;
  out["appUpdateStartupAck"] = true;
  out["arch"] = identity::kArch;
  out["bundledTools"] = bundled_tool_paths();
  out["channel"] = identity::kChannel;
  out["command"] = "capabilities";
  out["commands"] = text_array(kCapabilityCommands);
  out["conversionTypes"] = text_array(kConversionTypes);
  out["download"] = true;
  out["grid"] = true;
  out["httpApi"] = true;
  out["httpApiParity"] = "partial";
  out["legacyFlags"] = text_array(kLegacyFlags);
  out["name"] = identity::kDisplayName;
  out["native"] = true;
  out["ok"] = true;
  out["parity"] = "in-progress";
  out["platform"] = identity::kPlatform;
  out["presets"] = list_cli_presets(false);
  out["runtime"] = identity::kRuntime;
  out["scenes"] = true;
  out["supportedFormats"] = {{"input", text_array(kInputFormats)},
                             {"output", text_array(kOutputFormats)},
                             {"sequence", text_array(kSequenceFormats)}};
  out["version"] = identity::kVersion;
  return out;
}

json cli_presets_result() {
  return json{{"action", "list"},
              {"command", "presets"},
              {"ok", true},
              {"presets", list_cli_presets(true)}};
}

std::string cli_clip_time_text(double seconds) {
  std::uint64_t ms = 0;
  // Rounding to whole milliseconds comes before the split, so a carry reaches the minutes: 59.9996
  // gives 60000 ms and "01m00s", not 60 seconds. 83.5 gives "01m23_500s". There is no hour field,
  // so 3661 becomes "61m01s".
  const double scaled = std::round(seconds * 1000.0);
  // NaN, zero and negative times leave ms at 0 and print as "00m00s".
  if (!std::isnan(scaled) && scaled > 0.0) {
    // Converting a double beyond the 64-bit range is undefined, so large values and infinity are
    // clamped first. As a double, the literal is 2 to the power of 64, the first value that no
    // longer fits.
    ms = scaled >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(scaled);
  }
  const std::uint64_t minutes = ms / 60000;
  const std::uint64_t secs = (ms / 1000) % 60;
  const std::uint64_t millis = ms % 1000;
  if (millis != 0) return fmt::format("{:02}m{:02}_{:03}s", minutes, secs, millis);
  return fmt::format("{:02}m{:02}s", minutes, secs);
}

Result<std::optional<fs::path>> cli_output_parent(std::string_view path_text) {
  auto abs = absolute_cli_path(path_text);
  if (!abs) return fail(abs.error());
  fs::path parent = paths::parent(*abs);
  // An empty optional means that the path has no parent, which callers can tell apart from a path
  // that could not be made absolute.
  if (parent.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(parent);
}

json cli_gif_plan(const OptionMap& options, std::uint32_t gif_fps, bool gif_loop,
                  std::optional<std::uint32_t> width) {
  // Frame rate, loop and width arrive already decided, while the quality is read from the options
  // as text. A width that is not set shows as null.
  return json{{"fps", gif_fps},
              {"loop", gif_loop},
              {"quality", option_value_or(options, "gif-quality", "balanced")},
              {"width", width ? json(*width) : json(nullptr)}};
}

// Maps a validated invocation to its handler. Exceptions pass through: run_cli turns them into a
// failure, whereas callers of the api_run functions receive them as they are.
CliCommandResult run_cli_command(const CliInvocation& inv, const CancelFlag& cancel,
                                 const ProgressSender& progress, const CliServices& services) {
  const std::string& cmd = inv.command;
  if (cmd == "help") return cli_help_result();
  if (cmd == "version") return cli_version_result();
  if (cmd == "capabilities") return cli_capabilities_result();
  if (cmd == "presets") return cli_presets_result();
  if (cmd == "inspect") {
    auto r = inspect_inputs(inv.options, cancel, services.inspect);
    if (!r) return CliFailure{std::move(r).error()};
    return std::move(*r);
  }
  if (cmd == "tools") return command_result(run_tools_command(inv, cancel));
  if (cmd == "repair-tools") {
    return command_result(run_repair_tools_command(inv, cancel, progress, services.repair_tools,
                                                   not_in_build(cmd).message));
  }
  if (cmd == "check-update" || cmd == "prepare-update" || cmd == "install-update" ||
      cmd == "rollback-update" || cmd == "update-status" || cmd == "recover-update") {
    return command_result(run_update_command(inv, cancel, progress, services.app_updates));
  }
  if (cmd == "report") {
    // run_report_command is given a callable in either case. Without a configured writer, this one
    // returns a readable error where calling an empty std::function would throw.
    const BugBundleWriter fallback = [](const std::string&, const std::vector<std::string>&,
                                        const json&) -> Result<json> {
      return fail(std::string(kMsgBundleNotInBuild));
    };
    return command_result(
        run_report_command(inv, services.write_bug_bundle ? services.write_bug_bundle : fallback));
  }
  // download (with an empty input list), convert, grid and scenes.
  return run_media_handler(inv, cancel, progress, services.downloads);
}

// Leaves out everything tied to a terminal: no interrupt handler, no printing and no failure
// object. The caller supplies the cancel flag and the progress sender and gets the bare outcome.
CliCommandResult api_run_cli_download(const std::vector<std::string>& arguments,
                                      const CancelFlag& cancel, const ProgressSender& progress,
                                      const CliServices& services) {
  auto inv = parse_cli_args(arguments);
  if (!inv) return CliFailure{std::move(inv).error()};
  if (auto v = validate_cli_options(*inv, services.checks); !v) return CliFailure{v.error()};
  return run_cli_command(*inv, cancel, progress, services);
}

CliCommandResult api_run_cli_convert(const std::vector<std::string>& arguments,
                                     const CancelFlag& cancel, const ProgressSender& progress,
                                     const CliServices& services) {
  auto inv = parse_cli_args(arguments);
  if (!inv) return CliFailure{std::move(inv).error()};
  // The one difference from api_run_cli_download. It has to follow the parse, which creates the
  // invocation, and come before validation and the run, so that both see the changed value.
  inv->managed_placement = false;
  if (auto v = validate_cli_options(*inv, services.checks); !v) return CliFailure{v.error()};
  return run_cli_command(*inv, cancel, progress, services);
}

int run_cli(const std::vector<std::string>& arguments, const CliServices& services) {
  // Scanned ahead of parsing because a parse error still has to be printed in the format the user
  // asked for.
  const bool pre_jsonl = std::any_of(arguments.begin(), arguments.end(), argument_selects_jsonl);
  const bool pre_json = std::any_of(arguments.begin(), arguments.end(), argument_selects_json);

  auto parsed = parse_cli_args(arguments);
  if (!parsed) {
    return print_usage_failure(usage_failure("unknown", parsed.error(), false), pre_json,
                               pre_jsonl);
  }
  const CliInvocation& inv = *parsed;
  const bool json_mode = inv.option_flag("json");
  const bool jsonl_mode = inv.option_flag("jsonl-progress");
  if (auto valid = validate_cli_options(inv, services.checks); !valid) {
    // With both output flags on, a validation failure carries the conflict code instead of the
    // general usage code.
    return print_usage_failure(usage_failure(inv.command, valid.error(), json_mode && jsonl_mode),
                               json_mode, jsonl_mode);
  }

  const std::string command = inv.command;
  CancelFlag cancel;
  // Installed before the command starts. An interrupt that comes before the relay is running is
  // recorded and picked up at the relay's first look at the flag.
  platform::install_interrupt_handler();

  // Catching here keeps the cleanup below on its normal path: an exception that unwound past the
  // running printer thread would destroy a joinable std::thread and end the process.
  const auto run_command = [&](const ProgressSender& progress) -> CliCommandResult {
    try {
      return run_cli_command(inv, cancel, progress, services);
    } catch (const std::exception& e) {
      return CliFailure{e.what()};
    }
  };
  CliCommandResult outcome = CliFailure{};
  PrinterSummary summary;
  if (answers_at_once(command)) {
    // Nothing to print on the way and nothing to cancel: no printer, no relay.
    outcome = run_command(ProgressSender());
  } else {
    auto [sender, receiver] = make_progress_channel();
    // Written by the printer thread and read here only after the join, so it needs no lock. It
    // stays empty when the printer could not start or threw.
    std::optional<PrinterSummary> printed;
    std::thread printer;
    try {
      // The receiver moves into the thread, which then owns the reading end. An exception must not
      // leave a thread function, so the inner handler drops the summary instead.
      printer = std::thread([&printed, rx = std::move(receiver), jsonl_mode]() mutable {
        try {
          printed = print_cli_progress(rx, jsonl_mode);
        } catch (...) {
          printed.reset();
        }
      });
    } catch (const std::system_error&) {
      // Without a printer the run cannot show progress; it still runs and
      // reports its result.
      sender = ProgressSender();
    }
    {
      // The enclosing block ends the relay as soon as the command returns: its destructor stops
      // and joins the thread before the printer is shut down.
      std::optional<InterruptRelay> relay;
      try {
        relay.emplace(cancel);
      } catch (const std::system_error&) {
        // Like a handler that cannot be installed: the run goes on without it.
      }
      outcome = run_command(sender);
    }
    // The sender must go before the join. The printer reads until the channel closes, and with
    // this sender still alive the join could wait for ever.
    sender = ProgressSender();
    if (printer.joinable()) printer.join();
    // Without a summary, a failure is reported with no output folder and no log lines.
    if (printed) summary = std::move(*printed);
  }

  const bool json_output = json_mode || jsonl_mode;
  if (auto* result = std::get_if<json>(&outcome)) {
    if (jsonl_mode && result->is_object()) {
      auto ok = result->find("ok");
      // A command can finish normally and still return "ok": false. In progress mode that result
      // gets an error line on stderr as well, and its exit status comes from success_status_of.
      if (ok != result->end() && ok->is_boolean() && !ok->get<bool>()) print_jsonl_error(*result);
    }
    print_cli_result(*result, json_output);
    return success_status_of(*result);
  }
  // Built only after the printer has been joined, because the output folder and the log lines come
  // from its summary.
  const json failure =
      command_failure_of(inv, command, std::get<CliFailure>(outcome), summary, services);
  if (jsonl_mode) print_jsonl_error(failure);
  print_cli_result(failure, json_output);
  return 1;
}

// Adapts other modules to the function types the command line expects, mostly by turning their own
// result types into JSON or an error text.
CliServices default_cli_services() {
  CliServices services;
  services.downloads = cli_download_services();
  services.checks.reference_link = [](const std::string& link) -> Result<void> {
    // The sense is reversed here: a value returned by check_reference_link is the reason for
    // refusing the link, and no value means it is accepted.
    if (auto refused = downloads::check_reference_link(link)) return fail(std::move(*refused));
    return ok();
  };
  services.checks.update_url = [](const std::string& address) -> Result<void> {
    if (auto checked = updates::check_update_url(address); !checked) return fail(checked.error());
    return ok();
  };
  services.checks.tool_server_url = [](const std::string& address) {
    return check_tool_server_url(address);
  };
  // The repair reports its steps as Stage events; the command line prints
  // each as one "도구 복구: " line.
  services.repair_tools = [](const fs::path& state, const std::string& target,
                             const std::string& base_url, bool rollback, const CancelFlag& cancel,
                             const RepairLog& log) -> Result<json> {
    auto [sender, receiver] = make_progress_channel();
    // Capturing log by reference works because the thread is joined before this function returns.
    // The loop ends when recv yields nothing, and events other than Stage are dropped.
    std::thread relay([&log, rx = std::move(receiver)]() mutable {
      while (auto ev = rx.recv()) {
        if (const auto* stage = std::get_if<event::Stage>(&*ev)) log(stage->text);
      }
    });
    Result<updates::RepairReceipt> receipt =
        rollback ? updates::rollback_tools(state, cancel)
                 : updates::repair_tools(state, target, base_url, cancel, sender);
    // Closes the channel so that the relay's loop can end. The receipt is checked only after the
    // join, since an early return would leave a running thread behind.
    sender = ProgressSender();
    relay.join();
    if (!receipt) return fail(std::move(receipt).error());
    auto record = updates::repair_receipt_to_json(*receipt);
    if (!record) return fail(std::move(record).error());
    // The trip through text yields this file's json type, which keeps its keys sorted.
    return json::parse(record->dump());
  };
  services.inspect.probe = [](const fs::path& input,
                              const CancelFlag& cancel) -> std::optional<InspectMedia> {
    // The probe starts beside the version checks.
    auto run = tools::resolve_ffmpeg_pair_beside(
        [&](const fs::path& ffprobe) { return probe_media(ffprobe, input, cancel); });
    // Missing tools and a failed probe both come back as nullopt, so the caller cannot tell one
    // from the other.
    if (!run) return std::nullopt;
    auto info =
        run->early ? std::move(*run->early) : probe_media(run->tools.ffprobe, input, cancel);
    if (!info) return std::nullopt;
    // The values are matched to InspectMedia's fields by position. Swapping two of the same type,
    // such as width and height, would still compile.
    return InspectMedia{info->has_audio, info->codec_name, info->duration,
                        info->fps,       info->width,      info->height};
  };
  services.inspect.detect_sequence = [](const fs::path& image) -> Result<json> {
    auto info = sequence::detect_sequence(image);
    if (!info) return fail(info.error());
    return sequence::sequence_info_to_json(*info);
  };
  // The bytes are parsed into the batch module's own type and written out again, so the failure
  // result carries what that reader understood and not the raw file text.
  services.read_batch_report = [](std::string_view bytes) -> Result<json> {
    auto report = batch::read_batch_report(bytes);
    if (!report) return fail(report.error());
    return batch::batch_report_to_json(*report);
  };
  services.write_bug_bundle = [](const std::string& file, const std::vector<std::string>& args,
                                 const json& payload) {
    return updates::write_bug_bundle(fs::path(file), args, payload);
  };
  services.app_updates = default_app_update_services();
  return services;
}

}  // namespace velk::cli
