#pragma once
// Error reports from the feedback screen: the ErrorReport record built from
// the user's form and a diagnostic picture of the application, the removal
// of private information from every machine-collected text, the form
// checks, the saved file under the state folder's "error-reports", and the
// upload to the maker's service. Every operation returns its value or a
// ready-to-show message. Character limits count Unicode scalar values.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "net/url.hpp"

namespace velk::updates {

namespace report_text {
inline constexpr std::string_view kChooseCategory = "제보 유형을 선택해주세요.";
inline constexpr std::string_view kDescribe = "어떤 문제나 제안인지 내용을 적어주세요.";
inline constexpr std::string_view kTooLong = "입력은 {}자 이내로 적어주세요.";
inline constexpr std::string_view kFolderIsLink = "보고서 폴더가 링크입니다.";
inline constexpr std::string_view kNeedsHttps =
    "오류 보고서에는 HTTPS 또는 로컬 테스트 주소가 필요합니다.";
inline constexpr std::string_view kNoQuery = "오류 보고서 주소에는 쿼리를 사용할 수 없습니다.";
inline constexpr std::string_view kCancelled =
    "전송을 취소했습니다. 이미 보낸 요청은 서버에 도착했을 수 있습니다.";
inline constexpr std::string_view kConnectFailed = "오류 보고서 서버에 연결하지 못했습니다.";
inline constexpr std::string_view kHttpStatus = "오류 보고서 전송 HTTP {}";
inline constexpr std::string_view kReplyTooLarge = "오류 보고서 서버 응답이 너무 큽니다.";
inline constexpr std::string_view kReplyUnreadable = "오류 보고서 응답을 읽지 못했습니다.";
inline constexpr std::string_view kNoReceipt = "서버에서 보고서 접수 확인을 받지 못했습니다.";
inline constexpr std::string_view kNotAccepted = "서버가 오류 보고서를 접수하지 않았습니다.";
inline constexpr std::string_view kPrivate = "[private]";
inline constexpr std::string_view kPrivateLine = "[private line omitted]";
}  // namespace report_text

inline constexpr const char* kErrorReportUrlVariable = "VELK_ERROR_REPORT_URL";
inline constexpr std::string_view kErrorReportFolder = "error-reports";
// Limits in characters.
inline constexpr std::size_t kOperationLimit = 256;
inline constexpr std::size_t kErrorMessageLimit = 4096;
inline constexpr std::size_t kStderrTailLimit = 49'152;
inline constexpr std::size_t kNoteLimit = 4096;
inline constexpr std::size_t kContactLimit = 256;
inline constexpr std::size_t kHelperStatusLimit = 128;
inline constexpr std::size_t kHelperVersionLimit = 512;
inline constexpr std::size_t kReportLines = 160;
inline constexpr std::size_t kReportLineLimit = 512;
inline constexpr std::size_t kReceiptIdLimit = 128;
// A reply body larger than this is refused.
inline constexpr std::uint64_t kReplyByteLimit = 16'384;

struct HelperVersion {
  bool available = false;
  std::string status;
  std::string version;

  bool operator==(const HelperVersion&) const = default;
};

// One report, written in this member order.
struct ErrorReport {
  std::uint32_t schema_version = 1;
  std::string app_name;
  std::string app_version;
  std::string platform;
  std::string arch;
  std::string category = "bug";
  std::string contact;
  bool diagnostics_included = true;
  std::string operation;
  std::string error_message;
  std::string stderr_tail;
  std::string note;
  std::string steps;
  std::map<std::string, HelperVersion> helper_versions;  // keys in byte order
  std::string created_at;
};

// A report as saved, handed from saving to sending.
struct SavedReport {
  ErrorReport report;
  std::string text;  // the indented JSON exactly as written
  std::filesystem::path path;
  std::string endpoint;  // the checked upload address, normalised
};

// What a successful upload leaves: the service's receipt id, when it gave one.
struct ErrorReportReceipt {
  std::optional<std::string> id;
};

// Removes the private texts (longest first, each replaced by "[private]"),
// redacts what the program-wide rule calls secret (redaction::redact_text,
// with the home folder from HOME), keeps the first 160 lines, redacts each line, joins them with
// "\n" and keeps the first `limit` characters. Invalid UTF-8 is read as U+FFFD.
std::string clean_report_text(std::string_view text, std::span<const std::string> private_texts,
                              std::size_t limit);
// One line: its control characters removed; then "[private line omitted]"
// when it holds "/", "\" or "@" or (ASCII case folded) "token", "password",
// "secret", "cookie", "authorization", "api_key", "api-key" or "bearer";
// otherwise its first 512 characters.
std::string redact_private_lines(std::string_view line);

// The helper entries of the six tools, keyed "deno", "ffmpeg", "ffprobe",
// "ocio", "oiio", "ytdlp"; a tool without a health record is unchecked.
std::vector<std::pair<std::string, HelperVersion>> report_tool_keys(
    std::span<const tools::Health> tool_health, std::span<const std::string> private_texts);

// A report of the last 160 log lines, the cleaned texts, the tool versions
// and the current time; category "bug", diagnostics included.
ErrorReport build_error_report(std::string_view operation, std::string_view error_message,
                               std::span<const std::string> log_lines, std::string_view note,
                               std::string_view steps, std::span<const tools::Health> tool_health,
                               std::span<const std::string> private_texts);
// The same at a given time (Unix seconds).
ErrorReport build_error_report_at(std::uint64_t unix_seconds, std::string_view operation,
                                  std::string_view error_message,
                                  std::span<const std::string> log_lines, std::string_view note,
                                  std::string_view steps,
                                  std::span<const tools::Health> tool_health,
                                  std::span<const std::string> private_texts);

// The form checks, first failure wins: category, description, lengths; then
// the user's texts go in trimmed, without control characters but tab and
// line feed. Without diagnostics the machine texts and versions are emptied.
Result<ErrorReport> validate_report_form(ErrorReport report, std::string_view category,
                                         std::string_view description, std::string_view steps,
                                         std::string_view contact, bool include_diagnostics);

// The record in member order, and its helper entries.
nlohmann::ordered_json helper_version_json(const HelperVersion& version);
nlohmann::ordered_json helper_versions_json(const std::map<std::string, HelperVersion>& versions);
nlohmann::ordered_json error_report_json(const ErrorReport& report);

// Checks `endpoint`, then writes the report, indented, as a new file
// "report-" + 6 characters + ".json" in state_folder/error-reports (created
// when missing; "보고서 폴더가 링크입니다." when it is no real folder),
// flushed and kept. Nothing is left behind on failure.
Result<SavedReport> save_error_report(const ErrorReport& report,
                                      const std::filesystem::path& state_folder,
                                      std::string_view endpoint);

// VELK_ERROR_REPORT_URL when set and valid UTF-8 (as given, even empty),
// else the maker's service's "/api/error-reports".
std::string error_report_url();
// An upload address: HTTPS, or plain HTTP to a loopback IP literal, as the
// update check takes them; no query and no fragment, both found on the raw
// text ("오류 보고서 주소에는 쿼리를 사용할 수 없습니다." for a query, the
// HTTPS text for everything else).
Result<net::Url> check_error_report_url(std::string_view address);

// Sends the saved report as one POST of compact JSON (4 s to connect, 10 s
// in all, no redirect followed) and reads the receipt. Blocks the calling
// thread; a set flag ends the wait within 25 ms with the cancel text.
// `ca_file`: tests only.
Result<ErrorReportReceipt> send_error_report(const SavedReport& saved, const CancelFlag& cancel,
                                             const std::filesystem::path& ca_file = {});

}  // namespace velk::updates
