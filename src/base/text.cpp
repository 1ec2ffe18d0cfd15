/*
 * Handles UTF-8 text, parses and formats numbers, and quotes strings, without shared mutable
 * state. The functions that read code points step through one decoder, which consumes at least one
 * byte per call, so they finish on malformed input and agree on where a bad sequence ends. Parsing
 * checks the form of the text by hand before std::from_chars converts it. The Unicode module is
 * called only for text or code points beyond ASCII.
 */
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/unicode_rules.hpp"

namespace velk::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One decoding step: the code point at `s[i]` (U+FFFD for an invalid
// sequence) and the number of bytes it takes. An invalid sequence is the
// longest prefix that could still begin a valid one, or one byte when
// nothing could.
struct Step {
  char32_t cp;
  std::size_t len;
  // Tells a U+FFFD really present in the text from one that stands for bad bytes.
  bool valid;
};

// Needs i < s.size(). For E2 82 41 it reports an invalid sequence of two bytes, so the next step
// reads the "A" on its own.
Step decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  // Bounds for the second byte only; some lead bytes narrow them below, and later bytes take the
  // full 80 to BF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong forms,
    // and by F5 and above.
    return {kReplacement, 1, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // A sequence cut off by the end of the text counts as one invalid step over the bytes that are
    // there.
    if (i + len >= s.size()) return {kReplacement, len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, len, false};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds only `a`, so `b` must be given in lower case.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Whether `s` (without a sign) is digits with an optional point (at least
// one digit in all) and an optional exponent. Sets `lead_exp` to the decimal
// exponent of the first non-zero digit (0 when all digits are zero), which
// tells an overflow from an underflow when the conversion is out of range.
bool check_decimal_body(std::string_view s, long long& lead_exp) {
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  long long first_nonzero = std::numeric_limits<long long>::min();  // position, 0 = units
  while (i < s.size() && is_digit(s[i])) {
    if (first_nonzero == std::numeric_limits<long long>::min() && s[i] != '0') {
      first_nonzero = static_cast<long long>(int_digits);
    }
    ++int_digits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      ++frac_digits;
      if (first_nonzero == std::numeric_limits<long long>::min() && s[i] != '0') {
        // For "0.05" the 5 is at position 2 with one integer digit, so lead_exp becomes 1 - 1 - 2
        // = -2.
        first_nonzero = static_cast<long long>(int_digits + frac_digits) - 1;
      }
      ++i;
    }
  }
  if (int_digits + frac_digits == 0) return false;
  long long exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) return false;
    while (i < s.size() && is_digit(s[i])) {
      // Further digits are checked but no longer added once the value reaches a thousand million,
      // so a very long exponent can't overflow and is still far outside any float's range.
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  // Anything left over makes the text invalid, such as a trailing space or the "x" in "1ex".
  if (i != s.size()) return false;
  if (first_nonzero == std::numeric_limits<long long>::min()) {
    lead_exp = 0;
  } else {
    // The first non-zero digit at position p (0 = first digit of the
    // integer part, the fraction's digits following on) has decimal weight
    // int_digits - 1 - p.
    lead_exp = static_cast<long long>(int_digits) - 1 - first_nonzero + exp;
  }
  return true;
}

template <class F>
std::optional<F> parse_float(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  }
  if (iequals_ascii(body, "nan")) {
    const F nan = std::numeric_limits<F>::quiet_NaN();
    return negative ? -nan : nan;
  }
  long long lead_exp = 0;
  // from_chars alone would stop quietly at the first character it can't use and would accept the
  // second sign in "+-1"; this check refuses both.
  if (!check_decimal_body(body, lead_exp)) return std::nullopt;
  F value{};
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars reports the same error for too large and too small, so the leading exponent
  // decides: "1e400" gives infinity and "1e-400" gives zero.
  if (ec == std::errc::result_out_of_range) {
    value = lead_exp > 0 ? std::numeric_limits<F>::infinity() : F(0);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" gives negative zero and "-1e400" negative infinity.
  return negative ? -value : value;
}

template <class U>
std::optional<U> parse_whole(std::string_view s) {
  // One leading "+" is allowed; a "-" fails the digit test, even in "-0".
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  U value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  // Too large a number gives nullopt rather than wrapping: 4294967296 does not fit 32 bits.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string non_finite_text(double v) {
  // NaN is tested first because it compares false with zero and would otherwise come out as "inf".
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: one bad byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step st = decode_at(bytes, i);
    if (st.valid) {
      out.append(bytes.substr(i, st.len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.len;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Step st = decode_at(bytes, i);
    if (!st.valid) return false;
    i += st.len;
  }
  return true;
}

std::u32string to_utf32(std::string_view utf8) {
  std::u32string out;
  // An upper bound, since each code point takes at least one byte.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step st = decode_at(utf8, i);
    out.push_back(st.cp);
    i += st.len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps what is appended
  // valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

// Counts an invalid sequence as one character, so the result equals the length of to_utf32 for the
// same bytes.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    i += decode_at(utf8, i).len;
    ++n;
  }
  return n;
}

// The code points with Unicode's White_Space property; the zero-width space U+200B is not one of
// them.
bool is_unicode_whitespace(char32_t cp) {
  // clang-format off
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
  // clang-format on
}

std::string_view trim_start(std::string_view utf8) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step st = decode_at(utf8, i);
    if (!st.valid || !is_unicode_whitespace(st.cp)) break;
    i += st.len;
  }
  return utf8.substr(i);
}

// Reads from the front, as the decoder only goes forward, and remembers where the last non-blank
// character ended: " a b  " gives end 4. Text that is all whitespace leaves end at 0. The result
// is a view into the caller's text, which must outlive it.
std::string_view trim_end(std::string_view utf8) {
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step st = decode_at(utf8, i);
    i += st.len;
    if (!st.valid || !is_unicode_whitespace(st.cp)) end = i;
  }
  return utf8.substr(0, end);
}

