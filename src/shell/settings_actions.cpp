/*
 * Keeps settings in two places, the live state and the loaded state store, and writes the store
 * out after a change. Error reporting, theme and language take effect first and are saved
 * afterwards, so a failed save shows only in the status line; the background image becomes live
 * only once the store has been written. Its loading runs as a task that answers with a message,
 * and a job id tells the newest request from older ones.
 */
#include "shell/settings_actions.hpp"

#include <utility>

#include "records/localization.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

const ShellServices& services(const AppState& s) { return *s.services; }

Result<void> save_store(AppState& s, const state::StateStore& store) {
  return services(s).save_state(store);
}

std::optional<fs::path> ocio_to_save(const AppState& s) {
  return ocio_setting_value(s.form.ocio_config_path, services(s).find_ocio_config());
}

bool workers_in_range(std::uint64_t n) { return n >= kMinWorkers && n <= kMaxWorkers; }

// The status line for the outcome of a single-setting save.
void show_save_error(AppState& s, Result<void> saved) {
  if (!saved) set_status(s, std::move(saved).error());
}

}  // namespace

// Worker and retry texts that do not parse or lie out of range are skipped, and the store keeps
// its former number while the other fields are still saved. handle_save_defaults refuses the whole
// save in that case.
Result<void> save_settings(AppState& s) {
  state::StateStore* store = store_of(s);
  // std::get throws when the variant holds something else, so this relies on store_of giving null
  // only while the error text is held.
  if (store == nullptr) return fail(std::get<std::string>(s.settings.state_store));
  state::Settings& out = store->state.settings;
  out.crf = s.form.crf;
  out.output_dir = s.form.explicit_output_dir;
  out.ocio_config = ocio_to_save(s);
  out.auto_copy_gif = s.settings.auto_copy_gif;
  out.error_reporting_enabled = s.settings.error_reporting_enabled;
  out.theme = s.settings.theme_name;
  out.background_image = s.settings.background_image_path;
  out.language = std::string(ui_language_code(s.settings.language));
  if (auto n = parse_usize_text(s.form.workers_text); n && workers_in_range(*n)) out.workers = *n;
  if (auto n = parse_usize_text(s.form.retries_text); n && *n <= kMaxRetries) out.retries = *n;
  return save_store(s, *store);
}

// The store is changed in memory first because save_state writes it as a whole. If that fails the
// former path is put back, and the live path is set only after success, so the two stay in step.
Result<void> store_background_image_setting(AppState& s, std::optional<fs::path> path) {
  state::StateStore* store = store_of(s);
  if (store == nullptr) return fail(std::get<std::string>(s.settings.state_store));
  std::optional<fs::path> saved = store->state.settings.background_image;
  store->state.settings.background_image = path;
  if (Result<void> r = save_store(s, *store); !r) {
    store->state.settings.background_image = std::move(saved);
    return r;
  }
  s.settings.background_image_path = std::move(path);
  return ok();
}

Result<Task> handle_error_reporting_toggled(AppState& s, msg::ErrorReportingToggled& m) {
  s.settings.error_reporting_enabled = m.on;
  // Unlike the theme and language handlers, which change one field of the store, this also writes
  // the form's current values.
  show_save_error(s, save_settings(s));
  return Task::none();
}

Result<Task> handle_theme_chosen(AppState& s, msg::ThemeChosen& m) {
  // A byte outside the three themes comes from nowhere the views send.
  if (m.theme > static_cast<std::uint8_t>(ThemeChoice::ProDark)) return Task::none();
  s.settings.theme_name = std::string(theme_choice_name(static_cast<ThemeChoice>(m.theme)));
  // Without a loaded store the theme still changes for this run, and nothing is written or
  // reported.
  if (state::StateStore* store = store_of(s)) {
    store->state.settings.theme = s.settings.theme_name;
    show_save_error(s, save_store(s, *store));
  }
  return Task::none();
}

Result<Task> handle_language_chosen(AppState& s, msg::LanguageChosen& m) {
  // Checked before the cast, which would otherwise yield a value that names no language.
  if (m.language > static_cast<std::uint8_t>(UiLanguage::Zh)) return Task::none();
  s.settings.language = static_cast<UiLanguage>(m.language);
  if (state::StateStore* store = store_of(s)) {
    store->state.settings.language = std::string(ui_language_code(s.settings.language));
    show_save_error(s, save_store(s, *store));
  }
  return Task::none();
}

