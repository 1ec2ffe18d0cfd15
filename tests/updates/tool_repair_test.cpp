// Tool repair against a loopback tool server holding six fake sh tools and
// their sums: generations, the pointer, receipts, rollback, and failures that
// must leave the repair folder as it was.

#include "updates/tool_repair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "engine/tool_health.hpp"
#include "engine/tool_names.hpp"
#include "engine/tool_pointer.hpp"
#include "net/http_client.hpp"
#include "support/http_environment.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace velk::updates {
namespace {

using namespace std::chrono_literals;
using velk::testing::LoopbackServer;
namespace loopback = velk::testing::loopback;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;

std::string fake_tool(std::string_view name, std::string_view build) {
  return "#!/bin/sh\necho '" + std::string(name) + " version " + std::string(build) + "'\n";
}

class ToolRepair : public ::testing::Test {
 protected:
  TempFolder tmp;
  fs::path state = tmp / "state";
  fs::path repair = tools::repair_folder(state);
  ScopedEnv state_env{"VELK_STATE_DIR", state.string()};
  LoopbackServer server;
  std::mutex mu;
  std::map<std::string, std::string> files;  // served below /tools/linux/
  std::map<std::string, std::string> sums;   // manifest lines by file name
  std::function<void(const std::string&, loopback::Response&)> answer_hook;  // per-test answers
  CancelFlag cancel;
  std::vector<std::string> stages;

  void SetUp() override {
    for (std::string_view name : tools::kMediaToolNames) serve(name, fake_tool(name, "1"));
    server.routes().Get(R"(/tools/linux/(.+))",
                        [this](const loopback::Request& req, loopback::Response& res) {
                          const std::string file = req.matches[1];
                          std::function<void(const std::string&, loopback::Response&)> hook;
                          std::string manifest;
                          std::optional<std::string> body;
                          {
                            std::lock_guard lock(mu);
                            hook = answer_hook;
                            for (const auto& [name, line] : sums) manifest += line + "\n";
                            if (auto it = files.find(file); it != files.end()) body = it->second;
                          }
                          if (hook) {
                            hook(file, res);
                            if (res.status != -1) return;
                          }
                          if (file == "SHA256SUMS.txt")
                            return res.set_content(manifest, "text/plain");
                          if (!body) {
                            res.status = 404;
                            return;
                          }
                          res.set_content(*body, "application/octet-stream");
                        });
    ASSERT_GT(server.start(), 0);
  }

  void serve(std::string_view name, const std::string& body) {
    std::lock_guard lock(mu);
    files[std::string(name)] = body;
    sums[std::string(name)] = sha256::hex(body) + "  " + std::string(name);
  }

  Result<RepairReceipt> run(std::string_view target) {
    auto [tx, rx] = make_progress_channel();
    auto r = repair_tools(state, target, server.url("/tools//"), cancel, tx);
    stages.clear();
    while (auto e = rx.try_recv()) {
      if (auto* s = std::get_if<event::Stage>(&*e)) stages.push_back(s->text);
    }
    return r;
  }

