/*
 * Builds descriptions of file and folder dialogs without opening them. Each builder sets the kind,
 * the title and a callback that turns the picked paths into a message, and some add filters, a
 * proposed name or a start folder. Multi-file dialogs pass the whole optional list on, while the
 * others reduce it to one optional path.
 */
#include "shell/file_dialogs.hpp"

#include <fmt/format.h>

#include "shell/output_paths.hpp"

namespace velk::shell {

namespace {

using Kind = task_item::FileDialog::Kind;
using Picked = std::optional<std::vector<fs::path>>;

// A cancel (no list) and an empty list both become nullopt, so the receiving handlers have a
// single case for no choice.
std::optional<fs::path> first(Picked picked) {
  if (!picked || picked->empty()) return std::nullopt;
  return std::move(picked->front());
}

// Fills in only what the dialogs share; filters, the proposed name and the start folder keep their
// defaults unless the caller sets them afterwards.
task_item::FileDialog dialog(Kind kind, std::string title, std::function<Message(Picked)> result) {
  task_item::FileDialog d;
  d.kind = kind;
  d.title = std::move(title);
  d.result = std::move(result);
  return d;
}

}  // namespace

task_item::FileDialog input_files_dialog() {
  return dialog(Kind::OpenFiles, {},
                [](Picked p) -> Message { return msg::InputsPicked{std::move(p)}; });
}

task_item::FileDialog media_dialog(UiLanguage language) {
  return dialog(Kind::OpenFiles, localize(language, dialog_text::kMediaTitle),
                [](Picked p) -> Message { return msg::MediaPicked{std::move(p)}; });
}

task_item::FileDialog output_folder_dialog(UiLanguage language) {
  return dialog(Kind::OpenFolder, localize(language, output_text::kFolderDialogTitle),
                [](Picked p) -> Message { return msg::OutputFolderPicked{first(std::move(p))}; });
}

task_item::FileDialog ocio_config_dialog() {
  auto d = dialog(Kind::OpenFile, {},
                  [](Picked p) -> Message { return msg::OcioConfigPicked{first(std::move(p))}; });
  d.filters.push_back({std::string(dialog_text::kOcioFilter), {"ocio"}});
  return d;
}

task_item::FileDialog background_image_dialog(UiLanguage language) {
  auto d =
      dialog(Kind::OpenFile, localize(language, dialog_text::kBackgroundTitle),
             [](Picked p) -> Message { return msg::BackgroundImagePicked{first(std::move(p))}; });
  // The list is a shared static, so the filter takes a copy of it.
  d.filters.push_back({std::string(dialog_text::kImagesFilter), background_image_extensions()});
  return d;
}

task_item::FileDialog diagnostic_save_dialog(UiLanguage language,
                                             std::chrono::system_clock::time_point now,
                                             std::string document) {
  // The callback owns the document, so the text lives as long as the dialog task. The lambda isn't
  // mutable, so each call copies the document into the message and keeps its own.
  auto d = dialog(Kind::Save, localize(language, dialog_text::kDiagnosticTitle),
                  [document = std::move(document)](Picked p) -> Message {
                    return msg::DiagnosticSaved{first(std::move(p)), document};
                  });
  // The cast drops the fraction, so 1700000000.9 s gives velk-diagnostic-1700000000.json. A clock
  // before 1970 would put a minus sign in the name, so negative counts become 0.
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  d.proposed_name = fmt::format("{}{}.json", dialog_text::kDiagnosticPrefix, secs < 0 ? 0 : secs);
  d.filters.push_back({std::string(dialog_text::kJsonFilter), {"json"}});
  return d;
}

task_item::FileDialog output_file_dialog(UiLanguage language, std::vector<std::string> extensions,
                                         std::string proposed_name,
                                         std::optional<fs::path> start_folder) {
  auto d = dialog(Kind::Save, localize(language, dialog_text::kOutputFileTitle),
                  [](Picked p) -> Message { return msg::OutputFilePicked{first(std::move(p))}; });
  d.filters.push_back({std::string(dialog_text::kMediaFilter), std::move(extensions)});
  d.proposed_name = std::move(proposed_name);
  // May be empty, in which case the task names no folder to start in.
  d.start_folder = std::move(start_folder);
  return d;
}

}  // namespace velk::shell
