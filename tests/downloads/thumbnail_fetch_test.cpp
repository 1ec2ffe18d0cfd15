// test-labels: tools
// Thumbnail fetch over HTTPS against a loopback TLS server with a
// certificate made at test time (reached through connect-to).

#include "downloads/thumbnail_fetch.hpp"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "downloads/reference_link.hpp"
#include "support/encoded_picture.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace velk::downloads {
namespace {

using namespace std::chrono_literals;
namespace text_ = thumbnail_fetch_text;
namespace decoding_text = thumbnail_decoding_text;
using velk::testing::LoopbackServer;
namespace loopback = velk::testing::loopback;

// The .invalid ending is reserved and does not resolve in public DNS, so requests reach the server
// only through the connect-to entry.
constexpr const char* kHost = "thumbs.velk-test.invalid";
constexpr const char* kId = "abcdefghijk";

using velk::testing::encode_picture;

// A TLS server on loopback that answers for kHost, and the settings that
// reach it.
class ThumbnailServer : public ::testing::Test {
 protected:
  // Missing certificates fail the test in CI but only skip it elsewhere, so a machine without a
  // working openssl can still run the rest.
  void SetUp() override {
    pki_ = velk::testing::make_test_pki(dir_.path(), {kHost});
    if (!pki_.made) {
      if (velk::testing::in_ci()) FAIL() << "openssl could not make the test certificates";
      GTEST_SKIP() << "openssl could not make the test certificates";
    }
    // The server is built here but does not listen yet: each test adds its routes first and then
    // calls start().
    server_ = std::make_unique<LoopbackServer>(pki_.leaf_cert, pki_.leaf_key);
    // This hook runs on the server's side while the test thread waits, hence the atomic counter.
    // The user agent is taken from maxres requests alone, so a later hqdefault request does not
    // overwrite it.
    server_->routes().on_request([this](const loopback::Request& req) {
      requests_.fetch_add(1);
      if (req.path.find("maxres") != std::string::npos)
        user_agent_ = req.get_header_value("User-Agent");
    });
  }
  // The server's handlers write the fixture's members: stop it first.
  void TearDown() override {
    // TearDown also runs after SetUp has skipped or failed, and server_ is then still null.
    if (server_) server_->stop();
  }
  void start() {
    ASSERT_GT(server_->start(), 0);
    settings_.host = kHost;
    settings_.ca_file = pki_.ca_cert;
    settings_.connect_to = {std::string(kHost) +
                            ":443:127.0.0.1:" + std::to_string(server_->port())};
  }
  void serve(const std::string& path, int status, std::string body = {}) {
    // Status and body are captured by value because the handler runs long after serve() has
    // returned.
    server_->routes().Get(path, [status, body](const loopback::Request&, loopback::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, "image/jpeg");
    });
  }
  static std::string path(const std::string& name) {
    return "/vi/" + std::string(kId) + "/" + name;
  }
  // Calls fetch_thumbnail_image directly with its own client. Going through
  // run_thumbnail_url_thread would not work here, as that refuses kHost for not being a public
  // name. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  Result<RgbaImage> fetch_url(const std::string& path_text, const CancelFlag& cancel = {}) {
    Result<net::Url> url = net::parse_url("https://" + std::string(kHost) + path_text);
    EXPECT_TRUE(url);
    net::ClientSettings cs;
    cs.ca_file = settings_.ca_file;
    cs.connect_to = settings_.connect_to;
    Result<net::HttpClient> client = net::HttpClient::create(cs);
    EXPECT_TRUE(client);
    return fetch_thumbnail_image(*url, *client, cancel);
  }

  // Declared first and so destroyed last: the certificate files in this folder outlast the server
  // that was given them.
  velk::testing::TempFolder dir_;
  velk::testing::TestPki pki_;
  std::unique_ptr<LoopbackServer> server_;
  ThumbnailSettings settings_;
  std::atomic<int> requests_{0};
  std::string user_agent_;
};

// The width of 480 can only come from the second route, which shows that the 404 led on to
// hqdefault.jpg.
TEST_F(ThumbnailServer, DirectAddressesFallBackToTheHqPicture) {
  serve(path("maxresdefault.jpg"), 404);
  serve(path("hqdefault.jpg"), 200, encode_picture(480, 360));
  start();
  const Result<RgbaImage> r = run_direct_thumbnail_thread(kId, CancelFlag(), settings_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 480u);
  EXPECT_EQ(user_agent_, net::kReferencePreviewUserAgent);
}

TEST_F(ThumbnailServer, ANarrowMaxresPictureAlsoFallsBack) {
  // This picture arrives with status 200 and decodes, but 120 pixels is too narrow, so it counts
  // as a failure just as a 404 does. The second one has exactly the 320 pixels needed.
  serve(path("maxresdefault.jpg"), 200, encode_picture(120, 90));
  serve(path("hqdefault.jpg"), 200, encode_picture(320, 180));
  start();
  const Result<RgbaImage> r = run_direct_thumbnail_thread(kId, CancelFlag(), settings_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, 320u);
}

