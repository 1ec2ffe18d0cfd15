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

constexpr std::size_t kCopyText = msg::CopyText::kIndex;

// ---------------------------------------------------------------------------
// The messages whose handlers later desktop work provides (none left).
constexpr std::array<StubbedMessage, 0> kStubbed{};

// The messages this module handles itself.
constexpr std::size_t kOwned[] = {
    3, 15, 22, 28, 29, 46, 47, 51, 52, 53, 54, 84, 86, 87, 88, 89, 97, 131, 132,
    // conversion and clip-encode jobs
    43, 44, 79,
    // settings, app update, media tools
    120, 124, 126, 127, 128, 129, 130, 133, 134, 135, 136, 139, 140, 141, 142, 143, 144, 151,
    // logs, clipboard, diagnostics report, open and reveal
    45, 92, 105, 106, 107, 108, 109, 125,
    // library actions
    91, 93, 94, 95, 96, 98, 99, 100, 101, 103, 104,
    // feedback
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 121, 122, 123,
    // inputs and the clip editor
    0, 1, 2, 4, 14, 17, 18, 19, 21, 24, 25, 26, 27, 49, 50, 82,
    // library thumbnails
    102, 145,
    // reference jobs
    11, 12, 13, 74, 75, 90};

// Every message number is either stubbed or owned, exactly once.
consteval bool handler_tables_cover_every_message() {
  std::array<int, kMessageCount> seen{};
  std::size_t previous = 0;
  bool first = true;
  for (const StubbedMessage& s : kStubbed) {
    if (s.index >= kMessageCount || (!first && s.index <= previous)) return false;
    previous = s.index;
    first = false;
    ++seen[s.index];
  }
  for (std::size_t i : kOwned) {
    if (i >= kMessageCount) return false;
    ++seen[i];
  }
  for (std::size_t i : kFormEditMessages) {
    if (i >= kMessageCount) return false;
    ++seen[i];
  }
  for (int n : seen)
    if (n != 1) return false;
  return true;
}
static_assert(handler_tables_cover_every_message());

// ---------------------------------------------------------------------------
// Handlers. A failure text becomes the status line.

using HandlerResult = Result<Task>;
using Handler = HandlerResult (*)(AppState&, Message&);

const ShellServices& services(const AppState& s) { return *s.services; }

Task scroll_to_start(std::initializer_list<std::string_view> ids) {
  task_item::ScrollToStart item;
  for (std::string_view id : ids) item.ids.emplace_back(id);
  return Task::of(std::move(item));
}

HandlerResult on_focus_move(AppState&, msg::FocusMove& m) {
  if (m.backwards) return Task::of(task_item::FocusPrevious{});
  return Task::of(task_item::FocusNext{});
}

void stop_inline_player(AppState& s) {
  s.preview.playing = false;
  s.preview.preview_player.reset();
}

