#include "records/date.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velk::date {

namespace {

constexpr std::string_view kPeakLevelPrefix = "lavfi.astats.Overall.Peak_level=";

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t z) {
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

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

}  // namespace

std::string format_iso_utc(std::uint64_t seconds) {
  if (seconds >= kFirstUnformattableSecond) return {};
  const CivilDate date = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", date.year, date.month, date.day,
                     (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_ascii_alnum(b) || b == '-' || b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string sanitize_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text::to_utf32(text)) {
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    const bool reserved = cp == '\\' || cp == '/' || cp == ':' || cp == '*' || cp == '?' ||
                          cp == '"' || cp == '<' || cp == '>' || cp == '|';
    if (control || reserved) {
      out += '_';
    } else {
      text::append_utf8(out, cp);
    }
  }
  return out;
}

std::string sanitize_ascii_name(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t taken = 0;
  for (const char32_t cp : text::to_utf32(text)) {
    if (taken++ == max_chars) break;
    const bool keep = is_ascii_alnum(cp) || cp == '.' || cp == '_' || cp == '-';
    out += keep ? static_cast<char>(cp) : '_';
  }
  return out;
}

std::string sanitize_unicode_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text::to_utf32(text)) {
    if (cp == '-' || text::is_alphanumeric(cp)) {
      text::append_utf8(out, cp);
    } else {
      out += '_';
    }
  }
  return out;
}

std::optional<std::string_view> strip_peak_level_prefix(std::string_view line) {
  if (!line.starts_with(kPeakLevelPrefix)) return std::nullopt;
  return line.substr(kPeakLevelPrefix.size());
}

}  // namespace velk::date
