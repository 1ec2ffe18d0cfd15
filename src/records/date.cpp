/*
 * Formats Unix seconds as UTC text by splitting them into whole days, which become a calendar
 * date, and the seconds left within the day.
 */
#include "records/date.hpp"

#include <fmt/format.h>

namespace velk::date {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t z) {
  // Shifts to years that start in March, so a leap day comes last. Day 11016 becomes 730484: era
  // 4, doe 146096, yoe 399, doy 365, mp 11, which gives 2000-02-29.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

std::string format_iso_utc(std::uint64_t seconds) {
  // Tested first, so the year fits the four digits of the format.
  if (seconds >= kFirstUnformattableSecond) return {};
  const CivilDate date = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", date.year, date.month, date.day,
                     (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

}  // namespace velk::date
