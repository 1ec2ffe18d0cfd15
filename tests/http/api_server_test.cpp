// test-labels: tools
// The serve mode as a process: started on a free port, driven with curl and
// raw sockets, stopped with SIGTERM.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "downloads/reference_cache.hpp"
#include "http/api_paths.hpp"
#include "support/reference_cache_entry.hpp"
#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::write_file;
using Server = velk::testing::ServeServer;
using velk::testing::body_of;
using velk::testing::curl;
using velk::testing::CurlResult;
using velk::testing::error_body;
using velk::testing::get;
using velk::testing::kVelk;
using velk::testing::post_json;
using velk::testing::raw;
using velk::testing::status_of;

// Fixture for the whole suite. GoogleTest builds a fresh object for each test, so tests share
// neither a temporary folder nor a server, and each body starts its own Server on that folder.
class ServeProcess : public ::testing::Test {
 protected:
  // Runs before the test body, so the need for curl is settled before a server process is started.
  void SetUp() override { VELK_REQUIRE_TOOL("curl"); }
  // Outlives the Server objects, which are locals of the test bodies, so the folder still exists
  // while a server is being torn down.
  TempFolder tmp;
};

// Sends one health request per header set and compares the status, then checks that the guard
// comes ahead of the router and that curl's default headers pass.
TEST_F(ServeProcess, GuardAdmitsOnlyLoopbackHostAndOrigin) {
  Server s(tmp.path());
  const std::string p = std::to_string(s.port());
  struct Case {
    // Complete header lines, each ending in its own CRLF, because they are pasted into the request
    // as they stand. An empty string adds no Host line.
    std::string headers;
    int want;
  };
  const std::vector<Case> cases = {
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: localhost:" + p + "\r\nOrigin: http://localhost:" + p + "\r\n", 200},
      {"Host: localhost:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: https://127.0.0.1:" + p + "\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "/\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.invalid:" + p + "\r\n", 403},
      {"Host: evil.invalid:" + p + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: [::1]:" + p + "\r\n", 403},
      {"Host: LOCALHOST:" + p + "\r\n", 403},
      {"Host: 127.0.0.1:0" + p + "\r\n", 403},
      {"Host: 127.0.0.1:" + std::to_string(s.port() == 65535 ? 1 : s.port() + 1) + "\r\n", 403},
      {"", 403},
      // The first Host counts.
      {"Host: evil.invalid:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", 403},
      // Values are compared as received: nothing decoded, an empty Origin is
      // an Origin.
      {"Host: 127.0.0.1%3A" + p + "\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: \r\n", 403},
      // A browser says which site made the request.
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: none\r\n", 200},
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: Same-Origin\r\n", 403},
  };
  // The headers are printed on failure, since the status alone would not tell which case broke.
  for (const Case& c : cases) {
    const std::string r = get(s, "/api/health", c.headers);
    EXPECT_EQ(status_of(r), c.want) << c.headers;
    if (c.want == 403) {
      // A refusal is a JSON error with a fixed text, which tells it from the router's own empty
      // answers.
      EXPECT_EQ(body_of(r), error_body("Only same-origin loopback requests are allowed"));
      EXPECT_NE(r.find("Content-Type: application/json"), std::string::npos);
    }
  }
  // The guard runs before routing: a foreign origin gets 403 where the router
  // would say 404 or 405.
  const std::string foreign = "Host: " + s.host() + "\r\nOrigin: http://evil.invalid\r\n";
  // The Host in these headers is the right one, so the Origin alone causes the refusal. With an
  // acceptable Origin the same two requests would give 404 and 405, as RouterStatusesAndBodyLimits
  // shows.
  EXPECT_EQ(status_of(get(s, "/nothing", foreign)), 403);
  EXPECT_EQ(status_of(raw(s.port(),
                          "OPTIONS /api/x HTTP/1.1\r\n" + foreign + "Connection: close\r\n\r\n")),
            403);
  // curl's own Host header is the 127.0.0.1 form.
  const CurlResult health = curl(tmp, s.base() + "/api/health");
  EXPECT_EQ(health.status, 200);
  // Compared as one string, which also pins the key order, the lack of blanks and the port being a
  // number rather than a string.
  EXPECT_EQ(health.body,
            "{\"app\":\"Halvorix Media Suite\",\"mode\":\"web-app-server\",\"ok\":true,"
            "\"port\":" +
                p + ",\"runtime\":\"strale-native\"}");
  // A Host given with -H replaces the one curl would send, so this request carries a single Host
  // line in the localhost form.
  EXPECT_EQ(curl(tmp, s.base() + "/", "-H 'Host: localhost:" + p + "'").body,
            "{\"app\":\"VELK Zedodar Strale\",\"health\":\"/api/health\",\"mode\":\"web-app-"
            "server\",\"ui\":\"Use the native desktop app\"}");
  EXPECT_EQ(s.stop(), 0);
}

// Tells three kinds of refusal apart: the router's empty 404 and 405, the API's JSON errors, and
// the checks on a request body before an operation is looked up.
TEST_F(ServeProcess, RouterStatusesAndBodyLimits) {
  Server s(tmp.path());
  // A Host the guard accepts, so that the statuses below come from the code behind it.
  const std::string h = "Host: " + s.host() + "\r\n";
  // The router's own 404 and 405 have empty bodies.
  for (const auto& [request, want] : std::vector<std::pair<std::string, int>>{
           {"GET /nothing", 404},
           {"GET /api/health/", 404},
           {"GET /api/a%2Fb", 404},
           {"OPTIONS /api/x", 405},
           {"GET /convert", 405},
           {"PUT /output/a.txt", 405},
           {"DELETE /", 405},
       }) {
    const std::string r =
        raw(s.port(), request + " HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n");
    // Paths are matched strictly: a trailing slash is not dropped, and an encoded slash does not
    // turn into a route.
    EXPECT_EQ(status_of(r), want) << request;
    EXPECT_EQ(body_of(r), "") << request;
  }
  // Route names are case-sensitive. Unlike the paths above, this one reaches the API's own
  // fallback, which answers in JSON; a known path with the wrong method ends there too.
  EXPECT_EQ(body_of(get(s, "/api/Health", h)), error_body("Unknown API route"));
  EXPECT_EQ(
      body_of(raw(s.port(), "DELETE /api/health HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n")),
      error_body("Unknown API route"));

  // No operation has this name, so a body that passes all checks ends in 404. Below, 404 therefore
  // means that the body was admitted, while 400, 413 and 415 mean that it was refused earlier.
  const std::string url = s.base() + "/api/some-op";
  const std::string json = "-H 'Content-Type: application/json' ";
  write_file(tmp / "open.json", "{");
  const CurlResult broken = curl(tmp, url, json + "--data-binary @" + quote(tmp / "open.json"));
  EXPECT_EQ(broken.status, 400);
  // Only the fixed start of the message is checked, because the parser's own detail follows it.
  EXPECT_NE(broken.body.find("Failed to parse the request body as JSON: "), std::string::npos);
  // A header name with nothing after the colon makes curl leave that header out; otherwise it
  // would send its form type with --data-binary.
  EXPECT_EQ(curl(tmp, url, "-H 'Content-Type:' --data-binary '{}'").body,
            error_body("Expected request with `Content-Type: application/json`"));
  EXPECT_EQ(curl(tmp, url, json + "--data-binary '[1]'").body,
            error_body("JSON body and options must be objects"));
  // Options must be an object when they hold a value; the next request shows that null is let
  // through.
  EXPECT_EQ(curl(tmp, url, json + "--data-binary '{\"options\":3}'").status, 400);
  // A media type with a +json suffix and a charset parameter counts as JSON as well.
  const CurlResult admitted =
      curl(tmp, url,
           "-H 'Content-Type: application/vnd.x+json; charset=utf-8' --data-binary "
           "'{\"options\":null}'");
  EXPECT_EQ(admitted.status, 404);
  EXPECT_EQ(admitted.body, error_body("Unknown or pending API route"));

  // 10 MiB passes the limit, one byte more does not, whether declared or chunked.
  std::string limit(10 * 1024 * 1024 - 2, ' ');
  // The filler is 10485758 blanks, and the two braces bring the file to 10485760 bytes, exactly 10
  // MiB. Blanks inside an empty object are valid JSON, so size is the only thing under test.
  write_file(tmp / "limit.json", "{" + limit + "}");
  EXPECT_EQ(curl(tmp, url, json + "--data-binary @" + quote(tmp / "limit.json")).status, 404);
  // One more blank after the brace makes 10485761 bytes, the smallest body that must be refused.
  write_file(tmp / "over.json", "{ " + limit + "}");
  const std::string too_large =
      error_body("Failed to buffer the request body: length limit exceeded");
  const CurlResult over = curl(tmp, url, json + "--data-binary @" + quote(tmp / "over.json"));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, too_large);
  // With chunked encoding curl declares no length, so the server can find the excess only by
  // counting what arrives.
  const CurlResult chunked =
      curl(tmp, url,
           json + "-H 'Transfer-Encoding: chunked' --data-binary @" + quote(tmp / "over.json"));
  EXPECT_EQ(chunked.status, 413);
  EXPECT_EQ(chunked.body, too_large);
  // The upload route is not held to this limit.
  EXPECT_NE(curl(tmp, s.base() + "/convert", "--data-binary @" + quote(tmp / "over.json")).status,
            413);
  // An absurd declared length is refused before any byte is read.
  const std::string absurd = raw(s.port(), "POST /api/x HTTP/1.1\r\n" + h +
                                               "Content-Type: application/json\r\n"
                                               "Content-Length: 99999999999999999999999\r\n\r\n{}");
  // The number does not fit in 64 bits, so it may be refused either as too large or as malformed;
  // both are accepted here.
  EXPECT_TRUE(status_of(absurd) == 413 || status_of(absurd) == 400) << absurd;
  // This length, 2 to the power of 40, does fit in 64 bits. Only two body bytes follow, so the 413
  // has to come from the declared length and not from waiting for the rest.
  const std::string huge = raw(s.port(), "POST /api/x HTTP/1.1\r\n" + h +
                                             "Content-Type: application/json\r\n"
                                             "Content-Length: 1099511627776\r\n\r\n{}");
  EXPECT_EQ(status_of(huge), 413);
  // The refusals above must not have cost the server its ability to answer.
  EXPECT_EQ(status_of(get(s, "/api/health", h)), 200);
}

// Checks that a compressed body is turned away by its Content-Encoding header, and uses the
// server's memory to show that nothing was unpacked.
TEST_F(ServeProcess, PackedBodiesAreRefusedUnread) {
  Server s(tmp.path());
  // 100 MiB that packs to well under 2 MiB.
  ASSERT_EQ(sh("head -c 104857600 /dev/zero | gzip -1 > " + quote(tmp / "bomb.gz")), 0);
  const auto packed = fs::file_size(tmp / "bomb.gz");
  // Keeps the packed file far below the 10 MiB body limit, so that a 415 cannot be mistaken for a
  // refusal on length.
  ASSERT_LT(packed, 2u * 1024 * 1024);
  // Taken after the start and before the first upload, so the later difference covers these
  // requests only.
  const long before = s.rss_kib();
  // The same gzip bytes go out under all three names. They are not valid br data, so the answer
  // has to depend on the header and not on the content.
  for (const char* encoding : {"gzip", "br", "deflate"}) {
    const CurlResult r = curl(tmp, s.base() + "/api/x",
                              std::string("-H 'Content-Type: application/json' -H "
                                          "'Content-Encoding: ") +
                                  encoding + "' --data-binary @" + quote(tmp / "bomb.gz"));
    EXPECT_EQ(r.status, 415) << encoding;
    EXPECT_EQ(r.body, error_body("Request bodies with a Content-Encoding are not accepted"));
  }
  // The upload route is free of the JSON size limit, but not of this rule.
  EXPECT_EQ(curl(tmp, s.base() + "/convert",
                 "-H 'Content-Encoding: gzip' --data-binary @" + quote(tmp / "bomb.gz"))
                .status,
            415);
  // The values are in KiB, so the allowance is 32 MiB. Holding a single unpacked body would add
  // 102400 KiB and break it.
  EXPECT_LT(s.rss_kib() - before, 32 * 1024);
  EXPECT_EQ(curl(tmp, s.base() + "/api/health").status, 200);
}

// Tries to leave the served folders by dot segments, encoded separators, absolute paths and links,
// then checks content types and the stricter rules of the preview route.
TEST_F(ServeProcess, FileRoutesRefuseEveryWayOut) {
  Server s(tmp.path());
  const fs::path out = s.root() / "output";
  // This file lies in the data root but outside output, the next one outside the data root. Both
  // hold the word that must not turn up in any answer.
  write_file(s.root() / "state.json", "secret");
  write_file(tmp / "outside.txt", "secret");
  fs::create_directories(out / "a");
  write_file(out / "a/b.png", "png!");
  // Same name as the file in the subfolder but with other content, so serving the wrong one of the
  // two would show in the body.
  write_file(out / "b.png", "root png");
  write_file(out / ".hidden", "dot");
  fs::create_symlink(tmp / "outside.txt", out / "out-link.txt");
  fs::create_directory_symlink(tmp.path(), out / "out-dir");
  // A link whose target stays inside output. It is served, unlike the two links above that lead
  // out.
  fs::create_symlink(out / "a/b.png", out / "inner.mp4");
  write_file(s.root() / "dev-samples/clip.MOV", "mov");
  write_file(s.root() / "dev-samples/noext", "raw");

  struct Case {
    std::string path;
    int status;
    std::string body;  // the whole body; for an error its text
  };
  const std::string invalid = "Invalid file path";
  const std::string missing = "File not found";
  // A path whose form is bad gets 403 even if the file exists, as with /output/./b.png. A
  // well-formed path that leads to a directory, to nothing or out through a link gets 404, with
  // the same text in all three cases. A dot segment further in is dropped, and a backslash counts
  // as a separator, so a%5Cb.png serves a/b.png.
  const std::vector<Case> cases = {
      {"/output/../state.json", 403, invalid},
      {"/output/..%2Fstate.json", 403, invalid},
      {"/output/%2e%2e/state.json", 403, invalid},
      {"/output/%2e%2e%2fstate.json", 403, invalid},
      {"/output/a%5C..%5C..%5Cstate.json", 403, invalid},
      {"/output/%2Fetc%2Fpasswd", 403, invalid},
      {"/output/C:%5Cstate.json", 403, invalid},
      {"/output/./b.png", 403, invalid},
      {"/output/a/../../state.json", 403, invalid},
      {"/output/b.png%00.txt", 403, invalid},
      {"/output/out-link.txt", 404, missing},
      {"/output/out-dir/outside.txt", 404, missing},
      {"/output/a", 404, missing},
      {"/output/none.png", 404, missing},
      {"/dev-samples/../output/b.png", 403, invalid},
      {"/output/a/./b.png", 200, "png!"},
      {"/output/a%5Cb.png", 200, "png!"},
      {"/output/.hidden", 200, "dot"},
  };
  for (const Case& c : cases) {
    const CurlResult r = curl(tmp, s.base() + c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.status == 200 ? c.body : error_body(c.body)) << c.path;
    // Checked apart from the body comparison, so that a leak is reported as such whatever the
    // status was.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.path;
  }
  // Returns the Content-Type value, or an empty string if the header is absent. The header name
  // with its colon and blank is 14 characters long, so for image/png the value starts 14 past the
  // match and runs 9 characters up to the carriage return.
  auto type_of = [&](const std::string& path) {
    const CurlResult r = curl(tmp, s.base() + path);
    const auto at = r.headers.find("Content-Type: ");
    return at == std::string::npos ? std::string()
                                   : r.headers.substr(at + 14, r.headers.find('\r', at) - at - 14);
  };
  EXPECT_EQ(type_of("/output/a/b.png"), "image/png");
  EXPECT_EQ(type_of("/output/inner.mp4"), "image/png");  // the target's name counts
  // The extension is matched without regard to case.
  EXPECT_EQ(type_of("/dev-samples/clip.MOV"), "video/quicktime");
  // Without an extension the type falls back to plain bytes.
  EXPECT_EQ(type_of("/dev-samples/noext"), "application/octet-stream");

  // The preview route serves the proxy of a complete entry only: not one
  // missing its manifest, holding an extra item, or reached through a link.
  const fs::path cache = out / "youtube-preview-cache";
  velk::testing::seed_reference_cache_entry(cache, "abc", "proxy bytes");
  // Seeded as a complete entry first, so that the additional file is the only thing wrong with it.
  velk::testing::seed_reference_cache_entry(cache, "extra", "proxy bytes");
  write_file(cache / "extra" / "notes.txt", "");
  velk::testing::seed_reference_cache_entry(cache, "bare", "proxy bytes");
  fs::remove(cache / "bare" / "manifest.json");
  // The entry itself is complete and merely lives elsewhere; the link in the cache folder is what
  // rules it out.
  velk::testing::seed_reference_cache_entry(tmp / "elsewhere", "linked", "proxy bytes");
  fs::create_directory_symlink(tmp / "elsewhere" / "linked", cache / "linked");
  const CurlResult served = curl(tmp, s.base() + "/youtube-preview-cache/abc/proxy.mp4");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "proxy bytes");
  EXPECT_NE(served.headers.find("Content-Type: video/mp4"), std::string::npos) << served.headers;
  // The first ID was never created. All four get the same answer, so the reply does not say what
  // is wrong with an entry.
  for (const char* id : {"nothing", "extra", "bare", "linked"}) {
    const CurlResult r =
        curl(tmp, s.base() + "/youtube-preview-cache/" + std::string(id) + "/proxy.mp4");
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.body, error_body("Proxy not found")) << id;
  }
  // An ID of unacceptable form is told apart from one that is not there: 129 characters or a dot
  // give an error of their own instead of "Proxy not found".
  EXPECT_EQ(
      curl(tmp, s.base() + "/youtube-preview-cache/" + std::string(129, 'a') + "/proxy.mp4").body,
      error_body("Invalid proxy ID"));
  EXPECT_EQ(curl(tmp, s.base() + "/youtube-preview-cache/a.b/proxy.mp4").status, 400);
}

