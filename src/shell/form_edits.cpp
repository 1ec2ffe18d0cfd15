/*
 * Applies edits of the conversion form to the application state. form_edit_update looks up the
 * handler by the message's variant index in a table built at compile time, and messages that
 * belong elsewhere reach a handler that does nothing. Many handlers only store a value, while
 * others also reset dependent state such as the grid page, the output target or the inline player.
 * Work outside the form goes through the shell services or is returned as a task. Colour
 * configuration has its own path, where set_ocio_config loads the spaces and the settings are
 * saved only if no error is left.
 */
#include "shell/form_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/scene_export.hpp"
#include "shell/app_update.hpp"
#include "shell/form_options.hpp"
#include "shell/form_rules.hpp"
#include "shell/output_paths.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

const ShellServices& services(const AppState& s) { return *s.services; }

void stop_inline_player(AppState& s) {
  s.preview.playing = false;
  s.preview.preview_player.reset();
}

// The target and its chosen flag go together; otherwise the form would claim a choice without a
// path. Called when the input order, the kind or the codec changes, as the old target may no
// longer fit.
void forget_output_file(AppState& s) {
  s.form.output_target.reset();
  s.form.output_target_chosen = false;
}

void restart_input_thumbnails(AppState& s) { services(s).start_input_thumbnails(s); }

// Saves the settings; the form keeps the new value whatever the save gives.
HandlerResult save_settings_now(AppState& s) {
  if (auto saved = services(s).save_settings(s); !saved) return fail(std::move(saved).error());
  return Task::none();
}

// A byte from a view that names an enumerator of an enum with `count` of them.
template <class E>
bool enum_from_byte(std::uint8_t byte, std::size_t count, E& out) {
  // Checked before the cast, so no value outside the enum is stored. On false, out keeps its old
  // value, and callers that ignore the result rely on that.
  if (byte >= count) return false;
  out = static_cast<E>(byte);
  return true;
}

// --- inputs and grid pages

HandlerResult on_input_selected(AppState& s, msg::InputSelected& m) {
  // Stored without a bounds check, so code that indexes inputs with it must check first, as
  // on_input_moved does.
  s.form.selected_input = m.index;
  return Task::none();
}

HandlerResult on_input_moved(AppState& s, msg::InputMoved& m) {
  FormRecord& f = s.form;
  const std::size_t count = f.inputs.size();
  // The selection may be left past the end by a shorter list: no swap then.
  if (f.selected_input >= count) return Task::none();
  // Signed arithmetic lets a step of -1 from index 0 give -1, which is refused below; unsigned
  // arithmetic would wrap to a huge index.
  const std::int64_t target = static_cast<std::int64_t>(f.selected_input) + m.step;
  if (target < 0 || static_cast<std::uint64_t>(target) >= count) return Task::none();
  const auto to = static_cast<std::size_t>(target);
  std::swap(f.inputs[f.selected_input], f.inputs[to]);
  f.selected_input = to;
  // Shows the page the input landed on: index 7 with 4 cells per page is page 1.
  f.grid_page = to / grid_cell_count(s);
  forget_output_file(s);
  restart_input_thumbnails(s);
  return Task::none();
}

HandlerResult on_input_removed(AppState& s, msg::InputRemoved&) {
  // The copy goes out as the new list also when the index names no input.
  const FormRecord& f = s.form;
  // The form's own list isn't touched here. The remaining paths go out as MediaPicked, so a
  // removal takes the same route as picking files: with A, B, C and index 1 selected, A and C are
  // sent.
  std::vector<fs::path> paths;
  paths.reserve(f.inputs.size());
  for (std::size_t i = 0; i < f.inputs.size(); ++i)
    if (i != f.selected_input) paths.push_back(f.inputs[i].path);
  return Task::of(task_item::Dispatch{msg::MediaPicked{std::move(paths)}});
}

