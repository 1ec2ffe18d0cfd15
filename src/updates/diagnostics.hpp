#pragma once
// The diagnostics behind a run's reports: the bounded log ring of one
// command-line run, and the bug bundle that wraps a caller's payload with
// the command, the program version and the environment into a JSON file
// that never replaces an existing one.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace velk::updates {

namespace diagnostics_text {
inline constexpr std::string_view kNoParentFolder = "보고서 상위 폴더가 없습니다.";
}  // namespace diagnostics_text

inline constexpr std::size_t kLogRingEntryLimit = 65'536;
inline constexpr std::size_t kLogRingTotalLimit = 65'536;
inline constexpr std::size_t kLogRingEntries = 256;
inline constexpr std::string_view kBugBundleSchema = "hlvrx-cli-bug-bundle-v1";

// The bounded log of one run: at most 256 entries, 65,536 bytes per entry
// and 65,536 bytes in all; the oldest entries go first. Owned by the one
// thread that appends to it (the command line's progress printer) and
// handed over whole when that thread ends.
struct LogRing {
  std::deque<std::string> entries;  // oldest first
  std::size_t total = 0;            // bytes in `entries`
  bool truncated = false;           // set once anything was cut or dropped; never cleared
};

// Appends one entry within the ring's bounds (an over-long entry keeps its
// end, starting at a whole UTF-8 character). Never fails.
void append_log_ring(LogRing& ring, std::string entry);

// Writes the bundle of `payload` to `report_path` (made absolute against the
// current folder) without replacing anything, every text in it redacted
// (redaction::redact_text, with the home folder from HOME): keys sorted, two-space
// indentation, one final line break, written as ".tmp" + 6 characters beside
// it and then published. Returns {"report": bundle, "reportFile": absolute
// path}. Fails with "보고서 상위 폴더가 없습니다." when the parent folder is
// missing, or the system's text;
// nothing is left behind and an existing file is never touched. Caller's thread.
Result<nlohmann::json> write_bug_bundle(const std::filesystem::path& report_path,
                                        const std::vector<std::string>& arguments,
                                        const nlohmann::json& payload);

// The bundle itself, with its environment and time given (for tests).
nlohmann::json bug_bundle(const std::string& executable_name,
                          const std::vector<std::string>& arguments, const nlohmann::json& payload,
                          const std::string& cwd_text, std::uint64_t unix_seconds);

}  // namespace velk::updates
