// The log ring's bounds and the bug bundle: its layout and a file that never
// replaces another.
#include "updates/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk::updates;
using velk::testing::names_in;
using velk::testing::read_file;
using velk::testing::TempFolder;

TEST(LogRing, Bounds) {
  LogRing ring;
  append_log_ring(ring, std::string(70000, 'a'));
  EXPECT_EQ(ring.entries.back().size(), 65536u);
  EXPECT_TRUE(ring.truncated);

  LogRing cut;
  std::string s = "\xea\xb0\x80" + std::string(65535, 'b');  // 3-byte char, cut inside it
  append_log_ring(cut, s);
  EXPECT_EQ(cut.entries.back(), std::string(65535, 'b'));

  LogRing two;
  append_log_ring(two, std::string(40000, 'x'));
  append_log_ring(two, std::string(40000, 'y'));
  ASSERT_EQ(two.entries.size(), 1u);
  EXPECT_EQ(two.entries.front()[0], 'y');
  EXPECT_TRUE(two.truncated);

  LogRing many;
  for (int i = 0; i < 257; ++i) append_log_ring(many, std::to_string(i));
  EXPECT_EQ(many.entries.size(), 256u);
  EXPECT_EQ(many.entries.front(), "1");
  EXPECT_TRUE(many.truncated);

  LogRing empty;
  append_log_ring(empty, "");
  EXPECT_EQ(empty.entries.size(), 1u);
  EXPECT_FALSE(empty.truncated);
}

TEST(BugBundle, KeysSortedAtEveryLevelWithTheRunsIdentity) {
  const nlohmann::json payload = {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
  const velk::testing::TempFolder tmp;
  const std::string cwd = (tmp / "디렉토리").string();
  const nlohmann::json bundle =
      bug_bundle("velk", {"convert", "--input", "a b.mov"}, payload, cwd, 1'700'000'000);
  EXPECT_EQ(bundle.dump(2) + "\n",
            "{\n"
            "  \"arguments\": [\n"
            "    \"convert\",\n"
            "    \"--input\",\n"
            "    \"a b.mov\"\n"
            "  ],\n"
            "  \"cliVersion\": \"2.0.8\",\n"
            "  \"command\": \"velk convert --input a b.mov\",\n"
            "  \"environment\": {\n"
            "    \"arch\": \"x64\",\n"
            "    \"cwd\": \"" +
                cwd +
                "\",\n"
                "    \"platform\": \"linux\",\n"
                "    \"runtime\": \"strale-native\"\n"
                "  },\n"
                "  \"generatedAt\": \"2023-11-14T22:13:20.000Z\",\n"
                "  \"payload\": {\n"
                "    \"a\": {\n"
                "      \"b\": 3,\n"
                "      \"y\": 2\n"
                "    },\n"
                "    \"z\": 1\n"
                "  },\n"
                "  \"schema\": \"hlvrx-cli-bug-bundle-v1\"\n"
                "}\n");
  EXPECT_EQ(bug_bundle("velk", {}, nullptr, "/", 0)["command"], "velk ");
  EXPECT_EQ(bug_bundle("velk", {}, nullptr, "/", 0)["generatedAt"], "1970-01-01T00:00:00.000Z");
}

TEST(BugBundle, WrittenBelowTheCurrentFolderAndNeverOverAnotherFile) {
  TempFolder tmp;
  const fs::path cwd = fs::canonical(tmp.path());
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  auto written = write_bug_bundle("report.json", {"inspect"}, {{"k", "v"}});
  fs::current_path(before);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["reportFile"], (cwd / "report.json").string());
  const std::string text = read_file(cwd / "report.json");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(nlohmann::json::parse(text), (*written)["report"]);
  EXPECT_EQ(nlohmann::json::parse(text)["environment"]["cwd"], cwd.string());

  auto again = write_bug_bundle(cwd / "report.json", {}, nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), velk::platform::os_error_text(EEXIST));
  EXPECT_EQ(read_file(cwd / "report.json"), text);
  EXPECT_EQ(names_in(cwd), std::vector<std::string>{"report.json"});

  auto missing = write_bug_bundle(cwd / "none" / "r.json", {}, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), diagnostics_text::kNoParentFolder);
}

// A bundle once kept a link's token three times over (arguments, command,
// options) and every "Authorization: Bearer" line of the log: the binary's
// bundle of a failed download, grepped for every planted secret.
TEST(BugBundle, WrittenByTheBinaryHoldsNoPlantedSecret) {
  TempFolder home;
  const fs::path work = home / "work";
  fs::create_directories(work);
  const fs::path ytdlp = velk::testing::write_script(
      home / "yt-dlp",
      "case \"${1-}\" in --version) echo 2023.03.04; exit 0;; --help) echo Usage; exit 0;; esac\n"
      "echo '[debug] Authorization: Bearer BEARER_SECRET_3' >&2\n"
      "echo '[debug] Cookie: sid=COOKIE_SECRET_4; theme=dark' >&2\n"
      "echo 'proxy said Basic QkFTSUNfU0VDUkVUXzU= is refused' >&2\n"
      "echo 'ERROR: https://u:USERINFO_SECRET_6@h.invalid/x?sig=SIG_SECRET_7 failed' >&2\n"
      "exit 1\n");
  const std::string link =
      "https://www.youtube.com/watch?v=abcdefghijk&token=TOKEN_SECRET_1&access_token=AT_SECRET_2";
  const std::string command = "cd " + velk::testing::quote(work) +
                              " && env HOME=" + velk::testing::quote(fs::canonical(home.path())) +
                              " VELK_YT-DLP=" + velk::testing::quote(ytdlp) + " " +
                              velk::testing::quote(fs::path(VELK_BINARY_DIR) / "velk") +
                              " download --url '" + link + "' --out-dir " +
                              velk::testing::quote(work / "out") +
                              " --bug-report --json > out.json 2> err.txt";
  const int status = velk::testing::sh(command);
  EXPECT_EQ(status, 1) << read_file(work / "err.txt");
  const std::string bundle = read_file(work / "hlvrx-cli-report.json");
  ASSERT_FALSE(bundle.empty()) << read_file(work / "out.json");
  for (const char* secret : {"TOKEN_SECRET_1", "AT_SECRET_2", "BEARER_SECRET_3", "COOKIE_SECRET_4",
                             "QkFTSUNfU0VDUkVUXzU=", "USERINFO_SECRET_6", "SIG_SECRET_7"}) {
    EXPECT_EQ(bundle.find(secret), std::string::npos) << secret << " in " << bundle;
  }
  EXPECT_EQ(bundle.find(fs::canonical(home.path()).string()), std::string::npos) << bundle;
  // What was redacted is still there to read around.
  EXPECT_NE(bundle.find("token=[redacted]"), std::string::npos) << bundle;
  EXPECT_NE(bundle.find("Authorization: [redacted]"), std::string::npos) << bundle;
  EXPECT_NE(bundle.find("\"~/work\""), std::string::npos) << bundle;
}

}  // namespace
