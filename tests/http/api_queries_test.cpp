// test-labels: tools
// The query routes against `velk serve`: the fixed answers byte for byte,
// the refusals of names a method does not serve, the tool check and the
// clearing of the reference preview cache as media jobs.

#include "http/api_queries.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "base/result.hpp"
#include "downloads/reference_cache.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "http/api_state.hpp"
#include "records/date.hpp"
#include "support/reference_cache_entry.hpp"
#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::body_of;
using velk::testing::curl;
using velk::testing::error_body;
using velk::testing::raw;
using Server = velk::testing::ServeServer;
using velk::testing::status_of;
using velk::testing::TempFolder;

using velk::testing::kVelk;

// Sends one request without a body over the raw reader, so the target reaches the server exactly
// as written and the answer comes back whole: status line, headers and body in one string.
// HTTP/1.1 requires the Host header, and "Connection: close" asks the server to end the connection
// after this one answer.
std::string request(const Server& s, const std::string& method, const std::string& target) {
  return raw(s.port(), method + " " + target + " HTTP/1.1\r\nHost: " + s.host() +
                           "\r\nConnection: close\r\n\r\n");
}

class QueryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("curl");
    // A fatal failure here keeps the test body from running, so no test tries to start a server
    // from a missing program.
    ASSERT_TRUE(fs::exists(kVelk));
  }
  TempFolder tmp;
};

