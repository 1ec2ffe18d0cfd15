/*
 * Builds element trees for a page of samples and for a list of application states, lays them out
 * as Qt widgets, and either saves them as PNG files or runs the sample page live. For pictures,
 * write_screens walks screen_scenes: a scene's fill edits a freshly booted state, render_scene
 * makes its view, and render_view syncs that through a Reconciler into a host widget and grabs it.
 * For the window, run_ui_gallery passes messages to gallery_update and rebuilds the page from
 * GalleryState. Scene clocks are fixed and scene_picture depends on its seed, so pictures can be
 * compared between runs. Rendering needs a QApplication.
 */
#include "ui_gallery/ui_gallery.hpp"

#include <fmt/format.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "desktop/desktop_main.hpp"
#include "desktop/fonts.hpp"
#include "desktop/library_card_widget.hpp"
#include "desktop/reconciler.hpp"
#include "desktop/timeline_widget.hpp"
#include "desktop/tooltip_rest.hpp"
#include "desktop/window_icon.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "previews/thumbnail.hpp"
#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/background_image.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/feedback_flow.hpp"
#include "shell/form_rules.hpp"
#include "shell/reference_jobs.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"
#include "shell/thumbnail_jobs.hpp"
#include "views/busy.hpp"
#include "views/clip_marker_tile.hpp"
#include "views/clip_range_editor.hpp"
#include "views/icons.hpp"
#include "views/root.hpp"
#include "views/settings.hpp"
#include "views/styles.hpp"
#include "views/theme.hpp"