HandlerResult on_grid_page(AppState& s, msg::GridPageChanged& m) {
  FormRecord& f = s.form;
  const std::uint64_t cells = grid_cell_count(s);
  const std::uint64_t n = f.inputs.size();
  // Rounds up: 10 inputs with 4 cells give 13 / 4 = 3 pages, so the last index is 2. With no
  // inputs there are 0 pages and last stays 0. grid_cell_count must not be 0 here.
  const std::uint64_t pages = (n + cells - 1) / cells;
  const std::uint64_t last = pages > 0 ? pages - 1 : 0;
  // Capped at half the signed range, so the cast can't turn negative and adding the step has room.
  const std::int64_t page = static_cast<std::int64_t>(
      std::min<std::uint64_t>(f.grid_page, std::numeric_limits<std::int64_t>::max() / 2));
  const std::int64_t target = page + m.step;
  // Steps past either end stop there: from page 2 of 0 to 2, a step of +1 stays on 2, and from
  // page 0 a step of -1 stays on 0.
  f.grid_page = target < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(target), last);
  // Selects the first cell of the page, so page 2 with 4 cells selects input 8. With no inputs
  // this is 0, which names no input.
  f.selected_input = f.grid_page * cells;
  restart_input_thumbnails(s);
  return Task::none();
}

HandlerResult on_grid_auto_arrange(AppState& s, msg::GridAutoArrange&) {
  FormRecord& f = s.form;
  // An empty list is arranged as one cell, and more than 100 inputs are arranged as 100, which
  // gives 10 by 10; the rest fall on later pages.
  const std::size_t n = std::clamp<std::size_t>(f.inputs.size(), 1, 100);
  // Finds the smallest square side that holds n, then keeps only the rows needed: 5 inputs give 3
  // columns and 7 / 3 = 2 rows, 7 inputs give 3 columns and 9 / 3 = 3 rows.
  std::size_t columns = 1;
  while (columns * columns < n) ++columns;
  const std::size_t rows = (n + columns - 1) / columns;
  f.columns_text = std::to_string(columns);
  f.rows_text = std::to_string(rows);
  // The cell count may have changed, so the old page number could show other inputs or lie past
  // the end.
  f.grid_page = 0;
  restart_input_thumbnails(s);
  return Task::none();
}

HandlerResult on_grid_output_size(AppState& s, msg::GridOutputSizeSelected& m) {
  struct Size {
    std::string_view label, width, height;
  };
  static constexpr Size kSizes[] = {{form_edits_text::kGridHd, "1280", "720"},
                                    {form_edits_text::kGridFullHd, "1920", "1080"},
                                    {form_edits_text::kGrid4k, "3840", "2160"}};
  FormRecord& f = s.form;
  // The message carries either a resolution label or a sizing mode. A resolution also switches the
  // sizing to the total size and fills both dimensions; other text is stored as the sizing mode
  // and leaves width and height alone.
  for (const Size& size : kSizes) {
    if (m.text == size.label) {
      f.grid_sizing_text = std::string(grid_sizing_text::kTotal);
      f.width_text = std::string(size.width);
      f.height_text = std::string(size.height);
      return Task::none();
    }
  }
  f.grid_sizing_text = std::move(m.text);
  return Task::none();
}

HandlerResult on_columns(AppState& s, msg::ColumnsChanged& m) {
  s.form.columns_text = std::move(m.text);
  // A new column count changes which inputs a page holds, so the view returns to the first page
  // before the thumbnails restart.
  s.form.grid_page = 0;
  restart_input_thumbnails(s);
  return Task::none();
}

HandlerResult on_rows(AppState& s, msg::RowsChanged& m) {
  s.form.rows_text = std::move(m.text);
  s.form.grid_page = 0;
  restart_input_thumbnails(s);
  return Task::none();
}

// --- editor

HandlerResult on_label_mode(AppState& s, msg::EditorLabelModeToggled& m) {
  s.form.time_label_frames = m.on;
  return Task::none();
}

HandlerResult on_snap(AppState& s, msg::SnapToggled& m) {
  s.form.snap = m.on;
  return Task::none();
}

HandlerResult on_scrub_thumbnails(AppState& s, msg::ScrubThumbnailsRequested&) {
  services(s).start_scrub_thumbnail_job(s);
  return Task::none();
}

// --- kind, codec and sizes