TEST_F(QueryRoutes, FixedAnswersByteForByte) {
  Server s(tmp.path());
  struct Case {
    std::string target, body;
  };
  // The health answer contains the port, so this table can be built only once the server is up.
  // The "/" row has to stay first: the HEAD check below takes its length from cases[0].
  const std::vector<Case> cases = {
      {"/", R"({"app":"VELK Zedodar Strale","health":"/api/health","mode":"web-app-server",)"
            R"("ui":"Use the native desktop app"})"},
      {"/api/health", R"({"app":"Halvorix Media Suite","mode":"web-app-server","ok":true,"port":)" +
                          std::to_string(s.port()) + R"(,"runtime":"strale-native"})"},
      {"/api/app-version", R"({"sourceVersion":"1.1.11","updateCheckEnabled":false,)"
                           R"("version":"2.0.8"})"},
  };
  for (const Case& c : cases) {
    // Status, header and body are all read from this one answer, so they are known to belong
    // together.
    const std::string r = request(s, "GET", c.target);
    EXPECT_EQ(status_of(r), 200) << c.target;
    EXPECT_NE(r.find("Content-Type: application/json"), std::string::npos) << r;
    EXPECT_EQ(body_of(r), c.body) << c.target;
  }
  // HEAD answers the same status and headers without a body.
  const std::string head = request(s, "HEAD", "/");
  EXPECT_EQ(status_of(head), 200);
  EXPECT_EQ(body_of(head), "");
  // HEAD has to announce the length that GET would send, although its own body is empty.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(cases[0].body.size())), std::string::npos)
      << head;

  // The update answer reads the clock once, within the request.
  const std::uint64_t before = platform::unix_seconds_now();
  const std::string update = body_of(request(s, "GET", "/api/check-for-update"));
  const std::uint64_t after = platform::unix_seconds_now();
  // The match keeps iterators into `update`, so that string has to stay alive and unchanged until
  // m[1] has been read.
  std::smatch m;
  // regex_match has to cover the whole body, so an added, missing or reordered member fails. The
  // time is the one part left open.
  ASSERT_TRUE(std::regex_match(update, m,
                               std::regex(R"re(\{"checkedAt":"([^"]+)","enabled":false,)re"
                                          R"re("reason":"Web app server mode does not check )re"
                                          R"re(for app updates","updateAvailable":false\})re")))
      << update;
  bool within = false;
  // The answer has whole seconds and may fall on either side of a tick, so each second of the
  // window is tried: with before = 100 and after = 102, the texts for 100, 101 and 102 all count
  // as right.
  for (std::uint64_t t = before; t <= after; ++t) within |= m[1] == date::format_iso_utc(t);
  EXPECT_TRUE(within) << update;

  // Names a method does not serve: the JSON 404, case-sensitive.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/Health"},
           {"GET", "/api/youtube-preview-cache"},
           {"DELETE", "/api/health"},
           {"DELETE", "/api/check-binaries"},
           {"DELETE", "/api/Youtube-preview-cache"},
       }) {
    const std::string r = request(s, method, target);
    // A path that exists under another method is also a 404, not a 405: DELETE on /api/health gets
    // the same answer as a path with the wrong letter case.
    EXPECT_EQ(status_of(r), 404) << method << " " << target;
    EXPECT_EQ(body_of(r), error_body("Unknown API route")) << method << " " << target;
  }
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(QueryRoutes, CheckBinariesAndCacheClearingRunAsMediaJobs) {
  VELK_REQUIRE_TOOL("ffmpeg");
  // A yt-dlp that answers its version check but logs every call.
  const fs::path log = tmp / "ytdlp.log";
  // Both variables have to be set before the server starts, because a child process gets its
  // environment at launch. Declared first, they also outlive the server.
  velk::testing::ScopedEnv ytdlp(
      "VELK_YT-DLP", (fs::path(VELK_TEST_DIR) / "support/fake_tools/fake_ytdlp.sh").string());
  velk::testing::ScopedEnv ytdlp_log("FAKE_YTDLP_LOG", log.string());
  Server s(tmp.path());
  const auto binaries = curl(tmp, s.base() + "/api/check-binaries");
  EXPECT_EQ(binaries.status, 200);
  const nlohmann::json tools = nlohmann::json::parse(binaries.body);
  // Keys in byte order; each a boolean; the fake yt-dlp was asked only its version.
  EXPECT_EQ(binaries.body.substr(0, 10), R"({"ffmpeg":)");
  for (const char* key : {"ffmpeg", "ocio", "oiio", "ytdlp"}) {
    // Indexing a const json with a missing key is undefined, so the lookup below needs this stop.
    ASSERT_TRUE(tools.contains(key)) << binaries.body;
    EXPECT_TRUE(tools[key].is_boolean()) << binaries.body;
  }
  // With the four names found above, a size of four rules out a fifth member.
  EXPECT_EQ(tools.size(), 4u);
  // Only these two values are certain: ffmpeg is required at the top of the test and yt-dlp is the
  // fake. The other two depend on the machine, so just their type is checked.
  EXPECT_TRUE(tools["ffmpeg"].get<bool>());
  EXPECT_TRUE(tools["ytdlp"].get<bool>());
  EXPECT_EQ(velk::testing::read_lines(log), (std::vector<std::string>{"=== call", "--version"}));

  // Clearing resolves (and creates) the cache folder inside the output root
  // and deletes its managed entries; anything else there stays.
  const auto first = curl(tmp, s.base() + "/api/youtube-preview-cache", "-X DELETE");
  EXPECT_EQ(first.status, 200);
  const fs::path cache = s.root() / "output" / "youtube-preview-cache";
  // The entries below are written into this folder, so there is no point in going on without it.
  ASSERT_TRUE(fs::is_directory(cache));
  // The sizes give the expected sum: 1000 bytes here and 2 in the next entry make the 1002 of the
  // answer.
  velk::testing::seed_reference_cache_entry(cache, "abc", std::string(1000, 'v'));
  velk::testing::seed_reference_cache_entry(cache, "def", "vv");
  velk::testing::write_file(cache / "notes.txt", "mine");
  // A folder with nothing but a proxy.mp4 does not count as a managed entry, so it has to survive
  // the clearing like the loose note.
  fs::create_directories(cache / "half");
  velk::testing::write_file(cache / "half" / "proxy.mp4", "v");

  const auto cleared = curl(tmp, s.base() + "/api/youtube-preview-cache", "-X DELETE");
  EXPECT_EQ(cleared.status, 200);
  // The answer shows the resolved path, which differs from the plain one when the temporary folder
  // is reached through a link. dump() adds the quotes and any JSON escapes.
  const std::string root = nlohmann::json(fs::canonical(cache).string()).dump();
  // The totals at the top repeat those of "preview", while "temp" reports zeros for the same
  // folder. "skipped" is 2 although three names remain afterwards, one of them the cache's own
  // lock file.
  EXPECT_EQ(cleared.body,
            R"({"bytesDeleted":1002,"cacheRoot":)" + root +
                R"(,"deleted":2,"preview":{"bytesDeleted":1002,"cacheRoot":)" + root +
                R"(,"deleted":2,"errors":[],"skipped":2,"success":true},"success":true,)"
                R"("temp":{"bytesDeleted":0,"deleted":0,"success":true,"tempRoot":)" +
                root + R"(},"tempRoot":)" + root + "}");
  EXPECT_EQ(velk::testing::names_in(cache),
            (std::vector<std::string>{"cache.lock", "half", "notes.txt"}));

  // A clearing that finds the cache lock taken answers the cache's busy text
  // at once and deletes nothing.
  velk::testing::seed_reference_cache_entry(cache, "abc", "v");
  {
    // The test process holds the lock while the server, a separate process, tries to take it. The
    // inner block ends the hold before the server is stopped.
    Result<platform::FileLock> held = downloads::lock_reference_cache(cache);
    ASSERT_TRUE(held) << held.error();
    const auto busy = curl(tmp, s.base() + "/api/youtube-preview-cache", "-X DELETE");
    EXPECT_EQ(busy.status, 400);
    EXPECT_EQ(busy.body, error_body(std::string(downloads::reference_cache_text::kBusy)));
    // The entry seeded just before is still there, so the refusal came ahead of the deleting.
    EXPECT_TRUE(fs::exists(cache / "abc" / "proxy.mp4"));
  }
  EXPECT_EQ(s.stop(), 0);
}

