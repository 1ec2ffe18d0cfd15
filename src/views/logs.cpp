/*
 * Builds the Logs screen from the state as a header row, a row of two side buttons and a
 * scrollable body. The value of nav.logs_view picks both the highlighted button and the body, so
 * the two agree: 0 gives the job log, anything else the error report. The state is only read; the
 * buttons carry messages that leave the work to the shell.
 */
#include "views/logs.hpp"

#include <unordered_map>

#include "base/text.hpp"
#include "views/controls.hpp"
#include "views/feedback.hpp"

namespace velk::views {

using shell::Length;

namespace {

Element header(const AppState& s) {
  namespace t = logs_text;
  // The whole log is joined each time the header is built, so the message holds the lines as they
  // were at that build.
  shell::msg::CopyText copy;
  copy.text = joined_log(s);
  Element r =
      shell::row({sized_text(tr(s, t::kTitle), 22, shell::FontWeight::Medium),
                  shell::space(Length::fill(), Length::shrink()),
                  small_button(tr(s, t::kCopy), gated(s, std::move(copy)), "segment"),
                  small_button(tr(s, t::kClear), gated(s, shell::msg::ClearLog{}), "segment"),
                  small_button(tr(s, t::kSaveReport), gated(s, shell::msg::SaveDiagnosticReport{}),
                               "segment")},
                 8);
  r.width = Length::fill();
  r.align_y = shell::Align::Center;
  return r;
}

Element toggle_row(const AppState& s) {
  const bool report = s.nav.logs_view != 0;
  auto toggle = [&](std::string_view label, std::uint8_t view, bool selected) {
    shell::msg::LogsViewSelected m;
    m.view = view;
    return small_button(tr(s, label), gated(s, m), selected ? "segment_selected" : "segment");
  };
  return shell::row(
      {toggle(logs_text::kJobLog, 0, !report), toggle(logs_text::kErrorReport, 1, report)}, 8);
}

// Entries newest first, each keyed by its text and how many equal lines came
// before it, so a new line adds one entry and leaves the others matched.
Element job_log(const AppState& s) {
  const auto& lines = s.status.log_lines;
  if (lines.empty()) return shell::column({muted_text(tr(s, logs_text::kEmpty), 13)}, 8);
  std::vector<std::string> keys(lines.size());
  // The map's views point into the state's own lines, so no text is copied for counting.
  std::unordered_map<std::string_view, std::size_t> seen;
  // Counting starts at the oldest line so that keys survive later arrivals: for lines a, b, a the
  // counts are 0, 0 and 1. The separator keeps the count from running into a line that starts with
  // a digit.
  for (std::size_t i = 0; i < lines.size(); ++i)
    keys[i] = std::to_string(seen[lines[i]]++) + '\x1f' + lines[i];
  std::vector<Element> entries;
  entries.reserve(lines.size());
  // The test comes before the decrement, so the body sees size - 1 down to 0 with an unsigned
  // index.
  for (std::size_t i = lines.size(); i-- > 0;) {
    Element line = sized_text(text::lossy_utf8(lines[i]), 12);
    line.wrap = shell::Wrap::WordOrGlyph;
    Element box = shell::container(std::move(line), "sunken");
    box.width = Length::fill();
    box.padding = shell::Padding::all(10);
    box.key = std::move(keys[i]);
    entries.push_back(std::move(box));
  }
  Element col = shell::column(std::move(entries), 8);
  col.width = Length::fill();
  return col;
}

Element error_report(const AppState& s) {
  // While a feedback job is running the preview button gets no message at all.
  std::optional<shell::Message> preview;
  if (!s.jobs.feedback.running) preview = gated(s, shell::msg::PreviewFeedback{});
  std::vector<Element> parts;
  parts.push_back(small_button(tr(s, logs_text::kPreviewReport), std::move(preview), "segment"));
  parts.push_back(feedback_view(s));
  if (s.feedback.feedback_draft) parts.push_back(sized_text(tr(s, logs_text::kReviewNote), 12));
  Element col = shell::column(std::move(parts), 14);
  col.width = Length::fill();
  return col;
}

}  // namespace

std::string joined_log(const AppState& s) {
  std::string out;
  bool first = true;
  for (const std::string& line : s.status.log_lines) {
    // A flag is used instead of testing whether out is empty, because an empty first line must
    // still be followed by its line feed.
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return out;
}

Element logs_view(const AppState& s) {
  Element body = shell::scrollable({}, s.nav.logs_view != 0 ? error_report(s) : job_log(s));
  body.height = Length::fill();
  body.width = Length::fill();
  Element col = shell::column({header(s), toggle_row(s), std::move(body)}, 14);
  col.height = Length::fill();
  col.width = Length::fill();
  return col;
}

}  // namespace velk::views
