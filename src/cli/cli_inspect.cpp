/*
 * Answers inspect as one JSON object and offers the smaller tests around it. inspect_inputs makes
 * the first --input value absolute, reads its metadata with one stat, and asks the caller's
 * services for a sequence and media facts when it is a regular file. A missing input is still an
 * answer: file, media and sequenceDetails stay null while the tool inventory is filled in. Nothing
 * is remembered between calls, and the set dedupe_image_inputs works on belongs to its caller.
 */
#include "cli/cli_inspect.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <system_error>

// stat(2) for the modification time with nanoseconds and the years
// std::filesystem's clock cannot represent; the platform layer has no call
// for it yet.
#include <sys/stat.h>

#include <cerrno>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/tool_names.hpp"
#include "records/date.hpp"

#ifndef VELK_DEVELOPMENT_ROOT
#define VELK_DEVELOPMENT_ROOT "."
#endif

namespace velk::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Lower case and without a dot, because is_image_path compares them with the lowered extension; an
// entry in capitals would never match.
constexpr std::array<std::string_view, 8> kImageExtensions = {"jpg", "jpeg", "png", "exr",
                                                              "tif", "tiff", "tga", "dpx"};

// For an executable in /a/bin the candidate is "/a/bin/../Resources/bin". Two lookups are needed
// because status follows links and symlink_status does not: the folder must be a directory whose
// last component is not itself a link. Otherwise the development folder is used.
fs::path tool_folder() {
  fs::path exe = platform::executable_path();
  if (!exe.empty()) {
    fs::path parent = paths::parent(exe);
    if (!parent.empty()) {
      fs::path candidate = parent / "../Resources/bin";
      std::error_code ec;
      const bool is_dir = fs::is_directory(fs::status(candidate, ec));
      std::error_code lec;
      const bool is_link = fs::is_symlink(fs::symlink_status(candidate, lec));
      if (is_dir && !is_link) return candidate;
    }
  }
  return fs::path(VELK_DEVELOPMENT_ROOT) / "artifacts/tools";
}

json path_json(const fs::path& p) { return paths::to_text(p); }

// The metadata of an entry, following links; `error` 0 or the errno value.
struct EntryMeta {
  int error = 0;
  bool directory = false;
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
};

// stat follows links, so a dangling link gives ENOENT and a link to a folder counts as a folder.
// errno is read at once, before another call can change it.
EntryMeta entry_meta(const fs::path& p) {
  EntryMeta m;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    m.error = errno;
    return m;
  }
  m.directory = S_ISDIR(st.st_mode);
  m.regular = S_ISREG(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.mtime_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  m.mtime_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return m;
}

// JSON has no number for NaN or infinity.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

std::optional<std::string> inspect_mtime_text(std::int64_t seconds, std::uint32_t nanos) {
  if (seconds < 0) return std::nullopt;
  // The whole time is rounded, not just its fraction, so a carry reaches the seconds: 1 s and
  // 999600000 ns make 1999.6, rounded to 2000 ms, which is second 2 with ".000".
  const double ms_f =
      std::round(static_cast<double>(seconds) * 1000.0 + static_cast<double>(nanos) / 1e6);
  // Times past the 64-bit millisecond range saturate (they format as "").
  constexpr double kTwoTo64 = 18446744073709551616.0;
  const std::uint64_t ms = ms_f >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max()
                                            : static_cast<std::uint64_t>(ms_f);
  // The formatter is given whole seconds, and its ".000Z" tail is swapped for the real
  // milliseconds: 5250 ms is second 5 with ".250Z". A text without that tail, such as an empty
  // one, is returned unchanged.
  std::string text = date::format_iso_utc(ms / 1000);
  const std::string tail = ".000Z";
  if (text.size() >= tail.size() &&
      text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
    text.replace(text.size() - tail.size(), tail.size(), fmt::format(".{:03}Z", ms % 1000));
  }
  return text;
}

json bundled_tool_paths() {
  const fs::path folder = tool_folder();
  json out = json::object();
  for (std::string_view name : tools::kMediaToolNames) {
    fs::path exe = folder / tools::tool_executable_name(name);
    std::error_code ec;
    fs::file_status st = fs::status(exe, ec);
    // A folder bearing the tool's name does not count, and a link is judged by its target.
    const bool available = !ec && fs::exists(st) && !fs::is_directory(st);
    out[std::string(name)] = {{"available", available},
                              {"bundled", available},
                              {"path", available ? path_json(exe) : json(nullptr)}};
  }
  return out;
}

