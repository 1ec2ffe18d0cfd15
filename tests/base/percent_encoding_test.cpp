/*
 * Checks that percent_encode works byte by byte, keeping ASCII letters, digits and "-._~" and
 * writing the other bytes tried as uppercase hex.
 */
#include "base/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

TEST(PercentEncode, BytesOutsideTheUnreservedSetAreEscaped) {
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("a b"), "a%20b");
  EXPECT_EQ(percent_encode("\xEA\xB0\x80"), "%EA%B0%80");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a/b?c=%"), "a%2Fb%3Fc%3D%25");
  // The explicit length keeps the NUL byte, where a plain literal would end.
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

}  // namespace
}  // namespace velk
