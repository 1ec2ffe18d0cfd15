#include "shell/app_update.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/text.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/output_paths.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

constexpr std::size_t kCopyText = msg::CopyText::kIndex;

// ---------------------------------------------------------------------------
// The messages whose handlers later desktop work provides.

// clang-format off
constexpr StubbedMessage kStubbed[] = {
    {0, "inputs and editor"}, {1, "inputs and editor"}, {2, "inputs and editor"},
    {3, "file dialogs"}, {4, "inputs and editor"}, {5, "form edits"}, {6, "form edits"},
    {7, "form edits"}, {8, "form edits"}, {9, "form edits"}, {10, "form edits"},
    {11, "reference jobs"}, {12, "reference jobs"}, {13, "reference jobs"},
    {14, "inputs and editor"}, {16, "form edits"}, {17, "inputs and editor"},
    {18, "inputs and editor"}, {19, "inputs and editor"}, {20, "form edits"},
    {21, "inputs and editor"}, {23, "form edits"},
    {24, "inputs and editor"}, {25, "inputs and editor"}, {26, "inputs and editor"},
    {27, "inputs and editor"}, {30, "form edits"}, {31, "form edits"}, {32, "form edits"},
    {33, "form edits"}, {34, "form edits"}, {35, "form edits"}, {36, "form edits"},
    {37, "form edits"}, {38, "form edits"}, {39, "form edits"}, {40, "form edits"},
    {41, "form edits"}, {42, "form edits"}, {43, "clip encode job"}, {44, "conversion job"},
    {45, "logs, clipboard, open and reveal"}, {48, "form edits"}, {49, "inputs and editor"},
    {50, "inputs and editor"}, {55, "form edits"}, {56, "form edits"}, {57, "form edits"},
    {58, "form edits"}, {59, "form edits"}, {60, "form edits"}, {61, "form edits"},
    {62, "form edits"}, {63, "form edits"}, {64, "form edits"}, {65, "form edits"},
    {66, "form edits"}, {67, "form edits"}, {68, "form edits"}, {69, "form edits"},
    {70, "form edits"}, {71, "form edits"}, {72, "form edits"}, {73, "form edits"},
    {74, "reference jobs"}, {75, "reference jobs"}, {76, "form edits"}, {77, "form edits"},
    {78, "form edits"}, {79, "conversion job"}, {80, "form edits"}, {81, "form edits"},
    {82, "inputs and editor"}, {83, "form edits"}, {85, "form edits"},
    {90, "reference jobs"}, {91, "library actions"}, {92, "logs, clipboard, open and reveal"},
    {93, "library actions"}, {94, "library actions"}, {95, "library actions"},
    {96, "library actions"}, {98, "library actions"}, {99, "library actions"},
    {100, "library actions"}, {101, "library actions"}, {102, "previews and thumbnails"},
    {103, "library actions"}, {104, "library actions"},
    {105, "logs, clipboard, open and reveal"}, {106, "logs, clipboard, open and reveal"},
    {107, "logs, clipboard, open and reveal"}, {108, "logs, clipboard, open and reveal"},
    {109, "logs, clipboard, open and reveal"}, {110, "feedback"}, {111, "feedback"},
    {112, "feedback"}, {113, "feedback"}, {114, "feedback"}, {115, "feedback"},
    {116, "feedback"}, {117, "feedback"}, {118, "feedback"}, {119, "feedback"},
    {120, "settings"}, {121, "feedback"}, {122, "feedback"}, {123, "feedback"},
    {124, "app update"}, {125, "logs, clipboard, open and reveal"}, {126, "media tools"},
    {127, "media tools"}, {128, "media tools"}, {129, "app update"}, {130, "app update"},
    {133, "app update"}, {134, "app update"}, {135, "app update"}, {136, "media tools"},
    {137, "form edits"}, {138, "form edits"}, {139, "settings"}, {140, "settings"},
    {141, "settings"}, {142, "settings"}, {143, "settings"}, {144, "settings"},
    {145, "previews and thumbnails"}, {146, "form edits"}, {147, "form edits"},
    {148, "form edits"}, {149, "form edits"}, {150, "form edits"}, {151, "settings"},
};
// clang-format on