HandlerResult on_trim_start(AppState& s, msg::TrimStartEdited& m) {
  stop_inline_player(s);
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

HandlerResult on_tick(AppState& s, msg::Tick&);

HandlerResult on_tab_selected(AppState& s, msg::TabSelected& m) {
  Tab tab{};
  if (!tab_from_byte(m.tab, tab)) return Task::none();
  const ShellServices& svc = services(s);
  if (tab != s.nav.tab && s.jobs.pending_followup != kFollowupNone) {
    s.jobs.pending_followup = kFollowupNone;
    svc.drop_preview_worker(s);
    s.jobs.job.running = false;
  }
  WorkflowMode mode{};
  if (workflow_mode_of(tab, mode)) {
    svc.switch_workflow_mode(s, mode);
    s.nav.form_mode = mode;
    svc.refresh_input_previews(s);
  }
  s.nav.tab = tab;
  s.library.library_selected_item.reset();
  s.library.library_menu_item.reset();
  svc.stop_library_preview(s);
  if (tab != Tab::Reference) svc.drop_preview_worker(s);
  if (tab == Tab::Library) {
    s.preview.library_thumbnails.clear();
    s.library.library_page = 0;
  }
  svc.start_library_thumbnails(s);
  svc.start_input_thumbnails(s);
  Task task;
  if (tab == Tab::Settings && s.tools.tool_health.empty() && !s.jobs.tool_check_running &&
      !job_running(s))
    task = app_update(s, msg::CheckTools{});
  task_item::ScrollToStart scroll;
  for (std::string_view id : kTabScrollIds) scroll.ids.emplace_back(id);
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
  if (!m.focused) {
    s.library.library_menu_item.reset();
    services(s).stop_library_preview(s);
  }
  return Task::none();
}

HandlerResult on_output_file_picked(AppState& s, msg::OutputFilePicked& m) {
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

template <class M>
HandlerResult no_effect(AppState&, M&) {
  return Task::none();
}

template <class M, HandlerResult (*F)(AppState&, M&)>
HandlerResult thunk(AppState& s, Message& m) {
  return F(s, *std::get_if<M>(&m));
}

HandlerResult stub(AppState& s, Message& m) { return services(s).pending_handler(s, m); }

template <class M, HandlerResult (*F)(AppState&, M&)>
void own(std::array<Handler, kMessageCount>& table) {
  table[M::kIndex] = &thunk<M, F>;
}

const std::array<Handler, kMessageCount>& handler_table() {
  static const std::array<Handler, kMessageCount> table = [] {
    std::array<Handler, kMessageCount> t{};
    t.fill(&stub);
    own<msg::FocusMove, on_focus_move>(t);
    own<msg::TrimStartEdited, on_trim_start>(t);
    own<msg::TrimEndEdited, on_trim_end>(t);
    own<msg::Tick, on_tick>(t);
    own<msg::TabSelected, on_tab_selected>(t);
    own<msg::RefreshReferenceLink, on_refresh_reference_link>(t);
    own<msg::ReferencePanelSectionSelected, on_reference_section>(t);
    own<msg::WorkflowSettingsSectionSelected, on_workflow_section>(t);
    own<msg::SettingsSectionSelected, on_settings_section>(t);
    own<msg::LogsViewSelected, on_logs_view>(t);
    own<msg::WindowFocusChanged, on_window_focus>(t);
    own<msg::Ignored, no_effect<msg::Ignored>>(t);
    own<msg::UpdateContinue, no_effect<msg::UpdateContinue>>(t);
    own<msg::OutputFilePicked, on_output_file_picked>(t);
    own<msg::PickInputFiles, on_pick_input_files>(t);
    own<msg::PickOutputFolder, on_pick_output_folder>(t);
    own<msg::ResetOutputFolder, on_reset_output_folder>(t);
    own<msg::ClearOutputFile, on_clear_output_file>(t);
    own<msg::OutputFolderPicked, on_output_folder_picked>(t);
    own<msg::StartConversion, on_start_conversion>(t);
    own<msg::StartClipEncode, on_start_clip_encode>(t);
    own<msg::CancelJob, on_cancel_job>(t);
    own<msg::ErrorReportingToggled, handle_error_reporting_toggled>(t);
    own<msg::ThemeChosen, handle_theme_chosen>(t);
    own<msg::OpenBackgroundImageDialog, handle_open_background_image_dialog>(t);
    own<msg::BackgroundImagePicked, handle_background_image_picked>(t);
    own<msg::BackgroundImageLoaded, handle_background_image_loaded>(t);
    own<msg::BackgroundImageReset, handle_background_image_reset>(t);
    own<msg::LanguageChosen, handle_language_chosen>(t);
    own<msg::SaveDefaults, handle_save_defaults>(t);
    own<msg::CleanUpdateCache, handle_clean_update_cache>(t);
    own<msg::CheckUpdate, handle_check_update>(t);
    own<msg::DownloadUpdate, handle_download_update>(t);
    own<msg::PrepareInstall, handle_prepare_install>(t);
    own<msg::PrepareRestore, handle_prepare_restore>(t);
    own<msg::CancelUpdate, handle_cancel_update>(t);
    own<msg::RepairTools, handle_repair_tools>(t);
    own<msg::RollbackTools, handle_rollback_tools>(t);
    own<msg::CheckTools, handle_check_tools>(t);
    own<msg::CancelToolJob, handle_cancel_tool_job>(t);
    own<msg::RevealOutput, handle_reveal_output>(t);
    own<msg::OpenOutputFolder, handle_open_output_folder>(t);
    own<msg::CopyText, handle_copy_text>(t);
    own<msg::CopyGif, handle_copy_gif>(t);
    own<msg::RevealPath, handle_reveal_path>(t);
    own<msg::ClearLog, handle_clear_log>(t);
    own<msg::SaveDiagnosticReport, handle_save_diagnostic_report>(t);
    own<msg::DiagnosticSaved, handle_diagnostic_saved>(t);
    own<msg::LibraryItemActivated, handle_library_item_activated>(t);
    own<msg::LibraryMenuToggled, handle_library_menu_toggled>(t);
    own<msg::LibraryMenuClosed, handle_library_menu_closed>(t);
    own<msg::LibraryMenuAction, handle_library_menu_action>(t);
    own<msg::LibraryPreviewToggled, handle_library_preview_toggled>(t);
    own<msg::LibraryShowMissingToggled, handle_library_show_missing_toggled>(t);
    own<msg::RemoveLibraryItem, handle_remove_library_item>(t);
    own<msg::ClearLibrary, handle_clear_library>(t);
    own<msg::UndoLibraryChange, handle_undo_library_change>(t);
    own<msg::LibraryViewToggled, handle_library_view_toggled>(t);
    own<msg::LibraryPageStep, handle_library_page_step>(t);
    own<msg::PreviewFeedback, handle_preview_feedback>(t);
    own<msg::EditFeedbackAgain, handle_edit_feedback_again>(t);
    own<msg::SetFeedbackDescription, handle_set_feedback_description>(t);
    own<msg::FeedbackDescriptionEdited, handle_feedback_description_edited>(t);
    own<msg::FeedbackStepsEdited, handle_feedback_steps_edited>(t);
    own<msg::FeedbackCategorySelected, handle_feedback_category_selected>(t);
    own<msg::FeedbackAreaSelected, handle_feedback_area_selected>(t);
    own<msg::FeedbackContactChanged, handle_feedback_contact_changed>(t);
    own<msg::FeedbackDiagnosticsToggled, handle_feedback_diagnostics_toggled>(t);
    own<msg::SetFeedbackSteps, handle_set_feedback_steps>(t);
    own<msg::FeedbackConfirmToggled, handle_feedback_confirm_toggled>(t);
    own<msg::SendFeedback, handle_send_feedback>(t);
    own<msg::CancelFeedbackSend, handle_cancel_feedback_send>(t);
    own<msg::LibraryDragStarted, handle_library_drag_started>(t);
    own<msg::DragOutFinished, handle_drag_out_finished>(t);
    own<msg::FileDropped, handle_file_dropped>(t);
    own<msg::InputsPicked, handle_inputs_picked>(t);
    own<msg::TimelineDragged, handle_timeline_dragged>(t);
    own<msg::SceneStripPressed, handle_scene_strip_pressed>(t);
    own<msg::SplitSceneAtPlayhead, handle_split_scene>(t);
    own<msg::MergeSelectedScene, handle_merge_scene>(t);
    own<msg::ClipSaveRequested, handle_clip_save_requested>(t);
    own<msg::PlayPause, handle_play_pause>(t);
    own<msg::StepFrame, handle_step_frame>(t);
    own<msg::SetInPoint, handle_set_in_point>(t);
    own<msg::SetOutPoint, handle_set_out_point>(t);
    own<msg::OpenMediaDialog, handle_open_media_dialog>(t);
    own<msg::MediaPicked, handle_media_picked>(t);
    own<msg::ReferenceLinkEdited, handle_reference_link_edited>(t);
    own<msg::LibraryTypeFilterChanged, handle_library_type_filter>(t);
    own<msg::LibrarySearchChanged, handle_library_search>(t);
    own<msg::ReferenceEditDownload, handle_reference_edit_download>(t);
    own<msg::ReferenceSegmentExport, handle_reference_segment_export>(t);
    own<msg::ReferenceEditAssets, handle_reference_edit_assets>(t);
    own<msg::AnalyzeScenes, handle_analyze_scenes>(t);
    own<msg::ExportScenes, handle_export_scenes>(t);
    own<msg::StartDownload, handle_start_download>(t);
    for (std::size_t i : kFormEditMessages) t[i] = &form_edit_update;
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------
// Operation labels.

std::string mode_text(const AppState& s) { return std::string(mode_label(s.nav.active_mode)); }

std::string conversion_output_text(const AppState& s) {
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
  if (s.nav.active_mode == WorkflowMode::Grid)
    return "Grid Maker · 그리드 영상 제작 · " + std::string(codec_text(s.form.codec));
  return mode_text(s) + " · " + std::string(conversion_kind_name(s.form.conversion_kind)) + " · " +
         conversion_output_text(s);
}

std::string download_label(const AppState& s) {
  static constexpr std::string_view kKnown[] = {"1080", "720",       "480",      "360",
                                                "best", "bestvideo", "bestaudio"};
  const std::string& q = s.form.quality_text;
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
  if (auto* stage = std::get_if<event::Stage>(&event)) {
    busy_indicator_set_label(s.status, std::move(stage->text));
  } else if (auto* progress = std::get_if<event::Progress>(&event)) {
    if (!busy_set_progress(s.status, progress->fraction)) return;
    // The fold keeps 0..1; the card's own value stops at 0.999.
    const float f = std::clamp(progress->fraction, 0.0f, 1.0f);
    const std::uint8_t jm = s.nav.job_mode;
    if (jm < kWorkflowModeCount && jm != static_cast<std::uint8_t>(s.nav.active_mode)) {
      auto it = s.nav.workspaces.find(static_cast<WorkflowMode>(jm));
      if (it != s.nav.workspaces.end()) it->second.progress = std::max(it->second.progress, f);
    } else {
      s.jobs.job_progress = std::max(s.jobs.job_progress, f);
    }
  } else if (auto* log = std::get_if<event::Log>(&event)) {
    append_log(s, std::move(log->text));
  } else if (auto* finished = std::get_if<event::Finished>(&event)) {
    s.jobs.job.running = false;
    s.jobs.job.join();
    if (auto* text = std::get_if<std::string>(&finished->outcome)) {
      std::string label = s.status.operation_label.value_or(
          mode_text(s) + " · " + std::string(conversion_kind_name(s.form.conversion_kind)));
      s.status.operation_context = std::make_pair(std::move(label), *text);
      set_job_status(s, std::move(*text));
    } else {
      apply_job_finished_path(s, std::move(std::get<fs::path>(finished->outcome)));
    }
  } else if (auto* output = std::get_if<event::OutputPath>(&event)) {
    apply_job_output_path(s, std::move(output->path));
  }
}

bool id_matches(std::uint64_t id, const JobHandle& h) { return id == h.id; }

// Stale check and the shared fields, then the owner's handling.
void handle_event(AppState& s, BackgroundEvent& ev) {
  JobsRecord& j = s.jobs;
  switch (ev.index()) {
    case 0:
      apply_input_thumbnail(s, std::get<0>(ev));
      return;
    case 1: {
      auto& e = std::get<1>(ev);
      if (!id_matches(e.job_id, j.feedback) || !j.feedback.running) return;
      j.feedback.running = false;
      j.feedback.join();
      apply_feedback_sent(s, e);
      return;
    }
    case 2: {
      auto& e = std::get<2>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_busy) return;
      j.update_busy = j.update_cleaning = false;
      j.update.join();
      apply_update_cache_cleaned(s, e);
      return;
    }
    case 3: {
      auto& e = std::get<3>(ev);
      if (!id_matches(e.job_id, j.update) || !j.app_update_lock) return;
      j.update_busy = j.update_downloading = j.app_update_lock = false;
      j.update.join();
      apply_update_prepared(s, e);
      return;
    }
    case 4: {
      auto& e = std::get<4>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_downloading) return;
      j.update_busy = j.update_downloading = false;
      j.update.join();
      apply_update_downloaded(s, e);
      return;
    }
    case 5: {
      auto& e = std::get<5>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_downloading) return;
      apply_update_progress(s, e);
      return;
    }
    case 6: {
      auto& e = std::get<6>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_busy) return;
      j.update_busy = false;
      j.update.join();
      apply_update_checked(s, e);
      return;
    }
    case 7: {
      auto& e = std::get<7>(ev);
      if (!id_matches(e.job_id, j.tools) || !j.tool_repair_running) return;
      apply_tool_repair_finished(s, e);
      return;
    }
    case 8: {
      auto& e = std::get<8>(ev);
      if (!id_matches(e.job_id, j.tools) || !j.tool_repair_running) return;
      apply_tool_repair_progress(s, e);
      return;
    }
    case 9: {
      auto& e = std::get<9>(ev);
      if (!id_matches(e.job_id, j.tools) || !j.tool_check_running) return;
      apply_tool_check_finished(s, e);
      return;
    }
    case 10:
      apply_library_thumbnail(s, std::get<10>(ev));
      return;
    case 11:
      apply_range_frames(s, std::get<11>(ev));
      return;
    // Kinds 12, 13 and 18 carry no run id: the job gate admits one job at a
    // time, so the one in the slot is the one that sent them.
    case 12:
      apply_reference_fetched(s, std::get<12>(ev));
      return;
    case 13:
      apply_edit_assets_ready(s, std::get<13>(ev));
      return;
    case 18:
      apply_scene_analysis(s, std::get<18>(ev));
      return;
    case 14:
      apply_input_probed(s, std::get<14>(ev));
      return;
    case 15:
      apply_scrub_frame(s, std::get<15>(ev));
      return;
    case 16:
      apply_scrub_tile(s, std::get<16>(ev));
      return;
    case 17:
      handle_job_event(s, std::get<17>(ev).event);
      return;
    default:
      return;
  }
}

