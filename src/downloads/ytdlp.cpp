/*
 * Reads one link's metadata through a single yt-dlp run and turns failures into user messages. A
 * query vets the link, resolves the tool, collects the arguments, runs the tool and maps its JSON
 * to a record, and a failed step ends it at once. Resolving also learns whether the tool knows the
 * JavaScript runtime option, which later decides whether deno is looked up. Those answers are
 * shared by all threads in a process-wide cache behind a mutex.
 */
#include "downloads/ytdlp.hpp"

#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "downloads/reference_link.hpp"
#include "engine/tool_health.hpp"

namespace velk::downloads {

namespace {

namespace fs = std::filesystem;
namespace msg = ytdlp_text;

constexpr std::chrono::seconds kHelpTimeLimit{20};
constexpr std::size_t kHelpOutputLimit = 4u << 20;

// What each (path, version) of yt-dlp answered about the option. A slot is
// a shared future so that callers arriving during the first "--help" run
// wait for it instead of starting their own.
struct HelpCache {
  // Guards slots only. It is released before the "--help" run and before waiting on a slot, so a
  // slow tool does not hold up lookups of other tools.
  std::mutex mutex;
  // Keyed by path, a NUL and version, so a tool replaced in place by another version gets a fresh
  // answer.
  std::map<std::string, std::shared_future<std::optional<bool>>> slots;
};

HelpCache& help_cache() {
  static HelpCache cache;
  return cache;
}

// nullopt when the "--help" run failed (not kept).
std::optional<bool> probe_help(const fs::path& path, const CancelFlag& cancel) {
  auto run = run_tool(path, {"--help"}, cancel, kHelpTimeLimit, kHelpOutputLimit);
  if (!run) return std::nullopt;
  return help_lists_option(run->stdout_bytes, kJsRuntimesOption);
}

// The caller that inserts the slot owns the run; the others copy its future and block in get().
// They receive the owner's result even when it is nullopt, and only a later call starts a new run.
std::optional<bool> lists_js_runtimes(const fs::path& path, const std::string& version,
                                      const CancelFlag& cancel) {
  std::string key = path.native();
  // A path cannot contain NUL, so the two parts cannot run together: "/bin/y1" with "2" and
  // "/bin/y" with "12" stay different keys.
  key += '\0';
  key += version;
  HelpCache& cache = help_cache();
  std::promise<std::optional<bool>> promise;
  std::shared_future<std::optional<bool>> slot;
  bool mine = false;
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.slots.find(key);
    if (it == cache.slots.end()) {
      slot = promise.get_future().share();
      cache.slots.emplace(key, slot);
      mine = true;
    } else {
      slot = it->second;
    }
  }
  if (!mine) return slot.get();
  const std::optional<bool> answer = probe_help(path, cancel);
  // The failed slot is erased before the promise is fulfilled. In the other order, a caller
  // arriving in between would find the finished slot and take the failure instead of probing
  // again.
  if (!answer) {
    std::lock_guard lock(cache.mutex);
    cache.slots.erase(key);
  }
  promise.set_value(answer);
  return answer;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_option_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Guards the narrowing casts of width and height: 4294967295 passes, 4294967296 and negative
// numbers do not. A value of kind Float is refused even when it is whole.
bool is_integer_below_2_32(const json::Value& v) {
  return v.kind == json::Kind::Integer && !v.negative() && v.magnitude() < (json::u128{1} << 32);
}

}  // namespace

// Accepts a hit only when neither neighbour is an option character: "--js-runtimes RUNTIME"
// matches, "--js-runtimes-x" does not. The search resumes one character after a rejected hit, so a
// longer name listed earlier cannot hide the real option. The text's start and end count as
// boundaries.
bool help_lists_option(std::string_view help, std::string_view option) {
  for (std::size_t at = help.find(option); at != std::string_view::npos;
       at = help.find(option, at + 1)) {
    const bool starts = at == 0 || !is_option_char(help[at - 1]);
    const std::size_t end = at + option.size();
    const bool ends = end == help.size() || !is_option_char(help[end]);
    if (starts && ends) return true;
  }
  return false;
}

Result<YtDlpTool> resolve_ytdlp(const CancelFlag& cancel) {
  auto health = tools::check_media_tool("yt-dlp", cancel);
  if (!health) return fail(std::move(health).error());
  auto path = tools::tool_path_from_health("yt-dlp", *health);
  if (!path) return fail(std::move(path).error());
  YtDlpTool tool{std::move(*path), health->version, false};
  // This tests whether there is an answer, not whether it is yes. Without one, a cancelled call
  // fails, while any other failed probe leaves the flag false and the tool usable without the
  // option.
  if (auto listed = lists_js_runtimes(tool.path, tool.version, cancel)) {
    tool.lists_js_runtimes = *listed;
  } else if (cancel.is_set()) {
    return fail(std::string(process_text::kCancelled));
  }
  return tool;
}

std::vector<std::string> ytdlp_base_args(const YtDlpTool& tool, const CancelFlag& cancel) {
  std::vector<std::string> args{"--ignore-config"};
  if (!tool.lists_js_runtimes) return args;
  auto deno = tools::check_media_tool("deno", cancel);
  if (!deno) return args;
  auto path = tools::tool_path_from_health("deno", *deno);
  if (!path) return args;
  args.emplace_back(kJsRuntimesOption);
  args.push_back("deno:" + path->string());
  return args;
}

std::string classify_ytdlp_error(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    // Adding 32 maps "A" (65) to "a" (97). Bytes of multi-byte UTF-8 characters lie outside A-Z
    // and stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  auto any = [&folded](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (contains(folded, w)) return true;
    }
    return false;
  };
  std::string out;
  // Login words are tested first, so a text with both "private" and "no video formats" gets the
  // login message. Matching uses the folded copy; the text appended below keeps its original case.
  if (any({"login", "log in", "sign in", "private", "cookies", "authentication", "429"})) {
    out = msg::kLoginNeeded;
  } else if (any({"unsupported url", "no video formats", "no video could be found"})) {
    out = msg::kNoVideoFound;
  } else {
    return std::string(text);
  }
  out += '\n';
  out += text;
  return out;
}

