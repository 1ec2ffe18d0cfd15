/*
 * Builds the settings column and holds the one table through which the workflow screen reaches
 * builders defined elsewhere. workflow_settings_panel picks the title and the section bar by tab,
 * reads the stored section through selected_section and has section_content call the matching
 * builder. Pressing a bar button changes nothing here: it carries a message, and another section
 * shows once the panel is built again from a changed state. admits asks the dispatcher's gate, and
 * panel_enabled and when_enabled add the idle rule on top.
 */
#include "views/workflow_panel.hpp"

#include <utility>

#include "shell/app_update.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/form_rules.hpp"
#include "shell/reference_jobs.hpp"
#include "views/busy.hpp"
#include "views/captions.hpp"
#include "views/extra_options.hpp"
#include "views/grid_section.hpp"
#include "views/output_settings.hpp"
#include "views/presets_section.hpp"
#include "views/scene_section.hpp"
#include "views/styles.hpp"
#include "views/workflow_layout.hpp"

namespace velk::views {

namespace {

namespace t = workflow_panel_text;
using shell::Element;
using shell::Length;

// A column without children, so the scrollable still has content when the section value is out of
// range.
Element empty_section(const shell::AppState&) { return shell::column({}, 12); }
std::string status_line(const shell::AppState& s) {
  return shell::busy_status_line(s.status, s.jobs.job.cancel.is_set(), shell::state_now(s));
}

// Entries match the members of WorkflowParts by position. The four section builders share one
// type, so swapping two still compiles but shows the wrong section: their index is the section
// value.
constexpr WorkflowParts kParts = {
    {output_settings_section, extra_options_section, scene_section, presets_section},
    sources_editor_layout,
    job_progress_bar,
    status_line,
    shell::reference_selection_json,
    shell::image_input_default_kind,
};

// The value is the section's number, not the button's place: Grid Maker's bar has no scene
// splitting, so its third button sends 3.
struct SectionEntry {
  std::uint8_t value;
  std::string_view label;
};
constexpr std::array<SectionEntry, 4> kConvertBar = {
    {{0, t::kOutputSettings}, {1, t::kMoreOptions}, {2, t::kSceneSplit}, {3, t::kPresets}}};
constexpr std::array<SectionEntry, 3> kGridBar = {
    {{0, t::kLayout}, {1, t::kMoreOptions}, {3, t::kPresets}}};

template <std::size_t N>
Element section_bar(const shell::AppState& s, const std::array<SectionEntry, N>& entries) {
  const std::uint8_t selected = selected_section(s);
  std::vector<Element> buttons;
  for (const SectionEntry& entry : entries) {
    Element b = shell::button("", std::nullopt, "ghost_button");
    b.children.push_back(
        weighted_label(localize(s.settings.language, entry.label), entry.value == selected));
    b.padding = {5, 9, 5, 9};
    b.width = Length::fill();
    // Asks admits and not panel_enabled, so being busy does not by itself block switching
    // sections; the gate decides.
    if (admits(s, shell::msg::WorkflowSettingsSectionSelected::kIndex))
      b.on_press = shell::msg::WorkflowSettingsSectionSelected{entry.value};
    buttons.push_back(std::move(b));
  }
  Element bar = shell::row(std::move(buttons), 5);
  bar.width = Length::fill();
  return bar;
}

}  // namespace

bool admits(const shell::AppState& s, std::size_t variant) {
  return shell::message_admitted(s.jobs.app_update_lock, shell::job_running(s), s.nav.tab, variant);
}

bool panel_enabled(const shell::AppState& s, std::size_t variant) {
  return shell::idle(s) && admits(s, variant);
}

std::optional<shell::Message> when_enabled(const shell::AppState& s, shell::Message m) {
  if (!panel_enabled(s, m.index())) return std::nullopt;
  return m;
}

const WorkflowParts& workflow_parts() { return kParts; }

std::uint8_t selected_section(const shell::AppState& s) {
  return s.nav.tab == shell::Tab::Grid ? s.nav.grid_settings_section
                                       : s.nav.convert_settings_section;
}

Element section_content(const shell::AppState& s, std::uint8_t section) {
  // This test must come before the table: Grid Maker's 0 would otherwise draw Convert's output
  // settings. The bound test likewise has to precede the indexing.
  if (section == 0 && s.nav.tab == shell::Tab::Grid) return grid_section(s);
  if (section >= kParts.sections.size()) return empty_section(s);
  return workflow_parts().sections[section](s);
}

Element workflow_settings_panel(const shell::AppState& s) {
  const bool grid = s.nav.tab == shell::Tab::Grid;
  const auto kind = static_cast<std::size_t>(s.form.conversion_kind);
  // A kind past the label table takes label 0 instead of reading outside the array.
  const std::string_view title_source =
      grid ? t::kGridTitle : kPurposeLabels[kind < kPurposeLabels.size() ? kind : 0];
  Element title = localized_caption(s, title_source);
  title.font_size = 18;
  title.weight = shell::FontWeight::Medium;

  Element scroll =
      shell::scrollable(std::string(kWorkflowSettingsId), section_content(s, selected_section(s)));
  scroll.width = Length::fill();
  scroll.height = Length::fill();

  // The title and the bar sit outside the scrollable, so they stay in view while the section's
  // content moves.
  Element body = shell::column(
      {std::move(title), grid ? section_bar(s, kGridBar) : section_bar(s, kConvertBar),
       std::move(scroll)},
      16);
  body.height = Length::fill();
  Element box = shell::container(std::move(body));
  box.padding = shell::Padding::all(18);
  box.height = Length::fill();

  Element divider = shell::rule(true);
  divider.width = Length::fixed(1);
  divider.style_role = "divider";
  Element panel = shell::row({std::move(divider), std::move(box)});
  panel.height = Length::fill();
  return panel;
}

}  // namespace velk::views
