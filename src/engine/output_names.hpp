#pragma once
// How outputs are named from free text (an input stem, a label, a layer
// name): one sanitizer with the character rule of each use (what a file
// system refuses, plain ASCII, letters and digits), each refused character
// becoming "_". Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk {

// The characters a name keeps; sanitize_name replaces every other by "_".
enum class NameChars : std::uint8_t {
  // All but the control characters (U+0000-U+001F, U+007F-U+009F) and
  // \ / : * ? " < > |. Invalid UTF-8 bytes come out as U+FFFD, one per byte run.
  FileSystem,
  // ASCII letters, digits and "._-"; the result is ASCII.
  Ascii,
  // Letters and numbers in the Unicode sense and "-" ("." and spaces not).
  LettersDigits,
};

// The first `max_chars` characters of `text` (all by default), each one that
// `keep` refuses replaced by one "_".
std::string sanitize_name(std::string_view text, NameChars keep,
                          std::size_t max_chars = std::string_view::npos);

}  // namespace velk
