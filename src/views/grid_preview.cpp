#include "views/grid_preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "engine/grid.hpp"
#include "shell/form_rules.hpp"
#include "views/busy.hpp"
#include "views/captions.hpp"
#include "views/theme.hpp"

namespace velk::views {

namespace {

using shell::Element;
using shell::Length;
using shell::Rgba;

// A name chip never needs more characters than this, however wide the cell.
constexpr double kMaxNameLength = 100000;
// Pages beyond this are past the end of any input list; keeping the page
// this small keeps every slot index inside 64 bits.
constexpr std::size_t kMaxPage = std::numeric_limits<std::uint32_t>::max();

const Rgba kPlaceholderGrey = Rgba::grey(125);
const Rgba kWhite = Rgba::grey(255);
const Rgba kChipBackground = {0, 0, 0, 0.6f};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Element filling(Element content) {
  Element box = shell::container(std::move(content));
  box.width = Length::fill();
  box.height = Length::fill();
  box.align_x = shell::Align::Center;
  box.align_y = shell::Align::Center;
  return box;
}

Element white_text(std::string text, float size) {
  Element e = shell::text_element(std::move(text));
  e.font_size = size;
  e.line_height = 1.3f;
  e.text_color = kWhite;
  e.wrap = shell::Wrap::None;
  return e;
}

// The input's thumbnail where the render puts the clip: fitted into the
// cell from the source's size and centred, by the render's own rule, at the
// preview's scale.
Element cell_content(const shell::AppState& s, std::size_t index, bool filled,
                     const GridPreviewGeometry& g, grid::CellDimensions cell) {
  if (filled) {
    auto it = s.preview.input_thumbnails.find(s.form.inputs[index].path);
    if (it != s.preview.input_thumbnails.end() && it->second.image) {
      Element img = shell::image(*it->second.image, shell::ImageFit::Contain);
      const std::optional<MediaInfo>& info = it->second.info;
      const grid::CellFit fit =
          grid::fit_in_cell(info ? info->width : 0, info ? info->height : 0, cell);
      auto px = [&](std::uint32_t v) { return static_cast<float>(std::round(v * g.scale)); };
      img.width = Length::fixed(std::max(1.0f, px(fit.width)));
      img.height = Length::fixed(std::max(1.0f, px(fit.height)));
      Element placed = shell::container(std::move(img));
      placed.width = Length::fill();
      placed.height = Length::fill();
      placed.padding.left = px(fit.x);
      placed.padding.top = px(fit.y);
      placed.clip = true;
      return placed;
    }
  }
  Element label =
      shell::text_element(filled ? std::string(kThumbnailPending) : std::to_string(index + 1));
  label.font_size = 12;
  label.line_height = 1.3f;
  label.text_color = kPlaceholderGrey;
  return filling(std::move(label));
}

Element cell_overlay(const shell::AppState& s, std::size_t index, bool filled,
                     const GridPreviewGeometry& g) {
  const shell::FormRecord& f = s.form;
  const auto label_size = static_cast<float>(g.label_size);
  std::vector<Element> items;
  items.reserve(3);
  if (filled && f.grid_filename) {
    const std::string name = f.inputs[index].path.filename().string();
    Element chip = shell::container(white_text(truncate_chars(name, g.name_length), label_size));
    chip.padding = shell::Padding::all(2);
    chip.background = kChipBackground;
    items.push_back(std::move(chip));
  }
  items.push_back(shell::space(Length::shrink(), Length::fill()));
  if (filled && (f.timecode || f.frame_number)) {
    std::string line(f.timecode ? kPreviewTimecode : std::string_view{});
    line += ' ';
    if (f.frame_number) line += f.first_frame_text;
    items.push_back(white_text(std::move(line), label_size));
  }
  Element overlay = shell::column(std::move(items), 2);
  overlay.padding = shell::Padding::all(5);
  overlay.height = Length::fill();
  return overlay;
}

// Whole-pixel cells: cell k spans round(k x size) to round((k + 1) x size),
// so a row or column of fractional cells fills exactly its rounded length
// and never outgrows the area the geometry fitted it into (cells rounded
// one by one overflow by up to half a pixel each).
float cell_span(double size, std::uint32_t k) {
  return static_cast<float>(std::round((k + 1.0) * size) - std::round(k * size));
}

}  // namespace

std::optional<GridPreviewGeometry> grid_preview_geometry(std::uint32_t columns, std::uint32_t rows,
                                                         std::uint32_t cell_width,
                                                         std::uint32_t cell_height,
                                                         shell::Size available) {
  const double grid_w = double(columns) * cell_width;
  const double grid_h = double(rows) * cell_height;
  const double qw = available.width / grid_w;
  const double qh = available.height / grid_h;
  double scale = 0;
  if (std::isnan(qw))
    scale = qh;
  else if (std::isnan(qh))
    scale = qw;
  else
    scale = std::min(qw, qh);
  if (!std::isfinite(scale) || scale < 0) return std::nullopt;
  GridPreviewGeometry g;
  g.scale = scale;
  g.cell_width = cell_width * scale;
  g.cell_height = cell_height * scale;
  g.label_size = std::clamp(g.cell_height * 0.075, 6.0, 14.0);
  const double chars = std::floor(g.cell_width / (0.6 * g.label_size));
  g.name_length = static_cast<std::size_t>(std::clamp(chars, 3.0, kMaxNameLength));
  return g;
}

Rgba grid_background_colour(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t == "gray") return Rgba::grey(128);
  if (t == "white") return Rgba::grey(255);
  if (t.size() == 7 && t[0] == '#') {
    int rgb[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
      const int hi = hex_digit(t[1 + 2 * i]);
      const int lo = hex_digit(t[2 + 2 * i]);
      if (hi < 0 || lo < 0) return Rgba::grey(0);
      rgb[i] = hi * 16 + lo;
    }
    return Rgba::rgb(rgb[0], rgb[1], rgb[2]);
  }
  return Rgba::grey(0);
}

