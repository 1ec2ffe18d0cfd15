/*
 * Builds an error report from an operation, its log and the tool states, cleans it of private
 * data, then saves and sends it. build_error_report_at cleans the texts against one prepared list
 * of private strings, and validate_report_form then puts in what the user typed and drops the
 * diagnostics if they are not wanted. save_error_report writes the result to a new file and
 * returns a SavedReport, which send_error_report posts to the endpoint stored in it. Both of those
 * check the endpoint themselves.
 */
#include "updates/error_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/identity.hpp"
#include "base/json_reader.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/redaction.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"
#include "records/date.hpp"
#include "updates/update_check.hpp"

namespace velk::updates {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Searched for in lower-cased text, so entries here must be lower case. They match inside longer
// words too: "tokenizer" counts as "token".
constexpr std::array<std::string_view, 8> kSecretWords = {
    "token", "password", "secret", "cookie", "authorization", "api_key", "api-key", "bearer"};

// The first `n` characters of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  // Counts lead bytes and takes their continuation bytes along, so a character is never split. For
  // "a가b" and n = 2 the result is 4 bytes long: one for "a", three for "가".
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

// `s` (valid UTF-8) without control characters (U+0000 to U+001F and U+007F
// to U+009F), but tab and line feed when kept. Byte-wise: C0 controls and DEL
// are single bytes, C1 controls the pairs C2 80 to C2 9F.
std::string without_controls(std::string_view s, bool keep_tab_and_line_feed) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b <= 0x1F || b == 0x7F) {
      if (keep_tab_and_line_feed && (b == '\t' || b == '\n')) out.push_back(s[i]);
      continue;
    }
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. `from` must not be empty, since an empty text is found at every
  // position; prepared_private_texts drops those.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The user's own texts: trimmed, controls gone but tab and line feed.
std::string user_text(std::string_view s) {
  // Repaired first, because without_controls relies on valid UTF-8 to recognise its byte pairs.
  const std::string valid = text::lossy_utf8(s);
  return without_controls(text::trim(valid), true);
}

std::string fail_status_text(long status) {
  return fmt::format(fmt::runtime(report_text::kHttpStatus), status);
}

}  // namespace

std::string redact_private_lines(std::string_view line) {
  // Every test runs on the line without its control characters, so a
  // keyword split by one ("tok\a en") is still seen.
  const std::string clean = without_controls(text::lossy_utf8(line), false);
  // One slash, backslash or @ gives up the whole line, since paths, links and mail addresses
  // contain them and where they end is hard to tell. "wrote /tmp/x" becomes just the marker.
  if (clean.find_first_of("/\\@") != std::string::npos) {
    return std::string(report_text::kPrivateLine);
  }
  const std::string folded = text::ascii_lower(clean);
  for (std::string_view word : kSecretWords) {
    if (folded.find(word) != std::string::npos) return std::string(report_text::kPrivateLine);
  }
  // Shortened after the tests, so a secret word beyond the limit still removes the line.
  return first_chars(clean, kReportLineLimit);
}

namespace {

// The private texts as every cleaning reads them: valid UTF-8, the empty
// ones dropped, longest first (ties in their given order). A report cleans
// many texts against the same list, so it is made once.
std::vector<std::string> prepared_private_texts(std::span<const std::string> private_texts) {
  std::vector<std::string> secrets;
  secrets.reserve(private_texts.size());
  for (const std::string& p : private_texts) {
    // Given the same UTF-8 repair as the text they are searched in; otherwise a private text with
    // invalid bytes would not be found.
    if (!p.empty()) secrets.push_back(text::lossy_utf8(p));
  }
  // Longest first, because one private text can contain another. With "proj" and "proj-x",
  // replacing the short one first would leave "-x" standing.
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return secrets;
}

std::string clean_prepared(std::string_view input, const std::vector<std::string>& secrets,
                           std::size_t limit) {
  std::string s = text::lossy_utf8(input);
  // Runs before redact_text can alter part of a private text, and before the split into lines, so
  // that one spanning several lines is still found whole.
  for (const std::string& secret : secrets) replace_all(s, secret, report_text::kPrivate);
  s = redaction::redact_text(s, platform::env("HOME").value_or(""));

  // These views point into s, which must stay unchanged until the lines are joined.
  std::vector<std::string_view> lines;
  std::string_view rest = s;
  // Lines past kReportLines are dropped from the end. A final line feed adds no empty line: "a\n"
  // gives one line, "a\n\nb" gives three.
  while (!rest.empty() && lines.size() < kReportLines) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += redact_private_lines(lines[i]);
  }
  // Applied last, because a marker can be longer than the text it replaces.
  return first_chars(joined, limit);
}

