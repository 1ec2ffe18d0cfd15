/*
 * Turns command results and engine events into text and writes results to standard output and
 * error records to standard error. JSON results and error records both pass through
 * build_cli_envelope, so they agree on code and message. Progress takes another path:
 * print_cli_progress drains a receiver, hands each line to the caller's sink, and returns the
 * collected logs and output path. Building text is kept apart from writing it.
 */
#include "cli/cli_print.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "base/platform.hpp"
#include "base/text.hpp"

namespace velk::cli {

namespace {

using nlohmann::json;

constexpr std::string_view kDefaultErrorCode = "VELK_CLI_ERROR";
constexpr std::string_view kSchemaVersion = "1.0";

// Keys of a result that stay out of the envelope's `data`.
constexpr std::array<std::string_view, 10> kNonDataKeys = {
    "ok",        "command",     "warnings", "warning", "error",
    "errorCode", "recoverable", "exitCode", "message", "lines"};

void write_out(int fd, std::string_view bytes) {
  // A closed pipe (SIGPIPE is ignored) or a full disk cannot be reported
  // anywhere; the run goes on and keeps its exit status.
  (void)platform::write_all(fd, bytes);
}

// A single-precision value as a JSON number, printed shortest as a double.
json f32_number(float v) { return json(static_cast<double>(v)); }

// "[PROGRESS] 12.3%" of a percentage. Both modes take the percentage in
// single precision, so a plain line and a JSON-lines record of one event
// show the same figure.
std::string progress_text(float percent) {
  return fmt::format("[PROGRESS] {:.1f}%", static_cast<double>(percent));
}

}  // namespace

// The newline is joined on first so that the line goes out in one write call.
void write_stderr_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  write_out(2, out);
}

std::string cli_json_text(const json& value, int indent) {
  // Bytes that are not valid UTF-8 are replaced instead of making dump throw, and non-ASCII text
  // such as Korean is not escaped.
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// The envelope keeps the result's own members at the top level and sets data, error, schemaVersion
// and warnings over them. A result that is not an object starts from {} and, counting as a
// success, appears whole under data.
json build_cli_envelope(const json& result) {
  json env = result.is_object() ? result : json::object();
  const bool is_obj = result.is_object();
  auto find = [&](std::string_view key) -> const json* {
    if (!is_obj) return nullptr;
    auto it = result.find(key);
    return it == result.end() ? nullptr : &*it;
  };

  const json* ok_value = find("ok");
  // Only a boolean false means failure; a missing "ok" or one of another type counts as success.
  const bool ok = !(ok_value && ok_value->is_boolean() && !ok_value->get<bool>());

  // Both spellings end in one list: warnings ["a"] with warning "b" gives ["a","b"]. A "warnings"
  // that is not an array is left out.
  json warnings = json::array();
  if (const json* w = find("warnings"); w && w->is_array()) {
    for (const json& item : *w) warnings.push_back(item);
  }
  if (const json* w = find("warning")) warnings.push_back(*w);

  if (ok) {
    json data = result;
    if (data.is_object()) {
      for (std::string_view key : kNonDataKeys) data.erase(std::string(key));
    }
    env["data"] = std::move(data);
    env["error"] = nullptr;
  } else {
    // The error may be an object or a plain value. For {"ok":false,"error":"x"} the code is
    // VELK_CLI_ERROR, the message "x" and recoverable true.
    const json* err = find("error");
    const bool err_obj = err && err->is_object();
    auto err_member = [&](std::string_view key) -> const json* {
      if (!err_obj) return nullptr;
      auto it = err->find(key);
      return it == err->end() ? nullptr : &*it;
    };
    json code;
    if (const json* c = err_member("code")) {
      code = *c;
    } else if (const json* c2 = find("errorCode")) {
      code = *c2;
    } else {
      code = kDefaultErrorCode;
    }
    json message = nullptr;
    if (const json* m = err_member("message")) {
      message = *m;
    } else if (err) {
      // Reached by a plain error value, but also by an error object without "message", which is
      // then used whole.
      message = *err;
    }
    // The member inside the error object wins over the top-level one, even when it is not a
    // boolean; anything but a boolean false ends as true.
    const json* found = err_member("recoverable");
    if (!found) found = find("recoverable");
    const bool recoverable = !(found && found->is_boolean()) || found->get<bool>();
    env["error"] = json{{"code", code}, {"message", message}, {"recoverable", recoverable}};
  }
  env["schemaVersion"] = kSchemaVersion;
  env["warnings"] = std::move(warnings);
  return env;
}

std::string cli_result_text(const json& result, bool json_output) {
  if (json_output) return cli_json_text(build_cli_envelope(result)) + "\n";
  if (result.is_object()) {
    // Help text is printed as it stands, with no newline added.
    auto help = result.find("help");
    if (help != result.end() && help->is_string()) return help->get<std::string>();
  }
  return cli_json_text(result, 2) + "\n";
}

void print_cli_result(const json& result, bool json_output) {
  write_out(1, cli_result_text(result, json_output));
}

std::string cli_jsonl_error_record(const json& result) {
  json env = build_cli_envelope(result);
  // A failure envelope holds code, message and recoverable, which the const lookups below need, as
  // they must not name an absent key. For a result that did not fail, error is null, and so are
  // code and message.
  const json& err = env["error"];
  json record = json::object();
  record["code"] = err.is_object() ? err["code"] : json(nullptr);
  record["event"] = "error";
  json exit_code = nullptr;
  if (result.is_object()) {
    auto it = result.find("exitCode");
    if (it != result.end()) exit_code = *it;
  }
  record["exitCode"] = exit_code;
  record["message"] = err.is_object() ? err["message"] : json(nullptr);
  record["type"] = "log";
  return cli_json_text(record);
}

void print_jsonl_error(const json& result) { write_stderr_line(cli_jsonl_error_record(result)); }

PrinterSummary print_cli_progress(ProgressReceiver& receiver, bool jsonl, const LineSink& sink) {
  PrinterSummary summary;
  // Runs on the calling thread until recv returns nothing. Events of a type not handled below are
  // dropped silently.
  while (auto ev = receiver.recv()) {
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, event::Progress>) {
            const float v = e.fraction;
            if (!jsonl) {
              sink(progress_text(v * 100.0f));
              return;
            }
            // JSON has no NaN or infinity, and clamp would not repair a NaN, so such an event
            // gives no record. Finite values are limited to 0..1: 1.2 is reported as 100.0%.
            if (!std::isfinite(v)) return;
            const float fraction = std::clamp(v, 0.0f, 1.0f);
            const float percent = fraction * 100.0f;
            json record = {{"event", "progress"},
                           {"message", progress_text(percent)},
                           {"percent", f32_number(percent)},
                           {"progress", f32_number(fraction)},
                           {"type", "log"}};
            sink(cli_json_text(record));
          } else if constexpr (std::is_same_v<E, event::Log>) {
            if (jsonl) {
              json record = {{"message", std::string(text::trim_end(e.text))}, {"type", "log"}};
              sink(cli_json_text(record));
            } else {
              sink("[ENGINE] " + e.text);
            }
            // Comes last because it moves the text that the sink calls above still read.
            append_log_ring(summary.logs, std::move(e.text));
          } else if constexpr (std::is_same_v<E, event::OutputPath>) {
            // A later path replaces an earlier one, so the summary holds the last; nothing is
            // printed for it.
            summary.output_path = std::move(e.path);
          }
        },
        *ev);
  }
  return summary;
}

}  // namespace velk::cli