metadata::Metadata metadata_from_ytdlp_json(const json::Value& document, std::string id,
                                            std::string_view link) {
  const json::Value* source = &document;
  if (document.is_object()) {
    const json::Value* entries = document.find("entries");
    if (entries != nullptr && entries->is_array() && !entries->items().empty()) {
      source = &entries->items().front();
    }
  }
  // A document or first entry that is not an object yields no fields, so the record is built from
  // defaults instead of failing.
  auto field = [source](std::string_view key) -> const json::Value* {
    return source->is_object() ? source->find(key) : nullptr;
  };
  auto string_field = [&field](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = field(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->text());
  };

  metadata::Metadata record;
  record.id = std::move(id);
  const std::optional<std::string> title = string_field("title");
  // Only a missing or non-string title takes the default; an empty string is kept.
  record.title = title ? *title : std::string(msg::kDefaultTitle);
  // Integers and floats both count, but a non-finite number is dropped so that it never reaches
  // the record.
  if (const json::Value* d = field("duration");
      d != nullptr && (d->kind == json::Kind::Integer || d->kind == json::Kind::Float) &&
      std::isfinite(d->number())) {
    record.duration = d->number();
  }
  if (const auto thumb = string_field("thumbnail"); thumb && !thumb->empty()) {
    record.thumbnail = *thumb;
  }
  // The order of preference is webpage_url, original_url, then the caller's link. An empty string
  // still counts as present and stops the search.
  if (const auto page = string_field("webpage_url")) {
    record.webpage_url = *page;
  } else if (const auto original = string_field("original_url")) {
    record.webpage_url = *original;
  } else {
    record.webpage_url = std::string(link);
  }
  if (const auto uploader = string_field("uploader")) record.uploader = *uploader;
  if (const json::Value* w = field("width"); w != nullptr && is_integer_below_2_32(*w)) {
    record.width = static_cast<std::uint32_t>(w->magnitude());
  }
  if (const json::Value* h = field("height"); h != nullptr && is_integer_below_2_32(*h)) {
    record.height = static_cast<std::uint32_t>(h->magnitude());
  }
  return record;
}

Result<metadata::Metadata> fetch_reference_metadata(std::string_view link, const CancelFlag& cancel,
                                                    const ProgressSender& progress) {
  auto reference = parse_reference_link(link);
  if (!reference) return fail(std::move(reference).error());
  emit_stage(progress, msg::kMetadataStage);
  auto tool = resolve_ytdlp(cancel);
  if (!tool) return fail(std::move(tool).error());

  std::vector<std::string> args{"--playlist-items", std::to_string(reference->playlist_item)};
  for (std::string& a : ytdlp_base_args(*tool, cancel)) args.push_back(std::move(a));
  // "--" ends option parsing, so the link after it is read as an address even if it begins with a
  // dash.
  for (std::string_view a : {"--dump-single-json", "--skip-download", "--no-playlist",
                             "--no-warnings", "--socket-timeout", "20", "--"}) {
    args.emplace_back(a);
  }
  args.emplace_back(link);

  auto run = run_tool_streaming(tool->path, args, {}, cancel, std::nullopt, progress);
  if (!run) return fail(classify_ytdlp_error(run.error()));
  auto document = json::parse(run->stdout_bytes);
  if (!document) return fail(std::string(msg::kMetadataErrorPrefix) + document.error());
  // The id comes from the vetted link, not from the JSON, and is moved out here because the
  // reference is not used again.
  return metadata_from_ytdlp_json(*document, std::move(reference->id), link);
}

}  // namespace velk::downloads
