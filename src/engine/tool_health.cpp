/*
 * Turns a media tool name into an ordered list of candidate paths, runs the version command of
 * each existing file until one succeeds, and keeps the outcome in a Health record. Both the named
 * and the user-given path checks go through probe_tool_candidates, and resolution then reduces the
 * record to a path or a message. The ffmpeg protocol check has to follow a successful probe
 * because it runs the path that the probe stored. Records also go to JSON and back, with one field
 * order shared by writer and reader. A tool that is not found is an ordinary record, while
 * cancellation and an unusable candidate path end a check with a message.
 */
#include "engine/tool_health.hpp"

#include <fmt/format.h>

#include <array>
#include <future>
#include <system_error>
#include <utility>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/binary_arch.hpp"
#include "engine/tool_pointer.hpp"

#ifndef VELK_DEVELOPMENT_ROOT
#define VELK_DEVELOPMENT_ROOT ""
#endif

namespace velk::tools {

namespace {

constexpr std::string_view kUnknownTool = "알 수 없는 미디어 도구입니다.";
constexpr std::string_view kGivenMissing = "지정한 실행 파일이 없습니다.";
constexpr std::string_view kNotFound = "실행 파일을 찾을 수 없습니다.";
constexpr std::string_view kNoTls =
    "HTTPS/TLS 미지원 · 레퍼런스 구간 다운로드가 느려질 수 있습니다.";
// The placeholders are filled by name through fmt::runtime, so they are not checked at compile
// time: renaming {tool} or {error} here without changing the matching fmt::arg makes fmt throw
// when the message is built.
constexpr std::string_view kRepairedFailed = "복구한 {tool}를 실행할 수 없습니다: {error}";
constexpr std::string_view kNoToolPath = "도구 경로가 없습니다.";
constexpr std::string_view kResolveFailed =
    "{tool}를 실행할 수 없습니다. {variable}에 실행 파일 경로를 지정해주세요. {error}";
constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";

// Searched after the PATH entries, so tools in these folders are found even when PATH does not
// list them.
constexpr std::array<std::string_view, 3> kSystemFolders = {"/opt/homebrew/bin", "/usr/local/bin",
                                                            "/usr/bin"};

const fs::path& development_root() {
  static const fs::path root(VELK_DEVELOPMENT_ROOT);
  return root;
}

// ---------------------------------------------------------------------------
// Candidates.

void push_unique(std::vector<ToolCandidate>& out, fs::path path, std::string_view origin) {
  // The earlier entry wins together with its origin. If PATH holds /usr/bin, that file is listed
  // as "PATH" and the later "system" candidate for it is dropped, so no file is listed twice under
  // equal paths.
  for (const ToolCandidate& c : out) {
    if (paths::equal_components(c.path, path)) return;
  }
  out.push_back(ToolCandidate{std::move(path), std::string(origin)});
}

std::optional<std::string> override_value(std::string_view name) {
  const std::string variable = tool_override_variable(name);
  // A name with "=" or NUL would make the lookup read some other variable.
  if (variable.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return std::nullopt;
  return platform::env(variable.c_str());
}

// ---------------------------------------------------------------------------
// Probe.

bool is_regular_following_links(const fs::path& p) {
  // The error_code overload makes a missing or unreachable path a plain false instead of an
  // exception. fs::status follows links, so a link to a regular file counts and a dangling one
  // does not.
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && st.type() == fs::file_type::regular;
}

// The first `max_chars` code points of valid UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // Bytes of the form 10xxxxxx continue a code point; any other byte starts one. The cut is made
    // only at a starting byte, so no character is split: for bytes C3 A9 31 and a limit of 1, the
    // third byte finds count at 1 and the first two bytes are returned.
    if ((byte & 0xC0) != 0x80) {
      if (count == max_chars) return std::string(utf8.substr(0, i));
      ++count;
    }
  }
  return std::string(utf8);
}

// The first non-empty trimmed line of what a version command printed:
// standard output, or standard error when standard output is blank.
std::string version_line(const ToolOutput& out) {
  const std::string& raw =
      text::is_ascii_whitespace_only(out.stdout_bytes) ? out.stderr_bytes : out.stdout_bytes;
  // Decoding comes before cutting because first_chars counts on valid UTF-8. `rest` and `line` are
  // views into `decoded`, which therefore has to live until the result is copied out.
  const std::string decoded = text::lossy_utf8(raw);
  std::string_view rest(decoded);
  while (true) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (!line.empty()) return first_chars(line, kVersionLineMaxChars);
    // No line feed is left, so the line just tested was the last one and everything was blank. For
    // "\n\nv1" the first two rounds give empty lines and the third, with lf at npos, takes "v1"
    // whole.
    if (lf == std::string_view::npos) return {};
    rest.remove_prefix(lf + 1);
  }
}