namespace velk::desktop {

namespace msg = shell::msg;
using shell::Element;
using shell::Length;
using shell::Rgba;
using views::ButtonStatus;
using views::InputStatus;
using views::PickListStatus;

namespace {

// The instant every scene's clock reads: far from the clock's zero, so
// "started 125 s ago" is a plain subtraction.
const shell::Clock::time_point kSceneNow = shell::Clock::time_point{} + std::chrono::hours(1000);
// The wall clock of output names: 2026-12-19 10:30:12 UTC.
const std::chrono::system_clock::time_point kSceneWallNow =
    std::chrono::system_clock::time_point{} + std::chrono::seconds(1797676212);

// ---------------------------------------------------------------------------
// The gallery page

Element label(std::string text, float size = 12) {
  // Wrapping is off, so a caption stays on one line and asks for the full width of its text. A
  // caller that wants it shortened sets elide and a width itself, as texts does.
  Element t = shell::text_element(std::move(text));
  t.font_size = size;
  t.wrap = shell::Wrap::None;
  return t;
}

Element heading(std::string text) {
  Element t = label(std::move(text), 16);
  t.weight = shell::FontWeight::Medium;
  return t;
}

Element with_role(Element e, std::string role) {
  e.style_role = std::move(role);
  return e;
}

// A negative height, the default, leaves the element's own height alone, while 0 counts as a real
// height and is set. So fixed(e, 200) pins the width and fixed(e, 240, 64) pins both.
Element fixed(Element e, float w, float h = -1) {
  e.width = Length::fixed(w);
  if (h >= 0) e.height = Length::fixed(h);
  return e;
}

// One labelled line of the gallery: the name at a fixed width, then the samples.
Element line(std::string name, std::vector<Element> samples) {
  // The fixed 150 px caption makes the samples of different lines start at the same x, whatever
  // the length of the name.
  Element caption = fixed(label(std::move(name), 11), 150);
  caption.style_role = "muted_text";
  std::vector<Element> items;
  items.push_back(std::move(caption));
  for (Element& s : samples) items.push_back(std::move(s));
  // The samples keep their own widths; the rest of the line stays empty.
  items.push_back(shell::space(Length::fill(), Length::shrink()));
  Element r = shell::row(std::move(items), 10);
  r.align_y = shell::Align::Center;
  return r;
}

// The title is the first item of the same column as the lines, so it gets the same 10 px gap as
// they have between them.
Element section(std::string title, std::vector<Element> lines) {
  std::vector<Element> items;
  items.push_back(heading(std::move(title)));
  for (Element& l : lines) items.push_back(std::move(l));
  return views::card(shell::column(std::move(items), 10));
}

// How a status looks, as the canvas draws it.
struct Look {
  // Empty when the style paints no background; status_strip then leaves the box unfilled and the
  // card shows through.
  std::optional<Rgba> fill;
  Rgba text;
  Rgba border;
  float border_width = 0;
};

// These overloads bring the records of four control families down to the same four values, so that
// status_strip needs just one way to draw them. Inputs and editors call their text colour value,
// buttons and pick lists call it text.
Look look_of(const views::ButtonAppearance& a) {
  return {a.background, a.text, a.border.color, a.border.width};
}
Look look_of(const views::TextInputAppearance& a) {
  return {a.background, a.value, a.border.color, a.border.width};
}
Look look_of(const views::TextEditorAppearance& a) {
  return {a.background, a.value, a.border.color, a.border.width};
}
Look look_of(const views::PickListAppearance& a) {
  return {a.background, a.text, a.border.color, a.border.width};
}

// A strip of swatches, one per status, drawn from the style records.
Element status_strip(const std::vector<std::pair<std::string, Look>>& looks) {
  // Boxes advance by kW + kGap = 120 px, so they start at x = 0.5, 120.5, 240.5 and so on. The
  // half pixel centres a 1 px stroke on a pixel: the left edge at 0.5 covers 0 to 1 instead of
  // being smeared over two columns.
  constexpr float kW = 112, kH = 30, kGap = 8;
  std::vector<shell::DrawCommand> commands;
  float x = 0.5f;
  for (const auto& [name, look] : looks) {
    shell::DrawCommand box;
    box.shape = shell::DrawCommand::Shape::Rect;
    box.points = {{x, 0.5f}, {x + kW, 0.5f + kH}};
    if (look.fill) box.fill = shell::Paint::of(*look.fill);
    if (look.border_width > 0) {
      box.stroke = shell::Paint::of(look.border);
      box.stroke_width = look.border_width;
    }
    // The box goes into the list before its caption, so that the text is drawn over the fill.
    commands.push_back(std::move(box));
    shell::DrawCommand caption;
    caption.shape = shell::DrawCommand::Shape::Text;
    caption.points = {{x + 10, 20}};
    caption.text = name;
    caption.font_size = 12;
    caption.fill = shell::Paint::of(look.text);
    commands.push_back(std::move(caption));
    x += kW + kGap;
  }
  // Four statuses leave x at 480.5, which includes the gap after the last box. The lower edge lies
  // at 30.5, and the height of 31 leaves room for the outer half of a 1 px stroke there.
  return shell::canvas(std::move(commands), Length::fixed(x), Length::fixed(kH + 1));
}

// Button strips follow views::kStyleRoles, so a button role added to that table appears here
// without a change. The swatch button, inputs, editors and pick lists have style functions of
// their own and are listed by hand.
Element style_statuses(const views::ThemeRecord& theme) {
  std::vector<Element> lines;
  static constexpr std::pair<ButtonStatus, const char*> kButtons[] = {
      {ButtonStatus::Active, "Active"},
      {ButtonStatus::Hovered, "Hovered"},
      {ButtonStatus::Pressed, "Pressed"},
      {ButtonStatus::Disabled, "Disabled"}};
  for (const views::StyleRole& role : views::kStyleRoles) {
    if (role.family != views::StyleFamily::Button) continue;
    std::vector<std::pair<std::string, Look>> looks;
    // A status for which button_role returns no value is left out, so a strip can hold fewer than
    // four boxes.
    for (const auto& [status, name] : kButtons)
      if (auto a = views::button_role(role.name, theme, status))
        looks.push_back({name, look_of(*a)});
    lines.push_back(line(std::string(role.name), {status_strip(looks)}));
  }
  {
    std::vector<std::pair<std::string, Look>> looks;
    // Both selection states go into one strip: four statuses twice makes eight boxes, with the
    // second four marked by the prefix.
    for (bool selected : {false, true})
      for (const auto& [status, name] : kButtons)
        looks.push_back({std::string(selected ? "Sel. " : "") + name,
                         look_of(views::swatch_button_style(theme, status, Rgba::rgb(40, 110, 200),
                                                            selected))});
    lines.push_back(line("swatch_button", {status_strip(looks)}));
  }
  static constexpr std::pair<InputStatus, const char*> kInputs[] = {
      {InputStatus::Active, "Active"},
      {InputStatus::Hovered, "Hovered"},
      {InputStatus::Focused, "Focused"},
      {InputStatus::Disabled, "Disabled"}};
  // Inputs and editors share the InputStatus enum, so one pass over its four values fills both
  // strips.
  std::vector<std::pair<std::string, Look>> inputs, editors;
  for (const auto& [status, name] : kInputs) {
    inputs.push_back({name, look_of(views::text_input_style(theme, status))});
    editors.push_back({name, look_of(views::text_editor_style(theme, status))});
  }
  lines.push_back(line("text_input", {status_strip(inputs)}));
  lines.push_back(line("text_editor", {status_strip(editors)}));
  std::vector<std::pair<std::string, Look>> picks;
  for (const auto& [status, name] :
       {std::pair{PickListStatus::Active, "Active"}, std::pair{PickListStatus::Hovered, "Hovered"},
        std::pair{PickListStatus::Opened, "Opened"}})
    picks.push_back({name, look_of(views::pick_list_style(theme, status))});
  lines.push_back(line("pick_list", {status_strip(picks)}));
  return section("Style statuses (from the style records)", std::move(lines));
}

// The roles of a family, eight to a line.
Element role_samples(views::StyleFamily family) {
  std::vector<Element> rows;
  std::vector<Element> boxes;
  for (const views::StyleRole& role : views::kStyleRoles) {
    if (role.family != family) continue;
    if (family == views::StyleFamily::Container) {
      // A container role is shown as a padded box around its own name, because a background or
      // border needs an area to be seen. A text role is put on the text itself in the other
      // branch.
      Element box = shell::container(label(std::string(role.name), 11), std::string(role.name));
      box.padding = shell::Padding::all(8);
      boxes.push_back(std::move(box));
    } else {
      Element t = label(std::string(role.name), 12);
      t.style_role = std::string(role.name);
      boxes.push_back(std::move(t));
    }
    // std::exchange hands the full row over and leaves an empty vector for the next one. With 19
    // roles the loop makes two rows of eight and the last three are added after it; with 16 the
    // check after the loop prevents an empty third row.
    if (boxes.size() == 8) rows.push_back(shell::row(std::exchange(boxes, {}), 8));
  }
  if (!boxes.empty()) rows.push_back(shell::row(std::move(boxes), 8));
  return shell::column(std::move(rows), 8);
}

// Unlike the strips of style_statuses, these are real button widgets, so hovering and pressing
// them in the live window shows the styles as the widget applies them. A button without a message
// is the disabled sample.
Element buttons_live() {
  std::vector<Element> lines;
  for (const views::StyleRole& role : views::kStyleRoles) {
    if (role.family != views::StyleFamily::Button) continue;
    lines.push_back(
        line(std::string(role.name),
             {shell::button("Live", shell::Message{msg::Ignored{}}, std::string(role.name)),
              shell::button("Disabled", std::nullopt, std::string(role.name))}));
  }
  Element content =
      shell::row({views::icon_widget(views::IconKind::Arrow, views::IconTone::OnAccent),
                  label("Button with content", 12)},
                 8);
  // A button with its own content gets an empty label and the content as a child. The icon uses
  // the OnAccent tone because it lies on an accent button.
  Element with_content = shell::button("", shell::Message{msg::Ignored{}}, "accent_button");
  with_content.children.push_back(std::move(content));
  lines.push_back(line("content", {std::move(with_content)}));
  return section("Button", std::move(lines));
}

Element texts() {
  Element mono = label("velk convert --input clip.mov --json", 12);
  mono.monospace = true;
  Element medium = label("Medium 16 px", 16);
  medium.weight = shell::FontWeight::Medium;
  Element elided = label("한 줄로 줄여 그리는 아주 긴 제목입니다 · an elided line", 12);
  elided.elide = true;
  elided.width = Length::fill();
  // The text fills a 180 px box that is much narrower than the sentence, which forces the elision.
  // With its own width the text would be drawn whole and the sample would show nothing.
  Element elide_box = fixed(shell::container(std::move(elided), "outline"), 180);
  std::vector<Element> wraps;
  for (const auto& [mode, name] :
       {std::pair{shell::Wrap::Word, "Word"}, std::pair{shell::Wrap::WordOrGlyph, "WordOrGlyph"},
        std::pair{shell::Wrap::Glyph, "Glyph"}}) {
    // The path contains no space, so it cannot be broken between words inside the 190 px box. That
    // is the case in which the three wrap modes differ.
    Element t = shell::text_element(std::string(name) +
                                    ": /media/shots/an_unbroken_path_name_longer_than_the_box.mov");
    t.font_size = 11;
    t.wrap = mode;
    t.width = Length::fill();
    wraps.push_back(fixed(shell::container(std::move(t), "outline"), 190));
  }
  return section("Text", {line("sizes", {label("10 px", 10), label("12 px", 12), label("13 px", 13),
                                         std::move(medium), label("22 px", 22)}),
                          line("scripts", {label("한국어 · 日本語 · 中文 · Ünïcödé", 13),
                                           label("U+25A4 \u25a4 (fallback face)", 13)}),
                          line("monospace", {std::move(mono)}),
                          line("elide", {std::move(elide_box)}), line("wrap", std::move(wraps))});
}

// The controls borrow message types of the application as carriers for their values: description
// text for the input, SnapToggled for the check boxes, CopyText for the list and TimelineDragged
// for the slider. gallery_update reads the same types back into GalleryState, so a control that
// changes its message type here needs the matching branch there.
Element inputs(const GalleryState& g) {
  auto on_input = [](std::string t) {
    msg::SetFeedbackDescription m;
    m.text = std::move(t);
    return shell::Message{std::move(m)};
  };
  Element editable =
      fixed(with_role(shell::text_input(g.input, "Placeholder", on_input), "text_input"), 200);
  Element empty =
      fixed(with_role(shell::text_input("", "Placeholder", on_input), "text_input"), 200);
  // An empty callback in place of on_input makes the read-only sample. The second editor, the last
  // check box, the last list and the last slider are switched off in the same way.
  Element locked =
      fixed(with_role(shell::text_input("Read-only value", "", {}), "text_input"), 200);
  Element editor = fixed(
      with_role(shell::text_editor("A text editor\nwith two lines",
                                   [](std::string) { return shell::Message{msg::Ignored{}}; }),
                "text_editor"),
      240, 64);
  Element editor_locked =
      fixed(with_role(shell::text_editor("Read-only editor", {}), "text_editor"), 240, 64);
  auto on_check = [](bool on) {
    msg::SnapToggled m;
    m.on = on;
    return shell::Message{m};
  };
  std::vector<shell::LabeledOption> codecs = {
      {"h264", "H.264"}, {"hevc", "H.265"}, {"prores", "ProRes 422"}};
  // The message carries the key of the option and not its label: choosing H.265 sends hevc, which
  // gallery_update stores in g.pick and the next build passes back to the list as its selection.
  auto on_pick = [](std::string key) {
    msg::CopyText m;
    m.text = std::move(key);
    return shell::Message{std::move(m)};
  };
  Element pick =
      fixed(with_role(shell::pick_list(codecs, g.pick, "Choose", on_pick), "pick_list"), 160);
  // av1 is not among the keys of codecs, so this sample shows what the list draws for a selection
  // it has no option for.
  Element unknown = fixed(
      with_role(shell::pick_list(codecs, std::string("av1"), "Unknown key", on_pick), "pick_list"),
      160);
  Element pick_off =
      fixed(with_role(shell::pick_list(codecs, std::string("hevc"), "", {}), "pick_list"), 160);
  Element s = fixed(shell::slider(0, 1, g.slider,
                                  [](float v) {
                                    // The slider's value travels as the message's time and is cast
                                    // back to float in gallery_update. Both ends use the range 0
                                    // to 1, so no scaling is needed.
                                    msg::TimelineDragged m;
                                    m.time = v;
                                    return shell::Message{m};
                                  }),
                    200);
  Element s_off = fixed(shell::slider(0, 1, 0.7f, {}), 200);
  Element bar = fixed(shell::progress_bar(0, 1, 0.42f), 200, 6);
  return section(
      "TextInput · TextEditor · CheckBox · PickList · Slider · ProgressBar",
      {line("text input", {std::move(editable), std::move(empty), std::move(locked)}),
       line("text editor", {std::move(editor), std::move(editor_locked)}),
       line("check box", {shell::check_box("Checked", g.checked, on_check),
                          shell::check_box("Unchecked", !g.checked, on_check),
                          shell::check_box("Disabled", true, {})}),
       line("pick list", {std::move(pick), std::move(unknown), std::move(pick_off)}),
       line("slider", {std::move(s), std::move(s_off)}), line("progress bar", {std::move(bar)})});
}

Element media(const GalleryState& g) {
  // One 16:9 picture serves three fits. Contained in 120x90 it becomes 120 x 67.5 and leaves bands
  // above and below; covering 90x90 it is scaled to 160x90 and loses 35 px on either side.
  const shell::ImageHandle picture = scene_picture(320, 180, 3);
  Element contain = fixed(shell::image(picture, shell::ImageFit::Contain), 120, 90);
  Element cover = fixed(shell::image(picture, shell::ImageFit::Cover), 90, 90);
  Element faded = fixed(shell::image(picture, shell::ImageFit::Contain, 0.4f), 120, 90);
  Element badge = shell::container(label("Stack: a badge over the image", 11), "dark_badge");
  badge.padding = shell::Padding::all(4);
  // The image comes first and the badge second, so the badge lies on top.
  Element stacked =
      fixed(shell::stack({shell::image(picture, shell::ImageFit::Cover), badge}), 200, 90);
  std::vector<Element> icons;
  std::vector<Element> on_accent;
  // The loop counts from 0 through Arrow and casts back to the enum. It relies on values without
  // gaps and on Arrow being the last one: an icon placed after Arrow would be missing from the
  // page.
  for (int k = 0; k <= static_cast<int>(views::IconKind::Arrow); ++k) {
    icons.push_back(views::icon_widget(static_cast<views::IconKind>(k), views::IconTone::Text));
    on_accent.push_back(
        views::icon_widget(static_cast<views::IconKind>(k), views::IconTone::OnAccent));
  }
  Element accent_row = shell::row(std::move(on_accent), 6);
  Element accent_box = shell::button("", shell::Message{msg::Ignored{}}, "accent_button");
  accent_box.children.push_back(std::move(accent_row));
  std::vector<Element> tiles;
  // A state that is not set is skipped, so a GalleryState filled without make_gallery_state can
  // still be drawn. With both set there are four tiles: an IN and an OUT tile for the state with
  // frame pictures, then the same for the one without.
  for (const auto* st : {g.framed.get(), g.unframed.get()}) {
    if (st == nullptr) continue;
    for (bool in : {true, false}) tiles.push_back(views::clip_marker_tile(*st, 1.5, 3.0, 24, in));
  }
  return section("Image · Canvas · Stack · clip marker tiles",
                 {line("image", {std::move(contain), std::move(cover), std::move(faded)}),
                  line("stack", {std::move(stacked)}),
                  line("canvas (icons)", {shell::row(std::move(icons), 6), std::move(accent_box)}),
                  line("clip marker tiles", std::move(tiles))});
}

Element structure() {
  Element tip = shell::tooltip(shell::button("Tooltip", shell::Message{msg::Ignored{}}, "segment"),
                               "The tooltip's text", 500);
  Element area_box = shell::container(label("MouseArea", 12), "outline");
  area_box.padding = shell::Padding::all(8);
  Element area = shell::mouse_area(std::move(area_box));
  area.on_press = shell::Message{msg::Ignored{}};
  // The builder is called with the size that layout has given, so the text reports the actual
  // width, rounded to whole pixels. Filling the width and fixing the height at 28 keep that size
  // independent of the text it produces.
  Element resp = shell::responsive([](shell::Size size) {
    Element t = label(fmt::format("Responsive: given {:.0f} px wide", size.width), 12);
    return shell::container(std::move(t), "sunken");
  });
  resp.width = Length::fill();
  resp.height = Length::fixed(28);
  std::vector<Element> chips;
  // To fit on one line in 420 px with 13 gaps of 6, each of the 14 chips could be at most 24 px
  // wide, which is less than a padded label needs. The row therefore has to break.
  for (int i = 1; i <= 14; ++i) {
    Element chip = shell::container(label(fmt::format("chip {:02}", i), 11), "sunken");
    chip.padding = {3, 8, 3, 8};
    chips.push_back(std::move(chip));
  }
  Element wrap = fixed(shell::wrap_row(std::move(chips), 6), 420);
  std::vector<Element> lines_inside;
  for (int i = 1; i <= 8; ++i)
    lines_inside.push_back(label(fmt::format("Scrollable line {}", i), 12));
  // Eight lines of 12 px text with seven gaps of 4 need at least 124 px, about twice the 60 px
  // given, so there is something to scroll.
  Element scroll =
      fixed(shell::scrollable("gallery-inner", shell::column(std::move(lines_inside), 4)), 200, 60);
  Element vrule = shell::rule(true);
  vrule.height = Length::fixed(28);
  vrule.style_role = "divider";
  Element hrule = shell::rule();
  hrule.width = Length::fixed(200);
  hrule.style_role = "divider";
  // The type name must be the one register_gallery_custom registers, and that function has to run
  // before a Reconciler meets this element. Both render_view and run_ui_gallery call it first.
  Element custom =
      shell::custom("gallery_props", "custom", {{"kind", "Custom"}, {"key", "custom"}});
  custom.focusable = false;
  return section(
      "Row · Column · WrapRow · Container · Scrollable · Tooltip · MouseArea · Responsive · Space "
      "· "
      "Rule · Custom",
      {line("wrap row", {std::move(wrap)}),
       line("tooltip · mouse area", {std::move(tip), std::move(area)}),
       line("responsive", {std::move(resp)}), line("scrollable", {std::move(scroll)}),
       line("rule · space", {std::move(hrule), shell::space(Length::fixed(24), Length::fixed(8)),
                             std::move(vrule)}),
       line("custom", {std::move(custom)}), line("card", {views::card(label("views::card", 12))}),
       line("weighted label",
            {views::weighted_label("Selected", true), views::weighted_label("Unselected", false)}),
       line("container roles", {role_samples(views::StyleFamily::Container)}),
       line("text roles", {role_samples(views::StyleFamily::Text)})});
}

// The custom type the gallery shows: its properties as one line.
void register_gallery_custom() {
  // The timeline and the library card are custom types as well. They are registered together with
  // the gallery's own type because render_view draws scenes that contain them.
  register_timeline_widget();
  register_library_card_widget();
  // render_view calls this function for every picture. The initializer of a function-local static
  // runs once, so the type is registered a single time.
  static const bool registered = [] {
    Reconciler::register_custom(
        "gallery_props",
        {[](QWidget* parent, const CustomWidgetContext&) { return new QLabel(parent); },
         [](QWidget* w, const Element& e) {
           // Each property adds its name, an equals sign, its value and two spaces, for instance
           // kind=Custom.
           QString t;
           for (const auto& [k, v] : e.props)
             t += QString::fromStdString(k) + QStringLiteral("=") + QString::fromStdString(v) +
                  QStringLiteral("  ");
           // The cast holds because the create function registered with this update function
           // returns a QLabel. The text is set only when it differs, which spares a new layout and
           // repaint on passes that change nothing.
           auto* l = static_cast<QLabel*>(w);
           if (l->text() != t) l->setText(t);
         }});
    return true;
  }();
  (void)registered;
}

// ---------------------------------------------------------------------------
// Offline services

std::shared_ptr<const shell::ShellServices> scene_services(const SceneContext& ctx) {
  // Starts from the program's own services and replaces those through which the machine could show
  // in a picture: tool lookup, saved state, colour configuration, environment and both clocks. A
  // service that is not replaced here keeps its default behaviour, so one that reads the machine
  // has to be added to the list.
  shell::ShellServices s = shell::default_services();
  s.resolve_tools = [] {
    return Result<tools::ToolPaths>(tools::ToolPaths{"/usr/bin/ffmpeg", "/usr/bin/ffprobe"});
  };
  // The path is copied into the lambda. The services live on in the booted state, while ctx may be
  // a local of the caller, as it is in make_gallery_state.
  const fs::path state_folder = ctx.work / "state";
  s.state_dir = [state_folder] { return state_folder; };
  // Loading ignores the disk and returns the default state, and saving below reports success
  // without writing. One scene therefore cannot leave saved state behind for the next.
  s.load_state = [](const fs::path& folder) -> Result<state::StateStore> {
    return state::StateStore{folder, state::default_state()};
  };
  s.save_state = [](const state::StateStore&) { return ok(); };
  s.find_ocio_config = [] { return fs::path("/ocio/config.ocio"); };
  s.read_ocio_colorspaces = [](const fs::path&) {
    return Result<std::vector<OcioColorSpace>>(std::vector<OcioColorSpace>{
        {"ACES - ACEScg", "ACES", false}, {"Output - sRGB", "Output", false}});
  };
  s.getenv = [](const char*) { return std::optional<std::string>{}; };
  // The clock answers with one fixed instant however often it is read. A job that start_job dates
  // 125 s back is still 125 s old when the second pass of render_view builds its tree.
  s.now = [now = ctx.now] { return now; };
  s.wall_now = [] { return kSceneWallNow; };
  s.build_studio_logo = &build_studio_logo;
  return std::make_shared<const shell::ShellServices>(std::move(s));
}

// ---------------------------------------------------------------------------
// Scene helpers

const fs::path kMedia = "/media/shots";

void show_tab(shell::AppState& s, shell::Tab tab) {
  s.nav.tab = tab;
  // The Grid tab also depends on the workflow mode, so both mode fields follow it. Other tabs
  // leave the modes as boot set them; reference_tab sets its active mode itself.
  if (tab == shell::Tab::Grid) {
    s.nav.active_mode = shell::WorkflowMode::Grid;
    s.nav.form_mode = shell::WorkflowMode::Grid;
  }
}

fs::path shot(std::size_t i) {
  // Shot numbers go up in tens: index 0 gives sh0010 and index 13 gives sh0140. The same index
  // gives the same path, so callers use shot(i) again as the key of the thumbnail maps instead of
  // keeping the path.
  return kMedia / fmt::format("sq010_sh{:04}_comp_v003.mov", (i + 1) * 10);
}

// The thumbnail the program makes of a real clip of `size` ("WxH"), drawn
// by ffmpeg's test source `pattern`: made once per run in a folder of its
// own by the real tools, as the input list makes them; a generated picture
// of that aspect where the tools are missing.
shell::Thumbnail real_thumbnail(const std::string& size, const std::string& pattern) {
  // Results are kept for the life of the process, because the same few clips are wanted again for
  // other scenes, themes and window sizes, and making one means running ffmpeg.
  static std::map<std::string, shell::Thumbnail> made;
  const std::string key = size + "/" + pattern;
  if (const auto it = made.find(key); it != made.end()) return it->second;
  shell::Thumbnail t;
  // These values remain in use if the size text does not parse.
  unsigned w = 1920, h = 1080;
  (void)std::sscanf(size.c_str(), "%ux%u", &w, &h);
  // The tool lookup and the folder are also made once. A failure is remembered in the Result as
  // well, and later calls then go straight to the generated picture.
  static const Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  static const Result<file_ops::TempDir> folder =
      file_ops::TempDir::create(fs::temp_directory_path(), "velk-gallery-");
  if (tools && folder) {
    const fs::path clip = folder->path() / fmt::format("{}_{}.mov", pattern, size);
    CancelFlag never;
    // A quarter of a second at 24 frames per second makes a six-frame clip, enough for a
    // thumbnail. -nostdin keeps ffmpeg from reading the terminal and -y from asking before it
    // overwrites. The yuv420p format needs even dimensions with libx264, which the sizes used in
    // this file have.
    auto ran = run_tool(tools->ffmpeg,
                        {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                         fmt::format("{}=size={}:rate=24:d=0.25", pattern, size), "-c:v", "libx264",
                         "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.native()},
                        never, std::chrono::seconds(60), 1 << 16);
    // A failed encode, a failed extraction or a thumbnail without an image leaves t.image empty,
    // and the block below then fills it.
    if (ran) {
      Result<shell::Thumbnail> thumb = shell::thumbnail_of(
          previews::extract_thumbnail(*tools, clip, folder->path() / "cache", never));
      if (thumb && thumb->image) t = std::move(*thumb);
    }
  }
  if (!t.image) {
    // The height follows the aspect in whole numbers: 1920x1080 gives 320x180, 720x1280 gives
    // 320x568 and 4096x2160 gives 320x168. The two max calls prevent a division by zero and a
    // picture without rows.
    t.image = scene_picture(320, std::max(1u, 320 * h / std::max(1u, w)), 1);
    MediaInfo info;
    info.width = w;
    info.height = h;
    t.info = info;
  }
  // The generated fallback is stored too, so a clip that could not be made is not tried again in
  // this run.
  made.emplace(key, t);
  return t;
}

// The test sources the inputs' thumbnails are drawn from, in turn.
constexpr std::array<const char*, 4> kClipPatterns = {"testsrc2", "smptehdbars", "rgbtestsrc",
                                                      "testsrc"};

// `n` inputs with thumbnails of real 1920x1080 clips, the first probed.
void add_inputs(shell::AppState& s, std::size_t n) {
  // Inputs are replaced, not added to, so the scene has exactly n of them afterwards. Thumbnails
  // are written per path, which lets a scene overwrite single ones after this call, as
  // grid-mixed-sizes does.
  s.form.inputs.clear();
  for (std::size_t i = 0; i < n; ++i) {
    s.form.inputs.push_back({shot(i)});
    s.preview.input_thumbnails[shot(i)] =
        real_thumbnail("1920x1080", kClipPatterns[i % kClipPatterns.size()]);
  }
  // Without inputs there is no first file to describe, so the media info and the status text stay
  // untouched.
  if (n == 0) return;
  MediaInfo info;
  info.path = shot(0);
  info.codec_name = "prores";
  // Scenes that add segments of their own end the last one at this 12.5 s duration; the two have
  // to agree.
  info.duration = 12.5;
  info.fps = 24;
  info.width = 1920;
  info.height = 1080;
  info.has_audio = true;
  s.preview.reference_editor_media = info;
  s.status.status_text = fmt::format("{}개 파일을 불러왔습니다.", n);
}

void start_job(shell::AppState& s, const SceneContext& ctx, std::string label,
               std::optional<float> fraction) {
  s.jobs.job.running = true;
  // The job takes its mode from the active mode at this moment, so a scene has to call grid or
  // show_tab before it starts the job.
  s.nav.job_mode = static_cast<std::uint8_t>(s.nav.active_mode);
  // Dating the start 125 s before the scene's clock gives the indicator an elapsed time of 2 min 5
  // s.
  shell::busy_indicator_start(s.status, std::move(label), ctx.now - std::chrono::seconds(125));
  // The fraction is written to both the status line and the job, so that the two cannot disagree
  // on screen. Without a fraction neither is touched and the job counts as running with unknown
  // progress.
  if (fraction) {
    shell::busy_set_progress(s.status, *fraction);
    s.jobs.job_progress = *fraction;
  }
}

// The sizes are taken as text because the form holds what the user typed. That lets the
// grid-refused scene pass -3 as a column count and show the form's own answer.
void grid(shell::AppState& s, std::string c, std::string r, std::string w, std::string h) {
  show_tab(s, shell::Tab::Grid);
  s.form.columns_text = std::move(c);
  s.form.rows_text = std::move(r);
  // With this choice the width and height below apply to one cell: 2 columns and 2 rows of
  // 1920x1080 make a picture of 3840x2160 before any spacing.
  s.form.grid_sizing_text = std::string(shell::grid_sizing_text::kCellSize);
  s.form.cell_width_text = std::move(w);
  s.form.cell_height_text = std::move(h);
}

void overlays(shell::AppState& s) {
  s.form.frame_number = true;
  s.form.timecode = true;
  s.form.grid_filename = true;
}

std::string feedback_draft() {
  // The text is JSON written by hand. The doubled backslash in the steps leaves an escape inside
  // the JSON string, while the single one breaks the lines of the document. Message and steps
  // repeat those of feedback_form, so change the two together.
  return "{\n  \"kind\": \"bug\",\n  \"area\": \"convert\",\n  \"message\": \"ProRes 4444 "
         "소스를 H.264로 변환하면 알파가 검게 나옵니다.\",\n  \"steps\": \"1. 파일 선택\\n2. "
         "변환 시작\",\n  \"app\": \"VELK Zedodar 2.0.8 · linux · x86_64\"\n}";
}

// This also moves to the Feedback tab, so a scene that wants the same draft on another tab has to
// set the tab again afterwards.
void feedback_form(shell::AppState& s) {
  show_tab(s, shell::Tab::Feedback);
  s.feedback.feedback_description = "ProRes 4444 소스를 H.264로 변환하면 알파가 검게 나옵니다.";
  s.feedback.feedback_steps = "1. 파일 선택\n2. 변환 시작";
  s.feedback.feedback_contact = "artist@studio.invalid";
}

using Fill = std::function<void(shell::AppState&, const SceneContext&)>;

Scene scrolled(Scene s) {
  s.scrolled_to_end = true;
  return s;
}

// The key names the widget whose pop-up render_view opens once the window itself has been grabbed.
// If no combo box has that key, the picture is simply saved without a pop-up.
Scene with_open_list(Scene s, std::string key) {
  s.open_list = std::move(key);
  return s;
}

Scene root_scene(std::string name, Fill fill) {
  return {"root", std::move(name), {kWindowSize}, std::move(fill)};
}
// Two sizes mean two pictures per theme, and scene_file then puts the size into the file name.
// Root scenes have one size and keep the shorter name.
Scene workflow_scene(std::string name, Fill fill) {
  return {"workflow", std::move(name), {kWindowSize, kMinimumWindowSize}, std::move(fill)};
}

bool save_png(const QImage& image, const fs::path& file) {
  // The error code is not looked at: if the folder could not be made, the save below fails and its
  // false is what the caller sees.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Level 9 compression, no alpha channel: the pictures are opaque.
  return image.convertToFormat(QImage::Format_RGB888)
      .save(QString::fromStdString(file.string()), "PNG", 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Gallery

Element gallery_view(const GalleryState& g, bool scrolling) {
  // The page is built from the given state and nothing is kept between calls, so a change is shown
  // by updating the state and building again. The pictures pass false for scrolling, which leaves
  // out the outer scroll area and shows the page in full at kGallerySize.
  const views::AppTheme theme = views::app_theme_named(g.theme);
  std::vector<shell::LabeledOption> themes;
  for (std::string_view t : kGalleryThemes) themes.push_back({std::string(t), std::string(t)});
  Element pick = fixed(shell::pick_list(themes, g.theme, "Theme",
                                        [](std::string key) {
                                          // The message carries an index into kGalleryThemes, not
                                          // the name, so the chosen key is looked up here and
                                          // turned back into a name in gallery_update. Both sides
                                          // must use the same array.
                                          msg::ThemeChosen m;
                                          for (std::size_t i = 0; i < kGalleryThemes.size(); ++i)
                                            if (kGalleryThemes[i] == key)
                                              m.theme = static_cast<std::uint8_t>(i);
                                          return shell::Message{m};
                                        }),
                       140);
  Element title = label("ui_gallery", 22);
  title.weight = shell::FontWeight::Medium;
  Element header = shell::row({std::move(title), shell::space(Length::fill(), Length::shrink()),
                               label("Theme", 12), std::move(pick)},
                              10);
  header.align_y = shell::Align::Center;
  Element body = shell::column(
      {texts(), buttons_live(), inputs(g), media(g), structure(), style_statuses(*theme)}, 12);
  body.width = Length::fill();
  // The filling spacer at the bottom takes up spare height, so the sections keep their own heights
  // at the top of the window instead of being stretched.
  Element page = shell::column(
      {std::move(header), std::move(body), shell::space(Length::shrink(), Length::fill())}, 12);
  page.padding = shell::Padding::all(16);
  page.width = Length::fill();
  if (!scrolling) {
    page.height = Length::fill();
    return page;
  }
  Element scroll = shell::scrollable("gallery", std::move(page));
  scroll.width = Length::fill();
  scroll.height = Length::fill();
  return scroll;
}

// Message types that have no branch here, such as the Ignored of the sample buttons, change
// nothing. That is why the page can use real controls without giving them an effect.
void gallery_update(GalleryState& g, const shell::Message& m) {
  if (const auto* t = std::get_if<msg::ThemeChosen>(&m)) {
    // An index beyond the array is dropped and the current theme stays.
    if (t->theme < kGalleryThemes.size()) g.theme = std::string(kGalleryThemes[t->theme]);
  } else if (const auto* i = std::get_if<msg::SetFeedbackDescription>(&m)) {
    g.input = i->text;
  } else if (const auto* c = std::get_if<msg::SnapToggled>(&m)) {
    g.checked = c->on;
  } else if (const auto* s = std::get_if<msg::TimelineDragged>(&m)) {
    g.slider = static_cast<float>(s->time);
  } else if (const auto* p = std::get_if<msg::CopyText>(&m)) {
    g.pick = p->text;
  }
}

GalleryState make_gallery_state(std::string theme) {
  GalleryState g;
  g.theme = std::move(theme);
  // The folder is just a name: scene_services gives the default state without reading the disk,
  // and its save writes nothing.
  const SceneContext ctx{fs::path("/nonexistent-velk-gallery"), kSceneNow};
  std::shared_ptr<shell::AppState> framed = scene_state(ctx);
  // The two states differ in what the clip marker tiles can show. One has a picture for either end
  // of the range; the other has none and labels times as frames.
  framed->preview.range_frames =
      shell::RangeFrames{scene_picture(128, 72, 1), scene_picture(128, 72, 2)};
  std::shared_ptr<shell::AppState> unframed = scene_state(ctx);
  unframed->form.time_label_frames = true;
  g.framed = std::move(framed);
  g.unframed = std::move(unframed);
  return g;
}

// ---------------------------------------------------------------------------
// Scenes

// A generated backdrop written as PNG and loaded as the user's background.
void load_backdrop(shell::AppState& s, const SceneContext& ctx) {
  // The backdrop takes the same way as a user's file: it is written as PNG and read back by
  // load_background_image, so the scene shows what the loader makes of it. If writing or loading
  // fails, the state keeps no background.
  const shell::ImageHandle pic = scene_picture(1600, 1000, 7);
  // This QImage uses the picture's bytes without copying them, so pic has to stay alive until
  // save_png has finished. Rows of four bytes per pixel need no padding, which matches the scan
  // lines Qt expects for this format.
  const QImage img(reinterpret_cast<const uchar*>(pic->bytes.data()), static_cast<int>(pic->width),
                   static_cast<int>(pic->height), QImage::Format_RGBA8888);
  const fs::path file = ctx.work / "backdrop.png";
  if (!save_png(img, file)) return;
  if (auto loaded = shell::load_background_image(file)) {
    s.settings.background_image = std::move(*loaded);
    s.settings.background_image_path = file;
  }
}

void show_settings(shell::AppState& s, views::SettingsSection section) {
  show_tab(s, shell::Tab::Settings);
  s.nav.settings_section = static_cast<std::uint8_t>(section);
}

// Six tools found and working, as a finished check leaves them.
std::vector<tools::Health> checked_tools() {
  std::vector<tools::Health> out;
  // The status text of the tools-checked scene counts six out of six, so a name added or removed
  // here has to be matched there.
  for (const char* name : {"ffmpeg", "ffprobe", "oiiotool", "ocioconvert", "yt-dlp", "deno"}) {
    tools::Health h;
    h.name = name;
    h.available = true;
    h.status = std::string(tools::kStatusOk);
    h.path = fs::path("/usr/bin") / name;
    h.origin = "system";
    h.architectures = {"x86_64"};
    h.version = "1.0";
    out.push_back(std::move(h));
  }
  return out;
}

Scene settings_scene(std::string name, Fill fill) {
  return {"settings", std::move(name), {kWindowSize}, std::move(fill)};
}

// This machine's six tools as the real check finds them, ffmpeg searched as
// VELK_FFMPEG=/bin/false makes it: the override fails and the next candidate
// answers. Checked once per run: the tools take a while to answer.
const std::vector<tools::Health>& machine_tools() {
  static const std::vector<tools::Health> records = [] {
    const CancelFlag cancel;
    Result<std::vector<tools::Health>> all = tools::check_all_media_tools(cancel);
    // A check that fails as a whole gives an empty list, and the settings scenes are then drawn
    // without tool records.
    std::vector<tools::Health> out = all ? std::move(*all) : std::vector<tools::Health>{};
    // The false command comes first as the override, and an override the lookup itself offers is
    // skipped below. The failing entry is thus the single override in the list, followed by the
    // ordinary candidates in their usual order.
    std::vector<tools::ToolCandidate> candidates = {{"/bin/false", "override"}};
    for (tools::ToolCandidate& c : tools::tool_candidates("ffmpeg"))
      if (c.origin != "override") candidates.push_back(std::move(c));
    if (Result<tools::Health> broken = tools::probe_tool_candidates("ffmpeg", candidates, cancel)) {
      // Capabilities are asked for only when some candidate answered. The new record then takes
      // the place of ffmpeg's entry in the list; the other tools keep the result of the full
      // check.
      if (broken->available) (void)tools::check_ffmpeg_capabilities(*broken, cancel);
      for (tools::Health& h : out)
        if (h.name == "ffmpeg") h = std::move(*broken);
    }
    return out;
  }();
  return records;
}

// The media tools section over this machine's tools, their paths in use.
void show_machine_tools(shell::AppState& s) {
  show_settings(s, views::SettingsSection::MediaToolsSection);
  s.tools.tool_health = machine_tools();
  tools::ToolPaths found;
  // The paths come from the same records the cards show, so the paths in use cannot differ from
  // them. A tool without a path leaves its field empty.
  for (const tools::Health& h : s.tools.tool_health) {
    if (h.name == "ffmpeg" && h.path) found.ffmpeg = *h.path;
    if (h.name == "ffprobe" && h.path) found.ffprobe = *h.path;
  }
  s.tools.tool_paths = found;
}

Scene tools_scene(std::string name, Fill fill) {
  return {"settings", std::move(name), {kWindowSize, kMinimumWindowSize}, std::move(fill)};
}

// Scene names become file names through scene_file, so a name has to be unique within its area: of
// two scenes with the same name, the later would overwrite the earlier one's pictures.
std::vector<Scene> root_scenes() {
  return {
      root_scene("sidebar-idle", [](shell::AppState&, const SceneContext&) {}),
      root_scene("sidebar-background", load_backdrop),
      root_scene("busy-42",
                 [](shell::AppState& s, const SceneContext& ctx) {
                   add_inputs(s, 1);
                   start_job(s, ctx, "H.264 인코딩", 0.42f);
                 }),
      root_scene("busy-unknown",
                 [](shell::AppState& s, const SceneContext& ctx) {
                   add_inputs(s, 1);
                   // No fraction is passed, which gives the indicator for a job whose length is
                   // not known.
                   start_job(s, ctx, "ACEScg EXR 변환", std::nullopt);
                 }),
      root_scene("busy-cancelling",
                 [](shell::AppState& s, const SceneContext& ctx) {
                   add_inputs(s, 1);
                   start_job(s, ctx, "H.264 인코딩", 0.61f);
                   // The cancel flag is set while running stays true: this is the time between the
                   // request and the moment the job stops.
                   s.jobs.job.cancel.set();
                 }),
      root_scene("busy-lookup",
                 [](shell::AppState& s, const SceneContext&) {
                   // No job is started here. The metadata lookup has its own running flag, and the
                   // scene shows that alone.
                   s.preview.reference_preview.metadata_fetch_running = true;
                 }),
      root_scene("busy-probe",
                 [](shell::AppState& s, const SceneContext&) {
                   add_inputs(s, 3);
                   s.jobs.probe.running = true;
                 }),
      root_scene("busy-english-long-title",
                 [](shell::AppState& s, const SceneContext& ctx) {
                   s.settings.language = UiLanguage::En;
                   add_inputs(s, 1);
                   // The label is long and also contains a line break, two things that a one-line
                   // title has to cope with.
                   start_job(s, ctx,
                             "Encoding sq010_sh0010_comp_v003 for the client review\nsecond line",
                             0.42f);
                 }),
      root_scene("logs-empty",
                 [](shell::AppState& s, const SceneContext&) {
                   show_tab(s, shell::Tab::Logs);
                   // Lines that boot may have written are removed, so that the screen is really
                   // empty here and holds exactly shell::kLogLimit lines in the next scene.
                   s.status.log_lines.clear();
                 }),
      root_scene("logs-full",
                 [](shell::AppState& s, const SceneContext&) {
                   show_tab(s, shell::Tab::Logs);
                   s.status.log_lines.clear();
                   for (std::size_t i = 0; i < shell::kLogLimit; ++i)
                     s.status.log_lines.push_back(fmt::format(
                         "[10:{:02}:{:02}] {} → /media/shots/out/sq010_sh{:04}_comp_v003_conv.mp4",
                         i / 60, i % 60, i % 7 == 3 ? "실패: ffmpeg 종료 코드 1" : "변환 완료",
                         (i + 1) * 10));
                 }),
      scrolled(root_scene(
          "logs-draft",
          [](shell::AppState& s, const SceneContext&) {
            show_tab(s, shell::Tab::Logs);
            s.nav.logs_view = 1;
            feedback_form(s);
            // feedback_form has just moved to the Feedback tab, so the Logs tab is chosen again
            // after it.
            s.nav.tab = shell::Tab::Logs;
            s.feedback.feedback_draft = updates::SavedReport{{}, feedback_draft(), {}, {}};
          })),
      root_scene("cli-guide", [](shell::AppState& s,
                                 const SceneContext&) { show_tab(s, shell::Tab::CliGuide); }),
      root_scene("feedback-form",
                 [](shell::AppState& s, const SceneContext&) { feedback_form(s); }),
      scrolled(root_scene(
          "feedback-preview",
          [](shell::AppState& s, const SceneContext&) {
            feedback_form(s);
            s.feedback.feedback_draft = updates::SavedReport{{}, feedback_draft(), {}, {}};
            s.feedback.feedback_confirmed = true;
          })),
      scrolled(root_scene(
          "feedback-sending",
          [](shell::AppState& s, const SceneContext&) {
            feedback_form(s);
            s.feedback.feedback_draft = updates::SavedReport{{}, feedback_draft(), {}, {}};
            s.feedback.feedback_confirmed = true;
            s.jobs.feedback.running = true;
          })),
      // The receipt as the send's answer leaves it.
      scrolled(root_scene(
          "feedback-received",
          [](shell::AppState& s, const SceneContext&) {
            feedback_form(s);
            s.feedback.feedback_draft = updates::SavedReport{{}, feedback_draft(), {}, {}};
            s.feedback.feedback_confirmed = true;
            // The receipt goes through shell::apply_feedback_sent instead of being written into
            // the fields by hand, so the picture follows whatever that function does to the draft,
            // the tick and the status.
            shell::bg::FeedbackSent sent{updates::ErrorReportReceipt{}, 0};
            sent.result->id = "r-1";
            shell::apply_feedback_sent(s, sent);
          })),
  };
}

std::vector<Scene> workflow_scenes() {
  return {
      workflow_scene("convert-empty", [](shell::AppState&, const SceneContext&) {}),
      workflow_scene("convert-inputs",
                     [](shell::AppState& s, const SceneContext&) { add_inputs(s, 3); }),
      workflow_scene("convert-job",
                     [](shell::AppState& s, const SceneContext& ctx) {
                       add_inputs(s, 3);
                       start_job(s, ctx, "H.264 인코딩", 0.42f);
                     }),
      workflow_scene("convert-probe",
                     [](shell::AppState& s, const SceneContext&) {
                       add_inputs(s, 3);
                       s.jobs.probe.running = true;
                     }),
      workflow_scene(
          "convert-scene-export",
          [](shell::AppState& s, const SceneContext&) {
            add_inputs(s, 1);
            s.nav.convert_settings_section = 2;
            // The segments join without gaps and the last ends at 12.5 s, the duration add_inputs
            // gives the clip. Checked and selected segments are counted from 0, so the first,
            // third and fourth are ticked and the third is selected.
            s.form.scenes = {{0, 2.5}, {2.5, 4.0}, {4.0, 7.25}, {7.25, 9.0}, {9.0, 12.5}};
            s.form.checked_scenes = {0, 2, 3};
            s.form.selected_scene = 2;
          }),
      with_open_list(
          workflow_scene("convert-size-list",
                         [](shell::AppState& s, const SceneContext&) { add_inputs(s, 1); }),
          "resize-preset"),
      workflow_scene("grid-mixed-sizes",
                     [](shell::AppState& s, const SceneContext&) {
                       grid(s, "3", "1", "1920", "1080");
                       add_inputs(s, 3);
                       // A landscape, an upright and a wide clip stand next to each other in one
                       // row of three cells, which shows how a cell treats other aspects. They
                       // replace thumbnails that add_inputs has just set, so they have to come
                       // after it.
                       const char* sizes[] = {"1920x1080", "720x1280", "4096x2160"};
                       for (std::size_t i = 0; i < 3; ++i)
                         s.preview.input_thumbnails[shot(i)] =
                             real_thumbnail(sizes[i], kClipPatterns[i]);
                       overlays(s);
                     }),
      workflow_scene("grid-empty", [](shell::AppState& s,
                                      const SceneContext&) { show_tab(s, shell::Tab::Grid); }),
      workflow_scene("grid-page-1",
                     [](shell::AppState& s, const SceneContext&) {
                       // Two by two makes four cells a page, so six inputs need two pages. Here
                       // the first page is open with its second input selected.
                       grid(s, "2", "2", "1920", "1080");
                       add_inputs(s, 6);
                       overlays(s);
                       s.form.selected_input = 1;
                     }),
      workflow_scene("grid-page-2",
                     [](shell::AppState& s, const SceneContext&) {
                       grid(s, "2", "2", "1920", "1080");
                       add_inputs(s, 6);
                       overlays(s);
                       // Pages and inputs are counted from 0. The second page holds inputs 4 and
                       // 5, so the selected input 4 is the first cell on it; an index below 4
                       // would select something on the other page.
                       s.form.grid_page = 1;
                       s.form.selected_input = 4;
                     }),
      workflow_scene("grid-refused",
                     [](shell::AppState& s, const SceneContext&) {
                       grid(s, "-3", "2", "1920", "1080");
                       add_inputs(s, 4);
                     }),
      workflow_scene("grid-10x10",
                     [](shell::AppState& s, const SceneContext&) {
                       grid(s, "10", "10", "320", "180");
                       // One hundred inputs fill the ten by ten cells exactly, on one page of
                       // 3200x1800 pixels before spacing.
                       add_inputs(s, 100);
                     }),
      workflow_scene("grid-size-warning",
                     [](shell::AppState& s, const SceneContext&) {
                       // Ten cells of 3840x2160 either way make 38400x21600 pixels, a size meant
                       // to bring up the warning. The number of inputs does not matter for that,
                       // so twelve are enough.
                       grid(s, "10", "10", "3840", "2160");
                       add_inputs(s, 12);
                     }),
      workflow_scene("grid-job",
                     [](shell::AppState& s, const SceneContext& ctx) {
                       grid(s, "2", "2", "1920", "1080");
                       add_inputs(s, 4);
                       start_job(s, ctx, "그리드 렌더링", 0.42f);
                     }),
  };
}

std::vector<Scene> settings_scenes() {
  return {
      settings_scene("display-background",
                     [](shell::AppState& s, const SceneContext& ctx) {
                       load_backdrop(s, ctx);
                       show_settings(s, views::SettingsSection::DisplaySection);
                     }),
      settings_scene("update-cleaning",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::AppUpdateSection);
                       s.jobs.update_busy = true;
                       s.jobs.update_cleaning = true;
                     }),
      settings_scene("tools-checked",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::MediaToolsSection);
                       s.tools.tool_health = checked_tools();
                       shell::set_status(s, "미디어 도구 점검 완료 · 정상 6/6");
                     }),
      settings_scene("display-default",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::DisplaySection);
                     }),
      with_open_list(settings_scene("display-language-list",
                                    [](shell::AppState& s, const SceneContext&) {
                                      show_settings(s, views::SettingsSection::DisplaySection);
                                    }),
                     "language"),
      settings_scene("display-loading",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::DisplaySection);
                       s.jobs.background_image_loading = true;
                     }),
      settings_scene("display-image-error",
                     [](shell::AppState& s, const SceneContext& ctx) {
                       // The first backdrop stays loaded, and the failed second pick only adds an
                       // error text. The screen therefore shows the message together with the
                       // background still in use.
                       load_backdrop(s, ctx);
                       show_settings(s, views::SettingsSection::DisplaySection);
                       // A second pick that was no image: the loader's own refusal.
                       const fs::path bad = ctx.work / "notes.png";
                       (void)file_ops::write_atomic(bad, "not a picture",
                                                    file_ops::Durability::NotDurable);
                       Result<shell::ImageHandle> refused = shell::load_background_image(bad);
                       if (!refused) s.settings.background_image_error = refused.error();
                     }),
      settings_scene("pipeline-long-path",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::PipelineSection);
                       const std::string deep =
                           "/mnt/projects/sq010_river_crossing/pipeline/colour/"
                           "show_configs/2026_delivery/final_grade_reference/";
                       // Both paths are far longer than their fields. The output folder also has a
                       // space and Korean letters in it, so shortening is seen on mixed text too.
                       s.form.ocio_config_path = fs::path(deep + "aces_1.2/config.ocio");
                       s.form.explicit_output_dir = fs::path(deep + "renders/review/3개 씬/v003");
                     }),
      settings_scene("update-never-checked",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::AppUpdateSection);
                     }),
      settings_scene("update-failed",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::AppUpdateSection);
                       // The field can be unset or hold a result, and that result can be a
                       // failure. The scenes cover the three cases: unset in update-never-checked,
                       // an error here and a status in update-installed.
                       s.update.last_update_check = Result<updates::UpdateStatus>(
                           fail("HTTP 503 · 잠시 후 다시 시도해주세요"));
                     }),
      settings_scene("update-busy-60",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::AppUpdateSection);
                       s.jobs.update_busy = true;
                       s.update.update_progress = 0.6f;
                       s.update.update_status_text = "업데이트 다운로드 중…";
                     }),
      settings_scene("update-installed",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::AppUpdateSection);
                       updates::UpdateStatus status;
                       status.reason = "현재 최신 버전입니다.";
                       s.update.last_update_check = Result<updates::UpdateStatus>(status);
                       s.update.install_record = shell::InstallRecordView{"installed", ""};
                     }),
      // Scrolled to the tool cards; the check and the job show in the card above.
      scrolled(tools_scene("tools-machine",
                           [](shell::AppState& s, const SceneContext&) { show_machine_tools(s); })),
      scrolled(tools_scene("tools-machine-details",
                           [](shell::AppState& s, const SceneContext&) {
                             show_machine_tools(s);
                             s.form.tool_path_details = true;
                           })),
      tools_scene("tools-machine-checking",
                  [](shell::AppState& s, const SceneContext&) {
                    show_machine_tools(s);
                    s.jobs.tool_check_running = true;
                  }),
      tools_scene("tools-machine-job",
                  [](shell::AppState& s, const SceneContext& ctx) {
                    show_machine_tools(s);
                    add_inputs(s, 1);
                    start_job(s, ctx, "H.264 인코딩", 0.42f);
                  }),
      settings_scene("presets",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::PresetsSection);
                       // A store is built in memory and replaces the one from boot. Its folder is
                       // only a name, since the scene's save writes nothing. The last preset name
                       // is very long on purpose, to show how a row deals with it.
                       state::StateStore store{"/state", state::default_state()};
                       for (const char* name : {"리뷰 1080 · H.264", "ACEScg 납품", "GIF 공유",
                                                "QA 이미지 시퀀스 (EXR, 16-bit half, 전체 "
                                                "레이어, 원본 해상도 유지, 프레임 번호 포함)"})
                         store.state.presets.push_back({name, nlohmann::json::object()});
                       s.settings.state_store = std::move(store);
                       s.form.preset_name_text = "Review 1080";
                     }),
      settings_scene("error-report",
                     [](shell::AppState& s, const SceneContext&) {
                       show_settings(s, views::SettingsSection::ErrorReportSection);
                     }),
  };
}

