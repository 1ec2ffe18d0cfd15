// Semantic-version parsing and precedence.

#include "net/semver.hpp"

#include <gtest/gtest.h>

namespace velk::net {
namespace {

// Leading zeros are refused in the three numbers and in numeric pre-release parts ("02.0.8",
// "2.0.8-01") but allowed in build metadata ("+001"). The largest accepted number is
// 18446744073709551615, the top of an unsigned 64-bit integer; one more fails instead of wrapping.
TEST(SemVer, ParsesOnlyTheStrictForm) {
  for (const char* good : {"0.0.0", "2.0.8", "2.0.8-beta.1", "1.0.0-0.3.7", "1.0.0-x-y.z--",
                           "1.0.0+001", "1.0.0-rc.1+build.5", "18446744073709551615.0.0"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(parse_semver(good));
  }
  for (const char* bad : {"", "v2.0.8", "2.0", "2.0.8.1", " 2.0.8", "2.0.8 ", "02.0.8", "2.00.8",
                          "2.0.8-", "2.0.8-01", "2.0.8-a..b", "2.0.8+", "2.0.8+a_b", "2.0.-1",
                          "18446744073709551616.0.0", "2.0.8-β"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semver(bad));
  }
}

TEST(SemVer, PrecedenceOrder) {
  // Each lower than the next (the standard's own example chain, then more).
  const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.1",        "1.1.0",         "2.0.8-beta.1",     "2.0.8",
                         "2.0.9",        "10.0.0"};
  // Compares each neighbouring pair in both directions, so a comparison that always answers "less"
  // fails as well. The 14 entries make 13 pairs.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
    EXPECT_TRUE(compare_precedence(*parse_semver(chain[i]), *parse_semver(chain[i + 1])) < 0);
    EXPECT_TRUE(compare_precedence(*parse_semver(chain[i + 1]), *parse_semver(chain[i])) > 0);
  }
  // Build metadata has no part in precedence.
  EXPECT_TRUE(compare_precedence(*parse_semver("2.0.8+a"), *parse_semver("2.0.8+b")) == 0);
  // Both pre-release numbers exceed 64 bits. Compared as text, '9' would sort above '1' and
  // reverse the order.
  EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0-99999999999999999999"),
                                 *parse_semver("1.0.0-100000000000000000000")) < 0);
}

}  // namespace
}  // namespace velk::net
