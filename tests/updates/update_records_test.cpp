// The app-update records: writers, strict readers that refuse links, FIFOs
// and oversized files, the install record path and the prepared-update lookup.
#include "updates/update_records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk::updates;
using velk::testing::read_file;
using velk::testing::TempFolder;

// Writes a file, creating its folders.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  velk::testing::write_file(p, bytes);
}

// One text covers each refusal by kind or size, so callers cannot tell a link from an oversized
// file by the message.
const std::string kFormat(records_text::kRecordFormatOrSize);

// Leaves `launched_pid` and `restart_verification` unset, so the written record shows them as
// null. The schema number is not set here either; the writer supplies it.
Report sample_report() {
  Report r;
  r.action = "install";
  r.status = "failed";
  r.target = "/Apps/VELK Zedodar.app";
  r.backup = "/Apps/.velk-app-backup-x/VELK Zedodar.app";
  r.previous_version = "2.0.7";
  r.version = "2.0.8";
  r.previous_sha256 = "aa";
  r.native_sha256 = "bb";
  r.operation = "/s/app-updates/operations/op-1";
  r.error = "E";
  return r;
}

// The text opens with a brace and a line break, and the unknown-key case relies on that when it
// inserts its key at offset 2. It must also stay shorter than kMaxUpdateRecordBytes, because the
// limit test pads it up to that size.
const char* kPlanJson = R"({
  "schema": 1, "state": "/s/app-updates", "target": "/Apps/VELK Zedodar.app",
  "candidate": "/Apps/.velk-app-backup-x/VELK Zedodar.app",
  "operation": "/s/app-updates/operations/op-1", "previous_version": "2.0.7",
  "version": "2.0.8", "previous_sha256": "aa", "native_sha256": "bb", "action": "install",
  "parent_pid": 42, "restart": true, "token": "op-1"
})";

TEST(UpdateRecords, ReportIsWrittenIndentedInRecordOrderAndReadBack) {
  TempFolder tmp;
  const fs::path file = tmp / "result.json";
  ASSERT_TRUE(write_report_record(file, sample_report()));
  // Compared byte for byte, which pins the key order, the two-space indent, null for unset values
  // and the absence of a final line break.
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"action\": \"install\",\n"
            "  \"status\": \"failed\",\n"
            "  \"target\": \"/Apps/VELK Zedodar.app\",\n"
            "  \"backup\": \"/Apps/.velk-app-backup-x/VELK Zedodar.app\",\n"
            "  \"previousVersion\": \"2.0.7\",\n"
            "  \"version\": \"2.0.8\",\n"
            "  \"previousSha256\": \"aa\",\n"
            "  \"nativeSha256\": \"bb\",\n"
            "  \"operation\": \"/s/app-updates/operations/op-1\",\n"
            "  \"launchedPid\": null,\n"
            "  \"restartVerification\": null,\n"
            "  \"error\": \"E\"\n"
            "}");
  auto back = read_report_record(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, sample_report());
  // The folder holds the record and nothing else, so a write that goes through a temporary file
  // must not leave it behind.
  EXPECT_EQ(velk::testing::names_in(tmp.path()), std::vector<std::string>{"result.json"});
}

TEST(UpdateRecords, CompactTextKeepsRecordOrderAndTheTreeSortsItsKeys) {
  const Report r = sample_report();
  const std::string text = report_to_text(r);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // A search from the end limited to position 0 matches only at the start, so this is a prefix
  // check.
  EXPECT_EQ(text.rfind("{\"schema\":1,\"action\":\"install\",\"status\":\"failed\",", 0), 0u);
  EXPECT_NE(text.find("\"launchedPid\":null,\"restartVerification\":null,\"error\":\"E\"}"),
            std::string::npos);
  const nlohmann::json tree = report_to_json(r);
  // nlohmann::json sorts its keys, so "action" comes first although the record starts with
  // "schema". The 13 entries include the two that are null.
  EXPECT_EQ(tree.begin().key(), "action");
  EXPECT_EQ(tree.size(), 13u);
  EXPECT_EQ(tree["error"], "E");
}

