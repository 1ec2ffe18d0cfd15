/*
 * Builds the element tree for the sources column from the state and the size it is given, keeping
 * nothing between calls. sources_editor_layout drives the rest: sources_edit_mode and
 * sources_compact choose the arrangement, sources_preview_height sizes the box around
 * preview_pane, and the lower part is either the clip range editor or the input list. With the
 * list, only the list scrolls; in a compact edit column the whole body does. Sizes pass through
 * usable first, so a NaN, infinite or negative one behaves as 0.
 */
#include "views/workflow_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "shell/form_rules.hpp"
#include "views/busy.hpp"
#include "views/clip_range_editor.hpp"
#include "views/controls.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {

namespace {

namespace t = workflow_layout_text;
using shell::Length;

// Also the fixed preview height of a compact edit column, not just the lower bound in list mode.
constexpr float kPreviewMin = 140;
constexpr float kPreviewMax = 280;
constexpr float kPreviewShare = 0.52f;
// What the list mode's column holds besides the preview, with one whole row
// of the input list: the frame's padding, the gaps, the four texts and a row.
constexpr float kListBesidePreview = 184;
// The preview box behind the notice is painted black, so the notice carries its own light grey.
const shell::Rgba kNoticeColour = shell::Rgba::rgb(180, 184, 192);

float usable(float v) { return std::isfinite(v) && v > 0 ? v : 0; }

constexpr float kFramePadding = 16;
// The window's scroll bars are this wide.
constexpr float kScrollBarWidth = 10;

// The result points into the state's thumbnail map, so it is good only while that map is
// unchanged. A found entry can still lack an image, which callers test before drawing it.
const shell::Thumbnail* first_thumbnail(const AppState& s) {
  if (s.form.inputs.empty()) return nullptr;
  auto it = s.preview.input_thumbnails.find(s.form.inputs.front().path);
  return it == s.preview.input_thumbnails.end() ? nullptr : &it->second;
}

Element one_line_text(std::string text, float size) {
  Element e = sized_text(std::move(text), size);
  e.wrap = shell::Wrap::None;
  return e;
}

Element filling_image(const shell::ImageHandle& image) {
  Element e = shell::image(image, shell::ImageFit::Contain);
  e.width = Length::fill();
  e.height = Length::fill();
  return e;
}

Element list_row(const AppState& s, std::size_t index) {
  const std::filesystem::path& path = s.form.inputs[index].path;
  auto it = s.preview.input_thumbnails.find(path);
  Element thumb;
  // The image value and the handle inside it are tested separately. Without both, the row shows
  // its one-based number, "01" for index 0, in a box of the same 48 by 28 size, which keeps the
  // names aligned.
  if (it != s.preview.input_thumbnails.end() && it->second.image && *it->second.image) {
    thumb = shell::image(*it->second.image, shell::ImageFit::Contain);
  } else {
    Element number = muted_text(fmt::format("{:02}", index + 1), 11);
    thumb = shell::container(std::move(number));
    thumb.align_x = shell::Align::Center;
    thumb.align_y = shell::Align::Center;
  }
  thumb.width = Length::fixed(48);
  thumb.height = Length::fixed(28);
  Element name =
      one_line_text(one_line(truncate_chars(path.filename().string(), kListNameChars)), 11);
  name.width = Length::fill();
  Element r = shell::row({std::move(thumb), std::move(name)}, 8);
  r.align_y = shell::Align::Center;
  r.width = Length::fill();
  return r;
}

// The count header and the scrolling rows of the first 200 inputs.
void append_input_list(const AppState& s, std::vector<Element>& column) {
  const std::size_t n = s.form.inputs.size();
  column.push_back(sized_text(tr(s, fmt::format(fmt::runtime(t::kInputFiles), n)), 12));
  std::vector<Element> rows;
  // The header counts all inputs while the rows stop at the cap: 250 inputs give a header saying
  // 250 above 200 rows.
  const std::size_t shown = std::min(n, kListedInputsMax);
  rows.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) rows.push_back(list_row(s, i));
  Element list = shell::column(std::move(rows), 6);
  list.width = Length::fill();
  Element scroll = shell::scrollable(std::string(kSourcesListId), std::move(list));
  scroll.width = Length::fill();
  scroll.height = Length::fill();
  column.push_back(std::move(scroll));
}

}  // namespace

bool sources_edit_mode(const AppState& s) {
  // The section is compared as a bare number, so 2 must stay scene splitting's value in the
  // panel's bar and table.
  return s.form.conversion_kind == shell::ConversionKind::Clip || selected_section(s) == 2;
}

bool sources_compact(const AppState& s, float height) {
  return sources_edit_mode(s) && usable(height) < kCompactBelowHeight;
}