// Takes names through api_file_url and back through the server, so the encoding on one side has to
// match the decoding on the other.
TEST_F(ServeProcess, FilesWithUrlCharactersInTheirNamesDownloadThroughTheirUrls) {
  Server s(tmp.path());
  // A percent sign starts an escape, a hash starts a fragment and a question mark starts a query,
  // so each would break the URL if left as it is. The last name adds a subfolder, whose slash must
  // remain a separator.
  for (const std::string name : {"100% done.mp4", "take #2.mov", "what?.png", "job 1/a.mp4"}) {
    const fs::path file = s.root() / "output" / name;
    fs::create_directories(file.parent_path());
    // The content names the file, so a download of the wrong one is noticed.
    write_file(file, "bytes of " + name);
    const std::string url = api_file_url(s.root(), file);
    // curl sends a blank as it is not allowed to; the client encodes it.
    std::string sent;
    // Only blanks are changed here. The other special characters must already come encoded from
    // api_file_url, or curl would cut the URL at the hash.
    for (char c : url) sent += c == ' ' ? std::string("%20") : std::string(1, c);
    const CurlResult r = curl(tmp, s.base() + sent);
    EXPECT_EQ(r.status, 200) << url;
    EXPECT_EQ(r.body, "bytes of " + name) << url;
  }
}

