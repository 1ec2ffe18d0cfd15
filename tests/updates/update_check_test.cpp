// The release-manifest check: address rule, manifest evaluation, status JSON,
// and whole checks against loopback HTTP and HTTPS servers.

#include "updates/update_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/percent_encoding.hpp"
#include "base/platform.hpp"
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

// Upper case on purpose: the evaluated status is expected to carry the digest as 64 lower-case
// letters.
const std::string kSha = std::string(64, 'A');

// A manifest for this build offering `version` at `package_url`.
nlohmann::json manifest(const std::string& version, const std::string& package_url) {
  // The nested braces become JSON objects because each inner pair starts with a string. The result
  // is complete and acceptable, so a case can alter one field and blame the outcome on it.
  return {{"version", version},
          {"runtime", "strale-native"},
          {"channel", "native-stable"},
          {"platforms",
           {{"linux",
             {{"x64",
               {{"url", package_url}, {"sha256", kSha}, {"size", 1024}, {"kind", "tar.gz"}}}}}}}};
}

TEST(CheckUpdateUrl, AcceptsHttpsAndLoopbackLiteralsOnly) {
  // Two kinds of refusal: text that does not parse as an absolute address, such as a port of
  // 99999, which is above 65535, and an address that parses but breaks the rule.
  const std::string_view bad = update_text::kBadAddress;
  const std::string_view https = update_text::kHttpsRequired;
  struct Case {
    const char* url;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {"https://updates.invalid/native/update-manifest.json", ""},
      {"https://updates.invalid/m.json?channel=beta", ""},
      {"http://127.0.0.5:8080/m.json", ""},
      {"http://127.0.0.1/m.json", ""},
      {"http://[::1]:9/m.json", ""},
      {"http://localhost/m.json", https},
      {"http://192.168.0.2/m.json", https},
      {"http://[::2]/m.json", https},
      {"http://[::1%25lo]/m.json", https},
      {"https://updates.invalid/m.json#top", https},
      {"https://updates.invalid/m.json#", https},
      {"https://user@updates.invalid/m.json", https},
      {"https://:secret@updates.invalid/m.json", https},
      {"ftp://updates.invalid/m.json", https},
      {"", bad},
      {"update-manifest.json", bad},
      {"https://updates.invalid:99999/", bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Result<net::Url> r = check_update_url(c.url);
    if (c.error.empty())
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? std::string() : r.error(), c.error);
  }
}

TEST(UpdateManifestUrl, FirstSetVariableWinsEvenWhenEmpty) {
  {
    // nullopt removes the variable, which differs from setting it to empty text. With both
    // removed, the built-in address is used.
    ScopedEnv a(kManifestUrlVariable, std::nullopt), b(kLegacyManifestUrlVariable, std::nullopt);
    EXPECT_EQ(update_manifest_url(),
              "https://service.velk-zedodar.invalid/native/update-manifest.json");
  }
  {
    ScopedEnv a(kManifestUrlVariable, std::nullopt),
        b(kLegacyManifestUrlVariable, "http://127.0.0.1:1/legacy.json");
    EXPECT_EQ(update_manifest_url(), "http://127.0.0.1:1/legacy.json");
  }
  {
    // These bytes are not valid UTF-8. Such a value is passed over as if unset, and the legacy
    // variable is consulted.
    ScopedEnv a(kManifestUrlVariable, "\xff\xfe"),
        b(kLegacyManifestUrlVariable, "http://127.0.0.1:1/legacy.json");
    EXPECT_EQ(update_manifest_url(), "http://127.0.0.1:1/legacy.json");
  }
  {
    // An empty value counts as set and hides the legacy variable. The check then fails on the
    // empty address instead of quietly falling back to another one.
    ScopedEnv a(kManifestUrlVariable, ""),
        b(kLegacyManifestUrlVariable, "http://127.0.0.1:1/legacy.json");
    EXPECT_EQ(update_manifest_url(), "");
    const Result<UpdateStatus> r = check_for_update(update_manifest_url(), CancelFlag());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), update_text::kBadAddress);
  }
}

