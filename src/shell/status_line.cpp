#include "shell/status_line.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/text.hpp"
#include "records/localization.hpp"

namespace velk::shell {

void append_log(AppState& s, std::string text) {
  auto& log = s.status.log_lines;
  log.push_back(std::move(text));
  while (log.size() > kLogLimit) log.pop_front();
}

std::string start_status_text(const AppState& s) {
  return s.tools.tool_paths ? std::string(app_state_text::kPickVideo) : s.tools.tool_paths.error();
}

void set_status(AppState& s, std::string text) {
  s.status.status_text = text;
  append_log(s, std::move(text));
}

void set_job_status(AppState& s, std::string text) {
  const std::uint8_t job_mode = s.nav.job_mode;
  if (job_mode == kNoMode || job_mode == static_cast<std::uint8_t>(s.nav.active_mode)) {
    set_status(s, std::move(text));
    return;
  }
  auto it = s.nav.workspaces.find(static_cast<WorkflowMode>(job_mode));
  if (it != s.nav.workspaces.end()) it->second.status_text = text;
  append_log(s, std::move(text));
}

Element caption_text(std::string text) {
  Element e = text_element(std::move(text));
  e.font_size = 13.0f;
  e.line_height = 1.3f;
  return e;
}

Element number_caption(std::uint8_t n) { return caption_text(std::to_string(n)); }

Element localized_caption(const AppState& s, std::string_view source) {
  return caption_text(localize(s.settings.language, source));
}

std::optional<std::filesystem::path> ocio_setting_value(
    const std::optional<std::filesystem::path>& path, const std::filesystem::path& default_config) {
  if (!path || *path == default_config) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> existing_folder_or_none(
    const std::optional<std::filesystem::path>& path) {
  if (!path || path->empty()) return std::nullopt;
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return path;
}

bool grid_fits_pixel_limit(const Result<GridGeometry>& geometry) {
  if (!geometry) return false;
  std::uint64_t product = 1;
  for (std::uint64_t factor :
       {geometry->columns, geometry->rows, geometry->cell_width, geometry->cell_height}) {
    if (__builtin_mul_overflow(product, factor, &product)) return false;
  }
  return product <= kGridPixelLimit;
}

bool colour_space_matches(std::string_view query, const OcioColorSpace& space) {
  if (query.empty()) return true;
  std::string haystack;
  haystack.reserve(space.family.size() + 1 + space.name.size());
  haystack.append(space.family).append(" ").append(space.name);
  // Full lower-casing of plain ASCII is ASCII lower-casing; skip ICU for it,
  // and lower in place: this runs for every space on every pass.
  const bool ascii = std::all_of(haystack.begin(), haystack.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii)
    std::transform(haystack.begin(), haystack.end(), haystack.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
  else
    haystack = text::to_lower(haystack);
  return haystack.find(query) != std::string::npos;
}

std::size_t count_ok_tools(std::span<const tools::Health> health) {
  std::size_t n = 0;
  for (const tools::Health& h : health)
    if (h.status == "ok") ++n;
  return n;
}

void collect_item_folders(std::span<const state::LibraryItem> items,
                          std::map<std::filesystem::path, ItemFolder>& folders) {
  for (const state::LibraryItem& item : items) {
    if (item.kind == "directory") continue;
    std::filesystem::path parent = item.path.parent_path();
    if (parent.empty()) continue;
    folders.insert_or_assign(std::move(parent), ItemFolder{item.created_at, item.source});
  }
}

}  // namespace velk::shell