// Covers partial, header-only and conditional downloads of one file of known content and length.
TEST_F(ServeProcess, RangesHeadAndConditionalRequests) {
  Server s(tmp.path());
  std::string bytes;
  // The repeating alphabet gives neighbouring positions different letters, so a range that is off
  // by one does not compare equal.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
  write_file(s.root() / "output/k.mp4", bytes);
  const std::string url = s.base() + "/output/k.mp4";

  const CurlResult range = curl(tmp, url, "-H 'Range: bytes=0-99'");
  EXPECT_EQ(range.status, 206);
  // Both ends of a range count, so 0-99 is 100 bytes.
  EXPECT_EQ(range.body, bytes.substr(0, 100));
  EXPECT_NE(range.headers.find("Content-Range: bytes 0-99/1000"), std::string::npos);
  // An open end runs to the end of the file, here the last 10 of 1000 bytes.
  const CurlResult tail = curl(tmp, url, "-H 'Range: bytes=990-'");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, bytes.substr(990));

  const CurlResult head = curl(tmp, url, "-I");
  EXPECT_EQ(head.status, 200);
  // Sent over a raw socket as well, because curl does not expect a body after HEAD; this way,
  // stray bytes behind the headers would be seen.
  const std::string raw_head = raw(s.port(), "HEAD /output/k.mp4 HTTP/1.1\r\nHost: " + s.host() +
                                                 "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(raw_head), 200);
  EXPECT_EQ(body_of(raw_head), "");
  EXPECT_NE(head.headers.find("Content-Length: 1000"), std::string::npos);
  EXPECT_NE(head.headers.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_NE(head.headers.find("Content-Type: video/mp4"), std::string::npos);
  const auto at = head.headers.find("Last-Modified: ");
  ASSERT_NE(at, std::string::npos);
  // The header name with its colon and blank is 15 characters long; the date is what lies between
  // there and the carriage return.
  const std::string modified = head.headers.substr(at + 15, head.headers.find('\r', at) - at - 15);

  // Sends the server's own date back unchanged, so an equal time must count as not modified.
  const CurlResult current = curl(tmp, url, "-H 'If-Modified-Since: " + modified + "'");
  EXPECT_EQ(current.status, 304);
  EXPECT_EQ(current.body, "");
  // A date older than the file written above, so the whole file is sent again.
  const CurlResult stale = curl(tmp, url, "-H 'If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT'");
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, bytes);
  // The range starts beyond the 1000 bytes, so no part of it can be served.
  EXPECT_EQ(curl(tmp, url, "-H 'Range: bytes=5000-6000'").status, 416);
}

