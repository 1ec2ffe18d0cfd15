// The tool download client against a loopback server: redirects, statuses,
// the size limit, cancelling and the digest of what reached the sink.

#include "updates/tool_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "support/http_environment.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace velk::updates {
namespace {

using namespace std::chrono_literals;
using velk::testing::LoopbackServer;
namespace loopback = velk::testing::loopback;

class ToolDownload : public ::testing::Test {
 protected:
  LoopbackServer server;
  LoopbackServer other;
  std::string body;

  void SetUp() override {
    auto& r = server.routes();
    r.Get("/ok", [](const loopback::Request& req, loopback::Response& res) {
      res.set_content("tool-bytes:" + req.get_header_value("User-Agent"),
                      "application/octet-stream");
    });
    r.Get("/empty", [](const loopback::Request&, loopback::Response& res) { res.status = 200; });
    r.Get(R"(/hop/(\d+))", [](const loopback::Request& req, loopback::Response& res) {
      const int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n == 0 ? "/ok" : "/hop/" + std::to_string(n - 1));
    });
    r.Get("/dir/rel", [](const loopback::Request&, loopback::Response& res) {
      res.status = 301;
      res.set_header("Location", "target");
    });
    r.Get("/dir/target", [](const loopback::Request&, loopback::Response& res) {
      res.set_content("relative", "text/plain");
    });
    r.Get("/target", [](const loopback::Request&, loopback::Response& res) {
      res.set_content("wrong folder", "text/plain");
    });
    r.Get("/nolocation",
          [](const loopback::Request&, loopback::Response& res) { res.status = 302; });
    r.Get("/badlocation", [](const loopback::Request&, loopback::Response& res) {
      res.status = 302;
      res.set_header("Location", "/caf\xc3\xa9");
    });
    r.Get(R"(/status/(\d+))", [](const loopback::Request& req, loopback::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("x", "text/plain");
    });
    r.Get(R"(/sized/(\d+))", [](const loopback::Request& req, loopback::Response& res) {
      const std::size_t n = std::stoul(req.matches[1]);
      res.set_content(std::string(n, 'z'), "application/octet-stream");
    });
    r.Get("/chunked", [](const loopback::Request&, loopback::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t, loopback::DataSink& sink) {
                                         // Pauses keep the chunks apart on the wire.
                                         sink.write("aaaa", 4);
                                         std::this_thread::sleep_for(20ms);
                                         sink.write("bbbb", 4);
                                         std::this_thread::sleep_for(20ms);
                                         sink.write("cccc", 4);
                                         sink.done();
                                         return true;
                                       });
    });
    // 12 chunks 100 ms apart, then 4 bytes and a pause of 2 s.
    r.Get("/trickle", [this](const loopback::Request&, loopback::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t, loopback::DataSink& sink) {
                                         for (int i = 0; i < 12 && !server.stopping(); ++i) {
                                           sink.write("tick", 4);
                                           std::this_thread::sleep_for(100ms);
                                         }
                                         sink.done();
                                         return true;
                                       });
    });
    r.Get("/stall", [this](const loopback::Request&, loopback::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t, loopback::DataSink& sink) {
                                         sink.write("tick", 4);
                                         for (int i = 0; i < 400 && !server.stopping(); ++i)
                                           std::this_thread::sleep_for(5ms);
                                         sink.done();
                                         return true;
                                       });
    });
    r.Get("/slow", [this](const loopback::Request&, loopback::Response& res) {
      for (int i = 0; i < 400 && !server.stopping(); ++i) std::this_thread::sleep_for(5ms);
      res.set_content("late", "text/plain");
    });
    ASSERT_GT(server.start(), 0);
    other.routes().Get("/ok", [](const loopback::Request&, loopback::Response& res) {
      res.set_content("other", "text/plain");
    });
    ASSERT_GT(other.start(), 0);
    server.routes().Get("/away", [this](const loopback::Request&, loopback::Response& res) {
      res.status = 302;
      res.set_header("Location", other.url("/ok"));
    });
  }

  Result<std::string> fetch(const std::string& url_text, std::uint64_t limit = 1 << 20,
                            const CancelFlag& cancel = {},
                            std::chrono::milliseconds stall = kToolStallLimit) {
    body.clear();
    auto client = make_tool_download_client({}, stall);
    if (!client) return fail(client.error());
    auto url = net::parse_url(url_text);
    if (!url) return fail(url.error());
    DownloadSink sink = DownloadSink::memory(body);
    return download_tool_file(*client, *url, limit, sink, cancel);
  }
};

