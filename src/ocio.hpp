#pragma once
// OpenColorIO configurations: which configuration file is used when the user
// names none, and the checks a configuration file must pass before it is read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace velk {

// ---------------------------------------------------------------------------
// Message texts of this module, copied once.
namespace ocio_text {
inline constexpr std::string_view kInvalidConfig = "Invalid or oversized OCIO config";
}  // namespace ocio_text

// A configuration is read whole, so it may hold at most this many bytes.
inline constexpr std::uint64_t kMaxOcioConfigBytes = 10'485'760;
// The environment variable that names the configuration outright.
inline constexpr const char* kOcioConfigVariable = "VELK_OCIO_CONFIG";
// Where the default configuration lies below a resource folder.
inline constexpr std::string_view kDefaultOcioConfig = "aces_1.2/config.ocio";

// The configuration file to use when the user names none. Never fails; the
// path returned may not exist (the first reader reports that). In order:
// 1. the value of VELK_OCIO_CONFIG when it is set (even empty), unchecked;
// 2. beside the running executable, the first existing regular file (links
//    followed) of "../Resources/aces_1.2/config.ocio",
//    "Resources/aces_1.2/config.ocio" (installed layouts) and
//    "aces_1.2/config.ocio" (the build tree, where the build copies it);
// 3. the source tree's "resources/aces_1.2/config.ocio" under the
//    development root, unchecked.
// Reads the environment and the file system; callable from any thread.
std::filesystem::path find_ocio_config();

// The same lookup with its inputs given: the variable's value (nullopt when
// unset), the executable's path (empty when unknown) and the development root.
std::filesystem::path find_ocio_config_from(const std::optional<std::string>& variable,
                                            const std::filesystem::path& executable,
                                            const std::filesystem::path& development_root);

// Checks a configuration file before it is read: its metadata (links
// followed; a failure is the system's own text), then a regular file of at
// most kMaxOcioConfigBytes whose name has the extension "ocio" in any letter
// case (".ocio" alone has none); otherwise "Invalid or oversized OCIO config".
// Returns the file's size in bytes.
Result<std::uint64_t> check_ocio_config_file(const std::filesystem::path& path);

}  // namespace velk
