#pragma once
// The three colour themes: the toolkit theme (a named six-colour palette with
// its derived extended palette) and the application's ten-colour `UiPalette`
// that every style function and icon draws from.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "records/localization.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

using shell::PaletteRole;
using shell::Rgba;

// The six colours a toolkit theme is built from.
struct ThemePalette {
  Rgba background, text, primary, success, warning, danger;
  bool operator==(const ThemePalette&) const = default;
};

// A shade: its colour and the text colour to use on it.
struct Shade {
  Rgba color, text;
  bool operator==(const Shade&) const = default;
};
struct ShadeSet {
  Shade base, weak, strong;
  bool operator==(const ShadeSet&) const = default;
};

// The palette derived from the six colours for widgets left unstyled.
struct ExtendedPalette {
  bool is_dark = false;
  ShadeSet background, primary, secondary, success, warning, danger;
  bool operator==(const ExtendedPalette&) const = default;
};

struct ThemeRecord {
  std::string name;
  ThemePalette palette;
  ExtendedPalette extended;
};
// The custom theme: shared by reference count, immutable once built.
using AppTheme = std::shared_ptr<const ThemeRecord>;

// The application palette, indexed by `PaletteRole`.
struct UiPalette {
  std::array<Rgba, shell::kPaletteRoleCount> colors;
  const Rgba& operator[](PaletteRole r) const { return colors[static_cast<std::size_t>(r)]; }
  bool operator==(const UiPalette&) const = default;
};

// The toolkit palette of a choice (background, text and primary by choice).
ThemePalette theme_palette(ThemeChoice choice);
// The ten colours of a choice.
const UiPalette& palette_of(ThemeChoice choice);

// The theme of a `theme` setting; an unknown or empty name is pro-dark.
AppTheme app_theme_named(std::string_view theme_setting);
// The window's theme: the theme of the settings' `theme_name`.
AppTheme app_theme(const shell::AppState& state);
// Builds the custom theme: derives the extended palette from `palette`, then
// overrides the primary text colours and the secondary shades for `choice`.
AppTheme build_app_theme(std::string name, const ThemePalette& palette, Rgba text_color,
                         ThemeChoice choice);
// The ten colours of any theme: light when its extended palette is light,
// pro-dark only for the exact name "VELK pro-dark", dark otherwise.
UiPalette ui_palette(const ThemeRecord& theme);

// The colour with its alpha replaced.
inline Rgba with_alpha(Rgba c, float a) {
  c.a = a;
  return c;
}

}  // namespace velk::views
