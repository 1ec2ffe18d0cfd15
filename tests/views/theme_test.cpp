// Theme settings to themes, the palette of any theme, the overridden
// extended-palette entries, and the style records per status.

#include "views/theme.hpp"

#include <gtest/gtest.h>

#include "views/styles.hpp"

namespace velk::views {
namespace {

using R = PaletteRole;

// Several settings share a theme, and a name outside the known ones falls back to the pro-dark
// theme instead of failing. Matching is case-sensitive: "light" gives background 244, but "Light"
// is unknown and gives 38. The three greys 244, 11 and 38 tell the themes apart.
TEST(Theme, SettingNamesPickTheirTheme) {
  const struct {
    const char* setting;
    const char* name;
    int background;
  } cases[] = {
      {"windows", "VELK light", 244},   {"light", "VELK light", 244},
      {"system", "VELK dark", 11},      {"auto", "VELK dark", 11},
      {"dark", "VELK dark", 11},        {"macos", "VELK pro-dark", 38},
      {"default", "VELK pro-dark", 38}, {"Light", "VELK pro-dark", 38},
      {"", "VELK pro-dark", 38},        {"nonsense", "VELK pro-dark", 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const AppTheme theme = app_theme_named(c.setting);
    EXPECT_EQ(theme->name, c.name);
    // The background is reachable by two routes, the palette derived by ui_palette and the one
    // stored in the theme. Both must agree, or parts of one window would be painted in different
    // greys.
    EXPECT_EQ(ui_palette(*theme)[R::Background], Rgba::grey(c.background));
    EXPECT_EQ(theme->palette.background, Rgba::grey(c.background));
  }
}

// The palette is worked out from two facts, whether the theme is dark and whether its name matches
// exactly. One trailing space is enough to fall back to the dark palette, and a light theme keeps
// the light palette even under the pro-dark name.
TEST(Theme, OnlyTheExactProDarkNameOfADarkThemeGetsTheProDarkPalette) {
  const ThemePalette dark = theme_palette(ThemeChoice::Dark);
  const ThemePalette light = theme_palette(ThemeChoice::Light);
  const struct {
    std::string name;
    ThemePalette palette;
    const UiPalette& expected;
  } cases[] = {
      {"VELK pro-dark", dark, palette_of(ThemeChoice::ProDark)},
      {"VELK pro-dark ", dark, palette_of(ThemeChoice::Dark)},
      {"VELK dark", dark, palette_of(ThemeChoice::Dark)},
      {"", dark, palette_of(ThemeChoice::Dark)},
      {"VELK pro-dark", light, palette_of(ThemeChoice::Light)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row passes ProDark as the last argument, though four of the five expect another
    // palette. This shows that ui_palette does not decide by that argument.
    const AppTheme t = build_app_theme(c.name, c.palette, c.palette.text, ThemeChoice::ProDark);
    EXPECT_EQ(ui_palette(*t), c.expected);
  }
}

// Text placed on the primary colour has its own fixed grey for the base and strong shades, 255 on
// light and 20 on dark themes. The weak shade uses the theme's ordinary text colour instead.
TEST(Theme, PrimaryTextIsWhiteOnLightAndGrey20OnDarkThemes) {
  for (ThemeChoice choice : {ThemeChoice::Light, ThemeChoice::Dark, ThemeChoice::ProDark}) {
    SCOPED_TRACE(static_cast<int>(choice));
    // Goes through the setting name on purpose, so the test also proves that theme_choice_name
    // gives a string which app_theme_named maps back to the same choice.
    const AppTheme t = app_theme_named(theme_choice_name(choice));
    const Rgba on_primary = choice == ThemeChoice::Light ? Rgba::grey(255) : Rgba::grey(20);
    const ExtendedPalette& e = t->extended;
    EXPECT_EQ(e.is_dark, choice != ThemeChoice::Light);
    EXPECT_EQ(e.primary.base.text, on_primary);
    EXPECT_EQ(e.primary.strong.text, on_primary);
    EXPECT_EQ(e.primary.weak.text, t->palette.text);
    const UiPalette& ui = palette_of(choice);
    // The three secondary shades are deliberately identical: field colour behind, normal text on
    // top. A generated shade that differs in strength would fail here.
    for (const Shade& s : {e.secondary.base, e.secondary.weak, e.secondary.strong}) {
      EXPECT_EQ(s.color, ui[R::Field]);
      EXPECT_EQ(s.text, ui[R::Text]);
    }
    // The accent and the stored primary colour are one value, so widgets styled by either route
    // match.
    EXPECT_EQ(ui[R::Accent], t->palette.primary);
  }
}

TEST(Styles, ButtonStatusesShowTheirColours) {
  const AppTheme t = app_theme_named("pro-dark");
  const UiPalette p = ui_palette(*t);
  // A disabled accent button gives up the accent altogether and takes the hover, muted and border
  // colours.
  const ButtonAppearance disabled = accent_button_style(*t, ButtonStatus::Disabled);
  EXPECT_EQ(disabled.background, p[R::Hover]);
  EXPECT_EQ(disabled.text, p[R::Muted]);
  EXPECT_EQ(disabled.border.color, p[R::Border]);
  // On hover the fill turns to the text colour while the border stays in the accent, so the button
  // still shows its accent when inverted.
  const ButtonAppearance hovered = accent_button_style(*t, ButtonStatus::Hovered);
  EXPECT_EQ(hovered.background, p[R::Text]);
  EXPECT_EQ(hovered.text, p[R::OnAccent]);
  EXPECT_EQ(hovered.border.color, p[R::Accent]);
  // Both functions have the same signature, so a loop over their pointers can check the shared
  // rule: a background appears on hover, but neither when pressed nor when active. An empty
  // optional means that no fill is drawn.
  for (auto style : {&nav_button_style, &ghost_button_style}) {
    EXPECT_FALSE(style(*t, ButtonStatus::Pressed).background.has_value());
    EXPECT_FALSE(style(*t, ButtonStatus::Active).background.has_value());
    EXPECT_EQ(style(*t, ButtonStatus::Hovered).background, p[R::Hover]);
  }
  // The corner radius is what separates the two styles here, square for ghost buttons and 6 for
  // navigation.
  EXPECT_EQ(ghost_button_style(*t, ButtonStatus::Hovered).border.radius, 0);
  EXPECT_EQ(nav_button_style(*t, ButtonStatus::Hovered).border.radius, 6);
  EXPECT_EQ(segment_style(*t, ButtonStatus::Disabled).background, p[R::Background]);
  EXPECT_EQ(segment_selected_style(*t, ButtonStatus::Active).border.color, p[R::Muted]);
}

// The table pins one difference between the two field kinds: hovering changes the border of a
// single-line input, but an editor keeps its plain border until it has focus.
TEST(Styles, FieldBordersFollowTheirStatus) {
  const AppTheme t = app_theme_named("light");
  const UiPalette p = ui_palette(*t);
  const struct {
    InputStatus status;
    PaletteRole input, editor;
  } cases[] = {
      {InputStatus::Active, R::Border, R::Border},
      {InputStatus::Hovered, R::Muted, R::Border},
      {InputStatus::Focused, R::Muted, R::Muted},
      {InputStatus::Disabled, R::Border, R::Border},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    EXPECT_EQ(text_input_style(*t, c.status).border.color, p[c.input]);
    EXPECT_EQ(text_editor_style(*t, c.status).border.color, p[c.editor]);
    // An editor's text keeps its normal colour in all four statuses, disabled included, unlike the
    // input checked after the loop.
    EXPECT_EQ(text_editor_style(*t, c.status).value, p[R::Text]);
  }
  EXPECT_EQ(text_input_style(*t, InputStatus::Disabled).value, p[R::Muted]);
  EXPECT_EQ(text_input_style(*t, InputStatus::Active).selection, with_alpha(p[R::Accent], 0.3f));
  EXPECT_EQ(pick_list_style(*t, PickListStatus::Active).border.color, p[R::Border]);
  // For a pick list, being open and being hovered look the same at the border.
  EXPECT_EQ(pick_list_style(*t, PickListStatus::Opened).border.color, p[R::Muted]);
  EXPECT_EQ(pick_list_style(*t, PickListStatus::Hovered).border.color, p[R::Muted]);
}

// The loop over kStyleRoles guards the role table: each entry must be resolved by one of the
// lookups by name or belong to a family accepted below. A role added to the table without a
// matching style fails, and the trace gives its name.
TEST(Styles, ContainersAndEveryRoleResolve) {
  const AppTheme t = app_theme_named("dark");
  const UiPalette p = ui_palette(*t);
  EXPECT_EQ(card_style(*t).background, p[R::Surface]);
  EXPECT_EQ(card_style(*t).border, (Border{p[R::Border], 1, 8}));
  // An outline container has no fill, so whatever lies behind it shows through.
  EXPECT_FALSE(outline_container_style(*t).background.has_value());
  EXPECT_EQ(outline_container_style(*t).border.radius, 8);
  EXPECT_EQ(sunken_container_style(*t).border.width, 0);
  for (const StyleRole& role : kStyleRoles) {
    SCOPED_TRACE(role.name);
    // The three lookups are tried by name and yield an empty result for a name they do not know.
    // Rules, inputs, editors and pick lists are accepted by family alone, so this test says
    // nothing about their looks.
    const bool found = container_role(role.name, *t) || text_role(role.name, *t) ||
                       button_role(role.name, *t, ButtonStatus::Active) ||
                       role.family == StyleFamily::Rule || role.family == StyleFamily::TextInput ||
                       role.family == StyleFamily::TextEditor ||
                       role.family == StyleFamily::PickList;
    EXPECT_TRUE(found);
  }
}

// The label has two children in either state, and the bar keeps its height of 2. Selecting changes
// only colours and the font weight, so the bar takes up the same height before and after.
TEST(Styles, WeightedLabelKeepsAnInvisibleBarWhenUnselected) {
  const AppTheme t = app_theme_named("pro-dark");
  for (bool selected : {false, true}) {
    const shell::Element e = weighted_label("출력", selected);
    ASSERT_EQ(e.children.size(), 2u);
    EXPECT_EQ(e.spacing, 6);
    const shell::Element& label = e.children[0];
    EXPECT_EQ(label.text, "출력");
    EXPECT_EQ(label.font_size, 12);
    EXPECT_EQ(label.weight, selected ? shell::FontWeight::Medium : shell::FontWeight::Normal);
    // The lookup result is dereferenced directly, so the role name stored in the element must be
    // one that text_role knows.
    EXPECT_EQ(text_role(label.style_role, *t)->color,
              ui_palette(*t)[selected ? R::Text : R::Muted]);
    const shell::Element& bar = e.children[1];
    EXPECT_EQ(bar.height, shell::Length::fixed(2));
    EXPECT_EQ(bar.width, shell::Length::fill());
    EXPECT_EQ(container_role(bar.style_role, *t)->background,
              selected ? ui_palette(*t)[R::Text] : (Rgba{0, 0, 0, 0}));
  }
}

TEST(Styles, ScreenLooksUseFixedColoursOrTheThemePalette) {
  const AppTheme t = app_theme_named("light");
  const UiPalette p = ui_palette(*t);
  // A frame without its flag draws no border, though its colour is set.
  const ContainerAppearance off = outline_frame_style(*t, false);
  // The width alone switches the frame off. The colour stays filled in, so code must test the
  // width and not the colour to learn whether a border is drawn.
  EXPECT_EQ(off.border.width, 0);
  EXPECT_EQ(off.border.color, with_alpha(Rgba::grey(210), 0.65f));
  EXPECT_EQ(outline_frame_style(*t, true).border.width, 1);
  EXPECT_EQ(outline_frame_style(*t, true).border.radius, 12);
  // The last argument marks the swatch as selected, which adds a border of width 2 in the theme's
  // primary colour. Without it the width is 0.
  const ButtonAppearance swatch =
      swatch_button_style(*t, ButtonStatus::Active, Rgba::rgb(1, 2, 3), true);
  EXPECT_EQ(swatch.border.color, t->palette.primary);
  EXPECT_EQ(swatch.border.width, 2);
  EXPECT_EQ(swatch.text, Rgba::grey(255));
  EXPECT_EQ(swatch_button_style(*t, ButtonStatus::Active, Rgba::rgb(1, 2, 3), false).border.width,
            0);
  EXPECT_EQ(overlay_button_style(*t, ButtonStatus::Active).background,
            with_alpha(Rgba::grey(24), 0.82f));
  EXPECT_EQ(overlay_button_style(*t, ButtonStatus::Pressed).background,
            with_alpha(Rgba::grey(24), 0.98f));
  EXPECT_EQ(theme_text_fill_style(*t).background, t->palette.text);
  EXPECT_EQ(emphasis_text_style(*t, false).color, p[R::Muted]);
  // An unselected indicator is fully transparent instead of absent, like the bar in
  // weighted_label.
  EXPECT_EQ(indicator_bar_style(*t, false).background, (Rgba{0, 0, 0, 0}));
  const ContainerAppearance fade = fade_overlay_style(*t);
  // Both checks are ASSERTs because the lines after them dereference the gradient and index its
  // stops; going on after a failure would read past the data.
  ASSERT_TRUE(fade.gradient.has_value());
  ASSERT_EQ(fade.gradient->stops.size(), 3u);
  // A stop is a pair of position and colour. The middle one sits at 0.45 and the last one ends at
  // grey 14 with an opacity of 0.94, not fully opaque.
  EXPECT_EQ(fade.gradient->stops[1].first, 0.45f);
  EXPECT_EQ(fade.gradient->stops[2].second, with_alpha(Rgba::grey(14), 0.94f));
  EXPECT_EQ(dark_panel_style(*t).border.radius, 12);
  EXPECT_EQ(video_frame_style(*t).background, Rgba::grey(0));
}

}  // namespace
}  // namespace velk::views