// ---------------------------------------------------------------------------
// The sources column and the Reference screens

const std::string kSceneLink = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// The editor's media: a 12-frame filmstrip and a waveform of generated values.
void editing_assets(shell::AppState& s, double duration) {
  auto frames = std::make_shared<std::vector<shell::ImageHandle>>();
  // Seeds 3 to 14 give the twelve frames different hues, so neighbouring frames of the strip can
  // be told apart.
  for (unsigned i = 0; i < 12; ++i) frames->push_back(scene_picture(96, 54, i + 3));
  s.preview.filmstrip_frames = frames;
  auto peaks = std::make_shared<std::vector<float>>();
  // The absolute sine lies between 0 and 1, so the peaks stay between 0.15 and 0.85: the waveform
  // neither vanishes nor touches its limits.
  for (int i = 0; i < 256; ++i)
    peaks->push_back(0.15f + 0.7f * std::fabs(std::sin(static_cast<float>(i) * 0.21f)));
  s.preview.waveform_peaks = peaks;
  s.form.trim_start_text = "1.500000";
  // Both callers have clips longer than 9.25 s, so the end reads 9.250000 for 12.5 s and for
  // 187.25 s. A shorter clip would end at its own duration, which must stay above the start of 1.5
  // s for the range to make sense.
  s.form.trim_end_text = fmt::format("{:.6f}", std::min(duration, 9.25));
  s.preview.scrub_time = 3.2;
}

