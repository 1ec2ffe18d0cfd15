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

TEST(PercentEncode, BytesOutsideTheUnreservedSetAreEscaped) {
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("a b"), "a%20b");
  EXPECT_EQ(percent_encode("\xEA\xB0\x80"), "%EA%B0%80");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a/b?c=%"), "a%2Fb%3Fc%3D%25");
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(SanitizeFileName, ReservedAndControlCharactersOnly) {
  EXPECT_EQ(sanitize_file_name("a:b"), "a_b");
  EXPECT_EQ(sanitize_file_name("한글 이름.mp4"), "한글 이름.mp4");
  EXPECT_EQ(sanitize_file_name("a\tb"), "a_b");
  EXPECT_EQ(sanitize_file_name("\\/:*?\"<>|"), "_________");
  // U+007F and U+0085 are control characters; U+00A0 is not.
  EXPECT_EQ(sanitize_file_name("\x7f\xc2\x85\xc2\xa0"), "__\xc2\xa0");
}

TEST(SanitizeAsciiName, OneUnderscorePerCharacterAndTheLimit) {
  EXPECT_EQ(sanitize_ascii_name("장면 01.mp4", 80), "___01.mp4");
  EXPECT_EQ(sanitize_ascii_name("a-b_c.D9", 80), "a-b_c.D9");
  EXPECT_EQ(sanitize_ascii_name(std::string(100, 'x'), 80), std::string(80, 'x'));
  EXPECT_EQ(sanitize_ascii_name("가나다라", 2), "__");
  EXPECT_EQ(sanitize_ascii_name("abc", 0), "");
}

TEST(SanitizeUnicodeName, LettersDigitsAndHyphenKept) {
  EXPECT_EQ(sanitize_unicode_name("beauty.R"), "beauty_R");
  EXPECT_EQ(sanitize_unicode_name("장면-01"), "장면-01");
  EXPECT_EQ(sanitize_unicode_name("漢字 ٣Ⅻ"), "漢字_٣Ⅻ");
  EXPECT_EQ(sanitize_unicode_name("a/b:c"), "a_b_c");
}

TEST(StripPeakLevelPrefix, OnlyAtTheStart) {
  EXPECT_EQ(strip_peak_level_prefix("lavfi.astats.Overall.Peak_level=-3.5"), "-3.5");
  EXPECT_EQ(strip_peak_level_prefix("lavfi.astats.Overall.Peak_level="), "");
  EXPECT_EQ(strip_peak_level_prefix("  lavfi.astats.Overall.Peak_level=-3.5"), std::nullopt);
  EXPECT_EQ(strip_peak_level_prefix("lavfi.astats.Overall.Peak_level"), std::nullopt);
}

}  // namespace
}  // namespace velk::date
