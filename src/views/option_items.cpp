/*
 * Pairs a program key with a label in the settings' language; the key is never translated, so
 * comparisons on it do not depend on the language.
 */
#include "views/option_items.hpp"

#include "records/localization.hpp"

namespace velk::views {

LabeledOption download_format_label(const shell::AppState& state, std::string_view key) {
  namespace t = option_items_text;
  // Stays as it is when no selector matches, so localize receives the key itself.
  std::string_view label = key;
  if (key == "bestvideo")
    label = t::kVideoOnly;
  else if (key == "bestaudio")
    label = t::kAudioOnly;
  else if (key == "best")
    label = t::kVideoAndAudio;
  return {std::string(key), localize(state.settings.language, label)};
}

LabeledOption localize_option_label(const OptionEntry& entry, const shell::AppState& state) {
  return {std::string(entry.first), localize(state.settings.language, entry.second)};
}

}  // namespace velk::views