// The messages this module handles itself.
constexpr std::size_t kOwned[] = {15, 22, 28, 29, 46, 47, 51, 52,  53,
                                  54, 84, 86, 87, 88, 89, 97, 131, 132};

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
HandlerResult on_pick_output_folder(AppState& s, msg::PickOutputFolder&) {
  task_item::FileDialog dialog;
  dialog.kind = task_item::FileDialog::Kind::OpenFolder;
  dialog.title = localize(s.settings.language, output_text::kFolderDialogTitle);
  dialog.result = [](std::optional<std::vector<fs::path>> picked) -> Message {
    std::optional<fs::path> folder;
    if (picked && !picked->empty()) folder = std::move(picked->front());
    return msg::OutputFolderPicked{std::move(folder)};
  };
  return Task::of(std::move(dialog));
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
    own<msg::PickOutputFolder, on_pick_output_folder>(t);
    own<msg::ResetOutputFolder, on_reset_output_folder>(t);
    own<msg::ClearOutputFile, on_clear_output_file>(t);
    own<msg::OutputFolderPicked, on_output_folder_picked>(t);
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
    const float f = progress->fraction;
    if (!busy_set_progress(s.status, f)) return;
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
    }
    // A produced path is applied by the conversion job's own handling.
  }
  // OutputPath is applied by the conversion job's own handling.
}

bool id_matches(std::uint64_t id, const JobHandle& h) { return id == h.id; }

void clamp_down(std::size_t& pending) {
  if (pending > 0) --pending;
}

// Stale check and the shared fields, then the owner's handling.
void handle_event(AppState& s, BackgroundEvent& ev) {
  JobsRecord& j = s.jobs;
  switch (ev.index()) {
    case 0: {
      auto& e = std::get<0>(ev);
      if (e.batch != j.input_thumb.id) return;
      clamp_down(j.input_thumbs_pending);
      return;
    }
    case 1: {
      auto& e = std::get<1>(ev);
      if (!id_matches(e.job_id, j.feedback) || !j.feedback.running) return;
      j.feedback.running = false;
      j.feedback.join();
      return;
    }
    case 2: {
      auto& e = std::get<2>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_busy) return;
      j.update_busy = j.update_cleaning = false;
      j.update.join();
      return;
    }
    case 3: {
      auto& e = std::get<3>(ev);
      if (!id_matches(e.job_id, j.update) || !j.app_update_lock) return;
      j.update_busy = j.update_downloading = j.app_update_lock = false;
      j.update.join();
      return;
    }
    case 4: {
      auto& e = std::get<4>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_downloading) return;
      j.update_busy = j.update_downloading = false;
      j.update.join();
      return;
    }
    case 5: {
      auto& e = std::get<5>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_downloading) return;
      if (!std::isnan(e.fraction)) s.update.update_progress = std::clamp(e.fraction, 0.0f, 1.0f);
      return;
    }
    case 6: {
      auto& e = std::get<6>(ev);
      if (!id_matches(e.job_id, j.update) || !j.update_busy) return;
      j.update_busy = false;
      j.update.join();
      return;
    }
    case 7: {
      auto& e = std::get<7>(ev);
      if (!id_matches(e.job_id, j.tools) || !j.tool_repair_running) return;
      return;
    }
    case 8: {
      auto& e = std::get<8>(ev);
      if (!id_matches(e.job_id, j.tools) || !j.tool_repair_running) return;
      set_status(s, std::string(app_update_text::kToolRepairPrefix) + e.label);
      return;
    }
    case 9: {
      auto& e = std::get<9>(ev);
      if (!id_matches(e.job_id, j.tools) || !j.tool_check_running) return;
      j.tool_check_running = false;
      j.tools.join();
      return;
    }
    case 10:
      clamp_down(j.library_thumbs_pending);
      return;
    case 11:
      j.range.running = false;
      return;
    case 12:
    case 13:
    case 18:
      j.job.running = false;
      j.job.join();
      return;
    case 14: {
      auto& e = std::get<14>(ev);
      if (e.probe_id != j.probe.id || s.form.inputs.empty() || e.path != s.form.inputs.front().path)
        return;
      j.probe.running = false;
      return;
    }
    case 15: {
      auto& e = std::get<15>(ev);
      j.scrub.running = false;
      if (e.request_id != j.scrub_request_id || s.preview.playing) {
        if (!s.preview.playing) services(s).start_scrub_thumbnail_job(s);
        return;
      }
      return;
    }
    case 16: {
      auto& e = std::get<16>(ev);
      if (e.request_id != j.scrub_request_id || s.preview.playing) return;
      return;
    }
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