Result<Task> handle_open_background_image_dialog(AppState& s, msg::OpenBackgroundImageDialog&) {
  if (s.jobs.background_image_loading) return Task::none();
  task_item::FileDialog dialog;
  dialog.kind = task_item::FileDialog::Kind::OpenFile;
  dialog.title = localize(s.settings.language, settings_text::kBackgroundDialogTitle);
  dialog.filters = {
      {std::string(settings_text::kImagesFilter), {"jpg", "jpeg", "png", "webp", "gif", "bmp"}}};
  // A cancelled dialog and an empty list both become a message without a path, which
  // handle_background_image_picked ignores.
  dialog.result = [](std::optional<std::vector<fs::path>> picked) -> Message {
    std::optional<fs::path> path;
    if (picked && !picked->empty()) path = std::move(picked->front());
    return msg::BackgroundImagePicked{std::move(path)};
  };
  return Task::of(std::move(dialog));
}

Result<Task> handle_background_image_picked(AppState& s, msg::BackgroundImagePicked& m) {
  if (!m.path) return Task::none();
  // The callback below captures this number by value, so the answer names the request it belongs
  // to.
  const std::uint64_t id = ++s.settings.background_image_job_id;
  s.jobs.background_image_loading = true;
  s.settings.background_image_error.reset();
  task_item::LoadBackgroundImage load;
  load.path = std::move(*m.path);
  load.result = [id](BackgroundImageLoadResult result, fs::path path) -> Message {
    return msg::BackgroundImageLoaded{std::move(result), std::move(path), id};
  };
  return Task::of(std::move(load));
}

Result<Task> handle_background_image_loaded(AppState& s, msg::BackgroundImageLoaded& m) {
  // If load 4 is running and a reset raises the counter to 5, the answer carrying 4 ends here. It
  // must leave the loading flag alone, as a newer load may have set it.
  if (m.id != s.settings.background_image_job_id) return Task::none();
  s.jobs.background_image_loading = false;
  if (!m.result) {
    s.settings.background_image_error = std::move(m.result).error();
    return Task::none();
  }
  // A load can succeed without an image; nothing is saved then and the current picture stays.
  if (!m.result->has_value()) return Task::none();
  // Saved before the picture is shown, so a failed write keeps the old picture along with the old
  // path.
  if (Result<void> saved = store_background_image_setting(s, m.path); !saved) {
    s.settings.background_image_error = std::move(saved).error();
    return Task::none();
  }
  s.settings.background_image = std::move(**m.result);
  s.settings.background_image_error.reset();
  return Task::none();
}

Result<Task> handle_background_image_reset(AppState& s, msg::BackgroundImageReset&) {
  // Makes the answer of a load still under way stale. That answer will no longer clear the loading
  // flag, so the next line does.
  ++s.settings.background_image_job_id;
  s.jobs.background_image_loading = false;
  if (Result<void> saved = store_background_image_setting(s, std::nullopt); !saved) {
    s.settings.background_image_error = std::move(saved).error();
    return Task::none();
  }
  s.settings.background_image.reset();
  s.settings.background_image_error.reset();
  return Task::none();
}

// Both numbers are checked before the store is touched, so a refused save changes nothing. Theme,
// language and background image are not copied here, since their own handlers put them in the
// store.
Result<Task> handle_save_defaults(AppState& s, msg::SaveDefaults&) {
  const auto workers = parse_usize_text(s.form.workers_text);
  const auto retries = parse_usize_text(s.form.retries_text);
  if (!workers || !retries) return fail(std::string(settings_text::kNumbersNotWhole));
  if (!workers_in_range(*workers) || *retries > kMaxRetries)
    return fail(std::string(settings_text::kNumbersOutOfRange));
  state::StateStore* store = store_of(s);
  // Without a loaded store nothing is written, and the status says why.
  if (store == nullptr) return fail(std::get<std::string>(s.settings.state_store));
  state::Settings& out = store->state.settings;
  out.crf = s.form.crf;
  out.output_dir = s.form.explicit_output_dir;
  out.ocio_config = ocio_to_save(s);
  out.workers = *workers;
  out.retries = *retries;
  out.auto_copy_gif = s.settings.auto_copy_gif;
  out.error_reporting_enabled = s.settings.error_reporting_enabled;
  if (Result<void> saved = save_store(s, *store); !saved) return fail(std::move(saved).error());
  set_status(s, std::string(settings_text::kSaved));
  return Task::none();
}

// Only a choice that differs from the default is stored. The comparison is lexical and does not
// look at the disk, so a relative path to the default file counts as different.
std::optional<std::filesystem::path> ocio_setting_value(
    const std::optional<std::filesystem::path>& path, const std::filesystem::path& default_config) {
  if (!path || *path == default_config) return std::nullopt;
  return path;
}

}  // namespace velk::shell