std::vector<std::pair<std::string, HelperVersion>> tool_keys_prepared(
    std::span<const tools::Health> tool_health, const std::vector<std::string>& secrets) {
  // Pairs the tool's name in the health list with its key in the report. The result has an entry
  // for each of these, in this order, whatever the health list holds.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTools = {{
      {"ffmpeg", "ffmpeg"},
      {"ffprobe", "ffprobe"},
      {"oiiotool", "oiio"},
      {"ocioconvert", "ocio"},
      {"yt-dlp", "ytdlp"},
      {"deno", "deno"},
  }};
  std::vector<std::pair<std::string, HelperVersion>> out;
  for (const auto& [name, key] : kTools) {
    HelperVersion v;
    // With several entries of one name the first counts.
    auto found = std::find_if(tool_health.begin(), tool_health.end(),
                              [&](const tools::Health& h) { return h.name == name; });
    if (found != tool_health.end()) {
      v.available = found->available;
      v.status = clean_prepared(found->status, secrets, kHelperStatusLimit);
      v.version = clean_prepared(found->version, secrets, kHelperVersionLimit);
    } else {
      // A tool missing from the list is told apart from one that was checked and failed; the other
      // fields keep their defaults.
      v.status = "unchecked";
    }
    out.emplace_back(std::string(key), std::move(v));
  }
  return out;
}

}  // namespace

std::string clean_report_text(std::string_view input, std::span<const std::string> private_texts,
                              std::size_t limit) {
  // Prepares the list for this one text. Code that cleans several texts should prepare it once and
  // call clean_prepared, as build_error_report_at does.
  return clean_prepared(input, prepared_private_texts(private_texts), limit);
}

std::vector<std::pair<std::string, HelperVersion>> report_tool_keys(
    std::span<const tools::Health> tool_health, std::span<const std::string> private_texts) {
  return tool_keys_prepared(tool_health, prepared_private_texts(private_texts));
}

ErrorReport build_error_report_at(std::uint64_t unix_seconds, std::string_view operation,
                                  std::string_view error_message,
                                  std::span<const std::string> log_lines, std::string_view note,
                                  std::string_view steps,
                                  std::span<const tools::Health> tool_health,
                                  std::span<const std::string> private_texts) {
  // The end of the log is picked here because clean_prepared keeps the first lines of what it
  // gets. With kReportLines + 5 entries, the first 5 are skipped.
  const std::size_t first = log_lines.size() > kReportLines ? log_lines.size() - kReportLines : 0;
  std::string tail;
  for (std::size_t i = first; i < log_lines.size(); ++i) {
    if (i > first) tail += '\n';
    tail += log_lines[i];
  }
  ErrorReport r;
  r.app_name = std::string(identity::kFullName);
  r.app_version = std::string(identity::kVersion);
  r.platform = std::string(identity::kPlatform);
  r.arch = std::string(identity::kArch);
  const std::vector<std::string> secrets = prepared_private_texts(private_texts);
  r.operation = clean_prepared(operation, secrets, kOperationLimit);
  r.error_message = clean_prepared(error_message, secrets, kErrorMessageLimit);
  r.stderr_tail = clean_prepared(tail, secrets, kStderrTailLimit);
  r.note = clean_prepared(note, secrets, kNoteLimit);
  r.steps = clean_prepared(steps, secrets, kNoteLimit);
  for (auto& [key, version] : tool_keys_prepared(tool_health, secrets)) {
    // emplace would ignore a repeated key, but the keys in kTools are all different, so no tool is
    // lost.
    r.helper_versions.emplace(std::move(key), std::move(version));
  }
  r.created_at = date::format_iso_utc(unix_seconds);
  return r;
}

ErrorReport build_error_report(std::string_view operation, std::string_view error_message,
                               std::span<const std::string> log_lines, std::string_view note,
                               std::string_view steps, std::span<const tools::Health> tool_health,
                               std::span<const std::string> private_texts) {
  // Reads the clock here and nowhere else, so the other function gives a chosen time in createdAt.
  return build_error_report_at(platform::unix_seconds_now(), operation, error_message, log_lines,
                               note, steps, tool_health, private_texts);
}

