/*
 * Assembles the Reference side panel from the state: title, tab bar, one scrolling body and a
 * footer. The flags are worked out first and passed to the body, while the footer asks separately
 * which action applies, since that depends on the output mode, the selected sub-tab and the scene
 * count. Controls only publish messages; an empty optional in place of a message marks a control
 * as off. The build also queries the file system to see whether the output exists.
 */
#include "views/reference_panel.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "engine/scene_export.hpp"
#include "shell/feedback_labels.hpp"
#include "shell/form_options.hpp"
#include "shell/form_rules.hpp"
#include "shell/output_paths.hpp"
#include "shell/reference_jobs.hpp"
#include "views/busy.hpp"
#include "views/gif_options.hpp"
#include "views/message_closures.hpp"
#include "views/option_items.hpp"
#include "views/output_settings.hpp"
#include "views/reference_source.hpp"
#include "views/scene_section.hpp"
#include "views/section_controls.hpp"
#include "views/styles.hpp"
#include "views/workflow_panel.hpp"

namespace velk::views {

namespace {

namespace t = reference_panel_text;
namespace msg = shell::msg;
using shell::Length;

// The position here is the index the tab buttons send and the one reference_panel and
// reference_action test: 0 output, 1 scenes, 2 details. Reordering the names means changing those
// tests too.
constexpr std::array<std::string_view, 3> kTabs = {t::kOutputTab, t::kScenesTab, t::kDetailsTab};
// Codec values 0 to 4 go into the pick list. A new codec needs this count raised and a case in the
// switch of reference_output_body.
constexpr std::size_t kCodecCount = 5;

// A false condition yields no message at all; a true one still leaves the decision to gated.
std::optional<Message> when(bool on, const AppState& s, Message m) {
  if (!on) return std::nullopt;
  return gated(s, std::move(m));
}

// The error_code overload keeps a failing lookup from throwing during a view build. A missing file
// and a path that can't be queried both count as no result.
bool result_exists(const AppState& s) {
  if (!s.form.output_target) return false;
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(*s.form.output_target, ec);
  return !ec && std::filesystem::exists(st);
}

Element tab_bar(const AppState& s) {
  std::vector<Element> buttons;
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    const auto index = static_cast<std::uint8_t>(i);
    Element b =
        shell::button("", gated(s, msg::ReferencePanelSectionSelected{index}), "ghost_button");
    // The label is added as a child instead of as the button's own text, so that its weight can
    // mark the selected tab.
    b.children.push_back(weighted_label(tr(s, kTabs[i]), s.nav.reference_panel_section == index));
    b.padding = {5, 7, 5, 7};
    b.width = Length::fill();
    buttons.push_back(std::move(b));
  }
  Element bar = shell::row(std::move(buttons), 5);
  bar.width = Length::fill();
  return bar;
}

// Gives only the last part of the path. A file the user chose is named first, but not for a scene
// batch, which takes the folder instead. If nothing resolves, the path stays empty and so does the
// text.
std::string location_name(const AppState& s, const ReferenceAction& action) {
  const shell::FormRecord& f = s.form;
  std::filesystem::path named;
  if (!action.scene_batch && f.output_target && f.output_target_chosen) {
    named = *f.output_target;
  } else if (auto dir = shell::resolve_output_dir(s)) {
    // A folder written with a trailing separator still names its last folder.
    named = dir->has_filename() ? *dir : dir->parent_path();
  }
  return one_line(truncate_chars(named.filename().string(), kLocationChars));
}

// Reserves the same height with or without content, so the footer's other rows don't move when a
// progress bar, status or result button comes or goes.
Element fixed_slot(std::optional<Element> content, float height) {
  Element box = content ? shell::container(std::move(*content))
                        : shell::container(shell::space(Length::shrink(), Length::shrink()));
  box.width = Length::fill();
  box.height = Length::fixed(height);
  return box;
}

Element footer(const AppState& s) {
  const bool job = shell::job_running(s);
  // The scene count is worked out on each build, whichever sub-tab is open.
  const ReferenceAction action = reference_action(s, reference_scene_count(s));
  const bool exists = result_exists(s);
  std::vector<Element> items;

  // Both buttons are off while a job runs. The reset also needs an explicit folder to be set, as
  // otherwise there is nothing to go back from.
  Element location = shell::row(
      {small_button(tr(s, t::kSaveTo), when(!job, s, msg::PickOutputFolder{}), "segment"),
       small_button(
           tr(s, t::kDefault),
           when(!job && s.form.explicit_output_dir.has_value(), s, msg::ResetOutputFolder{}),
           "segment")},
      8);
  items.push_back(std::move(location));

  Element name = muted_text(location_name(s, action), 11);
  name.wrap = shell::Wrap::None;
  name.height = Length::fixed(16);
  name.key = "reference-location";
  items.push_back(std::move(name));

  // The enabled flag already includes the admission check made in reference_action, so the message
  // is used here without another gate.
  Element act = small_button(action.label,
                             action.enabled ? std::optional<Message>(action.message) : std::nullopt,
                             "accent_button", 14);
  act.weight = shell::FontWeight::Medium;
  act.width = Length::fill();
  act.height = Length::fixed(44);
  act.key = "reference-action";
  items.push_back(std::move(act));

  std::optional<Element> progress;
  if (job) {
    Element bar = job_progress_bar(s);
    bar.width = Length::fill();
    Element r = shell::row(
        {std::move(bar), small_button(tr(s, t::kCancel), gated(s, msg::CancelJob{}), "segment")},
        8);
    r.align_y = shell::Align::Center;
    r.width = Length::fill();
    progress = std::move(r);
  }
  Element progress_slot = fixed_slot(std::move(progress), 28);
  progress_slot.key = "reference-progress";
  items.push_back(std::move(progress_slot));

  // This row has no reserved slot, so the footer grows by one line while the text is present.
  if (!s.preview.background_cache_status.empty())
    items.push_back(muted_text(tr(s, s.preview.background_cache_status), 11));

  // A running job's line comes first. Completion needs both an existing file and progress of at
  // least 1, so a file left from earlier does not by itself read as finished. In other cases the
  // general status text is shown.
  std::string status;
  if (job)
    status = workflow_parts().busy_status_line(s);
  else if (exists && s.jobs.job_progress >= 1.0f)
    status = tr(s, t::kComplete);
  else
    status = s.status.status_text;
  Element line = sized_text(one_line(truncate_chars(status, kReferenceStatusChars)), 11);
  line.wrap = shell::Wrap::None;
  line.width = Length::fill();
  Element status_slot = fixed_slot(std::move(line), 16);
  status_slot.key = "reference-status";
  items.push_back(std::move(status_slot));

  std::optional<Element> reveal;
  // The button depends only on the output existing, not on the last job's progress, so it can
  // appear beside a general status text.
  if (exists) {
    Element b = small_button(tr(s, t::kOpenResult), gated(s, msg::RevealOutput{}), "segment");
    b.width = Length::fill();
    reveal = std::move(b);
  }
  Element result_slot = fixed_slot(std::move(reveal), 28);
  result_slot.key = "reference-result";
  items.push_back(std::move(result_slot));

  Element col = shell::column(std::move(items), 10);
  col.width = Length::fill();
  return card(std::move(col));
}

}  // namespace

