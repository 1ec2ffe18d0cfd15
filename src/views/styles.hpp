#pragma once
// The closed set of widget styles: each takes the theme (and the widget's
// status for interactive widgets) and returns the appearance record, with
// every colour from the theme's `UiPalette`. Views attach a style by its role
// name (`Element::style_role`); `kStyleRoles` lists every role.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "views/theme.hpp"

namespace velk::views {

struct Border {
  Rgba color;
  float width = 0;
  float radius = 0;
  bool operator==(const Border&) const = default;
};

// A linear gradient: up to 8 (offset 0..1, colour) stops along `angle`
// radians, 0 running from the bottom edge to the top, pi from top to bottom.
struct Gradient {
  float angle = 0;
  std::vector<std::pair<float, Rgba>> stops;
  bool operator==(const Gradient&) const = default;
};

// No style casts a shadow; container, button and rule appearances snap to
// the pixel grid.
struct ContainerAppearance {
  std::optional<Rgba> text;
  std::optional<Rgba> background;    // none: nothing is drawn
  std::optional<Gradient> gradient;  // drawn in place of `background` when set
  Border border;
  bool operator==(const ContainerAppearance&) const = default;
};
struct ButtonAppearance {
  std::optional<Rgba> background;
  Rgba text;
  Border border;
  bool operator==(const ButtonAppearance&) const = default;
};
struct TextAppearance {
  std::optional<Rgba> color;
  bool operator==(const TextAppearance&) const = default;
};
struct RuleAppearance {
  Rgba color;
  float radius = 0;
  bool operator==(const RuleAppearance&) const = default;
};
struct TextInputAppearance {
  Rgba background;
  Border border;
  Rgba icon, placeholder, value, selection;
  bool operator==(const TextInputAppearance&) const = default;
};
struct TextEditorAppearance {
  Rgba background;
  Border border;
  Rgba placeholder, value, selection;
  bool operator==(const TextEditorAppearance&) const = default;
};
struct PickListAppearance {
  Rgba text, placeholder, handle, background;
  Border border;
  bool operator==(const PickListAppearance&) const = default;
};

enum class ButtonStatus : std::uint8_t { Active, Hovered, Pressed, Disabled };
// Focused holds with or without the pointer over the field.
enum class InputStatus : std::uint8_t { Active, Hovered, Focused, Disabled };
// Opened holds with or without the pointer over the list.
enum class PickListStatus : std::uint8_t { Active, Hovered, Opened };

ContainerAppearance card_style(const ThemeRecord& theme);
ContainerAppearance sunken_container_style(const ThemeRecord& theme);
ContainerAppearance outline_container_style(const ThemeRecord& theme);
ContainerAppearance plain_container_style(const ThemeRecord& theme);
TextAppearance muted_text_style(const ThemeRecord& theme);
RuleAppearance divider_style(const ThemeRecord& theme);
ButtonAppearance accent_button_style(const ThemeRecord& theme, ButtonStatus status);
ButtonAppearance segment_style(const ThemeRecord& theme, ButtonStatus status);
ButtonAppearance segment_selected_style(const ThemeRecord& theme, ButtonStatus status);
ButtonAppearance nav_button_style(const ThemeRecord& theme, ButtonStatus status);
ButtonAppearance nav_button_selected_style(const ThemeRecord& theme, ButtonStatus status);
ButtonAppearance ghost_button_style(const ThemeRecord& theme, ButtonStatus status);
TextInputAppearance text_input_style(const ThemeRecord& theme, InputStatus status);
TextEditorAppearance text_editor_style(const ThemeRecord& theme, InputStatus status);
PickListAppearance pick_list_style(const ThemeRecord& theme, PickListStatus status);
// The two styles of `weighted_label`.
TextAppearance selected_label_text_style(const ThemeRecord& theme, bool selected);
ContainerAppearance selected_bar_style(const ThemeRecord& theme, bool selected);

// The looks of single screens, with fixed colours or the theme's own
// six-colour palette where named.
// Black at alpha 0.6 behind a modal panel.
ContainerAppearance backdrop_style(const ThemeRecord& theme);
// A colour swatch: the swatch colour behind white text; a 2-pixel border in
// the theme palette's primary colour when `selected`.
ButtonAppearance swatch_button_style(const ThemeRecord& theme, ButtonStatus status, Rgba swatch,
                                     bool selected);
// Opaque black with radius 6 behind a video frame.
ContainerAppearance video_frame_style(const ThemeRecord& theme);
// (24,24,24) at alpha 0.82, 0.98 when hovered or pressed, text (238,238,238), radius 4.
ButtonAppearance overlay_button_style(const ThemeRecord& theme, ButtonStatus status);
ContainerAppearance dark_panel_style(const ThemeRecord& theme);
ContainerAppearance dark_badge_style(const ThemeRecord& theme);
// Transparent down to 45 %, then towards (14,14,14) at alpha 0.94, top to bottom.
ContainerAppearance fade_overlay_style(const ThemeRecord& theme);
// A 1-pixel light outline, radius 12, drawn only when `on` (the colour stays set).
ContainerAppearance outline_frame_style(const ThemeRecord& theme, bool on);
ContainerAppearance near_black_panel_style(const ThemeRecord& theme);
// Text colour `text` when `on`, else `muted`.
TextAppearance emphasis_text_style(const ThemeRecord& theme, bool on);
// Background `text` when `on`, else transparent.
ContainerAppearance indicator_bar_style(const ThemeRecord& theme, bool on);
// Background of the theme palette's text colour.
ContainerAppearance theme_text_fill_style(const ThemeRecord& theme);

// What a role styles, so the toolkit side can ask for the right record.
enum class StyleFamily : std::uint8_t {
  Container,
  Text,
  Rule,
  Button,
  TextInput,
  TextEditor,
  PickList
};
struct StyleRole {
  std::string_view name;
  StyleFamily family;
};
inline constexpr std::array<StyleRole, 33> kStyleRoles = {{
    {"card", StyleFamily::Container},
    {"sunken", StyleFamily::Container},
    {"outline", StyleFamily::Container},
    {"plain", StyleFamily::Container},
    {"bar_selected", StyleFamily::Container},
    {"bar_unselected", StyleFamily::Container},
    {"backdrop", StyleFamily::Container},
    {"video_frame", StyleFamily::Container},
    {"dark_panel", StyleFamily::Container},
    {"dark_badge", StyleFamily::Container},
    {"fade_overlay", StyleFamily::Container},
    {"outline_frame_on", StyleFamily::Container},
    {"outline_frame_off", StyleFamily::Container},
    {"near_black_panel", StyleFamily::Container},
    {"indicator_bar_on", StyleFamily::Container},
    {"indicator_bar_off", StyleFamily::Container},
    {"theme_text_fill", StyleFamily::Container},
    {"muted_text", StyleFamily::Text},
    {"label_selected", StyleFamily::Text},
    {"label_unselected", StyleFamily::Text},
    {"emphasis_text_on", StyleFamily::Text},
    {"emphasis_text_off", StyleFamily::Text},
    {"divider", StyleFamily::Rule},
    {"accent_button", StyleFamily::Button},
    {"segment", StyleFamily::Button},
    {"segment_selected", StyleFamily::Button},
    {"nav_button", StyleFamily::Button},
    {"nav_button_selected", StyleFamily::Button},
    {"ghost_button", StyleFamily::Button},
    {"overlay_button", StyleFamily::Button},
    {"text_input", StyleFamily::TextInput},
    {"text_editor", StyleFamily::TextEditor},
    {"pick_list", StyleFamily::PickList},
}};

// The record of a role by name; nothing for a role of another family or an
// unknown name.
std::optional<ContainerAppearance> container_role(std::string_view role, const ThemeRecord& t);
std::optional<TextAppearance> text_role(std::string_view role, const ThemeRecord& t);
std::optional<ButtonAppearance> button_role(std::string_view role, const ThemeRecord& t,
                                            ButtonStatus status);

// A tab header: the label (shown as given, size 12, medium when selected)
// over a 2-pixel bar that is visible only under the selected one.
shell::Element weighted_label(std::string label, bool selected);

}  // namespace velk::views
