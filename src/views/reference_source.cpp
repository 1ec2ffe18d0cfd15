/*
 * Builds the main area of the Reference screen: mode switch, link field, preview picture with
 * title and length, and in segment mode the prepare row and range editor. One set of flags is
 * derived per build and shared by the rows, so they agree on what is enabled. The link passes
 * through typing, lookup and preparation, and the flags tell which stage the state is in. The rows
 * only publish messages and read the result from the next state.
 */
#include "views/reference_source.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "downloads/reference_link.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/form_rules.hpp"
#include "views/busy.hpp"
#include "views/clip_range_editor.hpp"
#include "views/controls.hpp"

namespace velk::views {

namespace {

namespace t = reference_source_text;
namespace msg = shell::msg;
using shell::Length;

Element fill_space() { return shell::space(Length::fill(), Length::shrink()); }

Element centred_row(std::vector<Element> children, float spacing) {
  Element r = shell::row(std::move(children), spacing);
  r.align_y = shell::Align::Center;
  r.width = Length::fill();
  return r;
}

// No message means the control is off; otherwise gated has the last word.
std::optional<Message> when(bool on, const AppState& s, Message m) {
  if (!on) return std::nullopt;
  return gated(s, std::move(m));
}

Element header(const AppState& s, const ReferenceSourceFlags& f) {
  // Any value other than 0 counts as segment mode, here and in the other mode tests, while the
  // buttons send 0 or 1.
  const bool segment = s.form.reference_output_mode != 0;
  auto mode_button = [&](std::string_view label, std::uint8_t choice, bool selected) {
    Element b =
        small_button(tr(s, label), when(f.enabled, s, msg::ReferenceOutputModeSelected{choice}),
                     selected ? "segment_selected" : "segment", 13);
    return b;
  };
  return centred_row(
      {sized_text(tr(s, t::kTitle), 20, shell::FontWeight::Medium), fill_space(),
       mode_button(t::kWholeVideo, 0, !segment), mode_button(t::kSegment, 1, segment)},
      8);
}

Element link_row(const AppState& s, const ReferenceSourceFlags& f) {
  // The handler stays empty while editing is off, so the field still shows the link but publishes
  // no edits.
  std::function<Message(std::string)> on_text;
  if (f.enabled && admitted(s, msg::ReferenceLinkEdited::kIndex))
    on_text = [](std::string text) { return Message{msg::ReferenceLinkEdited{std::move(text)}}; };
  Element field =
      shell::text_input(s.form.reference_link_text, tr(s, t::kLinkPlaceholder), std::move(on_text));
  field.key = "reference-link";
  field.font_size = 13;
  field.padding = shell::Padding::all(9);
  field.width = Length::fill();
  field.style_role = "text_input";
  // Enter in the field.
  field.on_press = when(f.enabled, s, msg::RefreshReferenceLink{});
  Element reread = small_button(
      tr(s, t::kReread),
      when(f.enabled && f.link_valid && !f.looking_up, s, msg::RefreshReferenceLink{}), "segment");
  return centred_row({std::move(field), std::move(reread)}, 8);
}

Element segment_row(const AppState& s, const ReferenceSourceFlags& f) {
  // Checking takes priority over the ready state in the label. It also turns the button off,
  // whereas a thumbnail still loading does not.
  const std::string_view label =
      f.checking ? t::kChecking : (f.editing_ready ? t::kPrepareAgain : t::kPrepare);
  Element prepare = small_button(
      tr(s, label), when(f.enabled && f.link_valid && !f.checking, s, msg::ReferenceEditDownload{}),
      "segment");
  return centred_row({std::move(prepare),
                      muted_text(tr(s, f.editing_ready ? t::kPickRange : t::kPrepareFirst), 11)},
                     10);
}

Element fitted(const shell::ImageHandle& image) {
  Element e = shell::image(image, shell::ImageFit::Contain);
  e.width = Length::fill();
  e.height = Length::fill();
  return e;
}

// Whether a valid link has been looked up: the preview holds one.
bool looked_up(const AppState& s) {
  // This reads the link stored with the preview, not the text in the field, which may already have
  // been edited further.
  const std::string& link = s.preview.reference_preview.link_text;
  return !link.empty() && downloads::parse_reference_link(link).has_value();
}

// Shows the best picture available: the prepared video's frame, then the thumbnail, then a notice.
// The frame is used only while editing is ready, so a frame from another source does not stand in
// for the current link.
Element picture(const AppState& s, const ReferenceSourceFlags& f) {
  const shell::ReferencePreview& ref = s.preview.reference_preview;
  Element content;
  // Two tests are needed: the first for a value being present, the second for the image handle
  // inside it being non-null.
  if (f.editing_ready && s.preview.preview_frame && *s.preview.preview_frame) {
    content = fitted(*s.preview.preview_frame);
  } else if (ref.thumbnail && *ref.thumbnail) {
    content = fitted(*ref.thumbnail);
  } else {
    // A running lookup is reported first, then a missing or invalid link. Only a link that was
    // looked up and has no thumbnail counts as failed.
    const std::string_view notice = f.looking_up    ? t::kLoadingThumbnail
                                    : !looked_up(s) ? t::kEnterLink
                                                    : t::kThumbnailFailed;
    content = shell::container(muted_text(tr(s, notice), 14));
    content.width = Length::fill();
    content.height = Length::fill();
    content.align_x = shell::Align::Center;
    content.align_y = shell::Align::Center;
  }
  Element area = shell::container(std::move(content));
  area.key = "reference-picture";
  area.width = Length::fill();
  area.height = Length::fill();
  // Contain keeps the image's proportions, so this black shows as bars where the shapes differ.
  area.background = shell::Rgba{0, 0, 0, 1};
  area.radius = 6;
  area.clip = true;
  return area;
}

Element title_row(const AppState& s) {
  const auto& meta = s.preview.reference_preview.metadata;
  Element title =
      sized_text(one_line(truncate_chars(meta ? std::string_view(meta->title) : t::kNoTitle,
                                         kReferenceTitleChars)),
                 13);
  title.width = Length::fill();
  title.wrap = shell::Wrap::WordOrGlyph;
  std::string length;
  if (meta && meta->duration) length = reference_length_label(*meta->duration);
  Element r = centred_row({std::move(title), muted_text(std::move(length), 11)}, 10);
  // The fixed height keeps the picture above from resizing as titles of different lengths wrap.
  // Without a known duration the length text is empty.
  r.height = Length::fixed(34);
  return r;
}

}  // namespace

// The side panel calls this too, so both parts of the screen unlock segment editing under the same
// condition.
bool reference_editing_ready(const AppState& s) {
  return s.form.reference_output_mode != 0 && shell::preview_matches_link(s) &&
         shell::selected_media(s) != nullptr;
}

ReferenceSourceFlags reference_source_flags(const AppState& s) {
  const shell::ReferencePreview& ref = s.preview.reference_preview;
  ReferenceSourceFlags f;
  f.enabled = shell::idle(s) && shell::has_tools(s);
  f.link_valid = downloads::parse_reference_link(s.form.reference_link_text).has_value();
  f.editing_ready = reference_editing_ready(s);
  f.checking = ref.debounce_pending || ref.metadata_fetch_running;
  // Looking up covers checking and the thumbnail fetch. With only the thumbnail still loading,
  // checking is false and looking_up is true.
  f.looking_up = f.checking || ref.thumbnail_fetch_running;
  return f;
}

// Formats a length as hours, minutes, seconds and milliseconds. For 3725.5 the total is 3725500
// ms: 1 hour leaves 125500, 2 minutes leave 5500, then 5 seconds and 500 ms, giving
// "01:02:05.500". NaN, infinite and negative input gives the zero text. Hours may grow past two
// digits.
std::string reference_length_label(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "00:00:00.000";
  // Rounding to microseconds first keeps a decimal like 4.35 (4.349999… in
  // binary) at its written millisecond; then the milliseconds are cut.
  const double ms = std::floor(std::round(seconds * 1e6) / 1000);
  // A huge finite input such as 1e305 overflows to infinity when multiplied, so the result is
  // tested again.
  if (!std::isfinite(ms)) return "00:00:00.000";
  const double hours = std::floor(ms / 3'600'000);
  const double rest = ms - hours * 3'600'000;
  const double minutes = std::floor(rest / 60'000);
  const double secs = std::floor((rest - minutes * 60'000) / 1000);
  const double millis = rest - minutes * 60'000 - secs * 1000;
  return fmt::format("{:02.0f}:{:02.0f}:{:02.0f}.{:03.0f}", hours, minutes, secs, millis);
}

Element reference_source_view(const AppState& s, shell::Size size) {
  const ReferenceSourceFlags f = reference_source_flags(s);
  const bool segment = s.form.reference_output_mode != 0;

  std::vector<Element> top;
  top.push_back(header(s, f));
  top.push_back(link_row(s, f));
  top.push_back(muted_text(tr(s, t::kHint), 11));
  if (segment) top.push_back(segment_row(s, f));
  Element top_block = shell::column(std::move(top), 10);
  top_block.width = Length::fill();

  std::vector<Element> preview;
  preview.push_back(picture(s, f));
  preview.push_back(title_row(s));
  // An error message gets a box of fixed height that scrolls, so a long text can't squeeze the
  // picture.
  if (const auto& message = s.preview.reference_preview.metadata_error) {
    Element text = sized_text(tr(s, *message), 12);
    text.width = Length::fill();
    Element box = shell::scrollable({}, std::move(text));
    box.key = "reference-message";
    box.width = Length::fill();
    box.height = Length::fixed(38);
    preview.push_back(std::move(box));
  }
  Element preview_block = shell::column(std::move(preview), 6);
  preview_block.width = Length::fill();
  preview_block.height = Length::fill();

  std::vector<Element> parts;
  parts.push_back(std::move(top_block));
  parts.push_back(std::move(preview_block));
  if (segment) {
    // The editor is present throughout segment mode but takes input only when the controls are
    // enabled and the preview is ready.
    Element editor = clip_range_editor(s, size.width, size.height, f.enabled && f.editing_ready);
    editor.key = "reference-editor";
    parts.push_back(std::move(editor));
  }
  Element out = shell::column(std::move(parts), 12);
  out.width = Length::fill();
  out.height = Length::fill();
  return out;
}

}  // namespace velk::views