Scene sources_scene(std::string name, std::vector<QSize> sizes, Fill fill) {
  return {"sources", std::move(name), std::move(sizes), std::move(fill)};
}

std::vector<Scene> sources_scenes() {
  return {
      sources_scene("convert-list", {kWindowSize},
                    [](shell::AppState& s, const SceneContext&) {
                      add_inputs(s, 14);
                      // Indices 0, 3, 6, 9 and 12 lose their image but keep the rest of their
                      // thumbnail record, so five of the fourteen rows show what stands in for a
                      // picture.
                      for (std::size_t i = 0; i < 14; i += 3)
                        s.preview.input_thumbnails[shot(i)].image.reset();
                    }),
      sources_scene("convert-edit", {kWindowSize, kMinimumWindowSize},
                    [](shell::AppState& s, const SceneContext&) {
                      add_inputs(s, 1);
                      s.form.conversion_kind = shell::ConversionKind::Clip;
                      s.preview.preview_frame = scene_picture(640, 360, 5);
                      editing_assets(s, 12.5);
                    }),
  };
}

// The Reference tab with an output folder named "Downloads".
void reference_tab(shell::AppState& s, const SceneContext& ctx) {
  show_tab(s, shell::Tab::Reference);
  // show_tab sets the modes for the Grid tab alone, so the Reference mode has to be set here.
  s.nav.active_mode = shell::WorkflowMode::Reference;
  const fs::path downloads = ctx.work / "Downloads";
  std::error_code ec;
  // The folder is really created, inside the temporary folder of the run. An error is ignored, as
  // the state needs just the path.
  fs::create_directories(downloads, ec);
  s.form.explicit_output_dir = downloads;
}

