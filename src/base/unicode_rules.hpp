#pragma once
// The Unicode character database's rules the program needs (ICU): full
// lower-casing and the alphabetic and numeric classes. The library and its
// data load on the first call (the part of the program that holds this
// module is loaded on first use), so a run that never asks pays nothing.

#include <string>
#include <string_view>

namespace velk::unicode {

// Full lower-casing in the root locale of valid UTF-8 text.
std::string lower_case(std::string_view utf8);
// Alphabetic (any script); false past U+10FFFF.
bool is_alphabetic(char32_t cp);
// Alphabetic (any script) or numeric (Nd, Nl, No); false past U+10FFFF.
bool is_alphanumeric(char32_t cp);

}  // namespace velk::unicode
