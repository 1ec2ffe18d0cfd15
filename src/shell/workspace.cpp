/*
 * Swaps the form, preview and status of one workflow mode for another's, so that each visited mode
 * keeps its own. The live values sit in AppState, those of visited but hidden modes in
 * s.nav.workspaces. A switch stops the workers, moves the live state into that map, takes the
 * target's entry out or builds a first one, and hands it to restore_workspace. The capture and
 * restore steps have to cover the same fields: one missing from either side would leak from mode
 * to mode or be lost.
 */
#include "shell/workspace.hpp"

#include <utility>

#include "shell/form_options.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

// The services pointer may be null and the hook unset, so both are tested before the call; a
// default-built preview stands in otherwise.
ReferencePreview fresh_reference_preview(const AppState& s) {
  if (s.services && s.services->reference_preview_new) return s.services->reference_preview_new();
  return ReferencePreview{};
}

// Equal when both are absent, or both name the same path (byte for byte or
// component by component: "a//b" is "a/b").
bool same_config(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  if (!a || !b) return !a && !b;
  return a->native() == b->native() || *a == *b;
}

bool names_a_space(const std::vector<OcioColorSpace>& list, const std::string& name) {
  for (const OcioColorSpace& space : list)
    if (space.name == name) return true;
  return false;
}

}  // namespace

void reset_mode_transients(AppState& s) {
  s.preview.playing = false;
  // On a switch the player is gone before capture() runs, so the stored workspace holds none; a
  // snapshot through capture_workspace can still carry one.
  s.preview.preview_player.reset();
  JobsRecord& j = s.jobs;
  // Every flag first, so the three workers wind down together.
  j.probe.cancel.set();
  j.scrub.cancel.set();
  j.range.cancel.set();
  j.probe.join();
  j.scrub.join();
  j.range.join();
  ++j.probe.id;
  ++j.scrub_request_id;
  // probe.running is not cleared with these two, because capture() reads it afterwards into
  // ws.probe_running.
  j.scrub.running = false;
  j.range.running = false;
}

namespace {

// The lists of the mode, copied, or moved out when the caller replaces the
// whole mode right after (a switch restores every field).
void take_lists(FormRecord& f, Workspace& ws, bool move) {
  // After a move the form's lists have unspecified contents until restore_workspace assigns them
  // again, so this branch is for switches alone.
  if (move) {
    ws.inputs = std::move(f.inputs);
    ws.scenes = std::move(f.scenes);
    ws.edit_assets = std::move(f.edit_assets);
  } else {
    ws.inputs = f.inputs;
    ws.scenes = f.scenes;
    ws.edit_assets = f.edit_assets;
  }
}

Workspace capture(AppState& s, bool move_lists) {
  FormRecord& f = s.form;
  PreviewRecord& p = s.preview;
  Workspace ws;
  take_lists(f, ws, move_lists);
  ws.options = options_from_form(s);
  ws.kind = f.conversion_kind;
  ws.selected_input = f.selected_input;
  ws.grid_page = f.grid_page;
  ws.media = p.reference_editor_media;
  ws.preview_player = std::move(p.preview_player);
  // The player has one holder at a time: even after a plain snapshot the live state is left
  // without it until the workspace is restored.
  p.preview_player = nullptr;
  ws.scrub_time = p.scrub_time;
  ws.player_frame = p.player_frame;
  // The live preview is replaced in the same step, so AppState is left with a usable one even when
  // no restore follows.
  ws.reference_preview = std::exchange(p.reference_preview, fresh_reference_preview(s));
  if (move_lists) {
    // A switch takes the whole dense preview with it, including what a snapshot leaves behind.
    ws.dense_preview = std::exchange(p.dense_preview, DensePreviewState{});
  } else {
    // A snapshot keeps the loaded atlas and its tiles; the build stays here.
    ws.dense_preview.source_path = p.dense_preview.source_path;
    ws.dense_preview.loaded = p.dense_preview.loaded;
    ws.dense_preview.tile_cache = p.dense_preview.tile_cache;
  }
  ws.reference_link_text = f.reference_link_text;
  ws.reference_output_mode = f.reference_output_mode;
  ws.trim_start_text = f.trim_start_text;
  ws.trim_end_text = f.trim_end_text;
  ws.range_frames = p.range_frames;
  ws.selected_scene = f.selected_scene;
  ws.checked_scenes = f.checked_scenes;
  ws.scene_export_scope = f.scene_export_scope;
  ws.output_target = f.output_target;
  ws.output_target_chosen = f.output_target_chosen;
  ws.status_text = s.status.status_text;
  ws.progress = s.jobs.job_progress;
  ws.colour_space_search_text = f.colour_space_search_text;
  ws.custom_size = f.custom_size;
  ws.preset_panel_open = f.preset_panel_open;
  ws.probe_running = s.jobs.probe.running;
  ws.snap = f.snap;
  ws.time_label_frames = f.time_label_frames;
  ws.scene_batch_gif = f.scene_batch_gif;
  return ws;
}

}  // namespace