// Holds several unfinished requests open while malformed ones arrive, and asks for the health
// route after each to see that the server still works.
TEST_F(ServeProcess, BadInputGetsAnAnswerAndTheServerKeepsAnswering) {
  Server s(tmp.path());
  const std::string h = "Host: " + s.host() + "\r\n";
  // Slow clients hold their own connections only.
  std::vector<int> loris;
  // Each connection sends 28 bytes and stops inside the name of the Host header, so its request
  // never becomes complete. MSG_NOSIGNAL keeps a closed peer from ending the test process with
  // SIGPIPE.
  for (int i = 0; i < 8; ++i) {
    const int fd = velk::testing::connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    (void)::send(fd, "GET /api/health HTTP/1.1\r\nHo", 28, MSG_NOSIGNAL);
    // Kept open until the timing check further down is over; closing earlier would take the load
    // away.
    loris.push_back(fd);
  }
  // Malformed request lines are refused; header lines the framework cannot
  // use are dropped or refused; either way the server goes on answering.
  struct Bad {
    std::string bytes;
    int status;  // 0: any answer or a closed connection
  };
  // The case of raw bytes passes its length of 11 explicitly, because the data contains zero bytes
  // and a plain C string would end at the first of them.
  const std::vector<Bad> bad = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /api/health\r\n\r\n", 400},
      {"GET /api/health HTTP/1.1 extra\r\n\r\n", 400},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + h + "\r\n", 0},
      {"GET /api/health HTTP/1.1\r\n" + h + "No colon here\r\nConnection: close\r\n\r\n", 0},
      {"GET /api/health HTTP/1.1\r\n" + h + std::string(20000, 'X') + ": y\r\n\r\n", 0},
      {"POST /api/x HTTP/1.1\r\n" + h +
           "Content-Type: application/json\r\n"
           "Content-Length: -5\r\n\r\n",
       0},
      {"POST /api/x HTTP/1.1\r\n" + h +
           "Content-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       0},
  };
  for (const Bad& b : bad) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string r = raw(s.port(), b.bytes, 3000);
    // For the entries with status 0 only the time limit and the health check below apply.
    if (b.status != 0) {
      EXPECT_EQ(status_of(r), b.status) << b.bytes.substr(0, 40);
    }
    // Bounds the wait, so a request that leaves the connection hanging counts as a failure even
    // where any answer is accepted.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(7));
    EXPECT_EQ(status_of(get(s, "/api/health", h)), 200);
  }
  const auto t0 = std::chrono::steady_clock::now();
  // The eight unfinished connections are still open here, so a server that let them use up its
  // capacity could not answer within the second.
  EXPECT_EQ(status_of(get(s, "/api/health", h)), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  for (int fd : loris) ::close(fd);
  // Nothing was written outside the data root's own folders.
  EXPECT_EQ(velk::testing::names_in(s.root()),
            (std::vector<std::string>{"dev-samples", "output", "uploads"}));
  EXPECT_EQ(s.stop(), 0);
}

