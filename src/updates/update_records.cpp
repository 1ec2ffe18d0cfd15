/*
 * Turns the update's records into JSON files and back. A read goes from read_record, which judges
 * the file, through decode_text to one decoder per record type, and the first failing field ends
 * it, so callers get a complete value or an error. A write builds the members in a fixed order and
 * hands them to write_record, which replaces the file and syncs its folder. Paths must convert
 * exactly for files, while output for display takes lossy text. load_prepared_update builds on the
 * read side to choose the newest matching package.
 */
#include "updates/update_records.hpp"

#include <array>
#include <span>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"

namespace velk::updates {

namespace {

using nlohmann::ordered_json;

// These names are the spelling in the files: the plan uses snake_case, the prepared and report
// records camelCase. The decoders and report_record repeat them as literals, so a rename must be
// made in each place. The written-out size catches only one kind of slip: a fourteenth name does
// not compile, but a dropped one leaves an empty view at the end of the array.
constexpr std::array<std::string_view, 13> kPreparedFields = {
    "version",        "channel",           "platform", "architecture",      "package",
    "bundle",         "packageSha256",     "bytes",    "verifiedResources", "verifiedMachOFiles",
    "helperVersions", "developerIdSigned", "notarized"};
constexpr std::array<std::string_view, 13> kPlanFields = {
    "schema",  "state",           "target",        "candidate", "operation",  "previous_version",
    "version", "previous_sha256", "native_sha256", "action",    "parent_pid", "restart",
    "token"};
constexpr std::array<std::string_view, 13> kReportFields = {
    "schema",  "action",         "status",       "target",    "backup",      "previousVersion",
    "version", "previousSha256", "nativeSha256", "operation", "launchedPid", "restartVerification",
    "error"};

// Typed reads of one required field of a record.
class Fields {
 public:
  // Only a reference is kept, so the view must outlive this object. The decoders ensure it by
  // holding both as locals, with the view declared first.
  explicit Fields(const json::StructView& view) : view_(view) {}

  // `require` yields a pointer inside a Result, hence the two stars: one unwraps the Result, the
  // other reaches the JSON value. The other required readers follow the same pattern.
  Result<std::string> text(std::string_view key) const {
    auto v = view_.require(key);
    if (!v) return fail(v.error());
    return json::get_string(**v);
  }
  // The text becomes a path as it stands. Whether it is absolute, exists or lies in the right
  // folder is left to the users of the record, such as run_update_helper_as.
  Result<fs::path> path(std::string_view key) const {
    auto t = text(key);
    if (!t) return fail(t.error());
    return fs::path(std::move(*t));
  }
  Result<std::uint32_t> u32(std::string_view key) const {
    auto v = view_.require(key);
    if (!v) return fail(v.error());
    return json::get_u32(**v);
  }
  Result<std::uint64_t> u64(std::string_view key) const {
    auto v = view_.require(key);
    if (!v) return fail(v.error());
    return json::get_u64(**v);
  }
  Result<bool> boolean(std::string_view key) const {
    auto v = view_.require(key);
    if (!v) return fail(v.error());
    return json::get_bool(**v);
  }
  // Absent or null: nullopt.
  template <typename T, typename Get>
  Result<std::optional<T>> optional(std::string_view key, Get get) const {
    const json::Value* v = view_.field(key);
    // Only absence and null count as "no value". A value that is present but refused by `get`
    // fails the whole record rather than being dropped.
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = get(*v);
    if (!r) return fail(r.error());
    return std::optional<T>{std::move(*r)};
  }

