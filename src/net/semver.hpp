#pragma once
// Semantic versions (major.minor.patch, optional "-pre.release" and
// "+build" parts) and their precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk::net {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, empty for a release
  std::string build;             // build metadata, ignored by precedence
};

// Parses the whole text as a semantic version: numbers without leading
// zeros, no "v" prefix, no spaces; pre-release identifiers of [0-9A-Za-z-]
// (numeric ones without leading zeros), build identifiers of [0-9A-Za-z-].
// The error describes what is wrong, in English.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a pre-release ranks below its release,
// pre-release identifiers compared one by one (numeric below alphanumeric,
// numbers by value, text by bytes, a shorter list lower when all else is
// equal); build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace velk::net
