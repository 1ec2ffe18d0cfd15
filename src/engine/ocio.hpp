#pragma once
// OpenColorIO configurations: the checks a configuration file must pass before it is read,
// the colour spaces it defines (read by a line scan, without a YAML reader)
// and the lookup of a wanted colour space under the names configurations
// give it. Which configuration is used when the user names none is
// records/ocio_config.hpp (the default options need it too).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/ocio_config.hpp"

namespace velk {

// ---------------------------------------------------------------------------
// Message texts of this module, copied once.
namespace ocio_text {
inline constexpr std::string_view kInvalidConfig = "Invalid or oversized OCIO config";
inline constexpr std::string_view kNoColorSpaces = "OCIO 색공간을 찾지 못했습니다.";
// Followed by the primary name, " / " and the alternative name.
inline constexpr std::string_view kMissingColorSpace = "OCIO 설정에 필요한 색공간이 없습니다: ";
}  // namespace ocio_text

// A configuration is read whole, so it may hold at most this many bytes.
inline constexpr std::uint64_t kMaxOcioConfigBytes = 10'485'760;
// Checks a configuration file before it is read: its metadata (links
// followed; a failure is the system's own text), then a regular file of at
// most kMaxOcioConfigBytes whose name has the extension "ocio" in any letter
// case (".ocio" alone has none); otherwise "Invalid or oversized OCIO config".
// Returns the file's size in bytes.
Result<std::uint64_t> check_ocio_config_file(const std::filesystem::path& path);

// One colour space of a configuration. `name` is never empty in a list that
// read_ocio_colorspaces returns.
struct OcioColorSpace {
  // As the configuration spells it, quotes removed.
  std::string name;
  // "Other" when the entry has no family or an empty one.
  std::string family = "Other";
  // The entry's "isdata:" value is the word true in any letter case.
  bool is_data = false;

  bool operator==(const OcioColorSpace&) const = default;
};

// The colour-management part of an EXR or ACES conversion: the configuration
// handed to oiiotool as "OCIO" and the two colour-space names of it handed to
// "--colorconvert".
struct OcioSettings {
  std::filesystem::path config;
  std::string input_space;
  std::string output_space;

  bool operator==(const OcioSettings&) const = default;
};

// A wanted colour space as two names tried in order (check_ocio_colorspaces).
struct OcioColorSpacePair {
  std::string_view primary;
  std::string_view alternative;
};

// The three wanted colour spaces: the primary names follow the shipped
// ACES 1.2 configuration, the alternatives are shorter names of the same.
inline constexpr OcioColorSpacePair kSceneLinearAcesPair{"ACES - ACEScg", "ACEScg"};
inline constexpr OcioColorSpacePair kDisplaySrgbPair{"Output - sRGB", "sRGB"};
inline constexpr OcioColorSpacePair kVideoRec709Pair{"Output - Rec.709", "Rec.709"};

// The JSON value tree of one colour space: {"family", "isData", "name"} (keys
// written in that sorted order). Written only, never read.
nlohmann::json ocio_colorspace_json(const OcioColorSpace& space);
// A list as a JSON array of such objects, in list order.
nlohmann::json ocio_colorspaces_json(std::span<const OcioColorSpace> spaces);

// The colour spaces of a configuration's text, in file order, duplicates
// kept, entries without a name dropped. The section opens at a line that is
// exactly "colorspaces:" (white space at its end ignored; an indented key does
// not count) and never ends; each "- !<ColorSpace>" line opens an entry, and
// every later "name:", "family:" and "isdata:" line (indentation ignored, so
// also one of a later section) sets the current entry's field. Lines end at
// "\n" with one "\r" before it removed. Pure; may return an empty list.
std::vector<OcioColorSpace> parse_ocio_colorspaces(std::string_view text);

// The colour spaces of the configuration file at `path`: check_ocio_config_file,
// then the whole file read as UTF-8 (a read failure or invalid UTF-8 is the
// system's error text), then parse_ocio_colorspaces; "OCIO 색공간을 찾지
// 못했습니다." when it finds none. Reads the file system; any thread.
Result<std::vector<OcioColorSpace>> read_ocio_colorspaces(const std::filesystem::path& path);

// The name of the list's colour space wanted as `pair`, spelt as the list
// spells it. Four passes, each from the first element, the first hit wins:
// exact primary, primary contained (both sides fully lower-cased), exact
// alternative, alternative contained. Otherwise "OCIO 설정에 필요한
// 색공간이 없습니다: <primary> / <alternative>". Pure.
Result<std::string> check_ocio_colorspaces(std::span<const OcioColorSpace> list,
                                           const OcioColorSpacePair& pair);

}  // namespace velk