Element grid_preview_layout(const shell::AppState& s, bool enabled, shell::Size available) {
  auto layout = shell::grid_layout_from_form(s);
  if (!layout) {
    Element message = caption_text(layout.error());
    message.font_size = 13;
    return filling(std::move(message));
  }
  auto geometry = grid_preview_geometry(layout->columns, layout->rows, layout->cell_width,
                                        layout->cell_height, available);
  if (!geometry) return filling(shell::column({}));
  const GridPreviewGeometry& g = *geometry;
  const Rgba background = grid_background_colour(s.form.grid_background_text);
  const Rgba primary = app_theme(s)->palette.primary;
  const std::size_t cells = shell::grid_cell_count(s);
  const std::size_t first = std::min(s.form.grid_page, kMaxPage) * cells;
  const std::size_t n = s.form.inputs.size();
  const grid::CellDimensions render_cell{layout->cell_width, layout->cell_height};

  std::vector<Element> rows;
  rows.reserve(layout->rows);
  for (std::uint32_t i = 0; i < layout->rows; ++i) {
    std::vector<Element> cells_of_row;
    cells_of_row.reserve(layout->columns);
    for (std::uint32_t j = 0; j < layout->columns; ++j) {
      const std::size_t index = first + std::size_t{i} * layout->columns + j;
      const bool filled = index < n;
      // Layers moved in: a braced list would copy both trees.
      std::vector<Element> layers;
      layers.reserve(2);
      layers.push_back(cell_content(s, index, filled, g, render_cell));
      layers.push_back(cell_overlay(s, index, filled, g));
      Element cell = shell::button("", std::nullopt);
      // Both layers span the whole cell, as the render's picture does.
      Element layered = shell::stack(std::move(layers));
      layered.width = Length::fill();
      layered.height = Length::fill();
      cell.children.push_back(std::move(layered));
      cell.width = Length::fixed(cell_span(g.cell_width, j));
      cell.height = Length::fixed(cell_span(g.cell_height, i));
      cell.background = background;
      cell.text_color = kWhite;
      // Only a filled cell shows the selection, so an empty list frames nothing.
      if (filled && index == s.form.selected_input) {
        cell.border_width = 2;
        cell.border_color = primary;
        // The picture stays inside the frame, which it would cover.
        cell.padding = shell::Padding::all(2);
      }
      if (filled && enabled) cell.on_press = shell::msg::InputSelected{index};
      cells_of_row.push_back(std::move(cell));
    }
    rows.push_back(shell::row(std::move(cells_of_row)));
  }
  return filling(shell::column(std::move(rows)));
}

}  // namespace velk::views
