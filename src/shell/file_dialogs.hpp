#pragma once
// The file and folder dialogs the desktop asks for, as tasks: kind, localized
// title, filters, proposed name and the message the choice (or a cancel)
// comes back as. The run loop shows them without blocking the window.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "records/localization.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace dialog_text {
inline constexpr std::string_view kMediaTitle = "미디어 선택";
inline constexpr std::string_view kBackgroundTitle = "배경 이미지 선택";
inline constexpr std::string_view kDiagnosticTitle = "진단 보고서 저장";
inline constexpr std::string_view kOutputFileTitle = "결과 저장 위치";
inline constexpr std::string_view kOcioFilter = "OCIO";
inline constexpr std::string_view kImagesFilter = "Images";
inline constexpr std::string_view kJsonFilter = "JSON";
inline constexpr std::string_view kMediaFilter = "Media";
inline constexpr std::string_view kDiagnosticPrefix = "velk-diagnostic-";
}  // namespace dialog_text

// The extensions the background image dialog lists.
inline const std::vector<std::string>& background_image_extensions() {
  static const std::vector<std::string> exts = {"jpg", "jpeg", "png", "webp", "gif", "bmp"};
  return exts;
}

// Several input files (no title, no filter) -> InputsPicked.
task_item::FileDialog input_files_dialog();
// Several media files titled "미디어 선택" -> MediaPicked.
task_item::FileDialog media_dialog(UiLanguage language);
// The output parent folder -> OutputFolderPicked.
task_item::FileDialog output_folder_dialog(UiLanguage language);
// One OpenColorIO configuration ("OCIO": ocio) -> OcioConfigPicked.
task_item::FileDialog ocio_config_dialog();
// One background image ("Images": six extensions) -> BackgroundImagePicked.
task_item::FileDialog background_image_dialog(UiLanguage language);
// Saving the diagnostics document as "velk-diagnostic-<unix seconds>.json"
// ("JSON": json) -> DiagnosticSaved with the document; seconds before 1970 count as 0.
task_item::FileDialog diagnostic_save_dialog(UiLanguage language,
                                             std::chrono::system_clock::time_point now,
                                             std::string document);
// Where a single conversion result goes ("Media" with `extensions`, the
// proposed name in `start_folder`) -> OutputFilePicked.
task_item::FileDialog output_file_dialog(UiLanguage language, std::vector<std::string> extensions,
                                         std::string proposed_name,
                                         std::optional<fs::path> start_folder);

}  // namespace velk::shell
