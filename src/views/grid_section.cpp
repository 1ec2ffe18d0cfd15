/*
 * Builds the grid settings column afresh from the form record, top to bottom, and keeps no state
 * of its own. Edits leave as messages, and each control's message type also decides whether that
 * control is live. The stored sizing text selects which size fields appear, while the pick list
 * may show a preset name derived from that text and the total resolution. The size warning is
 * worked out from the accepted layout and closes the column when it applies.
 */
#include "views/grid_section.hpp"

#include <algorithm>
#include <utility>

#include "shell/form_rules.hpp"
#include "views/captions.hpp"
#include "views/form_rows.hpp"
#include "views/message_closures.hpp"
#include "views/option_items.hpp"
#include "views/section_controls.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {

namespace {

namespace t = grid_section_text;
using shell::Element;
using shell::Length;

Element sized_caption(const shell::AppState& s, std::string_view source, float size,
                      bool muted = false) {
  Element e = localized_caption(s, source);
  e.font_size = size;
  if (muted) e.style_role = "muted_text";
  return e;
}

// M serves twice: the closure wraps the new text in it, and its kIndex is what panel_enabled
// tests. A row therefore cannot be enabled for one message and publish another.
template <class M>
Element compact(const shell::AppState& s, std::string_view label, const std::string& value) {
  return compact_form_row(
      s.settings.language, label, value,
      [](std::string v) { return shell::Message{M{std::move(v)}}; }, panel_enabled(s, M::kIndex));
}

// The handler stays empty unless M is admitted in the current state, so a box that may not act
// still shows its checked value.
template <class M>
Element overlay_box(const shell::AppState& s, std::string_view label, bool checked) {
  std::function<shell::Message(bool)> on;
  if (admits(s, M::kIndex)) on = [](bool v) { return shell::Message{M{v}}; };
  return shell::check_box(localize(s.settings.language, label), checked, std::move(on));
}

}  // namespace

std::vector<shell::LabeledOption> grid_sizing_options(const shell::AppState& s) {
  std::vector<shell::LabeledOption> out;
  out.reserve(kGridSizingKeys.size());
  for (std::string_view key : kGridSizingKeys) out.push_back(download_format_label(s, key));
  return out;
}

// Presets are recognised here, not read from a stored preset key. With the total sizing and texts
// "1920" and "1080" the list shows Full HD; change the height to "1081" and it shows the stored
// total key again. The comparison is on exact text, so "01920" or a trailing space matches no
// preset.
std::string grid_sizing_selection(const shell::AppState& s) {
  const shell::FormRecord& f = s.form;
  if (f.grid_sizing_text == shell::grid_sizing_text::kTotal && f.width_text.size() == 4) {
    if (f.width_text == "1280" && f.height_text == "720") return std::string(t::kHd);
    if (f.width_text == "1920" && f.height_text == "1080") return std::string(t::kFullHd);
    if (f.width_text == "3840" && f.height_text == "2160") return std::string(t::k4k);
  }
  return f.grid_sizing_text;
}

bool grid_output_too_large(const shell::AppState& s) {
  auto layout = shell::grid_layout_from_form(s);
  if (!layout) return false;
  // Columns and rows are at most 10 once accepted, so only the cell product
  // can come near the 64-bit range; check it before multiplying on.
  const std::uint64_t cell = std::uint64_t{layout->cell_width} * layout->cell_height;
  const std::uint64_t grid = std::uint64_t{layout->columns} * layout->rows;
  // Dividing the limit avoids a product that could wrap in 64 bits, and the zero test protects the
  // division. A 4x4 grid of 3840x2160 cells has 8,294,400 pixels per cell against 134,217,728 / 16
  // = 8,388,608, so it passes; with 5x4 the quotient drops to 6,710,886 and the warning shows.
  // Exactly the limit is still accepted.
  if (grid != 0 && cell > kLargeGridPixels / grid) return true;
  return grid * cell > kLargeGridPixels;
}

Element grid_section(const shell::AppState& s) {
  const shell::FormRecord& f = s.form;
  std::vector<Element> items;
  items.push_back(pair_row(compact<shell::msg::ColumnsChanged>(s, t::kColumns, f.columns_text),
                           compact<shell::msg::RowsChanged>(s, t::kRows, f.rows_text)));
  items.push_back(sized_caption(s, t::kOutputSize, 12));

  // Left empty when the selection message is not admitted, so the list keeps showing the current
  // sizing but has nothing to publish.
  std::function<shell::Message(std::string)> on_sizing;
  if (admits(s, shell::msg::GridOutputSizeSelected::kIndex))
    on_sizing = [](std::string key) {
      return shell::Message{shell::msg::GridOutputSizeSelected{std::move(key)}};
    };
  Element sizing =
      shell::pick_list(grid_sizing_options(s), grid_sizing_selection(s), "", std::move(on_sizing));
  sizing.font_size = 12;
  sizing.width = Length::fill();
  sizing.style_role = "pick_list";
  items.push_back(std::move(sizing));

  // The branch tests the stored text, not the key the list displays. While a preset such as 4K is
  // shown the stored text is the total one, so the total width and height rows stay visible, and
  // editing either can turn the preset back into the plain total entry.
  if (f.grid_sizing_text == shell::grid_sizing_text::kCellSize) {
    items.push_back(
        pair_row(compact<shell::msg::CellWidthChanged>(s, t::kCellWidth, f.cell_width_text),
                 compact<shell::msg::CellHeightChanged>(s, t::kCellHeight, f.cell_height_text)));
  } else if (f.grid_sizing_text == shell::grid_sizing_text::kTotal) {
    items.push_back(
        pair_row(compact<shell::msg::WidthChanged>(s, t::kTotalWidth, f.width_text),
                 compact<shell::msg::HeightChanged>(s, t::kTotalHeight, f.height_text)));
  } else {
    // Any sizing text other than the two above lands here and gets a note in place of size fields.
    items.push_back(sized_caption(s, t::kSourceNote, 11, true));
  }

  items.push_back(sized_caption(s, t::kOverlays, 12));
  // A wrapping row: in the longer translations the three boxes are wider
  // than the 350 pixel panel, and the third moves onto a line of its own.
  Element boxes = shell::wrap_row(
      {overlay_box<shell::msg::GridFilenameToggled>(s, t::kFileName, f.grid_filename),
       overlay_box<shell::msg::TimecodeToggled>(s, t::kTimecode, f.timecode),
       overlay_box<shell::msg::FrameNumberToggled>(s, t::kFrame, f.frame_number)},
      10);
  boxes.width = Length::fill();
  items.push_back(std::move(boxes));
  items.push_back(
      compact<shell::msg::GridBackgroundChanged>(s, t::kBackground, f.grid_background_text));

  items.push_back(byte_slider_row(s, sized_caption(s, t::kQuality, 12), f.crf, 51,
                                  shell::msg::CrfChanged::kIndex,
                                  byte_message<shell::msg::CrfChanged>));
  items.push_back(sized_caption(s, t::kQualityNote, 11, true));
  if (grid_output_too_large(s)) items.push_back(sized_caption(s, t::kTooLarge, 12));
  return shell::column(std::move(items), 12);
}

}  // namespace velk::views