HandlerResult on_kind(AppState& s, msg::ConversionKindSelected& m) {
  ConversionKind kind{};
  // An unknown byte returns before the player is stopped, so it has no effect at all.
  if (!enum_from_byte(m.kind, kConversionKindCount, kind)) return Task::none();
  FormRecord& f = s.form;
  stop_inline_player(s);
  const MediaInfo* media = selected_media(s);
  if (kind == ConversionKind::Clip) {
    // Only entering Clip sets the default range; choosing Clip again keeps the user's trim. The
    // test needs the previous kind, so conversion_kind is assigned after this block.
    if (f.conversion_kind != ConversionKind::Clip && media != nullptr) {
      f.trim_start_text = "0.000000";
      // At most the first five seconds: a 3.2 s file gets 3.200000 and a 12 s file gets 5.000000.
      f.trim_end_text = fmt::format("{:.6f}", std::min(media->duration, 5.0));
      s.preview.scrub_time = 0;
      ++s.jobs.scrub_request_id;
      services(s).start_scrub_thumbnail_job(s);
    }
    f.conversion_kind = kind;
  } else {
    f.conversion_kind = kind;
    if (kind_needs_ocio(kind)) apply_color_purpose(s);
  }
  // Done for every valid kind, including a repeated choice of the current one.
  forget_output_file(s);
  // A sequence video doesn't keep GIF and falls back to H264, while another codec stays as chosen.
  // Clip goes the other way and always takes GIF.
  if (kind == ConversionKind::SequenceVideo && f.codec == Codec::Gif) f.codec = Codec::H264;
  if (kind == ConversionKind::Clip) {
    f.codec = Codec::Gif;
    // The edit assets are requested only for a selected medium and only while none are held, so
    // choosing Clip again doesn't ask for them twice.
    if (selected_media(s) != nullptr && !f.edit_assets)
      return Task::of(task_item::Dispatch{msg::ReferenceEditAssets{}});
  }
  return Task::none();
}

HandlerResult on_codec(AppState& s, msg::CodecSelected& m) {
  // Writes straight into the form's codec on success. On failure the codec and the output target
  // both stay.
  if (!enum_from_byte(m.value, kCodecNames.size(), s.form.codec)) return Task::none();
  forget_output_file(s);
  return Task::none();
}

HandlerResult on_width(AppState& s, msg::WidthChanged& m) {
  s.form.width_text = std::move(m.text);
  // A typed dimension makes the size custom, even if the number equals that of a preset.
  s.form.custom_size = true;
  return Task::none();
}

HandlerResult on_height(AppState& s, msg::HeightChanged& m) {
  s.form.height_text = std::move(m.text);
  s.form.custom_size = true;
  return Task::none();
}

HandlerResult on_resize_preset(AppState& s, msg::ResizePresetSelected& m) {
  FormRecord& f = s.form;
  // Only the custom key sets the flag, so picking a preset clears what on_width or on_height had
  // set. A key missing from the table leaves both texts as they are.
  f.custom_size = m.text == kCustomResizeKey;
  for (const ResizePreset& p : kResizePresets) {
    if (m.text == p.key) {
      f.width_text = std::string(p.width);
      f.height_text = std::string(p.height);
      break;
    }
  }
  return Task::none();
}

// --- colour management

HandlerResult on_purpose(AppState& s, msg::ColorPurposeSelected& m) {
  if (!enum_from_byte(m.value, kPurposeNames.size(), s.form.color_purpose)) return Task::none();
  apply_color_purpose(s);
  return Task::none();
}

// set_ocio_config returns nothing and leaves its failure in ocio_error, so this check keeps a
// failed configuration from triggering a save.
HandlerResult save_unless_ocio_error(AppState& s) {
  if (s.form.ocio_error) return Task::none();
  return save_settings_now(s);
}

HandlerResult on_reset_ocio(AppState& s, msg::ResetOcioConfig&) {
  set_ocio_config(s, services(s).find_ocio_config());
  return save_unless_ocio_error(s);
}

// The picked file (or a cancel) comes back as OcioConfigPicked.
HandlerResult on_pick_ocio(AppState&, msg::PickOcioConfig&) {
  task_item::FileDialog dialog;
  dialog.kind = task_item::FileDialog::Kind::OpenFile;
  dialog.filters.push_back({"OCIO", {"ocio"}});
  dialog.result = [](std::optional<std::vector<fs::path>> picked) -> Message {
    // A cancel and an empty list both give an empty path, which on_ocio_picked takes as no change.
    std::optional<fs::path> file;
    if (picked && !picked->empty()) file = std::move(picked->front());
    return msg::OcioConfigPicked{std::move(file)};
  };
  return Task::of(std::move(dialog));
}

HandlerResult on_ocio_picked(AppState& s, msg::OcioConfigPicked& m) {
  if (!m.path) return Task::none();
  set_ocio_config(s, *m.path);
  return save_unless_ocio_error(s);
}

