/*
 * Maps a theme and a widget's status to appearance records. Most styles take their colours from
 * `ui_palette`; the overlay, panel and frame looks further down use fixed greys, and a few read
 * the theme's six-colour palette directly. Views name a look by a role string: `weighted_label`
 * only stores such names on its elements, and `container_role`, `text_role` and `button_role` turn
 * a name into a record. Nothing is cached or shared between calls, so a record changes only with
 * its arguments.
 */
#include "views/styles.hpp"

#include <numbers>

namespace velk::views {

namespace {

// Fills the places where a colour is required but nothing should show, since `Border::color` is
// not optional.
constexpr Rgba kTransparent{0, 0, 0, 0};

// Returns a copy, which matters because `ui_palette` gives a temporary that dies at the end of the
// statement.
Rgba role(const ThemeRecord& t, PaletteRole r) { return ui_palette(t)[r]; }

// An absent background stays empty, so nothing is drawn, while an absent border becomes a
// transparent one that still carries the given width and radius.
ContainerAppearance container(const ThemeRecord& t, std::optional<PaletteRole> background,
                              std::optional<PaletteRole> border, float width, float radius) {
  const UiPalette p = ui_palette(t);
  ContainerAppearance a;
  if (background) a.background = p[*background];
  a.border = {border ? p[*border] : kTransparent, width, radius};
  return a;
}

// Backgrounds per status: active, hovered, pressed, disabled (none: not drawn).
using StatusBackgrounds = std::array<std::optional<PaletteRole>, 4>;

// The status value is the index into `bg`, so the four entries must follow the order of
// `ButtonStatus`. For `nav_button_style`, Hovered is 1 and finds `Hover`; Active is 0 and finds
// nothing, leaving the background unset.
ButtonAppearance button(const ThemeRecord& t, ButtonStatus status, const StatusBackgrounds& bg,
                        Border border) {
  const UiPalette p = ui_palette(t);
  ButtonAppearance a;
  if (const auto& r = bg[static_cast<std::size_t>(status)]) a.background = p[*r];
  // Disabled text is muted for every style built here; callers that want another text colour
  // change it afterwards.
  a.text = status == ButtonStatus::Disabled ? p[PaletteRole::Muted] : p[PaletteRole::Text];
  a.border = border;
  return a;
}

}  // namespace

ContainerAppearance card_style(const ThemeRecord& t) {
  return container(t, PaletteRole::Surface, PaletteRole::Border, 1, 8);
}
ContainerAppearance sunken_container_style(const ThemeRecord& t) {
  return container(t, PaletteRole::Sunken, std::nullopt, 0, 0);
}
// Same border and radius as `card_style`, only without the fill.
ContainerAppearance outline_container_style(const ThemeRecord& t) {
  return container(t, std::nullopt, PaletteRole::Border, 1, 8);
}
ContainerAppearance plain_container_style(const ThemeRecord& t) {
  return container(t, std::nullopt, std::nullopt, 0, 0);
}
TextAppearance muted_text_style(const ThemeRecord& t) { return {role(t, PaletteRole::Muted)}; }
RuleAppearance divider_style(const ThemeRecord& t) { return {role(t, PaletteRole::Border), 0}; }

// Starts from the shared button record, then corrects what it can't express: a different border
// when disabled and a text colour that suits the accent fill otherwise.
ButtonAppearance accent_button_style(const ThemeRecord& t, ButtonStatus status) {
  const UiPalette p = ui_palette(t);
  using R = PaletteRole;
  ButtonAppearance a =
      button(t, status, {R::Accent, R::Text, R::Accent, R::Hover}, {p[R::Accent], 1, 6});
  if (status == ButtonStatus::Disabled) {
    // The muted text set by `button` is kept here; only the accent border is replaced.
    a.border.color = p[R::Border];
  } else {
    a.text = p[R::OnAccent];
  }
  return a;
}

// All four slots hold the same fill, so a selected segment does not react to the pointer; only its
// text changes, when disabled.
ButtonAppearance segment_selected_style(const ThemeRecord& t, ButtonStatus status) {
  using R = PaletteRole;
  return button(t, status, {R::Hover, R::Hover, R::Hover, R::Hover}, {role(t, R::Muted), 1, 6});
}
// Uses the same border width and radius as the selected variant, so selecting a segment changes
// colours but not its outline's size.
ButtonAppearance segment_style(const ThemeRecord& t, ButtonStatus status) {
  using R = PaletteRole;
  return button(t, status, {R::Background, R::Hover, R::Hover, R::Background},
                {role(t, R::Border), 1, 6});
}
// The border has no width but keeps radius 6, matching the unselected variant's corners.
ButtonAppearance nav_button_selected_style(const ThemeRecord& t, ButtonStatus status) {
  using R = PaletteRole;
  return button(t, status, {R::Hover, R::Hover, R::Hover, R::Hover}, {kTransparent, 0, 6});
}
// Only Hovered has a fill; the other three states leave the background unset.
ButtonAppearance nav_button_style(const ThemeRecord& t, ButtonStatus status) {
  using R = PaletteRole;
  return button(t, status, {std::nullopt, R::Hover, std::nullopt, std::nullopt},
                {kTransparent, 0, 6});
}
// Differs from `nav_button_style` only in its square corners.
ButtonAppearance ghost_button_style(const ThemeRecord& t, ButtonStatus status) {
  using R = PaletteRole;
  return button(t, status, {std::nullopt, R::Hover, std::nullopt, std::nullopt},
                {kTransparent, 0, 0});
}

// The returned list fills the fields by position: background, border, icon, placeholder, value,
// selection. Four neighbours share the type `Rgba`, so reordering the struct would swap colours
// without a compile error.
TextInputAppearance text_input_style(const ThemeRecord& t, InputStatus status) {
  const UiPalette p = ui_palette(t);
  using R = PaletteRole;
  // Hover and focus give the same brighter border here, whereas `text_editor_style` reacts to
  // focus alone.
  const bool lit = status == InputStatus::Hovered || status == InputStatus::Focused;
  return {p[R::Field],
          {lit ? p[R::Muted] : p[R::Border], 1, 6},
          p[R::Muted],
          p[R::Muted],
          status == InputStatus::Disabled ? p[R::Muted] : p[R::Text],
          with_alpha(p[R::Accent], 0.3f)};
}

// Filled by position like the text input, but this record has no icon colour, and the value colour
// is the same in every status.
TextEditorAppearance text_editor_style(const ThemeRecord& t, InputStatus status) {
  const UiPalette p = ui_palette(t);
  using R = PaletteRole;
  return {p[R::Field],
          {status == InputStatus::Focused ? p[R::Muted] : p[R::Border], 1, 6},
          p[R::Muted],
          p[R::Text],
          with_alpha(p[R::Accent], 0.3f)};
}

// Filled by position: text, placeholder, handle, background, border. The test is for Active, so
// Hovered and Opened share the muted border.
PickListAppearance pick_list_style(const ThemeRecord& t, PickListStatus status) {
  const UiPalette p = ui_palette(t);
  using R = PaletteRole;
  return {p[R::Text],
          p[R::Muted],
          p[R::Muted],
          p[R::Field],
          {status == PickListStatus::Active ? p[R::Border] : p[R::Muted], 1, 6}};
}

TextAppearance selected_label_text_style(const ThemeRecord& t, bool selected) {
  return {role(t, selected ? PaletteRole::Text : PaletteRole::Muted)};
}

// The unselected bar gets a transparent background rather than none, so both cases return a record
// of the same shape.
ContainerAppearance selected_bar_style(const ThemeRecord& t, bool selected) {
  ContainerAppearance a;
  a.background = selected ? role(t, PaletteRole::Text) : kTransparent;
  a.border = {kTransparent, 0, 0};
  return a;
}

namespace {
// The border is set even though its width is 0, because the corner radius is stored in it.
ContainerAppearance fixed_fill(Rgba fill, float radius) {
  ContainerAppearance a;
  a.background = fill;
  a.border = {kTransparent, 0, radius};
  return a;
}
Rgba grey_alpha(int v, float a) { return with_alpha(Rgba::grey(v), a); }
}  // namespace

ContainerAppearance backdrop_style(const ThemeRecord&) {
  return fixed_fill(grey_alpha(0, 0.6f), 0);
}

// The status is unnamed and unused, so a swatch looks the same hovered, pressed or disabled. The
// border colour comes from `t.palette`, not from `ui_palette`, and only its width tells whether
// the swatch is selected.
ButtonAppearance swatch_button_style(const ThemeRecord& t, ButtonStatus, Rgba swatch,
                                     bool selected) {
  ButtonAppearance a;
  a.background = swatch;
  a.text = Rgba::grey(255);
  a.border = {t.palette.primary, selected ? 2.0f : 0.0f, 0};
  return a;
}

ContainerAppearance video_frame_style(const ThemeRecord&) { return fixed_fill(Rgba::grey(0), 6); }

ButtonAppearance overlay_button_style(const ThemeRecord&, ButtonStatus status) {
  // Active and Disabled both fall to the lower alpha.
  const bool lit = status == ButtonStatus::Hovered || status == ButtonStatus::Pressed;
  ButtonAppearance a;
  a.background = grey_alpha(24, lit ? 0.98f : 0.82f);
  a.text = Rgba::grey(238);
  a.border = {kTransparent, 0, 4};
  return a;
}

ContainerAppearance dark_panel_style(const ThemeRecord&) { return fixed_fill(Rgba::grey(23), 12); }
ContainerAppearance dark_badge_style(const ThemeRecord&) {
  return fixed_fill(grey_alpha(18, 0.8f), 3);
}

ContainerAppearance fade_overlay_style(const ThemeRecord&) {
  ContainerAppearance a;
  // Two equal stops at 0 and 0.45 hold the upper part clear; the fade runs only from 0.45 to 1.
  // Halfway, at 0.725, the alpha is about 0.47. `background` stays unset because the gradient
  // replaces it.
  a.gradient =
      Gradient{static_cast<float>(std::numbers::pi),
               {{0.0f, kTransparent}, {0.45f, kTransparent}, {1.0f, grey_alpha(14, 0.94f)}}};
  a.border = {kTransparent, 0, 12};
  return a;
}

ContainerAppearance outline_frame_style(const ThemeRecord&, bool on) {
  ContainerAppearance a;
  // Toggling `on` changes only the width, 1 or 0.
  a.border = {grey_alpha(210, 0.65f), on ? 1.0f : 0.0f, 12};
  return a;
}

ContainerAppearance near_black_panel_style(const ThemeRecord&) {
  return fixed_fill(Rgba::grey(12), 6);
}

// Gives the same colours as `selected_label_text_style`, but under role names of its own.
TextAppearance emphasis_text_style(const ThemeRecord& t, bool on) {
  return {role(t, on ? PaletteRole::Text : PaletteRole::Muted)};
}

ContainerAppearance indicator_bar_style(const ThemeRecord& t, bool on) {
  return fixed_fill(on ? role(t, PaletteRole::Text) : kTransparent, 0);
}

// Reads the six-colour palette stored in the record, so it follows what the theme was built with,
// not the `UiPalette` picked for it.
ContainerAppearance theme_text_fill_style(const ThemeRecord& t) {
  return fixed_fill(t.palette.text, 0);
}

// Names are compared exactly, case included. A role is only a string, so a style with a flag needs
// two names, such as `outline_frame_on` and `outline_frame_off`. A new container role needs a
// branch here and an entry in `kStyleRoles`, whose size is written out.
std::optional<ContainerAppearance> container_role(std::string_view r, const ThemeRecord& t) {
  if (r == "card") return card_style(t);
  if (r == "sunken") return sunken_container_style(t);
  if (r == "outline") return outline_container_style(t);
  if (r == "plain") return plain_container_style(t);
  if (r == "bar_selected") return selected_bar_style(t, true);
  if (r == "bar_unselected") return selected_bar_style(t, false);
  if (r == "backdrop") return backdrop_style(t);
  if (r == "video_frame") return video_frame_style(t);
  if (r == "dark_panel") return dark_panel_style(t);
  if (r == "dark_badge") return dark_badge_style(t);
  if (r == "fade_overlay") return fade_overlay_style(t);
  if (r == "outline_frame_on") return outline_frame_style(t, true);
  if (r == "outline_frame_off") return outline_frame_style(t, false);
  if (r == "near_black_panel") return near_black_panel_style(t);
  if (r == "indicator_bar_on") return indicator_bar_style(t, true);
  if (r == "indicator_bar_off") return indicator_bar_style(t, false);
  if (r == "theme_text_fill") return theme_text_fill_style(t);
  return std::nullopt;
}

// A name from another family, such as `card` or `divider`, falls through to nothing.
std::optional<TextAppearance> text_role(std::string_view r, const ThemeRecord& t) {
  if (r == "muted_text") return muted_text_style(t);
  if (r == "label_selected") return selected_label_text_style(t, true);
  if (r == "label_unselected") return selected_label_text_style(t, false);
  if (r == "emphasis_text_on") return emphasis_text_style(t, true);
  if (r == "emphasis_text_off") return emphasis_text_style(t, false);
  return std::nullopt;
}

// The status is handed on, so one name covers all four states. `swatch_button_style` has no name
// here, as it needs a swatch colour this signature can't carry.
std::optional<ButtonAppearance> button_role(std::string_view r, const ThemeRecord& t,
                                            ButtonStatus s) {
  if (r == "accent_button") return accent_button_style(t, s);
  if (r == "segment") return segment_style(t, s);
  if (r == "segment_selected") return segment_selected_style(t, s);
  if (r == "nav_button") return nav_button_style(t, s);
  if (r == "nav_button_selected") return nav_button_selected_style(t, s);
  if (r == "ghost_button") return ghost_button_style(t, s);
  if (r == "overlay_button") return overlay_button_style(t, s);
  return std::nullopt;
}

// Both children are built in either state and only their weight and role names differ. The bar
// keeps its 2-pixel height when unselected and is merely transparent, so selecting a tab does not
// change the height it takes.
shell::Element weighted_label(std::string label, bool selected) {
  shell::Element text = shell::text_element(std::move(label));
  text.font_size = 12;
  text.line_height = 1.3f;
  text.weight = selected ? shell::FontWeight::Medium : shell::FontWeight::Normal;
  // This name is resolved by `text_role`, and the bar's by `container_role`; a misspelt one would
  // yield no record.
  text.style_role = selected ? "label_selected" : "label_unselected";
  shell::Element bar;
  bar.kind = shell::ElementKind::Container;
  bar.width = shell::Length::fill();
  bar.height = shell::Length::fixed(2);
  bar.style_role = selected ? "bar_selected" : "bar_unselected";
  shell::Element space;
  space.kind = shell::ElementKind::Space;
  space.width = shell::Length::fill();
  space.height = shell::Length::fixed(2);
  // The spacer must go in before the bar itself is moved into the column.
  bar.children.push_back(std::move(space));
  return shell::column({std::move(text), std::move(bar)}, 6);
}

}  // namespace velk::views