TEST(UpdateRecords, ReadersTakeTheRecordsAsTheyMayBeStored) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: read
  };
  const std::string report_without_optional =
      R"({"schema":1,"action":"install","status":"intent","target":"/t","backup":"/b",)"
      R"("previousVersion":"1","version":"2","previousSha256":"a","nativeSha256":"b",)"
      R"("operation":"/o"})";
  // Unknown keys are skipped, and an array is read by position: its 13 values follow the order of
  // the plan's fields. Columns count from 1 and point at the character where the fault shows: 202
  // is the closing brace of the plan without token, 20 the closing quote of the second "schema", 6
  // the closing quote of "plan".
  const std::vector<Case> cases = {
      {"plan with an unknown key", std::string(kPlanJson).replace(2, 0, "\"extra\": [1],"), ""},
      {"plan without token",
       R"({"schema":1,"state":"/s","target":"/t","candidate":"/c","operation":"/o",)"
       R"("previous_version":"1","version":"2","previous_sha256":"a","native_sha256":"b",)"
       R"("action":"install","parent_pid":1,"restart":false})",
       "missing field `token` at line 1 column 202"},
      {"plan as an array", R"([1,"/s","/t","/c","/o","1","2","a","b","install",1,false,"op-1"])",
       ""},
      {"plan with a repeated key", R"({"schema":1,"schema":1})",
       "duplicate field `schema` at line 1 column 20"},
      {"plan of the wrong kind", R"("plan")",
       "invalid type: string \"plan\", expected struct Plan at line 1 column 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = plan_from_text(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->token, "op-1");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto report = report_from_text(report_without_optional);
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->launched_pid || report->restart_verification || report->error);
  std::string no_status = report_without_optional;
  // 18 is the length of the status entry with its comma, so what remains is valid JSON and the
  // only fault is the missing field.
  no_status.replace(no_status.find("\"status\":\"intent\","), 18, "");
  auto missing = report_from_text(no_status);
  ASSERT_FALSE(missing);
  // Only the start is compared; the position that follows in the message is left open.
  EXPECT_EQ(missing.error().rfind("missing field `status`", 0), 0u) << missing.error();
  auto wrong = report_from_text("[]");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct Report"), std::string::npos) << wrong.error();
}

TEST(UpdateRecords, ReaderRefusesWhatIsNoSmallRegularFileWithoutOpeningIt) {
  TempFolder tmp;
  // Exactly at the limit (white space may follow the record) and one byte past it.
  std::string at_limit = kPlanJson;
  // Pads with spaces to exactly the limit. White space after the closing brace is valid JSON, so
  // the longer file differs from the accepted one in size alone.
  at_limit.append(kMaxUpdateRecordBytes - at_limit.size(), ' ');
  write_file(tmp / "limit" / "plan.json", at_limit);
  write_file(tmp / "over" / "plan.json", at_limit + " ");
  fs::create_directories(tmp / "folder" / "plan.json");
  fs::create_directories(tmp / "link");
  // Points at the record that is accepted when read directly, so the refusal is due to the link
  // and not to the content.
  fs::create_symlink(tmp / "limit" / "plan.json", tmp / "link" / "plan.json");
  fs::create_directories(tmp / "fifo");
  ASSERT_EQ(::mkfifo((tmp / "fifo" / "plan.json").c_str(), 0644), 0);

  EXPECT_TRUE(read_update_record(tmp / "limit" / "plan.json"));
  for (const char* which : {"over", "folder", "link", "fifo"}) {
    SCOPED_TRACE(which);
    // A FIFO nobody writes to must not stall the reader.
    const auto start = std::chrono::steady_clock::now();
    auto r = read_update_record(tmp / which / "plan.json");
    // Opening a FIFO for reading normally blocks until a writer appears. A reader that did so
    // would hang before this line, so the kind of file has to be known without such an open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kFormat);
  }
  // A missing file keeps the system's error text, which lets a caller tell "not there" from "there
  // but refused".
  auto missing = read_update_record(tmp / "none" / "plan.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), velk::platform::os_error_text(ENOENT));
}

TEST(UpdateRecords, WriterRefusesALinkAndAPathWithoutParent) {
  TempFolder tmp;
  write_file(tmp / "elsewhere.json", "keep");
  fs::create_symlink(tmp / "elsewhere.json", tmp / "ready.json");
  HelperRecord record{"op-1", 7, "2.0.8", "/x/helper"};
  auto r = write_helper_record(tmp / "ready.json", record);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), records_text::kRecordIsLink);
  // The link's target must be unchanged: the write neither follows the link nor empties the file
  // behind it.
  EXPECT_EQ(read_file(tmp / "elsewhere.json"), "keep");
  // A bare file name has an empty parent path, and the writer refuses it instead of using the
  // current folder.
  auto bare = write_helper_record("ready.json", record);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), records_text::kRecordPath);

  ASSERT_TRUE(write_helper_record(tmp / "ack.json", record));
  EXPECT_EQ(read_file(tmp / "ack.json"),
            "{\n  \"token\": \"op-1\",\n  \"pid\": 7,\n  \"version\": \"2.0.8\",\n"
            "  \"executable\": \"/x/helper\"\n}");
}