Result<void> check_tool_name(std::string_view name) {
  if (!is_media_tool_name(name)) return fail(std::string(kUnknownTool));
  return ok();
}

// ---------------------------------------------------------------------------
// JSON writing.

Result<std::string> path_text(const fs::path& p) {
  // Tested here so that a bad path becomes an ordinary failure; nlohmann's dump throws by default
  // on strings that are not valid UTF-8.
  if (!text::is_valid_utf8(p.native())) return fail(std::string(kInvalidUtf8Path));
  return p.native();
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

nlohmann::ordered_json text_list(const std::vector<std::string>& items) {
  // Started as an array explicitly, since a default-constructed value is null and an empty list
  // would then be written as null instead of [].
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const std::string& s : items) out.push_back(s);
  return out;
}

// ---------------------------------------------------------------------------
// JSON reading.

constexpr std::array<std::string_view, 3> kAttemptFields = {"path", "origin", "error"};
// The order matters as well as the names: in the array form a value is matched to its field by
// position. It has to agree with the order in which health_to_json writes the keys.
constexpr std::array<std::string_view, 13> kHealthFields = {
    "name",          "available",        "status",       "path",        "origin",
    "architectures", "version",          "probeSummary", "versionArgs", "error",
    "attempts",      "failedCandidates", "warnings"};

// A field that may be null or absent (object form); in the array form every
// position up to the last field read must be there.
Result<const json::Value*> optional_field(const json::StructView& view, std::string_view key) {
  const json::Value* v = view.field(key);
  if (v == nullptr && view.is_array()) return view.invalid_length();
  return v;
}

Result<std::optional<std::string>> read_optional_text(const json::Value* v) {
  // An absent key arrives as a null pointer and an explicit JSON null as a value; both become
  // nullopt. Anything else must pass get_string.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  auto s = json::get_string(*v);
  if (!s) return fail(s.error());
  return std::optional<std::string>{std::move(*s)};
}

Result<std::vector<std::string>> read_text_list(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.items().size());
  for (const json::Value& item : v.items()) {
    auto s = json::get_string(item);
    // One unreadable item fails the whole list; no shortened list is returned.
    if (!s) return fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::string> required_text(const json::StructView& view, std::string_view key) {
  auto v = view.require(key);
  if (!v) return fail(v.error());
  return json::get_string(**v);
}

Result<std::vector<std::string>> required_text_list(const json::StructView& view,
                                                    std::string_view key) {
  auto v = view.require(key);
  if (!v) return fail(v.error());
  return read_text_list(**v);
}

Result<std::optional<std::string>> optional_text_field(const json::StructView& view,
                                                       std::string_view key) {
  auto v = optional_field(view, key);
  if (!v) return fail(v.error());
  return read_optional_text(*v);
}

}  // namespace

// ---------------------------------------------------------------------------

VersionCommand version_command(std::string_view name) {
  using std::chrono::seconds;
  if (name == "ffmpeg" || name == "ffprobe") return {"-version", seconds(10)};
  // This prints help text rather than a version, which is why the probe leaves `version` empty for
  // this tool.
  if (name == "ocioconvert") return {"--help", seconds(10)};
  // The limit is handed to each run, not to the whole search: three existing candidates that hang
  // may use 3 x 20 = 60 seconds together.
  if (name == "yt-dlp") return {"--version", seconds(20)};
  return {"--version", seconds(10)};
}

std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t sep = value.find(platform::kPathListSeparator);
    // With no separator left, sep is npos and substr takes the whole remainder. "/a::/b" gives
    // "/a", then "" because the separator is at 0, then "/b". An empty value still gives one empty
    // entry.
    out.emplace_back(value.substr(0, sep));
    if (sep == std::string_view::npos) return out;
    value.remove_prefix(sep + 1);
  }
}

