#pragma once
// The time-stamp form of reports and API answers: Unix seconds as an ISO 8601
// UTC text. Pure; any thread.

#include <cstdint>
#include <string>

namespace velk::date {

// The first second of the year 10000; from here on format_iso_utc gives "".
inline constexpr std::uint64_t kFirstUnformattableSecond = 253402300800ULL;

// Unix seconds as "YYYY-MM-DDTHH:MM:SS.000Z" (UTC, proleptic Gregorian, no
// leap seconds); empty text from kFirstUnformattableSecond on.
std::string format_iso_utc(std::uint64_t seconds);

}  // namespace velk::date
