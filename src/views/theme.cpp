/*
 * Builds toolkit themes from a setting and finds the application palette that belongs to a theme.
 * A setting name becomes a choice, the choice gives six colours, and `build_app_theme` derives the
 * shades and then overrides some of them. `ui_palette` goes the other way: it has only the
 * finished record, so it works from the darkness flag and the name stored there.
 */
#include "views/theme.hpp"

#include <fmt/format.h>

namespace velk::views {

namespace {

// Must match the name `app_theme_named` formats for pro-dark, or `ui_palette` falls back to the
// dark palette.
constexpr std::string_view kProDarkName = "VELK pro-dark";

// Position i is the colour of the `PaletteRole` with value i, so the lists below must follow that
// enum's order.
UiPalette greys(std::array<int, shell::kPaletteRoleCount> values) {
  UiPalette p;
  for (std::size_t i = 0; i < values.size(); ++i) p.colors[i] = Rgba::grey(values[i]);
  return p;
}

const UiPalette kLight = greys({244, 236, 255, 242, 213, 32, 100, 230, 41, 255});
const UiPalette kDark = greys({11, 9, 21, 32, 43, 237, 164, 41, 229, 20});
const UiPalette kProDark = greys({38, 33, 45, 55, 68, 237, 190, 65, 222, 25});

// The weights add up to 1, so a grey's luminance equals its channel value.
float luminance(Rgba c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// t = 0 gives `a`, t = 1 gives `b`; the result is opaque whatever the inputs' alpha.
Rgba mix(Rgba a, Rgba b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1};
}

Rgba readable_on(Rgba c) { return luminance(c) > 0.5f ? Rgba::grey(0) : Rgba::grey(255); }

Shade shade(Rgba c) { return {c, readable_on(c)}; }

// Weak leans toward the background, strong away from it.
ShadeSet shades(Rgba base, Rgba background, bool dark) {
  const Rgba weak = mix(base, background, 0.4f);
  const Rgba strong = mix(base, dark ? Rgba::grey(255) : Rgba::grey(0), 0.1f);
  return {shade(base), shade(weak), shade(strong)};
}

ExtendedPalette derive(const ThemePalette& p) {
  ExtendedPalette e;
  e.is_dark = luminance(p.background) < 0.5f;
  const Rgba toward = e.is_dark ? Rgba::grey(255) : Rgba::grey(0);
  // Not made with `shades`, since mixing the background towards itself would leave the weak shade
  // unchanged.
  e.background = {shade(p.background), shade(mix(p.background, toward, 0.05f)),
                  shade(mix(p.background, toward, 0.1f))};
  e.primary = shades(p.primary, p.background, e.is_dark);
  // The six colours include no secondary, so one is mixed, a fifth of the way from background to
  // text.
  const Rgba secondary = mix(p.background, p.text, 0.2f);
  e.secondary = shades(secondary, p.background, e.is_dark);
  e.success = shades(p.success, p.background, e.is_dark);
  e.warning = shades(p.warning, p.background, e.is_dark);
  e.danger = shades(p.danger, p.background, e.is_dark);
  return e;
}

}  // namespace

ThemePalette theme_palette(ThemeChoice choice) {
  const UiPalette& ui = palette_of(choice);
  return {ui[PaletteRole::Background], ui[PaletteRole::Text],   ui[PaletteRole::Accent],
          Rgba::rgb(40, 165, 90),      Rgba::rgb(225, 145, 30), Rgba::rgb(220, 65, 65)};
}

const UiPalette& palette_of(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::Light:
      return kLight;
    case ThemeChoice::Dark:
      return kDark;
    case ThemeChoice::ProDark:
      break;
  }
  // Reached by pro-dark and by a value outside the enum. The reference points to a constant of
  // this file, so it stays valid after the call.
  return kProDark;
}

AppTheme app_theme_named(std::string_view theme_setting) {
  const ThemeChoice choice = parse_theme_choice(theme_setting).value_or(ThemeChoice::ProDark);
  const ThemePalette palette = theme_palette(choice);
  return build_app_theme(fmt::format("VELK {}", theme_choice_name(choice)), palette, palette.text,
                         choice);
}

AppTheme app_theme(const shell::AppState& state) {
  return app_theme_named(state.settings.theme_name);
}

AppTheme build_app_theme(std::string name, const ThemePalette& palette, Rgba text_color,
                         ThemeChoice choice) {
  auto record = std::make_shared<ThemeRecord>();
  record->name = std::move(name);
  record->palette = palette;
  record->extended = derive(palette);
  ExtendedPalette& e = record->extended;
  // Replaces the black or white that `readable_on` picked by luminance.
  const Rgba on_primary = choice == ThemeChoice::Light ? Rgba::grey(255) : Rgba::grey(20);
  e.primary.base.text = on_primary;
  e.primary.strong.text = on_primary;
  e.primary.weak.text = text_color;
  const Rgba secondary = palette_of(choice)[PaletteRole::Field];
  // Flattens the three derived secondary shades to one colour.
  for (Shade* s : {&e.secondary.base, &e.secondary.weak, &e.secondary.strong}) {
    s->color = secondary;
    s->text = text_color;
  }
  return record;
}

UiPalette ui_palette(const ThemeRecord& theme) {
  // Tested before the name, so a light theme gets the light palette whatever it is called.
  if (!theme.extended.is_dark) return kLight;
  if (theme.name == kProDarkName) return kProDark;
  return kDark;
}

}  // namespace velk::views