  std::string pointer_text() {
    const fs::path p = repair / "active.json";
    return fs::exists(p) ? velk::testing::read_file(p) : std::string("<none>");
  }
  std::vector<std::string> generations() {
    std::vector<std::string> out;
    if (!fs::exists(repair)) return out;
    for (const auto& e : fs::directory_iterator(repair)) {
      if (e.path().filename().string().starts_with("generation-"))
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ToolRepair, RepairAllActivatesAGenerationTheToolSearchUses) {
  auto r = run("all");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(stages,
            (std::vector<std::string>{"SHA256 manifest", "ffmpeg", "ffprobe", "oiiotool",
                                      "ocioconvert", "yt-dlp", "deno", "execution verification"}));
  ASSERT_TRUE(r->generation);
  EXPECT_EQ(generations(), std::vector<std::string>{*r->generation});
  EXPECT_EQ(r->previous, std::nullopt);
  EXPECT_EQ(r->installed.size(), 6u);
  ASSERT_EQ(r->tools.size(), 6u);
  EXPECT_EQ(pointer_text(),
            "{\n  \"schema\": 1,\n  \"platform\": \"linux\",\n  \"generation\": \"" +
                *r->generation + "\",\n  \"previous\": null\n}");

  const fs::path gen = repair / *r->generation;
  const std::string receipt = velk::testing::read_file(gen / "repair-receipt.json");
  EXPECT_TRUE(receipt.starts_with("{\n  \"action\": \"repair\",\n  \"generation\": \"" +
                                  *r->generation + "\",\n  \"previous\": null,\n  \"installed\""))
      << receipt;
  EXPECT_NE(receipt.back(), '\n');
  struct stat st {};
  ASSERT_EQ(::stat((gen / "ffmpeg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  ScopedEnv no_override("VELK_FFMPEG", std::nullopt);
  auto health = tools::check_media_tool("ffmpeg", cancel);
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->origin, std::optional<std::string>("repaired"));
  EXPECT_EQ(health->version, "ffmpeg version 1");
}

TEST_F(ToolRepair, SingleToolCopiesTheRestAndRollbackSwaps) {
  auto first = run("all");
  ASSERT_TRUE(first) << first.error();
  serve("ffmpeg", fake_tool("ffmpeg", "2"));
  serve("ffprobe", fake_tool("ffprobe", "2"));
  serve("deno", "#!/bin/sh\nexit 9\n");  // must not be fetched for "ffprobe"
  auto second = run("ffprobe");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(stages, (std::vector<std::string>{"SHA256 manifest", "support libraries", "ffmpeg",
                                              "ffprobe", "execution verification"}));
  EXPECT_EQ(second->installed, (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  EXPECT_EQ(second->previous, first->generation);
  EXPECT_EQ(second->tools[0].version, "ffmpeg version 2");
  EXPECT_EQ(second->tools[5].version, "deno version 1");  // copied from the first generation
  struct stat st {};
  ASSERT_EQ(::stat((repair / *second->generation / "deno").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  const std::string after_second = pointer_text();
  auto back = rollback_tools(state, cancel);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->action, "rollback");
  EXPECT_EQ(back->generation, first->generation);
  EXPECT_EQ(back->previous, second->generation);
  EXPECT_TRUE(back->installed.empty());
  EXPECT_EQ(back->tools.size(), 6u);
  EXPECT_EQ(tools::repaired_tool_path("ffmpeg"), repair / *first->generation / "ffmpeg");
  auto again = rollback_tools(state, cancel);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(pointer_text(), after_second);
}

TEST_F(ToolRepair, RollbackFromTheFirstGenerationAndWithoutOne) {
  auto none = rollback_tools(state, cancel);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "복구한 도구가 없습니다.");
  ASSERT_TRUE(run("all"));
  auto back = rollback_tools(state, cancel);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->generation, std::nullopt);
  EXPECT_TRUE(back->tools.empty());
  EXPECT_EQ(tools::repaired_tool_path("ffmpeg"), std::nullopt);
  auto again = rollback_tools(state, cancel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "복구한 도구가 없습니다.");
}

TEST_F(ToolRepair, SingleToolWithoutASourceFailsInVerification) {
  auto r = run("deno");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("복구한 ffmpeg를 실행할 수 없습니다: ")) << r.error();
  EXPECT_TRUE(generations().empty());
}

// Each failure leaves the first generation active and no further folder.
TEST_F(ToolRepair, FailuresLeaveTheRepairFolderAsItWas) {
  auto first = run("all");
  ASSERT_TRUE(first) << first.error();
  const std::string pointer = pointer_text();
  const std::vector<std::string> before = generations();

  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;  // exact, or a prefix ending in ": "
  };
  std::atomic<bool> fired{false};
  std::atomic<unsigned> unverified_mode{0}, verified_mode{0};
  const std::vector<Case> cases = {
      {"digest mismatch", [&] { files["ffmpeg"] = "#!/bin/sh\necho tampered\n"; },
       "SHA256 불일치: ffmpeg"},
      {"missing sum", [&] { sums.erase("oiiotool"); }, "SHA256 manifest 항목 없음: oiiotool"},
      {"unsafe manifest name", [&] { sums["x"] = std::string(64, 'a') + "  ../ffmpeg"; },
       "안전하지 않은 SHA256 manifest 항목입니다."},
      {"truncated body",
       [&] {
         answer_hook = [&](const std::string& file, loopback::Response& res) {
           if (file != "yt-dlp") return;
           // While it downloads, the new tool is not executable yet; the
           // ones before it, whose digests matched, are.
           for (const auto& e : fs::directory_iterator(repair)) {
             if (!fs::exists(e.path() / "yt-dlp") || e.path().filename() == before[0]) continue;
             struct stat st {};
             ::stat((e.path() / "yt-dlp").c_str(), &st);
             unverified_mode = st.st_mode & 07777;
             ::stat((e.path() / "ocioconvert").c_str(), &st);
             verified_mode = st.st_mode & 07777;
           }
           res.status = 200;
           res.set_content_provider(1000, "application/octet-stream",
                                    [](std::size_t, std::size_t, loopback::DataSink& sink) {
                                      sink.write("#!/bin/sh\n", 10);
                                      return false;  // the connection drops
                                    });
         };
       },
       "도구 다운로드 중단: "},
      {"oversized body",
       [&] {
         answer_hook = [](const std::string& file, loopback::Response& res) {
           if (file != "ocioconvert") return;
           res.status = 200;
           res.set_content_provider(
               kToolDownloadLimit + 1, "application/octet-stream",
               [](std::size_t, std::size_t, loopback::DataSink&) { return false; });
         };
       },
       "도구 다운로드 크기 제한 초과"},
      {"cancel during the last download",
       [&] {
         answer_hook = [&](const std::string& file, loopback::Response& res) {
           if (file != "deno") return;
           cancel.set();
           fired = true;
           for (int i = 0; i < 200 && !server.stopping(); ++i) std::this_thread::sleep_for(5ms);
           res.status = 500;
         };
       },
       "취소됨"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mu);
      for (std::string_view name : tools::kMediaToolNames) {
        files[std::string(name)] = fake_tool(name, "3");
        sums[std::string(name)] = sha256::hex(files[std::string(name)]) + "  " + std::string(name);
      }
      sums.erase("x");
      answer_hook = nullptr;
      c.arrange();
    }
    cancel = CancelFlag();
    auto r = run("all");
    ASSERT_FALSE(r);
    if (c.error.ends_with(": ") && c.error != "SHA256 불일치: ")
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(pointer_text(), pointer);
    EXPECT_EQ(generations(), before);
  }
  EXPECT_TRUE(fired);
  EXPECT_EQ(unverified_mode, 0600u);
  EXPECT_EQ(verified_mode, 0755u);
}

TEST_F(ToolRepair, RefusalsBeforeAnythingIsWritten) {
  auto upper = run("FFMPEG");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error(), "알 수 없는 도구 복구 대상입니다.");
  auto query = repair_tools(state, "all", server.url("/tools?x=1"), cancel, {});
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error(), "도구 서버 주소에 query/fragment를 사용할 수 없습니다.");
  EXPECT_FALSE(fs::exists(state));