void reference_link(shell::AppState& s) {
  // The form's text and the preview's link are set to the same value, because the preview
  // describes one particular link. Were they different, the metadata and picture added later would
  // belong to a link other than the one typed.
  s.form.reference_link_text = kSceneLink;
  s.preview.reference_preview.link_text = kSceneLink;
}

void reference_known(shell::AppState& s) {
  // The helpers build on each other: reference_link sets the link, this adds its metadata and
  // picture, and reference_ready adds the edit source. A scene picks the stage it needs and then
  // changes single fields.
  reference_link(s);
  metadata::Metadata meta;
  meta.title = "Moonlit harbour timelapse — 4K reference plate, handheld, golden hour to night";
  meta.duration = 187.25;
  s.preview.reference_preview.metadata = meta;
  s.preview.reference_preview.thumbnail = scene_picture(640, 360, 9);
}

// Segment mode with the edit source of the link prepared.
void reference_ready(shell::AppState& s) {
  reference_known(s);
  s.form.reference_output_mode = 1;
  MediaInfo media;
  media.path = "/cache/reference/proxy.mp4";
  // The duration equals the one in the metadata, and the last segment below ends at the same
  // 187.25 s. The three have to change together.
  media.duration = 187.25;
  media.fps = 24;
  media.width = 1280;
  media.height = 720;
  media.has_audio = true;
  s.preview.reference_editor_media = media;
  s.preview.preview_frame = scene_picture(640, 360, 11);
  editing_assets(s, 187.25);
  s.form.scenes = {{0, 4.5}, {4.5, 9.75}, {9.75, 15.0}, {15.0, 31.5}, {31.5, 187.25}};
  s.form.selected_scene = 1;
}