// Sends the stop while a large download is under way and expects both a clean exit and a complete
// file.
TEST_F(ServeProcess, StopFinishesTheAnswerInProgressAndExitsZero) {
  Server s(tmp.path());
  // Larger than what the loopback socket buffers can hold, so the answer
  // is still being written when the signal comes.
  ASSERT_EQ(sh("head -c 33554432 /dev/zero > " + quote(s.root() / "output/big.bin")), 0);
  // A download throttled to about 2 s is in progress when the signal comes.
  std::thread download([&] {
    // Runs in a thread of its own because sh blocks until curl ends. 32 MiB at 16 MiB per second
    // gives the 2 s.
    sh("curl -s --limit-rate 16M -o " + quote(tmp / "big.copy") + " " + quote(s.base()) +
       "/output/big.bin");
  });
  // Long enough for the transfer to have begun and well short of its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A non-fatal check on purpose: leaving the test here would destroy a thread that has not been
  // joined, which terminates the program.
  EXPECT_EQ(s.stop(), 0);
  // Only after the join has curl finished writing the copy, so the size may not be read sooner.
  download.join();
  // The full length shows that the answer was carried to its end after the signal instead of being
  // cut off.
  EXPECT_EQ(fs::file_size(tmp / "big.copy"), 33554432u);
}