class Evaluate : public ::testing::Test {
 protected:
  // The upper-case letter, the default port and the query are there to be normalised: the status
  // must report the address without them, and the package address, written without :443, must
  // still count as the same origin.
  const net::Url manifest_url =
      *net::parse_url("https://Updates.invalid:443/native/update-manifest.json?from=app");
  const std::string package = "https://updates.invalid/packages/velk-2.0.9.tar.gz";

  // Goes through text because the evaluator takes the project's own JSON document, not nlohmann's.
  // Platform and architecture are fixed here, so results do not depend on the machine running the
  // test.
  Result<UpdateStatus> evaluate(const nlohmann::json& m) {
    Result<json::Document> tree = json::parse(m.dump());
    EXPECT_TRUE(tree);
    return evaluate_update_manifest(*tree, manifest_url, "linux", "x64");
  }
};

TEST_F(Evaluate, StatusFollowsVersionRuntimeChannelAndPlatform) {
  auto without = [&](const char* key) {
    nlohmann::json m = manifest("2.0.9", package);
    m.erase(key);
    return m;
  };
  auto with = [&](const char* key, nlohmann::json value) {
    nlohmann::json m = manifest("2.0.9", package);
    m[key] = std::move(value);
    return m;
  };
  // latestVersion stands in when version is absent. The refusal cases below show that it does not
  // replace a version of the wrong type.
  nlohmann::json only_latest = without("version");
  only_latest["latestVersion"] = "3.0.0";
  // The running version is 2.0.8. By semantic version order 2.0.8-beta.1 comes before it, and
  // 2.0.8+linux.7 ranks equal because build metadata is ignored, so neither is an update. 1.9.99
  // is older because the numbers are compared from the left.
  struct Case {
    const char* name;
    nlohmann::json manifest;
    UpdateState state;
    std::string reason;
  } cases[] = {
      {"same version", manifest("2.0.8", package), UpdateState::Current,
       "현재 최신 VELK Encoder입니다."},
      {"newer", manifest("2.0.9", package), UpdateState::Available,
       "새 VELK Zedodar 2.0.9 사용 가능 · 다운로드 후 설치할 수 있습니다."},
      {"older", manifest("1.9.99", package), UpdateState::Current, "현재 최신 VELK Encoder입니다."},
      {"pre-release of this version", manifest("2.0.8-beta.1", package), UpdateState::Current,
       "현재 최신 VELK Encoder입니다."},
      {"build metadata only", manifest("2.0.8+linux.7", package), UpdateState::Current,
       "현재 최신 VELK Encoder입니다."},
      {"latestVersion when version is absent", only_latest, UpdateState::Available,
       "새 VELK Zedodar 3.0.0 사용 가능 · 다운로드 후 설치할 수 있습니다."},
      {"no runtime", without("runtime"), UpdateState::LegacyChannel,
       "기존 앱 배포 2.0.9 확인 · Strale용 업데이트는 아직 등록되지 않았습니다."},
      {"other runtime", with("runtime", "electron"), UpdateState::LegacyChannel,
       "기존 앱 배포 2.0.9 확인 · Strale용 업데이트는 아직 등록되지 않았습니다."},
      {"other channel", with("channel", "beta"), UpdateState::OtherChannel,
       "현재 VELK Encoder와 다른 배포 채널입니다."},
      {"no platforms", without("platforms"), UpdateState::UnsupportedPlatform,
       "linux/x64용 Strale 업데이트 파일이 없습니다."},
      {"only windows", with("platforms", {{"windows", {{"x64", {{"url", package}}}}}}),
       UpdateState::UnsupportedPlatform, "linux/x64용 Strale 업데이트 파일이 없습니다."},
      {"entry not an object", with("platforms", {{"linux", {{"x64", "pkg"}}}}),
       UpdateState::UnsupportedPlatform, "linux/x64용 Strale 업데이트 파일이 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<UpdateStatus> r = evaluate(c.manifest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.state);
    EXPECT_EQ(r->reason, c.reason);
    EXPECT_EQ(r->update_available, c.state == UpdateState::Available);
    EXPECT_EQ(r->manifest_url, "https://updates.invalid/native/update-manifest.json");
    // A package is handed out for the current version too, so its presence does not mean an update
    // exists; update_available tells that. The other states leave package and kind empty.
    const bool offers = c.state == UpdateState::Current || c.state == UpdateState::Available;
    EXPECT_EQ(r->package.has_value(), offers);
    EXPECT_EQ(r->package_kind.has_value(), offers);
    if (offers) {
      // The manifest gave upper-case A; the digest is lowered on the way in.
      EXPECT_EQ(r->package->sha256, std::string(64, 'a'));
      EXPECT_EQ(r->package->size, 1024u);
      EXPECT_EQ(r->package->url.text(), package);
    }
  }
}

TEST_F(Evaluate, RefusesBadVersionsAndPackageEntries) {
  // Changes one field of the linux/x64 entry. A discarded value serves as the signal to erase the
  // key, since JSON null would itself be a value to store.
  auto entry = [&](const char* key, nlohmann::json value) {
    nlohmann::json m = manifest("2.0.9", package);
    if (value.is_discarded())
      m["platforms"]["linux"]["x64"].erase(key);
    else
      m["platforms"]["linux"]["x64"][key] = std::move(value);
    return m;
  };
  auto top = [&](const char* key, nlohmann::json value) {
    nlohmann::json m = manifest("2.0.9", package);
    m[key] = std::move(value);
    return m;
  };
  // Discarded is a state nlohmann keeps for values dropped by the parser; it equals no real JSON
  // value a case might want to set.
  const nlohmann::json absent = nlohmann::json::value_t::discarded;
  // The version is present but a number. The valid latestVersion beside it must not rescue the
  // manifest, as the fallback applies only when version is missing.
  nlohmann::json number_version = top("version", 209);
  number_version["latestVersion"] = "2.0.9";
  // The long version is 6 bytes of prefix plus 123 letters, 129 in all, and is reported as no
  // version, not as a malformed one. A package over http fails the address rule before its origin
  // is compared. Sizes must be written as integers: 10.0 keeps its decimal point when dumped and
  // is refused although its value is whole.
  struct Case {
    const char* name;
    nlohmann::json manifest;
    std::string_view error;
  } cases[] = {
      {"not an object", nlohmann::json::array({"2.0.9"}), update_text::kNoVersion},
      {"no version", nlohmann::json::object(), update_text::kNoVersion},
      {"version not a string, latestVersion fine", number_version, update_text::kNoVersion},
      {"empty version", top("version", ""), update_text::kNoVersion},
      {"129-byte version", top("version", "2.0.9-" + std::string(123, 'a')),
       update_text::kNoVersion},
      {"leading v", top("version", "v2.0.9"), update_text::kBadVersion},
      {"two numbers", top("version", "2.0"), update_text::kBadVersion},
      {"leading zero", top("version", "2.01.0"), update_text::kBadVersion},
      {"space", top("version", "2.0.9 "), update_text::kBadVersion},
      {"no url", entry("url", absent), update_text::kNoPackageAddress},
      {"url not a string", entry("url", 7), update_text::kNoPackageAddress},
      {"package on another host", entry("url", "https://mirror.invalid/p.tar.gz"),
       update_text::kPackageOtherOrigin},
      {"package on another port", entry("url", "https://updates.invalid:8443/p.tar.gz"),
       update_text::kPackageOtherOrigin},
      {"package over http", entry("url", "http://updates.invalid/p.tar.gz"),
       update_text::kHttpsRequired},
      {"package not a URL", entry("url", "p.tar.gz"), update_text::kBadAddress},
      {"sha256 too short", entry("sha256", std::string(63, 'a')), update_text::kBadSha256},
      {"sha256 not hex", entry("sha256", std::string(63, 'a') + "g"), update_text::kBadSha256},
      {"sha256 missing", entry("sha256", absent), update_text::kBadSha256},
      {"size 0", entry("size", 0), update_text::kBadSize},
      {"size 2147483649", entry("size", 2147483649LL), update_text::kBadSize},
      {"size -1", entry("size", -1), update_text::kBadSize},
      {"size 10.5", entry("size", 10.5), update_text::kBadSize},
      {"size 10.0", entry("size", 10.0), update_text::kBadSize},
      {"size as text", entry("size", "10"), update_text::kBadSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<UpdateStatus> r = evaluate(c.manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST_F(Evaluate, SizeAndKindLimits) {
  nlohmann::json m = manifest("2.0.9", package);
  // 2 GiB exactly is accepted, and 2147483649 in the refusals above is not, so the limit is
  // inclusive. The value also does not fit a signed 32-bit integer.
  m["platforms"]["linux"]["x64"]["size"] = 2147483648LL;
  Result<UpdateStatus> r = evaluate(m);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->package->size, 2147483648ull);

  // A kind that is too long or not a string does not fail the check. It is dropped, and the status
  // JSON then shows null for it.
  for (const nlohmann::json& kind : {nlohmann::json(std::string(81, 'k')), nlohmann::json(3)}) {
    m["platforms"]["linux"]["x64"]["kind"] = kind;
    r = evaluate(m);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->package_kind.has_value());
    EXPECT_TRUE(update_status_json(*r)["packageKind"].is_null());
  }
  // 80 bytes is the longest kind that is kept.
  m["platforms"]["linux"]["x64"]["kind"] = std::string(80, 'k');
  r = evaluate(m);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->package_kind, std::string(80, 'k'));
}

// The whole text is compared, so key order and the presence of null fields are part of the
// contract. Both serialisers must give the same bytes for these statuses.
TEST_F(Evaluate, StatusJsonGoldens) {
  // Without a runtime the manifest belongs to the legacy channel. The JSON still reports this
  // build's own channel, and packageKind is null although the manifest has one.
  nlohmann::json legacy = manifest("1.1.11", package);
  legacy.erase("runtime");
  const struct {
    nlohmann::json manifest;
    const char* golden;
  } cases[] = {
      {manifest("2.0.8", package),
       R"({"currentVersion":"2.0.8","latestVersion":"2.0.8","channel":"native-stable",)"
       R"("status":"current","updateAvailable":false,"reason":"현재 최신 VELK Encoder입니다.",)"
       R"("manifestUrl":"https://updates.invalid/native/update-manifest.json",)"
       R"("platform":"linux","architecture":"x64","packageKind":"tar.gz"})"},
      {manifest("2.1.0-rc.2", package),
       R"({"currentVersion":"2.0.8","latestVersion":"2.1.0-rc.2","channel":"native-stable",)"
       R"("status":"available","updateAvailable":true,)"
       R"("reason":"새 VELK Zedodar 2.1.0-rc.2 사용 가능 · 다운로드 후 설치할 수 있습니다.",)"
       R"("manifestUrl":"https://updates.invalid/native/update-manifest.json",)"
       R"("platform":"linux","architecture":"x64","packageKind":"tar.gz"})"},
      {legacy,
       R"({"currentVersion":"2.0.8","latestVersion":"1.1.11","channel":"native-stable",)"
       R"("status":"legacy-channel","updateAvailable":false,)"
       R"("reason":"기존 앱 배포 1.1.11 확인 · Strale용 업데이트는 아직 등록되지 않았습니다.",)"
       R"("manifestUrl":"https://updates.invalid/native/update-manifest.json",)"
       R"("platform":"linux","architecture":"x64","packageKind":null})"},
  };
  for (const auto& c : cases) {
    const Result<UpdateStatus> r = evaluate(c.manifest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(update_status_json(*r).dump(), c.golden);
    EXPECT_EQ(update_status_json_desktop(*r).dump(), c.golden);
  }
}

// A loopback manifest server with the routes the whole-check cases need.
class Served : public ::testing::Test {
 protected:
  // Routes are registered before the server starts. Handlers find the port through server.url when
  // a request arrives, by which time it is known.
  void SetUp() override {
    auto& r = server.routes();
    r.Get("/m.json", [this](const loopback::Request& req, loopback::Response& res) {
      ++requests;
      accept = req.get_header_value("Accept");
      agent = req.get_header_value("User-Agent");
      res.set_content(manifest("2.0.9", server.url("/p.tar.gz")).dump(), "application/json");
    });
    // /r/n redirects n times before it serves a manifest: /r/5 passes through 4, 3, 2 and 1 to
    // /r/0.
    r.Get(R"(/r/(\d+))", [this](const loopback::Request& req, loopback::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content(manifest("2.0.8", server.url("/p.tar.gz")).dump(), "application/json");
        return;
      }
      // Absolute and relative references in turn.
      const std::string next = "/r/" + std::to_string(n - 1);
      // Odd steps send 301 with an absolute address, even ones 307 with a relative one. For n = 4
      // next is "/r/3", its second slash is at index 2, so the header holds just "3", which
      // resolves against /r/4 to /r/3.
      res.status = n % 2 ? 301 : 307;
      res.set_header("Location", n % 2 ? server.url(next) : next.substr(1 + next.find('/', 1)));
    });
    r.Get("/to", [this](const loopback::Request& req, loopback::Response& res) {
      res.status = 302;
      // The query value arrives already decoded, so callers percent-encode the target to keep its
      // own special characters from ending the parameter.
      res.set_header("Location", req.get_param_value("l"));
    });
    // Sets no Location header, so a 3xx status from here is a redirect without a target.
    r.Get("/status/(\\d+)", [](const loopback::Request& req, loopback::Response& res) {
      res.status = std::stoi(req.matches[1]);
    });
    r.Get("/bytes/(\\d+)", [this](const loopback::Request& req, loopback::Response& res) {
      const std::size_t n = std::stoul(req.matches[1]);
      std::string body = manifest("2.0.8", server.url("/p")).dump();
      // Trailing spaces are legal after a JSON value, so the body reaches exactly n bytes and
      // still parses. An n below the manifest's own length would cut it short.
      body.resize(n, ' ');
      if (req.has_param("chunked")) {
        // A chunked answer announces no length, so the size limit can only take effect while the
        // body is being read.
        res.set_chunked_content_provider(
            "application/json", [body](std::size_t offset, loopback::DataSink& sink) {
              if (offset >= body.size()) {
                sink.done();
                return true;
              }
              // Sends at most 64 KiB per call. The server calls again with the new offset until
              // done() ends the body.
              const std::size_t len = std::min<std::size_t>(65536, body.size() - offset);
              return sink.write(body.data() + offset, len);
            });
      } else {
        res.set_content(body, "application/json");
      }
    });
    r.Get("/junk", [](const loopback::Request&, loopback::Response& res) {
      // Arrives whole but ends inside the object, so this is a parse failure, unlike the broken
      // transfer of /truncated.
      res.set_content("{\"version\": \"2.0.9\",", "application/json");
    });
    r.Get("/truncated", [](const loopback::Request&, loopback::Response& res) {
      // Announces 4096 bytes, sends 11 and then gives up, so the client sees the body end early.
      res.set_content_provider(4096, "application/json",
                               [](std::size_t, std::size_t, loopback::DataSink& sink) {
                                 sink.write("{\"version\":", 11);
                                 return false;
                               });
    });
    r.Get("/slow", [this](const loopback::Request&, loopback::Response& res) {
      ++requests;
      // Lasts 1000 waits of 5 ms, about 5 s, unless the server is stopping, so shutting down does
      // not have to sit out the full delay.
      for (int i = 0; i < 1000 && !server.stopping(); ++i) std::this_thread::sleep_for(5ms);
      res.set_content("{}", "application/json");
    });
    ASSERT_GT(server.start(), 0);
  }

  Result<UpdateStatus> check(const std::string& path) {
    return check_for_update(server.url(path), CancelFlag());
  }
  // An unexpected success becomes a marker text, so the comparison fails with a readable message
  // and error() is not read from a successful result.
  std::string error_of(const std::string& path) {
    const Result<UpdateStatus> r = check(path);
    return r ? std::string("(succeeded)") : r.error();
  }

  LoopbackServer server;
  // Atomic because handlers raise it on the server's threads while a test thread polls it.
  std::atomic<int> requests{0};
  std::string accept, agent;
};

TEST_F(Served, FetchesAndEvaluatesTheManifest) {
  const Result<UpdateStatus> r = check("/m.json?client=test");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, UpdateState::Available);
  // The query was sent but is left out of the reported address.
  EXPECT_EQ(r->manifest_url, server.url("/m.json"));
  EXPECT_EQ(r->package->url.text(), server.url("/p.tar.gz"));
  EXPECT_EQ(accept, "application/json");
  EXPECT_EQ(agent, "VELK-Zedodar-Strale/2.0.8");
}

TEST_F(Served, AnyLoopbackIpv4AddressServes) {
  LoopbackServer other;
  other.routes().Get("/m.json", [&](const loopback::Request&, loopback::Response& res) {
    res.set_content(manifest("2.0.8", other.url("/p")).dump(), "application/json");
  });
  ASSERT_GT(other.start("127.0.0.5"), 0);
  const Result<UpdateStatus> r = check_for_update(other.url("/m.json"), CancelFlag());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, UpdateState::Current);
  // A short IPv4 form is checked and sent as the same address.
  const Result<UpdateStatus> short_form =
      check_for_update("http://127.1:" + std::to_string(server.port()) + "/m.json", CancelFlag());
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_EQ(short_form->manifest_url, server.url("/m.json"));
}