bool is_image_path(const fs::path& path) {
  std::string ext = paths::extension(path);
  if (ext.empty() || !text::is_valid_utf8(ext)) return false;
  const std::string lower = text::ascii_lower(ext);
  for (std::string_view e : kImageExtensions) {
    if (lower == e) return true;
  }
  return false;
}

// The caller passes the same set for a whole batch. Non-image paths never enter it, so repeats of
// them are kept. Two links to one image share a canonical key: the first call gives true, the
// second false.
bool dedupe_image_inputs(std::set<fs::path>& seen, const fs::path& path) {
  if (!is_image_path(path)) return true;
  std::error_code ec;
  fs::path key = fs::canonical(path, ec);
  if (ec) key = path;
  return seen.insert(key).second;
}

Result<json> inspect_inputs(const OptionMap& options, const CancelFlag& cancel,
                            const InspectServices& services) {
  auto input_text = option_value(options, "input");
  if (!input_text) return fail(std::string(kInputNeededMessage));
  auto absolute = absolute_cli_path(*input_text);
  if (!absolute) return fail(absolute.error());
  const fs::path input = *absolute;

  json result = json::object();
  result["input"] = path_json(input);
  result["file"] = nullptr;
  result["media"] = nullptr;
  result["sequenceDetails"] = nullptr;

  const EntryMeta meta = entry_meta(input);
  std::vector<fs::path> frames;
  // ENOTDIR means the path runs through a plain file, as in "a.png/b", so nothing can exist there
  // either. Other errors, such as EACCES, leave existence unknown and fail the command.
  if (meta.error == ENOENT || meta.error == ENOTDIR) {
    result["exists"] = false;
  } else if (meta.error != 0) {
    return fail(platform::os_error_text(meta.error));
  } else {
    result["exists"] = true;
    const bool is_file = meta.regular;
    json mtime = nullptr;
    if (auto text_form = inspect_mtime_text(meta.mtime_seconds, meta.mtime_nanos)) {
      mtime = *text_form;
    }
    result["file"] = {{"isDirectory", meta.directory},
                      {"isFile", is_file},
                      {"mtime", mtime},
                      {"size", meta.size}};

    if (is_file) {
      // Without a sequence the file stands alone: count 1, detected true, and the same name as
      // first and last.
      frames = {input};
      if (is_image_path(input) && services.detect_sequence) {
        if (auto seq = services.detect_sequence(input); seq && seq->is_object()) {
          auto files = seq->find("files");
          if (files != seq->end() && files->is_array()) {
            frames.clear();
            for (const json& f : *files) {
              // An entry that is not a string becomes an empty path instead of being dropped, so
              // count still matches the files array.
              frames.emplace_back(f.is_string() ? f.get<std::string>() : std::string());
            }
            result["sequenceDetails"] = *seq;
          }
        }
      }
      if (services.probe) {
        if (auto media = services.probe(input, cancel)) {
          result["media"] = {{"audio", media->audio},
                             {"codec", media->codec},
                             {"duration", finite_or_null(media->duration)},
                             {"fps", finite_or_null(media->fps)},
                             {"height", media->height},
                             {"width", media->width}};
        }
        // A run the user cancelled is not a successful inspection with no
        // media: it ends as cancelled.
        if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
      }
    }
  }

  json sequence = {{"count", frames.size()}, {"detected", !frames.empty()}};
  sequence["first"] =
      frames.empty() ? json(nullptr) : json(text::lossy_utf8(paths::file_name(frames.front())));
  sequence["last"] =
      frames.empty() ? json(nullptr) : json(text::lossy_utf8(paths::file_name(frames.back())));
  result["sequence"] = std::move(sequence);

  json inventory = bundled_tool_paths();
  json binaries = json::object();
  json binary_paths = json::object();
  for (const auto& entry : inventory.items()) {
    binaries[entry.key()] = entry.value()["available"];
    binary_paths[entry.key()] = entry.value()["path"];
  }
  result["binaries"] = std::move(binaries);
  result["binaryPaths"] = std::move(binary_paths);
  result["ok"] = true;
  result["command"] = "inspect";
  return result;
}

}  // namespace velk::cli
