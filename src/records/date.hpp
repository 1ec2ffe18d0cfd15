#pragma once
// Small pure text and time helpers: the time-stamp form of reports and API
// answers, URL path-segment encoding, the three file-name sanitizers and the
// prefix test of an audio-level line. None keeps state and none fails; all
// may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::date {

// The first second of the year 10000; from here on format_iso_utc gives "".
inline constexpr std::uint64_t kFirstUnformattableSecond = 253402300800ULL;

// Unix seconds as "YYYY-MM-DDTHH:MM:SS.000Z" (UTC, proleptic Gregorian, no
// leap seconds); empty text from kFirstUnformattableSecond on.
std::string format_iso_utc(std::uint64_t seconds);

// Percent-encodes the UTF-8 bytes of `text` for a URL path segment: ASCII
// letters, digits and "-._~" are copied, every other byte is "%XX" (upper case).
std::string percent_encode(std::string_view text);

// Replaces every control character (U+0000-U+001F, U+007F-U+009F) and each of
// \ / : * ? " < > | by "_"; everything else is kept, so the character count
// stays the same. Invalid UTF-8 bytes come out as U+FFFD, one per byte run.
std::string sanitize_file_name(std::string_view text);

// The first `max_chars` characters of `text`, with every character other than
// ASCII letters, digits and "._-" replaced by one "_". The result is ASCII.
std::string sanitize_ascii_name(std::string_view text, std::size_t max_chars);

// Keeps characters that are alphabetic or numeric in the Unicode sense and
// "-"; every other character ("." and spaces included) becomes "_".
std::string sanitize_unicode_name(std::string_view text);

// The rest of `line` after a leading "lavfi.astats.Overall.Peak_level=", or
// nullopt when the line does not begin with it. The view points into `line`.
std::optional<std::string_view> strip_peak_level_prefix(std::string_view line);

}  // namespace velk::date
