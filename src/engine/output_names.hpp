#pragma once
// How outputs are named from free text (an input stem, a label, a layer
// name): one sanitizer with the character rule of each use (what a file
// system refuses, plain ASCII, letters and digits), each refused character
// becoming "_", and the output name the desktop and the command line give a
// free text. Pure; any thread.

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

// The name sanitize_output_name gives a text with nothing left.
inline constexpr std::string_view kFallbackOutputName = "converted";

// A free text (an input stem, a label) as a safe file name: the FileSystem
// rule, trailing "." and " " removed, "converted" when nothing is left.
std::string sanitize_output_name(std::string_view text);

}  // namespace velk
