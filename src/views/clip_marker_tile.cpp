/*
 * Formats seconds as frame counts or clock times and builds the editor's marker tiles around them.
 * clip_marker_tile takes its picture from the captured pair in the state and its caption from
 * time_label, which replaces unusable input instead of failing.
 */
#include "views/clip_marker_tile.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace velk::views {

namespace {

constexpr float kTileWidth = 64;
constexpr float kTileHeight = 36;

// round(v) as an unsigned 64-bit count, saturated; v is finite and >= 0.
std::uint64_t saturated_round(double v) {
  const double r = std::round(v);
  // 2^64 is exact as a double; anything at or above it saturates.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

std::string time_label(bool frame_mode, double seconds, double fps) {
  // Must come first: saturated_round casts to unsigned and needs a finite, non-negative value. A
  // product that overflows to infinity still saturates there.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (frame_mode) {
    // With fps 0 the rate becomes 30, so 2 seconds read "60f".
    const double rate = std::isfinite(fps) && fps >= 10 && fps <= 240 ? fps : 30.0;
    return fmt::format("{}f", saturated_round(seconds * rate));
  }
  // Rounding to whole milliseconds before splitting lets the carry reach every field: 59.9996 s
  // becomes 60000 ms and reads "00:01:00.000".
  const std::uint64_t ms = saturated_round(seconds * 1000);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, (ms / 60'000) % 60,
                     (ms / 1000) % 60, ms % 1000);
}

shell::Element clip_marker_tile(const shell::AppState& s, double in_seconds, double out_seconds,
                                double fps, bool is_in) {
  using shell::Length;
  shell::Element picture;
  if (const auto& frames = s.preview.range_frames) {
    const shell::ImageHandle& frame = is_in ? frames->in_frame : frames->out_frame;
    picture = shell::image(frame, shell::ImageFit::Cover);
    picture.width = Length::fixed(kTileWidth);
    picture.height = Length::fixed(kTileHeight);
  } else {
    // The same size as the picture, so the caption does not move when frames arrive.
    picture = shell::space(Length::fixed(kTileWidth), Length::fixed(kTileHeight));
  }
  shell::Element caption = shell::text_element(
      std::string(is_in ? "IN " : "OUT ") +
      time_label(s.form.time_label_frames, is_in ? in_seconds : out_seconds, fps));
  caption.font_size = 11;
  caption.style_role = "muted_text";
  shell::Element tile = shell::row({std::move(picture), std::move(caption)}, 8);
  tile.height = Length::fixed(kTileHeight);
  tile.align_y = shell::Align::Center;
  return tile;
}

}  // namespace velk::views
