/*
 * Fills the input list and edits the clip's IN/OUT range on AppState. Drops and dialog picks are
 * merged with the present list and, like a changed Reference link, run through
 * handle_media_picked, which clears the editor first and then derives the probe, kind, codec and
 * grid page from the new inputs. Timeline, step and key handlers share one timing source and a few
 * clamp helpers, and keep IN and OUT as text that those helpers parse again on the next move.
 * Moving the playhead by hand stops the player first, then goes through scrub_to, which advances
 * the scrub request id.
 */
#include "shell/input_handlers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "base/file_ops.hpp"
#include "base/text.hpp"
#include "engine/probe.hpp"
#include "engine/scene_list.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/form_options.hpp"
#include "shell/form_rules.hpp"
#include "shell/output_paths.hpp"
#include "shell/preview_playback.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"
#include "shell/workspace.hpp"

namespace velk::shell {

namespace {

namespace t = input_text;

const ShellServices& services(const AppState& s) { return *s.services; }

void stop_player(AppState& s) {
  // The flag and the player are cleared together, so `playing` is not left set without a player.
  s.preview.playing = false;
  s.preview.preview_player.reset();
}

// A text of the editor as seconds; a non-finite number counts as not parsing.
std::optional<double> seconds_of(std::string_view text) {
  auto v = parse_decimal_text(text);
  // Callers fall back with value_or, so an unreadable OUT acts as the clip's end and an unreadable
  // IN as its start.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// The range is stored rounded: one frame at 24 fps, 0.0416666..., becomes "0.041667". A value read
// back can therefore differ from the clamped one by up to half a microsecond.
std::string six_decimals(double v) { return fmt::format("{:.6f}", v); }

// The frame rate and length the editor moves in.
struct EditTiming {
  double fps = 0;
  double duration = 0;
};

// The editing assets' timing; without assets, that of the selected media once
// probed (a video opened for conversion is edited on its own frames).
std::optional<EditTiming> edit_timing(const AppState& s) {
  if (const auto& assets = s.form.edit_assets) return EditTiming{assets->fps, assets->duration};
  const MediaInfo* media = selected_media(s);
  // Written as !(x > 0) so that NaN is rejected along with zero and negatives; the isfinite checks
  // then catch infinity. Media that passes can be divided by its rate.
  if (media == nullptr || !(media->fps > 0) || !(media->duration > 0) ||
      !std::isfinite(media->fps) || !std::isfinite(media->duration))
    return std::nullopt;
  return EditTiming{media->fps, media->duration};
}

// One frame: 1 / rate, at most the duration.
double one_frame(const EditTiming& a) { return std::fmin(1.0 / a.fps, a.duration); }

// The playhead limits: 0 ... max(duration - frame, 0).
double clamp_playhead(const EditTiming& a, double t) {
  // The playhead stops at the start of the last frame: 10 s at 25 fps gives 9.96. For a clip no
  // longer than one frame the limit is 0.
  return std::fmax(std::fmin(t, std::fmax(a.duration - one_frame(a), 0.0)), 0.0);
}

double in_point(const AppState& s, const EditTiming& a, double t) {
  const double out = seconds_of(s.form.trim_end_text).value_or(a.duration);
  return std::fmax(std::fmin(t, out - one_frame(a)), 0.0);
}

// The mirror of in_point: with IN at 5.0 and 25 fps, a drag to 4.0 gives 5.04. The duration cap
// comes last and wins near the end, so IN 9.99 in a 10 s clip gives 10 and a range shorter than a
// frame.
double out_point(const AppState& s, const EditTiming& a, double t) {
  const double in = seconds_of(s.form.trim_start_text).value_or(0.0);
  return std::fmin(std::fmax(t, in + one_frame(a)), a.duration);
}

void scrub_to(AppState& s, double t) {
  s.preview.scrub_time = t;
  // The id advances before the job starts, so the new request does not share an id with an earlier
  // one.
  ++s.jobs.scrub_request_id;
  services(s).start_scrub_thumbnail_job(s);
}

// Checked scenes are stored by index, and a split or merge shifts the indices. The set is rebuilt
// in full, which also checks again the scenes the user had unchecked.
void check_every_scene(AppState& s) {
  s.form.checked_scenes.clear();
  for (std::size_t i = 0; i < s.form.scenes.size(); ++i) s.form.checked_scenes.insert(i);
}

// Step 3 of MediaPicked: still images grouped into sequences on Convert.
void group_still_images(AppState& s) {
  std::vector<fs::path> paths;
  paths.reserve(s.form.inputs.size());
  for (const InputItem& item : s.form.inputs) paths.push_back(item.path);
  // Has three outcomes: sequences found, none found, or an error. Only the first replaces the
  // inputs; the other two leave the picked files as they are.
  auto sequences = services(s).engine.collect_sequences(paths);
  if (sequences && !sequences->empty()) {
    std::vector<InputItem> files;
    for (const sequence::SequenceInfo& seq : *sequences)
      for (const fs::path& f : seq.files) files.push_back(InputItem{f});
    // Counted before the move below, after which `files` no longer has a dependable size.
    const std::size_t frames = files.size();
    s.form.inputs = std::move(files);
    set_status(s, fmt::format(fmt::runtime(t::kSequences), sequences->size(), frames));
  } else if (s.form.inputs.size() == 1) {
    set_status(s, std::string(t::kImageReady));
  } else {
    // A grouping error becomes status text instead of a failed message, so handle_media_picked
    // carries on with the ungrouped files.
    set_status(s, sequences ? std::string(t::kImageReady) : std::move(sequences).error());
  }
}

// Drops what belongs to the old media, then installs `paths` as the new inputs. The background
// threads have to end before the fields are cleared, or a late one could still be working for
// media that is already gone.
void reset_editor(AppState& s, std::vector<fs::path> paths) {
  // Probe, scrub and IN/OUT threads cancelled and waited for, ids advanced.
  reset_mode_transients(s);
  s.jobs.probe.running = false;
  FormRecord& f = s.form;
  PreviewRecord& p = s.preview;
  f.edit_assets.reset();
  p.player_frame.reset();
  // Whatever comes next is no longer the fetched reference.
  p.reference_edit_source.reset();
  p.reference_editor_media.reset();
  p.edit_media.reset();
  p.range_frames.reset();
  p.preview_frame.reset();
  s.jobs.range_request.reset();
  p.dense_preview.loaded.reset();
  stop_player(s);
  f.output_target.reset();
  f.output_target_chosen = false;
  // A new empty list is swapped in rather than the old one emptied, so code still holding the old
  // shared pointer keeps valid data.
  p.filmstrip_frames = std::make_shared<const std::vector<ImageHandle>>();
  p.waveform_peaks = std::make_shared<const std::vector<float>>();
  f.selected_scene.reset();
  f.scenes.clear();
  f.checked_scenes.clear();
  f.scene_export_scope = "selected_range";
  f.inputs.clear();
  for (fs::path& path : paths) f.inputs.push_back(InputItem{std::move(path)});
}

// The list with `added` appended where not present yet, order kept.
std::vector<fs::path> merged_inputs(const AppState& s, const std::vector<fs::path>& added) {
  std::vector<fs::path> out;
  for (const InputItem& item : s.form.inputs) out.push_back(item.path);
  // The search covers `out` as it grows, so repeats within `added` are dropped too: [a, b] plus
  // [b, c, c] gives [a, b, c]. Paths are compared as written, not resolved on disk, so two
  // spellings of one file can both stay.
  for (const fs::path& p : added)
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  return out;
}

}  // namespace

Result<Task> handle_library_drag_started(AppState& s, msg::LibraryDragStarted& m) {
  services(s).stop_library_preview(s);
  task_item::DragOut drag;
  drag.path = std::move(m.path);
  // Turns the outcome of the drag into a message, which brings it back to
  // handle_drag_out_finished.
  drag.result = [](std::optional<std::string> error, bool handed_over) -> Message {
    return msg::DragOutFinished{std::move(error), handed_over};
  };
  return Task::of(std::move(drag));
}

Result<Task> handle_drag_out_finished(AppState& s, msg::DragOutFinished& m) {
  // An error takes precedence over a handover. With neither, the status line keeps its text.
  if (m.error) {
    set_status(s, std::move(*m.error));
  } else if (m.handed_over) {
    set_status(s, std::string(t::kHandedOver));
  }
  return Task::none();
}

Result<Task> handle_file_dropped(AppState& s, msg::FileDropped& m) {
  // The Library tab takes no files, so a drop there only ends the preview. This is tested before
  // the running job, so no wait notice appears on that tab.
  if (s.nav.tab == Tab::Library) {
    services(s).stop_library_preview(s);
    return Task::none();
  }
  if (job_running(s)) {
    set_status(s, std::string(t::kWaitForJob));
    return Task::none();
  }
  // MediaPicked replaces the whole list, so the present inputs have to be merged in first or the
  // drop would discard them.
  msg::MediaPicked next{merged_inputs(s, {std::move(m.path)})};
  return handle_media_picked(s, next);
}

Result<Task> handle_inputs_picked(AppState& s, msg::InputsPicked& m) {
  if (!m.paths) return Task::none();
  msg::MediaPicked next{merged_inputs(s, *m.paths)};
  return handle_media_picked(s, next);
}

Result<Task> handle_open_media_dialog(AppState& s, msg::OpenMediaDialog&) {
  return Task::of(media_dialog(s.settings.language));
}

Result<Task> handle_media_picked(AppState& s, msg::MediaPicked& m) {
  // A missing list changes nothing, while an empty list is a real one that clears the editor.
  // handle_reference_link_edited relies on that difference.
  if (!m.paths) return Task::none();
  reset_editor(s, std::move(*m.paths));
  FormRecord& f = s.form;
  // The first input decides for the whole list whether it is treated as stills or as video.
  const bool still = !f.inputs.empty() && is_still_image_path(f.inputs.front().path);
  if (!f.inputs.empty() && !still) {
    if (has_tools(s)) {
      // Set only when the tools are there to probe with; otherwise the flag stays false from
      // reset_editor and nothing waits for a result.
      s.jobs.probe.running = true;
      services(s).refresh_input_previews(s);
    }
  } else if (still && s.nav.active_mode == WorkflowMode::Convert) {
    group_still_images(s);
  }
  // Chosen after the grouping, which may have replaced the inputs. This overwrites the user's
  // kind, and the next line turns GIF into H.264, so a caller that wants to keep either must save
  // it beforehand.
  f.conversion_kind = image_input_default_kind(s);
  if (f.codec == Codec::Gif) f.codec = Codec::H264;
  if (f.conversion_kind == ConversionKind::MovAces ||
      f.conversion_kind == ConversionKind::AcesPng ||
      f.conversion_kind == ConversionKind::ExrExtract)
    apply_color_purpose(s);
  // Rounds up to whole pages: 10 inputs in 4 cells give (10 + 3) / 4 = 3 pages, so page 5 becomes
  // 2. The minimum of one cell avoids a division by zero, and the minimum of one page keeps `pages
  // - 1` from wrapping on an empty list.
  const std::size_t cells = std::max<std::size_t>(grid_cell_count(s), 1);
  const std::size_t pages = std::max<std::size_t>((f.inputs.size() + cells - 1) / cells, 1);
  f.grid_page = std::min(f.grid_page, pages - 1);
  services(s).start_input_thumbnails(s);
  return scroll_to_panel();
}

Result<Task> handle_timeline_dragged(AppState& s, msg::TimelineDragged& m) {
  std::string_view focus;
  switch (m.part) {
    case kTimelinePlayhead:
      focus = t::kPlayheadFocus;
      break;
    case kTimelineIn:
      focus = t::kInFocus;
      break;
    case kTimelineOut:
      focus = t::kOutFocus;
      break;
    default:
      return Task::none();
  }
  // fmin and fmax ignore a NaN operand, so without this test a NaN time would land on a limit as
  // if the user had dragged there.
  if (!std::isfinite(m.time)) return Task::none();
  // Without a known timing nothing moves, but the pressed handle still receives the focus.
  if (const auto assets = edit_timing(s)) {
    stop_player(s);
    double at = 0;
    if (m.part == kTimelinePlayhead) {
      at = clamp_playhead(*assets, m.time);
    } else if (m.part == kTimelineIn) {
      at = in_point(s, *assets, m.time);
      s.form.trim_start_text = six_decimals(at);
    } else {
      at = out_point(s, *assets, m.time);
      s.form.trim_end_text = six_decimals(at);
    }
    scrub_to(s, at);
  }
  return Task::of(task_item::FocusId{std::string(focus)});
}

Result<Task> handle_scene_strip_pressed(AppState& s, msg::SceneStripPressed& m) {
  // Guards the index below, since the strip may have been drawn before the scene list changed.
  if (m.scene >= s.form.scenes.size()) return Task::none();
  const Scene scene = s.form.scenes[static_cast<std::size_t>(m.scene)];
  s.form.trim_start_text = six_decimals(scene.start);
  s.form.trim_end_text = six_decimals(scene.end);
  stop_player(s);
  scrub_to(s, scene.start);
  return Task::none();
}

Result<Task> handle_split_scene(AppState& s, msg::SplitSceneAtPlayhead&) {
  const MediaInfo* media = selected_media(s);
  if (media == nullptr) return Task::none();
  // Splits at the playhead on the selected media's own frame rate, not that of the editing assets.
  // On failure the selection and the checks stay as they were.
  auto index = split_scene(s.form.scenes, s.preview.scrub_time, media->fps);
  if (!index) return fail(std::move(index).error());
  s.form.selected_scene = *index;
  check_every_scene(s);
  set_status(s, fmt::format(fmt::runtime(t::kSplit), s.form.scenes.size()));
  return Task::none();
}

Result<Task> handle_merge_scene(AppState& s, msg::MergeSelectedScene&) {
  // Merging needs a selected scene; the index that comes back replaces the selection, because the
  // old one may no longer fit the shorter list.
  if (!s.form.selected_scene) return Task::none();
  auto index = merge_adjacent_scenes(s.form.scenes, *s.form.selected_scene);
  if (!index) return fail(std::move(index).error());
  s.form.selected_scene = *index;
  check_every_scene(s);
  set_status(s, fmt::format(fmt::runtime(t::kMerged), s.form.scenes.size()));
  return Task::none();
}

Result<Task> handle_clip_save_requested(AppState& s, msg::ClipSaveRequested&) {
  if (job_running(s)) return Task::none();
  const Codec codec = s.form.codec;
  const std::string extension = codec == Codec::ProRes || codec == Codec::ProResAlpha ? "mov"
                                : codec == Codec::Gif                                 ? "gif"
                                                                                      : "mp4";
  std::string name;
  // The unique clip name is preferred. If there is none, the name is built from the media, so
  // shot.mov with an MP4 codec is offered as shot_conv.mp4.
  if (auto unique = unique_clip_name(s); unique && unique->path.has_filename()) {
    name = text::lossy_utf8(unique->path.filename().string());
  } else {
    const MediaInfo* media = selected_media(s);
    const std::string stem = media != nullptr ? text::lossy_utf8(media->path.stem().string())
                                              : std::string(t::kDefaultStem);
    name = stem + "_conv." + extension;
  }
  std::optional<fs::path> folder;
  // A folder that cannot be resolved or does not exist is left out instead of failing the save
  // request.
  if (auto resolved = resolve_output_dir(s)) folder = existing_folder_or_none(*resolved);
  return Task::of(
      output_file_dialog(s.settings.language, {extension}, std::move(name), std::move(folder)));
}

Result<Task> handle_play_pause(AppState& s, msg::PlayPause&) {
  if (s.preview.playing) {
    stop_player(s);
    return Task::none();
  }
  const bool ranged = s.form.conversion_kind == ConversionKind::Clip || s.nav.tab == Tab::Reference;
  auto playback = services(s).start_preview_playback(s, ranged);
  // Returns before any preview state changes, so a failed start leaves the playhead and the scrub
  // results alone.
  if (!playback) return fail(std::move(playback).error());
  if (playback->notice) s.status.status_text = std::move(*playback->notice);
  s.preview.scrub_time = playback->start;
  ++s.jobs.scrub_request_id;
  // Every scrub result is stale until playback stops.
  s.jobs.scrub.cancel.set();
  s.preview.preview_player.reset();
  s.preview.preview_player = std::move(playback->player);
  // Set last, once the new player is in place.
  s.preview.playing = true;
  return Task::none();
}

Result<Task> handle_step_frame(AppState& s, msg::StepFrame& m) {
  const auto assets = edit_timing(s);
  if (!assets) return Task::none();
  stop_player(s);
  double next = s.preview.scrub_time + static_cast<double>(m.step) / assets->fps;
  // A zero step at a zero rate gives NaN, in which case the playhead stays put. Infinite results
  // need no test, since the clamp brings them to a limit.
  if (std::isnan(next)) next = s.preview.scrub_time;
  scrub_to(s, clamp_playhead(*assets, next));
  return Task::none();
}

Result<Task> handle_set_in_point(AppState& s, msg::SetInPoint&) {
  const auto assets = edit_timing(s);
  if (!assets) return Task::none();
  stop_player(s);
  s.form.trim_start_text = six_decimals(in_point(s, *assets, s.preview.scrub_time));
  // The playhead itself does not move here, so the range thumbnails are refreshed and no scrub is
  // started.
  services(s).start_range_thumbnails(s);
  return Task::none();
}

Result<Task> handle_set_out_point(AppState& s, msg::SetOutPoint&) {
  const auto assets = edit_timing(s);
  if (!assets) return Task::none();
  stop_player(s);
  s.form.trim_end_text = six_decimals(out_point(s, *assets, s.preview.scrub_time));
  services(s).start_range_thumbnails(s);
  return Task::none();
}

Result<Task> handle_reference_link_edited(AppState& s, msg::ReferenceLinkEdited& m) {
  std::string link(text::trim(m.text));
  // Compared after trimming, so added spaces at the ends do not reset the preview or the editor.
  if (link == s.form.reference_link_text) return Task::none();
  s.form.reference_link_text = link;
  services(s).set_reference_link(s.preview.reference_preview, link);
  s.status.status_text.clear();
  s.jobs.job_progress = 0;
  stop_player(s);
  // The editor is cleared only while it holds the fetched reference; media the user opened
  // survives an edit of the link. This has to be read before handle_media_picked, which resets it.
  if (!s.preview.reference_edit_source) return Task::none();
  // Saved because handle_media_picked picks a new kind and drops GIF; both are put back after the
  // call.
  const ConversionKind kind = s.form.conversion_kind;
  const Codec codec = s.form.codec;
  msg::MediaPicked cleared{std::vector<fs::path>{}};
  auto task = handle_media_picked(s, cleared);
  s.form.conversion_kind = kind;
  s.form.codec = codec;
  s.preview.scrub_time = 0;
  s.form.trim_start_text = std::string(t::kResetTime);
  s.form.trim_end_text = std::string(t::kResetTime);
  return task;
}

std::optional<std::filesystem::path> existing_folder_or_none(
    const std::optional<std::filesystem::path>& path) {
  if (!path || path->empty() || !file_ops::is_directory_nofollow(*path)) return std::nullopt;
  return path;
}

}  // namespace velk::shell