Scene reference_scene(std::string name, Fill fill) {
  return {"reference",
          std::move(name),
          {kWindowSize},
          [fill = std::move(fill)](shell::AppState& s, const SceneContext& ctx) {
            // The tab and the output folder are set first, so the scene's own fill can still
            // override them. The fill is moved into this lambda and lives as long as the scene
            // does.
            reference_tab(s, ctx);
            fill(s, ctx);
          }};
}

// Both modes of a panel sub-tab.
void add_tab_scenes(std::vector<Scene>& out, std::uint8_t tab, const char* name) {
  // The tab number is captured by value because the lambda runs when the scene is rendered, long
  // after this function has returned. The whole variant stops at the known link, while the segment
  // variant needs the prepared edit source as well as ticked segments.
  out.push_back(reference_scene(fmt::format("tab-{}-whole", name),
                                [tab](shell::AppState& s, const SceneContext&) {
                                  reference_known(s);
                                  s.nav.reference_panel_section = tab;
                                }));
  out.push_back(reference_scene(fmt::format("tab-{}-segment", name),
                                [tab](shell::AppState& s, const SceneContext&) {
                                  reference_ready(s);
                                  s.nav.reference_panel_section = tab;
                                  s.form.scene_export_scope = "checked_scenes";
                                  s.form.checked_scenes = {0, 2, 3};
                                }));
}

std::vector<Scene> reference_scenes() {
  std::vector<Scene> out = {
      reference_scene("no-link", [](shell::AppState&, const SceneContext&) {}),
      reference_scene("looking-up",
                      [](shell::AppState& s, const SceneContext&) {
                        reference_link(s);
                        s.form.reference_output_mode = 1;
                        s.preview.reference_preview.metadata_fetch_running = true;
                      }),
      reference_scene("known",
                      [](shell::AppState& s, const SceneContext&) {
                        // The link is known and segment mode is chosen, but no edit source is set.
                        // That is the stage between looking-up and editing-ready.
                        reference_known(s);
                        s.form.reference_output_mode = 1;
                      }),
      reference_scene("thumbnail-failed",
                      [](shell::AppState& s, const SceneContext&) {
                        reference_known(s);
                        // The picture is taken away after reference_known has set it, which leaves
                        // the metadata in place.
                        s.preview.reference_preview.thumbnail.reset();
                        s.form.reference_output_mode = 1;
                      }),
      reference_scene("link-refused",
                      [](shell::AppState& s, const SceneContext&) {
                        s.form.reference_link_text = "youtube dot com slash something";
                        s.preview.reference_preview.link_text = s.form.reference_link_text;
                        s.preview.reference_preview.metadata_error =
                            "공개 영상 게시물 링크를 입력해주세요.";
                      }),
      reference_scene("editing-ready",
                      [](shell::AppState& s, const SceneContext&) { reference_ready(s); }),
      reference_scene("running",
                      [](shell::AppState& s, const SceneContext& ctx) {
                        reference_ready(s);
                        start_job(s, ctx, "구간 내보내기", 0.37f);
                        s.preview.background_cache_status =
                            "선택 구간 고화질 캐시 준비 중 · 편집을 계속하셔도 됩니다";
                      }),
      // A segment export asked for while the range's cache is still made.
      reference_scene("cache-wait",
                      [](shell::AppState& s, const SceneContext&) {
                        reference_ready(s);
                        // The request names the link in the form and a range of its own, from 2.5
                        // to 9 s. It is set before the wait is asked for, so that there is a cache
                        // in the making to wait for.
                        s.preview.reference_cache_request =
                            shell::ReferenceCacheRequest{s.form.reference_link_text, 2.5, 9.0};
                        (void)shell::wait_for_source_cache(s, shell::kFollowupSegment);
                        s.preview.background_cache_status =
                            "선택 구간 고화질 캐시 준비 중 · 편집을 계속하셔도 됩니다";
                      }),
  };
  // The numbers select the panel's sub-tab and the names go into the file names, so a reordered
  // panel needs new pairs here. Each call adds two scenes.
  add_tab_scenes(out, 0, "output");
  add_tab_scenes(out, 1, "scenes");
  add_tab_scenes(out, 2, "details");
  return out;
}

std::vector<Scene> timeline_scenes() {
  // The clip range editor on its own, at the width given and as high as it
  // wants; the height argument decides the key hint.
  auto editor = [](float hint_height) {
    // Returns the function that builds the view. The container pads 16 px on both sides, so the
    // editor gets 32 px less than the picture: 868 for a width of 900, and exactly 439 for the
    // scene that asks for 439 + 32.
    return [hint_height](const shell::AppState& s, QSize size) {
      const float width = static_cast<float>(size.width()) - 32;
      Element e = shell::container(views::clip_range_editor(s, width, hint_height, true));
      e.padding = shell::Padding::all(16);
      e.width = Length::fill();
      return e;
    };
  };
  auto scene = [](std::string name, int width, auto view, Fill fill, std::string focus = {}) {
    // A height of 0 tells render_view to measure the content at this width and make the picture
    // that high.
    Scene sc{"timeline", std::move(name), {QSize(width, 0)}, std::move(fill)};
    sc.view = std::move(view);
    sc.focus = std::move(focus);
    return sc;
  };
  // A 12.5 s clip with generated frames, a waveform and six segments, the
  // third selected, IN at 2.5 s and OUT at 9 s.
  const Fill clip = [](shell::AppState& s, const SceneContext&) {
    add_inputs(s, 1);
    std::vector<shell::ImageHandle> frames;
    for (unsigned i = 0; i < 12; ++i) frames.push_back(scene_picture(128, 72, 20 + i));
    s.preview.filmstrip_frames =
        std::make_shared<const std::vector<shell::ImageHandle>>(std::move(frames));
    std::vector<float> peaks;
    // A fast wave is multiplied by a slower one that moves between 0.2 and 1, so loud and quiet
    // passages alternate. The values stay within 0.15 and 0.85.
    for (int i = 0; i < 256; ++i)
      peaks.push_back(static_cast<float>(0.15 + 0.7 * std::abs(std::sin(i * 0.11)) *
                                                    (0.6 + 0.4 * std::cos(i * 0.037))));
    s.preview.waveform_peaks = std::make_shared<const std::vector<float>>(std::move(peaks));
    // The segments join without gaps and end at the clip's 12.5 s. The selected index 2 is the one
    // from 4 to 6.5 s, and the scrub time of 5.2 s below lies inside it and between IN and OUT.
    s.form.scenes = {{0, 1.75}, {1.75, 4.0}, {4.0, 6.5}, {6.5, 8.25}, {8.25, 10.0}, {10.0, 12.5}};
    s.form.selected_scene = 2;
    s.form.trim_start_text = "2.5";
    s.form.trim_end_text = "9";
    s.preview.scrub_time = 5.2;
  };
  return {
      scene("editor-row-hint", 900, editor(800), clip),
      scene("editor-439", 439 + 32, editor(600), clip),
      scene("editor-no-media", 900, editor(800), [](shell::AppState&, const SceneContext&) {}),
      scene("editor-frames", 900, editor(600),
            [clip](shell::AppState& s, const SceneContext& ctx) {
              // The common clip is filled in first and then changed in one field. The lambda holds
              // a copy of clip, because the scenes outlive this function.
              clip(s, ctx);
              s.form.time_label_frames = true;
            }),
      scene("editor-in-focused", 900, editor(600), clip, std::string(views::kTimelineFocusIds[1])),
  };
}