std::optional<float> sources_preview_height(const AppState& s, float height) {
  if (sources_edit_mode(s)) {
    if (sources_compact(s, height)) return kPreviewMin;
    return std::nullopt;
  }
  // The preview gives way before the list is cut below its first row.
  const float h = usable(height);
  // At h = 600 the share is 312, capped to 280. At 400 it is 208, just under the 216 left beside
  // the list. At 350 only 166 is left, which beats the share of 182. Under 324 the floor of 140
  // holds, and the list is what shrinks.
  return std::clamp(std::min(kPreviewShare * h, h - kListBesidePreview), kPreviewMin, kPreviewMax);
}

std::string sources_facts_line(const AppState& s) {
  if (const MediaInfo* m = shell::selected_media(s))
    return fmt::format("{}×{} · {:.3f} fps · {:.2f} s · {}", m->width, m->height, m->fps,
                       m->duration, tr(s, m->has_audio ? t::kAudioYes : t::kAudioNo));
  if (const shell::Thumbnail* thumb = first_thumbnail(s)) return one_line(thumb->caption);
  return {};
}

Element preview_pane(const AppState& s) {
  // A frame that is present but holds an empty handle falls through to the thumbnail, and an empty
  // thumbnail to the notice.
  if (s.preview.preview_frame && *s.preview.preview_frame)
    return filling_image(*s.preview.preview_frame);
  if (const shell::Thumbnail* thumb = first_thumbnail(s); thumb && thumb->image && *thumb->image)
    return filling_image(*thumb->image);
  const bool pending = s.jobs.input_thumbs_pending > 0 || s.jobs.probe.running;
  Element notice = sized_text(tr(s, pending ? t::kPreparingPreview : t::kNoPreview), 12);
  notice.text_color = kNoticeColour;
  Element box = shell::container(std::move(notice));
  box.width = Length::fill();
  box.height = Length::fill();
  box.align_x = shell::Align::Center;
  box.align_y = shell::Align::Center;
  return box;
}

Element sources_editor_layout(const AppState& s, shell::Size size) {
  Element frame = shell::node(shell::ElementKind::Container);
  frame.width = Length::fill();
  frame.height = Length::fill();
  frame.padding = shell::Padding::all(kFramePadding);
  frame.style_role = "plain";
  // Returning here keeps inputs.front() below from reading an empty list.
  if (s.form.inputs.empty()) return frame;

  const bool compact = sources_compact(s, size.height);
  std::vector<Element> column;
  column.push_back(muted_text(tr(s, t::kSourceMedia), 11));

  Element preview = shell::container(preview_pane(s));
  preview.width = Length::fill();
  const std::optional<float> preview_height = sources_preview_height(s, size.height);
  // No value means an edit column of normal height, where the preview takes what the other rows
  // leave.
  preview.height = preview_height ? Length::fixed(*preview_height) : Length::fill();
  preview.background = shell::Rgba{0, 0, 0, 1};
  preview.radius = 6;
  preview.clip = true;
  column.push_back(std::move(preview));

  Element name = one_line_text(
      one_line(truncate_chars(s.form.inputs.front().path.filename().string(), kSourceNameChars)),
      14);
  name.width = Length::fill();
  // A long name in a narrow column is cut at its width, not at the column's edge.
  name.elide = true;
  column.push_back(std::move(name));
  Element facts = one_line_text(sources_facts_line(s), 11);
  facts.width = Length::fill();
  facts.elide = true;
  facts.style_role = "muted_text";
  // The facts can be empty; the fixed height keeps the row's space, so what lies below does not
  // shift when they arrive.
  facts.height = Length::fixed(16);
  column.push_back(std::move(facts));

  // The editor arranges itself for the width it is drawn in: the area less
  // the frame's padding and, while the column scrolls, the scroll bar.
  const float editor_width =
      std::max(0.0f, usable(size.width) - 2 * kFramePadding - (compact ? kScrollBarWidth : 0));
  // A 600-wide area gives the editor 568, or 558 when compact. Edit mode without probed media
  // falls back to the input list.
  if (sources_edit_mode(s) && shell::selected_media(s) != nullptr)
    column.push_back(clip_range_editor(s, editor_width, 0, shell::idle(s)));
  else
    append_input_list(s, column);

  Element body = shell::column(std::move(column), 10);
  body.width = Length::fill();
  // Inside the scrollable the body takes its content's height; only outside one can it fill the
  // frame and let the preview or the list stretch.
  body.height = compact ? Length::shrink() : Length::fill();
  if (compact) {
    Element scroll = shell::scrollable(std::string(kEditorScrollId), std::move(body));
    scroll.width = Length::fill();
    scroll.height = Length::fill();
    frame.children.push_back(std::move(scroll));
  } else {
    frame.children.push_back(std::move(body));
  }
  return frame;
}

}  // namespace velk::views