  // A second repair while one holds the lock.
  auto held = take_repair_lock(repair);
  ASSERT_TRUE(held) << held.error();
  auto busy = run("all");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "다른 도구 복구 작업이 실행 중입니다.");
  auto busy_rollback = rollback_tools(state, cancel);
  ASSERT_FALSE(busy_rollback);
  EXPECT_EQ(busy_rollback.error(), "다른 도구 복구 작업이 실행 중입니다.");
  held->release();
  EXPECT_TRUE(generations().empty());
  EXPECT_EQ(pointer_text(), "<none>");

  fs::remove(repair / "repair.lock");
  fs::create_symlink(tmp / "elsewhere", repair / "repair.lock");
  auto link = run("all");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "안전하지 않은 도구 잠금 파일입니다.");
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
  fs::remove(repair / "repair.lock");

  velk::testing::write_file(repair / "active.json", std::string(16385, ' '));
  auto big = run("all");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "도구 활성화 기록이 올바르지 않습니다.");
  EXPECT_TRUE(generations().empty());
}

TEST_F(ToolRepair, SourceFolderWithALinkOrSubfolderIsRefused) {
  auto first = run("all");
  ASSERT_TRUE(first) << first.error();
  const fs::path gen = repair / *first->generation;
  const std::string pointer = pointer_text();
  for (const std::string what : {"link", "folder"}) {
    SCOPED_TRACE(what);
    if (what == "link")
      fs::create_symlink("/etc/hostname", gen / "libextra.so");
    else
      fs::create_directory(gen / "plugins");
    auto r = run("deno");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "도구 복구 원본에 지원하지 않는 파일이 있습니다.");
    EXPECT_EQ(generations(), std::vector<std::string>{*first->generation});
    EXPECT_EQ(pointer_text(), pointer);
    fs::remove(gen / (what == "link" ? "libextra.so" : "plugins"));
  }
}