// None of these paths is created, so the name must come from the text alone. It is "install-" plus
// the first 24 of the digest's 64 hex digits.
TEST(UpdateRecords, InstallRecordPathDependsOnlyOnThePathText) {
  const fs::path app = "/Applications/VELK Zedodar.app";
  const std::string digest = velk::sha256::hex(app.native());
  EXPECT_EQ(install_record_path("/s", app),
            fs::path("/s/install-" + digest.substr(0, 24) + ".json"));
  // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD (EF BF BD) before hashing. Two
  // paths that differ only in this way therefore share one record.
  EXPECT_EQ(install_record_path("/s", "/a\xff/VELK Zedodar.app"),
            install_record_path("/s", "/a\xEF\xBF\xBD/VELK Zedodar.app"));
  // The well-known SHA-256 result for "abc". The checks above take their digest from the same
  // function, so without this one a wrong hash would go unnoticed.
  EXPECT_EQ(velk::sha256::hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The version has to stay the first entry: its value starts at offset 12, right after
// {"version":", and the look-up test replaces five characters there. The /p paths do not exist,
// and the record is accepted all the same.
std::string prepared_json(const std::string& platform_name) {
  return R"({"version":"2.0.9","channel":"native-stable","platform":")" + platform_name +
         R"(","architecture":"x64","package":"/p/update.dmg","bundle":"/p/VELK Zedodar.app",)"
         R"("packageSha256":"ab","bytes":1,"verifiedResources":2,"verifiedMachOFiles":3,)"
         R"("helperVersions":[],"developerIdSigned":true,"notarized":false})";
}

void set_mtime(const fs::path& p, int seconds_ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// From newest to oldest the records are bad (just written), win (1 s), new (50 s) and old (100 s).
// The first is broken and the second is for another platform; both are passed over without ending
// the search, so the 50 s record with 2.1.0 wins.
TEST(UpdateRecords, PreparedLookupTakesTheNewestAcceptableRecord) {
  TempFolder tmp;
  const fs::path updates = tmp / "app-updates";
  write_file(updates / "prepared-old" / "prepared.json", prepared_json("mac"));
  write_file(updates / "prepared-new" / "prepared.json",
             std::string(prepared_json("mac")).replace(12, 5, "2.1.0"));
  write_file(updates / "prepared-win" / "prepared.json", prepared_json("windows"));
  write_file(updates / "prepared-bad" / "prepared.json", "{");
  // The times are set after all files are written, because writing a file would move its time back
  // to now.
  set_mtime(updates / "prepared-old" / "prepared.json", 100);
  set_mtime(updates / "prepared-new" / "prepared.json", 50);
  set_mtime(updates / "prepared-win" / "prepared.json", 1);
  auto found = load_prepared_update(tmp.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "2.1.0");
  EXPECT_EQ(found->verified_mach_o_files, 3u);
  // A state folder that does not exist simply yields no prepared update.
  EXPECT_FALSE(load_prepared_update(tmp / "none"));
}

TEST(UpdateRecords, PreparedLookupLooksAtTheFirstThousandEntriesOnly) {
  TempFolder tmp;
  const fs::path updates = tmp / "app-updates";
  // One more entry than the look-up reads, so exactly one is left out.
  for (int i = 0; i < 1001; ++i) {
    fs::create_directories(updates / ("prepared-" + std::to_string(i)));
  }
  // The entry the listing gives last becomes the only acceptable one; a file
  // written inside it leaves the listing's order as it is.
  fs::path last;
  for (const auto& e : fs::directory_iterator(updates)) last = e.path();
  write_file(last / "prepared.json", prepared_json("mac"));
  // Shows that the record is good when read directly, so the empty look-up comes from its place as
  // entry 1001.
  ASSERT_TRUE(read_prepared_record(last / "prepared.json"));
  EXPECT_FALSE(load_prepared_update(tmp.path()));
}

}  // namespace
