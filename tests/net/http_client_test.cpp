// The HTTP client against a loopback server: streaming into a sink under a
// byte limit, which statuses have their body read, request bodies, and which
// failures count as "no answer" and which as "body broke off".

#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "support/loopback_server.hpp"

namespace velk::net {
namespace {

using namespace std::chrono_literals;
using velk::testing::LoopbackServer;
namespace loopback = velk::testing::loopback;

// Gives each test its own loopback server and a client whose total timeout is 400 ms. SetUp
// registers the routes, starts the server and then creates the client; a test builds a request
// with get(), adjusts it and passes it to send(). The two stalling routes wait longer than the
// timeout, which is how the tests provoke failures before and after the headers. The cancel flag
// goes into each send but is not raised by these tests.
class HttpClientTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the library is ready when SetUp creates a
  // client. SIGPIPE is ignored because several tests break a transfer off, and a write to a closed
  // socket would otherwise end the whole process.
  static void SetUpTestSuite() {
    platform::ignore_sigpipe();
    ASSERT_TRUE(init_http_library());
  }

  void SetUp() override {
    auto& r = server.routes();
    // Three chunks of 1000 bytes ('a', 'b', 'c'), announced or not.
    r.Get("/chunks", [](const loopback::Request& req, loopback::Response& res) {
      // offset is the number of bytes already sent, so it selects the letter: 0 gives 'a', 1000
      // gives 'b', 2000 gives 'c', and 3000 ends the body.
      auto provide = [](std::size_t offset, loopback::DataSink& sink) {
        if (offset >= 3000) {
          sink.done();
          return true;
        }
        const std::string chunk(1000, static_cast<char>('a' + offset / 1000));
        return sink.write(chunk.data(), chunk.size());
      };
      // With the parameter the response states its length of 3000 up front; without it the body
      // goes out chunked and the client learns the size only by counting. The wrapper drops the
      // requested length, which provide does not use.
      if (req.has_param("announced"))
        res.set_content_provider(3000, "application/octet-stream",
                                 [provide](std::size_t offset, std::size_t, loopback::DataSink& s) {
                                   return provide(offset, s);
                                 });
      else
        res.set_chunked_content_provider("application/octet-stream", provide);
    });
    // The status is taken from the path, so "/status/302" answers 302. Location is sent with each
    // status, and no route here serves "/elsewhere", so a client that followed it would not report
    // the 302.
    r.Get("/status/(\\d+)", [](const loopback::Request& req, loopback::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/elsewhere");
      res.set_content("status body", "text/plain");
    });
    r.Post("/echo", [](const loopback::Request& req, loopback::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    r.Get("/stall-head", [this](const loopback::Request&, loopback::Response& res) {
      // Waits up to 400 x 5 ms = 2 s, well past the client's 400 ms. Polling stopping() lets the
      // handler leave early, so shutting the server down need not sit out the full wait.
      for (int i = 0; i < 400 && !server.stopping(); ++i) std::this_thread::sleep_for(5ms);
      res.set_content("late", "text/plain");
    });
    r.Get("/stall-body", [this](const loopback::Request&, loopback::Response& res) {
      res.set_chunked_content_provider("text/plain",
                                       [this](std::size_t offset, loopback::DataSink& sink) {
                                         // One byte goes out at once, so the headers have reached
                                         // the client before the stall begins. That is the
                                         // difference from /stall-head.
                                         if (offset == 0) return sink.write("x", 1);
                                         for (int i = 0; i < 400 && !server.stopping(); ++i)
                                           std::this_thread::sleep_for(5ms);
                                         sink.done();
                                         return true;
                                       });
    });
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test uses the still
    // empty client.
    ASSERT_GT(server.start(), 0);
    ClientSettings settings;
    settings.total_timeout = 400ms;
    settings.user_agent = std::string(kToolRepairUserAgent);
    client.emplace(std::move(*HttpClient::create(settings)));
  }

  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = *parse_url(server.url(path));
    return request;
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  LoopbackServer server;
  // Optional because the client comes from create() in SetUp, after the server has started, and
  // not with the fixture object.
  std::optional<HttpClient> client;
  CancelFlag cancel;
};

TEST_F(HttpClientTest, SinkGetsEveryByteUpToTheLimitAndNotTheCrossingChunk) {
  for (const char* path : {"/chunks", "/chunks?announced=1"}) {
    SCOPED_TRACE(path);
    std::string received;
    HttpRequest request = get(path);
    // Exactly the size of the body: the limit is inclusive, so 3000 bytes pass and 2999 below does
    // not.
    request.body_limit = 3000;
    request.sink = [&](std::string_view chunk) -> Result<void> {
      received.append(chunk);
      return ok();
    };
    HttpResult r = client->send(request, cancel);
    ASSERT_TRUE(r.ok()) << r.detail;
    const std::string full =
        std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');
    EXPECT_EQ(received, full);
    // Bytes given to a sink are not also collected in the response.
    EXPECT_TRUE(r.response.body.empty());

    // The sink holds received by reference and the request is sent again, so leftovers of the
    // first run would count towards the second.
    received.clear();
    // One byte short. Unannounced, the 'a' and 'b' chunks fit (2000 bytes) and the third would
    // cross the limit. How many bytes arrive per call is up to the network, so the check below
    // asks only for a prefix of the full body.
    request.body_limit = 2999;
    r = client->send(request, cancel);
    EXPECT_EQ(r.failure, HttpFailure::TooLarge);
    if (std::string(path).find("announced") != std::string::npos)
      EXPECT_EQ(received, "");  // refused on the announced length, before any byte
    else                        // whole chunks only, as they arrived: never a byte past the limit
      EXPECT_TRUE(received.size() <= 2999 && received == full.substr(0, received.size()));
  }
}

// The route offers three chunks, yet the sink runs once: its first error ends the transfer, and
// its text comes back unchanged in detail.
TEST_F(HttpClientTest, SinkFailureStopsTheTransferWithItsText) {
  int calls = 0;
  HttpRequest request = get("/chunks");
  request.sink = [&](std::string_view) -> Result<void> {
    ++calls;
    return fail("No space left on device (os error 28)");
  };
  const HttpResult r = client->send(request, cancel);
  EXPECT_EQ(r.failure, HttpFailure::Sink);
  EXPECT_EQ(r.detail, "No space left on device (os error 28)");
  EXPECT_EQ(calls, 1);
}

// A body left unread is not a failure: the 302 still counts as ok() with its status and Location
// filled in, and body_read tells an unread body from an empty one.
TEST_F(HttpClientTest, OnlyChosenStatusesHaveTheirBodyRead) {
  HttpRequest request = get("/status/302");
  HttpResult r = client->send(request, cancel);
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(r.response.status, 302);
  EXPECT_EQ(r.response.location, "/elsewhere");  // returned, not followed
  EXPECT_FALSE(r.response.body_read);

  request = get("/status/201");
  // The predicate sees the status before the body is read; 201 lies within 200 to 299, so the body
  // is kept.
  request.read_body_for = [](long status) { return status >= 200 && status <= 299; };
  r = client->send(request, cancel);
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_TRUE(r.response.body_read);
  EXPECT_EQ(r.response.body, "status body");
}

// The route answers with the content type, a bar and the body, so one comparison shows that both
// arrived unchanged.
TEST_F(HttpClientTest, PostSendsItsBodyAndHeaders) {
  HttpRequest request = get("/echo");
  request.method = HttpMethod::Post;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = R"({"a":1})";
  const HttpResult r = client->send(request, cancel);
  ASSERT_TRUE(r.ok()) << r.detail;
  EXPECT_EQ(r.response.body, R"(application/json|{"a":1})");
}

// The arrival of the headers divides the two kinds. /stall-head times out with nothing received
// and is Send; /stall-body times out after headers and one byte and is Read; a refused connection
// is Send too. The wording of detail is left open, but it may not be empty.
TEST_F(HttpClientTest, FailuresBeforeTheHeadersAreSendAfterThemRead) {
  HttpResult r = client->send(get("/stall-head"), cancel);
  EXPECT_EQ(r.failure, HttpFailure::Send);
  EXPECT_FALSE(r.detail.empty());

  r = client->send(get("/stall-body"), cancel);
  EXPECT_EQ(r.failure, HttpFailure::Read);
  EXPECT_FALSE(r.detail.empty());

  HttpRequest refused;
  refused.url = *parse_url("http://127.0.0.1:" + std::to_string(testing::dead_port()) + "/");
  r = client->send(refused, cancel);
  EXPECT_EQ(r.failure, HttpFailure::Send);
  EXPECT_FALSE(r.detail.empty());
}

TEST_F(HttpClientTest, PublicPeersOnlyRefusesALoopbackPeerBeforeAnyRequest) {
  // Atomic because the server's thread adds to it while the test's thread reads it.
  std::atomic<int> requests{0};
  server.routes().on_request([&](const loopback::Request&) { requests.fetch_add(1); });
  // A name (never resolved: connect-to maps it) that leads to 127.0.0.1.
  const std::string port = std::to_string(server.port());
  const std::string name = "peer.velk-test.invalid";
  HttpRequest request;
  request.url = *parse_url("http://" + name + ":" + port + "/status/200");
  // The refusing pass must come first: the counter is not reset, so it has to be 0 after that pass
  // and 1 after the permitted one.
  for (const bool exception : {false, true}) {
    SCOPED_TRACE(exception ? "loopback exception on" : "loopback exception off");
    ClientSettings settings;
    settings.public_peers_only = true;
    settings.allow_loopback_peers = exception;
    // The form is host:port:connect-host:connect-port. The URL keeps its harmless-looking name, so
    // only a check of the address really connected to can refuse it.
    settings.connect_to = {name + ":" + port + ":127.0.0.1:" + port};
    Result<HttpClient> guarded = HttpClient::create(settings);
    ASSERT_TRUE(guarded);
    const HttpResult r = guarded->send(request, cancel);
    if (exception) {
      ASSERT_TRUE(r.ok()) << r.detail;
      EXPECT_EQ(r.response.status, 200);
      EXPECT_EQ(requests.load(), 1);
    } else {
      EXPECT_EQ(r.failure, HttpFailure::Send);
      EXPECT_EQ(r.detail, std::string(kNonPublicPeerPrefix) + "127.0.0.1");
      EXPECT_EQ(requests.load(), 0) << "no connection reached the server";
    }
  }
}

// Addresses are raw bytes, first byte first: 4 for IPv4, 16 for IPv6. Any other length, like the
// three bytes in the last case, is neither public nor loopback.
TEST(PeerAddress, PublicAndNonPublicRanges) {
  struct Case {
    std::vector<std::uint8_t> address;
    bool is_public;
    bool loopback;
  };
  using V = std::vector<std::uint8_t>;
  // Fills the middle with zeros, as "::" does in text: head {0xfe, 0x80} and tail {1} give
  // fe80::1, and two empty lists give "::". Head and tail together must not exceed 16 bytes.
  auto v6 = [](std::initializer_list<std::uint8_t> head, std::initializer_list<std::uint8_t> tail) {
    V out(16, 0);
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.end() - static_cast<long>(tail.size()));
    return out;
  };
  const std::vector<Case> cases = {
      {V{93, 184, 216, 34}, true, false},
      {V{8, 8, 8, 8}, true, false},
      {V{127, 0, 0, 1}, false, true},
      {V{127, 9, 9, 9}, false, true},
      {V{10, 0, 0, 1}, false, false},
      {V{172, 16, 0, 1}, false, false},
      {V{172, 31, 255, 255}, false, false},
      {V{172, 32, 0, 1}, true, false},
      {V{192, 168, 1, 1}, false, false},
      {V{169, 254, 169, 254}, false, false},
      {V{100, 64, 0, 1}, false, false},
      {V{100, 128, 0, 1}, true, false},
      {V{0, 0, 0, 0}, false, false},
      {V{224, 0, 0, 1}, false, false},
      {V{255, 255, 255, 255}, false, false},
      {v6({}, {1}), false, true},
      {v6({}, {}), false, false},
      {v6({0x26, 0x06, 0x47, 0}, {1}), true, false},
      {v6({0xfd, 0x12}, {1}), false, false},
      {v6({0xfe, 0x80}, {1}), false, false},
      {v6({0xfe, 0xc0}, {1}), false, false},
      {v6({0xff, 0x02}, {1}), false, false},
      {v6({}, {0xff, 0xff, 10, 0, 0, 1}), false, false},
      {v6({}, {0xff, 0xff, 127, 0, 0, 1}), false, true},
      {v6({}, {0xff, 0xff, 8, 8, 8, 8}), true, false},
      {v6({0, 0x64, 0xff, 0x9b}, {192, 168, 0, 1}), false, false},
      {v6({0, 0x64, 0xff, 0x9b}, {8, 8, 8, 8}), true, false},
      {V{1, 2, 3}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.address));
    EXPECT_EQ(is_public_address(c.address), c.is_public);
    EXPECT_EQ(is_loopback_address(c.address), c.loopback);
  }
}

}  // namespace
}  // namespace velk::net
