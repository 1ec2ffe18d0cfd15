/*
 * Builds the whole window tree from the state on each call: a sidebar of fixed width, a rule and
 * an empty screen that fills the rest. The sidebar's children are collected in a vector from top
 * to bottom, so the push order is the display order. Nothing is kept between calls; a press only
 * publishes a message, and the selected look comes from the tab in the state passed in.
 */
#include "views/placeholder_root.hpp"

#include <fmt/format.h>

#include "base/identity.hpp"
#include "views/theme.hpp"

namespace velk::views {

using shell::Element;
using shell::Length;

Element placeholder_root_view(const shell::AppState& state) {
  const AppTheme theme = app_theme(state);
  std::vector<Element> side;
  // The dark-tinted logo on light themes, the white one on dark themes.
  const shell::StudioLogo& logo = state.settings.studio_logo;
  // An empty handle adds no logo, and the product name becomes the first item.
  if (const shell::ImageHandle& h = theme->extended.is_dark ? logo.dark : logo.light) {
    Element img = shell::image(h);
    img.key = "logo";
    // The logo is laid out at half its pixel size, so a 300 by 80 image takes 150 by 40.
    img.width = Length::fixed(static_cast<float>(h->width) / 2);
    img.height = Length::fixed(static_cast<float>(h->height) / 2);
    side.push_back(std::move(img));
  }
  Element name =
      shell::text_element(fmt::format("{} {}", identity::kDisplayName, identity::kVersion));
  name.key = "product";
  name.font_size = 13;
  name.weight = shell::FontWeight::Medium;
  side.push_back(std::move(name));
  // The column adds its spacing of 4 on both sides of this spacer, which makes a gap of 20 between
  // the name and the first button.
  side.push_back(shell::space(Length::shrink(), Length::fixed(12)));
  // The index serves as tab value, label position, message payload and key, so the labels must
  // stand in the order of the Tab enum's values.
  for (std::size_t i = 0; i < shell::kTabCount; ++i) {
    const bool selected = static_cast<std::size_t>(state.nav.tab) == i;
    Element b = shell::button(std::string(shell::kTabLabels[i]),
                              shell::msg::TabSelected{static_cast<std::uint8_t>(i)},
                              selected ? "nav_button_selected" : "nav_button");
    b.key = fmt::format("nav-{}", i);
    b.width = Length::fill();
    side.push_back(std::move(b));
  }
  Element sidebar = shell::column(std::move(side), 4);
  sidebar.padding = shell::Padding::all(16);
  Element sidebar_box = shell::container(std::move(sidebar), "sunken");
  sidebar_box.key = "sidebar";
  sidebar_box.width = Length::fixed(kSidebarWidth);
  sidebar_box.height = Length::fill();

  Element screen = shell::container(shell::space(Length::fill(), Length::fill()), "plain");
  screen.key = "screen";
  screen.width = Length::fill();
  screen.height = Length::fill();

  Element root =
      shell::row({std::move(sidebar_box), std::move(shell::rule(true)), std::move(screen)});
  root.width = Length::fill();
  root.height = Length::fill();
  return root;
}

}  // namespace velk::views
