/*
 * Loads presets into the form and saves the form as a preset. Both apply handlers hand the current
 * form and the preset to the records' functions and pass the result to apply_options_to_form, so a
 * failure there returns before any field is loaded. The load switches the mode first, then fills
 * the fields, re-reads the colour configuration and only then settles the colour-space pair,
 * because the pair is picked from the list just read. A colour failure does not stop the load: it
 * stays in ocio_error, which can_start_job checks later.
 */
#include "shell/form_options.hpp"

#include <utility>

#include "base/text.hpp"
#include "engine/aces.hpp"
#include "shell/app_update.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"
#include "shell/workspace.hpp"

namespace velk::shell {

namespace {

// Gives the extension without its dot, the form keeps_chosen_output cuts from the file name.
std::string_view codec_extension(Codec codec) {
  switch (codec) {
    case Codec::ProRes:
    case Codec::ProResAlpha:
      return "mov";
    case Codec::Gif:
      return "gif";
    default:
      return "mp4";
  }
}

// The chosen output file survives a preset only for a single-file kind whose
// codec writes the file's extension.
bool keeps_chosen_output(const FormRecord& f, const Options& o) {
  // Both fields are needed: convert_request_from_form also writes a generated path to
  // output_target without setting output_target_chosen, so a path alone does not show that it was
  // picked.
  if (!f.output_target || !f.output_target_chosen) return false;
  if (o.operation != "Video" && o.operation != "Clip") return false;
  const std::string name = f.output_target->filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  // The comparison is case-sensitive: with ProRes, "take.mov" is kept while "take.MOV" is dropped.
  return extension.size() == 3 && extension == codec_extension(o.codec);
}

bool ignored_while_busy(const AppState& s) { return job_running(s) || s.jobs.probe.running; }

}  // namespace

void load_form_from_options(AppState& s, const Options& o) {
  FormRecord& f = s.form;
  if (auto kind = conversion_kind_from_name(o.operation)) f.conversion_kind = *kind;
  // Numbers cross over as text and are not parsed here; an unreadable one surfaces when a job or
  // request is built from the form.
  f.codec = o.codec;
  f.crf = o.crf;
  f.width_text = o.width;
  f.height_text = o.height;
  f.fps_text = o.fps;
  f.first_frame_text = o.first;
  f.timecode = o.timecode;
  f.frame_number = o.frame_number;
  f.gif_fps_text = o.gif_fps;
  f.gif_loop = o.gif_loop;
  f.gif_quality = o.gif_quality;
  f.prores_profile = o.prores_profile;
  f.image_format = o.image_format;
  f.jpeg_quality_text = o.jpeg_quality;
  f.columns_text = o.columns;
  f.rows_text = o.rows;
  f.cell_width_text = o.cell_width;
  f.cell_height_text = o.cell_height;
  f.grid_sizing_text = o.grid_sizing;
  f.grid_background_text = o.grid_background;
  f.grid_filename = o.grid_filename;
  f.color_purpose = o.color_purpose;
  f.input_space_text = o.input_space;
  f.output_space_text = o.output_space;
  f.plane_text = o.plane;
  f.all_planes = o.all_planes;
  f.threshold_text = o.threshold;
  f.minimum_text = o.minimum;
  f.workers_text = o.workers;
  f.retries_text = o.retries;
  f.quality_text = o.quality;
}

Task apply_options_to_form(AppState& s, const Options& o, std::string_view name) {
  FormRecord& f = s.form;
  const ShellServices& svc = *s.services;
  // 1.
  s.preview.playing = false;
  s.preview.preview_player.reset();
  // 2. The tool is compared byte for byte: only "Grid" is Grid.
  const bool grid = o.tool == "Grid";
  const WorkflowMode target = grid ? WorkflowMode::Grid : WorkflowMode::Convert;
  if (target != s.nav.active_mode) {
    reset_mode_transients(s);
    // Must run while active_mode still names the mode being left, otherwise the snapshot would be
    // filed under the target's key.
    s.nav.workspaces.insert_or_assign(s.nav.active_mode, capture_workspace(s));
    s.nav.workspaces.erase(target);
    s.nav.active_mode = target;
    // Emptying the loaded link makes preview_matches_link false, so a preview from the mode just
    // left cannot count as ready.
    s.preview.reference_preview.link_text.clear();
    f.reference_link_text.clear();
    f.reference_output_mode = 0;
  }
  // 3.
  const bool keep_output = keeps_chosen_output(f, o);
  // 4 to 6, 8 (the texts; the purpose step follows the configuration).
  load_form_from_options(s, o);
  s.nav.tab = grid ? Tab::Grid : Tab::Convert;
  s.nav.form_mode = target;
  // With the flag down, resize_preset_key works the key out from the loaded width and height texts
  // again.
  f.custom_size = false;
  // 7.
  const fs::path config = o.config ? *o.config : svc.find_ocio_config();
  // Stored even when the read below fails; ocio_error then holds back the kinds that need the
  // configuration.
  f.ocio_config_path = config;
  if (auto spaces = svc.read_ocio_colorspaces(config)) {
    f.colour_spaces = std::move(*spaces);
    f.ocio_error.reset();
  } else {
    // The old names belong to the previous configuration, so they must not stay on offer after a
    // failed read.
    f.colour_spaces.clear();
    f.ocio_error = std::move(spaces).error();
  }
  f.colour_space_search_text.clear();
  // 8.
  if (!f.ocio_error) apply_color_purpose(s);
  // 9.
  if (!keep_output) {
    f.output_target.reset();
    f.output_target_chosen = false;
  }
  // 10.
  set_status(s, std::string(form_options_text::kPresetAppliedPrefix) + std::string(name));
  // 11.
  Task task;
  if (f.conversion_kind == ConversionKind::Clip && !f.edit_assets && selected_media(s) != nullptr)
    task.items.emplace_back(task_item::Dispatch{msg::ReferenceEditAssets{}});
  return task.then(scroll_to_panel());
}

std::string_view resize_preset_key(const AppState& s) {
  if (s.form.custom_size) return kCustomResizeKey;
  // For example, "1920" with an empty height gives "1920:-2", "1920" with "1080" gives
  // "1920:1080", and "1920" with "800" matches no row and gives the custom key.
  const std::string_view w = text::trim(s.form.width_text);
  const std::string_view h = text::trim(s.form.height_text);
  for (const ResizePreset& p : kResizePresets)
    if (p.width == w && p.height == h) return p.key;
  return kCustomResizeKey;
}

void apply_color_purpose(AppState& s) {
  FormRecord& f = s.form;
  auto pair = aces::ocio_colorspace_pair(f.color_purpose, f.colour_spaces,
                                         f.conversion_kind == ConversionKind::MovAces,
                                         f.input_space_text, f.output_space_text);
  if (!pair) {
    // The error is copied here because the next line moves the text out. The input and output
    // spaces keep their former values on this path.
    f.ocio_error = pair.error();
    set_status(s, std::move(pair).error());
    return;
  }
  f.input_space_text = std::move(pair->first);
  f.output_space_text = std::move(pair->second);
  // Clears any earlier error, which is why apply_options_to_form calls this only after a
  // successful read; otherwise a read failure could be hidden.
  f.ocio_error.reset();
}

Task scroll_to_panel() {
  task_item::ScrollToStart scroll;
  for (std::string_view id : kTabScrollIds) scroll.ids.emplace_back(id);
  return Task::of(std::move(scroll));
}

Result<Task> on_apply_builtin_preset(AppState& s, std::string_view name) {
  // Counts as success with no work, so the caller gets no failure text to show.
  if (ignored_while_busy(s)) return Task::none();
  auto options = apply_builtin_preset(options_from_form(s), name);
  if (!options) return fail(std::move(options).error());
  return apply_options_to_form(s, *options, name);
}

Result<Task> on_save_preset(AppState& s) {
  const Options options = options_from_form(s);
  // Validation comes before the JSON step and the store, so options that fail it are not saved.
  if (auto valid = validate_options(options); !valid) return fail(std::move(valid).error());
  auto object = options_to_json(options);
  if (!object) return fail(std::move(object).error());
  state::StateStore* store = store_of(s);
  if (store == nullptr) return Task::none();
  if (auto saved = state::save_preset(*store, s.form.preset_name_text, std::move(*object)); !saved)
    return fail(std::move(saved).error());
  // Reached only after a successful save; a failure leaves the panel open with the typed name for
  // another try.
  s.form.preset_panel_open = false;
  set_status(s, std::string(form_options_text::kPresetSaved));
  return Task::none();
}

Result<Task> on_apply_saved_preset(AppState& s, std::string_view name) {
  if (ignored_while_busy(s)) return Task::none();
  const state::StateStore* store = store_of(s);
  if (store == nullptr) return Task::none();
  const state::Preset* found = nullptr;
  // Names are compared exactly and the first match wins. A name that is not in the list ends
  // without an error.
  for (const state::Preset& p : store->state.presets)
    if (p.name == name) {
      found = &p;
      break;
    }
  if (found == nullptr) return Task::none();
  const nlohmann::json object = found->options;
  auto options = apply_saved_preset(options_from_form(s), object);
  if (!options) return fail(std::move(options).error());
  return apply_options_to_form(s, *options, name);
}

}  // namespace velk::shell
