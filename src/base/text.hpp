#pragma once
// Text helpers shared by every module: UTF-8 handling, Unicode classes,
// the number grammar of the program's text fields and number formatting.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::text {

// Bytes as UTF-8, every invalid sequence replaced by U+FFFD (the maximal
// subpart rule, as every mainstream decoder does).
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Decodes valid UTF-8 into code points; invalid bytes become U+FFFD.
std::u32string to_utf32(std::string_view utf8);
std::string to_utf8(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);
// Number of code points, each invalid sequence counting one (the length of
// to_utf32(utf8)).
std::size_t char_count(std::string_view utf8);
// How quoted() writes a string. Every style escapes '"' and '\\' and writes
// tab, CR and LF as \t, \r and \n; they differ in the other control bytes.
enum class QuoteStyle {
  // A JSON string as a serializer writes it: \b and \f too, the other
  // control bytes as \u00xx (lowercase); every other byte as it is.
  json,
  // A JSON string as the reader's messages quote a value: the other control
  // bytes (\b and \f included) as \u00xx; every other byte as it is.
  json_message,
  // As a debug printer quotes a path: NUL as \0, the other control
  // characters and DEL as \u{x} (lowercase hex, no leading zeros); invalid
  // UTF-8 becomes U+FFFD.
  debug,
};

// The text in double quotes, escaped in `style`.
std::string quoted(std::string_view text, QuoteStyle style);

// Unicode White_Space (the property's 25 code points).
bool is_unicode_whitespace(char32_t cp);
// Trims Unicode white space at both ends / at the start / at the end.
std::string_view trim(std::string_view utf8);
std::string_view trim_start(std::string_view utf8);
std::string_view trim_end(std::string_view utf8);
// Splits at runs of Unicode white space, dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view utf8);
// ASCII white space: tab, line feed, form feed, carriage return, space.
bool is_ascii_whitespace_only(std::string_view bytes);

// Full Unicode lower-casing (ICU), as used for searches and name matching.
std::string to_lower(std::string_view utf8);
// ASCII-only lower-casing.
std::string ascii_lower(std::string_view s);
// Alphabetic or numeric in the Unicode sense (letters of any script, Nd/Nl/No).
bool is_alphanumeric(char32_t cp);

// Decimal number grammar: optional sign, digits with an optional point
// (at least one digit in all: "5." and ".5" are numbers, "." is not),
// optional exponent ("e"/"E", optional sign, digits), or inf/infinity/nan in
// any case. No trimming, no hex, no locale. Values beyond the type's range
// read as infinity, values below its smallest as zero. nullopt when the text
// is not a number.
std::optional<double> parse_decimal(std::string_view s);
std::optional<float> parse_decimal_f32(std::string_view s);
// Whole numbers: optional "+", then ASCII digits only, within the width.
std::optional<std::uint32_t> parse_whole_u32(std::string_view s);
std::optional<std::uint64_t> parse_whole_u64(std::string_view s);

// Fixed notation with `decimals` digits after the point ("%.6f"), rounded
// from the exact binary value (ties to even), independent of the C locale.
// Non-finite values give "NaN", "inf", "-inf".
std::string format_fixed(double v, int decimals);
// The shortest text that reads back as the same double, never with an
// exponent (1 -> "1", 29.97 -> "29.97", 0.1 -> "0.1"); "NaN", "inf", "-inf".
std::string format_shortest(double v);
// As the JSON writer (nlohmann) prints a float: shortest round trip, whole
// values with ".0" ("1.0"), exponent form outside its range ("1e-05");
// non-finite values give "null".
std::string format_json_float(double v);

}  // namespace velk::text