// Kinds applied in the form of the mode that started the job.
bool routed(const BackgroundEvent& ev) {
  const std::size_t k = ev.index();
  if (k == 12 || k == 13 || k == 18) return true;
  if (k != 17) return false;
  const ProgressEvent& e = std::get<17>(ev).event;
  return std::holds_alternative<event::Finished>(e) || std::holds_alternative<event::OutputPath>(e);
}

void drain(AppState& s) {
  const ShellServices& svc = services(s);
  while (auto ev = s.bg_receiver.try_recv()) {
    const WorkflowMode shown_mode = s.nav.active_mode;
    const Tab shown_tab = s.nav.tab;
    const bool route = routed(*ev) && s.nav.job_mode < kWorkflowModeCount;
    if (route) {
      const auto mode = static_cast<WorkflowMode>(s.nav.job_mode);
      svc.switch_workflow_mode(s, mode);
      s.nav.tab = static_cast<Tab>(mode);
    }
    handle_event(s, *ev);
    if (route) {
      if (!s.jobs.job.running && !s.jobs.job.thread) s.nav.job_mode = kNoMode;
      const WorkflowMode in_effect = s.nav.active_mode;
      svc.switch_workflow_mode(s, shown_mode);
      s.nav.tab = shown_tab;
      if (in_effect != shown_mode) svc.refresh_input_previews(s);
    }
  }
}