TEST_F(Served, RedirectsAreFollowedFiveTimesWithinTheOrigin) {
  const Result<UpdateStatus> five = check("/r/5");
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->status, UpdateState::Current);
  // The check began at /r/5: that is the address reported, not the last one.
  EXPECT_EQ(five->manifest_url, server.url("/r/5"));

  // Needs no routes: a redirect to its port is refused before any manifest is evaluated. The same
  // host on another port is another origin.
  LoopbackServer elsewhere;
  ASSERT_GT(elsewhere.start(), 0);
  const std::string other_port = elsewhere.url("/m.json");
  const std::string localhost = "http://localhost:" + std::to_string(server.port()) + "/m.json";
  // Each target is put to the address rule before origins are compared: localhost over http gives
  // the https error, while an https address on another host gets as far as the origin error. Raw
  // non-ASCII bytes in Location count as no address, and so does a 304 without the header. /r/6
  // needs one redirect more than the five allowed.
  const struct {
    std::string path;
    std::string_view error;
  } cases[] = {
      {"/r/6", update_text::kTooManyRedirects},
      {"/to?l=" + percent_encode(other_port), update_text::kOtherOriginRedirect},
      {"/to?l=" + percent_encode(localhost), update_text::kHttpsRequired},
      {"/to?l=" + percent_encode("https://updates.invalid/m.json"),
       update_text::kOtherOriginRedirect},
      {"/to?l=%2Fm%C3%A9.json", update_text::kNoRedirectAddress},
      {"/to?l=" + percent_encode("http://[::1/x"), update_text::kBadRedirectAddress},
      {"/status/304", update_text::kNoRedirectAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(c.path), c.error);
  }
}