 private:
  const json::StructView& view_;
};

// Assigns a field read or returns its failure from the enclosing decoder.
#define VELK_READ(target, expr)               \
  do {                                        \
    auto velk_r = (expr);                     \
    if (!velk_r) return fail(velk_r.error()); \
    target = std::move(*velk_r);              \
  } while (0)

// Checks the presence and type of fields, not their meaning: a plan with schema 2 or an unknown
// action decodes, and the helper's own checks refuse it later. Fields are read in the order
// written, so with several bad ones the error names the earliest in this list.
Result<Plan> decode_plan(const json::Value& root) {
  auto view = json::StructView::open(root, "Plan", kPlanFields);
  if (!view) return fail(view.error());
  const Fields f(*view);
  Plan p;
  VELK_READ(p.schema, f.u32("schema"));
  VELK_READ(p.state, f.path("state"));
  VELK_READ(p.target, f.path("target"));
  VELK_READ(p.candidate, f.path("candidate"));
  VELK_READ(p.operation, f.path("operation"));
  VELK_READ(p.previous_version, f.text("previous_version"));
  VELK_READ(p.version, f.text("version"));
  VELK_READ(p.previous_sha256, f.text("previous_sha256"));
  VELK_READ(p.native_sha256, f.text("native_sha256"));
  VELK_READ(p.action, f.text("action"));
  VELK_READ(p.parent_pid, f.u32("parent_pid"));
  VELK_READ(p.restart, f.boolean("restart"));
  VELK_READ(p.token, f.text("token"));
  return p;
}

Result<Report> decode_report(const json::Value& root) {
  auto view = json::StructView::open(root, "Report", kReportFields);
  if (!view) return fail(view.error());
  const Fields f(*view);
  Report r;
  VELK_READ(r.schema, f.u32("schema"));
  VELK_READ(r.action, f.text("action"));
  VELK_READ(r.status, f.text("status"));
  VELK_READ(r.target, f.path("target"));
  VELK_READ(r.backup, f.path("backup"));
  VELK_READ(r.previous_version, f.text("previousVersion"));
  VELK_READ(r.version, f.text("version"));
  VELK_READ(r.previous_sha256, f.text("previousSha256"));
  VELK_READ(r.native_sha256, f.text("nativeSha256"));
  VELK_READ(r.operation, f.path("operation"));
  // These three accept null because report_record writes null for an empty optional. A report
  // without a launched process thus comes back with launched_pid empty, as it was before writing.
  VELK_READ(r.launched_pid, f.optional<std::uint32_t>("launchedPid", json::get_u32));
  VELK_READ(r.restart_verification,
            f.optional<std::string>("restartVerification", json::get_string));
  VELK_READ(r.error, f.optional<std::string>("error", json::get_string));
  return r;
}

Result<Prepared> decode_prepared(const json::Value& root) {
  auto view = json::StructView::open(root, "Prepared", kPreparedFields);
  if (!view) return fail(view.error());
  const Fields f(*view);
  Prepared p;
  VELK_READ(p.version, f.text("version"));
  VELK_READ(p.channel, f.text("channel"));
  VELK_READ(p.platform, f.text("platform"));
  VELK_READ(p.architecture, f.text("architecture"));
  VELK_READ(p.package, f.path("package"));
  VELK_READ(p.bundle, f.path("bundle"));
  VELK_READ(p.package_sha256, f.text("packageSha256"));
  VELK_READ(p.bytes, f.u64("bytes"));
  VELK_READ(p.verified_resources, f.u64("verifiedResources"));
  VELK_READ(p.verified_mach_o_files, f.u64("verifiedMachOFiles"));
  // Fields has no reader for arrays, so this member is unpacked by hand. One entry that
  // read_health refuses fails the whole record, so helper_versions is never returned partly
  // filled. The entries keep their order in the file.
  auto helpers = view->require("helperVersions");
  if (!helpers) return fail(helpers.error());
  auto items = json::get_array(**helpers);
  if (!items) return fail(items.error());
  for (const json::Value& item : *items) {
    auto health = tools::read_health(item);
    if (!health) return fail(health.error());
    p.helper_versions.push_back(std::move(*health));
  }
  VELK_READ(p.developer_id_signed, f.boolean("developerIdSigned"));
  VELK_READ(p.notarized, f.boolean("notarized"));
  return p;
}

#undef VELK_READ

// T is deduced from the decoder passed in: &decode_plan makes the result a Result<Plan>. Files and
// in-memory texts both end here, so the same JSON is accepted or refused alike from either source.
template <typename T>
Result<T> decode_text(std::string_view text, Result<T> (*decode)(const json::Value&)) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  return decode(*doc);
}

// The shared read procedure: examine without following links, refuse what is
// no regular file or too large before reading, then decode.
template <typename T>
Result<T> read_record(const fs::path& path, Result<T> (*decode)(const json::Value&)) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return fail(platform::os_error_text(ec));
  if (st.type() == fs::file_type::not_found) {
    return fail(platform::os_error_text(ENOENT));
  }
  // Links and folders are turned away here. Other special kinds, such as a pipe, go on to
  // read_regular_bounded and must come back with a kind other than Read to be refused below.
  if (st.type() == fs::file_type::symlink || st.type() == fs::file_type::directory) {
    return fail(std::string(records_text::kRecordFormatOrSize));
  }
  auto read = file_ops::read_regular_bounded(path, kMaxUpdateRecordBytes);
  // Two layers of outcome: a failed Result carries its own error text, while a successful one may
  // still say that nothing was read, which gets the format-or-size text.
  if (!read) return fail(read.error());
  if (read->kind != file_ops::RegularReadKind::Read) {
    return fail(std::string(records_text::kRecordFormatOrSize));
  }
  return decode_text<T>(read->bytes, decode);
}

