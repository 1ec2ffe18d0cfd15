#pragma once
// The Settings screen's actions: the error-reporting switch, theme, language,
// the background picture (dialog, pick, load result, reset) and the saving of
// the default job settings; and the two ways the settings are written back:
// save_settings (all of them) and the single-setting saves.
//
// Threads: GUI thread only. The picture load itself runs off the GUI thread
// through the LoadBackgroundImage task; its result comes back as BackgroundImageLoaded.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace settings_text {
inline constexpr std::string_view kSaved = "설정 저장 완료";
inline constexpr std::string_view kNumbersNotWhole = "동시 작업 수와 재시도는 정수로 입력해주세요.";
inline constexpr std::string_view kNumbersOutOfRange =
    "동시 작업은 1–16, 재시도는 0–3으로 설정해주세요.";
inline constexpr std::string_view kBackgroundDialogTitle = "배경 이미지 선택";
inline constexpr std::string_view kImagesFilter = "Images";
}  // namespace settings_text

// The worker and retry counts a save accepts.
inline constexpr std::uint64_t kMinWorkers = 1;
inline constexpr std::uint64_t kMaxWorkers = 16;
inline constexpr std::uint64_t kMaxRetries = 3;

// Copies every saved member of the state into the store's settings (the
// worker and retry texts only when they parse and are in range; the OCIO
// configuration absent when it is the default one) and writes state.json.
// The store's load error, untouched, when it never loaded.
Result<void> save_settings(AppState& s);

// Saves one background picture choice (a path or none). On success the
// state's background_image_path becomes it; on failure the saved value is
// restored in the store and the error returned. The store's load error when
// it never loaded.
Result<void> store_background_image_setting(AppState& s, std::optional<std::filesystem::path> path);

// Message handlers (the dispatcher's table enters them).
Result<Task> handle_error_reporting_toggled(AppState& s, msg::ErrorReportingToggled& m);
Result<Task> handle_theme_chosen(AppState& s, msg::ThemeChosen& m);
Result<Task> handle_open_background_image_dialog(AppState& s, msg::OpenBackgroundImageDialog& m);
Result<Task> handle_background_image_picked(AppState& s, msg::BackgroundImagePicked& m);
Result<Task> handle_background_image_loaded(AppState& s, msg::BackgroundImageLoaded& m);
Result<Task> handle_background_image_reset(AppState& s, msg::BackgroundImageReset& m);
Result<Task> handle_language_chosen(AppState& s, msg::LanguageChosen& m);
Result<Task> handle_save_defaults(AppState& s, msg::SaveDefaults& m);

// The OCIO configuration to store in the settings: none when absent or equal
// to `default_config` (the path find_ocio_config gives), else the path.
std::optional<std::filesystem::path> ocio_setting_value(
    const std::optional<std::filesystem::path>& path, const std::filesystem::path& default_config);

}  // namespace velk::shell
