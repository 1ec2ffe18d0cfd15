#include "base/redaction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velk::redaction::redact_json_strings;
using velk::redaction::redact_text;

constexpr const char* kHome = "/home/alice";

struct Case {
  const char* text;
  const char* expected;
};

// Reports once carried links, header values and credentials word for word.
TEST(Redaction, TextsOfLinksHeadersAndCredentials) {
  const Case cases[] = {
      // URLs: user-info, credential parameters in query and fragment, any case.
      {"https://example.org/v?token=SECRET123", "https://example.org/v?token=[redacted]"},
      {"get https://bob:pw@example.org:8443/x?a=1 done",
       "get https://[redacted]@example.org:8443/x?a=1 done"},
      {"https://h.invalid/"
       "p?id=7&Sig=abc&X-Amz-Signature=def&api_key=k1;session=s#access_token=t&x=1",
       "https://h.invalid/p?id=7&Sig=[redacted]&X-Amz-Signature=[redacted]&api_key=[redacted];"
       "session=[redacted]#access_token=[redacted]&x=1"},
      {"'http://u@127.0.0.1/?PASSWORD=p&Code=c&AUTH=a&secret=s&KEY=k'",
       "'http://[redacted]@127.0.0.1/?PASSWORD=[redacted]&Code=[redacted]&AUTH=[redacted]&"
       "secret=[redacted]&KEY=[redacted]'"},
      // Parameters that only look alike stay.
      {"https://h.invalid/watch?v=abc&monkey=1&keyframes=2&list=PL1",
       "https://h.invalid/watch?v=abc&monkey=1&keyframes=2&list=PL1"},
      // Headers, as sent, as logged in JSON, in any case.
      {"Authorization: Bearer eyJhbGciOi.x.y", "Authorization: [redacted]"},
      {"[debug] proxy-authorization: Basic dXNlcjpwYXNz\r",
       "[debug] proxy-authorization: [redacted]\r"},
      {"{\"Cookie\": \"sid=1; theme=dark\", \"Accept\": \"*/*\"}",
       "{\"Cookie\": \"[redacted]\", \"Accept\": \"*/*\"}"},
      {"< SET-COOKIE: sid=42; Path=/; HttpOnly", "< SET-COOKIE: [redacted]"},
      {"cookie=abc", "cookie=[redacted]"},
      // Bearer and Basic credentials anywhere in a line.
      {"retrying with bearer abc.def-ghi after 401", "retrying with bearer [redacted] after 401"},
      {"using Basic Zm9vOmJhcg== for the proxy", "using Basic [redacted] for the proxy"},
      // Words that merely hold a header name or a scheme word stay.
      {"Cookies were cleared; basicity=3; Bearers", "Cookies were cleared; basicity=3; Bearers"},
      // The home folder as a whole path only.
      {"/home/alice/Videos/clip.mp4 and /home/alice", "~/Videos/clip.mp4 and ~"},
      {"/home/alicea/x /srv/home/alice/y", "/home/alicea/x /srv/home/alice/y"},
      // Plain log lines pass as they are.
      {"frame=  120 fps= 60 q=28.0 size=    512kB time=00:00:02.00",
       "frame=  120 fps= 60 q=28.0 size=    512kB time=00:00:02.00"},
      // Several lines: each is read on its own.
      {"Authorization: x\nkeep me\nhttps://h.invalid/?token=t",
       "Authorization: [redacted]\nkeep me\nhttps://h.invalid/?token=[redacted]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_text(c.text, kHome), c.expected);
  }
  // No home, a root or relative home: nothing is taken for it.
  for (const char* home : {"", "/", "home/alice"}) {
    SCOPED_TRACE(home);
    EXPECT_EQ(redact_text("/home/alice/x", home), "/home/alice/x");
  }
  EXPECT_EQ(redact_text("/home/alice/x", "/home/alice/"), "~/x");
}

TEST(Redaction, EveryStringOfAJsonValueKeysStay) {
  nlohmann::json v = {{"arguments", {"--url", "https://h.invalid/v?token=SECRET"}},
                      {"nested", {{"Authorization: x", "Authorization: Bearer SECRET"}}},
                      {"count", 3}};
  redact_json_strings(v, kHome);
  EXPECT_EQ(v.dump(),
            nlohmann::json({{"arguments", {"--url", "https://h.invalid/v?token=[redacted]"}},
                            {"nested", {{"Authorization: x", "Authorization: [redacted]"}}},
                            {"count", 3}})
                .dump());
}

}  // namespace
