#pragma once
// Identity values of the program, shared by every front end and report. The
// values that name the running system come from platform.hpp.

#include <string_view>

#include "base/platform.hpp"

#ifndef VELK_SERVICE_HOST
#define VELK_SERVICE_HOST "service.velk-zedodar.invalid"
#endif

namespace velk::identity {

inline constexpr std::string_view kDisplayName = "VELK Zedodar";
inline constexpr std::string_view kFullName = "VELK Zedodar Strale";
inline constexpr std::string_view kVersion = "2.0.8";
inline constexpr std::string_view kFormerVersion = "1.1.11";
inline constexpr std::string_view kChannel = "native-stable";
inline constexpr std::string_view kRuntime = "strale-native";
inline constexpr std::string_view kBundleName = "VELK Zedodar.app";
inline constexpr std::string_view kBundleIdentifier = "com.halvorix.encoder.native";

inline constexpr std::string_view kPlatform = platform::kPlatformName;
inline constexpr std::string_view kArch = platform::kArchName;

// The maker's service (a build setting) and the built-in addresses on it.
inline constexpr std::string_view kServiceHost = VELK_SERVICE_HOST;
// Base address of the verified tool builds, used when no other is given.
inline constexpr std::string_view kBinaryBaseUrl = "https://" VELK_SERVICE_HOST "/native/binaries";
// Release manifest address, used when no override is set.
inline constexpr std::string_view kUpdateManifestUrl =
    "https://" VELK_SERVICE_HOST "/native/update-manifest.json";

}  // namespace velk::identity
