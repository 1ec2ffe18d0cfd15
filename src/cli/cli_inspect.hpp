#pragma once
// The inspect command and the small services beside it: the inventory of
// the tools installed beside the executable, the still-image name test and
// the de-duplication of image inputs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "base/result.hpp"
#include "cli/cli_args.hpp"
#include "engine/process.hpp"

namespace velk::cli {

// The media facts inspect reports of one probed file.
struct InspectMedia {
  bool audio = false;
  std::string codec;
  double duration = 0.0;  // seconds
  double fps = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What inspect needs of the engine, passed in by the caller.
struct InspectServices {
  // Resolves ffmpeg and ffprobe with the default search and probes the file
  // under `cancel`; nullopt when either step fails (inspect reports no media
  // then). Empty: nothing is probed.
  std::function<std::optional<InspectMedia>(const std::filesystem::path&, const CancelFlag&)> probe;
  // The image sequence a numbered image file belongs to, as its JSON form
  // ({pattern, files, first, last, padding}); a failure means no sequence.
  // Empty: no sequence is ever detected.
  std::function<Result<nlohmann::json>(const std::filesystem::path&)> detect_sequence;
};

// Answers inspect for the first --input value: existence, kind, size,
// modification time, probed media, sequence and the tool inventory. Changes
// nothing on disk. Runs on the caller's thread; a cancel during the probe
// only leaves `media` null.
Result<nlohmann::json> inspect_inputs(const OptionMap& options, const CancelFlag& cancel,
                                      const InspectServices& services);

// The tool inventory: one {available, bundled, path} entry per media tool,
// looked up in "../Resources/bin" beside the executable, else in the
// development tool folder. Cannot fail.
nlohmann::json bundled_tool_paths();

// Whether the final component's extension is a still-image one (jpg, jpeg,
// png, exr, tif, tiff, tga, dpx; ASCII case ignored).
bool is_image_path(const std::filesystem::path& path);

// Keeps (true) every non-image path and the first of several image paths
// naming the same file (canonical form, or the path itself when it has none).
bool dedupe_image_inputs(std::set<std::filesystem::path>& seen, const std::filesystem::path& path);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a modification time given as seconds since
// 1970 and nanoseconds (milliseconds rounded half away from zero); nullopt
// before 1970, an empty text from the year 10000 on.
std::optional<std::string> inspect_mtime_text(std::int64_t seconds, std::uint32_t nanos);

}  // namespace velk::cli
