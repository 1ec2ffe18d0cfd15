/*
 * Answers three library operations on the output folder: choosing a preview for a path, describing
 * one path, and writing a failure report. Each returns an ApiJobResult, in which a JSON value is
 * success and a plain string is an error text. The two lookups start from an answer full of
 * defaults and fill it in as they learn more, so a missing path or file is an ordinary answer with
 * `exists` false. The report operation is the only one that writes to disk.
 */
#include "http/api_library.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "http/api_operations.hpp"
#include "http/api_paths.hpp"
#include "records/date.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kReportPrefix = "halvorix-failure-";
constexpr std::string_view kReportSuffix = ".json";

// The body's "key" when it is a non-empty string.
std::optional<std::string_view> requested_path(const json::Value& body, std::string_view key) {
  const json::Value* value = body.find(key);
  if (value == nullptr || !value->is_string() || value->text().empty()) return std::nullopt;
  return value->text();
}

bool is_video(const fs::path& p) { return api_media_kind(p) == "video"; }

// The preview candidates of folder `folder`, sorted; or the first failure.
Result<std::vector<fs::path>> folder_candidates(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  std::vector<fs::path> candidates;
  // Counts entries of every kind, which bounds the work in a huge folder. Past kPreviewEntryLimit
  // the rest is ignored, while too many candidates is an error.
  std::size_t looked = 0;
  for (; it != fs::directory_iterator() && looked < kPreviewEntryLimit; it.increment(ec)) {
    if (ec) return fail(platform::os_error_text(ec));
    ++looked;
    if (candidates.size() == kPreviewCandidateLimit) {
      return fail(std::string(msg::kPreviewCollectionTooLarge));
    }
    // The entry's own type as the listing gives it (no call per entry where
    // the file system reports types): links do not count.
    const bool link = it->is_symlink(ec);
    if (ec) return fail(platform::os_error_text(ec));
    // is_regular_file follows links, so without the link test a link to a file would count.
    const bool regular = !link && it->is_regular_file(ec);
    if (ec) return fail(platform::os_error_text(ec));
    const fs::path name = it->path().filename();
    // A temporary is a result still being written (or one a killed run left).
    if (regular && api_media_kind(name) != "unknown" && !is_server_temporary_name(name.native())) {
      candidates.push_back(folder / name);
    }
  }
  // A failed increment turns the iterator into the end value and leaves the loop; without this
  // test a broken listing would pass as a complete one.
  if (ec) return fail(platform::os_error_text(ec));
  // video_first_order with each kind worked out once; the candidates share
  // the folder, so their names alone decide the component-wise order.
  struct Keyed {
    bool later;  // not a video
    std::string name;
    fs::path path;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(candidates.size());
  for (fs::path& c : candidates) {
    const bool video = is_video(c);
    std::string name = c.filename().native();
    keyed.push_back({!video, std::move(name), std::move(c)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Videos come first whatever their names: "z.mp4" sorts before "a.png".
    if (a.later != b.later) return b.later;
    return a.name < b.name;
  });
  candidates.clear();
  for (Keyed& k : keyed) candidates.push_back(std::move(k.path));
  return candidates;
}

}  // namespace

bool video_first_order(const fs::path& a, const fs::path& b) {
  const bool va = is_video(a);
  const bool vb = is_video(b);
  if (va != vb) return va;
  return a.compare(b) < 0;
}

ApiJobResult run_resolve_output_preview(const ApiState& state, const json::Value& body) {
  // `candidateCount` and `previewName` aren't among the defaults; they appear only once the path
  // is known to exist.
  nlohmann::json answer = {{"exists", false},
                           {"previewAvailable", false},
                           {"outputPath", nullptr},
                           {"previewPath", nullptr},
                           {"previewType", nullptr}};
  const std::optional<std::string_view> requested = requested_path(body, "outputPath");
  if (!requested) return answer;
  Result<fs::path> resolved = api_output_info(state, *requested);
  if (!resolved) return std::move(resolved).error();
  answer["outputPath"] = paths::to_text(*resolved);
  std::error_code ec;
  const fs::file_status status = fs::status(*resolved, ec);
  // A status that can't be read counts as absent; the answer still names the resolved path.
  if (ec || !fs::exists(status)) return answer;
  std::vector<fs::path> candidates;
  if (fs::is_directory(status)) {
    Result<std::vector<fs::path>> found = folder_candidates(*resolved);
    if (!found) return std::move(found).error();
    candidates = std::move(*found);
  } else {
    // A single file is taken whatever its kind, which is why the kind is tested again below;
    // folder candidates are already filtered.
    candidates.push_back(*resolved);
  }
  answer["exists"] = true;
  answer["candidateCount"] = candidates.size();
  answer["previewName"] = nullptr;
  if (!candidates.empty()) {
    const std::string_view kind = api_media_kind(candidates.front());
    if (kind != "unknown") {
      answer["previewAvailable"] = true;
      answer["previewPath"] = paths::to_text(candidates.front());
      answer["previewType"] = kind == "video" ? "video" : "image";
      answer["previewName"] = paths::to_text(candidates.front().filename());
    }
  }
  return answer;
}

ApiJobResult run_library_item_metadata(const ApiState& state, const json::Value& body) {
  nlohmann::json answer = {{"exists", false},     {"isFile", false},        {"path", ""},
                           {"fileUrl", ""},       {"mediaKind", "unknown"}, {"size", nullptr},
                           {"createdAt", nullptr}};
  const std::optional<std::string_view> requested = requested_path(body, "filePath");
  if (!requested) return answer;
  Result<fs::path> resolved = api_output_info(state, *requested);
  if (!resolved) return std::move(resolved).error();
  answer["path"] = paths::to_text(*resolved);
  answer["mediaKind"] = api_media_kind(*resolved);
  platform::PathInfo info;
  // Failure leaves `exists` false, with the path and media kind already filled in.
  if (platform::stat_path_info(*resolved, info) != 0) return answer;
  if (const int err = platform::stat_path_info(*resolved, info); err != 0) {
    return platform::os_error_text(err);
  }
  answer["exists"] = true;
  answer["isFile"] = info.regular;
  // Anything but a regular file keeps the empty URL, yet its size is still reported.
  if (info.regular) answer["fileUrl"] = api_file_url(state.root, *resolved);
  answer["size"] = info.size;
  // The birth time may be unknown, and one before 1970 would wrap in the unsigned conversion; both
  // leave `createdAt` null.
  if (info.birth_seconds && *info.birth_seconds >= 0) {
    answer["createdAt"] = date::format_iso_utc(static_cast<std::uint64_t>(*info.birth_seconds));
  }
  return answer;
}

std::string failure_report_text(const nlohmann::json& payload, std::uint64_t now_secs) {
  const nlohmann::json report = {
      {"createdAt", date::format_iso_utc(now_secs)}, {"ok", true}, {"payload", payload}};
  // Invalid UTF-8 in the payload is replaced; the default handler would throw and lose the report.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiJobResult run_build_failure_report(const ApiState& state, const json::Value& body,
                                      const std::function<json::u128()>& now_nanos) {
  Result<fs::path> output_root = api_output_dir(state, std::nullopt);
  if (!output_root) return std::move(output_root).error();
  // std::to_string has no 128-bit form, hence to_decimal. The time in the name comes from the
  // caller's clock, `createdAt` from unix_now_secs.
  const fs::path report =
      *output_root /
      (std::string(kReportPrefix) + json::to_decimal(now_nanos()) + std::string(kReportSuffix));
  // The text is complete before the file is created, so a failure while building it leaves no
  // empty report behind.
  const std::string text = failure_report_text(json::to_nlohmann(body), unix_now_secs());
  const int created = platform::create_exclusive(report);
  if (created < 0) return platform::os_error_text(-created);
  const platform::UniqueFd fd(created);
  if (const int err = platform::write_all(fd.get(), text); err != 0) {
    return platform::os_error_text(err);
  }
  return nlohmann::json{{"ok", true}, {"reportFile", paths::to_text(report)}};
}

}  // namespace velk::http
