#pragma once
// The app-update records below the state folder's "app-updates": the
// prepared update (Prepared, "prepared-*/prepared.json"), the swap plan of one
// install or restore operation (Plan, "operations/op-*/plan.json"), the
// outcome of an operation (Report: "result.json" beside the plan and the
// install record "install-<24 hex>.json") and the start acknowledgement of a
// restarted application (HelperRecord, "ready.json").
//
// Writers replace a record whole through a temporary file and a rename and
// never write through a link; readers examine the entry without following
// links, accept only regular files of at most 262,144 bytes (a FIFO is never
// opened for a blocking read) and parse them strictly. Every function may
// run on any thread; records have no locks of their own (operations
// serialise through the update lock, app_install.hpp).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/tool_health.hpp"

namespace velk::updates {

namespace fs = std::filesystem;

namespace records_text {
inline constexpr std::string_view kRecordIsLink = "업데이트 기록이 링크입니다.";
inline constexpr std::string_view kRecordPath = "업데이트 기록 경로 오류";
inline constexpr std::string_view kRecordFormatOrSize = "업데이트 기록 형식 또는 크기 오류";
}  // namespace records_text

// The folder of the app-update records inside the state folder.
inline constexpr std::string_view kAppUpdatesFolder = "app-updates";
inline constexpr std::string_view kOperationsFolder = "operations";
inline constexpr std::string_view kPreparedPrefix = "prepared-";
inline constexpr std::string_view kPreparedRecord = "prepared.json";
inline constexpr std::string_view kPlanRecord = "plan.json";
inline constexpr std::string_view kResultRecord = "result.json";
inline constexpr std::string_view kReadyRecord = "ready.json";
inline constexpr std::string_view kOperationTokenPrefix = "op-";
// A record larger than this is refused before it is opened.
inline constexpr std::uint64_t kMaxUpdateRecordBytes = 262'144;
// The prepared-update lookup looks at no more entries than this.
inline constexpr std::size_t kMaxPreparedEntries = 1000;
// The only prepared updates the desktop takes.
inline constexpr std::string_view kPreparedChannel = "native-stable";
inline constexpr std::string_view kPreparedPlatform = "mac";
inline constexpr std::string_view kPreparedArchitecture = "x64";

// A prepared update (camelCase keys; all thirteen required when read).
struct Prepared {
  std::string version;
  std::string channel;
  std::string platform;
  std::string architecture;
  fs::path package;
  fs::path bundle;
  std::string package_sha256;
  std::uint64_t bytes = 0;
  std::uint64_t verified_resources = 0;
  std::uint64_t verified_mach_o_files = 0;
  std::vector<tools::Health> helper_versions;
  bool developer_id_signed = false;
  bool notarized = false;
};

// The swap plan of one operation (snake_case keys; all thirteen required).
struct Plan {
  std::uint32_t schema = 1;
  fs::path state;      // the app-updates folder
  fs::path target;     // the installed "VELK Zedodar.app"
  fs::path candidate;  // the bundle in the backup folder beside the target
  fs::path operation;  // the operation folder holding this plan
  std::string previous_version;
  std::string version;
  std::string previous_sha256;
  std::string native_sha256;
  std::string action;  // "install" or "rollback"
  std::uint32_t parent_pid = 0;
  bool restart = false;
  std::string token;  // "op-…", the operation folder's name
};

// The outcome of an operation (camelCase keys; the first ten required, the
// last three null when missing).
struct Report {
  std::uint32_t schema = 1;
  std::string action;
  std::string status;  // "intent", "failed"; "installed" and "restored" count as success
  fs::path target;
  fs::path backup;
  std::string previous_version;
  std::string version;
  std::string previous_sha256;
  std::string native_sha256;
  fs::path operation;
  std::optional<std::uint32_t> launched_pid;
  std::optional<std::string> restart_verification;
  std::optional<std::string> error;

  bool operator==(const Report&) const = default;
};

// The start acknowledgement of a restarted application (written only).
struct HelperRecord {
  std::string token;
  std::uint32_t pid = 0;
  std::string version;
  fs::path executable;
};

// Record writers: refuse a link at `path` ("업데이트 기록이 링크입니다.") and a
// path without a parent ("업데이트 기록 경로 오류"); write the record as
// two-space indented JSON in record order into ".tmp" + 6 characters beside
// it, flush, rename over `path` ("failed to persist temporary file: …"),
// flush the folder (its failure is returned although the record is in
// place). A path that is not valid UTF-8 fails with "path contains invalid
// UTF-8 characters". On every failure before the rename nothing changes.
Result<void> write_report_record(const fs::path& path, const Report& report);
Result<void> write_helper_record(const fs::path& path, const HelperRecord& record);

// Record readers: the system's text when the entry cannot be examined or
// opened; "업데이트 기록 형식 또는 크기 오류" for a link, a folder, any other
// non-regular file or more than 262,144 bytes; the strict reader's
// positioned messages otherwise (missing or duplicate fields, "expected
// struct Plan|Report|Prepared"). Unknown keys are ignored; the array form in
// field order is accepted.
Result<Plan> read_update_record(const fs::path& path);
Result<Report> read_report_record(const fs::path& path);
Result<Prepared> read_prepared_record(const fs::path& path);

// The same decoders over text, for tests and embedded records.
Result<Plan> plan_from_text(std::string_view text);
Result<Report> report_from_text(std::string_view text);
Result<Prepared> prepared_from_text(std::string_view text);

// The report of a plan before anything happened: status "intent", backup =
// the plan's candidate, the last three absent.
Report report_from_plan(const Plan& plan);

// folder / ("install-" + the first 24 hex digits of SHA-256 of the
// application path's text (invalid UTF-8 as U+FFFD) + ".json").
fs::path install_record_path(const fs::path& folder, const fs::path& app_path);

// The report as a tree (keys print sorted), for the command line's
// update-status result and the desktop's diagnostic report. Paths are taken
// as text with U+FFFD for invalid UTF-8.
nlohmann::json report_to_json(const Report& report);
nlohmann::json report_to_json_desktop(const Report& report);
// A prepared update as a tree (keys print sorted), its thirteen camelCase
// members; paths as text with U+FFFD for invalid UTF-8. For the desktop's
// diagnostic report.
nlohmann::json prepared_to_json(const Prepared& prepared);
// The report as compact JSON on one line, keys in record order (the helper
// mode's standard output).
std::string report_to_text(const Report& report);

// The newest acceptable prepared update of `state_folder`/app-updates: the
// first 1,000 entries, real "prepared-*" folders only, records read as
// above (any failure skips the entry), channel "native-stable", platform
// "mac" and architecture "x64" only; the newest record's modification time
// wins, a later entry on a tie. nullopt when none, when the folder cannot be
// listed, or when a kept record's time cannot be read.
std::optional<Prepared> load_prepared_update(const fs::path& state_folder);

}  // namespace velk::updates
