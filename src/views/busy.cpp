#include "views/busy.hpp"

#include "base/text.hpp"

namespace velk::views {

shell::Element card(shell::Element content) {
  shell::Element e;
  e.kind = shell::ElementKind::Container;
  e.width = shell::Length::fill();
  const bool fills = content.height.kind == shell::Length::Kind::Fill ||
                     content.height.kind == shell::Length::Kind::FillPortion;
  e.height = fills ? shell::Length::fill() : shell::Length::shrink();
  e.padding = shell::Padding::all(16);
  e.style_role = "card";
  e.children.push_back(std::move(content));
  return e;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  // Fast path: a valid text no longer than the limit in bytes cannot be too long.
  if (text.size() <= limit && text::is_valid_utf8(text)) return std::string(text);
  std::u32string cps = text::to_utf32(text);
  if (cps.size() <= limit)
    return text::is_valid_utf8(text) ? std::string(text) : text::to_utf8(cps);
  cps.resize(limit);
  std::string out = text::to_utf8(cps);
  out += kEllipsis;
  return out;
}

}  // namespace velk::views
