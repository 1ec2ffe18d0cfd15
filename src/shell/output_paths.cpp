/*
 * Decides where a job writes, from the current tab, the form and the services in AppState. The
 * folder is resolved first: an explicit choice wins, then the tab decides. A single-file job then
 * either takes the picked target or generates a timed name and looks for a free one in that
 * folder. Resolving touches nothing on disk; the ensure and prepare steps call it and then create
 * the folders. The picking and clearing functions only change the form fields that later calls
 * read.
 */
#include "shell/output_paths.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "engine/file_publish.hpp"
#include "engine/output_names.hpp"
#include "engine/pipeline.hpp"
#include "shell/shell_services.hpp"

namespace velk::shell {

namespace {

// The name of the sub-folder beside the first input.
std::string input_side_folder_name(const AppState& s, const fs::path& first) {
  namespace name = output_folder_name;
  // Tested before the conversion kind, which plays no part in the Grid folder's name.
  if (s.nav.tab == Tab::Grid) return std::string(name::kGrid);
  switch (s.form.conversion_kind) {
    case ConversionKind::MovAces:
      return paths::file_stem(first) + std::string(name::kAcesSuffix);
    case ConversionKind::AcesPng:
      return std::string(name::kConvertedAces);
    case ConversionKind::ExrExtract:
      if (s.form.all_planes) return std::string(name::kExtractedAll);
      return std::string(name::kExtractedPrefix) + sanitize_output_name(s.form.plane_text);
    default:
      return std::string(name::kConverted);
  }
}

// Anything lies at `p` (a dangling link included), or it cannot be told.
bool something_at(const fs::path& p) {
  std::error_code ec;
  // A failed look-up other than "not found" reports type none: taken.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The clock's time of day in UTC as HHMMSS; days start at midnight even
// before 1970.
std::string utc_time_of_day(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // floor rounds towards the earlier time, so one second before 1970 falls in the previous day and
  // gives 235959; truncation would give a negative time of day.
  const auto secs = floor<seconds>(now);
  const hh_mm_ss<seconds> t{secs - floor<days>(secs)};
  return fmt::format("{:02}{:02}{:02}", t.hours().count(), t.minutes().count(),
                     t.seconds().count());
}

// Room left after the stem for "_conv_HHMMSS.ext" and the longest number.
constexpr std::size_t kNumberRoom = 6;  // "_10000"

}  // namespace

Result<fs::path> resolve_output_dir(const AppState& s) {
  // Checked before the tab, so a chosen folder also applies to Reference. If it is gone the call
  // fails instead of falling back to a default folder.
  if (s.form.explicit_output_dir) {
    std::error_code ec;
    if (fs::is_directory(*s.form.explicit_output_dir, ec)) return *s.form.explicit_output_dir;
    return fail(std::string(output_text::kFolderMissing));
  }
  if (s.nav.tab == Tab::Reference) {
    if (auto dir = platform::user_downloads_dir(s.services->getenv)) return *dir;
    return fail(std::string(output_text::kPickFolder));
  }
  if (s.form.inputs.empty()) return fail(std::string(output_text::kPickInput));
  const fs::path& first = s.form.inputs.front().path;
  // A root ("/") has no parent here, though parent_path gives it back.
  const fs::path parent = paths::parent(first);
  if (parent.empty()) return fail(std::string(output_text::kNoInputParent));
  return parent / input_side_folder_name(s, first);
}

Result<fs::path> ensure_output_dir(const AppState& s) {
  auto dir = resolve_output_dir(s);
  if (!dir) return dir;
  std::error_code ec;
  // An existing folder is no error here, so repeated calls are harmless.
  fs::create_directories(*dir, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return dir;
}

fs::path build_output_path(const fs::path& folder, std::string_view label,
                           std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  const std::uint64_t stamp = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  return folder / fmt::format("{}_{}", sanitize_name(label, NameChars::LettersDigits), stamp);
}

Result<SingleOutputPath> unique_clip_name(const AppState& s) {
  // The flag decides, not the path: a set flag without a target fails like a taken one. The disk
  // is looked at again because a file may have appeared since the pick.
  if (s.form.output_target_chosen) {
    if (!s.form.output_target || something_at(*s.form.output_target)) {
      return fail(std::string(output_text::kTargetTaken));
    }
    return SingleOutputPath{*s.form.output_target, true, {}};
  }
  auto folder = resolve_output_dir(s);
  if (!folder) return fail(std::move(folder).error());
  std::string stem;
  if (s.nav.tab == Tab::Reference) {
    stem = "Reference";
  } else if (!s.form.inputs.empty()) {
    stem = paths::file_stem(s.form.inputs.front().path);
  }
  // Reached without inputs when an explicit folder let the resolve step succeed.
  if (stem.empty()) stem = "output";
  const std::string rest = fmt::format("_conv_{}.{}", utc_time_of_day(s.services->wall_now()),
                                       pipeline::container_extension(s.form.codec));
  // The stem is shortened to leave room for the rest: "_conv_093005.mp4" has 16 characters, and
  // with 6 for a number 22 are reserved.
  const std::string name =
      paths::fit_name_stem(sanitize_output_name(stem), rest.size() + kNumberRoom) + rest;
  auto path = next_free_output_path(*folder, name);
  if (!path) return fail(std::move(path).error());
  // `name` is kept without any number that `path` may have received.
  return SingleOutputPath{std::move(*path), false, name};
}

Result<SingleOutputPath> prepare_single_output(const AppState& s) {
  auto out = unique_clip_name(s);
  // Errors and picked files leave here, before any folder is created.
  if (!out || out->chosen) return out;
  const fs::path parent = out->path.parent_path();
  if (parent.empty()) return fail(std::string(output_text::kNoOutputParent));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return out;
}

Result<void> output_folder_picked(AppState& s, std::optional<fs::path> folder) {
  // A cancelled dialog counts as success and saves nothing.
  if (!folder) return ok();
  s.form.explicit_output_dir = std::move(folder);
  return s.services->save_settings(s);
}

Result<void> reset_output_folder(AppState& s) {
  s.form.explicit_output_dir.reset();
  return s.services->save_settings(s);
}

void output_file_picked(AppState& s, std::optional<fs::path> path) {
  if (!path) return;
  s.form.output_target = std::move(path);
  // Set together with the target, since unique_clip_name reads both.
  s.form.output_target_chosen = true;
}

void clear_output_file(AppState& s) {
  // Both fields are reset, so the next job goes back to a generated name.
  s.form.output_target.reset();
  s.form.output_target_chosen = false;
}

}  // namespace velk::shell
