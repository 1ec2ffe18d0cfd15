#pragma once
// What the command line writes: the one result of a run on standard output
// (indented JSON, the help text, or the one-line envelope of the JSON modes),
// the JSON-lines error record, and the progress printer that drains a run's
// progress channel onto standard error.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/process.hpp"
#include "updates/diagnostics.hpp"

namespace velk::cli {

// The bounded log of one run's engine lines, kept for diagnostic bundles
// (updates/diagnostics.hpp).
using CliLogRing = updates::LogRing;
using updates::append_log_ring;

// What the printer thread hands back when the channel has closed.
struct PrinterSummary {
  CliLogRing logs;
  std::optional<std::filesystem::path> output_path;  // the last OutputPath seen
};

// Receives one finished line of output (without its line break).
using LineSink = std::function<void(std::string_view)>;
// Writes the line and a line break to standard error at once.
void write_stderr_line(std::string_view line);

// JSON as the command line prints it: compact (`indent` < 0) or indented by
// `indent` spaces, keys in byte order; invalid UTF-8 becomes U+FFFD.
std::string cli_json_text(const nlohmann::json& value, int indent = -1);

// The envelope of the JSON modes; `result` is not changed.
nlohmann::json build_cli_envelope(const nlohmann::json& result);

// The text print_cli_result writes: the compact envelope and a line break
// (JSON output); the `help` text as it is; else indented JSON and a line break.
std::string cli_result_text(const nlohmann::json& result, bool json_output);
// Writes cli_result_text to standard output.
void print_cli_result(const nlohmann::json& result, bool json_output);

// The JSON-lines error record of a result (compact, without line break).
std::string cli_jsonl_error_record(const nlohmann::json& result);
// Writes that record and a line break to standard error.
void print_jsonl_error(const nlohmann::json& result);

// The body of the printer thread: drains `receiver` until every sender is
// gone, writing one line per Progress and Log event to `sink` as it arrives
// ("[PROGRESS] 12.3%" / "[ENGINE] line", or JSON-lines records with `jsonl`).
// Log lines also go into the summary's ring; the last OutputPath is kept.
PrinterSummary print_cli_progress(ProgressReceiver& receiver, bool jsonl,
                                  const LineSink& sink = write_stderr_line);

}  // namespace velk::cli
