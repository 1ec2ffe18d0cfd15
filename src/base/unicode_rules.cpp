/*
 * Lower-cases text and classifies single code points through ICU, which takes strings as UTF-16,
 * so text is converted both ways.
 */
#include "base/unicode_rules.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace velk::unicode {

std::string lower_case(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the result independent of the user's language, so "I" becomes "i" under
  // a Turkish locale too.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_alphabetic(char32_t cp) {
  return cp <= 0x10FFFF && u_isUAlphabetic(static_cast<UChar32>(cp));
}

bool is_alphanumeric(char32_t cp) {
  if (cp > 0x10FFFF) return false;
  const auto c = static_cast<UChar32>(cp);
  if (is_alphabetic(cp)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace velk::unicode
