#include "shell/shell_services.hpp"

#include <cstdlib>

#include "base/text.hpp"
#include "records/ocio_config.hpp"
#include "shell/status_line.hpp"
#include "shell/workspace.hpp"

namespace velk::shell {

namespace default_routines {

void stop_background_jobs(AppState& s) {
  s.preview.library_preview.player.reset();
  s.preview.library_preview.shown.reset();
  s.preview.preview_player.reset();
  s.preview.playing = false;
  if (s.services && s.services->cancel_preview_fetches)
    s.services->cancel_preview_fetches(s.preview.reference_preview);
  s.preview.dense_preview.build_running = false;
  JobHandle* handles[] = {&s.jobs.job,         &s.jobs.feedback, &s.jobs.library_thumb,
                          &s.jobs.input_thumb, &s.jobs.range,    &s.jobs.probe,
                          &s.jobs.scrub,       &s.jobs.update,   &s.jobs.tools};
  for (JobHandle* h : handles) h->cancel.set();
  // The receiver goes first so that a worker blocked on nothing but its own
  // work finds every later send refused and ends.
  s.bg_receiver = BgReceiver{};
  for (JobHandle* h : handles) h->join();
}

Result<void> save_settings(AppState& s) {
  state::StateStore* store = store_of(s);
  if (store == nullptr) return fail(std::get<std::string>(s.settings.state_store));
  state::Settings& out = store->state.settings;
  out.crf = s.form.crf;
  out.output_dir = existing_folder_or_none(s.form.explicit_output_dir);
  out.ocio_config = ocio_setting_value(
      s.form.ocio_config_path, s.services ? s.services->find_ocio_config() : find_ocio_config());
  if (auto n = text::parse_whole_u64(s.form.workers_text)) out.workers = *n;
  if (auto n = text::parse_whole_u64(s.form.retries_text)) out.retries = *n;
  out.auto_copy_gif = s.settings.auto_copy_gif;
  out.error_reporting_enabled = s.settings.error_reporting_enabled;
  out.theme = s.settings.theme_name;
  out.language = std::string(ui_language_code(s.settings.language));
  out.background_image = s.settings.background_image_path;
  return s.services ? s.services->save_state(*store) : state::save_state(*store);
}

}  // namespace default_routines

ShellServices default_services() {
  ShellServices s;
  s.resolve_tools = [] { return tools::resolve_ffmpeg_pair(); };
  s.state_dir = [] { return state::state_dir(); };
  s.load_state = [](const fs::path& folder) { return state::load_state(folder); };
  s.save_state = [](const state::StateStore& store) { return state::save_state(store); };
  s.find_ocio_config = [] { return velk::find_ocio_config(); };
  s.read_ocio_colorspaces = [](const fs::path& p) { return velk::read_ocio_colorspaces(p); };
  s.getenv = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  s.now = [] { return Clock::now(); };
  s.wall_now = [] { return std::chrono::system_clock::now(); };

  s.load_prepared_update = [](const fs::path&) { return std::optional<PreparedUpdateView>{}; };
  s.current_app_bundle = []() -> Result<fs::path> { return fail("not an installed app"); };
  s.read_update_intent = [](const fs::path&, const fs::path&) {
    return Result<std::optional<InstallRecordView>>(std::optional<InstallRecordView>{});
  };
  s.verify_restarted_app = [](const fs::path&) { return ok(); };

  s.load_background_image = [](const fs::path&) {
    return BackgroundImageLoadResult(std::optional<ImageHandle>{});
  };
  s.build_studio_logo = [] { return StudioLogo{}; };

  s.reference_preview_new = [] { return ReferencePreview{}; };
  s.refresh_reference_link = [](ReferencePreview&) {};
  s.start_preview_fetches = [](ReferencePreview&) { return false; };
  s.cancel_preview_fetches = [](ReferencePreview&) {};
  s.drive_background_cache = [](AppState&) {};
  s.drop_preview_worker = [](AppState& st) { st.preview.reference_cache_request.reset(); };

  s.switch_workflow_mode = [](AppState& st, WorkflowMode mode) {
    (void)velk::shell::switch_workflow_mode(st, mode);
  };
  s.refresh_input_previews = [](AppState&) {};
  s.start_library_thumbnails = [](AppState&) {};
  s.start_input_thumbnails = [](AppState&) {};
  s.start_range_thumbnails = [](AppState&) {};
  s.stop_library_preview = [](AppState& st) {
    st.preview.library_preview.player.reset();
    st.preview.library_preview.shown.reset();
  };
  s.update_inline_preview = [](AppState&, const MediaInfo*, bool) {};
  s.sync_background_source_cache = [](AppState&) {};
  s.poll_workspace_previews = [](AppState&) {};
  s.workspace_preview_busy = [](const AppState&) { return false; };
  s.poll_dense_preview = [](AppState&) { return std::optional<Result<void>>{}; };
  s.start_scrub_thumbnail_job = [](AppState&) {};
  s.stop_background_jobs = default_routines::stop_background_jobs;
  s.pending_handler = [](AppState&, Message&) { return Result<Task>(Task::none()); };
  s.save_settings = default_routines::save_settings;
  return s;
}

}  // namespace velk::shell
