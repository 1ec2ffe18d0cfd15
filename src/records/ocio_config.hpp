#pragma once
// Which OpenColorIO configuration file is used when the user names none. The
// default options take it as their configuration, and the colour conversions
// of the engine fall back on it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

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

}  // namespace velk