HandlerResult on_input_space(AppState& s, msg::InputSpaceSelected& m) {
  FormRecord& f = s.form;
  f.input_space_text = std::move(m.text);
  // Under Preserve the output space follows the input, so both stay equal. Under any other purpose
  // a hand-picked space no longer matches the preset, so the purpose becomes Custom.
  if (f.color_purpose == Purpose::Preserve)
    f.output_space_text = f.input_space_text;
  else
    f.color_purpose = Purpose::Custom;
  f.ocio_error.reset();
  return Task::none();
}

HandlerResult on_output_space(AppState& s, msg::OutputSpaceSelected& m) {
  s.form.output_space_text = std::move(m.text);
  // Unlike an input choice, this leaves Preserve as well, because the two spaces are now chosen
  // separately.
  s.form.color_purpose = Purpose::Custom;
  s.form.ocio_error.reset();
  return Task::none();
}

// --- scenes and Reference

HandlerResult on_scene_checked(AppState& s, msg::SceneChecked& m) {
  FormRecord& f = s.form;
  // Guards checked_scenes against an index outside the current scene list, for unchecking as well
  // as checking.
  if (m.index >= f.scenes.size()) return Task::none();
  if (m.checked)
    f.checked_scenes.insert(m.index);
  else
    f.checked_scenes.erase(m.index);
  return Task::none();
}

HandlerResult on_scene_batch_format(AppState& s, msg::SceneBatchFormatSelected& m) {
  // 0 H.264 MP4, 1 GIF.
  if (m.choice > 1) return Task::none();
  s.form.scene_batch_gif = m.choice == 1;
  return Task::none();
}

HandlerResult on_reference_output_mode(AppState& s, msg::ReferenceOutputModeSelected& m) {
  // 0 the whole video, 1 the range.
  if (m.choice > 1) return Task::none();
  s.form.reference_output_mode = m.choice;
  // Playback belongs to the mode just left, so the player is dropped; a choice above 1 returns
  // earlier and leaves it running.
  stop_inline_player(s);
  return Task::none();
}

// --- presets

HandlerResult on_builtin_preset(AppState& s, msg::ApplyBuiltinPreset& m) {
  return on_apply_builtin_preset(s, m.name);
}
HandlerResult on_save_preset_message(AppState& s, msg::SavePreset&) { return on_save_preset(s); }
HandlerResult on_saved_preset(AppState& s, msg::ApplySavedPreset& m) {
  return on_apply_saved_preset(s, m.name);
}

// --- plain stores

// Stores the message's text (or flag, or byte) into one form field.
#define VELK_STORE_TEXT(Message, field)                  \
  HandlerResult store_##field(AppState& s, Message& m) { \
    s.form.field = std::move(m.text);                    \
    return Task::none();                                 \
  }
// Takes the record as a parameter because auto_copy_gif lives in settings while the other flags
// live in form.
#define VELK_STORE_FLAG(Message, record, field)          \
  HandlerResult store_##field(AppState& s, Message& m) { \
    s.record.field = m.on;                               \
    return Task::none();                                 \
  }

// Each line defines a handler named store_ plus the field, which the registration table below
// refers to. Texts are stored exactly as typed, without parsing, so readers must expect partial or
// invalid numbers.
VELK_STORE_FLAG(msg::TimecodeToggled, form, timecode)
VELK_STORE_FLAG(msg::FrameNumberToggled, form, frame_number)
VELK_STORE_TEXT(msg::GifFpsChanged, gif_fps_text)
VELK_STORE_FLAG(msg::GifLoopToggled, form, gif_loop)
VELK_STORE_TEXT(msg::WorkersChanged, workers_text)
VELK_STORE_TEXT(msg::RetriesChanged, retries_text)
VELK_STORE_TEXT(msg::FpsChanged, fps_text)
VELK_STORE_TEXT(msg::FirstFrameChanged, first_frame_text)
VELK_STORE_TEXT(msg::JpegQualityChanged, jpeg_quality_text)
VELK_STORE_TEXT(msg::GridBackgroundChanged, grid_background_text)
VELK_STORE_FLAG(msg::GridFilenameToggled, form, grid_filename)
VELK_STORE_TEXT(msg::CellWidthChanged, cell_width_text)
VELK_STORE_TEXT(msg::CellHeightChanged, cell_height_text)
VELK_STORE_TEXT(msg::ColorSpaceSearchChanged, colour_space_search_text)
VELK_STORE_TEXT(msg::ThresholdChanged, threshold_text)
VELK_STORE_TEXT(msg::MinimumChanged, minimum_text)
VELK_STORE_TEXT(msg::SceneExportScopeSelected, scene_export_scope)
VELK_STORE_TEXT(msg::PlaneChanged, plane_text)
VELK_STORE_FLAG(msg::AllPlanesToggled, form, all_planes)
VELK_STORE_TEXT(msg::QualityChanged, quality_text)
VELK_STORE_FLAG(msg::ToolPathDetailsToggled, form, tool_path_details)
VELK_STORE_FLAG(msg::AutoCopyGifToggled, settings, auto_copy_gif)
VELK_STORE_TEXT(msg::PresetNameChanged, preset_name_text)
#undef VELK_STORE_TEXT
#undef VELK_STORE_FLAG

