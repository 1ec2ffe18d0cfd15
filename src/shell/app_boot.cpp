#include "shell/app_boot.hpp"

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "records/localization.hpp"
#include "shell/status_line.hpp"
#include "shell/tool_actions.hpp"

namespace velk::shell {

namespace {

// The theme name a saved setting stands for.
std::string theme_name_of(std::string_view saved) {
  switch (parse_theme_choice(saved).value_or(ThemeChoice::ProDark)) {
    case ThemeChoice::Light:
      return "light";
    case ThemeChoice::Dark:
      return "dark";
    case ThemeChoice::ProDark:
      return "pro-dark";
  }
  return "pro-dark";
}

}  // namespace

Boot app_boot(std::shared_ptr<const ShellServices> services) {
  auto state = std::make_unique<AppState>();
  AppState& s = *state;
  s.services = std::move(services);
  const ShellServices& svc = *s.services;

  // 1. The background channel.
  auto [sender, receiver] = make_channel<BackgroundEvent>();
  s.bg_sender = std::move(sender);
  s.bg_receiver = std::move(receiver);

  // 2. The tool pair; a search running elsewhere reports over the channel,
  // and until then the tools count as missing, with the checking text.
  if (svc.resolve_tools_later) {
    s.tools.tool_paths = fail(std::string(tool_action_text::kChecking));
    s.tools.search_pending = true;
    svc.resolve_tools_later([sender = s.bg_sender](Result<tools::ToolPaths> found) {
      sender.send(bg::ToolsFound{std::move(found)});
    });
  } else {
    s.tools.tool_paths = svc.resolve_tools();
  }
  s.status.status_text = start_status_text(s);

  // 3. The state store.
  const std::optional<std::string> dir_variable =
      svc.getenv(std::string(app_boot_text::kStateDirVariable).c_str());
  const fs::path folder = dir_variable ? fs::path(*dir_variable) : svc.state_dir();
  if (auto store = svc.load_state(folder))
    s.settings.state_store = std::move(*store);
  else
    s.settings.state_store = std::move(store).error();

  // 4. Settings (the defaults when the store failed to load).
  const state::StateStore* store = store_of(s);
  const state::Settings saved = store ? store->state.settings : state::Settings{};
  if (store == nullptr) {
    // The defaults of a failed load, whatever the record's own defaults are.
    s.form.crf = 18;
    s.form.explicit_output_dir.reset();
    s.settings.auto_copy_gif = true;
    s.settings.error_reporting_enabled = false;
  } else {
    s.form.crf = saved.crf;
    s.form.explicit_output_dir = saved.output_dir;
    s.settings.auto_copy_gif = saved.auto_copy_gif;
    s.settings.error_reporting_enabled = saved.error_reporting_enabled;
  }
  const std::uint64_t workers = store ? saved.workers : 2;
  const std::uint64_t retries = store ? saved.retries : 1;

  // 5. Colour management.
  s.form.ocio_config_path =
      store && saved.ocio_config ? *saved.ocio_config : svc.find_ocio_config();
  if (auto spaces = svc.read_ocio_colorspaces(*s.form.ocio_config_path)) {
    s.form.colour_spaces = std::move(*spaces);
    s.form.ocio_error.reset();
  } else {
    s.form.colour_spaces.clear();
    s.form.ocio_error = std::move(spaces).error();
  }

  // 6. Workers and retries as typed texts.
  s.form.workers_text = std::to_string(workers);
  s.form.retries_text = std::to_string(retries);

  // 7. Theme and language.
  s.settings.theme_name = store ? theme_name_of(saved.theme) : "pro-dark";
  s.settings.language =
      store ? parse_ui_language(saved.language).value_or(UiLanguage::Ko) : UiLanguage::Ko;

  if (store != nullptr) {
    // 8. The background image. The saved path stays set whatever the load
    // gives, so the settings save at close keeps it.
    if (saved.background_image) {
      s.settings.background_image_path = saved.background_image;
      auto loaded = svc.load_background_image(*saved.background_image);
      if (!loaded)
        s.settings.background_image_error = std::move(loaded).error();
      else if (*loaded)
        s.settings.background_image = std::move(**loaded);
    }
    // 9. App-update records; their errors are dropped.
    s.update.prepared_update = svc.load_prepared_update(store->folder);
    if (auto app = svc.current_app_bundle()) {
      auto record = svc.read_update_intent(store->folder, *app);
      if (record && record->has_value()) {
        s.update.install_intent_pending = (*record)->status == "intent";
        s.update.update_status_text = (*record)->result_text;
        s.update.install_record = std::move(**record);
      }
    }
  }

  // 10. The restart acknowledgement and the intent deadline.
  s.update.update_ack_pending =
      svc.getenv(std::string(app_boot_text::kUpdateAckVariable).c_str()).has_value();
  s.update.intent_deadline = svc.now() + kIntentPollWindow;

  // 11. The rest of the start values: the form's initialisers, the fresh
  // cancel flags of the job handles, the logo and the previews.
  s.status.progress_label = std::string(app_state_text::kProgressReady);
  s.settings.studio_logo = svc.build_studio_logo();
  s.preview.reference_preview = svc.reference_preview_new();
  s.preview.dense_preview = DensePreviewState{};

  // 12. The options snapshot.
  s.form.options_snapshot = options_from_form(s);
  return Boot{std::move(state), Task::none()};
}

ToolSearch resolve_tools_in_background(std::function<Result<tools::ToolPaths>()> resolve) {
  // Whichever comes second, the result or the callback, makes the call.
  struct Meeting {
    std::mutex mutex;
    std::optional<Result<tools::ToolPaths>> found;
    ToolsFoundCallback then;
  };
  auto meeting = std::make_shared<Meeting>();
  auto search = [meeting, resolve] {
    Result<tools::ToolPaths> found = fail("");
    try {
      found = resolve();
    } catch (const std::exception& e) {
      found = fail(e.what());
    }
    ToolsFoundCallback then;
    {
      std::lock_guard lock(meeting->mutex);
      if (!meeting->then) {
        meeting->found = std::move(found);
        return;
      }
      then = std::move(meeting->then);
    }
    then(std::move(found));
  };
  std::shared_future<void> running;
  try {
    running = std::async(std::launch::async, search).share();
  } catch (const std::system_error&) {
    // No thread to be had: the search runs when the boot hands its callback.
    return [resolve](ToolsFoundCallback then) { then(resolve()); };
  }
  // The future is kept so that the last copy waits for the search thread.
  return [meeting, running](ToolsFoundCallback then) {
    std::optional<Result<tools::ToolPaths>> found;
    {
      std::lock_guard lock(meeting->mutex);
      if (!meeting->found) {
        meeting->then = std::move(then);
        return;
      }
      found = std::move(meeting->found);
    }
    then(std::move(*found));
  };
}

Boot app_boot() { return app_boot(std::make_shared<const ShellServices>(default_services())); }

void release_app_state(AppState& s) {
  if (!s.services) return;
  s.services->stop_background_jobs(s);
  // A failed save cannot be shown any more: the window is closing.
  (void)s.services->save_settings(s);
}

}  // namespace velk::shell
