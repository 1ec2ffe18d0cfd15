#pragma once
// The operations that POST /api/{name} admits as media jobs: the dispatch,
// the request readers they share, and the web-to-command-line conversion
// mapping of the grid and convert operations.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/process.hpp"
#include "http/api_jobs.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kRouteNotImplemented = "API route not yet implemented: ";
inline constexpr std::string_view kInputPathNotString = "Input path must be a string";
inline constexpr std::string_view kExpectedUnsigned = "Expected unsigned integer";
inline constexpr std::string_view kInvalidPath = "Invalid path";
inline constexpr std::string_view kPathOutsideAllowed = "Path outside allowed directories";
inline constexpr std::string_view kOptionNotScalar = "Option must be a string, number or boolean";
inline constexpr std::string_view kInvalidOption = "Invalid ";
inline constexpr std::string_view kOptionsNotObject = "options must be an object";
inline constexpr std::string_view kOutputDirNotString = "outputDir must be a string";
inline constexpr std::string_view kIsRequired = " is required";
inline constexpr std::string_view kFilePathsNotArray = "filePaths must be an array";
inline constexpr std::string_view kFileCountRange = "Select between 1 and 256 files";
}  // namespace msg

// Runs the named operation on the calling thread with the job's flag and
// sender: "convert-paths", "create-grid", "detect-sequence",
// "ocio-colorspaces", the reference operations (api_references), the scene
// operations (api_scenes), the scrub operations (api_previews) and the
// library operations (api_library). Any other name gives
// kRouteNotImplemented + name.
ApiJobResult run_api_job(const ApiState& state, std::string_view name, const json::Value& body,
                         const CancelFlag& cancel, const ProgressSender& progress);

// A text member of a request object: its string, or the empty text when
// the member is absent or holds another value (or `object` is no object).
std::string_view api_text_member(const json::Value& object, std::string_view key);

// The request's options: the body's "options" member, or a JSON null.
const json::Value& api_request_options(const json::Value& body);

// One "filePaths" element: a string accepted by check_api_input_path, else
// kInputPathNotString or the guard's message.
Result<fs::path> api_input_path_string(const ApiState& state, const json::Value& element);

// The lenient number reading: null 0, booleans 0/1, numbers, trimmed texts
// (empty 0), [] 0, a one-element array by its element unless that is a
// boolean or object; nullopt for anything else or text that does not read.
std::optional<double> api_coerce_number(const json::Value& value);

// `options[key]` coerced; `fallback` when the options are no object, the
// key is absent, or the value does not coerce to a finite number.
double api_option_number(const json::Value& options, std::string_view key, double fallback);

// x as an unsigned 32-bit number when whole and in range, else
// kExpectedUnsigned.
Result<std::uint32_t> api_unsigned_option(double x);

// "video", "image", "gif" or "unknown", by the final name's extension.
std::string_view api_media_kind(const fs::path& path);

// The path a request names (relative to the root), resolved through its
// nearest existing ancestor; the rest must be plain names (kInvalidPath)
// and the result must lie inside an allowed input folder
// (kPathOutsideAllowed). Need not exist.
Result<fs::path> api_output_info(const ApiState& state, std::string_view requested);

// Seconds and nanoseconds since 1970 (0 before it).
std::uint64_t unix_now_secs();
json::u128 unix_now_nanos();

// A JSON scalar as option text: "true"/"false", a number's shortest text,
// a string unchanged; kOptionNotScalar for null, arrays and objects.
Result<std::string> api_option_as_cli_value(const json::Value& value);

// The strict number reading of `options[key]`: `fallback` when the options
// are no object or the key is absent or null; otherwise the value's option
// text read as a finite number, else "Invalid " + key.
Result<double> api_strict_number_option(const json::Value& options, std::string_view key,
                                        double fallback);

// The command-line arguments of a web-style request: `command` ("grid" or
// "convert"), the sources and the options mapped one "--name=value" each,
// the output folder resolved (and created) under the output root. The
// first error is returned and nothing runs.
Result<std::vector<std::string>> web_conversion_arguments(const ApiState& state,
                                                          std::string_view command,
                                                          const std::vector<fs::path>& sources,
                                                          const json::Value* options);

// Maps the request with web_conversion_arguments and runs the command
// through the command line's parse, validate and run steps; the command's
// result object, or its message.
ApiJobResult run_web_conversion(const ApiState& state, std::string_view command,
                                const std::vector<fs::path>& sources, const json::Value* options,
                                const CancelFlag& cancel, const ProgressSender& progress);

}  // namespace velk::http