double in_time_or_zero(const AppState& s) {
  const bool uses_in = s.form.conversion_kind == ConversionKind::Clip ||
                       s.preview.reference_editor_media.has_value();
  if (!uses_in) return 0;
  auto v = text::parse_decimal(text::trim(s.form.trim_start_text));
  if (!v || !std::isfinite(*v) || *v < 0) return 0;
  return *v;
}

void step_inline_player(AppState& s) {
  PreviewPlayer* player = s.preview.preview_player.get();
  if (player == nullptr) return;
  if (auto frame = player->next_frame()) s.preview.player_frame = std::move(*frame);
  s.preview.scrub_time = player->position();
  if (auto problem = player->decoder_problem()) set_status(s, std::move(*problem));
  if (player->finished()) {
    s.preview.playing = false;
    s.preview.preview_player.reset();
    s.preview.scrub_time = in_time_or_zero(s);
    ++s.jobs.scrub_request_id;
    services(s).start_scrub_thumbnail_job(s);
  }
}

void step_update_records(AppState& s) {
  const ShellServices& svc = services(s);
  if (s.update.update_ack_pending) {
    s.update.update_ack_pending = false;
    if (const state::StateStore* store = store_of(s); store != nullptr && has_tools(s)) {
      if (auto r = svc.verify_restarted_app(store->folder); !r)
        set_status(s, std::string(app_update_text::kStartCheckFailedPrefix) + r.error());
    }
  }
  if (s.update.install_intent_pending) {
    if (const state::StateStore* store = store_of(s)) {
      if (auto app = svc.current_app_bundle()) {
        auto record = svc.read_update_intent(store->folder, *app);
        if (record && record->has_value() && (*record)->status != "intent") {
          s.update.install_intent_pending = false;
          s.update.update_status_text = (*record)->result_text;
          s.update.install_record = std::move(**record);
        }
      }
    }
    if (svc.now() > s.update.intent_deadline) s.update.install_intent_pending = false;
  }
}