Result<void> write_record(const fs::path& path, const ordered_json& record) {
  if (file_ops::is_symlink(path)) return fail(std::string(records_text::kRecordIsLink));
  const fs::path folder = path.parent_path();
  // A bare name such as "result.json" has no folder part and is refused, not placed in the current
  // folder; "dir/" is refused for its empty file name. The folder is also needed for the sync at
  // the end.
  if (folder.empty() || path.filename().empty()) {
    return fail(std::string(records_text::kRecordPath));
  }
  if (auto r = file_ops::write_atomic(path, json_writer::dump_indented(record),
                                      file_ops::Durability::Durable);
      !r) {
    return r;
  }
  // The rename itself must reach the disk; a failure is reported even though
  // the new record is already in place.
  if (int err = platform::fsync_dir(folder); err != 0) return fail(platform::os_error_text(err));
  return ok();
}

// The report's members in record order. `path_text` turns each path into
// its JSON text: strictly for the records, lossily for embedded trees.
template <typename PathText>
Result<ordered_json> report_record(const Report& r, PathText path_text) {
  ordered_json o = ordered_json::object();
  o["schema"] = r.schema;
  o["action"] = r.action;
  o["status"] = r.status;
  // The list holds pointers, so the paths are not copied, and target comes before backup to keep
  // the record's order. A path that cannot be converted ends the build, and no partial object
  // leaves this function.
  for (const auto& [key, path] :
       {std::pair<const char*, const fs::path*>{"target", &r.target}, {"backup", &r.backup}}) {
    Result<std::string> text = path_text(*path);
    if (!text) return fail(text.error());
    o[key] = std::move(*text);
  }
  o["previousVersion"] = r.previous_version;
  o["version"] = r.version;
  o["previousSha256"] = r.previous_sha256;
  o["nativeSha256"] = r.native_sha256;
  Result<std::string> operation = path_text(r.operation);
  if (!operation) return fail(operation.error());
  o["operation"] = std::move(*operation);
  // Both branches are spelled as ordered_json because the conditional operator needs one common
  // type. Writing null instead of leaving the member out means a record has its 13 members
  // whatever the optionals hold.
  o["launchedPid"] = r.launched_pid ? ordered_json(*r.launched_pid) : ordered_json(nullptr);
  o["restartVerification"] =
      r.restart_verification ? ordered_json(*r.restart_verification) : ordered_json(nullptr);
  o["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  return o;
}

Result<std::string> strict_path_text(const fs::path& p) { return json_writer::path_text(p); }
Result<std::string> lossy_path_text(const fs::path& p) { return paths::to_text(p); }

// Never fails: lossy texts are always valid.
ordered_json report_record_lossy(const Report& r) { return *report_record(r, lossy_path_text); }

}  // namespace

// The paths are converted before write_record is called, so one without an exact JSON text fails
// while an existing record on disk is still untouched.
Result<void> write_report_record(const fs::path& path, const Report& report) {
  auto record = report_record(report, strict_path_text);
  if (!record) return fail(record.error());
  return write_record(path, *record);
}

Result<void> write_helper_record(const fs::path& path, const HelperRecord& record) {
  ordered_json o = ordered_json::object();
  o["token"] = record.token;
  o["pid"] = record.pid;
  o["version"] = record.version;
  // Converted strictly, as in the report: the executable path is either recorded exactly or the
  // call fails with nothing written.
  auto executable = json_writer::path_text(record.executable);
  if (!executable) return fail(executable.error());
  o["executable"] = *executable;
  return write_record(path, o);
}

Result<Plan> read_update_record(const fs::path& path) { return read_record(path, &decode_plan); }
Result<Report> read_report_record(const fs::path& path) {
  return read_record(path, &decode_report);
}
Result<Prepared> read_prepared_record(const fs::path& path) {
  return read_record(path, &decode_prepared);
}

// These take text already in memory, so the file kind tests and the kMaxUpdateRecordBytes limit of
// read_record do not apply to them.
Result<Plan> plan_from_text(std::string_view text) { return decode_text(text, &decode_plan); }
Result<Report> report_from_text(std::string_view text) { return decode_text(text, &decode_report); }
Result<Prepared> prepared_from_text(std::string_view text) {
  return decode_text(text, &decode_prepared);
}

// Copies what the plan already knows and leaves the launched process, restart verification and
// error unset. The "intent" status is a starting value that the caller replaces once the outcome
// is known, as run_update_helper_as does with "failed". The plan's candidate becomes the report's
// backup, the role apply_swap_plan also gives it.
Report report_from_plan(const Plan& plan) {
  Report r;
  r.schema = 1;
  r.action = plan.action;
  r.status = "intent";
  r.target = plan.target;
  r.backup = plan.candidate;
  r.previous_version = plan.previous_version;
  r.version = plan.version;
  r.previous_sha256 = plan.previous_sha256;
  r.native_sha256 = plan.native_sha256;
  r.operation = plan.operation;
  return r;
}

