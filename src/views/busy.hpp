#pragma once
// Helpers many screens share: the framed card and character-count truncation.

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/ui_element.hpp"

namespace velk::views {

inline constexpr std::string_view kEllipsis = "…";

// A container of width fill, padding 16, `card_style`; its height fills when
// the content fills vertically and shrinks otherwise.
shell::Element card(shell::Element content);

// The first `limit` characters (Unicode scalar values) and "…" when the text
// is longer than `limit`, else the text unchanged. In invalid UTF-8 each bad
// sequence counts as one character and comes out as U+FFFD.
std::string truncate_chars(std::string_view text, std::size_t limit);

}  // namespace velk::views