std::vector<ToolCandidate> tool_candidates(std::string_view name) {
  std::vector<ToolCandidate> out;
  // The order of the pushes is the search priority: the probe stops at the first candidate that
  // answers, and push_unique keeps the earliest label of a repeated path.
  if (auto value = override_value(name)) push_unique(out, fs::path(*value), kOriginOverride);
  if (auto repaired = repaired_tool_path(name)) push_unique(out, *repaired, kOriginRepaired);

  const std::string exe = tool_executable_name(name);
  const fs::path self = platform::executable_path();
  if (!self.empty()) {
    const fs::path dir = paths::parent(self);
    if (!dir.empty()) {
      // Fits the macOS bundle layout, where Resources sits beside the executable's folder:
      // X.app/Contents/MacOS leads to X.app/Contents/Resources/bin. The next candidate covers a
      // Resources folder directly beside the executable.
      push_unique(out, dir / "../Resources" / "bin" / exe, kOriginBundled);
      push_unique(out, dir / "Resources" / "bin" / exe, kOriginBundled);
    }
  }
  push_unique(out, development_root() / "artifacts/tools" / exe, kOriginDevelopment);
  if (auto search = platform::env("PATH")) {
    for (const std::string& entry : split_search_path(*search)) {
      // An empty entry joined with the file name leaves just the file name, a relative path that
      // stays so in the list until the probe makes it absolute.
      push_unique(out, fs::path(entry) / exe, kOriginPath);
    }
  }
  for (std::string_view folder : kSystemFolders) {
    push_unique(out, fs::path(folder) / exe, kOriginSystem);
  }
  push_unique(out, development_root() / "../bin" / std::string(platform::kToolFolder) / exe,
              kOriginLegacy);
  return out;
}

Result<Health> probe_tool_candidates(std::string_view name,
                                     const std::vector<ToolCandidate>& candidates,
                                     const CancelFlag& cancel) {
  const VersionCommand command = version_command(name);
  const std::vector<std::string> args{std::string(command.argument)};
  Health h;
  h.name = std::string(name);
  h.status = std::string(kStatusMissing);
  // Stored before the loop so that the record names the version argument even when no file was
  // found to run.
  h.version_args = args;

  for (const ToolCandidate& candidate : candidates) {
    auto absolute = paths::absolute_cli_path(candidate.path);
    // A path that cannot be made absolute ends the whole search, even if later candidates might
    // work.
    if (!absolute) return fail(absolute.error());
    const fs::path& path = *absolute;
    if (cancel.is_set()) return fail(std::string(process_text::kCancelled));

    if (!is_regular_following_links(path)) {
      const bool given = candidate.origin == kOriginOverride || candidate.origin == kOriginExplicit;
      if (!given) continue;
      // Only an explicit path is shown as the record's path while missing. A missing override
      // leaves h.path empty, so the first existing candidate further on can claim it.
      if (candidate.origin == kOriginExplicit) {
        h.path = path;
        h.origin = candidate.origin;
      }
      ++h.failed_candidates;
      h.attempts.push_back(Attempt{path, candidate.origin, std::string(kGivenMissing)});
      continue;
    }

    // The first existing file gives the record its path, origin and architectures, and keeps them
    // if nothing answers. `error` is overwritten by each failed run instead: if A and then B fail,
    // the record shows A's path with B's error, and `attempts` holds the matching pairs.
    if (!h.path) {
      h.path = path;
      h.origin = candidate.origin;
      h.architectures = detect_binary_architectures(path);
    }

    auto run = run_tool(path, args, cancel, command.time_limit, kVersionStdoutLimit);
    // Tested before the run's own result, so that a run cut short by cancellation ends the probe
    // as cancelled and is not counted as a broken candidate.
    if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
    if (!run) {
      ++h.failed_candidates;
      h.status = std::string(kStatusError);
      h.error = run.error();
      // The list is capped but the counter is not: forty failing executables give
      // failed_candidates 40 and 32 attempts. A reader must not take the length of `attempts` as
      // the number of failures.
      if (h.attempts.size() < kMaxRunAttempts) {
        h.attempts.push_back(Attempt{path, candidate.origin, run.error()});
      }
      continue;
    }

    h.status = std::string(kStatusOk);
    h.available = true;
    // The first existing candidate is usually the one that answers: its
    // header was read a moment ago.
    if (h.path != path || h.origin != candidate.origin) {
      // Reached when an earlier candidate already filled the record; its architectures would
      // otherwise stay beside the path of the file that answered.
      h.architectures = detect_binary_architectures(path);
    }
    h.path = path;
    h.origin = candidate.origin;
    std::string line = version_line(*run);
    // Copied here because `line` is moved into probe_summary next. The summary is filled for every
    // tool, the version for all but this one.
    if (name != "ocioconvert") h.version = line;
    h.probe_summary = std::move(line);
    // Drops the message of an earlier failed candidate, since a working tool carries no error. The
    // failures remain visible in `attempts` and failed_candidates.
    h.error.reset();
    // The cap holds for the success too: after 32 recorded attempts the answering file appears
    // only in `path` and `origin`.
    if (h.attempts.size() < kMaxRunAttempts) {
      h.attempts.push_back(Attempt{path, candidate.origin, std::nullopt});
    }
    return h;
  }

  // Still empty only when no candidate was run, so the status is "missing" here. A missing
  // override or explicit file also ends this way, with its own reason kept in `attempts`.
  if (!h.error) h.error = std::string(kNotFound);
  return h;
}