TEST_F(Served, StatusesBodiesAndBrokenAnswers) {
  // 1048576 bytes is 1 MiB, the largest body accepted. Both sizes are tried with and without an
  // announced length.
  const std::string exact = "/bytes/1048576";
  const std::string over = "/bytes/1048577";
  for (const std::string& path : {exact, exact + "?chunked=1"}) {
    const Result<UpdateStatus> r = check(path);
    EXPECT_TRUE(r) << path << ": " << r.error();
  }
  // A 204 is a failure although it is a 2xx status. For 599, which has no standard name, the HTTP
  // library's placeholder text appears in the message.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/status/204", "업데이트 서버 HTTP 204 No Content"},
      {"/status/404", "업데이트 서버 HTTP 404 Not Found"},
      {"/status/599", "업데이트 서버 HTTP 599 <unknown status code>"},
      {over, std::string(update_text::kTooLarge)},
      {over + "?chunked=1", std::string(update_text::kTooLarge)},
      {"/junk", std::string(update_text::kNotJson)},
      {"/truncated", std::string(update_text::kBodyBroken)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_of(c.path), c.error);
  }
  // Nothing listens on this port, so the connection itself fails and no HTTP status is involved.
  EXPECT_EQ(check_for_update("http://127.0.0.1:" + std::to_string(testing::dead_port()) + "/m",
                             CancelFlag())
                .error(),
            update_text::kConnectFailed);
}

