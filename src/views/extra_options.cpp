/*
 * Builds one column from top to bottom, adding rows according to the tab, the conversion kind and
 * the number of inputs. Grid Maker leaves early, after its file name switch, and so never reaches
 * the proxy and output file buttons.
 */
#include "views/extra_options.hpp"

#include <fmt/format.h>

#include <utility>

#include "shell/form_rules.hpp"
#include "views/output_summary.hpp"
#include "views/section_controls.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {

namespace t = extra_options_text;
namespace msg = shell::msg;
using shell::ConversionKind;

std::string media_summary_line(const MediaInfo& media) {
  // A rate of 23.976023 and a duration of 10.5 read "23.976 fps · 10.500 s". one_line keeps a
  // control character in the codec name from breaking the row.
  return fmt::format("{}×{} · {:.3f} fps · {:.3f} s · {}", media.width, media.height, media.fps,
                     media.duration, one_line(media.codec_name));
}

Element extra_options_section(const shell::AppState& s) {
  const shell::FormRecord& f = s.form;
  const bool grid = s.nav.tab == shell::Tab::Grid;
  const bool idle = shell::idle(s);
  // The number tests below (0 or 2, up to 3, 4 to 6) rely on the order of the enumerators;
  // inserting a kind in the middle would shift them.
  const auto kind = static_cast<std::size_t>(f.conversion_kind);
  const std::size_t inputs = f.inputs.size();
  const bool video_or_clip = kind == 0 || kind == 2;
  const MediaInfo* media = shell::selected_media(s);

  std::vector<Element> items;
  items.push_back(shell::column(
      {section_caption(s, t::kSourceMedia, 14), sized_text(fmt::format("{} files", inputs), 12)},
      12));
  if (!grid) {
    items.push_back(
        section_caption(s, kPurposeLabels[kind < kPurposeLabels.size() ? kind : 0], 12));
    // The advice follows the kind suggested for the inputs, not the kind chosen in the form, so it
    // can differ from the label above it. Kinds without a case keep the video advice.
    std::string_view advice = t::kVideoAdvice;
    switch (workflow_parts().image_input_default_kind(s)) {
      case ConversionKind::AcesPng:
        advice = t::kImageAdvice;
        break;
      case ConversionKind::SequenceVideo:
        advice = t::kSequenceAdvice;
        break;
      default:
        break;
    }
    items.push_back(section_caption(s, advice, 11, true));
    items.push_back(sized_text(output_format_label(s) + " · " + output_size_summary(s), 12));
    items.push_back(sized_text(kind >= 4 && kind <= 6
                                   ? f.input_space_text + " → " + f.output_space_text
                                   : tr(s, t::kPreserveColour),
                               12));
    // Two or more inputs get IN/OUT here and exactly one gets the output file buttons further
    // down, so the two groups never appear together.
    if (inputs >= 2 && video_or_clip)
      items.push_back(
          pair_row(compact_text_row<msg::TrimStartEdited>(s, t::kIn, f.trim_start_text, idle),
                   compact_text_row<msg::TrimEndEdited>(s, t::kOut, f.trim_end_text, idle)));
  }
  if (media) items.push_back(sized_text(media_summary_line(*media), 12));
  if (grid || kind <= 3) {
    items.push_back(pair_row(
        compact_text_row<msg::FpsChanged>(s, t::kFps, f.fps_text, idle),
        compact_text_row<msg::FirstFrameChanged>(s, t::kStartFrame, f.first_frame_text, idle)));
    items.push_back(flag_box<msg::TimecodeToggled>(s, t::kTimecode, f.timecode));
    items.push_back(flag_box<msg::FrameNumberToggled>(s, t::kFrameNumber, f.frame_number));
  }
  if (grid) {
    items.push_back(flag_box<msg::GridFilenameToggled>(s, t::kFileName, f.grid_filename));
    return shell::column(std::move(items), 12);
  }
  if (media)
    items.push_back(
        segment_button(s, t::kPrepareProxy, when_enabled(s, msg::ReferenceEditAssets{}), 12));
  if (inputs == 1 && video_or_clip) {
    // Both buttons are drawn either way, but choosing a file needs selected media, and returning
    // to automatic needs a target chosen earlier.
    std::optional<Message> choose;
    if (media) choose = when_enabled(s, msg::ClipSaveRequested{});
    std::optional<Message> automatic;
    if (f.output_target_chosen) automatic = when_enabled(s, msg::ClearOutputFile{});
    items.push_back(segment_button(s, t::kChooseOutputFile, std::move(choose), 12));
    items.push_back(segment_button(s, t::kAutoOutputFile, std::move(automatic), 12));
  }
  return shell::column(std::move(items), 12);
}

}  // namespace velk::views