Result<Health> check_media_tool(std::string_view name, const CancelFlag& cancel) {
  // The name has to be checked here because tool_candidates and version_command accept any text
  // and would start a search for it.
  if (auto valid = check_tool_name(name); !valid) return fail(valid.error());
  return probe_tool_candidates(name, tool_candidates(name), cancel);
}

Result<Health> check_explicit_tool(std::string_view name, const fs::path& path,
                                   const CancelFlag& cancel) {
  if (auto valid = check_tool_name(name); !valid) return fail(valid.error());
  return probe_tool_candidates(name, {ToolCandidate{path, std::string(kOriginExplicit)}}, cancel);
}

Result<void> check_ffmpeg_capabilities(Health& record, const CancelFlag& cancel) {
  const fs::path program = record.path.value_or(fs::path());
  auto run = run_tool(program, {"-hide_banner", "-protocols"}, cancel, kCapabilityTimeLimit,
                      kVersionStdoutLimit);
  // Returns before the record is touched, so a failed listing leaves its status and warnings as
  // the probe set them.
  if (!run) return fail(run.error());

  const std::string listing = text::lossy_utf8(run->stdout_bytes);
  std::string_view section;
  constexpr std::string_view kInput = "Input:";
  // Without this heading the section stays empty, no protocol is found and the record becomes
  // limited.
  if (const std::size_t at = listing.find(kInput); at != std::string::npos) {
    section = std::string_view(listing).substr(at + kInput.size());
    section = section.substr(0, section.find(kInput));
    // Cuts off the output protocols, which must not count as input support. When the heading is
    // absent, find gives npos and substr keeps the whole section.
    section = section.substr(0, section.find("Output:"));
  }
  bool https = false, tls = false;
  for (std::string_view word : text::split_whitespace(section)) {
    https = https || word == "https";
    // Whole words are compared, because a plain text search for "tls" would also accept "dtls".
    tls = tls || word == "tls";
  }
  if (!(https && tls)) {
    // `available` stays true: a limited ffmpeg works, and only the status and the warning tell it
    // apart.
    record.status = std::string(kStatusLimited);
    record.warnings.emplace_back(kNoTls);
  }
  return ok();
}

Result<std::vector<Health>> check_all_media_tools(const CancelFlag& cancel) {
  std::vector<Health> out;
  out.reserve(kMediaToolNames.size());
  for (std::string_view name : kMediaToolNames) {
    auto h = check_media_tool(name, cancel);
    if (!h) return fail(h.error());
    // An available record is sure to have a path to run. The check changes *h in place, so it must
    // come before the record is moved into the list.
    if (name == "ffmpeg" && h->available) {
      if (auto caps = check_ffmpeg_capabilities(*h, cancel); !caps) return fail(caps.error());
    }
    out.push_back(std::move(*h));
  }
  return out;
}

Result<std::vector<Health>> check_repaired_tools(const fs::path& folder, const CancelFlag& cancel) {
  std::vector<Health> out;
  out.reserve(kMediaToolNames.size());
  for (std::string_view name : kMediaToolNames) {
    auto h = check_explicit_tool(name, folder / tool_executable_name(name), cancel);
    if (!h) return fail(h.error());
    // Stricter than check_all_media_tools, which keeps an unavailable tool as a record: here one
    // such tool fails the whole folder, and the records gathered so far are dropped.
    if (!h->available) {
      return fail(fmt::format(fmt::runtime(kRepairedFailed), fmt::arg("tool", name),
                              fmt::arg("error", h->error.value_or(""))));
    }
    out.push_back(std::move(*h));
  }
  return out;
}