TEST_F(Served, CancelBeforeAndDuringTheRequest) {
  CancelFlag before;
  before.set();
  Result<UpdateStatus> r = check_for_update(server.url("/m.json"), before);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  // A zero count shows that a flag set beforehand stops the check before a request reaches the
  // server.
  EXPECT_EQ(requests, 0);

  CancelFlag during;
  // Waits until the handler has counted the request, so the cancel falls while the client is
  // waiting for the answer and not before it connects.
  std::thread canceller([&] {
    while (requests == 0) std::this_thread::sleep_for(1ms);
    during.set();
  });
  const auto t0 = std::chrono::steady_clock::now();
  r = check_for_update(server.url("/slow"), during);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  // The slow route answers after 5 s; a cancel must not wait for it.
  EXPECT_LT(waited, 4s);
}

TEST_F(Served, LoopbackBypassesAProxyFromTheEnvironment) {
  // A dead proxy makes the test decisive: a request sent through it could not succeed.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(testing::dead_port());
  // The no_proxy variables are removed so that they cannot be the reason for the bypass.
  ScopedEnv a("http_proxy", proxy), b("https_proxy", proxy), c("ALL_PROXY", proxy),
      d("all_proxy", proxy), e("no_proxy", std::nullopt), f("NO_PROXY", std::nullopt);
  const Result<UpdateStatus> r = check("/m.json");
  EXPECT_TRUE(r) << r.error();

  LoopbackServer v6;
  // The handler captures this by reference. It is filled in once the port is known, before the
  // first request is made.
  std::string origin;
  v6.routes().Get("/m.json", [&](const loopback::Request&, loopback::Response& res) {
    res.set_content(manifest("2.0.8", origin + "/p").dump(), "application/json");
  });
  // The IPv4 part above has already run by now; only the IPv6 part is given up on a machine
  // without ::1.
  if (v6.start("::1") < 0) GTEST_SKIP() << "no IPv6 loopback here";
  origin = "http://[::1]:" + std::to_string(v6.port());
  const std::string url = origin + "/m.json";
  const Result<UpdateStatus> r6 = check_for_update(url, CancelFlag());
  EXPECT_TRUE(r6) << r6.error();
}

