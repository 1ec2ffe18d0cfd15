// Error reports: redaction of machine texts, the form checks, the saved file
// and the upload against a loopback service.
#include "updates/error_report.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk::updates;
namespace loopback = velk::testing::loopback;
using velk::testing::names_in;
using velk::testing::read_file;
using velk::testing::TempFolder;

const std::string kOmitted(report_text::kPrivateLine);

TEST(ErrorReportRedaction, LineTable) {
  struct Case {
    std::string line;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"opened /home/user/clip.mov", kOmitted},
      {"C:\\Users\\me\\clip.mov", kOmitted},
      {"mail me@example.invalid", kOmitted},
      {"Authorization: Bearer abc", kOmitted},
      {"API-KEY=123", kOmitted},
      {"the token is x", kOmitted},
      {"password=1", kOmitted},
      {"secret", kOmitted},
      {"cookie jar", kOmitted},
      {"api_key 1", kOmitted},
      // A keyword split by a control character is still a keyword.
      {"tok\aen=abc", kOmitted},
      {"pass\x1bword", kOmitted},
      {"frame=  250 fps= 25 q=28.0 size=    1024kB", "frame=  250 fps= 25 q=28.0 size=    1024kB"},
      {"a\tb", "ab"},
      {std::string(600, 'x'), std::string(512, 'x')},
      {std::string(600, 'x').insert(0, "가"), "가" + std::string(511, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(redact_private_lines(c.line), c.want);
  }
}

TEST(ErrorReportRedaction, PrivateTextsLongestFirstAndLineLimits) {
  const std::vector<std::string> secrets = {"abc", "", "abcdef"};
  EXPECT_EQ(clean_report_text("x abcdef y abc z", secrets, 100), "x [private] y [private] z");

  std::string lines;
  for (int i = 0; i < 161; ++i) lines += "line " + std::to_string(i) + "\r\n";
  const std::string cleaned = clean_report_text(lines, {}, 100'000);
  EXPECT_EQ(std::count(cleaned.begin(), cleaned.end(), '\n'), 159);
  EXPECT_EQ(cleaned.substr(0, 14), "line 0\nline 1\n");
  EXPECT_EQ(cleaned.find('\r'), std::string::npos);
  EXPECT_EQ(clean_report_text("가나다라", {}, 2), "가나");
}

std::vector<velk::tools::Health> two_tools() {
  velk::tools::Health ffmpeg;
  ffmpeg.name = "ffmpeg";
  ffmpeg.available = true;
  ffmpeg.status = "ready";
  ffmpeg.version = "ffmpeg version 5.1.8 /usr/bin/ffmpeg";
  velk::tools::Health deno;
  deno.name = "deno";
  deno.status = "missing";
  return {ffmpeg, deno};
}

TEST(ErrorReportForm, BuildThenValidate) {
  std::vector<std::string> log;
  for (int i = 0; i < 300; ++i) log.push_back("step " + std::to_string(i));
  const std::vector<std::string> secrets = {"/home/user"};
  const auto health = two_tools();
  const ErrorReport built = build_error_report_at(1'700'000'000, "convert /home/user", "failed",
                                                  log, "", "", health, secrets);
  EXPECT_EQ(built.platform, "linux");
  EXPECT_EQ(built.created_at, "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(built.operation, "convert [private]");
  EXPECT_EQ(built.stderr_tail.substr(0, 9), "step 140\n");
  EXPECT_EQ(built.helper_versions.size(), 6u);
  EXPECT_EQ(built.helper_versions.at("ffmpeg").version, kOmitted);  // holds a path
  EXPECT_EQ(built.helper_versions.at("deno"), (HelperVersion{false, "missing", ""}));
  EXPECT_EQ(built.helper_versions.at("ytdlp"), (HelperVersion{false, "unchecked", ""}));

  struct Case {
    const char* what;
    std::string category, description, steps, contact;
    std::string error;
  };
  std::string hangul;
  for (int i = 0; i < 4096; ++i) hangul += "한";
  const std::vector<Case> cases = {
      {"empty form", "", "", "", "", std::string(report_text::kChooseCategory)},
      {"blank description", "bug", " \n\t ", "", "", std::string(report_text::kDescribe)},
      {"4,096 Hangul characters", "feature", hangul, "", "", ""},
      {"4,097 characters", "bug", hangul + "한", "", "", "입력은 4096자 이내로 적어주세요."},
      {"long steps", "bug", "x", std::string(4097, 's'), "", "입력은 4096자 이내로 적어주세요."},
      {"long contact", "other", "x", "", std::string(257, 'c'), "입력은 256자 이내로 적어주세요."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = validate_report_form(built, c.category, c.description, c.steps, c.contact, true);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  auto done = validate_report_form(built, "bug", "  it\r broke\a\n\tbadly ", " 1. open ",
                                   " me@example.invalid ", false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->note, "it broke\n\tbadly");
  EXPECT_EQ(done->steps, "1. open");
  EXPECT_EQ(done->contact, "me@example.invalid");
  EXPECT_FALSE(done->diagnostics_included);
  EXPECT_EQ(done->error_message, "");
  EXPECT_EQ(done->stderr_tail, "");
  EXPECT_TRUE(done->helper_versions.empty());
  EXPECT_EQ(done->operation, "convert [private]");
}

TEST(ErrorReportSave, KeyOrderNewFilesAndRefusals) {
  TempFolder tmp;
  ErrorReport report = build_error_report_at(0, "op", "", {}, "", "", {}, {});
  report.helper_versions.clear();
  report.helper_versions["ffmpeg"] = {true, "ready", "5"};
  auto saved = save_error_report(report, tmp.path(), "http://127.0.0.1:9/api/error-reports");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(saved->path), saved->text);
  EXPECT_EQ(saved->endpoint, "http://127.0.0.1:9/api/error-reports");
  EXPECT_EQ(saved->text,
            "{\n  \"schemaVersion\": 1,\n  \"appName\": \"VELK Zedodar Strale\",\n"
            "  \"appVersion\": \"2.0.8\",\n  \"platform\": \"linux\",\n  \"arch\": \"x64\",\n"
            "  \"category\": \"bug\",\n  \"contact\": \"\",\n  \"diagnosticsIncluded\": true,\n"
            "  \"operation\": \"op\",\n  \"errorMessage\": \"\",\n  \"stderrTail\": \"\",\n"
            "  \"note\": \"\",\n  \"steps\": \"\",\n  \"helperVersions\": {\n    \"ffmpeg\": {\n"
            "      \"available\": true,\n      \"status\": \"ready\",\n      \"version\": \"5\"\n"
            "    }\n  },\n  \"createdAt\": \"1970-01-01T00:00:00.000Z\"\n}");
  auto second = save_error_report(report, tmp.path(), "http://127.0.0.1:9/api/error-reports");
  ASSERT_TRUE(second);
  EXPECT_NE(second->path, saved->path);
  EXPECT_EQ(names_in(tmp / "error-reports").size(), 2u);

  EXPECT_EQ(save_error_report(report, tmp / "x", "http://example.invalid/").error(),
            report_text::kNeedsHttps);
  EXPECT_FALSE(fs::exists(tmp / "x"));
  TempFolder linked;
  fs::create_directories(linked / "real");
  fs::create_directory_symlink(linked / "real", linked / "error-reports");
  EXPECT_EQ(save_error_report(report, linked.path(), "https://h.invalid/r").error(),
            report_text::kFolderIsLink);
  EXPECT_TRUE(fs::is_empty(linked / "real"));
}

TEST(ErrorReportUrl, AddressRules) {
  struct Case {
    std::string address;
    std::string error;
  };
  const std::string https(report_text::kNeedsHttps), query(report_text::kNoQuery);
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8123/api/error-reports", ""},
      {"https://service.velk-zedodar.invalid/api/error-reports", ""},
      {"http://127.0.0.1:8123/api/error-reports?x=1", query},
      {"http://127.0.0.1:8123/api/error-reports?", query},
      {"http://127.0.0.1:8123/api/error-reports#part", https},
      {"http://example.invalid/api/error-reports", https},
      {"http://localhost:8123/api/error-reports", https},
      {"ftp://127.0.0.1/x", https},
      {"", https},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = check_error_report_url(c.address);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  velk::testing::ScopedEnv empty(kErrorReportUrlVariable, "");
  EXPECT_EQ(error_report_url(), "");
}

// A loopback report service whose answer each test sets.
class ErrorReportUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Post("/api/error-reports",
                          [this](const loopback::Request& req, loopback::Response& res) {
                            received_ = req.body;
                            content_type_ = req.get_header_value("Content-Type");
                            for (int i = 0; delay_ && i < 300 && !server_.stopping(); ++i)
                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            res.status = status_;
                            if (status_ == 302) res.set_header("Location", "/elsewhere");
                            if (!body_.empty()) res.set_content(body_, "application/json");
                          });
    port_ = server_.start();
    ASSERT_GT(port_, 0);
    saved_.report = build_error_report_at(0, "op", "", {}, "", "", {}, {});
    saved_.endpoint = "http://127.0.0.1:" + std::to_string(port_) + "/api/error-reports";
  }
  void TearDown() override { server_.stop(); }

  velk::testing::LoopbackServer server_;
  int port_ = 0;
  int status_ = 200;
  std::string body_;
  bool delay_ = false;
  std::string received_, content_type_;
  SavedReport saved_;
};

TEST_F(ErrorReportUpload, ReceiptAndTheRepliesItRefuses) {
  body_ = R"({"reportId":"r-1","id":"other"})";
  auto receipt = send_error_report(saved_, velk::CancelFlag());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->id, "r-1");
  EXPECT_EQ(content_type_, "application/json");
  EXPECT_EQ(received_, error_report_json(saved_.report).dump());

  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: accepted with `id`
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {204, "", "", std::nullopt},
      {200, "", std::string(report_text::kNoReceipt), std::nullopt},
      {200, "{} x", std::string(report_text::kNoReceipt), std::nullopt},
      {200, "{}", "", std::nullopt},
      {200, R"({"ok":false})", std::string(report_text::kNotAccepted), std::nullopt},
      {200, R"({"ok":true,"success":false})", std::string(report_text::kNotAccepted), std::nullopt},
      {200, "[1]", std::string(report_text::kNotAccepted), std::nullopt},
      {200, R"({"id":7})", "", std::nullopt},
      {200, R"({"reportId":7,"id":"x"})", "", std::nullopt},
      {201, R"({"id":")" + std::string(200, 'i') + "\"}", "", std::string(128, 'i')},
      {200, R"({"id":"a\u0007b"})", "", "ab"},
      {500, "{}", "오류 보고서 전송 HTTP 500", std::nullopt},
      {302, "", "오류 보고서 전송 HTTP 302", std::nullopt},
      {200, "{\"pad\":\"" + std::string(16'385 - 10, 'p') + "\"}",
       std::string(report_text::kReplyTooLarge), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 30));
    status_ = c.status;
    body_ = c.body;
    auto r = send_error_report(saved_, velk::CancelFlag());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->id, c.id);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(ErrorReportUpload, CancelEndsTheWaitAtOnce) {
  delay_ = true;
  velk::CancelFlag cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.set();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = send_error_report(saved_, cancel);
  const auto waited = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), report_text::kCancelled);
  // The server stalls for 3 s; the cancel comes at 0.3 s.
  EXPECT_LT(waited, std::chrono::milliseconds(2000));

  velk::CancelFlag already;
  already.set();
  received_.clear();
  EXPECT_EQ(send_error_report(saved_, already).error(), report_text::kCancelled);
  EXPECT_EQ(received_, "");

  server_.stop();
  EXPECT_EQ(send_error_report(saved_, velk::CancelFlag()).error(), report_text::kConnectFailed);
}

}  // namespace
