/*
 * Binds the desktop core's service table to the real modules. default_services builds the engine
 * facade, then assigns the other members: capture-free lambdas where a call is adapted or merely
 * forwarded, the routine itself where it already fits. Apart from building that facade no service
 * runs here; the work happens when the core calls a member, on the thread it calls from. The
 * assignments do not depend on each other, so a caller may overwrite members in the returned
 * struct.
 */
#include "shell/shell_services.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "records/ocio_config.hpp"
#include "shell/background_image.hpp"
#include "shell/diagnostics_actions.hpp"
#include "shell/edit_preview_jobs.hpp"
#include "shell/frame_jobs.hpp"
#include "shell/library_actions.hpp"
#include "shell/link_preview.hpp"
#include "shell/settings_actions.hpp"
#include "shell/thumbnail_jobs.hpp"
#include "shell/update_actions.hpp"
#include "shell/workspace.hpp"
#include "updates/update_helper.hpp"

namespace velk::shell {

namespace default_routines {

// The shell:: qualifier is needed: inside this namespace the bare name also finds this wrapper, so
// it would not single out the real routine. save_settings below needs it too.
void stop_background_jobs(AppState& s) { shell::stop_background_jobs(s); }

Result<void> save_settings(AppState& s) { return shell::save_settings(s); }

}  // namespace default_routines

// A member left unassigned stays an empty std::function, and calling one throws
// std::bad_function_call. resolve_tools_later is left that way here, so the boot uses
// resolve_tools; code that wants the deferred search must test the member first.
ShellServices default_services() {
  ShellServices s;
  s.engine = default_engine_facade();
  s.resolve_tools = [] { return tools::resolve_ffmpeg_pair(); };
  s.state_dir = [] { return state::state_dir(); };
  s.load_state = [](const fs::path& folder) { return state::load_state(folder); };
  s.save_state = [](const state::StateStore& store) { return state::save_state(store); };
  s.find_ocio_config = [] { return velk::find_ocio_config(); };
  s.read_ocio_colorspaces = [](const fs::path& p) { return velk::read_ocio_colorspaces(p); };
  // Copies the value at once, because a later change to the environment can invalidate the pointer
  // std::getenv returns. A variable set to nothing gives an empty string, an unset one gives
  // nullopt.
  s.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  s.now = [] { return Clock::now(); };
  s.wall_now = [] { return std::chrono::system_clock::now(); };

  s.load_prepared_update = [](const fs::path& folder) {
    return updates::load_prepared_update(folder);
  };
  s.current_app_bundle = [] { return updates::current_app_bundle(); };
  // Keeps three outcomes apart: a failed read passes its error on, a read that found no record
  // succeeds with an empty optional, and a found record becomes a view of its status, its display
  // text and a copy of the record itself.
  s.read_update_intent = [](const fs::path& folder,
                            const fs::path& app) -> Result<std::optional<InstallRecordView>> {
    auto report = updates::read_update_intent(folder, app);
    if (!report) return fail(std::move(report).error());
    if (!*report) return std::optional<InstallRecordView>{};
    return std::optional<InstallRecordView>(
        InstallRecordView{(*report)->status, install_result_text(**report), **report});
  };
  s.verify_restarted_app = [] { return updates::verify_restarted_app(); };

  s.load_background_image = [](const fs::path& path) -> BackgroundImageLoadResult {
    auto image = load_background_image(path);
    if (!image) return fail(std::move(image).error());
    return std::optional<ImageHandle>(std::move(*image));
  };
  s.build_studio_logo = [] { return StudioLogo{}; };

  s.reference_preview_new = [] { return new_link_preview(); };
  s.refresh_reference_link = link_preview_refresh;
  s.set_reference_link = link_preview_set;
  // Some members are named differently from the routine behind them: this one runs
  // link_preview_advance, and drop_preview_worker runs drop_background_cache.
  s.start_preview_fetches = link_preview_advance;
  s.cancel_preview_fetches = link_preview_cancel;
  s.drive_background_cache = drive_background_cache;
  s.drop_preview_worker = drop_background_cache;

  // The member returns void, so whatever the routine returns is dropped here and callers cannot
  // see it.
  s.switch_workflow_mode = [](AppState& st, WorkflowMode mode) {
    (void)velk::shell::switch_workflow_mode(st, mode);
  };
  s.refresh_input_previews = refresh_input_previews;
  s.start_library_thumbnails = start_library_thumbnails;
  s.start_input_thumbnails = start_input_thumbnails;
  s.start_range_thumbnails = start_range_thumbnails;
  s.stop_library_preview = stop_library_preview;
  s.update_inline_preview = step_library_preview;
  s.sync_background_source_cache = sync_background_source_cache;
  s.poll_workspace_previews = poll_workspace_previews;
  s.workspace_preview_busy = workspace_preview_busy;
  s.poll_dense_preview = poll_dense_preview;
  s.start_scrub_thumbnail_job = start_scrub_thumbnail_job;
  s.start_preview_playback = [](const AppState& st, bool ranged) {
    return start_preview_playback(st, ranged);
  };
  s.stop_background_jobs = default_routines::stop_background_jobs;
  s.save_settings = default_routines::save_settings;

  s.update_manifest_url = [] { return updates::update_manifest_url(); };
  s.check_for_update = [](std::string_view address, const CancelFlag& cancel) {
    return updates::check_for_update(address, cancel);
  };
  // This call hands over cancel.atomic(), where the other cancellable services pass the CancelFlag
  // itself.
  s.prune_update_cache = [](const fs::path& folder, const CancelFlag& cancel) {
    return updates::prune_update_cache(folder, cancel.atomic());
  };
  s.install_update = [](const fs::path& state_folder, const fs::path& receipt, const fs::path& app,
                        const CancelFlag& cancel, const updates::InstallProgress& progress) {
    return updates::install_update_cmd(state_folder, receipt, app, cancel, progress);
  };
  s.rollback_update = [](const fs::path& state_folder, const fs::path& app,
                         const CancelFlag& cancel, const updates::InstallProgress& progress) {
    return updates::rollback_update_cmd(state_folder, app, cancel, progress);
  };
  s.check_media_tools = [](const CancelFlag& cancel) {
    return tools::check_all_media_tools(cancel);
  };
  s.tool_server_url = [] { return updates::tool_server_url(); };
  s.repair_tools = [](const fs::path& state_folder, std::string_view target,
                      std::string_view base_url, const CancelFlag& cancel,
                      const ProgressSender& progress) {
    return updates::repair_tools(state_folder, target, base_url, cancel, progress);
  };
  s.rollback_tools = [](const fs::path& state_folder, const CancelFlag& cancel) {
    return updates::rollback_tools(state_folder, cancel);
  };
  s.send_error_report = [](const updates::SavedReport& saved, const CancelFlag& cancel) {
    return updates::send_error_report(saved, cancel);
  };
  return s;
}

}  // namespace velk::shell
