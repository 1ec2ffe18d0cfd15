/*
 * Checks that a Result holds either a value or a text message, read through its truth test, *,
 * error() and value_or(); half() gives both outcomes by refusing odd numbers.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

namespace velk {
namespace {

Result<int> half(int v) {
  if (v % 2 != 0) return fail("odd");
  return v / 2;
}

TEST(Result, CarriesValueOrMessage) {
  auto a = half(4);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 2);
  auto b = half(3);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "odd");
  EXPECT_EQ(b.value_or(-1), -1);
}

TEST(Result, StringValueIsNotMistakenForError) {
  // Value and message are both text here, so only fail() may mark the error; a plain string must
  // count as success.
  Result<std::string> s = std::string("value");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "value");
  Result<std::string> e = fail("message");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "message");
}

TEST(Result, VoidResult) {
  Result<void> good = ok();
  EXPECT_TRUE(good);
  Result<void> bad = fail("no");
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no");
}

}  // namespace
}  // namespace velk
