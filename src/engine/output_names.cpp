/*
 * Turns free text into names by decoding it to code points, testing each against the chosen
 * character rule and encoding the result again as UTF-8. sanitize_output_name adds the clean-up a
 * file name needs: "a/b. ." becomes "a_b. ." and then "a_b", while "..." ends up empty and takes
 * the fallback.
 */
#include "engine/output_names.hpp"

#include "base/text.hpp"

namespace velk {

namespace {

bool is_ascii_alnum(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
}

bool keeps(NameChars rule, char32_t cp) {
  switch (rule) {
    case NameChars::FileSystem: {
      const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
      const bool reserved = cp == '\\' || cp == '/' || cp == ':' || cp == '*' || cp == '?' ||
                            cp == '"' || cp == '<' || cp == '>' || cp == '|';
      return !control && !reserved;
    }
    case NameChars::Ascii:
      return is_ascii_alnum(cp) || cp == '.' || cp == '_' || cp == '-';
    case NameChars::LettersDigits:
      return cp == '-' || text::is_alphanumeric(cp);
  }
  return false;
}

}  // namespace

std::string sanitize_name(std::string_view text, NameChars keep, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size());
  std::size_t taken = 0;
  for (const char32_t cp : text::to_utf32(text)) {
    // Counts code points, not bytes, so a cut never splits a character. Refused ones count too and
    // are not merged: "a::b" gives "a__b".
    if (taken++ == max_chars) break;
    if (keeps(keep, cp)) {
      text::append_utf8(out, cp);
    } else {
      out += '_';
    }
  }
  return out;
}

std::string sanitize_output_name(std::string_view text) {
  std::string out = sanitize_name(text, NameChars::FileSystem);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) return std::string(kFallbackOutputName);
  return out;
}

}  // namespace velk