std::string_view trim(std::string_view utf8) { return trim_end(trim_start(utf8)); }

std::vector<std::string_view> split_whitespace(std::string_view utf8) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Step st = decode_at(utf8, i);
    const bool ws = st.valid && is_unicode_whitespace(st.cp);
    // A piece closes at the first blank after it. Further blanks find no open piece, so "a  b"
    // gives "a" and "b" with no empty one between; the last piece is closed after the loop. The
    // pieces point into `utf8`.
    if (ws && start != std::string_view::npos) {
      out.push_back(utf8.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += st.len;
  }
  if (start != std::string_view::npos) out.push_back(utf8.substr(start));
  return out;
}

// True for an empty text. The vertical tab is not accepted here, though is_unicode_whitespace has
// it.
bool is_ascii_whitespace_only(std::string_view bytes) {
  for (char c : bytes) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

// Full lower-casing of plain ASCII is ASCII lower-casing: such text never
// needs the Unicode library loaded.
std::string to_lower(std::string_view utf8) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Bad bytes are replaced first, so text with other than ASCII in it comes back with U+FFFD in
  // their place.
  return ascii ? ascii_lower(utf8) : unicode::lower_case(lossy_utf8(utf8));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  return unicode::is_alphanumeric(cp);
}

std::optional<double> parse_decimal(std::string_view s) { return parse_float<double>(s); }

// Converts straight to float, because going through double could round twice. The range is float's
// too: "1e39" is infinity here but finite in parse_decimal.
std::optional<float> parse_decimal_f32(std::string_view s) { return parse_float<float>(s); }

std::optional<std::uint32_t> parse_whole_u32(std::string_view s) {
  return parse_whole<std::uint32_t>(s);
}

std::optional<std::uint64_t> parse_whole_u64(std::string_view s) {
  return parse_whole<std::uint64_t>(s);
}

std::string format_fixed(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite_text(v);
  if (decimals < 0) decimals = 0;
  // 309 integer digits at most, the sign, the point and the decimals.
  std::string buf(static_cast<std::size_t>(decimals) + 320, '\0');
  auto [ptr, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return non_finite_text(v);
  buf.resize(static_cast<std::size_t>(ptr - buf.data()));
  return buf;
}

std::string format_shortest(double v) {
  if (!std::isfinite(v)) return non_finite_text(v);
  // Enough for plain notation at both extremes: the largest double has 309 integer digits, and
  // 5e-324 takes 326 characters before any sign.
  char buf[400];
  // Without a precision, to_chars writes the fewest digits that read back as the same double; the
  // fixed format keeps exponents out, so 1e21 is written with all its zeros.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return non_finite_text(v);
  return std::string(buf, ptr);
}

// The JSON library keeps a whole number recognisable as a float, "1.0", and writes null for NaN
// and infinities.
std::string format_json_float(double v) { return nlohmann::json(v).dump(); }

std::string quoted(std::string_view text, QuoteStyle style) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool debug = style == QuoteStyle::debug;
  // The escapes are all ASCII, so the lossy text can be read byte by byte.
  const std::string lossy = debug ? lossy_utf8(text) : std::string();
  // Only the debug style repairs bad UTF-8; the json style passes bytes from 0x80 up through
  // unchanged.
  const std::string_view bytes = debug ? std::string_view(lossy) : text;
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  for (const char ch : bytes) {
    // Must be unsigned: where char is signed, bytes from 0x80 up would be negative and fall under
    // the c < 0x20 tests.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (style == QuoteStyle::json && c == '\b') {
      out += "\\b";
    } else if (style == QuoteStyle::json && c == '\f') {
      out += "\\f";
    } else if (debug && c == 0) {
      out += "\\0";
    } else if (debug && (c < 0x20 || c == 0x7F)) {
      out += "\\u{";
      if (c >= 0x10) out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      out += "}";
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace velk::text
