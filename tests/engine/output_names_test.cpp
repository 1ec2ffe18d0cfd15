/*
 * Checks how free text is turned into names fit for files and outputs. One function applies one of
 * three character rules, optionally with a length limit, and a second one builds whole output
 * names with a fallback.
 */
#include "engine/output_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velk {
namespace {

std::string fs_name(std::string_view text) { return sanitize_name(text, NameChars::FileSystem); }
std::string ascii_name(std::string_view text, std::size_t max_chars) {
  return sanitize_name(text, NameChars::Ascii, max_chars);
}
std::string letters_digits(std::string_view text) {
  return sanitize_name(text, NameChars::LettersDigits);
}

TEST(SanitizeName, FileSystemRuleReplacesReservedAndControlCharactersOnly) {
  EXPECT_EQ(fs_name("a:b"), "a_b");
  EXPECT_EQ(fs_name("한글 이름.mp4"), "한글 이름.mp4");
  EXPECT_EQ(fs_name("a\tb"), "a_b");
  // Nine reserved characters give nine underscores; neighbours are not merged into one.
  EXPECT_EQ(fs_name("\\/:*?\"<>|"), "_________");
  // U+007F and U+0085 are control characters; U+00A0 is not.
  EXPECT_EQ(fs_name("\x7f\xc2\x85\xc2\xa0"), "__\xc2\xa0");
}

TEST(SanitizeName, AsciiRuleOneUnderscorePerCharacterAndTheLimit) {
  // Two Hangul characters and the space each become one underscore, however many bytes they take.
  EXPECT_EQ(ascii_name("장면 01.mp4", 80), "___01.mp4");
  EXPECT_EQ(ascii_name("a-b_c.D9", 80), "a-b_c.D9");
  EXPECT_EQ(ascii_name(std::string(100, 'x'), 80), std::string(80, 'x'));
  // The limit counts characters, not bytes: the first two of four are kept.
  EXPECT_EQ(ascii_name("가나다라", 2), "__");
  EXPECT_EQ(ascii_name("abc", 0), "");
}

TEST(SanitizeName, LettersDigitsRuleKeepsLettersDigitsAndHyphen) {
  EXPECT_EQ(letters_digits("beauty.R"), "beauty_R");
  EXPECT_EQ(letters_digits("장면-01"), "장면-01");
  // Letters and digits of any script stay, the Roman numeral character included; the space does
  // not.
  EXPECT_EQ(letters_digits("漢字 ٣Ⅻ"), "漢字_٣Ⅻ");
  EXPECT_EQ(letters_digits("a/b:c"), "a_b_c");
}

TEST(SanitizeOutputName, Table) {
  // "a:b?. " first becomes "a_b_. ", then loses its trailing dot and space. If nothing is left,
  // "converted" is used. A leading dot stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "converted"},  {"   ", "converted"},   {". . .", "converted"}, {"a:b?. ", "a_b_"},
      {".lead", ".lead"}, {"shot 01", "shot 01"}, {"x/y\\z", "x_y_z"}};
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(sanitize_output_name(in), out);
  }
}

}  // namespace
}  // namespace velk
