/*
 * Turns tool health records into fixed-width cards: media_tool_rows maps them one to one, and
 * tool_card pushes a card's lines in the order they appear from top to bottom. The record supplies
 * the facts; the app state supplies the language, the details switch and whether repair may be
 * pressed. Nothing is kept between calls, so a changed record shows only once the rows are built
 * again.
 */
#include "views/tool_rows.hpp"

#include <string>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "views/busy.hpp"
#include "views/captions.hpp"
#include "views/controls.hpp"

namespace velk::views {

namespace {

namespace t = tool_rows_text;
using shell::Length;

Element line(std::string text, shell::Wrap wrap = shell::Wrap::WordOrGlyph) {
  Element e = sized_text(std::move(text), 12);
  e.wrap = wrap;
  return e;
}

// An empty list gives an empty string, so a record without architectures still takes a blank line
// in its card.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return text::lossy_utf8(out);
}

Element tool_card(const tools::Health& h, const AppState& s) {
  const bool details = s.form.tool_path_details;
  std::vector<Element> lines;

  Element status = localized_caption(s, tool_status_label(h.status));
  status.font_size = 14;
  std::vector<Element> header;
  header.push_back(sized_text(text::lossy_utf8(h.name), 16));
  header.push_back(std::move(status));
  lines.push_back(shell::row(std::move(header), 16));

  if (!h.version.empty()) {
    lines.push_back(line(text::lossy_utf8(h.version)));
  } else {
    lines.push_back(line(tr(s, h.available ? t::kNoVersionRuns : t::kNoVersion)));
  }
  lines.push_back(line(joined(h.architectures, " / ")));
  for (const std::string& warning : h.warnings) lines.push_back(line(text::lossy_utf8(warning)));

  // Both lines are pushed even when the record lacks the value. The path may break at any glyph
  // because it may hold no spaces to wrap at.
  if (details) {
    lines.push_back(line(h.path ? paths::to_text(*h.path) : std::string(), shell::Wrap::Glyph));
    lines.push_back(line(h.origin ? text::lossy_utf8(*h.origin) : std::string(t::kNoOrigin)));
  }
  if (h.available && h.failed_candidates > 0) {
    lines.push_back(
        line(tr(s, std::string(t::kFallbackBefore) + std::to_string(h.failed_candidates) +
                       std::string(t::kFallbackAfter))));
  }
  if (details) {
    // Only attempts with an error use up the limit: with errors at positions 0, 2, 3 and 5, the
    // limit of 3 lists 0, 2 and 3.
    std::size_t listed = 0;
    for (const tools::Attempt& a : h.attempts) {
      if (listed == kToolAttemptLines) break;
      if (!a.error) continue;
      lines.push_back(line(paths::to_text(a.path) + ": " + text::lossy_utf8(*a.error)));
      ++listed;
    }
  }

  const bool work_free = !shell::job_running(s) && !shell::tools_busy(s);
  // The message carries the stored name, not the cleaned text of the heading; an empty message
  // leaves the button disabled.
  Element repair = small_button(
      tr(s, t::kRepairTool), work_free ? gated(s, shell::msg::RepairTools{h.name}) : std::nullopt,
      "segment", 13);
  repair.key = "repair";
  lines.push_back(std::move(repair));
  if (h.error) lines.push_back(line(text::lossy_utf8(*h.error)));

  Element box = shell::container(card(shell::column(std::move(lines), 8)));
  box.width = Length::fixed(kToolCardWidth);
  return box;
}

}  // namespace

std::string_view tool_status_label(std::string_view status) {
  if (status == tools::kStatusOk) return t::kStatusOk;
  if (status == tools::kStatusMissing) return t::kStatusMissing;
  if (status == tools::kStatusLimited) return t::kStatusLimited;
  return t::kStatusFailed;
}

std::vector<Element> media_tool_rows(const std::vector<tools::Health>& records, const AppState& s) {
  std::vector<Element> out;
  out.reserve(records.size());
  for (const tools::Health& h : records) out.push_back(tool_card(h, s));
  return out;
}

}  // namespace velk::views