// Checks the exit status and messages when the server cannot start, first for a port in use and
// then for bad arguments.
TEST_F(ServeProcess, StartFailuresAndPortForms) {
  // Stays alive for the whole test, so its port remains taken.
  Server first(tmp.path());
  // A separate folder for the failing runs, so that their files do not mix with those of the
  // running server.
  TempFolder other;
  // The port taken: the system's bind error, status 1, folders made before it.
  const std::string cmd = quote(kVelk) + " serve --port " + std::to_string(first.port()) +
                          " --root " + quote(other / "root") + " 2> " + quote(other / "err");
  EXPECT_EQ(sh(cmd), 1);
  EXPECT_NE(read_file(other / "err").find("Address already in use"), std::string::npos)
      << read_file(other / "err");
  EXPECT_TRUE(fs::is_directory(other / "root/uploads"));
  // The messages are compared whole, line end included. 65536 is one above the largest port
  // number, and an unknown option is reported by its name without the value behind it.
  for (const auto& [args, text] : std::vector<std::pair<std::string, std::string>>{
           {"--port", "Missing value for --port\n"},
           {"--verbose 1", "Unknown serve option --verbose\n"},
           {"--port 65536", "Invalid port\n"},
       }) {
    // Uses the --serve spelling, whereas the command above uses the plain word, so both forms are
    // exercised.
    EXPECT_EQ(sh(quote(kVelk) + " --serve " + args + " 2> " + quote(other / "err") + " > " +
                 quote(other / "out")),
              1);
    EXPECT_EQ(read_file(other / "err"), text);
    EXPECT_EQ(read_file(other / "out"), "");
  }
}

