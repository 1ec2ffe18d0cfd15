#pragma once
// The desktop core's outside world as one struct of functions. Every default
// calls the real module: engine, records, tool search, colour, updates, the
// reference and preview services, the routines of the desktop parts, the
// clock and the environment. The one picture the shell cannot decode, the
// studio logo, starts empty here and is filled by the desktop's own services.
// Tests replace any member with a fake.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_state.hpp"
#include "shell/engine_facade.hpp"
#include "shell/message.hpp"
#include "shell/preview_playback.hpp"
#include "shell/task.hpp"
#include "updates/app_install.hpp"
#include "updates/error_report.hpp"
#include "updates/tool_repair.hpp"

namespace velk::shell {

using ToolsFoundCallback = std::function<void(Result<tools::ToolPaths>)>;
// Takes the one callback that receives a tool search's result.
using ToolSearch = std::function<void(ToolsFoundCallback)>;

struct ShellServices {
  // --- the engine operations of the job threads
  EngineFacade engine;

  // --- engine, records, environment
  std::function<Result<tools::ToolPaths>()> resolve_tools;
  // When set, the boot's tool search runs elsewhere: the boot hands it a
  // callback (called once, on any thread, with what the search found) and
  // draws the window without waiting; resolve_tools is then not called.
  ToolSearch resolve_tools_later;
  // The state folder when VELK_STATE_DIR is not set.
  std::function<fs::path()> state_dir;
  std::function<Result<state::StateStore>(const fs::path&)> load_state;
  std::function<Result<void>(const state::StateStore&)> save_state;
  std::function<fs::path()> find_ocio_config;
  std::function<Result<std::vector<OcioColorSpace>>(const fs::path&)> read_ocio_colorspaces;
  std::function<std::optional<std::string>(const char* name)> getenv;
  std::function<Clock::time_point()> now;
  // The wall clock, for output names (UTC time of day, Unix nanoseconds).
  std::function<std::chrono::system_clock::time_point()> wall_now;

  // --- app-update records
  std::function<std::optional<PreparedUpdateView>(const fs::path& state_folder)>
      load_prepared_update;
  std::function<Result<fs::path>()> current_app_bundle;
  std::function<Result<std::optional<InstallRecordView>>(const fs::path& state_folder,
                                                         const fs::path& app)>
      read_update_intent;
  // Writes the start acknowledgement a restarted application owes its update
  // helper (updates::verify_restarted_app).
  std::function<Result<void>()> verify_restarted_app;

  // --- images
  std::function<BackgroundImageLoadResult(const fs::path&)> load_background_image;
  // Empty here (the shell decodes no embedded picture); the desktop's program
  // services give the decoded logo.
  std::function<StudioLogo()> build_studio_logo;

  // --- reference service
  std::function<ReferencePreview()> reference_preview_new;
  std::function<void(ReferencePreview&)> refresh_reference_link;
  // Hands a new (trimmed) link to the link preview.
  std::function<void(ReferencePreview&, const std::string&)> set_reference_link;
  // Every tick; true when a metadata failure arrived.
  std::function<bool(ReferencePreview&)> start_preview_fetches;
  std::function<void(ReferencePreview&)> cancel_preview_fetches;
  std::function<void(AppState&)> drive_background_cache;
  // Releases the reference cache request (drop_preview_worker).
  std::function<void(AppState&)> drop_preview_worker;

  // --- routines of the other desktop parts (workspaces, previews, jobs)
  std::function<void(AppState&, WorkflowMode)> switch_workflow_mode;
  std::function<void(AppState&)> refresh_input_previews;
  std::function<void(AppState&)> start_library_thumbnails;
  std::function<void(AppState&)> start_input_thumbnails;
  std::function<void(AppState&)> start_range_thumbnails;
  std::function<void(AppState&)> stop_library_preview;
  // The library inline preview step of the tick: the info of the shown item
  // (or nothing) and whether playing is allowed now.
  std::function<void(AppState&, const MediaInfo*, bool allowed)> update_inline_preview;
  std::function<void(AppState&)> sync_background_source_cache;
  std::function<void(AppState&)> poll_workspace_previews;
  // A workspace kept aside still has preview work in flight.
  std::function<bool(const AppState&)> workspace_preview_busy;
  // A finished dense preview build: success or its error; nothing while none finished.
  std::function<std::optional<Result<void>>(AppState&)> poll_dense_preview;
  std::function<void(AppState&)> start_scrub_thumbnail_job;
  // The editor's preview playback (start_preview_playback).
  std::function<Result<PreviewPlayback>(const AppState&, bool ranged)> start_preview_playback;
  std::function<void(AppState&)> stop_background_jobs;
  std::function<Result<void>(AppState&)> save_settings;

  // --- app update and media tools: called on the update and tools threads
  // (each thread keeps the services alive), never with the state.
  std::function<std::string()> update_manifest_url;
  std::function<Result<updates::UpdateStatus>(std::string_view address, const CancelFlag&)>
      check_for_update;
  std::function<Result<updates::CleanupReport>(const fs::path& state_folder, const CancelFlag&)>
      prune_update_cache;
  std::function<Result<void>(const fs::path& state_folder, const fs::path& receipt,
                             const fs::path& app, const CancelFlag&,
                             const updates::InstallProgress&)>
      install_update;
  std::function<Result<void>(const fs::path& state_folder, const fs::path& app, const CancelFlag&,
                             const updates::InstallProgress&)>
      rollback_update;
  std::function<Result<std::vector<tools::Health>>(const CancelFlag&)> check_media_tools;
  std::function<std::string()> tool_server_url;
  std::function<Result<updates::RepairReceipt>(const fs::path& state_folder,
                                               std::string_view target, std::string_view base_url,
                                               const CancelFlag&, const ProgressSender&)>
      repair_tools;
  std::function<Result<updates::RepairReceipt>(const fs::path& state_folder, const CancelFlag&)>
      rollback_tools;

  // --- feedback: the upload, called on the send thread.
  std::function<Result<updates::ErrorReportReceipt>(const updates::SavedReport&, const CancelFlag&)>
      send_error_report;
};

// The services with every default filled in.
ShellServices default_services();

// Default routines, usable by fakes that wrap them.
namespace default_routines {
// shell::stop_background_jobs (diagnostics_actions.hpp).
void stop_background_jobs(AppState& s);
// Writes the form's settings into the store's settings and saves it; the
// store's error when it failed to load.
Result<void> save_settings(AppState& s);
}  // namespace default_routines

}  // namespace velk::shell
