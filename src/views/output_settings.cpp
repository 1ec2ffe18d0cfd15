/*
 * Builds the Output settings column in two steps: output_rows decides from the form which rows
 * apply, then output_settings_section adds those rows in a fixed order. A change to when a row
 * appears therefore belongs in output_rows, and a change to its content or place in the section
 * function. The form is only read; edits leave as messages.
 */
#include "views/output_settings.hpp"

#include <string>
#include <utility>

#include "shell/feedback_labels.hpp"
#include "shell/form_options.hpp"
#include "views/colour_block.hpp"
#include "views/gif_options.hpp"
#include "views/message_closures.hpp"
#include "views/section_controls.hpp"

namespace velk::views {

namespace t = output_settings_text;
namespace msg = shell::msg;
using shell::ConversionKind;

namespace {

// A list over the byte values 0..count-1, keyed by their decimal text.
template <class M, class LabelOf>
Element byte_list(const AppState& s, std::size_t count, std::size_t current, LabelOf label_of) {
  std::vector<shell::LabeledOption> options;
  for (std::size_t i = 0; i < count; ++i) options.push_back({std::to_string(i), label_of(i)});
  std::optional<shell::LabeledOption> selected;
  // A current value outside the list leaves nothing selected instead of indexing past the end:
  // with a count of 4, value 3 selects the last entry and value 4 selects none. The entry is
  // copied, so options can be moved afterwards.
  if (current < count) selected = options[current];
  return section_pick_list(s, M::kIndex, std::move(options), std::move(selected), "",
                           [](std::string key) {
                             // Keys are the decimal texts made above.
                             return byte_message<M>(static_cast<std::uint8_t>(std::stoul(key)));
                           });
}

void push_resize(const AppState& s, const OutputRows& rows, std::vector<Element>& items) {
  const shell::FormRecord& f = s.form;
  items.push_back(section_caption(s, t::kResize, 12));
  items.push_back(resize_preset_pick_list(s));
  if (rows.custom_size)
    items.push_back(pair_row(
        compact_text_row<msg::WidthChanged>(s, t::kWidth, f.width_text, shell::idle(s)),
        compact_text_row<msg::HeightChanged>(s, t::kHeight, f.height_text, shell::idle(s))));
}

}  // namespace

shell::Element resize_preset_pick_list(const shell::AppState& s) {
  std::vector<shell::LabeledOption> presets = resize_preset_picker(s);
  // The selection has to be looked up before presets is moved into the list below.
  std::optional<shell::LabeledOption> selected =
      option_with_key(presets, shell::resize_preset_key(s));
  Element list = section_pick_list(
      s, msg::ResizePresetSelected::kIndex, std::move(presets), std::move(selected), "",
      [](std::string key) {
        // The message takes only the key from the option, so the label can stay empty.
        return option_message<msg::ResizePresetSelected>({std::move(key), {}});
      },
      12);
  list.key = "resize-preset";
  return list;
}

std::vector<shell::LabeledOption> resize_preset_picker(const shell::AppState& s) {
  std::vector<shell::LabeledOption> out;
  out.reserve(kResizePresetLabels.size());
  for (const OptionEntry& e : kResizePresetLabels) out.push_back(localize_option_label(e, s));
  return out;
}

OutputRows output_rows(const shell::AppState& s) {
  const shell::FormRecord& f = s.form;
  OutputRows r;
  // A kind without a case would leave every flag false and the section empty.
  switch (f.conversion_kind) {
    case ConversionKind::Video:
    case ConversionKind::Clip:
    case ConversionKind::SequenceVideo:
      // The codec list is shortened from its end: 4 offers the codec values 0 to 3, and 5 adds
      // value 4.
      r.codec_count = f.conversion_kind == ConversionKind::SequenceVideo ? 4 : 5;
      r.prores = f.codec == Codec::ProRes || f.codec == Codec::ProResAlpha;
      r.gif = f.codec == Codec::Gif;
      // CRF is the remaining case, so a codec that is neither ProRes nor GIF gets this slider
      // without being named here.
      r.crf = !r.prores && !r.gif;
      r.sequence_fps = f.conversion_kind == ConversionKind::SequenceVideo;
      r.resize = true;
      break;
    case ConversionKind::VideoSequence:
    case ConversionKind::ExrExtract:
      r.image_format = true;
      r.jpeg_quality = f.image_format == ImageFormat::Jpeg;
      // The two kinds differ here: ExrExtract shows the plane rows and the colour block, while
      // VideoSequence shows the resize rows instead.
      r.plane = f.conversion_kind == ConversionKind::ExrExtract;
      r.resize = !r.plane;
      r.colour = r.plane;
      break;
    case ConversionKind::MovAces:
    case ConversionKind::AcesPng:
      r.colour = true;
      break;
  }
  // The form's flag can still be set under a kind that has no resize rows, such as MovAces;
  // requiring both keeps the width and height row hidden there.
  r.custom_size = r.resize && f.custom_size;
  return r;
}

Element output_settings_section(const shell::AppState& s) {
  const shell::FormRecord& f = s.form;
  const OutputRows rows = output_rows(s);
  const bool idle = shell::idle(s);
  std::vector<Element> items;
  if (rows.codec_count > 0) {
    items.push_back(section_caption(s, t::kVideoFormat, 12));
    // List positions are cast to Codec and back, so the enumerators must run from 0 without gaps
    // for the label, the selection and the byte sent to agree.
    items.push_back(byte_list<msg::CodecSelected>(
        s, rows.codec_count, static_cast<std::size_t>(f.codec),
        [](std::size_t i) { return std::string(shell::codec_text(static_cast<Codec>(i))); }));
  }
  if (rows.prores) {
    items.push_back(section_caption(s, t::kProresProfile, 12));
    // The caption is already an item of its own above, so the slider row is given none.
    items.push_back(byte_slider_row(s, std::nullopt, f.prores_profile, 5,
                                    msg::ProresProfileSelected::kIndex,
                                    byte_message<msg::ProresProfileSelected>));
  }
  if (rows.gif) items.push_back(gif_options_panel(s, idle));
  if (rows.crf)
    items.push_back(byte_slider_row(s, section_caption(s, t::kQuality, 12), f.crf, 51,
                                    msg::CrfChanged::kIndex, byte_message<msg::CrfChanged>));
  if (rows.sequence_fps)
    items.push_back(compact_text_row<msg::FpsChanged>(s, t::kSequenceFps, f.fps_text, idle));
  if (rows.image_format) {
    items.push_back(section_caption(s, t::kImageFormat, 12));
    // The format's number indexes kImageFormatLabels, so that array must keep the order of
    // ImageFormat.
    items.push_back(byte_list<msg::ImageFormatSelected>(
        s, kImageFormatLabels.size(), static_cast<std::size_t>(f.image_format),
        [](std::size_t i) { return std::string(kImageFormatLabels[i]); }));
  }
  if (rows.jpeg_quality)
    items.push_back(
        compact_text_row<msg::JpegQualityChanged>(s, t::kJpegQuality, f.jpeg_quality_text, idle));
  if (rows.plane) {
    items.push_back(compact_text_row<msg::PlaneChanged>(s, t::kPlane, f.plane_text, idle));
    items.push_back(flag_box<msg::AllPlanesToggled>(s, t::kAllPlanes, f.all_planes));
  }
  if (rows.resize) push_resize(s, rows, items);
  // The block's elements are added one by one instead of as a nested column, so they take this
  // column's spacing.
  if (rows.colour)
    for (Element& e : colour_block(s)) items.push_back(std::move(e));
  return shell::column(std::move(items), 12);
}

}  // namespace velk::views
