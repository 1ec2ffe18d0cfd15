// URL parsing, normalisation, resolution, origins and the loopback rule.

#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velk::net {
namespace {

// A default port disappears from text() while port() still reports it: ":443" on https is dropped,
// yet the port reads 443. Short and hexadecimal IPv4 forms become four decimal parts, "a/../b"
// collapses to "b", and an IPv6 host keeps its brackets.
TEST(Url, ParsingNormalises) {
  const struct {
    const char* in;
    const char* text;
    const char* host;
    std::uint32_t port;
  } cases[] = {
      {"HTTPS://Updates.Invalid", "https://updates.invalid/", "updates.invalid", 443},
      {"https://updates.invalid:443/a/../b?q=1", "https://updates.invalid/b?q=1", "updates.invalid",
       443},
      {"http://127.1:80/x", "http://127.0.0.1/x", "127.0.0.1", 80},
      {"http://0x7f.0.0.1:8080/x", "http://127.0.0.1:8080/x", "127.0.0.1", 8080},
      {"http://[0:0::1]:9/x", "http://[::1]:9/x", "[::1]", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Url> u = parse_url(c.in);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->text(), c.text);
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
  }
  EXPECT_EQ(parse_url("https://h.invalid/m.json?x=1")->text_without_query(),
            "https://h.invalid/m.json");
  // The explicit length keeps the NUL: 18 characters of URL plus the NUL make 19. Built from the
  // bare literal, the string would stop before the NUL and parse as a valid URL.
  EXPECT_FALSE(parse_url(std::string("https://h.invalid/\0x", 19)));
  EXPECT_FALSE(parse_url("/relative"));
}

TEST(Url, QueryFragmentAndUserAreSeenEvenWhenEmpty) {
  const struct {
    const char* in;
    bool query, fragment, user, password;
  } cases[] = {
      {"https://h.invalid/", false, false, false, false},
      {"https://h.invalid/?", true, false, false, false},
      {"https://h.invalid/#", false, true, false, false},
      {"https://h.invalid/#a?b", false, true, false, false},
      {"https://@h.invalid/", false, false, true, false},
      {"https://:pw@h.invalid/", false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Url> u = parse_url(c.in);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->has_query(), c.query);
    EXPECT_EQ(u->has_fragment(), c.fragment);
    EXPECT_EQ(u->has_user(), c.user);
    EXPECT_EQ(u->has_password(), c.password);
  }
}

// The base's last segment and query are replaced: "d.json" against /a/b/c.json?x=1 gives
// /a/b/d.json. A reference starting with "//" keeps only the scheme, and a full URL ignores the
// base.
TEST(Url, ResolvesAgainstTheAnsweringAddress) {
  const Url base = *parse_url("https://h.invalid/a/b/c.json?x=1");
  const struct {
    const char* ref;
    const char* text;
  } cases[] = {
      {"d.json", "https://h.invalid/a/b/d.json"},
      {"../d.json?y", "https://h.invalid/a/d.json?y"},
      {"/root.json", "https://h.invalid/root.json"},
      {"//other.invalid:8443/x", "https://other.invalid:8443/x"},
      {"http://127.0.0.1/x", "http://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    const Result<Url> u = resolve_url(base, c.ref);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->text(), c.text);
  }
  EXPECT_TRUE(resolve_url(base, "#frag")->has_fragment());
  // The unclosed bracket makes the reference itself invalid; resolving reports that as an error
  // and does not fall back to the base.
  EXPECT_FALSE(resolve_url(base, "http://[::1/x"));
}

// Origins are compared after normalising, so upper case and an explicit :443 make no difference,
// nor do path and query. With http on port 443 the port agrees and the scheme alone separates the
// two.
TEST(Url, OriginIsSchemeHostAndPort) {
  const Url a = *parse_url("https://h.invalid/x");
  EXPECT_TRUE(same_origin(a, *parse_url("HTTPS://H.invalid:443/y?z")));
  EXPECT_FALSE(same_origin(a, *parse_url("https://h.invalid:444/x")));
  EXPECT_FALSE(same_origin(a, *parse_url("http://h.invalid:443/x")));
  EXPECT_FALSE(same_origin(a, *parse_url("https://g.invalid/x")));
}

TEST(Url, LoopbackRuleTakesIpLiteralsOnly) {
  const struct {
    const char* in;
    bool allowed;
  } cases[] = {
      {"https://h.invalid/", true},         {"http://127.0.0.1:1/", true},
      {"http://127.255.0.9/", true},        {"http://[::1]/", true},
      {"http://localhost/", false},         {"http://localhost./", false},
      {"http://128.0.0.1/", false},         {"http://10.0.0.1/", false},
      {"http://127.0.0.1.invalid/", false}, {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::1%25lo]/", false},        {"https://u@h.invalid/", false},
      {"ftp://h.invalid/", false},          {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<Url> u = parse_url(c.in);
    // A URL that does not parse counts as not allowed, and the check of u first keeps an error
    // result from being dereferenced.
    EXPECT_EQ(u && is_https_or_loopback(*u), c.allowed);
  }
}

TEST(Url, CopiesOwnTheirHandle) {
  Url copy;
  {
    // original ends with this block, so a copy that merely shared its handle would be left
    // dangling. Resolving against the copy afterwards makes real use of that handle.
    const Url original = *parse_url("https://h.invalid/a");
    copy = original;
  }
  ASSERT_TRUE(copy.valid());
  EXPECT_EQ(resolve_url(copy, "b")->text(), "https://h.invalid/b");
}

}  // namespace
}  // namespace velk::net