// The name depends only on the application's path text, so a later report for the same target goes
// to the same file in that folder. The first 24 hex digits stand for 96 bits of the digest and
// make a name of 8 + 24 + 5 = 37 characters. Another spelling of the same path gives another name,
// so callers must agree on one form.
fs::path install_record_path(const fs::path& folder, const fs::path& app_path) {
  const std::string digest = sha256::hex(paths::to_text(app_path));
  return folder / ("install-" + digest.substr(0, 24) + ".json");
}

nlohmann::json report_to_json(const Report& report) {
  // A tree keeps its keys sorted, whatever order they were set in.
  return nlohmann::json::parse(report_record_lossy(report).dump());
}

nlohmann::json report_to_json_desktop(const Report& report) { return report_to_json(report); }

// Each text passes through a lossy conversion, so bytes that are not UTF-8 cannot make a later
// dump of this tree throw.
nlohmann::json prepared_to_json(const Prepared& p) {
  nlohmann::json o = nlohmann::json::object();
  o["version"] = text::lossy_utf8(p.version);
  o["channel"] = text::lossy_utf8(p.channel);
  o["platform"] = text::lossy_utf8(p.platform);
  o["architecture"] = text::lossy_utf8(p.architecture);
  o["package"] = paths::to_text(p.package);
  o["bundle"] = paths::to_text(p.bundle);
  o["packageSha256"] = text::lossy_utf8(p.package_sha256);
  o["bytes"] = p.bytes;
  o["verifiedResources"] = p.verified_resources;
  o["verifiedMachOFiles"] = p.verified_mach_o_files;
  nlohmann::json helpers = nlohmann::json::array();
  for (const tools::Health& h : p.helper_versions) {
    // A record read back from its file holds Unicode text only.
    auto health = tools::health_to_json(h);
    // An entry that fails to convert becomes null, which keeps one array element per helper and
    // leaves the others in their positions.
    helpers.push_back(health ? nlohmann::json(*health) : nlohmann::json());
  }
  o["helperVersions"] = std::move(helpers);
  o["developerIdSigned"] = p.developer_id_signed;
  o["notarized"] = p.notarized;
  return o;
}

// Indent -1 gives a single line, and line breaks inside texts are escaped, so a caller can print
// the result as one line. Non-ASCII characters stay as they are, and the replace handler
// substitutes invalid UTF-8 in the plain text members instead of throwing.
std::string report_to_text(const Report& report) {
  return report_record_lossy(report).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// An unreadable folder and a folder without a match both give nullopt, so a caller cannot tell
// them apart.
std::optional<Prepared> load_prepared_update(const fs::path& state_folder) {
  const fs::path folder = state_folder / std::string(kAppUpdatesFolder);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<Prepared> newest;
  fs::file_time_type newest_time{};
  std::size_t seen = 0;
  // The limit counts every entry visited, not just prepared folders. Directory order is
  // unspecified, so in a folder with more entries than the limit, which ones are considered is not
  // fixed.
  for (; it != fs::directory_iterator() && seen < kMaxPreparedEntries; it.increment(ec), ++seen) {
    // An error while advancing ends the scan but keeps the best record found so far.
    if (ec) break;
    const fs::path entry = it->path();
    std::error_code st_ec;
    const fs::file_status st = fs::symlink_status(entry, st_ec);
    // The status is taken without following links, so a link to a prepared folder is passed over,
    // as is an entry that vanished since it was listed.
    if (st_ec || st.type() != fs::file_type::directory) continue;
    if (!paths::to_text(entry.filename()).starts_with(kPreparedPrefix)) continue;
    const fs::path record = entry / std::string(kPreparedRecord);
    auto prepared = read_prepared_record(record);
    // An unreadable or malformed record only rules out its own folder; the search goes on.
    if (!prepared) continue;
    if (prepared->channel != kPreparedChannel || prepared->platform != kPreparedPlatform ||
        prepared->architecture != kPreparedArchitecture) {
      continue;
    }
    std::error_code time_ec;
    const fs::file_time_type modified = fs::last_write_time(record, time_ec);
    // Stricter than the skips above: a time that cannot be read ends the search with nothing, even
    // when an earlier match was found.
    if (time_ec) return std::nullopt;
    // A default file time is the clock's epoch, not its minimum, and real files may be dated
    // before it, so the first match is admitted by `!newest` instead. On a tie the one visited
    // later wins: times 10, 20, 20 select the third.
    if (!newest || modified >= newest_time) {
      newest = std::move(*prepared);
      newest_time = modified;
    }
  }
  return newest;
}

}  // namespace velk::updates
