/*
 * Runs messages against AppState: app_update checks the gates, records a label when a message
 * starts a job, then calls the routine that a compile-time table holds at the message's number. A
 * handler gives back a task for the run loop or a failure text. Worker results come in through the
 * Tick handler, which also advances the previews and players, releases a job request held for the
 * reference cache, and drains the background channel into the apply functions. Results tied to a
 * job are applied while the mode that started it is switched in. Handlers may call app_update
 * again, and such nested messages pass the same gates.
 */
#include "shell/app_update.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/clip_encode_job.hpp"
#include "shell/conversion_job.hpp"
#include "shell/diagnostics_actions.hpp"
#include "shell/edit_preview_jobs.hpp"
#include "shell/feedback_flow.hpp"
#include "shell/file_dialogs.hpp"
#include "shell/form_edits.hpp"
#include "shell/frame_jobs.hpp"
#include "shell/input_handlers.hpp"
#include "shell/library_actions.hpp"
#include "shell/output_paths.hpp"
#include "shell/reference_jobs.hpp"
#include "shell/settings_actions.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"
#include "shell/thumbnail_jobs.hpp"
#include "shell/tool_actions.hpp"
#include "shell/update_actions.hpp"

namespace velk::shell {

namespace {

// The number message_admitted compares with to let copying through on the Feedback tab while a
// gate is closed.
constexpr std::size_t kCopyText = msg::CopyText::kIndex;

// ---------------------------------------------------------------------------
// Handlers. A failure text becomes the status line.

const ShellServices& services(const AppState& s) { return *s.services; }

// Moves nothing itself: the handlers return this task and the scrolling is done when the task is
// carried out.
Task scroll_to_start(std::initializer_list<std::string_view> ids) {
  task_item::ScrollToStart item;
  for (std::string_view id : ids) item.ids.emplace_back(id);
  return Task::of(std::move(item));
}

HandlerResult on_focus_move(AppState&, msg::FocusMove& m) {
  if (m.backwards) return Task::of(task_item::FocusPrevious{});
  return Task::of(task_item::FocusNext{});
}

// Both fields must change together. step_inline_player looks only at the pointer, so a player left
// in place would still be asked for frames and would overwrite scrub_time on each tick even with
// playing off.
void stop_inline_player(AppState& s) {
  s.preview.playing = false;
  s.preview.preview_player.reset();
}

HandlerResult on_trim_start(AppState& s, msg::TrimStartEdited& m) {
  stop_inline_player(s);
  // Stored as typed, without a check; in_time_or_zero parses it later. The store comes before the
  // thumbnail start because that service receives only the state and must find the new text there.
  s.form.trim_start_text = std::move(m.text);
  services(s).start_range_thumbnails(s);
  return Task::none();
}

HandlerResult on_trim_end(AppState& s, msg::TrimEndEdited& m) {
  stop_inline_player(s);
  s.form.trim_end_text = std::move(m.text);
  services(s).start_range_thumbnails(s);
  return Task::none();
}

// Declared ahead because kHandlers takes its address, while the body has to follow the drain and
// step helpers it calls.
HandlerResult on_tick(AppState& s, msg::Tick&);

HandlerResult on_tab_selected(AppState& s, msg::TabSelected& m) {
  Tab tab{};
  // A byte that names no tab leaves the whole state as it is, without even a scroll.
  if (!tab_from_byte(m.tab, tab)) return Task::none();
  const ShellServices& svc = services(s);
  // Leaving the tab abandons a request still held for the reference cache. The running flag has to
  // go down with it: the Tick handler lowers it only while a request is held, so nothing there
  // would do so afterwards.
  if (tab != s.nav.tab && s.jobs.pending_followup != kFollowupNone) {
    s.jobs.pending_followup = kFollowupNone;
    svc.drop_preview_worker(s);
    s.jobs.job.running = false;
  }
  WorkflowMode mode{};
  // Only tabs that stand for a workflow mode enter here; on others the active mode and its form
  // stay as they were. nav.tab still holds the previous tab during the switch and changes only
  // below.
  if (workflow_mode_of(tab, mode)) {
    svc.switch_workflow_mode(s, mode);
    s.nav.form_mode = mode;
    svc.refresh_input_previews(s);
  }
  s.nav.tab = tab;
  s.library.library_selected_item.reset();
  s.library.library_menu_item.reset();
  svc.stop_library_preview(s);
  // When a held request was dropped above, this is the second call in one selection, so the
  // service must accept being called twice.
  if (tab != Tab::Reference) svc.drop_preview_worker(s);
  // The Library opens on its first page with an empty thumbnail map. Clearing has to come before
  // start_library_thumbnails, or it would discard what that call put there.
  if (tab == Tab::Library) {
    s.preview.library_thumbnails.clear();
    s.library.library_page = 0;
  }
  svc.start_library_thumbnails(s);
  svc.start_input_thumbnails(s);
  Task task;
  // Checks the tools on a visit to Settings while no health results are stored, unless a check or
  // a job is already running. The nested call can still be refused by the gates and then yields an
  // empty task.
  if (tab == Tab::Settings && s.tools.tool_health.empty() && !s.jobs.tool_check_running &&
      !job_running(s))
    task = app_update(s, msg::CheckTools{});
  task_item::ScrollToStart scroll;
  for (std::string_view id : kTabScrollIds) scroll.ids.emplace_back(id);
  // Appended after the assignment above, which replaces the whole task and would lose a scroll
  // added earlier.
  task.items.emplace_back(std::move(scroll));
  return task;
}

HandlerResult on_refresh_reference_link(AppState& s, msg::RefreshReferenceLink&) {
  services(s).refresh_reference_link(s.preview.reference_preview);
  return Task::none();
}

HandlerResult on_reference_section(AppState& s, msg::ReferencePanelSectionSelected& m) {
  s.nav.reference_panel_section = m.section;
  return scroll_to_start({"reference-settings"});
}

HandlerResult on_workflow_section(AppState& s, msg::WorkflowSettingsSectionSelected& m) {
  // Grid remembers its own section, so choosing one there does not change the section shown on the
  // other workflow tabs.
  if (s.nav.tab == Tab::Grid)
    s.nav.grid_settings_section = m.section;
  else
    s.nav.convert_settings_section = m.section;
  return scroll_to_start({"workflow-settings"});
}

HandlerResult on_settings_section(AppState& s, msg::SettingsSectionSelected& m) {
  s.nav.settings_section = m.section;
  return scroll_to_start({"settings-content"});
}

HandlerResult on_logs_view(AppState& s, msg::LogsViewSelected& m) {
  // Two views exist (0 work log, 1 error report); another byte changes nothing.
  if (m.view <= 1) s.nav.logs_view = m.view;
  return Task::none();
}

HandlerResult on_window_focus(AppState& s, msg::WindowFocusChanged& m) {
  s.jobs.window_focused = m.focused;
  // Losing focus closes the library menu and stops the preview. Regaining it only sets the flag;
  // the next tick then decides whether a preview may play again.
  if (!m.focused) {
    s.library.library_menu_item.reset();
    services(s).stop_library_preview(s);
  }
  return Task::none();
}

HandlerResult on_output_file_picked(AppState& s, msg::OutputFilePicked& m) {
  // A cancelled dialog arrives here too, with an empty path. operation_label_for tests the same
  // path, so a cancel writes no label.
  output_file_picked(s, std::move(m.path));
  return Task::none();
}

// The picked folder (or a cancel) comes back as OutputFolderPicked.
// The chosen files (or a cancel) come back as InputsPicked.
HandlerResult on_pick_input_files(AppState&, msg::PickInputFiles&) {
  return Task::of(input_files_dialog());
}

HandlerResult on_pick_output_folder(AppState& s, msg::PickOutputFolder&) {
  return Task::of(output_folder_dialog(s.settings.language));
}

HandlerResult on_reset_output_folder(AppState& s, msg::ResetOutputFolder&) {
  if (auto saved = reset_output_folder(s); !saved) return fail(std::move(saved).error());
  return Task::none();
}

HandlerResult on_clear_output_file(AppState& s, msg::ClearOutputFile&) {
  clear_output_file(s);
  return Task::none();
}

HandlerResult on_output_folder_picked(AppState& s, msg::OutputFolderPicked& m) {
  if (auto saved = output_folder_picked(s, std::move(m.path)); !saved) {
    return fail(std::move(saved).error());
  }
  return Task::none();
}

HandlerResult on_start_conversion(AppState& s, msg::StartConversion&) {
  return start_conversion(s);
}

HandlerResult on_start_clip_encode(AppState& s, msg::StartClipEncode&) {
  return start_clip_encode(s);
}

HandlerResult on_cancel_job(AppState& s, msg::CancelJob&) { return cancel_job(s); }

// Gives a message without any effect its entry in kHandlers, which the coverage check below
// demands of every message type.
template <class M>
HandlerResult no_effect(AppState&, M&) {
  return Task::none();
}

// Every message's handler, but the form edits (kFormEditMessages, one routine).
constexpr Registration kHandlers[] = {
    on<msg::FocusMove, on_focus_move>(),
    on<msg::TrimStartEdited, on_trim_start>(),
    on<msg::TrimEndEdited, on_trim_end>(),
    on<msg::Tick, on_tick>(),
    on<msg::TabSelected, on_tab_selected>(),
    on<msg::RefreshReferenceLink, on_refresh_reference_link>(),
    on<msg::ReferencePanelSectionSelected, on_reference_section>(),
    on<msg::WorkflowSettingsSectionSelected, on_workflow_section>(),
    on<msg::SettingsSectionSelected, on_settings_section>(),
    on<msg::LogsViewSelected, on_logs_view>(),
    on<msg::WindowFocusChanged, on_window_focus>(),
    on<msg::Ignored, no_effect<msg::Ignored>>(),
    on<msg::UpdateContinue, no_effect<msg::UpdateContinue>>(),
    on<msg::OutputFilePicked, on_output_file_picked>(),
    on<msg::PickInputFiles, on_pick_input_files>(),
    on<msg::PickOutputFolder, on_pick_output_folder>(),
    on<msg::ResetOutputFolder, on_reset_output_folder>(),
    on<msg::ClearOutputFile, on_clear_output_file>(),
    on<msg::OutputFolderPicked, on_output_folder_picked>(),
    on<msg::StartConversion, on_start_conversion>(),
    on<msg::StartClipEncode, on_start_clip_encode>(),
    on<msg::CancelJob, on_cancel_job>(),
    on<msg::ErrorReportingToggled, handle_error_reporting_toggled>(),
    on<msg::ThemeChosen, handle_theme_chosen>(),
    on<msg::OpenBackgroundImageDialog, handle_open_background_image_dialog>(),
    on<msg::BackgroundImagePicked, handle_background_image_picked>(),
    on<msg::BackgroundImageLoaded, handle_background_image_loaded>(),
    on<msg::BackgroundImageReset, handle_background_image_reset>(),
    on<msg::LanguageChosen, handle_language_chosen>(),
    on<msg::SaveDefaults, handle_save_defaults>(),
    on<msg::CleanUpdateCache, handle_clean_update_cache>(),
    on<msg::CheckUpdate, handle_check_update>(),
    on<msg::DownloadUpdate, handle_download_update>(),
    on<msg::PrepareInstall, handle_prepare_install>(),
    on<msg::PrepareRestore, handle_prepare_restore>(),
    on<msg::CancelUpdate, handle_cancel_update>(),
    on<msg::RepairTools, handle_repair_tools>(),
    on<msg::RollbackTools, handle_rollback_tools>(),
    on<msg::CheckTools, handle_check_tools>(),
    on<msg::CancelToolJob, handle_cancel_tool_job>(),
    on<msg::RevealOutput, handle_reveal_output>(),
    on<msg::OpenOutputFolder, handle_open_output_folder>(),
    on<msg::CopyText, handle_copy_text>(),
    on<msg::CopyGif, handle_copy_gif>(),
    on<msg::RevealPath, handle_reveal_path>(),
    on<msg::ClearLog, handle_clear_log>(),
    on<msg::SaveDiagnosticReport, handle_save_diagnostic_report>(),
    on<msg::DiagnosticSaved, handle_diagnostic_saved>(),
    on<msg::LibraryItemActivated, handle_library_item_activated>(),
    on<msg::LibraryMenuToggled, handle_library_menu_toggled>(),
    on<msg::LibraryMenuClosed, handle_library_menu_closed>(),
    on<msg::LibraryMenuAction, handle_library_menu_action>(),
    on<msg::LibraryPreviewToggled, handle_library_preview_toggled>(),
    on<msg::LibraryShowMissingToggled, handle_library_show_missing_toggled>(),
    on<msg::RemoveLibraryItem, handle_remove_library_item>(),
    on<msg::ClearLibrary, handle_clear_library>(),
    on<msg::UndoLibraryChange, handle_undo_library_change>(),
    on<msg::LibraryViewToggled, handle_library_view_toggled>(),
    on<msg::LibraryPageStep, handle_library_page_step>(),
    on<msg::PreviewFeedback, handle_preview_feedback>(),
    on<msg::EditFeedbackAgain, handle_edit_feedback_again>(),
    on<msg::SetFeedbackDescription, handle_set_feedback_description>(),
    on<msg::FeedbackDescriptionEdited, handle_feedback_description_edited>(),
    on<msg::FeedbackStepsEdited, handle_feedback_steps_edited>(),
    on<msg::FeedbackCategorySelected, handle_feedback_category_selected>(),
    on<msg::FeedbackAreaSelected, handle_feedback_area_selected>(),
    on<msg::FeedbackContactChanged, handle_feedback_contact_changed>(),
    on<msg::FeedbackDiagnosticsToggled, handle_feedback_diagnostics_toggled>(),
    on<msg::SetFeedbackSteps, handle_set_feedback_steps>(),
    on<msg::FeedbackConfirmToggled, handle_feedback_confirm_toggled>(),
    on<msg::SendFeedback, handle_send_feedback>(),
    on<msg::CancelFeedbackSend, handle_cancel_feedback_send>(),
    on<msg::LibraryDragStarted, handle_library_drag_started>(),
    on<msg::DragOutFinished, handle_drag_out_finished>(),
    on<msg::FileDropped, handle_file_dropped>(),
    on<msg::InputsPicked, handle_inputs_picked>(),
    on<msg::TimelineDragged, handle_timeline_dragged>(),
    on<msg::SceneStripPressed, handle_scene_strip_pressed>(),
    on<msg::SplitSceneAtPlayhead, handle_split_scene>(),
    on<msg::MergeSelectedScene, handle_merge_scene>(),
    on<msg::ClipSaveRequested, handle_clip_save_requested>(),
    on<msg::PlayPause, handle_play_pause>(),
    on<msg::StepFrame, handle_step_frame>(),
    on<msg::SetInPoint, handle_set_in_point>(),
    on<msg::SetOutPoint, handle_set_out_point>(),
    on<msg::OpenMediaDialog, handle_open_media_dialog>(),
    on<msg::MediaPicked, handle_media_picked>(),
    on<msg::ReferenceLinkEdited, handle_reference_link_edited>(),
    on<msg::LibraryTypeFilterChanged, handle_library_type_filter>(),
    on<msg::LibrarySearchChanged, handle_library_search>(),
    on<msg::ReferenceEditDownload, handle_reference_edit_download>(),
    on<msg::ReferenceSegmentExport, handle_reference_segment_export>(),
    on<msg::ReferenceEditAssets, handle_reference_edit_assets>(),
    on<msg::AnalyzeScenes, handle_analyze_scenes>(),
    on<msg::ExportScenes, handle_export_scenes>(),
    on<msg::StartDownload, handle_start_download>(),
};

// Every message number is registered exactly once, here or among the form edits.
consteval bool handlers_cover_every_message() {
  std::array<int, kMessageCount> seen{};
  for (const Registration& r : kHandlers) {
    // Tested before the number is used as an index, so a bad registration makes the check return
    // false instead of reading past the array.
    if (r.index >= kMessageCount) return false;
    ++seen[r.index];
  }
  for (std::size_t i : kFormEditMessages) {
    if (i >= kMessageCount) return false;
    ++seen[i];
  }
  // A count of 0 is a message nobody handles, which would leave a null pointer in the table; a
  // count of 2 is a message registered twice, where the later entry would silently replace the
  // earlier one.
  for (int n : seen)
    if (n != 1) return false;
  return true;
}
static_assert(handlers_cover_every_message());

// Indexed by message number. Slots start out null, but the assertion above proves that each one is
// filled, so app_update calls through the table without a null test.
constexpr std::array<Handler, kMessageCount> kHandlerTable = [] {
  std::array<Handler, kMessageCount> t{};
  for (const Registration& r : kHandlers) t[r.index] = r.handler;
  for (std::size_t i : kFormEditMessages) t[i] = &form_edit_update;
  return t;
}();

// ---------------------------------------------------------------------------
// Operation labels.

std::string mode_text(const AppState& s) { return std::string(mode_label(s.nav.active_mode)); }

std::string conversion_output_text(const AppState& s) {
  // image_format counts for VideoSequence alone. With the format set to Jpeg, a VideoSequence is
  // labelled "jpg", but AcesPng is still "PNG"; kinds not listed here show the codec.
  switch (s.form.conversion_kind) {
    case ConversionKind::VideoSequence:
      switch (s.form.image_format) {
        case ImageFormat::Jpeg:
          return "jpg";
        case ImageFormat::Exr:
          return "exr";
        default:
          return "png";
      }
    case ConversionKind::MovAces:
    case ConversionKind::ExrExtract:
      return "EXR";
    case ConversionKind::AcesPng:
      return "PNG";
    default:
      return std::string(codec_text(s.form.codec));
  }
}

std::string encode_label(const AppState& s) {
  // Grid has no conversion kind in its label, so a kind left in the form is not shown for it.
  if (s.nav.active_mode == WorkflowMode::Grid)
    return "Grid Maker · 그리드 영상 제작 · " + std::string(codec_text(s.form.codec));
  return mode_text(s) + " · " + std::string(conversion_kind_name(s.form.conversion_kind)) + " · " +
         conversion_output_text(s);
}

std::string download_label(const AppState& s) {
  static constexpr std::string_view kKnown[] = {"1080", "720",       "480",      "360",
                                                "best", "bestvideo", "bestaudio"};
  const std::string& q = s.form.quality_text;
  // Only listed values reach the label, so other text in the field never appears in it. For
  // example "720" gives "quality=720 · MP4 H.264 + AAC", while "999" gives "quality=unknown" with
  // the same kind.
  const bool known = std::find(std::begin(kKnown), std::end(kKnown), q) != std::end(kKnown);
  const std::string quality = known ? q : "unknown";
  const std::string kind = q == "bestaudio"   ? "MP3"
                           : q == "bestvideo" ? "MP4 H.264 · video only"
                                              : "MP4 H.264 + AAC";
  return "Reference · YouTube 다운로드 · quality=" + quality + " · " + kind;
}

// ---------------------------------------------------------------------------
// The tick.

void handle_job_event(AppState& s, ProgressEvent& event) {
  // The event belongs to the caller and is used up here: texts and paths are moved out of it, so
  // it must not be read again afterwards.
  if (auto* stage = std::get_if<event::Stage>(&event)) {
    busy_indicator_set_label(s.status, std::move(stage->text));
  } else if (auto* progress = std::get_if<event::Progress>(&event)) {
    // When the status card refuses the value, the whole event is dropped and no stored progress
    // changes either.
    if (!busy_set_progress(s.status, progress->fraction)) return;
    // The fold keeps 0..1; the card's own value stops at 0.999.
    const float f = std::clamp(progress->fraction, 0.0f, 1.0f);
    const std::uint8_t jm = s.nav.job_mode;
    // Progress is not a routed kind, so the shown mode is still in place and the target is chosen
    // here. A job started in another mode updates that mode's stored workspace, and is dropped if
    // there is none; otherwise the live job_progress is used.
    if (jm < kWorkflowModeCount && jm != static_cast<std::uint8_t>(s.nav.active_mode)) {
      auto it = s.nav.workspaces.find(static_cast<WorkflowMode>(jm));
      if (it != s.nav.workspaces.end()) it->second.progress = std::max(it->second.progress, f);
    } else {
      // The maximum keeps the value from falling: after 0.4, a report of 0.3 leaves 0.4. A new job
      // therefore needs the value put back to its start before its first report.
      s.jobs.job_progress = std::max(s.jobs.job_progress, f);
    }
  } else if (auto* log = std::get_if<event::Log>(&event)) {
    append_log(s, std::move(log->text));
  } else if (auto* finished = std::get_if<event::Finished>(&event)) {
    // Clears the flag and empties the thread slot before the outcome is applied. drain tests both
    // afterwards to learn whether the job is over. The join holds the GUI thread until the worker
    // function has returned.
    s.jobs.job.running = false;
    s.jobs.job.join();
    if (auto* text = std::get_if<std::string>(&finished->outcome)) {
      // Without a recorded label one is built from the mode and conversion kind. Finished is a
      // routed event, so when job_mode names a mode these are the values of the mode that started
      // the job.
      std::string label = s.status.operation_label.value_or(
          mode_text(s) + " · " + std::string(conversion_kind_name(s.form.conversion_kind)));
      // Copies the text, because the next line moves it away; swapping the two would store an
      // emptied string in the context.
      s.status.operation_context = std::make_pair(std::move(label), *text);
      set_job_status(s, std::move(*text));
    } else {
      apply_job_finished_path(s, std::move(std::get<fs::path>(finished->outcome)));
    }
  } else if (auto* output = std::get_if<event::OutputPath>(&event)) {
    apply_job_output_path(s, std::move(output->path));
  }
}

// JobHandle::begin advances the id with each run, so an event that an earlier run left in the
// queue carries a smaller number and is ignored.
bool id_matches(std::uint64_t id, const JobHandle& h) { return id == h.id; }

// Merges one lambda per event type into a single visitor. There is no catch-all, so a new kind of
// background event does not compile until it gets a case in handle_event.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Stale check and the shared fields, then the owner's handling.
void handle_event(AppState& s, BackgroundEvent& ev) {
  JobsRecord& j = s.jobs;
  // In the feedback and update cases that end a run, flags are lowered and the thread joined
  // before the apply function is called, so it finds the slot idle. A repeated final event then
  // fails the flag test.
  std::visit(Overloaded{
                 [&](bg::InputThumbnailReady& e) { apply_input_thumbnail(s, e); },
                 [&](bg::FeedbackSent& e) {
                   if (!id_matches(e.job_id, j.feedback) || !j.feedback.running) return;
                   j.feedback.running = false;
                   j.feedback.join();
                   apply_feedback_sent(s, e);
                 },
                 [&](bg::UpdateCacheCleaned& e) {
                   // Cleaning, preparing, downloading and checking share the one update slot, so
                   // the id separates their runs and the flags tell which kind is under way.
                   if (!id_matches(e.job_id, j.update) || !j.update_busy) return;
                   j.update_busy = j.update_cleaning = false;
                   j.update.join();
                   apply_update_cache_cleaned(s, e);
                 },
                 [&](bg::UpdatePrepared& e) {
                   // The lock is what closes the update gate in app_update. It is released whether
                   // the result is a success or a failure, since otherwise messages would stay
                   // blocked after a failed preparation.
                   if (!id_matches(e.job_id, j.update) || !j.app_update_lock) return;
                   j.update_busy = j.update_downloading = j.app_update_lock = false;
                   j.update.join();
                   apply_update_prepared(s, e);
                 },
                 [&](bg::UpdateDownloaded& e) {
                   if (!id_matches(e.job_id, j.update) || !j.update_downloading) return;
                   j.update_busy = j.update_downloading = false;
                   j.update.join();
                   apply_update_downloaded(s, e);
                 },
                 [&](bg::UpdateProgress& e) {
                   // Leaves flags and thread alone, as the run goes on. Progress that is read
                   // after UpdateDownloaded finds update_downloading lowered and is skipped.
                   if (!id_matches(e.job_id, j.update) || !j.update_downloading) return;
                   apply_update_progress(s, e);
                 },
                 [&](bg::UpdateChecked& e) {
                   if (!id_matches(e.job_id, j.update) || !j.update_busy) return;
                   j.update_busy = false;
                   j.update.join();
                   apply_update_checked(s, e);
                 },
                 [&](bg::ToolRepairFinished& e) {
                   // Only the stale check happens here. Unlike the update cases, the running flag
                   // and the thread of the tools slot are not touched, which leaves ending the run
                   // to the apply function.
                   if (!id_matches(e.job_id, j.tools) || !j.tool_repair_running) return;
                   apply_tool_repair_finished(s, e);
                 },
                 [&](bg::ToolRepairProgress& e) {
                   if (!id_matches(e.job_id, j.tools) || !j.tool_repair_running) return;
                   apply_tool_repair_progress(s, e);
                 },
                 [&](bg::ToolCheckFinished& e) {
                   if (!id_matches(e.job_id, j.tools) || !j.tool_check_running) return;
                   apply_tool_check_finished(s, e);
                 },
                 [&](bg::LibraryThumbnailReady& e) { apply_library_thumbnail(s, e); },
                 [&](bg::RangeFramesReady& e) { apply_range_frames(s, e); },
                 // These three carry no run id: the job gate admits one job at a
                 // time, so the one in the slot is the one that sent them.
                 [&](bg::ReferenceFetched& e) { apply_reference_fetched(s, e); },
                 [&](bg::EditAssetsReady& e) { apply_edit_assets_ready(s, e); },
                 [&](bg::SceneAnalysisFinished& e) { apply_scene_analysis(s, e); },
                 [&](bg::InputProbed& e) { apply_input_probed(s, e); },
                 [&](bg::ScrubFrameReady& e) { apply_scrub_frame(s, e); },
                 [&](bg::ScrubTileReady& e) { apply_scrub_tile(s, e); },
                 [&](bg::Job& e) { handle_job_event(s, e.event); },
                 [&](bg::ToolsFound& e) { apply_tools_found(s, e); },
             },
             ev);
}

// Kinds applied in the form of the mode that started the job.
bool routed(const BackgroundEvent& ev) {
  if (std::holds_alternative<bg::ReferenceFetched>(ev) ||
      std::holds_alternative<bg::EditAssetsReady>(ev) ||
      std::holds_alternative<bg::SceneAnalysisFinished>(ev))
    return true;
  // Of the job events only Finished and OutputPath are routed. Stage, Progress and Log are handled
  // with the shown mode in place, without switching modes back and forth.
  const auto* job = std::get_if<bg::Job>(&ev);
  if (job == nullptr) return false;
  return std::holds_alternative<event::Finished>(job->event) ||
         std::holds_alternative<event::OutputPath>(job->event);
}

void drain(AppState& s) {
  const ShellServices& svc = services(s);
  // Runs until the queue is empty, so events that arrive during the loop are handled in the same
  // tick.
  while (auto ev = s.bg_receiver.try_recv()) {
    // Remembered for each event, because applying one may change the mode or the tab.
    const WorkflowMode shown_mode = s.nav.active_mode;
    const Tab shown_tab = s.nav.tab;
    // Decided anew for each event, as a finished job can reset job_mode below. When job_mode names
    // no mode, the event is applied to whatever is shown.
    const bool route = routed(*ev) && s.nav.job_mode < kWorkflowModeCount;
    if (route) {
      // If a Grid job ends while another mode is shown, Grid is switched in, the result lands in
      // its form, and the shown mode returns afterwards. The cast to Tab needs every workflow mode
      // to have the same number as its tab.
      const auto mode = static_cast<WorkflowMode>(s.nav.job_mode);
      svc.switch_workflow_mode(s, mode);
      s.nav.tab = static_cast<Tab>(mode);
    }
    handle_event(s, *ev);
    if (route) {
      // Forgets the mode only once the slot is really empty. After an OutputPath the worker is
      // still stored, and if applying the event started another job the slot is taken again; in
      // both cases the mode is still needed.
      if (!s.jobs.job.running && !s.jobs.job.thread) s.nav.job_mode = kNoMode;
      const WorkflowMode in_effect = s.nav.active_mode;
      svc.switch_workflow_mode(s, shown_mode);
      s.nav.tab = shown_tab;
      // Previews need a refresh only if the event was applied in a different mode. For a job of
      // the shown mode nothing was swapped, so this is skipped.
      if (in_effect != shown_mode) svc.refresh_input_previews(s);
    }
  }
}

double in_time_or_zero(const AppState& s) {
  const bool uses_in = s.form.conversion_kind == ConversionKind::Clip ||
                       s.preview.reference_editor_media.has_value();
  // The IN text counts only for a Clip or with reference media in the editor; otherwise playback
  // goes back to 0.
  if (!uses_in) return 0;
  auto v = text::parse_decimal(text::trim(s.form.trim_start_text));
  // Text that is no number, is not finite or is negative counts as 0: " 3.5 " gives 3.5 after
  // trimming, "-2" gives 0.
  if (!v || !std::isfinite(*v) || *v < 0) return 0;
  return *v;
}

void step_inline_player(AppState& s) {
  PreviewPlayer* player = s.preview.preview_player.get();
  if (player == nullptr) return;
  // A tick may bring no new frame; the last one then stays on screen while the position is still
  // updated.
  if (auto frame = player->next_frame()) s.preview.player_frame = std::move(*frame);
  s.preview.scrub_time = player->position();
  // A decoder problem is only reported. Playback ends through finished() alone.
  if (auto problem = player->decoder_problem()) set_status(s, std::move(*problem));
  if (player->finished()) {
    s.preview.playing = false;
    // Destroys the object behind the raw pointer above, so player must not be used after this
    // line.
    s.preview.preview_player.reset();
    s.preview.scrub_time = in_time_or_zero(s);
    // Advanced before the job is started, so that the new request has its own number; scrub
    // results carry a request id to tell them from those of earlier requests.
    ++s.jobs.scrub_request_id;
    services(s).start_scrub_thumbnail_job(s);
  }
}

void step_update_records(AppState& s) {
  const ShellServices& svc = services(s);
  if (s.update.update_ack_pending) {
    // Lowered before the check, so the verification is tried at most once for each time the flag
    // is raised, whatever the outcome.
    s.update.update_ack_pending = false;
    if (store_of(s) != nullptr && has_tools(s)) {
      if (auto r = svc.verify_restarted_app(); !r)
        set_status(s, std::string(app_update_text::kStartCheckFailedPrefix) + r.error());
    }
  }
  if (s.update.install_intent_pending) {
    if (const state::StateStore* store = store_of(s)) {
      if (auto app = svc.current_app_bundle()) {
        auto record = svc.read_update_intent(store->folder, *app);
        // A read failure, an absent record and the status "intent" all mean the same here: keep
        // waiting and look again on the next tick.
        if (record && record->has_value() && (*record)->status != "intent") {
          s.update.install_intent_pending = false;
          // Must precede the move on the next line, which takes the record's contents.
          s.update.update_status_text = (*record)->result_text;
          s.update.install_record = std::move(**record);
        }
      }
    }
    // Ends the polling once the deadline has passed, without a message, so a record that never
    // leaves "intent" is not read forever.
    if (svc.now() > s.update.intent_deadline) s.update.install_intent_pending = false;
  }
}

HandlerResult on_tick(AppState& s, msg::Tick&) {
  const ShellServices& svc = services(s);
  // 1. The library inline preview.
  if (has_tools(s)) {
    // Stays null when nothing is shown, the thumbnail is absent or it has no media info. It points
    // into library_thumbnails, so it is good only for the call below and must not be kept.
    const MediaInfo* info = nullptr;
    if (const auto& shown = s.preview.library_preview.shown) {
      auto it = s.preview.library_thumbnails.find(*shown);
      if (it != s.preview.library_thumbnails.end() && it->second.info) info = &*it->second.info;
    }
    // The preview is allowed only on a focused Library tab with no menu open and no job or probe
    // running. The service is called with false as well, so it learns when a condition ends.
    const bool allowed = s.nav.tab == Tab::Library && s.jobs.window_focused &&
                         !s.library.library_menu_item && !job_running(s) && !s.jobs.probe.running;
    svc.update_inline_preview(s, info, allowed);
  }
  // 2, 3. The reference source cache.
  svc.sync_background_source_cache(s);
  if (has_tools(s)) svc.drive_background_cache(s);
  // 4. A job request that waited for the cache.
  const auto& request = s.preview.reference_cache_request;
  // A finished request counts only if it equals the current one. If the request changed from A to
  // B, the end of A does not release a job that waits for B.
  const bool cache_settled = !request || (s.preview.finished_cache_request &&
                                          *s.preview.finished_cache_request == *request);
  if (cache_settled && s.jobs.pending_followup != kFollowupNone) {
    // Copied and cleared before the message is sent again, or the next tick would repeat it. The
    // running flag goes down too, because the nested call passes the job gate and the held request
    // must not block itself.
    const std::uint8_t followup = s.jobs.pending_followup;
    s.jobs.pending_followup = kFollowupNone;
    s.jobs.job.running = false;
    // Returns at once with the job's task, so the remaining steps, including the drain, wait for
    // the next tick.
    if (followup == kFollowupSegment) return app_update(s, msg::ReferenceSegmentExport{});
    if (followup == kFollowupScenes) return app_update(s, msg::ExportScenes{});
  }
  // 5, 6. Workspace previews and the reference link preview.
  svc.poll_workspace_previews(s);
  if (svc.start_preview_fetches(s.preview.reference_preview)) {
    if (const auto& error = s.preview.reference_preview.metadata_error)
      s.status.operation_context =
          std::make_pair(std::string(app_update_text::kReferenceMetadataContext), *error);
  }
  // 7. The dense preview build (log only).
  if (auto done = svc.poll_dense_preview(s)) {
    // The outer test says whether there is anything to report, this one whether the build
    // succeeded.
    if (*done)
      append_log(s, std::string(app_update_text::kDensePreviewReady));
    else
      append_log(s, std::string(app_update_text::kDensePreviewFailedPrefix) + done->error());
  }
  // 8, 9. Start-up acknowledgement and the install intent.
  step_update_records(s);
  // 10. Everything the workers sent.
  drain(s);
  // 11. The inline player.
  step_inline_player(s);
  return Task::none();
}

}  // namespace

// ---------------------------------------------------------------------------

bool message_admitted(bool update_lock, bool job_is_running, Tab tab, std::size_t variant) {
  // Comes first because the number is used as an index later. It also stops the index of a
  // valueless variant, which is the largest std::size_t.
  if (variant >= kMessageCount) return false;
  // A bypass message passes even when both flags are set. The others must pass each gate whose
  // flag is up, so with a lock and a running job being listed for one gate is not enough.
  if (gate_bypass().test(variant)) return true;
  if (variant == kCopyText && tab == Tab::Feedback) return true;
  if (update_lock && !update_gate_passes().test(variant)) return false;
  if (job_is_running && !job_gate_passes().test(variant)) return false;
  return true;
}

std::optional<std::string> operation_label_for(const AppState& s, const Message& m) {
  // Works only from the state and the message, before the handler runs, so the label shows the
  // form as it was when the job was asked for.
  switch (m.index()) {
    case msg::ReferenceEditDownload::kIndex:
      return "Reference · YouTube 편집용 다운로드 · quality=1080 · MP4 H.264 + AAC";
    case msg::ReferenceSegmentExport::kIndex:
      return "Reference · 구간 내보내기 · " + std::string(codec_text(s.form.codec));
    case msg::ReferenceEditAssets::kIndex:
      return "Reference · 편집 프리뷰 준비";
    case msg::OutputFilePicked::kIndex:
      // A cancelled dialog starts nothing, so the label and context of the previous operation
      // stay.
      if (!std::get<msg::OutputFilePicked>(m).path) return std::nullopt;
      return encode_label(s);
    case msg::StartClipEncode::kIndex:
    case msg::StartConversion::kIndex:
      return encode_label(s);
    case msg::AnalyzeScenes::kIndex:
      return mode_text(s) + " · 씬 분석";
    case msg::ExportScenes::kIndex:
      return mode_text(s) + " · 씬 일괄 내보내기 · " +
             (s.form.scene_batch_gif ? "GIF" : "H.264 MP4");
    case msg::StartDownload::kIndex:
      return download_label(s);
    default:
      return std::nullopt;
  }
}

// Owns the message by value; handlers receive a reference and may move texts and paths out of it.
Task app_update(AppState& s, Message m) {
  const std::size_t variant = m.index();
  // A refused message is dropped, not queued: no status text appears and the label stays
  // untouched.
  if (!message_admitted(s.jobs.app_update_lock, job_running(s), s.nav.tab, variant))
    return Task::none();
  // Written after the gates, so a refused start cannot overwrite the running job's label, and
  // before the handler, which may already read it. It stays even if the handler then fails.
  if (auto label = operation_label_for(s, m)) {
    s.status.operation_label = std::move(*label);
    s.status.operation_context.reset();
    reset_feedback_draft(s);
  }
  HandlerResult result = kHandlerTable[variant](s, m);
  // Only the task is lost on failure. Changes the handler made to the state before it failed are
  // not undone.
  if (!result) {
    set_status(s, std::move(result).error());
    return Task::none();
  }
  return std::move(*result);
}

}  // namespace velk::shell