ReferencePanelFlags reference_panel_flags(const AppState& s) {
  ReferencePanelFlags f;
  f.controls_enabled = shell::idle(s) && shell::has_tools(s);
  f.edit_preview_ready = reference_editing_ready(s);
  return f;
}

std::vector<shell::LabeledOption> download_quality_options(
    std::span<const std::string_view> selectors, const AppState& s) {
  std::vector<shell::LabeledOption> out;
  out.reserve(selectors.size());
  for (std::string_view key : selectors) out.push_back(download_format_label(s, key));
  return out;
}

// Uses the same selection and duration rules as select_export_scenes, so the number on the button
// follows the filter and not the raw scene list. A zero here also turns the batch export off.
std::size_t reference_scene_count(const AppState& s) {
  const MediaInfo* media = shell::selected_media(s);
  if (media == nullptr) return 0;
  const nlohmann::json selection = shell::reference_selection_json(s);
  auto scenes = select_export_scenes(selection, media->duration);
  return scenes ? scenes->size() : 0;
}

// Picks one action from mode and sub-tab. Whole-video mode gives a download on any sub-tab;
// segment mode gives the scene batch on sub-tab 1 and the segment export elsewhere. With sub-tab
// 1, segment mode and 0 scenes, the batch is still chosen but disabled.
ReferenceAction reference_action(const AppState& s, std::size_t scene_count) {
  const bool segment = s.form.reference_output_mode != 0;
  const bool can_start = shell::can_start_job(s);
  ReferenceAction a{msg::StartDownload{}, {}, can_start, false};
  if (s.nav.reference_panel_section == 1 && segment) {
    a.message = msg::ExportScenes{};
    a.label = tr(s, fmt::format(fmt::runtime(t::kExportScenes), scene_count));
    a.enabled = can_start && scene_count > 0;
    a.scene_batch = true;
  } else if (segment) {
    a.message = msg::ReferenceSegmentExport{};
    a.label = tr(s, t::kExportSegment);
  } else {
    a.label = tr(s, t::kDownload);
  }
  // Only the label changes during a job; message and scene_batch stay, so the footer's location
  // name still fits the pending action.
  if (shell::job_running(s)) a.label = tr(s, t::kRunning);
  // This must follow the branches, because admission is checked for the index of the message
  // finally chosen.
  a.enabled = a.enabled && admitted(s, a.message.index());
  return a;
}

