/*
 * Lays out the preset controls as one column and turns each choice into a message; nothing is
 * applied or saved here. The built-in list comes from a constant table and the saved list from the
 * state store. The editor rows exist only while the form's panel flag is set.
 */
#include "views/presets_section.hpp"

#include <utility>

#include "views/message_closures.hpp"
#include "views/section_controls.hpp"

namespace velk::views {

namespace t = presets_section_text;
namespace msg = shell::msg;

std::vector<shell::LabeledOption> settings_option_labels(const shell::AppState& s,
                                                         std::span<const OptionEntry> entries) {
  std::vector<shell::LabeledOption> out;
  out.reserve(entries.size());
  for (const OptionEntry& e : entries) out.push_back(localize_option_label(e, s));
  return out;
}

Element presets_section(const shell::AppState& s) {
  std::vector<shell::LabeledOption> saved;
  // Without a store the saved list stays empty but is still shown. The preset's name is both key
  // and label, so applying one identifies it by name.
  if (const state::StateStore* store = shell::store_of(s))
    for (const state::Preset& p : store->state.presets) saved.push_back({p.name, p.name});

  std::vector<Element> items;
  items.push_back(section_pick_list(
      s, msg::ApplyBuiltinPreset::kIndex, settings_option_labels(s, kBuiltinPresets), std::nullopt,
      tr(s, t::kBuiltinPlaceholder), [](std::string key) {
        return option_message<msg::ApplyBuiltinPreset>({std::move(key), {}});
      }));
  items.push_back(section_pick_list(s, msg::ApplySavedPreset::kIndex, std::move(saved),
                                    std::nullopt, tr(s, t::kSavedPlaceholder), apply_saved_preset));
  const bool open = s.form.preset_panel_open;
  // The message carries the opposite of the flag seen in this build, so one button opens and
  // closes the editor.
  items.push_back(
      segment_button(s, t::kSaveCurrent, when_enabled(s, msg::PresetPanelToggled{!open}), 12));
  if (open) {
    items.push_back(compact_text_row<msg::PresetNameChanged>(
        s, t::kPresetName, s.form.preset_name_text, shell::idle(s)));
    // Cancel sends an explicit false, not a toggle.
    items.push_back(shell::row(
        {segment_button(s, t::kSave, when_enabled(s, msg::SavePreset{}), 12, false),
         segment_button(s, t::kCancel, gated(s, msg::PresetPanelToggled{false}), 12, false)},
        8));
  }
  return shell::column(std::move(items), 12);
}

}  // namespace velk::views