Workspace capture_workspace(AppState& s) { return capture(s, false); }

Task restore_workspace(AppState& s, Workspace ws) {
  FormRecord& f = s.form;
  PreviewRecord& p = s.preview;
  // Compared before load_form_from_options gets to touch the form, while both the stored and the
  // current path are still at hand.
  const bool config_changed = !same_config(ws.options.config, f.ocio_config_path);

  p.preview_player = std::move(ws.preview_player);
  p.reference_preview = std::move(ws.reference_preview);
  p.scrub_time = ws.scrub_time;
  p.player_frame = std::move(ws.player_frame);
  p.dense_preview = std::move(ws.dense_preview);
  p.reference_editor_media = std::move(ws.media);
  p.range_frames = std::move(ws.range_frames);
  f.conversion_kind = ws.kind;
  f.inputs = std::move(ws.inputs);
  f.selected_input = ws.selected_input;
  f.grid_page = ws.grid_page;
  f.reference_link_text = std::move(ws.reference_link_text);
  f.reference_output_mode = ws.reference_output_mode;
  f.trim_start_text = std::move(ws.trim_start_text);
  f.trim_end_text = std::move(ws.trim_end_text);
  f.edit_assets = std::move(ws.edit_assets);
  f.scenes = std::move(ws.scenes);
  f.selected_scene = ws.selected_scene;
  f.checked_scenes = std::move(ws.checked_scenes);
  f.scene_export_scope = std::move(ws.scene_export_scope);
  f.output_target = std::move(ws.output_target);
  f.output_target_chosen = ws.output_target_chosen;
  s.status.status_text = std::move(ws.status_text);
  s.jobs.job_progress = ws.progress;
  f.colour_space_search_text = std::move(ws.colour_space_search_text);
  f.custom_size = ws.custom_size;
  f.preset_panel_open = ws.preset_panel_open;
  s.jobs.probe.running = ws.probe_running;
  f.snap = ws.snap;
  f.time_label_frames = ws.time_label_frames;
  f.scene_batch_gif = ws.scene_batch_gif;
  load_form_from_options(s, ws.options);
  // Set a second time so that the stored kind has the last word, whatever loading the options did
  // to it.
  f.conversion_kind = ws.kind;

  // Colour spaces chosen under another configuration may not exist in this one. With a current
  // list of "a" and "b", a stored pair "a" and "b" passes, while "a" and "c" brings up the
  // reselect message. An unchanged configuration skips the lookup.
  if (config_changed && kind_needs_ocio(f.conversion_kind) &&
      !(names_a_space(f.colour_spaces, f.input_space_text) &&
        names_a_space(f.colour_spaces, f.output_space_text))) {
    f.ocio_error = std::string(workspace_text::kReselectSpaces);
  }
  return Task::none();
}

Workspace new_workspace(const Options& options, WorkflowMode mode) {
  Workspace ws;
  ws.options = options;
  switch (mode) {
    case WorkflowMode::Reference:
      ws.options.codec = Codec::Gif;
      ws.options.width = "480";
      ws.kind = ConversionKind::Clip;
      break;
    case WorkflowMode::Grid:
      ws.options.grid_sizing = std::string(grid_sizing_text::kTotal);
      ws.options.width = "1920";
      ws.options.height = "1080";
      ws.kind = ConversionKind::Video;
      break;
    case WorkflowMode::Convert:
      ws.kind = ConversionKind::Video;
      break;
  }
  // Derived from the kind after the switch statement, so the operation text in the options cannot
  // disagree with ws.kind.
  ws.options.operation = std::string(conversion_kind_name(ws.kind));
  return ws;
}

Task switch_workflow_mode(AppState& s, WorkflowMode mode) {
  // The cast makes a value outside the enum fail the range test. Refusing the active mode also
  // matters below: its own fresh capture would otherwise be the entry taken out again.
  if (static_cast<std::size_t>(mode) >= kWorkflowModeCount || mode == s.nav.active_mode)
    return Task::none();
  reset_mode_transients(s);
  s.nav.workspaces.insert_or_assign(s.nav.active_mode, capture(s, true));
  // extract removes the entry, so the active mode has no second, stale copy in the map. An empty
  // node handle means the mode was not visited yet.
  auto stored = s.nav.workspaces.extract(mode);
  s.nav.active_mode = mode;
  if (stored) return restore_workspace(s, std::move(stored.mapped()));
  Workspace first = new_workspace(s.form.options_snapshot, mode);
  // restore_workspace overwrites the live preview with the one in the workspace, so a first visit
  // has to bring its own made by the services.
  first.reference_preview = fresh_reference_preview(s);
  // A first visit reads as the program did at its start, never as the mode left.
  first.status_text = start_status_text(s);
  return restore_workspace(s, std::move(first));
}

}  // namespace velk::shell