TEST_F(ToolDownload, StreamsTheBodyWithItsDigest) {
  auto d = fetch(server.url("/ok"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(body, "tool-bytes:VELK-Zedodar-Strale/0.1 tool-repair");
  EXPECT_EQ(*d, sha256::hex(body));

  auto empty = fetch(server.url("/empty"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ToolDownload, RedirectsAndStatuses) {
  struct Case {
    std::string path;
    std::string want;  // the body, or the error after "!"
  } cases[] = {
      {"/hop/4", "tool-bytes:VELK-Zedodar-Strale/0.1 tool-repair"},  // five redirects
      {"/hop/5", "!도구 다운로드 리디렉션이 너무 많습니다."},
      {"/dir/rel", "relative"},  // resolved against the answering address
      {"/away", "!다른 출처로의 도구 다운로드 리디렉션은 허용되지 않습니다."},
      {"/nolocation", "!리디렉션 주소가 없습니다."},
      {"/badlocation", "!리디렉션 주소가 없습니다."},
      {"/status/204", "!도구 서버 HTTP 204 No Content"},
      {"/status/206", "!도구 서버 HTTP 206 Partial Content"},
      {"/status/404", "!도구 서버 HTTP 404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto d = fetch(server.url(c.path));
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error(), c.want.substr(1));
      EXPECT_EQ(body, "");
    } else {
      ASSERT_TRUE(d) << d.error();
      EXPECT_EQ(body, c.want);
    }
  }
}

TEST_F(ToolDownload, SizeLimit) {
  EXPECT_TRUE(fetch(server.url("/sized/100"), 100));
  EXPECT_EQ(body.size(), 100u);
  auto over = fetch(server.url("/sized/101"), 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "도구 다운로드 크기 제한 초과");
  EXPECT_EQ(body, "");
  // No announced length: the chunk crossing the limit never reaches the sink.
  auto crossing = fetch(server.url("/chunked"), 10);
  ASSERT_FALSE(crossing);
  EXPECT_EQ(crossing.error(), "도구 다운로드 크기 제한 초과");
  EXPECT_EQ(body, "aaaabbbb");
}

TEST_F(ToolDownload, CancelAndTransportFailures) {
  CancelFlag before;
  before.set();
  auto not_sent = fetch(server.url("/ok"), 100, before);
  ASSERT_FALSE(not_sent);
  EXPECT_EQ(not_sent.error(), "취소됨");

  CancelFlag during;
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    during.set();
  });
  const auto start = std::chrono::steady_clock::now();
  auto slow = fetch(server.url("/slow"), 100, during);
  setter.join();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "취소됨");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  auto refused = fetch("http://127.0.0.1:" + std::to_string(velk::testing::dead_port()) + "/ok");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("도구 다운로드 실패: ")) << refused.error();

  auto not_loopback = fetch("http://localhost:1/ok");
  ASSERT_FALSE(not_loopback);
  EXPECT_EQ(not_loopback.error(), "도구 다운로드는 HTTPS 또는 로컬 테스트 주소만 허용됩니다.");
}

// A download once had 60 s for its whole body, so a large tool failed on a
// slow line: now only a line that stops fails it (here with a 300 ms stall
// limit in place of 60 s).
TEST_F(ToolDownload, ASlowBodyLivesAndAStalledOneFails) {
  auto slow = fetch(server.url("/trickle"), 1 << 20, {}, 300ms);
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ(body.size(), 48u);

  auto stalled = fetch(server.url("/stall"), 1 << 20, {}, 300ms);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "도구 다운로드 중단: No data received for 300 ms");
  // No head at all within the limit.
  auto silent = fetch(server.url("/slow"), 1 << 20, {}, 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "도구 다운로드 실패: No data received for 300 ms");
  // The size limit still bounds the whole.
  auto large = fetch(server.url("/trickle"), 20, {}, 300ms);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "도구 다운로드 크기 제한 초과");
}

}  // namespace
}  // namespace velk::updates