Result<ErrorReport> validate_report_form(ErrorReport report, std::string_view category,
                                         std::string_view description, std::string_view steps,
                                         std::string_view contact, bool include_diagnostics) {
  if (category != "bug" && category != "feature" && category != "other") {
    return fail(std::string(report_text::kChooseCategory));
  }
  // The lengths are measured on the repaired but untrimmed text, so surrounding spaces count
  // towards the limit. user_text later only removes characters, so what is stored stays within it.
  const std::string description_text = text::lossy_utf8(description);
  if (text::trim(description_text).empty()) return fail(std::string(report_text::kDescribe));
  const auto too_long = [](std::size_t limit) {
    return fail(fmt::format(fmt::runtime(report_text::kTooLong), limit));
  };
  if (text::char_count(description_text) > kNoteLimit) return too_long(kNoteLimit);
  if (text::char_count(text::lossy_utf8(steps)) > kNoteLimit) return too_long(kNoteLimit);
  if (text::char_count(text::lossy_utf8(contact)) > kContactLimit) return too_long(kContactLimit);

  report.category = std::string(category);
  // Replaces the note and steps cleaned by the builder with the user's own wording, which goes
  // through user_text and not through clean_prepared.
  report.note = user_text(description);
  report.steps = user_text(steps);
  report.contact = user_text(contact);
  report.diagnostics_included = include_diagnostics;
  // Without diagnostics the error, the log tail and the tool versions go; the operation, the
  // program version and the platform stay in the report.
  if (!include_diagnostics) {
    report.error_message.clear();
    report.stderr_tail.clear();
    report.helper_versions.clear();
  }
  return report;
}

ordered_json helper_version_json(const HelperVersion& v) {
  ordered_json o = ordered_json::object();
  o["available"] = v.available;
  o["status"] = v.status;
  o["version"] = v.version;
  return o;
}

ordered_json helper_versions_json(const std::map<std::string, HelperVersion>& versions) {
  ordered_json o = ordered_json::object();
  // The map yields its keys sorted, so the tools appear as deno, ffmpeg, ffprobe, ocio, oiio,
  // ytdlp and not in the order of kTools.
  for (const auto& [key, v] : versions) o[key] = helper_version_json(v);
  return o;
}

ordered_json error_report_json(const ErrorReport& r) {
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // keys in the saved file and in the request.
  ordered_json o = ordered_json::object();
  o["schemaVersion"] = r.schema_version;
  o["appName"] = r.app_name;
  o["appVersion"] = r.app_version;
  o["platform"] = r.platform;
  o["arch"] = r.arch;
  o["category"] = r.category;
  o["contact"] = r.contact;
  o["diagnosticsIncluded"] = r.diagnostics_included;
  o["operation"] = r.operation;
  o["errorMessage"] = r.error_message;
  o["stderrTail"] = r.stderr_tail;
  o["note"] = r.note;
  o["steps"] = r.steps;
  o["helperVersions"] = helper_versions_json(r.helper_versions);
  o["createdAt"] = r.created_at;
  return o;
}