TEST(ServedTls, VerifiesTheServerAgainstTheGivenRoots) {
  velk::testing::TempFolder dir;
  const velk::testing::TestPki pki = velk::testing::make_test_pki(dir.path());
  if (!pki.made) {
    // In CI a missing certificate is a failure, so the TLS checks cannot drop out unnoticed;
    // elsewhere the test is skipped.
    if (velk::testing::in_ci()) FAIL() << "openssl could not make the test certificates";
    GTEST_SKIP() << "openssl could not make the test certificates";
  }
  LoopbackServer server(pki.leaf_cert, pki.leaf_key);
  server.routes().Get("/m.json", [&](const loopback::Request&, loopback::Response& res) {
    res.set_content(manifest("2.0.8", server.url("/p", "https")).dump(), "application/json");
  });
  server.routes().Get("/to-http", [&](const loopback::Request&, loopback::Response& res) {
    res.status = 302;
    // Same host and port with only the scheme changed. Http to loopback passes the address rule,
    // so the origin comparison is what must refuse this step down from https.
    res.set_header("Location", server.url("/m.json", "http"));
  });
  ASSERT_GT(server.start(), 0);

  // The test authority is passed as the root, which lets the server's certificate verify.
  const Result<UpdateStatus> r =
      check_for_update(server.url("/m.json", "https"), CancelFlag(), pki.ca_cert);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, UpdateState::Current);

  // The same request without that root must fail, which shows that verification is on for loopback
  // too. It is reported as a connection failure.
  const Result<UpdateStatus> untrusted =
      check_for_update(server.url("/m.json", "https"), CancelFlag());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), update_text::kConnectFailed);

  const Result<UpdateStatus> downgrade =
      check_for_update(server.url("/to-http", "https"), CancelFlag(), pki.ca_cert);
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error(), update_text::kOtherOriginRedirect);
}

}  // namespace
}  // namespace velk::updates
