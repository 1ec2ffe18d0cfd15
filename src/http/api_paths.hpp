#pragma once
// Where API jobs may write and read, and the URL path under which the file
// routes serve a produced file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kOutputRootEscaped = "Output root escaped configured directory";
inline constexpr std::string_view kInvalidOutputDir = "Invalid output directory";
inline constexpr std::string_view kOutputsMustStayInside =
    "API outputs must stay inside the output directory";
inline constexpr std::string_view kOutputDirEscaped = "Output directory escaped its root";
inline constexpr std::string_view kInputPathRequired = "Input path is required";
inline constexpr std::string_view kSourceOutsideInputs =
    "Source is outside the allowed input directories";
}  // namespace msg

// The canonical output folder for a job: root/output when `requested` is
// absent or empty, else `requested` (absolute, or relative to the root, not
// to root/output), which must stay inside root/output before and after it
// is created (missing levels are created). Nothing is created when it is
// refused.
Result<fs::path> api_output_dir(const ApiState& state, const std::optional<std::string>& requested);

// The canonical path of an existing regular file named by `text` (absolute,
// or relative to the root) that lies inside one of the allowed input
// folders.
Result<fs::path> check_api_input_path(const ApiState& state, std::string_view text);

// "/output/..." or "/dev-samples/..." for a path inside root/output or
// root/dev-samples (compared as given), with the components joined by "/";
// "" for any other path. "%", "#" and "?" in a component are percent-encoded
// so the URL reaches the file; every other character is kept as it is.
std::string api_file_url(const fs::path& root, const fs::path& path);

}  // namespace velk::http
