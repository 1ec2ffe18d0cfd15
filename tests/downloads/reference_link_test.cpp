#include "downloads/reference_link.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <variant>
#include <vector>

#include "downloads/web_url.hpp"

namespace velk::downloads {
namespace {

namespace msg = reference_link_text;

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// The generic id of a link whose cleaned address is `cleaned`.
std::string web(std::string_view cleaned) { return "web_" + sha256_hex(cleaned); }

struct Ok {
  std::string id;
  std::uint64_t item = 1;
};
struct Refused {
  std::string_view message;
};
struct Case {
  std::string link;
  std::variant<Ok, Refused> expected;
};

const std::string kVid = "dQw4w9WgXcQ";

TEST(ReferenceLink, LinksGiveIdsOrTheirCheckMessage) {
  const std::string long_path(100'000, 'p');
  const std::string code64(64, 'C');
  const std::vector<Case> cases = {
      // YouTube: watch, short, shorts, live and embed forms; the query plays no further part.
      {"https://www.youtube.com/watch?v=" + kVid + "&t=42s", Ok{kVid}},
      {"https://www.youtube.com/watch?feature=x&v=" + kVid + "&v=zzzzzzzzzzz", Ok{kVid}},
      {"https://www.youtube.com/watch?v=dQw4w9WgX%63Q", Ok{kVid}},
      {"  https://youtu.be/" + kVid + "?si=abc  ", Ok{kVid}},
      {"\u3000https://youtu.be/" + kVid + "\u00a0", Ok{kVid}},
      {"https://m.youtube.com/shorts/" + kVid, Ok{kVid}},
      {"https://youtube.com/live/" + kVid + "?feature=share", Ok{kVid}},
      {"https://www.youtube-nocookie.com/embed/" + kVid, Ok{kVid}},
      {"HTTPS://WWW.YouTube.COM/watch?v=" + kVid, Ok{kVid}},
      {"https://www.youtube.com:443/watch?v=" + kVid, Ok{kVid}},
      {"http://youtube.com:80/watch?v=" + kVid, Ok{kVid}},
      {"https:\\\\youtu.be\\" + kVid, Ok{kVid}},
      {"https://youtu.be/", Refused{msg::kBadYouTube}},
      {"https://youtu.be", Refused{msg::kBadYouTube}},
      {"https://www.youtube.com/watch?x=" + kVid, Refused{msg::kBadYouTube}},
      {"https://www.youtube.com/watch?v=dQw4w9WgXc", Refused{msg::kBadYouTube}},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", Refused{msg::kBadYouTube}},
      {"https://www.youtube.com/watch/?v=" + kVid, Refused{msg::kBadYouTube}},
      {"https://www.youtube.com/embed", Refused{msg::kBadYouTube}},
      {"https://www.youtube.com/watch?v=dQw4w9WgX.Q", Refused{msg::kBadYouTube}},
      {"https://www.youtube.com/watch?v=" + std::string(100'000, 'a'), Refused{msg::kBadYouTube}},
      // A trailing dot leaves the family: vetted, then hashed.
      {"https://www.youtube.com./watch?v=" + kVid,
       Ok{web("https://www.youtube.com./watch?v=" + kVid)}},
      // Look-alikes, with and without "www.".
      {"https://youtube.com.evil.com/watch?v=" + kVid, Refused{msg::kLookAlike}},
      {"https://www.youtube.com.evil.com/", Refused{msg::kLookAlike}},
      {"https://youtu.be.example.net/x", Refused{msg::kLookAlike}},
      {"https://instagram.com.co/p/abc", Refused{msg::kLookAlike}},
      {"https://www.x.com.evil/", Refused{msg::kLookAlike}},
      {"https://twitter.com.a.b/", Refused{msg::kLookAlike}},
      // Schemes, credentials, ports.
      {"ftp://x", Refused{msg::kNotPublicWeb}},
      {"ftp://example.com/video.mp4", Refused{msg::kNotPublicWeb}},
      {"mailto:a@example.com", Refused{msg::kNotPublicWeb}},
      {"javascript:alert(1)", Refused{msg::kNotPublicWeb}},
      {"file:///etc/passwd", Refused{msg::kNotPublicWeb}},
      {"https://user@vimeo.com/1", Refused{msg::kNotPublicWeb}},
      {"https://user:pass@vimeo.com/1", Refused{msg::kNotPublicWeb}},
      {"https://:pass@vimeo.com/1", Refused{msg::kNotPublicWeb}},
      {"https://a@b@vimeo.com/1", Refused{msg::kNotPublicWeb}},
      {"https://@vimeo.com/1", Ok{web("https://vimeo.com/1")}},
      {"https://vimeo.com:8443/1", Refused{msg::kNotPublicWeb}},
      {"http://vimeo.com:443/1", Refused{msg::kNotPublicWeb}},
      {"https://vimeo.com:/1", Ok{web("https://vimeo.com/1")}},
      {"https://vimeo.com:00443/1", Ok{web("https://vimeo.com/1")}},
      {"https://vimeo.com:65536/1", Refused{msg::kNotALink}},
      {"https://vimeo.com:8x/1", Refused{msg::kNotALink}},
      // Address hosts in every number form.
      {"http://127.0.0.1/", Refused{msg::kNotPublicWeb}},
      {"http://10.0.0.1/v", Refused{msg::kNotPublicWeb}},
      {"http://192.168.1.1./v", Refused{msg::kNotPublicWeb}},
      {"http://2130706433/", Refused{msg::kNotPublicWeb}},
      {"http://0x7f.1/", Refused{msg::kNotPublicWeb}},
      {"http://0177.0.0.1/", Refused{msg::kNotPublicWeb}},
      {"http://127.1/", Refused{msg::kNotPublicWeb}},
      {"http://%31%32%37.0.0.1/", Refused{msg::kNotPublicWeb}},
      {"http://\uff11\uff12\uff17.0.0.1/", Refused{msg::kNotPublicWeb}},
      {"http://999.1.1.1/", Refused{msg::kNotALink}},
      {"http://1.2.3.4.5/", Refused{msg::kNotALink}},
      {"http://[::1]/", Refused{msg::kNotPublicWeb}},
      {"http://[fe80::1]:80/x", Refused{msg::kNotPublicWeb}},
      {"http://[::ffff:127.0.0.1]/", Refused{msg::kNotPublicWeb}},
      {"http://[::1/", Refused{msg::kNotALink}},
      {"http://[1:2:3]/", Refused{msg::kNotALink}},
      // Local and undotted names, whatever their case or width.
      {"http://localhost/", Refused{msg::kNotPublicName}},
      {"http://LOCALHOST:80/", Refused{msg::kNotPublicName}},
      {"http://localhost./", Refused{msg::kNotPublicName}},
      {"http://%6Cocalhost/", Refused{msg::kNotPublicName}},
      {"http://\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54/",
       Refused{msg::kNotPublicName}},
      {"http://app.LocalHost/", Refused{msg::kNotPublicName}},
      {"http://printer.local/", Refused{msg::kNotPublicName}},
      {"http://NAS.Lan/", Refused{msg::kNotPublicName}},
      {"http://svc.internal/", Refused{msg::kNotPublicName}},
      {"http://a.home/", Refused{msg::kNotPublicName}},
      {"http://x.onion/", Refused{msg::kNotPublicName}},
      {"http://site.test/", Refused{msg::kNotPublicName}},
      {"http://example.invalid/v", Refused{msg::kNotPublicName}},
      {"http://example.com.example/", Refused{msg::kNotPublicName}},
      {"http://a.local\uff0e/", Refused{msg::kNotPublicName}},
      {"http://intranet/", Refused{msg::kNotPublicName}},
      {"http://./", Refused{msg::kNotPublicName}},
      {"http://example.com/", Ok{web("http://example.com/")}},
      {"http://\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25\uff0e\uff43\uff4f\uff4d",
       Ok{web("http://example.com/")}},
      // International names map to the same A-label.
      {"https://xn--bcher-kva.de/v", Ok{web("https://xn--bcher-kva.de/v")}},
      {"https://B\u00dccher.de/v", Ok{web("https://xn--bcher-kva.de/v")}},
      {"https://XN--BCHER-KVA.DE/v", Ok{web("https://xn--bcher-kva.de/v")}},
      {"https://xn--zz.com/", Refused{msg::kNotALink}},
      // Not an address at all.
      {"", Refused{msg::kNotALink}},
      {"   ", Refused{msg::kNotALink}},
      {"not a link", Refused{msg::kNotALink}},
      {"//vimeo.com/1", Refused{msg::kNotALink}},
      {"https://", Refused{msg::kNotALink}},
      {"http:///x", Refused{msg::kNotPublicName}},
      {"https://exa mple.com/", Refused{msg::kNotALink}},
      {"https://exa%zzmple.com/", Refused{msg::kNotALink}},
      {"https://vimeo.com/\xff", Refused{msg::kNotALink}},
      {"https://vimeo.com/\xc3", Refused{msg::kNotALink}},
      {"https://vi%FFmeo.com/", Refused{msg::kNotALink}},
      // Control characters anywhere, before trimming.
      {"https://youtu.be/" + kVid + "\n", Refused{msg::kControlCharacter}},
      {"https://exa\tmple.com/", Refused{msg::kControlCharacter}},
      {std::string("https://vimeo.com/\0", 19), Refused{msg::kControlCharacter}},
      {"https://vimeo.com/\x7f", Refused{msg::kControlCharacter}},
      {"https://vimeo.com/\u0085", Refused{msg::kControlCharacter}},
      {"https://vimeo.com/\xff\x01", Refused{msg::kControlCharacter}},
      // X.
      {"https://x.com/someone/status/1234567890", Ok{"social_twitter__1234567890"}},
      {"https://x.com/someone/status/1234567890/video/1", Ok{"social_twitter__1234567890"}},
      {"https://twitter.com/a/status/77/video/2", Ok{"social_twitter__77_v2", 2}},
      {"https://www.x.com/a/status/77/video/20?s=1", Ok{"social_twitter__77_v20", 20}},
      {"https://mobile.twitter.com/a/status/77/video/+3", Ok{"social_twitter__77_v3", 3}},
      {"https://twitter.com/i/web/status/77", Ok{"social_twitter__77"}},
      {"https://x.com/a/status/77/photo/1", Ok{"social_twitter__77"}},
      {"https://x.com/a/status/" + std::string(30, '9'),
       Ok{"social_twitter__" + std::string(30, '9')}},
      {"https://x.com/a/status/" + std::string(31, '9'), Refused{msg::kBadXPost}},
      {"https://x.com/a/status/77x", Refused{msg::kBadXPost}},
      {"https://x.com/a/status/", Refused{msg::kBadXPost}},
      {"https://x.com/someone", Refused{msg::kBadXPost}},
      {"https://x.com/i/web/status", Refused{msg::kBadXPost}},
      {"https://x.com/a/status/77/video/21", Refused{msg::kBadVideoNumber}},
      {"https://x.com/a/status/77/video/0", Refused{msg::kBadVideoNumber}},
      {"https://x.com/a/status/77/video/+", Refused{msg::kBadVideoNumber}},
      {"https://x.com/a/status/77/video", Refused{msg::kBadVideoNumber}},
      {"https://x.com/a/status/77/video/", Refused{msg::kBadVideoNumber}},
      // Instagram.
      {"https://www.instagram.com/p/Cabc_12-x/", Ok{"social_instagram__Cabc_12-x"}},
      {"https://instagram.com/reel/R1", Ok{"social_instagram__R1"}},
      {"https://instagram.com/reels/R1?igsh=x", Ok{"social_instagram__R1"}},
      {"https://instagram.com/tv/T1/extra", Ok{"social_instagram__T1"}},
      {"https://instagram.com/someone/reel/R2/", Ok{"social_instagram__R2"}},
      {"https://instagram.com/p/" + code64, Ok{"social_instagram__" + code64}},
      {"https://instagram.com/p/" + code64 + "C", Refused{msg::kBadInstagram}},
      {"https://instagram.com/p/", Refused{msg::kBadInstagram}},
      {"https://instagram.com/stories/a/1", Refused{msg::kBadInstagram}},
      {"https://instagram.com/", Refused{msg::kBadInstagram}},
      // Any other site: fragment and tracking pairs dropped, the query re-encoded.
      {"https://vimeo.com/123?utm_source=a&b=1#frag", Ok{web("https://vimeo.com/123?b=1")}},
      {"https://vimeo.com/123?b=1&gclid=x&fbclid=y", Ok{web("https://vimeo.com/123?b=1")}},
      {"https://vimeo.com/123?", Ok{web("https://vimeo.com/123")}},
      {"https://vimeo.com/123?utm_a=1&&", Ok{web("https://vimeo.com/123")}},
      {"https://vimeo.com/123?k&x=a%20b&utm_a=1#f", Ok{web("https://vimeo.com/123?k=&x=a+b")}},
      {"https://vimeo.com/1?a=b=c&utm%5Fx=1&c~=d*&%67clid=3",
       Ok{web("https://vimeo.com/1?a=b%3Dc&c%7E=d*")}},
      {"https://vimeo.com/123?UTM_source=1&Gclid=2",
       Ok{web("https://vimeo.com/123?UTM_source=1&Gclid=2")}},
      {"https://vimeo.com/a/./b/../c", Ok{web("https://vimeo.com/a/c")}},
      {"https://vimeo.com/a/%2E%2e/b", Ok{web("https://vimeo.com/b")}},
      {"https://Vimeo.com\\a\\b", Ok{web("https://vimeo.com/a/b")}},
      {"https://vimeo.com/\u00e4 b?q=\u00e4 b", Ok{web("https://vimeo.com/%C3%A4%20b?q=%C3%A4+b")}},
      {"https://www.example.com/", Ok{web("https://www.example.com/")}},
      {"https://x.com./a/status/1", Ok{web("https://x.com./a/status/1")}},
      {"https://vimeo.com/" + long_path, Ok{web("https://vimeo.com/" + long_path)}},
  };
  // Forwards and backwards: no link's result depends on the one read before it.
  std::vector<const Case*> order;
  for (const Case& c : cases) order.push_back(&c);
  for (auto it = cases.rbegin(); it != cases.rend(); ++it) order.push_back(&*it);
  for (const Case* each : order) {
    const Case& c = *each;
    SCOPED_TRACE(c.link.substr(0, 120));
    auto got = parse_reference_link(c.link);
    auto checked = check_reference_link(c.link);
    auto quiet = reference_link_id(c.link);
    if (const Ok* ok = std::get_if<Ok>(&c.expected)) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->id, ok->id);
      EXPECT_EQ(got->playlist_item, ok->item);
      EXPECT_LE(got->id.size(), 82u);
      EXPECT_EQ(checked, std::nullopt);
      EXPECT_EQ(quiet, *got);
    } else {
      const std::string_view want = std::get<Refused>(c.expected).message;
      ASSERT_FALSE(got) << got->id;
      EXPECT_EQ(got.error(), want);
      EXPECT_EQ(checked, std::string(want));
      EXPECT_EQ(quiet, std::nullopt);
    }
  }
}

TEST(ReferenceLink, AddressesSerialiseAsTheUrlStandardWritesThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP://Example.COM", "http://example.com/"},
      {"https:example.com/a", "https://example.com/a"},
      {"https:/\\/\\example.com?x", "https://example.com/?x"},
      {"http://example.com:80/", "http://example.com/"},
      {"ws://example.com:81/", "ws://example.com:81/"},
      {"http://u:p@example.com/", "http://u:p@example.com/"},
      {"http://a@b:c@example.com/", "http://a%40b:c@example.com/"},
      {"http://example.com/a b\"<>`{}^|", "http://example.com/a%20b%22%3C%3E%60%7B%7D%5E|"},
      {"http://example.com/?a b'\"#f g`", "http://example.com/?a%20b%27%22#f%20g%60"},
      {"http://example.com/%7e/..", "http://example.com/"},
      {"http://example.com/a/.", "http://example.com/a/"},
      {"http://example.com/a/.%2E/b/%2e./c/.../.d", "http://example.com/c/.../.d"},
      {"http://a:b@example.com:81/", "http://a:b@example.com:81/"},
      {"http://u:@[::1]:81/", "http://u@[::1]:81/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://xn--4ca.com./", "http://xn--4ca.com./"},
      {"http://\u00c4.com/", "http://xn--4ca.com/"},
      {"http://a\u3002b\uff61c/", "http://a.b.c/"},
      {"http://-x_y.com/", "http://-x_y.com/"},
  };
  for (const auto& [input, serialised] : cases) {
    SCOPED_TRACE(input);
    auto url = parse_web_url(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->serialize(), serialised);
  }
}

// International labels get the A-labels of UTS-46 (non-transitional): Latin
// letters with capitals and inner hyphens, the ones that are mapped to
// another letter or refused, and the hyphen places a label may not use.
TEST(ReferenceLink, InternationalLabelsGetTheirUts46ALabels) {
  std::string many;
  for (int i = 0; i < 55; ++i) many += "\u00fc";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"b\u00fccher.de", "xn--bcher-kva.de"},
      {"B\u00dcCHER.de", "xn--bcher-kva.de"},
      {"stra\u00dfe.de", "xn--strae-oqa.de"},
      {"\u00ff\u00f6-\u00e49.de", "xn---9-via4ezb.de"},
      {"m\u00fcnchen-\u00fcber-alles.de", "xn--mnchen-ber-alles-jzbg.de"},
      {"\u00e4\u00f6\u00fc\u00df.at", "xn--zcaj8cya.at"},
      {"na\u00efve2024.fr", "xn--nave2024-v2a.fr"},
      {"\u00c0\u00c9\u00ce\u00d5\u00dc\u00dd\u00de.is", "xn--0casp2a9agh.is"},
      {many + ".de", "xn--td" + std::string(55, 'a') + ".de"},  // 61 bytes
      {"\u00b5m.de", "xn--m-lmb.de"},  // the micro sign is mapped to a Greek mu
      {"a_\u00fc.de", "xn--a_-yka.de"},
      {"-b\u00fccher.de", std::nullopt},
      {"b\u00fc--cher.de", std::nullopt},
      {"ab--\u00fc.de", std::nullopt},
  };
  for (const auto& [host, ascii] : cases) {
    SCOPED_TRACE(host);
    auto url = parse_web_url("https://" + host + "/v");
    ASSERT_EQ(url.has_value(), ascii.has_value());
    if (url) {
      EXPECT_EQ(url->host, *ascii);
    }
  }
}

TEST(ReferenceLink, NameAndNumberHelpers) {
  for (const auto& [host, local] : std::vector<std::pair<std::string, bool>>{{"localhost", true},
                                                                             {"local", true},
                                                                             {"a.b.onion", true},
                                                                             {"alocal", false},
                                                                             {"local.com", false},
                                                                             {"example.org", false},
                                                                             {"my-home", false}}) {
    EXPECT_EQ(host_in_blocklist(host), local) << host;
  }
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> numbers = {
      {"3", 3},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt}};
  for (const auto& [input, value] : numbers) EXPECT_EQ(parse_unsigned_text(input), value) << input;

  const std::vector<QueryPair> pairs = {{"utm_x", "1"},  {"a", "1"}, {"gclid", "2"},
                                        {"fbclid", "3"}, {"b", ""},  {"utm_", ""}};
  std::span<const QueryPair> rest(pairs);
  std::vector<std::string> kept;
  while (const QueryPair* p = next_kept_query_pair(rest)) kept.push_back(p->key);
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace velk::downloads
