/*
 * Turns the form's GIF settings into three stacked controls, with the quality list's options and
 * its current choice built by the same label function so that they agree.
 */
#include "views/gif_options.hpp"

#include <utility>

#include "views/message_closures.hpp"
#include "views/option_items.hpp"
#include "views/section_controls.hpp"

namespace velk::views {

namespace t = gif_options_text;
namespace msg = shell::msg;

std::vector<shell::LabeledOption> gif_quality_options(const std::array<std::string_view, 3>& names,
                                                      const shell::AppState& s) {
  std::vector<shell::LabeledOption> out;
  out.reserve(names.size());
  for (std::string_view name : names) out.push_back(download_format_label(s, name));
  return out;
}

Element gif_options_panel(const shell::AppState& s, bool enabled) {
  // The stored quality is used as an index into the names, so it is checked before the lookup: 1
  // shows the second name, while 3 falls back to index 0.
  const auto quality = static_cast<std::size_t>(s.form.gif_quality);
  const std::string_view name = kGifQualityNames[quality < kGifQualityNames.size() ? quality : 0];
  // The callback receives the untranslated key, so the message does not depend on the interface
  // language.
  Element quality_list = section_pick_list(s, msg::GifQualitySelected::kIndex,
                                           gif_quality_options(kGifQualityNames, s),
                                           download_format_label(s, name), "", [](std::string key) {
                                             return gif_quality_selected({std::move(key), {}});
                                           });
  quality_list.padding = {5, 10, 5, 10};
  return shell::column(
      {compact_text_row<msg::GifFpsChanged>(s, t::kGifFps, s.form.gif_fps_text, enabled),
       std::move(quality_list), flag_box<msg::GifLoopToggled>(s, t::kLoop, s.form.gif_loop)},
      12);
}

}  // namespace velk::views
