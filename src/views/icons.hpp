#pragma once
// The nine vector icons, drawn as strokes on a 16 x 16 unit grid scaled onto
// a 15 x 15 canvas, in the palette colour of their tone.

#include <cstdint>
#include <vector>

#include "shell/ui_element.hpp"

namespace velk::views {

// Kinds 0 to 7 have the numbers of the screens.
enum class IconKind : std::uint8_t {
  Convert = 0,
  GridMaker = 1,
  Reference = 2,
  Library = 3,
  Logs = 4,
  CliGuide = 5,
  Settings = 6,
  Feedback = 7,
  Arrow = 8,
};
// Text draws in `text`, OnAccent in `on_accent`.
enum class IconTone : std::uint8_t { Text = 0, OnAccent = 1 };

inline constexpr float kIconStrokeWidth = 1.25f;

// The drawing steps of an icon in grid units, in drawing order: every segment
// or circle its own path, 1.25-unit butt-ended strokes.
std::vector<shell::DrawCommand> icon_commands(IconKind kind, IconTone tone);
// The 15 x 15 canvas element of an icon; it publishes nothing.
shell::Element icon_widget(IconKind kind, IconTone tone);

}  // namespace velk::views