HandlerResult on_crf(AppState& s, msg::CrfChanged& m) {
  s.form.crf = m.value;
  return Task::none();
}

HandlerResult on_gif_quality(AppState& s, msg::GifQualitySelected& m) {
  // The result is ignored on purpose: a byte out of range leaves the quality unchanged, and there
  // is nothing else to update.
  enum_from_byte(m.value, kGifQualityNames.size(), s.form.gif_quality);
  return Task::none();
}

HandlerResult on_prores_profile(AppState& s, msg::ProresProfileSelected& m) {
  s.form.prores_profile = m.value;
  return Task::none();
}

HandlerResult on_image_format(AppState& s, msg::ImageFormatSelected& m) {
  enum_from_byte(m.value, kImageFormatNames.size(), s.form.image_format);
  return Task::none();
}

HandlerResult on_preset_panel(AppState& s, msg::PresetPanelToggled& m) {
  s.form.preset_panel_open = m.open;
  return Task::none();
}

// ---------------------------------------------------------------------------

HandlerResult not_here(AppState&, Message&) { return Task::none(); }

// The order is free, since each entry carries its own message index. A new form message needs an
// entry here and one in kFormEditMessages, or the build stops at the static_assert below.
constexpr Registration kFormEditHandlers[] = {
    on<msg::InputSelected, on_input_selected>(),
    on<msg::InputMoved, on_input_moved>(),
    on<msg::InputRemoved, on_input_removed>(),
    on<msg::GridPageChanged, on_grid_page>(),
    on<msg::GridAutoArrange, on_grid_auto_arrange>(),
    on<msg::GridOutputSizeSelected, on_grid_output_size>(),
    on<msg::EditorLabelModeToggled, on_label_mode>(),
    on<msg::SnapToggled, on_snap>(),
    on<msg::ScrubThumbnailsRequested, on_scrub_thumbnails>(),
    on<msg::CodecSelected, on_codec>(),
    on<msg::CrfChanged, on_crf>(),
    on<msg::WidthChanged, on_width>(),
    on<msg::HeightChanged, on_height>(),
    on<msg::ResizePresetSelected, on_resize_preset>(),
    on<msg::TimecodeToggled, store_timecode>(),
    on<msg::FrameNumberToggled, store_frame_number>(),
    on<msg::GifFpsChanged, store_gif_fps_text>(),
    on<msg::GifLoopToggled, store_gif_loop>(),
    on<msg::GifQualitySelected, on_gif_quality>(),
    on<msg::ProresProfileSelected, on_prores_profile>(),
    on<msg::WorkersChanged, store_workers_text>(),
    on<msg::RetriesChanged, store_retries_text>(),
    on<msg::ConversionKindSelected, on_kind>(),
    on<msg::FpsChanged, store_fps_text>(),
    on<msg::FirstFrameChanged, store_first_frame_text>(),
    on<msg::ImageFormatSelected, on_image_format>(),
    on<msg::JpegQualityChanged, store_jpeg_quality_text>(),
    on<msg::ColumnsChanged, on_columns>(),
    on<msg::RowsChanged, on_rows>(),
    on<msg::GridBackgroundChanged, store_grid_background_text>(),
    on<msg::GridFilenameToggled, store_grid_filename>(),
    on<msg::CellWidthChanged, store_cell_width_text>(),
    on<msg::CellHeightChanged, store_cell_height_text>(),
    on<msg::ColorPurposeSelected, on_purpose>(),
    on<msg::ColorSpaceSearchChanged, store_colour_space_search_text>(),
    on<msg::ResetOcioConfig, on_reset_ocio>(),
    on<msg::PickOcioConfig, on_pick_ocio>(),
    on<msg::OcioConfigPicked, on_ocio_picked>(),
    on<msg::InputSpaceSelected, on_input_space>(),
    on<msg::OutputSpaceSelected, on_output_space>(),
    on<msg::ThresholdChanged, store_threshold_text>(),
    on<msg::MinimumChanged, store_minimum_text>(),
    on<msg::SceneExportScopeSelected, store_scene_export_scope>(),
    on<msg::SceneChecked, on_scene_checked>(),
    on<msg::SceneBatchFormatSelected, on_scene_batch_format>(),
    on<msg::PlaneChanged, store_plane_text>(),
    on<msg::AllPlanesToggled, store_all_planes>(),
    on<msg::QualityChanged, store_quality_text>(),
    on<msg::ReferenceOutputModeSelected, on_reference_output_mode>(),
    on<msg::ToolPathDetailsToggled, store_tool_path_details>(),
    on<msg::AutoCopyGifToggled, store_auto_copy_gif>(),
    on<msg::PresetNameChanged, store_preset_name_text>(),
    on<msg::PresetPanelToggled, on_preset_panel>(),
    on<msg::ApplyBuiltinPreset, on_builtin_preset>(),
    on<msg::SavePreset, on_save_preset_message>(),
    on<msg::ApplySavedPreset, on_saved_preset>(),
};