TEST(QueryJobs, ToolCheckAsksTheFourToolsInTurn) {
  std::vector<std::string> asked;
  // The job takes its tool lookup as a function, so the test decides which tools exist and sees
  // the order of the questions.
  const nlohmann::json answer = api_check_binaries_job([&](std::string_view name) {
    asked.emplace_back(name);
    // Both returns spell out the same Result type, because the lambda's return type is deduced
    // from them.
    if (name == "ocioconvert" || name == "yt-dlp") return Result<fs::path>(fail("missing"));
    return Result<fs::path>(fs::path("/bin") / name);
  });
  // Tools are asked for by program name but answered under shorter keys, such as oiiotool under
  // "oiio". The failed ocioconvert does not cut the round short: the two after it are still asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"ffmpeg", "ocioconvert", "oiiotool", "yt-dlp"}));
  EXPECT_EQ(answer.dump(), R"({"ffmpeg":true,"ocio":false,"oiio":true,"ytdlp":false})");
}

TEST(QueryJobs, CacheClearingGetsTheGuardedFolderAndPassesItsAnswerOn) {
  TempFolder tmp;
  Result<ApiState> state = build_api_state(tmp / "root", 0, {});
  ASSERT_TRUE(state) << state.error();
  fs::path seen;
  // Notes the folder it is given and answers with a small object of its own, so the job's answer
  // can be told apart from a real clearing's report.
  const auto record = [&](const fs::path& root, const CancelFlag&) -> Result<nlohmann::json> {
    seen = root;
    return nlohmann::json{{"deleted", 0}};
  };
  Result<nlohmann::json> answer = api_preview_cache_job(*state, CancelFlag(), record);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"deleted":0})");
  EXPECT_EQ(seen, state->root / "output" / "youtube-preview-cache");
  const auto busy = [](const fs::path&, const CancelFlag&) -> Result<nlohmann::json> {
    return fail("레퍼런스 캐시가 사용 중입니다. 잠시 후 다시 시도해주세요.");
  };
  EXPECT_EQ(api_preview_cache_job(*state, CancelFlag(), busy).error(),
            "레퍼런스 캐시가 사용 중입니다. 잠시 후 다시 시도해주세요.");
  // A cache folder that is a link out of the output root is refused.
  fs::remove(state->root / "output" / "youtube-preview-cache");
  fs::create_directory_symlink(tmp.path(), state->root / "output" / "youtube-preview-cache");
  // The path from the first call has to go, since an empty value below is the proof that the
  // clearing function was not reached.
  seen.clear();
  EXPECT_FALSE(api_preview_cache_job(*state, CancelFlag(), record));
  EXPECT_TRUE(seen.empty());
}

TEST(QueryJobs, BothJobsAnswer503AtOnceWhileFourMediaJobsRun) {
  TempFolder tmp;
  Result<ApiState> state = build_api_state(tmp / "root", 0, {});
  ASSERT_TRUE(state) << state.error();
  // The slots are taken on the test's own thread and nothing gives them back meanwhile, so a route
  // that waited for a slot would hang here instead of answering.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(state->media_slots->try_acquire());
  bool cleared = false;
  ApiQueryServices services;
  services.clear_reference_cache = [&](const fs::path&, const CancelFlag&) {
    cleared = true;
    return Result<nlohmann::json>(nlohmann::json::object());
  };
  const std::string busy = velk::testing::error_body("Four media requests are already running");
  const ApiResponse binaries = handle_api_get(*state, "check-binaries");
  EXPECT_EQ(binaries.status, 503);
  EXPECT_EQ(binaries.body, busy);
  const ApiResponse clearing = handle_api_delete(*state, "youtube-preview-cache", services);
  EXPECT_EQ(clearing.status, 503);
  EXPECT_EQ(clearing.body, busy);
  EXPECT_FALSE(cleared);
  // The health route takes no media slot, so it answers while all four are in use.
  EXPECT_EQ(handle_api_get(*state, "health").status, 200);
  // A slot given back admits the next one, whose answer is the service's.
  state->media_slots->release();
  // Three slots are still held, so a single free one is enough to be admitted.
  const ApiResponse admitted = handle_api_delete(*state, "youtube-preview-cache", services);
  EXPECT_EQ(admitted.status, 200);
  EXPECT_EQ(admitted.body, "{}");
  EXPECT_TRUE(cleared);
}

}  // namespace
}  // namespace velk::http