std::vector<Element> reference_output_body(const AppState& s, const ReferencePanelFlags& flags) {
  const shell::FormRecord& f = s.form;
  std::vector<Element> items;
  // A whole-video download offers only a quality choice, so the codec, size and codec-specific
  // controls are left out.
  if (f.reference_output_mode == 0) {
    items.push_back(section_caption(s, t::kDownloadQuality, 12));
    items.push_back(section_pick_list(
        s, msg::QualityChanged::kIndex, download_quality_options(kDownloadQualitySelectors, s),
        download_format_label(s, f.quality_text), "", [](std::string key) {
          return option_message<msg::QualityChanged>({std::move(key), {}});
        }));
    return items;
  }
  items.push_back(section_caption(s, t::kOutputFormat, 12));
  std::vector<shell::LabeledOption> codecs;
  for (std::size_t i = 0; i < kCodecCount; ++i)
    codecs.push_back({std::to_string(i), std::string(shell::codec_text(static_cast<Codec>(i)))});
  std::optional<shell::LabeledOption> codec;
  // The entry is copied out before the list is moved into the call below. A codec value of 5 or
  // more leaves the selection empty, which also avoids indexing past the list.
  if (static_cast<std::size_t>(f.codec) < kCodecCount)
    codec = codecs[static_cast<std::size_t>(f.codec)];
  items.push_back(section_pick_list(
      s, msg::CodecSelected::kIndex, std::move(codecs), std::move(codec), "", [](std::string key) {
        // Keys are the decimal texts made above.
        return byte_message<msg::CodecSelected>(static_cast<std::uint8_t>(std::stoul(key)));
      }));
  items.push_back(pair_row(
      compact_text_row<msg::WidthChanged>(s, t::kWidth, f.width_text, flags.controls_enabled),
      compact_text_row<msg::HeightChanged>(s, t::kHeight, f.height_text, flags.controls_enabled)));
  // The quality control follows the codec: H264 and Hevc share the CRF slider, the two ProRes
  // kinds share the profile slider, and Gif has its own panel.
  switch (f.codec) {
    case Codec::H264:
    case Codec::Hevc:
      items.push_back(byte_slider_row(s, section_caption(s, t::kCrf, 12), f.crf, 51,
                                      msg::CrfChanged::kIndex, byte_message<msg::CrfChanged>,
                                      true));
      break;
    case Codec::ProRes:
    case Codec::ProResAlpha:
      items.push_back(section_caption(s, t::kProresProfile, 12));
      items.push_back(byte_slider_row(s, std::nullopt, f.prores_profile, 5,
                                      msg::ProresProfileSelected::kIndex,
                                      byte_message<msg::ProresProfileSelected>, true));
      break;
    case Codec::Gif:
      items.push_back(gif_options_panel(s, flags.controls_enabled));
      break;
  }
  return items;
}

