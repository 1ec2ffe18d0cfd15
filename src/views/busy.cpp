/*
 * Builds the sidebar's busy card and the progress rows as new element trees from the state on
 * every call. busy_slot asks busy_card_title whether there is anything to show, then chooses
 * badge, hint and controls by whether a job runs. A job's bar comes from job_progress_bar, which
 * falls back to busy_progress_bar while no fraction is known. The state is only read; cancelling
 * travels as a message on the button.
 */
#include "views/busy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/shell_services.hpp"
#include "views/controls.hpp"

namespace velk::views {

using shell::Element;
using shell::Length;

shell::Element card(shell::Element content) {
  shell::Element e;
  e.kind = shell::ElementKind::Container;
  e.width = shell::Length::fill();
  // A portion height counts as filling too. This must be read before content is moved into the
  // children below.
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
  // A valid text can be over the limit in bytes and still fit: six Hangul syllables take 18 bytes
  // but count as 6 characters. An invalid one that fits is re-encoded, so the result is valid
  // UTF-8 either way.
  if (cps.size() <= limit)
    return text::is_valid_utf8(text) ? std::string(text) : text::to_utf8(cps);
  // The ellipsis comes on top of the limit: with limit 16, a text of 20 characters becomes 16 plus
  // "…", 17 in all.
  cps.resize(limit);
  std::string out = text::to_utf8(cps);
  out += kEllipsis;
  return out;
}

namespace {

bool job_cancelling(const shell::AppState& s) { return s.jobs.job.cancel.is_set(); }

std::string job_title(const shell::AppState& s) {
  return job_cancelling(s) ? std::string(shell::busy_text::kCancelling) : s.status.progress_label;
}

bool lookup_anywhere(const shell::AppState& s) {
  if (shell::reference_lookup_running(s.preview.reference_preview)) return true;
  // Both the services and the callback may be unset; then only the look-up of the current preview
  // counts.
  return s.services && s.services->workspace_preview_busy && s.services->workspace_preview_busy(s);
}

bool probe_anywhere(const shell::AppState& s) {
  if (s.jobs.probe.running) return true;
  return std::any_of(s.nav.workspaces.begin(), s.nav.workspaces.end(),
                     [](const auto& w) { return w.second.probe_running; });
}

// One line, elided at the column's width.
Element one_line_text(std::string text, float size) {
  Element e = sized_text(one_line(text), size);
  // Eliding needs a width to cut at, and one unwrapped line keeps a long text from pushing the
  // later rows out of the fixed-height slot.
  e.width = Length::fill();
  e.wrap = shell::Wrap::None;
  e.elide = true;
  return e;
}

}  // namespace

std::optional<std::string> busy_card_title(const shell::AppState& s) {
  namespace t = busy_card_text;
  // While a job runs, every branch gives the job's title, so the order of look-up before probe
  // matters only without one.
  const bool job = shell::job_running(s);
  if (lookup_anywhere(s)) return job ? job_title(s) : std::string(t::kLookupTitle);
  if (probe_anywhere(s)) return job ? job_title(s) : std::string(t::kProbeTitle);
  if (job) return job_title(s);
  return std::nullopt;
}

shell::Element busy_slot(const shell::AppState& s) {
  namespace t = busy_card_text;
  const std::optional<std::string> title = busy_card_title(s);
  if (!title) return shell::space(Length::shrink(), Length::fixed(kBusySlotHeight));
  const bool job = shell::job_running(s);
  std::vector<Element> rows;
  rows.push_back(
      sized_text(tr(s, job ? t::kBadgeJob : t::kBadgeLoading), 12, shell::FontWeight::Medium));
  // Cut twice: first by characters here, then by width if the remaining text is still too wide for
  // the column.
  rows.push_back(one_line_text(truncate_chars(*title, kBusyTitleChars), 11));
  Element hint = one_line_text(tr(s, job ? t::kHintJob : t::kHintLoading), 10);
  hint.style_role = "muted_text";
  rows.push_back(std::move(hint));
  if (job) {
    // The time is put in before tr is called, so tr receives a text like "2:05 경과", not the
    // pattern.
    rows.push_back(
        muted_text(tr(s, fmt::format(fmt::runtime(t::kElapsed),
                                     shell::busy_elapsed_label(s.status, shell::state_now(s)))),
                   10));
    rows.push_back(job_progress_bar(s));
    std::optional<shell::Message> cancel;
    // Once the cancel flag is set the button stays in place without a message, so a second press
    // sends nothing.
    if (!job_cancelling(s)) cancel = gated(s, shell::msg::CancelJob{});
    Element button = small_button(tr(s, t::kCancelJob), std::move(cancel), "segment", 11);
    button.width = Length::fill();
    rows.push_back(std::move(button));
  } else {
    rows.push_back(busy_progress_bar(s));
  }
  Element col = shell::column(std::move(rows), 7);
  col.width = Length::fill();
  Element slot = shell::container(std::move(col));
  slot.width = Length::fill();
  slot.height = Length::fixed(kBusySlotHeight);
  slot.clip = true;
  return slot;
}

shell::Element job_progress_bar(const shell::AppState& s) {
  if (!s.status.progress_fraction) return busy_progress_bar(s);
  const float p = *s.status.progress_fraction;
  // std::clamp would let NaN through, so non-finite values are caught first and show an empty bar.
  const float shown = std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
  Element bar = shell::progress_bar(0, 1, shown);
  bar.width = Length::fill();
  bar.height = Length::fixed(5);
  // Rounded down, so 0.999 still reads 99%.
  const int percent = std::isfinite(p) && p > 0 ? static_cast<int>(std::floor(p * 100)) : 0;
  Element label = sized_text(std::to_string(percent) + "%", 11);
  label.width = Length::fixed(38);
  Element r = shell::row({std::move(bar), std::move(label)}, 7);
  r.width = Length::fill();
  r.align_y = shell::Align::Center;
  return r;
}

shell::Element busy_progress_bar(const shell::AppState& s) {
  const double phase = shell::busy_phase(s.status, shell::state_now(s));
  // The lead counts in eightieths of the travel. Phase 0.5 gives lead 40 and portions 41, 20 and
  // 40; the three add up to 101 whatever the lead, so the segment keeps its width while it moves.
  const int lead = static_cast<int>(std::floor(std::min(std::max(phase * 80, 0.0), 65535.0)));
  Element fill = shell::space(Length::fill(), Length::fixed(5));
  Element segment = shell::container(std::move(fill), "bar_selected");
  segment.width = Length::portion(20);
  segment.height = Length::fixed(5);
  Element r =
      shell::row({shell::space(Length::portion(static_cast<float>(lead + 1)), Length::shrink()),
                  std::move(segment),
                  shell::space(Length::portion(static_cast<float>(80 - lead)), Length::shrink())});
  r.width = Length::fill();
  r.align_y = shell::Align::Center;
  return r;
}

}  // namespace velk::views