TEST(ShaManifest, ParsingRules) {
  const std::string h(64, 'a');
  const std::string H(64, 'A');
  struct Case {
    std::string what;
    std::string text;
    std::string error;  // empty: parses
  } cases[] = {
      {"star and comments", "# sums\n\n" + h + " *ffmpeg\r\n" + H + "  deno", ""},
      {"three-character hash", "abc ffmpeg\n", "안전하지 않은 SHA256 manifest 항목입니다."},
      {"non-hex hash", std::string(64, 'g') + " ffmpeg\n",
       "안전하지 않은 SHA256 manifest 항목입니다."},
      {"no white space", h + "\n", "SHA256 manifest 형식 오류"},
      {"slash", h + " linux/ffmpeg\n", "안전하지 않은 SHA256 manifest 항목입니다."},
      {"backslash", h + " a\\b\n", "안전하지 않은 SHA256 manifest 항목입니다."},
      {"dot dot", h + " ..\n", "안전하지 않은 SHA256 manifest 항목입니다."},
      {"space in name", h + " my tool\n", "안전하지 않은 SHA256 manifest 항목입니다."},
      {"duplicate with same hash", h + " deno\n" + h + " deno\n",
       "중복 SHA256 manifest 항목입니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = parse_sha256_manifest(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error(), c.error);
      continue;
    }
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(*m, (ShaManifest{{"deno", h}, {"ffmpeg", h}}));
  }
}

TEST(ToolServerUrl, VariableThenBuiltIn) {
  {
    ScopedEnv set("HLVRX_BINARY_BASE_URL", "http://127.0.0.1:9/b");
    EXPECT_EQ(tool_server_url(), "http://127.0.0.1:9/b");
  }
  ScopedEnv unset("HLVRX_BINARY_BASE_URL", std::nullopt);
  EXPECT_TRUE(tool_server_url().ends_with("/native/binaries"));
  EXPECT_TRUE(check_tool_server_url(tool_server_url()));
}

TEST(ToolServerUrl, NormalisesAndRefuses) {
  struct Case {
    std::string text;
    std::string want;  // the base, or the error after "!"
  } cases[] = {
      {"http://127.0.0.1:8080/native/binaries", "http://127.0.0.1:8080/native/binaries/"},
      {"https://tools.invalid/native/binaries///", "https://tools.invalid/native/binaries/"},
      {"https://tools.invalid", "https://tools.invalid/"},
      {"https://tools.invalid/b?x=1", "!도구 서버 주소에 query/fragment를 사용할 수 없습니다."},
      {"https://tools.invalid/b#", "!도구 서버 주소에 query/fragment를 사용할 수 없습니다."},
      {"http://localhost:8080/b", "!도구 다운로드는 HTTPS 또는 로컬 테스트 주소만 허용됩니다."},
      {"https://user@tools.invalid/b",
       "!도구 다운로드는 HTTPS 또는 로컬 테스트 주소만 허용됩니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = check_tool_server_url(c.text);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(u) << u.error();
      EXPECT_EQ(u->text(), c.want);
    }
  }
}

}  // namespace
}  // namespace velk::updates
