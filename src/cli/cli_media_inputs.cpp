/*
 * Turns the values of the input option into one flat list of absolute paths, in the order given.
 * The followed status of a value decides whether it stays as it is, expands to a folder's files
 * or, for convert, to an image sequence. The first failure ends the call, so no partial list is
 * returned.
 */
#include "cli/cli_media_inputs.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "cli/cli_inspect.hpp"
#include "engine/sequence.hpp"

namespace velk::cli {

namespace fs = std::filesystem;

// A dangling link, a missing path and a failed query all give nullopt.
std::optional<fs::file_status> followed_status(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return st;
}

Result<std::vector<fs::path>> resolve_media_inputs(const CliInvocation& inv) {
  auto found = inv.options.find("input");
  if (found == inv.options.end()) return fail(std::string(kInputNeededMessage));
  if (found->second.empty()) return fail(std::string(media_text::kInputEmpty));
  const bool convert = inv.command == "convert";
  const bool keep_missing = (inv.command == "grid" || convert) && inv.option_flag("dry-run");
  std::vector<fs::path> out;
  for (const std::string& value : found->second) {
    auto abs = absolute_cli_path(value);
    if (!abs) return fail(abs.error());
    // Links to inputs are followed: a link to a file is that file.
    const auto st = followed_status(*abs);
    // A dry run of grid or convert keeps missing paths and unexpanded folders.
    if (keep_missing && (!st || fs::is_directory(*st))) {
      out.push_back(*abs);
      continue;
    }
    if (st && fs::is_directory(*st)) {
      std::vector<fs::path> listed;
      std::error_code ec;
      fs::directory_iterator it(*abs, ec);
      if (ec) return fail(platform::os_error_text(ec));
      for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(platform::os_error_text(ec));
        const auto entry = followed_status(it->path());
        if (entry && !fs::is_directory(*entry)) listed.push_back(it->path());
      }
      // A failed increment yields the end iterator, so the loop exits before its own check and the
      // error surfaces here.
      if (ec) return fail(platform::os_error_text(ec));
      // Directory iteration order is unspecified.
      std::sort(listed.begin(), listed.end());
      out.insert(out.end(), listed.begin(), listed.end());
      continue;
    }
    if (!st) {
      return fail(std::string(media_text::kInputMissingPrefix) + paths::to_text(*abs));
    }
    if (convert && is_image_path(*abs)) {
      if (auto seq = sequence::detect_sequence(*abs)) {
        out.insert(out.end(), seq->files.begin(), seq->files.end());
        continue;
      }
    }
    out.push_back(*abs);
  }
  if (out.empty()) return fail(std::string(media_text::kInputEmpty));
  if (convert) {
    // Two frames of one sequence, say 3 and 7, would each add all its files, so one set spans the
    // inputs.
    std::set<fs::path> seen;
    std::vector<fs::path> kept;
    for (fs::path& p : out) {
      if (dedupe_image_inputs(seen, p)) kept.push_back(std::move(p));
    }
    out = std::move(kept);
  }
  return out;
}

}  // namespace velk::cli