// ---------------------------------------------------------------------------

Result<nlohmann::ordered_json> attempt_to_json(const Attempt& attempt) {
  auto path = path_text(attempt.path);
  if (!path) return fail(path.error());
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = std::move(*path);
  j["origin"] = attempt.origin;
  j["error"] = optional_text(attempt.error);
  return j;
}

Result<nlohmann::ordered_json> health_to_json(const Health& h) {
  // ordered_json keeps insertion order, so the sequence of assignments below is the key order of
  // the output. A new field belongs at the same place here and in kHealthFields.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["name"] = h.name;
  j["available"] = h.available;
  j["status"] = h.status;
  if (h.path) {
    auto path = path_text(*h.path);
    if (!path) return fail(path.error());
    j["path"] = std::move(*path);
  } else {
    j["path"] = nullptr;
  }
  j["origin"] = optional_text(h.origin);
  j["architectures"] = text_list(h.architectures);
  j["version"] = h.version;
  j["probeSummary"] = h.probe_summary;
  j["versionArgs"] = text_list(h.version_args);
  j["error"] = optional_text(h.error);
  nlohmann::ordered_json attempts = nlohmann::ordered_json::array();
  for (const Attempt& a : h.attempts) {
    auto aj = attempt_to_json(a);
    // One attempt with an unwritable path fails the whole record, even if the record's own path is
    // fine.
    if (!aj) return fail(aj.error());
    attempts.push_back(std::move(*aj));
  }
  j["attempts"] = std::move(attempts);
  j["failedCandidates"] = h.failed_candidates;
  j["warnings"] = text_list(h.warnings);
  return j;
}

Result<nlohmann::ordered_json> health_list_to_json(const std::vector<Health>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Health& h : list) {
    auto j = health_to_json(h);
    if (!j) return fail(j.error());
    out.push_back(std::move(*j));
  }
  return out;
}

Result<Attempt> read_attempt(const json::Value& value) {
  auto view = json::StructView::open(value, "Attempt", kAttemptFields);
  if (!view) return fail(view.error());
  Attempt a;
  auto path = required_text(*view, "path");
  if (!path) return fail(path.error());
  a.path = fs::path(std::move(*path));
  auto origin = required_text(*view, "origin");
  if (!origin) return fail(origin.error());
  a.origin = std::move(*origin);
  auto error = optional_text_field(*view, "error");
  if (!error) return fail(error.error());
  a.error = std::move(*error);
  return a;
}

Result<Health> read_health(const json::Value& value) {
  auto opened = json::StructView::open(value, "Health", kHealthFields);
  if (!opened) return fail(opened.error());
  const json::StructView& view = *opened;
  Health h;

  // The fields are read in kHealthFields order, so with several bad fields the first in that order
  // decides which message the caller gets.
  auto name = required_text(view, "name");
  if (!name) return fail(name.error());
  h.name = std::move(*name);

  auto available_v = view.require("available");
  if (!available_v) return fail(available_v.error());
  auto available = json::get_bool(**available_v);
  if (!available) return fail(available.error());
  h.available = *available;

  // Any text is accepted; it is not compared with the known statuses, nor matched against
  // `available`.
  auto status = required_text(view, "status");
  if (!status) return fail(status.error());
  h.status = std::move(*status);

  auto path = optional_text_field(view, "path");
  if (!path) return fail(path.error());
  // The test keeps an absent path as nullopt; an empty fs::path would look like a path that is
  // present.
  if (*path) h.path = fs::path(std::move(**path));

  auto origin = optional_text_field(view, "origin");
  if (!origin) return fail(origin.error());
  h.origin = std::move(*origin);

  auto architectures = required_text_list(view, "architectures");
  if (!architectures) return fail(architectures.error());
  h.architectures = std::move(*architectures);

  auto version = required_text(view, "version");
  if (!version) return fail(version.error());
  h.version = std::move(*version);

  auto summary = required_text(view, "probeSummary");
  if (!summary) return fail(summary.error());
  h.probe_summary = std::move(*summary);

  auto version_args = required_text_list(view, "versionArgs");
  if (!version_args) return fail(version_args.error());
  h.version_args = std::move(*version_args);

  auto error = optional_text_field(view, "error");
  if (!error) return fail(error.error());
  h.error = std::move(*error);

  auto attempts_v = view.require("attempts");
  if (!attempts_v) return fail(attempts_v.error());
  if (!(*attempts_v)->is_array()) return json::invalid_type(**attempts_v, "a sequence");
  for (const json::Value& item : (*attempts_v)->items()) {
    auto a = read_attempt(item);
    if (!a) return fail(a.error());
    h.attempts.push_back(std::move(*a));
  }

  auto failed_v = view.require("failedCandidates");
  if (!failed_v) return fail(failed_v.error());
  auto failed = json::get_u64(**failed_v);
  if (!failed) return fail(failed.error());
  h.failed_candidates = *failed;

  // `warnings` came later than the other keys; records without it are valid.
  if (const json::Value* warnings = view.field("warnings")) {
    // Once the field is there it must be an array of strings; leaving it out is what gives the
    // empty list.
    auto list = read_text_list(*warnings);
    if (!list) return fail(list.error());
    h.warnings = std::move(*list);
  }
  return h;
}