TEST_F(ThumbnailServer, WhenBothFailTheHqMessageStays) {
  serve(path("maxresdefault.jpg"), 404);
  // One pixel below the accepted width of 320, so the fallback fails as well, and its message is
  // reported instead of the 404 from the first address.
  serve(path("hqdefault.jpg"), 200, encode_picture(319, 180));
  start();
  const Result<RgbaImage> r = run_direct_thumbnail_thread(kId, CancelFlag(), settings_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), no_hires_thumbnail_message());
}

TEST_F(ThumbnailServer, RefusalsOfOneAddress) {
  serve("/moved", 302);
  // The target /ok would give a valid picture, so a client that followed the redirect would turn
  // this refusal into a success.
  server_->routes().Get("/moved-loc", [](const loopback::Request&, loopback::Response& res) {
    res.status = 301;
    res.set_header("Location", "/ok");
  });
  serve("/ok", 200, encode_picture(320, 10));
  serve("/missing", 404);
  serve("/page", 200, "<html></html>");
  // The same amount is sent in two ways: set_content announces the length up front, whereas the
  // chunked reply does not, so there the client learns the size only while reading.
  const std::string big(5'000'000, 'x');
  serve("/announced", 200, big);
  server_->routes().Get("/chunked", [](const loopback::Request&, loopback::Response& res) {
    // The provider is called again and again after the handler has returned, so the running total
    // lives on the heap and is shared with the lambda. Pieces of 65,536 bytes pass 5,000,000 at
    // the 77th, with 5,046,272 bytes sent.
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider("image/jpeg", [sent](std::size_t, loopback::DataSink& sink) {
      const std::string piece(65536, 'x');
      if (*sent >= 5'000'000) {
        sink.done();
        return true;
      }
      *sent += piece.size();
      return sink.write(piece.data(), piece.size());
    });
  });
  start();
  struct Case {
    const char* path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/moved", std::string(text_::kHttpPrefix) + "302 Found"},
      {"/moved-loc", std::string(text_::kHttpPrefix) + "301 Moved Permanently"},
      {"/missing", std::string(text_::kHttpPrefix) + "404 Not Found"},
      {"/page", std::string(decoding_text::kUnknownFormat)},
      {"/announced", std::string(text_::kTooLarge)},
      {"/chunked", std::string(text_::kTooLarge)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<RgbaImage> r = fetch_url(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // Six cases must make six requests. This has to stand before the /ok fetch below, which adds
  // another.
  EXPECT_EQ(requests_.load(), static_cast<int>(cases.size())) << "a redirect is not followed";
  EXPECT_TRUE(fetch_url("/ok")) << "320 pixels wide is enough";
}

TEST_F(ThumbnailServer, CancelEndsAStalledFetch) {
  // Holds the cancel back until the request has reached the handler, so the test covers a fetch
  // that is waiting for its reply and not one cancelled before it began.
  std::latch arrived(1);
  std::atomic<bool> release{false};
  server_->routes().Get(path("maxresdefault.jpg"),
                        [&](const loopback::Request&, loopback::Response& res) {
                          arrived.count_down();
                          while (!release && !server_->stopping()) std::this_thread::sleep_for(5ms);
                          res.set_content("late", "text/plain");
                        });
  start();
  const CancelFlag cancel;
  Result<RgbaImage> result = fail(std::string());
  std::chrono::steady_clock::time_point ended;
  std::thread fetch([&] {
    result = run_direct_thumbnail_thread(kId, cancel, settings_);
    // Taken inside the thread, so the measured time leaves out the wake-up after join(). The test
    // reads result and ended only after that join.
    ended = std::chrono::steady_clock::now();
  });
  arrived.wait();
  const auto set_at = std::chrono::steady_clock::now();
  cancel.set();
  fetch.join();
  release = true;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), process_text::kCancelled);
  // The fetch's own limit is 7 s; the cancel is seen within one 25 ms poll.
  EXPECT_LT(ended - set_at, 1s);
}

TEST_F(ThumbnailServer, AnAddressNamedByThePageIsVettedBeforeAnyRequest) {
  start();
  struct Case {
    const char* address;
    std::string message;
  };
  // The cases are plain http, an explicit port, a reserved name and a numeric loopback address.
  // The third is the host that settings_ maps to the running server, so the zero request count
  // below shows it was refused before connecting.
  const std::vector<Case> cases = {
      {"http://img.velk-cdn.net/a.jpg", std::string(text_::kNeedHttps)},
      {"https://img.velk-cdn.net:8443/a.jpg", std::string(reference_link_text::kNotPublicWeb)},
      {"https://thumbs.velk-test.invalid/a.jpg", std::string(reference_link_text::kNotPublicName)},
      {"https://127.0.0.1/a.jpg", std::string(reference_link_text::kNotPublicWeb)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Result<RgbaImage> r = run_thumbnail_url_thread(c.address, CancelFlag(), settings_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_EQ(requests_.load(), 0);
}

}  // namespace
}  // namespace velk::downloads