// Runs a real conversion from request to download, then goes through the inputs that the operation
// itself turns away.
TEST_F(ServeProcess, ConvertPathsAnswersWithTheCommandResultAndServesTheOutput) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  Server s(tmp.path());
  const fs::path clip = s.root() / "uploads" / "clip.mp4";
  // Makes a one-second test clip of 64 by 48 pixels, small enough to convert quickly.
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25:d=1 "
               "-pix_fmt yuv420p " +
               quote(clip)),
            0);
  // The input and the output folder are both given relative to the data root.
  const CurlResult r =
      post_json(tmp, s, "convert-paths",
                R"({"filePaths":["uploads/clip.mp4"],"options":{"conversionType":"video-to-mp4",)"
                R"("outputDir":"output/web"}})");
  // Fatal, since parsing an unexpected body or reading a missing field in the lines below would
  // only hide the real answer.
  ASSERT_EQ(r.status, 200) << r.body;
  const nlohmann::json result = nlohmann::json::parse(r.body);
  ASSERT_TRUE(result.contains("outputPath")) << r.body;
  const fs::path out = result["outputPath"].get<std::string>();
  // The reported path is compared with the canonical root, so a link somewhere in the temporary
  // folder's own path does not make the two differ.
  EXPECT_TRUE(velk::http::lies_inside(out, fs::canonical(s.root()) / "output" / "web")) << out;
  const std::string url = api_file_url(fs::canonical(s.root()), out);
  // An empty URL appended to the base would request the start page instead of the file, so the
  // test stops here.
  ASSERT_FALSE(url.empty()) << out;
  const CurlResult served = curl(tmp, s.base() + url);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), fs::file_size(out));

  // The operation's own refusals answer 400 with their texts.
  struct Refusal {
    std::string body, text;
  };
  // The mixed list shows that elements behind a valid first one are checked too. The last two
  // entries have a good input, so the option alone is at fault.
  const std::vector<Refusal> refusals = {
      {R"({"filePaths":"uploads/clip.mp4"})", "filePaths must be an array"},
      {R"({"filePaths":[]})", "Select between 1 and 256 files"},
      {R"({"filePaths":["uploads/clip.mp4",3]})", "Input path must be a string"},
      {R"({"filePaths":["/etc/passwd"]})", "Source is outside the allowed input directories"},
      {R"({"filePaths":["uploads/clip.mp4"],"options":{"outputDir":"/tmp"}})",
       "API outputs must stay inside the output directory"},
      {R"({"filePaths":["uploads/clip.mp4"],"options":{"extractAll":[1]}})",
       "Option must be a string, number or boolean"},
  };
  for (const Refusal& f : refusals) {
    const CurlResult refused = post_json(tmp, s, "convert-paths", f.body);
    EXPECT_EQ(refused.status, 400) << f.body;
    EXPECT_EQ(refused.body, error_body(f.text)) << f.body;
  }
  // Stops the server before its log is read, so that the process has finished writing.
  EXPECT_EQ(s.stop(), 0);
  // The job's log lines reach standard error with the server's prefix.
  EXPECT_NE(read_file(tmp / "stderr").find("\n[API] "), std::string::npos);
}

