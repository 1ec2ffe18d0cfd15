#pragma once
// Finding the external media tools: the candidate list of one tool, the
// health probe that runs each candidate's version command, the health of all
// six tools, and resolving a tool name into one working executable.
//
// Nothing is cached: every call reads the environment, the repaired-tool
// pointer and the file system anew. Every operation may be called from any
// thread at once; the probes block the calling thread while a version
// command runs (through run_tool) and share only the caller's cancel flag.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/process.hpp"
#include "engine/tool_names.hpp"

namespace velk::tools {

namespace fs = std::filesystem;

// Origin labels of candidates, in the order tool_candidates lists them;
// kOriginExplicit is only used for a path the user gives.
inline constexpr std::string_view kOriginOverride = "override";
inline constexpr std::string_view kOriginRepaired = "repaired";
inline constexpr std::string_view kOriginBundled = "bundled";
inline constexpr std::string_view kOriginDevelopment = "development";
inline constexpr std::string_view kOriginPath = "PATH";
inline constexpr std::string_view kOriginSystem = "system";
inline constexpr std::string_view kOriginLegacy = "legacy";
inline constexpr std::string_view kOriginExplicit = "explicit";

// Health statuses.
inline constexpr std::string_view kStatusOk = "ok";
inline constexpr std::string_view kStatusLimited = "limited";
inline constexpr std::string_view kStatusError = "error";
inline constexpr std::string_view kStatusMissing = "missing";

// Limits of the version probe.
inline constexpr std::size_t kVersionStdoutLimit = 262144;
inline constexpr std::size_t kVersionLineMaxChars = 1024;
inline constexpr std::size_t kMaxRunAttempts = 32;
inline constexpr std::chrono::seconds kCapabilityTimeLimit{5};

// One possible executable of a tool. `path` is as built (it may be relative,
// for an override value or an empty PATH entry); the probe makes it absolute.
struct ToolCandidate {
  fs::path path;
  std::string origin;
};

// The resolved ffmpeg and ffprobe every conversion, probe and preview
// receives; absolute paths, not checked again before use.
struct ToolPaths {
  fs::path ffmpeg;
  fs::path ffprobe;
};

// One probed candidate; `error` is nullopt for the candidate that answered.
struct Attempt {
  fs::path path;
  std::string origin;
  std::optional<std::string> error;
};

// One tool's health, fields in their fixed (JSON) order.
struct Health {
  std::string name;
  bool available = false;
  std::string status{kStatusMissing};
  std::optional<fs::path> path;
  std::optional<std::string> origin;
  std::vector<std::string> architectures;
  std::string version;
  std::string probe_summary;
  std::vector<std::string> version_args;
  std::optional<std::string> error;
  std::vector<Attempt> attempts;
  std::uint64_t failed_candidates = 0;
  std::vector<std::string> warnings;
};

// The version command of a tool: its one argument and its time limit
// ("--version" and 10 s for a name outside the six).
struct VersionCommand {
  std::string_view argument;
  std::chrono::seconds time_limit;
};
VersionCommand version_command(std::string_view name);

// ---------------------------------------------------------------------------
// Candidates.

// Splits a PATH value at ":", keeping empty entries ("a::b" has three).
std::vector<std::string> split_search_path(std::string_view value);

// The candidates of tool `name` in search order: the override variable's
// value (VELK_<NAME>, set even when empty), the active repaired generation,
// two places beside the running executable, the development root, each PATH
// entry, /opt/homebrew/bin, /usr/local/bin and /usr/bin, and the legacy
// folder beside the development root; a path equal (component-wise) to an
// earlier one is dropped. Never fails; checks nothing on disk beyond the
// repaired-tool lookup. Any text is accepted as a name.
std::vector<ToolCandidate> tool_candidates(std::string_view name);

// ---------------------------------------------------------------------------
// Health checks. Each returns a record, or a message: "알 수 없는 미디어
// 도구입니다." for a name outside the six, "취소됨" when `cancel` is set
// (tested before each candidate and after each run; no partial record), or
// the text of a candidate path that cannot be made absolute. A tool that
// nothing answered for is a normal record with `available` false.

// The probe itself: candidates in order, the first regular file whose version
// command succeeds ends it. Missing "override"/"explicit" candidates are
// recorded as failures; missing ones of other origins are skipped silently.
Result<Health> probe_tool_candidates(std::string_view name,
                                     const std::vector<ToolCandidate>& candidates,
                                     const CancelFlag& cancel);

// The health of one tool, searched through tool_candidates(name).
Result<Health> check_media_tool(std::string_view name, const CancelFlag& cancel);

// The health of one tool at a user-given path (origin "explicit"), with no
// fallback; a missing path is still reported as the record's `path`.
Result<Health> check_explicit_tool(std::string_view name, const fs::path& path,
                                   const CancelFlag& cancel);

// Runs "-hide_banner -protocols" on an available ffmpeg record's path (5 s);
// unless its input protocols list both "https" and "tls", the record becomes
// "limited" with one warning. A failed run is returned as its message.
Result<void> check_ffmpeg_capabilities(Health& record, const CancelFlag& cancel);

// The six tools in kMediaToolNames order, ffmpeg with its protocol check;
// the first message of any step ends the whole operation.
Result<std::vector<Health>> check_all_media_tools(const CancelFlag& cancel);

// The six executables of a repaired tool folder (folder / tool name), checked
// as explicit paths in the fixed order; the first tool that does not answer
// ends it with "복구한 <tool>를 실행할 수 없습니다: <error>". No protocol check.
Result<std::vector<Health>> check_repaired_tools(const fs::path& folder, const CancelFlag& cancel);

// ---------------------------------------------------------------------------
// JSON form. Written as objects with the keys in field order and absent
// values as null; a path that is not valid UTF-8 fails the write with "path
// contains invalid UTF-8 characters".
Result<nlohmann::ordered_json> attempt_to_json(const Attempt& attempt);
Result<nlohmann::ordered_json> health_to_json(const Health& health);
Result<nlohmann::ordered_json> health_list_to_json(const std::vector<Health>& list);

// Read back from a JSON value (an object with the keys in any order, unknown
// keys ignored, or an array of the values in field order). `path`, `origin`
// and `error` may be null or missing, `warnings` may be missing; every other
// key is required. Failures are the JSON reader's positioned messages.
Result<Attempt> read_attempt(const json::Value& value);
Result<Health> read_health(const json::Value& value);
// The same from a whole JSON document.
Result<Health> read_health_text(std::string_view text);

// ---------------------------------------------------------------------------
// Resolution.

// What a resolution makes of a tool's health record: its path when
// available ("도구 경로가 없습니다." without one), otherwise "<name>를 실행할
// 수 없습니다. VELK_<NAME>에 실행 파일 경로를 지정해주세요. <error>".
Result<fs::path> tool_path_from_health(std::string_view name, const Health& health);

// The absolute path of the first working candidate of `name`, probed anew on
// every call with a private cancel flag that is never set. Failures: the
// probe's own message, "도구 경로가 없습니다.", or "<name>를 실행할 수
// 없습니다. VELK_<NAME>에 실행 파일 경로를 지정해주세요. <error>".
Result<fs::path> resolve_tool(std::string_view name);

// The path resolve_tool(name) gives when its first existing candidate answers:
// the first candidate that is a regular file, made absolute; nullopt when
// there is none. Runs nothing, so a caller may start work with it beside the
// version check and keep that work only when the resolved path is the same.
std::optional<fs::path> likely_tool_path(std::string_view name);

// ffmpeg, then ffprobe; the first failure is returned and no partial pair. The two
// probes run at the same time (ffprobe on a thread of its own, joined before the return);
// safe to call from any thread.
Result<ToolPaths> resolve_ffmpeg_pair();

// The pair of resolve_ffmpeg_pair, and what a first probe gave when it ran
// beside the version checks.
template <typename T>
struct PairWithProbe {
  ToolPaths tools;
  // Set only when the probe ran with the ffprobe the search settled on.
  std::optional<T> early;
};

// resolve_ffmpeg_pair with `probe` (called with an ffprobe path, on a thread
// of its own) run beside the version checks, with the ffprobe the search
// will most likely settle on. Its result is kept only when the search
// settles there, so the caller probes again with the ffprobe found when
// `early` is empty; the search's failure is returned as it is (the probe's
// thread is joined first). Nothing of the probe is reported here: the caller
// reads its result where it would have probed.
template <typename Probe>
auto resolve_ffmpeg_pair_beside(Probe&& probe)
    -> Result<PairWithProbe<std::invoke_result_t<Probe&, const fs::path&>>> {
  using T = std::invoke_result_t<Probe&, const fs::path&>;
  const std::optional<fs::path> guess = likely_tool_path("ffprobe");
  // Dropped before `guess`, and a future of std::async waits for its thread when dropped.
  std::future<T> early;
  if (guess) {
    try {
      early = std::async(std::launch::async, [&probe, &guess] { return probe(*guess); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller probes after the search.
    }
  }
  Result<ToolPaths> resolved = resolve_ffmpeg_pair();
  if (!resolved) return fail(std::move(resolved).error());
  PairWithProbe<T> out{std::move(*resolved), std::nullopt};
  if (early.valid() && out.tools.ffprobe == *guess) out.early.emplace(early.get());
  return out;
}

// One tool name to the path of its working executable, as resolve_tool does.
using ToolResolver = std::function<Result<fs::path>(std::string_view name)>;

// resolve_ffmpeg_pair over any resolver: `resolve` is called once for "ffprobe" on a second
// thread and once for "ffmpeg" on the calling one, possibly at the same time, and both calls
// have ended when this returns. ffmpeg's failure wins over ffprobe's.
Result<ToolPaths> resolve_ffmpeg_pair_with(const ToolResolver& resolve);

}  // namespace velk::tools