// Sets up the scene section for this panel. Editing fields, merging and GIF rate need only enabled
// controls, while analysing also needs a prepared preview.
std::vector<Element> reference_scene_body(const AppState& s, const ReferencePanelFlags& flags) {
  SceneSectionRules rules;
  rules.fields_enabled = flags.controls_enabled;
  rules.analyse_enabled = flags.controls_enabled && flags.edit_preview_ready;
  rules.merge_enabled = flags.controls_enabled;
  rules.gif_fps_enabled = flags.controls_enabled;
  rules.split_merge_size = 12;
  rules.scope_size = 13;
  rules.box_size = 12;
  rules.title = t::kScenesTitle;
  // The hint is set only while the preview is not ready and tells the user why analysing is off.
  if (!flags.edit_preview_ready) rules.hint = t::kPrepareFirst;
  rules.count_line = false;
  rules.export_caption = t::kBatchExport;
  return scene_section_items(s, rules);
}

std::vector<Element> reference_details_body(const AppState& s, const ReferencePanelFlags& flags) {
  const shell::FormRecord& f = s.form;
  std::vector<Element> items;
  items.push_back(section_caption(s, t::kResolution, 12));
  items.push_back(resize_preset_pick_list(s));
  items.push_back(pair_row(
      compact_text_row<msg::FpsChanged>(s, t::kTimecodeFps, f.fps_text, flags.controls_enabled),
      compact_text_row<msg::FirstFrameChanged>(s, t::kStartFrame, f.first_frame_text,
                                               flags.controls_enabled)));
  items.push_back(flag_box<msg::TimecodeToggled>(s, t::kTimecode, f.timecode));
  items.push_back(flag_box<msg::FrameNumberToggled>(s, t::kFrameNumber, f.frame_number));
  // Choosing a result file needs a prepared preview as well as enabled controls.
  items.push_back(segment_button(
      s, t::kChooseFile,
      when(flags.controls_enabled && flags.edit_preview_ready, s, msg::ClipSaveRequested{}), 12));
  // Returning to automatic naming is offered only after a file was chosen, the same flag that
  // location_name tests.
  items.push_back(segment_button(
      s, t::kAutoFile,
      when(flags.controls_enabled && f.output_target_chosen, s, msg::ClearOutputFile{}), 12));
  return items;
}

Element reference_panel(const AppState& s) {
  const ReferencePanelFlags flags = reference_panel_flags(s);
  Element title = sized_text(tr(s, t::kTitle), 17);

  std::vector<Element> body_items;
  switch (s.nav.reference_panel_section) {
    case 0:
      body_items = reference_output_body(s, flags);
      break;
    case 1:
      body_items = reference_scene_body(s, flags);
      break;
    // Index 2 and any higher value show the details body, so an unexpected index still gives a
    // usable panel.
    default:
      body_items = reference_details_body(s, flags);
      break;
  }
  Element body = shell::column(std::move(body_items), 12);
  body.width = Length::fill();
  Element scroll = shell::scrollable(std::string(kReferenceSettingsId), std::move(body));
  scroll.width = Length::fill();
  scroll.height = Length::fill();

  // The footer sits outside the scrollable and the scrollable fills the free height, so the action
  // button stays visible however long the body is.
  Element panel = shell::column({std::move(title), tab_bar(s), std::move(scroll), footer(s)}, 14);
  panel.width = Length::fill();
  panel.height = Length::fill();
  return panel;
}

}  // namespace velk::views