// The Library with `n` results (every fifth an MP4, the rest MOVs), each
// with a generated thumbnail and a duration unless `pictures` is false.
void add_library(shell::AppState& s, std::size_t n, bool pictures = true) {
  state::StateStore* store = shell::store_of(s);
  // There may be no store to write to, and the library is then left as it is.
  if (store == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    state::LibraryItem item;
    // Indices 4, 9, 14 and so on become review files and the rest are shots, so paths do not
    // repeat and can serve as thumbnail keys. Scenes that point at a card use shot(1) or shot(5),
    // which are both among the shots.
    item.path = i % 5 == 4 ? kMedia / fmt::format("review_{:02}.mp4", i) : shot(i);
    item.kind = i % 5 == 4 ? "mp4" : "mov";
    // The base is the wall clock of the scenes in seconds, and items go back one minute each.
    // Index 0 is the newest.
    item.created_at = 1797676212 - i * 60;
    store->state.library.push_back(item);
    if (!pictures) continue;
    shell::Thumbnail t;
    t.image = scene_picture(320, 180, static_cast<unsigned>(40 + i));
    MediaInfo info;
    info.path = item.path;
    // Durations grow by 7.5 s from card to card, from 2 s at index 0 to 24.5 s at index 3, so a
    // label on the wrong card would be noticed.
    info.duration = 2.0 + static_cast<double>(i) * 7.5;
    t.info = info;
    t.caption = fmt::format("h264 · 1920×1080 · 24.000 fps · {:.3f}초", info.duration);
    s.preview.library_thumbnails[item.path] = std::move(t);
  }
}

std::vector<Scene> library_scenes() {
  auto scene = [](std::string name, Fill fill) {
    return Scene{"library", std::move(name), {kWindowSize}, std::move(fill)};
  };
  const auto on_library = [](shell::AppState& s) { show_tab(s, shell::Tab::Library); };
  return {
      scene("cards-24",
            [on_library](shell::AppState& s, const SceneContext&) {
              on_library(s);
              add_library(s, 24);
            }),
      // Each placeholder: loading, no preview, audio, a folder, a missing file.
      scene(
          "placeholders",
          [on_library](shell::AppState& s, const SceneContext&) {
            on_library(s);
            state::StateStore* store = shell::store_of(s);
            if (store == nullptr) return;
            const fs::path loading = kMedia / "sq020_sh0010_loading.mov";
            const fs::path bare = kMedia / "sq020_sh0020_no_preview.mov";
            const fs::path audio = kMedia / "temp_mix_v002.wav";
            const fs::path folder = kMedia / "sq030_frames";
            const fs::path gone = kMedia / "sq020_sh0030_deleted.mov";
            // The creation times fall from 5 to 1 in the order of the list, so sorting by newest
            // keeps the cards in that order.
            store->state.library = {{loading, {}, 5, "mov"},
                                    {bare, {}, 4, "mov"},
                                    {audio, {}, 3, "wav"},
                                    {folder, {}, 2, "directory"},
                                    {gone, {}, 1, "mov"}};
            // The first path gets no thumbnail record at all and so counts as loading. The one
            // without a preview has a record with a caption but no image, and the deleted one has
            // a record whose last value is false. The audio file and the folder have no record
            // either and differ by their kind.
            s.preview.library_thumbnails[bare] = shell::Thumbnail{"h264 · 1920×1080", {}, {}, true};
            s.preview.library_thumbnails[gone] = shell::Thumbnail{{}, {}, {}, false};
            s.library.library_show_missing = 1;
          }),
      scene("hover",
            [on_library](shell::AppState& s, const SceneContext&) {
              on_library(s);
              add_library(s, 24);
              // The hovered card is set in the state, so the picture does not depend on where the
              // pointer of the machine happens to be.
              s.library.library_hover_item = shot(1);
            }),
      // The name's tooltip, after the pointer rested on the hovered card.
      [on_library] {
        Scene sc = {"library",
                    "tooltip",
                    {kWindowSize},
                    [on_library](shell::AppState& s, const SceneContext&) {
                      on_library(s);
                      add_library(s, 24);
                      s.library.library_hover_item = shot(1);
                    }};
        // The key has to equal the one the card's widget was built with: the path as text followed
        // by #0. With a key that finds no widget, render_view saves the picture without a tooltip.
        sc.tooltip_of = paths::to_text(shot(1)) + "#0";
        return sc;
      }(),
      scene("menu-below",
            [on_library](shell::AppState& s, const SceneContext&) {
              on_library(s);
              add_library(s, 24);
              s.library.library_hover_item = shot(1);
              s.library.library_menu_item = shot(1);
            }),
      // A card low in an 800 px high window: its menu has no room below and opens upwards.
      [on_library] {
        Scene sc{"library",
                 "menu-above",
                 {QSize(1440, 800)},
                 [on_library](shell::AppState& s, const SceneContext&) {
                   on_library(s);
                   add_library(s, 24);
                   s.library.library_hover_item = shot(5);
                   s.library.library_menu_item = shot(5);
                 }};
        return sc;
      }(),
      scene("empty", [on_library](shell::AppState& s, const SceneContext&) { on_library(s); }),
      scene("load-error",
            [on_library](shell::AppState& s, const SceneContext&) {
              on_library(s);
              // The setting holds either a store or the text of the error that prevented loading
              // one. Assigning a string puts it into the error case.
              s.settings.state_store =
                  std::string("상태 파일을 읽을 수 없습니다: /home/artist/.velk/state.json");
            }),
      scene("history",
            [on_library](shell::AppState& s, const SceneContext&) {
              on_library(s);
              add_library(s, 6);
              if (state::StateStore* store = shell::store_of(s)) {
                // The history is a copy of the six library items with the first one added again,
                // so seven rows are shown and one path occurs twice.
                store->state.history = store->state.library;
                store->state.history.push_back(store->state.library.front());
              }
              s.library.library_view = 1;
            }),
      // A result whose file was removed, shown with the missing items.
      scene("missing-item",
            [on_library](shell::AppState& s, const SceneContext&) {
              on_library(s);
              add_library(s, 6);
              if (state::StateStore* store = shell::store_of(s)) {
                const fs::path gone = store->state.library[2].path;
                // The record of the third item is replaced after add_library has given it a
                // picture. It has no image, and its last value is false, as for the deleted file
                // of the placeholders scene.
                s.preview.library_thumbnails[gone] = shell::Thumbnail{{}, {}, {}, false};
              }
              s.library.library_show_missing = 1;
            }),
  };
}

const std::vector<Scene>& screen_scenes() {
  // The list is built at the first call and kept, so the reference returned stays valid until the
  // program ends. The order of the area functions is the order in which pictures are written.
  static const std::vector<Scene> all = [] {
    std::vector<Scene> out;
    for (std::vector<Scene> (*area)() :
         {&root_scenes, &workflow_scenes, &settings_scenes, &sources_scenes, &reference_scenes,
          &timeline_scenes, &library_scenes})
      for (Scene& s : area()) out.push_back(std::move(s));
    return out;
  }();
  return all;
}

std::unique_ptr<shell::AppState> scene_state(const SceneContext& ctx, const Fill& fill) {
  // Each call boots a new state, so nothing one scene changes can reach another. The fill runs
  // after the boot and therefore has the last word over what boot sets; it may be empty, as in
  // make_gallery_state.
  shell::Boot boot = shell::app_boot(scene_services(ctx));
  if (fill) fill(*boot.state, ctx);
  return std::move(boot.state);
}

shell::ImageHandle scene_picture(std::uint32_t width, std::uint32_t height, unsigned seed) {
  // Widening the first factor makes the whole product a size_t, so a large picture does not
  // overflow 32 bits. The same is done for the pixel offset below.
  std::string bytes(std::size_t{width} * height * 4, '\0');
  // A hue per seed, a diagonal light falloff, six vertical bars in the lower
  // third and a one-pixel frame, so cells and crops are told apart.
  const float hue = std::fmod(static_cast<float>(seed) * 0.137f, 1.0f);
  // The three channels read one cosine wave a third of a turn apart. At hue 0 that gives 1 for red
  // and 0.25 for green and blue, and other hues shift the mixture round the circle. Values stay
  // between 0 and 1.
  auto channel = [&](float offset) {
    const float h = std::fmod(hue + offset, 1.0f);
    return 0.5f + 0.5f * std::cos(6.2831853f * h);
  };
  const float base[3] = {channel(0), channel(1.0f / 3), channel(2.0f / 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Positions run from 0 at the first pixel to 1 at the last. A picture that is one pixel wide
      // or high would divide by zero, so its position is taken as 0.
      const float fx = width > 1 ? static_cast<float>(x) / (width - 1) : 0;
      const float fy = height > 1 ? static_cast<float>(y) / (height - 1) : 0;
      // The light falls from 0.85 in the upper left corner to 0.35 in the lower right, so a turned
      // or mirrored picture is recognisable.
      float light = 0.35f + 0.5f * (1 - 0.5f * (fx + fy));
      float c[3] = {base[0] * light, base[1] * light, base[2] * light};
      if (fy > 0.66f) {
        // The position is cut into bars 0 to 5, light for even numbers and dark for odd ones. At
        // the last column it reaches 6, but the frame paints over that pixel. Mixing half and half
        // keeps the picture's hue visible in the bars.
        const int bar = static_cast<int>(fx * 6);
        const float v = (bar % 2 == 0) ? 0.9f : 0.15f;
        for (float& ch : c) ch = 0.5f * ch + 0.5f * v;
      }
      if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) c[0] = c[1] = c[2] = 0.95f;
      unsigned char* p = reinterpret_cast<unsigned char*>(&bytes[(std::size_t{y} * width + x) * 4]);
      // Clamping before the conversion keeps the result within a byte, and rounding avoids a
      // constant loss downwards: the frame's 0.95 becomes 242. Alpha is fully opaque.
      for (int i = 0; i < 3; ++i)
        p[i] = static_cast<unsigned char>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255));
      p[3] = 255;
    }
  }
  return shell::make_image(std::move(bytes), true, width, height);
}

