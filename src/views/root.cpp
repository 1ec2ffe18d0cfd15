/*
 * Builds the window's element tree afresh from the state on each call. root_view sets the sidebar
 * beside the selected screen, adds the side panel on the Reference tab and lays the row over the
 * background picture when one is loaded. Screens built in other modules are mostly reached through
 * screen_table(), the rest by direct call. Nothing is stored between calls; the string keys set
 * here carry the identity of the sidebar, screens and panel from one tree to the next, so renaming
 * one makes the window treat it as a new element.
 */
#include "views/root.hpp"

#include "base/identity.hpp"
#include "views/busy.hpp"
#include "views/cli_guide.hpp"
#include "views/controls.hpp"
#include "views/feedback.hpp"
#include "views/icons.hpp"
#include "views/library_screen.hpp"
#include "views/logs.hpp"
#include "views/reference_panel.hpp"
#include "views/reference_source.hpp"
#include "views/settings.hpp"
#include "views/theme.hpp"
#include "views/workflow.hpp"

namespace velk::views {

using shell::Length;
using shell::Size;
using shell::Tab;

namespace {

// Designated initialisers must follow the member order of ScreenTable. The library entry captures
// nothing, which lets it convert to a plain function pointer; it passes on the width alone because
// library_view takes no height.
constexpr ScreenTable kScreens = {
    .workflow_view = workflow_view,
    .reference_source_view = reference_source_view,
    .reference_panel = reference_panel,
    .library_view = [](const AppState& s, Size size) { return library_view(s, size.width); },
    .settings_view = settings_view,
};

// One tab number serves as icon kind, label index, message payload and key suffix. IconKind,
// kTabLabels and Tab must therefore keep the same order, or a button shows one screen and opens
// another.
Element nav_button(const AppState& s, std::size_t tab) {
  const bool selected = static_cast<std::size_t>(s.nav.tab) == tab;
  const shell::FontWeight weight = selected ? shell::FontWeight::Medium : shell::FontWeight::Normal;
  std::string label = tr(s, shell::kTabLabels[tab]);
  Element content = shell::row(
      {icon_widget(static_cast<IconKind>(tab), IconTone::Text), sized_text(label, 14, weight)}, 10);
  content.align_y = shell::Align::Center;
  shell::msg::TabSelected press;
  press.tab = static_cast<std::uint8_t>(tab);
  // The label can be moved here because the content row above already took its own copy.
  Element b = shell::button(std::move(label), gated(s, press),
                            selected ? "nav_button_selected" : "nav_button");
  b.key = "nav-" + std::to_string(tab);
  b.font_size = 14;
  b.line_height = kLineHeight;
  b.weight = weight;
  b.width = Length::fill();
  b.padding = {11, 14, 11, 14};
  b.children.push_back(std::move(content));
  return b;
}

Element logo_block(const AppState& s) {
  const shell::ImageHandle& logo =
      theme_is_dark(s) ? s.settings.studio_logo.dark : s.settings.studio_logo.light;
  // With no logo loaded, an empty space takes the picture's place. It gets the same key and the
  // same 64 by 33 box below, so the version line does not shift when a logo arrives.
  Element picture = logo ? shell::image(logo, shell::ImageFit::Contain, kLogoOpacity)
                         : shell::space(Length::shrink(), Length::shrink());
  picture.key = "logo";
  picture.width = Length::fixed(64);
  picture.height = Length::fixed(33);
  Element version =
      muted_text(std::string(identity::kDisplayName) + " " + std::string(identity::kVersion), 10);
  version.key = "version";
  return shell::column({std::move(picture), std::move(version)}, 10);
}

// Callers that need a fixed width overwrite box.width afterwards, as the sidebar and the Reference
// panel do.
Element fill_box(Element content, float padding) {
  Element box = shell::container(std::move(content));
  box.width = Length::fill();
  box.height = Length::fill();
  box.padding = shell::Padding::all(padding);
  return box;
}

// The screen of the tab, keyed by the tab: the window keeps each screen's
// widgets while another is shown.
Element selected_screen(const AppState& s) {
  const ScreenTable& t = screen_table();
  // The responsive callbacks hold this raw pointer and run once a size is offered, after this
  // function has returned. The state passed in must outlive the element tree built from it.
  const AppState* state = &s;
  auto keyed = [](Element e, const char* key) {
    e.key = key;
    return e;
  };
  switch (s.nav.tab) {
    case Tab::Reference:
      return keyed(shell::responsive(
                       [state, &t](Size size) { return t.reference_source_view(*state, size); }),
                   "reference");
    case Tab::Library:
      return keyed(
          shell::responsive([state, &t](Size size) { return t.library_view(*state, size); }),
          "library");
    case Tab::Logs:
      return keyed(logs_view(s), "logs");
    case Tab::CliGuide:
      return keyed(cli_guide_view(s), "cli");
    case Tab::Settings:
      return keyed(t.settings_view(s), "settings");
    case Tab::Feedback:
      return keyed(feedback_frame(s), "feedback");
    // Grid and Convert call the same builder but carry different keys, so each tab keeps its own
    // widgets.
    case Tab::Grid:
      return keyed(t.workflow_view(s), "grid");
    case Tab::Convert:
      break;
  }
  // Convert, and a tab byte that names no screen.
  return keyed(t.workflow_view(s), "workflow");
}

}  // namespace

const ScreenTable& screen_table() { return kScreens; }

// The result is dereferenced unchecked, which relies on the lookup resolving an unknown name to a
// theme and not to nothing.
bool theme_is_dark(const AppState& s) {
  return app_theme_named(s.settings.theme_name)->extended.is_dark;
}

Element sidebar(const AppState& s) {
  std::vector<Element> buttons;
  for (std::size_t tab = 0; tab < shell::kTabCount; ++tab) buttons.push_back(nav_button(s, tab));
  Element nav = shell::column(std::move(buttons), 6);
  nav.width = Length::fill();
  Element slot = busy_slot(s);
  slot.key = "busy-slot";
  // A gap under the busy slot keeps the card's cancel button off the logo.
  Element col = shell::column({std::move(nav), shell::space(Length::shrink(), Length::fill()),
                               std::move(slot), shell::space(Length::shrink(), Length::fixed(10)),
                               logo_block(s)});
  col.width = Length::fill();
  col.height = Length::fill();
  // fill_box asks for the full width; the fixed width set below must come after it to win.
  Element bar = fill_box(std::move(col), 20);
  bar.key = "sidebar";
  bar.width = Length::fixed(kSidebarWidth);
  bar.style_role = "sunken";
  return bar;
}

Element feedback_frame(const AppState& s) {
  Element title = sized_text(tr(s, root_text::kFeedbackTitle), 26, shell::FontWeight::Medium);
  Element subtitle = muted_text(tr(s, root_text::kFeedbackSubtitle), 13);
  // Only the form scrolls: title and subtitle stay outside the scrollable, and the column fills
  // the height so that the scrollable has a bounded space to fill.
  Element scroll = shell::scrollable({}, feedback_view(s));
  scroll.height = Length::fill();
  Element col = shell::column({std::move(title), std::move(subtitle), std::move(scroll)}, 14);
  col.height = Length::fill();
  return col;
}

Element root_view(const AppState& s) {
  Element screen = fill_box(selected_screen(s), 16);
  screen.key = kScreenSlotKey;
  std::vector<Element> parts;
  parts.push_back(sidebar(s));
  parts.push_back(std::move(screen));
  if (s.nav.tab == Tab::Reference) {
    Element panel = fill_box(screen_table().reference_panel(s), 18);
    panel.key = "reference-panel";
    panel.width = Length::fixed(kSidePanelWidth);
    panel.style_role = "sunken";
    parts.push_back(std::move(panel));
  }
  Element frame = shell::row(std::move(parts));
  frame.key = kFrameKey;
  frame.width = Length::fill();
  frame.height = Length::fill();
  // Both levels are tested: the optional may be empty, and a present handle may itself be null. In
  // either case the frame is returned bare, without a stack around it.
  if (!s.settings.background_image || !*s.settings.background_image) return frame;
  Element picture =
      shell::image(*s.settings.background_image, shell::ImageFit::Cover, kBackgroundOpacity);
  picture.key = "background";
  picture.width = Length::fill();
  picture.height = Length::fill();
  Element layers = shell::stack({std::move(picture), std::move(frame)});
  layers.width = Length::fill();
  layers.height = Length::fill();
  return layers;
}

}  // namespace velk::views