HandlerResult on_tick(AppState& s, msg::Tick&) {
  const ShellServices& svc = services(s);
  // 1. The library inline preview.
  if (has_tools(s)) {
    const MediaInfo* info = nullptr;
    if (const auto& shown = s.preview.library_preview.shown) {
      auto it = s.preview.library_thumbnails.find(*shown);
      if (it != s.preview.library_thumbnails.end() && it->second.info) info = &*it->second.info;
    }
    const bool allowed = s.nav.tab == Tab::Library && s.jobs.window_focused &&
                         !s.library.library_menu_item && !job_running(s) && !s.jobs.probe.running;
    svc.update_inline_preview(s, info, allowed);
  }
  // 2, 3. The reference source cache.
  svc.sync_background_source_cache(s);
  if (has_tools(s)) svc.drive_background_cache(s);
  // 4. A job request that waited for the cache.
  const auto& request = s.preview.reference_cache_request;
  const bool cache_settled = !request || (s.preview.finished_cache_request &&
                                          *s.preview.finished_cache_request == *request);
  if (cache_settled && s.jobs.pending_followup != kFollowupNone) {
    const std::uint8_t followup = s.jobs.pending_followup;
    s.jobs.pending_followup = kFollowupNone;
    s.jobs.job.running = false;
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

std::span<const StubbedMessage> stubbed_messages() { return kStubbed; }

bool message_admitted(bool update_lock, bool job_is_running, Tab tab, std::size_t variant) {
  if (variant >= kMessageCount) return false;
  if (gate_bypass().test(variant)) return true;
  if (variant == kCopyText && tab == Tab::Feedback) return true;
  if (update_lock && !update_gate_passes().test(variant)) return false;
  if (job_is_running && !job_gate_passes().test(variant)) return false;
  return true;
}

std::optional<std::string> operation_label_for(const AppState& s, const Message& m) {
  switch (m.index()) {
    case msg::ReferenceEditDownload::kIndex:
      return "Reference · YouTube 편집용 다운로드 · quality=1080 · MP4 H.264 + AAC";
    case msg::ReferenceSegmentExport::kIndex:
      return "Reference · 구간 내보내기 · " + std::string(codec_text(s.form.codec));
    case msg::ReferenceEditAssets::kIndex:
      return "Reference · 편집 프리뷰 준비";
    case msg::OutputFilePicked::kIndex:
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

Task app_update(AppState& s, Message m) {
  const std::size_t variant = m.index();
  if (!message_admitted(s.jobs.app_update_lock, job_running(s), s.nav.tab, variant))
    return Task::none();
  if (auto label = operation_label_for(s, m)) {
    s.status.operation_label = std::move(*label);
    s.status.operation_context.reset();
    reset_feedback_draft(s);
  }
  HandlerResult result = handler_table()[variant](s, m);
  if (!result) {
    set_status(s, std::move(result).error());
    return Task::none();
  }
  return std::move(*result);
}

}  // namespace velk::shell
