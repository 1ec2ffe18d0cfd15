#pragma once
// The Grid Maker page preview: one cell per grid slot with the thumbnail of
// the input that fills it and the overlays the render burns in, on the
// grid's background, scaled as a whole into the space given. The geometry
// and the background colour are pure functions of their inputs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

// The placeholder of a filled cell whose thumbnail has not arrived.
inline constexpr std::string_view kThumbnailPending = "…";
// The timecode the preview draws (it knows no input's own).
inline constexpr std::string_view kPreviewTimecode = "00:00:00:00";

// The scaled cells of a c x r grid of w x h cells in an area W x H.
struct GridPreviewGeometry {
  double scale = 0;
  double cell_width = 0;
  double cell_height = 0;
  double label_size = 0;        // cell height x 0.075, within 6..14
  std::size_t name_length = 0;  // characters of a file-name chip, at least 3
};

// Nothing when the scale is unusable: both quotients not numbers, or the
// scale not finite or below 0 (negative, infinite or NaN sizes).
std::optional<GridPreviewGeometry> grid_preview_geometry(std::uint32_t columns, std::uint32_t rows,
                                                         std::uint32_t cell_width,
                                                         std::uint32_t cell_height,
                                                         shell::Size available);

// The grid background of a text, trimmed: "gray", "white", "#" and exactly
// six hexadecimal digits; black for anything else (names are case-sensitive).
shell::Rgba grid_background_colour(std::string_view text);

// The page for this state and size; cells publish InputSelected only when
// filled and `enabled` (the screen is idle). A refused form shows its text.
shell::Element grid_preview_layout(const shell::AppState& s, bool enabled, shell::Size available);

}  // namespace velk::views
