/*
 * Checks that seconds since 1970 become UTC text with zero milliseconds, at leap days, a century
 * year and the upper limit.
 */
#include "records/date.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velk::date {
namespace {

TEST(FormatIsoUtc, CalendarBoundaries) {
  struct Case {
    std::uint64_t seconds;
    const char* want;
  };
  // 253402300799 is the last second of year 9999; one more gives an empty string, not a five-digit
  // year.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400, "2000-02-29T00:00:00.000Z"},
      {951868799, "2000-02-29T23:59:59.000Z"},
      {951868800, "2000-03-01T00:00:00.000Z"},
      {4107542399, "2100-02-28T23:59:59.000Z"},  // 2100 is no leap year
      {4107542400, "2100-03-01T00:00:00.000Z"},
      {1700000000, "2023-11-14T22:13:20.000Z"},
      {253402300799, "9999-12-31T23:59:59.000Z"},
      {253402300800, ""},
      {UINT64_MAX, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_iso_utc(c.seconds), c.want);
  }
}

}  // namespace
}  // namespace velk::date