// The tooltip of the first widget at or under `owner` that has one, shown by
// resting the pointer over that widget: the tooltip window, or null when it
// did not appear within two seconds.
QWidget* rest_tooltip(QWidget* owner) {
  // The owner's own tooltip goes first; otherwise its descendants are searched and the first with
  // a text is used. Without one there is nothing to wait for.
  QWidget* tipped = owner->toolTip().isEmpty() ? nullptr : owner;
  if (tipped == nullptr)
    for (QWidget* w : owner->findChildren<QWidget*>())
      if (!w->toolTip().isEmpty()) {
        tipped = w;
        break;
      }
  if (tipped == nullptr) return nullptr;
  const QPointF local = QRectF(tipped->rect()).center();
  const QPointF global = tipped->mapToGlobal(local);
  // The pointer is really moved, and the enter event is sent by hand as well, because a host that
  // is not shown on the screen gets none from the window system.
  QCursor::setPos(global.toPoint());
  QEnterEvent enter(local, local, global);
  QApplication::sendEvent(tipped, &enter);
  QElapsedTimer waited;
  waited.start();
  // The tooltip comes after a delay, so events have to be processed while waiting. The loop ends
  // as soon as a tooltip is there, and gives up after two seconds so that a missing one cannot
  // hang the run.
  while (waited.elapsed() < 2000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (QWidget* tip = shown_tooltip()) return tip;
  }
  return nullptr;
}

QImage render_view(const std::function<Element()>& view, std::string_view theme, QSize size,
                   bool scrolled_to_end, std::string_view focus, std::string_view tooltip_of,
                   std::string_view open_list) {
  // Custom types must be registered before the first sync meets them.
  register_gallery_custom();
  QWidget host;
  // With this attribute show() still gives the widget its layout and visible state, but no window
  // appears on the screen.
  host.setAttribute(Qt::WA_DontShowOnScreen);
  host.resize(size);
  // Messages from the widgets are thrown away: a picture is made of the state as it is given.
  Reconciler r(&host, [](shell::Message) {});
  const views::AppTheme app_theme = views::app_theme_named(theme);
  // These palettes belong to the whole application and not to the host, so they are set for every
  // picture; otherwise the theme of the previous one would remain in tooltips and pop-ups.
  QApplication::setPalette(theme_palette(*app_theme));
  QToolTip::setPalette(theme_palette(*app_theme));
  r.set_theme(app_theme);
  const Element first = view();
  r.sync(first);
  if (size.height() <= 0) {
    // As high as the content wants at this width.
    QLayout* l = host.layout();
    // Wrapped text gets higher as it gets narrower, so a layout that can answer for a given width
    // is asked for that width and the plain size hint serves otherwise. The host is at least 1 px
    // high, so an empty view still makes a valid picture.
    const int h =
        l->hasHeightForWidth() ? l->totalHeightForWidth(size.width()) : l->totalSizeHint().height();
    host.resize(size.width(), std::max(1, h));
  }
  host.show();
  // Activating the layout applies pending geometry at once instead of waiting for a posted event.
  // The second view is then built with widgets that have their real sizes.
  if (host.layout()) host.layout()->activate();
  QApplication::processEvents();
  // The second pass is the one after the window got its size.
  const Element second = view();
  r.sync(second);
  if (host.layout()) host.layout()->activate();
  QApplication::processEvents();
  if (!focus.empty()) {
    // Focus is set after the second pass, when the widgets are shown and in place. The events
    // processed next let the focus look be painted before the grab.
    r.focus_id(focus);
    QApplication::processEvents();
  }
  if (scrolled_to_end) {
    // A scroll bar knows its maximum only after layout, which is why this follows both passes. It
    // applies to every scroll area in the host, nested ones included.
    for (QScrollArea* area : host.findChildren<QScrollArea*>())
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
  }
  // A layout whose minimum outgrows the window widens the host; the picture
  // stays at the asked size, so such a fault shows as a cut-off window.
  QImage image =
      host.grab(QRect(QPoint(0, 0), host.size().boundedTo(size.height() > 0 ? size : host.size())))
          .toImage();
  // A tooltip is a window of its own: its picture goes where it stands.
  if (QWidget* owner = tooltip_of.empty() ? nullptr : r.widget_by_key(std::string(tooltip_of)))
    if (QWidget* tip = rest_tooltip(owner)) {
      // The painter works in the picture's coordinates, so the host's position on the screen is
      // subtracted from the tooltip's. Parts beyond the picture's edge are cut off. The tooltip is
      // hidden afterwards, so that it cannot turn up in the next picture.
      QPainter p(&image);
      p.drawPixmap(tip->pos() - host.mapToGlobal(QPoint(0, 0)), tip->grab());
      p.end();
      QToolTip::hideText();
      QApplication::processEvents();
    }
  // So is a pick list's pop-up.
  if (auto* list = open_list.empty()
                       ? nullptr
                       : qobject_cast<QComboBox*>(r.widget_by_key(std::string(open_list)))) {
    // The list is opened after the host was grabbed and is painted over that picture. The view's
    // top-level window is the pop-up itself, and it is closed again before the host goes out of
    // scope.
    list->showPopup();
    QApplication::processEvents();
    QWidget* popup = list->view()->window();
    QPainter p(&image);
    p.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - host.mapToGlobal(QPoint(0, 0)), popup->grab());
    p.end();
    list->hidePopup();
    QApplication::processEvents();
  }
  return image;
}

QImage render_scene(const Scene& scene, std::string_view theme, QSize size,
                    const SceneContext& ctx) {
  std::unique_ptr<shell::AppState> state = scene_state(ctx, scene.fill);
  // The theme is set after the fill has run, so the loop over themes decides and not the scene.
  state->settings.theme_name = std::string(theme);
  // render_view calls this function twice on the same state. A scene with a view of its own, like
  // those of the timeline, gets the asked size; the others show the whole window.
  QImage image = render_view(
      [&] { return scene.view ? scene.view(*state, size) : views::root_view(*state); }, theme, size,
      scene.scrolled_to_end, scene.focus, scene.tooltip_of, scene.open_list);
  // The state is released once the picture no longer needs it, and before it is destroyed at the
  // end of the function.
  shell::release_app_state(*state);
  return image;
}

fs::path scene_file(const Scene& scene, std::string_view theme, QSize size) {
  // With a theme called pro-dark, the scene busy-42 of the root area becomes
  // root/busy-42-pro-dark.png. The size is added only if the scene has several; otherwise their
  // pictures would overwrite each other.
  std::string name = scene.name + "-" + std::string(theme);
  if (scene.sizes.size() > 1) name += fmt::format("-{}x{}", size.width(), size.height());
  return fs::path(scene.area) / (name + ".png");
}

// The filter matches the beginning of an area's name: an empty one takes every area, s takes
// settings and sources, and reference takes that alone. A filter that matches nothing writes no
// file and returns 0, which is not an error. The first picture that fails ends the run, and files
// written before it stay.
Result<std::size_t> write_screens(const fs::path& out_dir, std::string_view area_filter,
                                  const std::function<void(const std::string&)>& log) {
  std::size_t written = 0;
  auto save = [&](const QImage& image, const fs::path& rel) -> Result<void> {
    const fs::path file = out_dir / rel;
    // An image that could not be made and a file that could not be written give the same error.
    // The count goes up only after a successful save, so it equals the number of files reported to
    // log.
    if (image.isNull() || !save_png(image, file))
      return fail(fmt::format("could not write {}", file.string()));
    ++written;
    if (log) log(file.string());
    return ok();
  };
  if (std::string_view("gallery").starts_with(area_filter)) {
    for (std::string_view theme : kGalleryThemes) {
      // The state is built anew for each theme, as the theme name is part of it and also decides
      // what the header's list shows as selected.
      const GalleryState g = make_gallery_state(std::string(theme));
      const QImage image = render_view([&] { return gallery_view(g, false); }, theme, kGallerySize);
      if (auto r = save(image, fs::path("gallery") / fmt::format("gallery-{}.png", theme)); !r)
        return fail(std::move(r).error());
    }
  }
  // One folder serves all scenes of the run and is kept until this function returns. Scenes write
  // to it under fixed names, so a later one replaces the files of an earlier one.
  auto work = file_ops::TempDir::create(fs::temp_directory_path(), "velk-screens-");
  if (!work) return fail(std::move(work).error());
  for (const Scene& scene : screen_scenes()) {
    if (!std::string_view(scene.area).starts_with(area_filter)) continue;
    for (std::string_view theme : kGalleryThemes) {
      for (QSize size : scene.sizes) {
        // The context is the same for every picture, so a scene differs between themes and sizes
        // by nothing but those two.
        const SceneContext ctx{work->path(), kSceneNow};
        if (auto r = save(render_scene(scene, theme, size, ctx), scene_file(scene, theme, size));
            !r)
          return fail(std::move(r).error());
      }
    }
  }
  return written;
}

int run_ui_gallery(int argc, char** argv) {
  install_fatal_handler();
  QApplication app(argc, argv);
  const FontRegistration fonts = register_embedded_fonts();
  // Font problems are reported but do not stop the program; text then falls back to what Qt finds.
  for (const std::string& l : fonts.problems) std::fprintf(stderr, "%s\n", l.c_str());
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty()) {
    // The option needs its folder and takes at most one area, so two or three arguments are
    // accepted. Anything else prints the usage line and returns 64, the usual exit code for wrong
    // usage.
    if (args[0] != "--screens" || args.size() < 2 || args.size() > 3) {
      std::fprintf(stderr, "usage: ui_gallery [--screens OUT_DIR [AREA]]\n");
      return 64;
    }
    // Without an area the filter is empty and matches every area. The paths are printed one by one
    // as files are written, so a run that stops early shows how far it got.
    auto n = write_screens(args[1], args.size() == 3 ? std::string_view(args[2]) : "",
                           [](const std::string& f) { std::printf("%s\n", f.c_str()); });
    if (!n) {
      std::fprintf(stderr, "Error: %s\n", n.error().c_str());
      return 1;
    }
    std::printf("%zu pictures\n", *n);
    return 0;
  }
  register_gallery_custom();
  GalleryState g = make_gallery_state("pro-dark");
  QWidget window;
  window.setWindowTitle(QStringLiteral("ui_gallery"));
  window.resize(kWindowSize);
  // No theme has an empty name, so the first refresh finds a difference and sets the theme before
  // its first sync. Later refreshes set it only when it has changed.
  std::string applied;
  std::unique_ptr<Reconciler> r;
  // Messages a widget publishes during a pass are applied after it.
  bool syncing = false;
  // The function uses r, which is still empty here and is filled below, so it must not be called
  // before then.
  std::function<void()> refresh = [&] {
    if (g.theme != applied) {
      applied = g.theme;
      r->set_theme(views::app_theme_named(g.theme));
    }
    syncing = true;
    const Element tree = gallery_view(g);
    r->sync(tree);
    syncing = false;
  };
  // The state is updated at once, but the new pass is queued. The message comes from a widget that
  // is still handling its own signal, and a pass run at that point could change or remove that
  // widget under it. Tying the call to the window drops it if the window is gone.
  r = std::make_unique<Reconciler>(&window, [&](shell::Message m) {
    gallery_update(g, m);
    if (!syncing)
      QMetaObject::invokeMethod(
          &window, [&] { refresh(); }, Qt::QueuedConnection);
  });
  refresh();
  window.show();
  const int status = QApplication::exec();
  // The reconciler works on widgets inside window, and its callback uses refresh and the state. It
  // is taken down first, while they still exist.
  r.reset();
  return status;
}

}  // namespace velk::desktop