// The handlers here are the messages kFormEditMessages names, each once.
consteval bool handlers_match_form_edit_messages() {
  // Equal sizes plus exactly one match per listed index rule out missing and doubled handlers and,
  // as long as the list itself has no repeats, extra ones too.
  if (std::size(kFormEditHandlers) != kFormEditMessages.size()) return false;
  for (std::size_t i : kFormEditMessages) {
    int n = 0;
    for (const Registration& r : kFormEditHandlers) n += r.index == i ? 1 : 0;
    if (n != 1) return false;
  }
  return true;
}
static_assert(handlers_match_form_edit_messages());

// Every slot is first filled with not_here, so the lookup never calls a null pointer; the
// registered handlers then replace their own slots.
constexpr std::array<Handler, kMessageCount> kFormEditTable = [] {
  std::array<Handler, kMessageCount> t{};
  t.fill(&not_here);
  for (const Registration& r : kFormEditHandlers) t[r.index] = r.handler;
  return t;
}();

}  // namespace

// Handlers may move text out of m, so the caller shouldn't read the message's contents afterwards.
Result<Task> form_edit_update(AppState& s, Message& m) { return kFormEditTable[m.index()](s, m); }

void set_ocio_config(AppState& s, const fs::path& path) {
  FormRecord& f = s.form;
  auto spaces = services(s).read_ocio_colorspaces(path);
  // A failed read returns before the path, the space list or the chosen spaces change, so the
  // previous configuration stays in use. The error is copied into the form first, because the next
  // line moves it into the status.
  if (!spaces) {
    f.ocio_error = spaces.error();
    set_status(s, std::move(spaces).error());
    return;
  }
  std::vector<OcioColorSpace>& list = *spaces;
  auto names = [&list](const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&name](const OcioColorSpace& c) { return c.name == name; });
  };
  if (!list.empty()) {
    // Takes the first space that isn't marked as data, or the first of the list if they all are:
    // with raw (data) before linear, the fallback is linear. It replaces only chosen names the new
    // list doesn't contain.
    auto fallback =
        std::find_if(list.begin(), list.end(), [](const OcioColorSpace& c) { return !c.is_data; });
    // This reference points into the list, so it must be used before the list is moved into the
    // form below.
    const std::string& name = fallback != list.end() ? fallback->name : list.front().name;
    if (!names(f.input_space_text)) f.input_space_text = name;
    if (!names(f.output_space_text)) f.output_space_text = name;
  }
  f.ocio_config_path = path;
  f.colour_spaces = std::move(list);
  f.colour_space_search_text.clear();
  // Runs once the new path and spaces are in the form, so the purpose is applied to the new
  // configuration and not the previous one.
  apply_color_purpose(s);
  // The count comes from the form because the local list has been moved from. With an error set,
  // no success text is written over the status.
  if (!f.ocio_error)
    set_status(s, fmt::format(fmt::runtime(form_edits_text::kOcioSpaces), f.colour_spaces.size()));
}

bool scene_scope_available(const AppState& s, std::string_view scope) {
  // The selected range needs no detected scenes; any other scope needs at least one.
  return scope == scene_selection_mode::kSelectedRange || !s.form.scenes.empty();
}

}  // namespace velk::shell
