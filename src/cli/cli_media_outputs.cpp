/*
 * Works out where a media command writes and what its finished files are called. An explicit
 * --output wins, then --out-dir, then a default derived from the command and type; each step falls
 * through to the next function. cli_output_folder is the one that creates folders, so the other
 * two can also serve a dry run. cli_result_names works separately on the path text alone and never
 * touches the disk.
 */
#include "cli/cli_media_outputs.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <system_error>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/file_publish.hpp"
#include "engine/output_names.hpp"

namespace velk::cli {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Output folders.

Result<fs::path> cli_default_output_dir(const CliInvocation& inv) {
  // A download has no input file to sit beside, so this branch comes before the --input check.
  if (inv.command == "download") {
    auto cwd = platform::current_dir();
    if (!cwd) return fail(cwd.error());
    return *cwd / kDownloadsFolder;
  }
  auto input = inv.option_value("input");
  if (!input) return fail(std::string(kInputNeededMessage));
  auto abs = absolute_cli_path(*input);
  if (!abs) return fail(abs.error());
  const fs::path parent = paths::parent(*abs);
  if (parent.empty()) return fail(std::string(media_text::kNoInputParent));
  if (inv.command == "grid") return parent / kGridFolder;
  const auto type = inv.option_value("type");
  if (type && *type == "aces-to-png") return parent / kConvertedAcesFolder;
  if (type && *type == "mov-to-aces") {
    // Trailing dots and underscores go because the suffix brings its own underscore: a stem of
    // "shot_01_" gives "shot_01_ACEScg_EXR". The suffix length is passed along so the stem leaves
    // room for it.
    std::string stem = paths::file_stem(*abs);
    while (!stem.empty() && (stem.back() == '.' || stem.back() == '_')) stem.pop_back();
    return parent /
           (paths::fit_name_stem(stem, kAcesFolderSuffix.size()) + std::string(kAcesFolderSuffix));
  }
  if (type && *type == "exr-extract") {
    if (inv.option_flag("extract-all")) return parent / kExtractedAllFolder;
    // The plane is free text from the command line and becomes part of a folder name, so it is
    // sanitized first; without --plane it is "C".
    const std::string plane = sanitize_output_name(inv.option_value_or("plane", "C"));
    return parent /
           (std::string(kExtractedPrefix) + paths::fit_name_stem(plane, kExtractedPrefix.size()));
  }
  return parent / kConvertedFolder;
}

Result<fs::path> cli_out_dir_option(const CliInvocation& inv) {
  // An empty value is no folder: it takes the default, as the plan shows.
  if (auto dir = inv.option_value("out-dir"); dir && !dir->empty()) return absolute_cli_path(*dir);
  return cli_default_output_dir(inv);
}

Result<fs::path> cli_output_folder(const CliInvocation& inv, std::string_view label,
                                   std::optional<std::string_view> extension) {
  std::error_code ec;
  if (auto exact = inv.option_value("output")) {
    auto abs = absolute_cli_path(*exact);
    if (!abs) return fail(abs.error());
    const fs::path parent = paths::parent(*abs);
    if (parent.empty()) return fail(std::string(publish_text::kNoOutputParent));
    fs::create_directories(parent, ec);
    if (ec) return fail(platform::os_error_text(ec));
    return *abs;
  }
  auto folder = cli_out_dir_option(inv);
  if (!folder) return fail(folder.error());
  fs::create_directories(*folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // The nanosecond stamp makes a name clash between runs with the same label unlikely. A clock set
  // before 1970 gives a negative count, which becomes 0 instead of wrapping to a huge unsigned
  // number.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t stamp = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  const std::string name = sanitize_name(label, NameChars::LettersDigits);
  if (extension) return *folder / fmt::format("{}_{}.{}", name, stamp, *extension);
  return *folder / fmt::format("{}_{}", name, stamp);
}

// ---------------------------------------------------------------------------
// Names of staged results.

Result<StagedResult> cli_result_names(const ResultNaming& naming, const fs::path& staged_path) {
  const std::string file_name = paths::file_name(staged_path);
  if (file_name.empty()) return fail(std::string(media_text::kBadResultName));
  // Starts with the file's own name; it is replaced below only when a frame number is found and
  // the command has a naming rule.
  StagedResult out{staged_path, file_name};

  const fs::path name_path(staged_path.filename());
  const std::string stem_bytes = name_path.stem().string();
  // A name ending in a bare dot has the extension ".", which would leave an empty text after the
  // dot is cut; it counts as none and keeps the "png" fallback.
  const bool has_extension =
      file_name != ".." && name_path.has_extension() && name_path.extension().string() != ".";
  std::optional<std::uint32_t> frame;
  if (text::is_valid_utf8(stem_bytes)) {
    // The number is what follows the last dot or underscore of the stem: "shot_12" gives 12.
    // Without a separator the whole stem is tried.
    const std::size_t cut = stem_bytes.find_last_of("._");
    const std::string_view part = cut == std::string::npos
                                      ? std::string_view(stem_bytes)
                                      : std::string_view(stem_bytes).substr(cut + 1);
    frame = text::parse_whole_u32(part);
  }
  std::string extension = "png";
  if (has_extension) {
    const std::string ext = name_path.extension().string().substr(1);
    if (text::is_valid_utf8(ext)) extension = ext;
  }
  if (!frame) return out;

  // The invocation is read from here on, so it must not be null for a numbered file.
  const CliInvocation& inv = *naming.invocation;
  if (inv.command == "convert" && naming.conversion_type == "mov-to-aces") {
    std::string stem = naming.stem;
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '.')) stem.pop_back();
    // The frame is padded to at least four digits: stem "clip_", frame 12 and "exr" give
    // "clip.0012.exr", while frame 12345 keeps all five digits.
    out.output_name = fit_output_name(stem, fmt::format(".{:04}.{}", *frame, extension));
  } else if (inv.command == "convert" && naming.conversion_type == "video-to-seq") {
    out.output_name =
        fit_output_name(naming.stem, fmt::format("_conv_{:04}.{}", *frame, extension));
  } else if (inv.command == "grid") {
    // Grid parts are named .mp4 whatever the staged extension; without --cols and --rows, part 2
    // becomes "Grid_4x5_Part2_<date stamp>.mp4".
    out.output_name = fmt::format("Grid_{}x{}_Part{}_{}.mp4", inv.option_value_or("cols", "4"),
                                  inv.option_value_or("rows", "5"), *frame, naming.date_stamp);
  }
  return out;
}

}  // namespace velk::cli