Result<Health> read_health_text(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  return read_health(*doc);
}

// ---------------------------------------------------------------------------

Result<fs::path> tool_path_from_health(std::string_view name, const Health& h) {
  if (h.available) {
    // A record from a successful probe has a path, but read_health does not tie `available` to
    // `path`, so a record read from JSON can arrive here without one.
    if (!h.path) return fail(std::string(kNoToolPath));
    return *h.path;
  }
  return fail(fmt::format(fmt::runtime(kResolveFailed), fmt::arg("tool", name),
                          fmt::arg("variable", tool_override_variable(name)),
                          fmt::arg("error", h.error.value_or(""))));
}

Result<fs::path> resolve_tool(std::string_view name) {
  // Nothing can set this flag, so the call blocks until a candidate answers or the list is
  // exhausted.
  const CancelFlag never_set;
  auto h = check_media_tool(name, never_set);
  if (!h) return fail(h.error());
  return tool_path_from_health(name, *h);
}

std::optional<fs::path> likely_tool_path(std::string_view name) {
  // Follows the probe step for step: same list, same conversion to absolute, same file test. A
  // change to one must be made in the other, or the guess stops matching what resolve_tool finds.
  // The two still differ when the first existing file fails its version command, because the
  // search then moves on.
  for (const ToolCandidate& candidate : tool_candidates(name)) {
    auto absolute = paths::absolute_cli_path(candidate.path);
    // The probe fails at such a candidate, so no later one could be its result.
    if (!absolute) return std::nullopt;
    if (is_regular_following_links(*absolute)) return *absolute;
  }
  return std::nullopt;
}

Result<ToolPaths> resolve_ffmpeg_pair_with(const ToolResolver& resolve) {
  // The two version runs share nothing, and every media command waits for both before it
  // starts: ffprobe is probed on a second thread while ffmpeg is probed here. The outcome
  // is the one of probing them in turn: ffmpeg's failure first, then ffprobe's. A future
  // from std::async waits for its thread when dropped, on every return path.
  std::future<Result<fs::path>> ffprobe_run;
  try {
    // The explicit async policy matters, since the default one may put the call off until get()
    // and lose the overlap. `resolve` is captured by reference, which holds because the future's
    // thread ends before this function returns.
    ffprobe_run = std::async(std::launch::async, [&resolve] { return resolve("ffprobe"); });
  } catch (const std::system_error&) {
    // No thread to be had: ffprobe is probed after ffmpeg below.
  }
  auto ffmpeg = resolve("ffmpeg");
  // This return still waits for the ffprobe call while the future is destroyed, so a quick ffmpeg
  // failure may be reported only after ffprobe's probe has ended.
  if (!ffmpeg) return fail(ffmpeg.error());
  // valid() is false only when no thread could be started, and the call is then made here. get()
  // also rethrows an exception that `resolve` threw on the other thread.
  auto ffprobe = ffprobe_run.valid() ? ffprobe_run.get() : resolve("ffprobe");
  if (!ffprobe) return fail(ffprobe.error());
  return ToolPaths{std::move(*ffmpeg), std::move(*ffprobe)};
}

// The temporary ToolResolver built from resolve_tool lives until the call returns, and by then the
// thread that refers to it has been joined.
Result<ToolPaths> resolve_ffmpeg_pair() { return resolve_ffmpeg_pair_with(resolve_tool); }

}  // namespace velk::tools