// Fills all four media slots with jobs that do not finish, checks that a fifth request is turned
// away without queueing, and then stops the server under that load.
TEST_F(ServeProcess, FifthMediaRequestIsRefusedAtOnceAndStopCancelsTheFour) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  const fs::path fake = velk::testing::write_hanging_ffmpeg(tmp.path());
  // Set before the server starts, because a process receives its environment at launch.
  velk::testing::ScopedEnv env("VELK_FFMPEG", fake.string());
  Server s(tmp.path());
  const fs::path clip = write_uploaded_clip(s);
  ASSERT_FALSE(clip.empty());
  const std::string body = R"({"filePaths":["uploads/clip.mp4"]})";
  std::vector<std::thread> clients;
  // Sized in advance, so each thread writes to an element of its own and the vector does not grow
  // meanwhile.
  std::vector<CurlResult> answers(4);
  std::vector<std::unique_ptr<TempFolder>> folders;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(std::make_unique<TempFolder>());
    // The index is captured by value, since the loop variable has moved on by the time the thread
    // runs.
    clients.emplace_back([&, i] { answers[i] = post_json(*folders[i], s, "convert-paths", body); });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Counts the files in the temporary folder whose names begin with "started."; the loop below
  // takes four of them as the sign that four jobs are running.
  auto started = [&] {
    int n = 0;
    for (const std::string& name : velk::testing::names_in(tmp.path())) {
      n += name.rfind("started.", 0) == 0 ? 1 : 0;
    }
    return n;
  };
  // Polls instead of sleeping for a fixed time, and gives up after 60 s so that a job that does
  // not start cannot hang the test.
  while (started() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Unless all four slots are taken, the fifth request could be admitted and the checks below
  // would mean nothing.
  ASSERT_EQ(started(), 4);
  const auto t0 = std::chrono::steady_clock::now();
  // Goes through the shared folder under a file name of its own.
  const CurlResult fifth = post_json(tmp, s, "convert-paths", body, "fifth.json");
  EXPECT_EQ(fifth.status, 503);
  EXPECT_EQ(fifth.body, error_body("Four media requests are already running"));
  // The short limit shows that the request was refused and not held until a slot came free.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The limit concerns media requests only; other routes still answer while it is reached.
  EXPECT_EQ(curl(tmp, s.base() + "/api/health").status, 200);

  // The stop cancels the running jobs; their answers still go out.
  const auto stop_at = std::chrono::steady_clock::now();
  EXPECT_EQ(s.stop(), 0);
  // The jobs would not end by themselves, so a stop that waited for them without cancelling would
  // exceed this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(10));
  // The answers may be read only after the threads that fill them have ended.
  for (std::thread& t : clients) t.join();
  for (const CurlResult& a : answers) {
    EXPECT_EQ(a.status, 400) << a.body;
    // The Korean text means "cancelled", which tells these answers from a 400 with another cause.
    EXPECT_NE(a.body.find("취소됨"), std::string::npos) << a.body;
  }
}

// Sends well-formed but extremely nested JSON, once as the whole body and once inside an object.
TEST_F(ServeProcess, DeepJsonBodyIsRefusedAndTheServerKeepsAnswering) {
  Server s(tmp.path());
  // The brackets balance, so depth is the only reason left for a parser to refuse it. At 200000
  // bytes it is also far below the body limit.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const CurlResult r = post_json(tmp, s, "convert-paths", deep);
  EXPECT_EQ(r.status, 400);
  // The parse error matters here: had the array been parsed, the answer would be that the body
  // must be an object.
  EXPECT_NE(r.body.find("Failed to parse the request body as JSON: "), std::string::npos) << r.body;
  // The outer level is now the object that the API asks for, so the nesting has to be caught
  // inside a field as well.
  const CurlResult object_deep =
      post_json(tmp, s, "convert-paths", "{\"options\":" + deep + "}", "deep2.json");
  EXPECT_EQ(object_deep.status, 400);
  EXPECT_EQ(curl(tmp, s.base() + "/api/health").status, 200);
  EXPECT_EQ(s.stop(), 0);
}

}  // namespace
}  // namespace velk::http
