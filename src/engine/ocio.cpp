/*
 * Reads the colour spaces out of an OpenColorIO configuration and finds a wanted one among them.
 * read_ocio_colorspaces runs the chain of metadata check, bounded read, UTF-8 check and line scan,
 * and the first failing step ends it with its own text. The scan keeps one open entry and fills it
 * key by key until the next entry or the end of the text. The functions share no state; lists pass
 * between them as arguments and results.
 */
#include "engine/ocio.hpp"

#include <cerrno>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

namespace velk {

namespace fs = std::filesystem;

Result<std::uint64_t> check_ocio_config_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  if (!fs::is_regular_file(status)) return fail(std::string(ocio_text::kInvalidConfig));
  // The size is asked only of a regular file, since a folder or device has no meaningful one.
  // Exactly 10,485,760 bytes still pass, one more does not.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  if (size > kMaxOcioConfigBytes) return fail(std::string(ocio_text::kInvalidConfig));
  if (text::ascii_lower(paths::extension(path)) != "ocio") {
    return fail(std::string(ocio_text::kInvalidConfig));
  }
  return static_cast<std::uint64_t>(size);
}

namespace {

constexpr std::string_view kSectionKey = "colorspaces:";
constexpr std::string_view kEntryTag = "- !<ColorSpace>";
constexpr std::string_view kNameKey = "name:";
constexpr std::string_view kFamilyKey = "family:";
constexpr std::string_view kIsDataKey = "isdata:";
constexpr std::string_view kOtherFamily = "Other";

// A key's value: trimmed, then every leading and trailing quote removed.
std::string unquoted_value(std::string_view rest) {
  // Trimming comes first so that the quotes stand at the ends; spaces inside the quotes stay.
  // Quotes need not pair up, and a value of nothing but quotes becomes empty.
  std::string_view v = text::trim(rest);
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

nlohmann::json ocio_colorspace_json(const OcioColorSpace& space) {
  nlohmann::json out = nlohmann::json::object();
  out["family"] = space.family;
  out["isData"] = space.is_data;
  out["name"] = space.name;
  return out;
}

nlohmann::json ocio_colorspaces_json(std::span<const OcioColorSpace> spaces) {
  nlohmann::json out = nlohmann::json::array();
  for (const OcioColorSpace& space : spaces) out.push_back(ocio_colorspace_json(space));
  return out;
}

std::vector<OcioColorSpace> parse_ocio_colorspaces(std::string_view text) {
  std::vector<OcioColorSpace> spaces;
  // The entry being read, valid while `open`. A plain value and a flag, not
  // an optional: GCC 12 at -O3 takes the optional's reset for a read of an
  // unset string.
  OcioColorSpace current;
  bool open = false;
  // Stores the open entry if it got a name, then resets everything: push_back has moved from
  // current, and without the reset a family or flag would carry over into the next entry.
  auto close_current = [&] {
    if (open && !current.name.empty()) spaces.push_back(std::move(current));
    current = OcioColorSpace{};
    open = false;
  };
  bool in_section = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    // start moves on before any continue below, so every pass advances; a last line without a
    // newline takes the rest of the text and ends the loop.
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!in_section) {
      in_section = text::trim_end(line) == kSectionKey;
      continue;
    }
    const std::string_view t = text::trim(line);
    if (t.starts_with(kEntryTag)) {
      close_current();
      open = true;
      continue;
    }
    if (!open) continue;
    if (t.starts_with(kNameKey)) {
      current.name = unquoted_value(t.substr(kNameKey.size()));
    } else if (t.starts_with(kFamilyKey)) {
      std::string family = unquoted_value(t.substr(kFamilyKey.size()));
      current.family = family.empty() ? std::string(kOtherFamily) : std::move(family);
    } else if (t.starts_with(kIsDataKey)) {
      current.is_data = text::ascii_lower(text::trim(t.substr(kIsDataKey.size()))) == "true";
    }
  }
  // No later tag closes the last entry, so it is stored here.
  close_current();
  return spaces;
}

Result<std::vector<OcioColorSpace>> read_ocio_colorspaces(const fs::path& path) {
  if (auto checked = check_ocio_config_file(path); !checked) {
    return fail(std::move(checked).error());
  }
  auto read = file_ops::read_bounded(path, kMaxOcioConfigBytes);
  if (!read) return fail(std::move(read).error());
  // The file may have grown since it was checked.
  if (read->too_large) return fail(std::string(ocio_text::kInvalidConfig));
  // Checked before parsing so that the names and families cut from the text are valid UTF-8 too;
  // nlohmann::json throws by default when it dumps a string that is not.
  if (!text::is_valid_utf8(read->bytes)) return fail(platform::os_error_text(EILSEQ));
  std::vector<OcioColorSpace> spaces = parse_ocio_colorspaces(read->bytes);
  if (spaces.empty()) return fail(std::string(ocio_text::kNoColorSpaces));
  return spaces;
}

Result<std::string> check_ocio_colorspaces(std::span<const OcioColorSpace> list,
                                           const OcioColorSpacePair& pair) {
  auto exact = [&](std::string_view wanted) -> const OcioColorSpace* {
    for (const OcioColorSpace& s : list) {
      if (s.name == wanted) return &s;
    }
    return nullptr;
  };
  auto contained = [&](std::string_view wanted) -> const OcioColorSpace* {
    const std::string needle = text::to_lower(wanted);
    for (const OcioColorSpace& s : list) {
      if (text::to_lower(s.name).find(needle) != std::string::npos) return &s;
    }
    return nullptr;
  };
  // The order matters. With the primary "ACES - ACEScg", the alternative "ACEScg" and a list of
  // "Linear ACEScg" and "ACEScg", both primary passes miss and the exact alternative takes the
  // second element, although the first one contains the wanted text.
  const OcioColorSpace* hit = exact(pair.primary);
  if (hit == nullptr) hit = contained(pair.primary);
  if (hit == nullptr) hit = exact(pair.alternative);
  if (hit == nullptr) hit = contained(pair.alternative);
  if (hit != nullptr) return hit->name;
  std::string message(ocio_text::kMissingColorSpace);
  message += pair.primary;
  message += " / ";
  message += pair.alternative;
  return fail(std::move(message));
}

}  // namespace velk