Result<SavedReport> save_error_report(const ErrorReport& report, const fs::path& state_folder,
                                      std::string_view endpoint) {
  // Checked before the folder is made, so an unusable endpoint leaves nothing on disk.
  auto url = check_error_report_url(endpoint);
  if (!url) return fail(url.error());
  const fs::path folder = state_folder / std::string(kErrorReportFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // create_directories accepts a folder that already exists, also one reached through a link;
  // looking at the entry itself is what finds the link.
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (st.type() != fs::file_type::directory) return fail(std::string(report_text::kFolderIsLink));

  SavedReport saved;
  saved.report = report;
  saved.text =
      error_report_json(report).dump(2, ' ', false, ordered_json::error_handler_t::replace);
  saved.endpoint = url->text();
  // A taken name draws another: an existing report is never opened.
  int fd = -EEXIST;
  // Starting from -EEXIST lets the loop run its first round. Any other error ends it at once, and
  // after 100 taken names the last error is returned.
  for (int attempt = 0; attempt < 100 && fd == -EEXIST; ++attempt) {
    saved.path = file_ops::random_sibling(folder, "report-", ".json");
    fd = platform::create_exclusive(saved.path);
  }
  if (fd < 0) return fail(platform::os_error_text(-fd));
  platform::UniqueFd file(fd);
  int err = platform::write_all(file.get(), saved.text);
  // Saving counts as done only after the data was flushed to the device, so a failed flush is
  // treated like a failed write.
  if (err == 0) err = platform::fsync_fd(file.get());
  if (err != 0) {
    // Closed before removal so that no partial report stays behind. A failed removal goes into its
    // own error code and does not hide the write error.
    file.reset();
    std::error_code rm;
    fs::remove(saved.path, rm);
    return fail(
        fmt::format("{} at path \"{}\"", platform::os_error_text(err), paths::to_text(saved.path)));
  }
  return saved;
}

std::string error_report_url() {
  // The variable's value is returned unchecked; save_error_report and send_error_report run it
  // through check_error_report_url.
  if (auto v = platform::env(kErrorReportUrlVariable); v && text::is_valid_utf8(*v)) return *v;
  return "https://" + std::string(identity::kServiceHost) + "/api/error-reports";
}

Result<net::Url> check_error_report_url(std::string_view address) {
  const auto https = [] { return fail(std::string(report_text::kNeedsHttps)); };
  // Query and fragment are found on the text as given: the address before
  // them must pass the update-address rules first.
  const std::size_t cut = address.find_first_of("?#");
  // With neither mark present, cut is npos and this tests the whole address. The order sets the
  // message: a bad address with a query reports the https text, a good one with a query the query
  // text, and one with a fragment the https text again.
  if (!check_update_url(address.substr(0, cut))) return https();
  if (cut != std::string_view::npos) {
    if (address[cut] == '?') return fail(std::string(report_text::kNoQuery));
    return https();
  }
  auto url = check_update_url(address);
  if (!url) return https();
  return url;
}

Result<ErrorReportReceipt> send_error_report(const SavedReport& saved, const CancelFlag& cancel,
                                             const fs::path& ca_file) {
  // The stored endpoint is plain text, so it is parsed and checked once more before anything is
  // sent.
  auto url = check_error_report_url(saved.endpoint);
  if (!url) return fail(url.error());
  // Serialised anew from the report without indentation, so the request body differs in spacing
  // from the saved file.
  const std::string body =
      error_report_json(saved.report).dump(-1, ' ', false, ordered_json::error_handler_t::replace);

  net::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(4);
  settings.total_timeout = std::chrono::seconds(10);
  settings.user_agent = std::string(net::kUserAgent);
  settings.ca_file = ca_file;
  auto client = net::HttpClient::create(std::move(settings));
  if (!client) return fail(client.error());

  net::HttpRequest request;
  request.method = net::HttpMethod::Post;
  request.url = std::move(*url);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.body_limit = kReplyByteLimit;
  // The body is read just for replies that can carry a receipt; an error status or 204 is settled
  // by its number alone.
  request.read_body_for = [](long status) {
    return status >= 200 && status <= 299 && status != 204;
  };
  net::HttpResult result = client->send(request, cancel);
  // Transport failures are told apart before the status is looked at, since without a complete
  // reply there is none to rely on.
  switch (result.failure) {
    case net::HttpFailure::None:
      break;
    case net::HttpFailure::Cancelled:
      return fail(std::string(report_text::kCancelled));
    case net::HttpFailure::Send:
      return fail(std::string(report_text::kConnectFailed));
    case net::HttpFailure::TooLarge:
      return fail(std::string(report_text::kReplyTooLarge));
    case net::HttpFailure::Read:
    case net::HttpFailure::Sink:
      return fail(std::string(report_text::kReplyUnreadable));
    case net::HttpFailure::Setup:
    case net::HttpFailure::Refused:
      return fail(std::move(result.detail));
  }
  const long status = result.response.status;
  if (status < 200 || status > 299) return fail(fail_status_text(status));
  // No content is still a success, with an empty receipt.
  if (status == 204) return ErrorReportReceipt{};

  auto tree = json::parse(result.response.body);
  if (!tree) return fail(std::string(report_text::kNoReceipt));
  const nlohmann::json reply = json::to_nlohmann(*tree);
  if (!reply.is_object()) return fail(std::string(report_text::kNotAccepted));
  // Only an explicit boolean false refuses the report. A missing key, or a value such as 0 or
  // "false", counts as accepted.
  for (const char* key : {"ok", "success"}) {
    auto it = reply.find(key);
    if (it != reply.end() && it->is_boolean() && !it->get<bool>()) {
      return fail(std::string(report_text::kNotAccepted));
    }
  }
  ErrorReportReceipt receipt;
  auto id = reply.find("reportId");
  // "id" is tried only when "reportId" is absent. A "reportId" of 42 is not a string and leaves
  // the receipt without an id, even if "id" holds a text.
  if (id == reply.end()) id = reply.find("id");
  if (id != reply.end() && id->is_string()) {
    // The id comes from the server, so control characters, line breaks among them, are removed
    // before it is cut to length.
    receipt.id = first_chars(without_controls(id->get<std::string>(), false), kReceiptIdLimit);
  }
  return receipt;
}

}  // namespace velk::updates
