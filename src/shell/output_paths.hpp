#pragma once
// Where desktop jobs write: the output folder of the current screen (the
// user's chosen folder, the downloads folder for Reference, else a folder
// beside the first input), the fresh job folder of a Convert or Grid job and
// the one free file of a single-file job.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"

namespace velk::shell {

namespace output_text {
inline constexpr std::string_view kFolderMissing = "출력 폴더가 존재하지 않습니다.";
inline constexpr std::string_view kPickFolder = "출력 폴더를 선택해주세요.";
inline constexpr std::string_view kPickInput = "입력 파일을 선택해주세요.";
inline constexpr std::string_view kNoInputParent = "입력 상위 폴더가 없습니다.";
inline constexpr std::string_view kTargetTaken =
    "출력 파일이 이미 있습니다. 다른 이름을 선택해주세요.";
inline constexpr std::string_view kNoOutputParent = "출력 폴더가 없습니다.";
inline constexpr std::string_view kFolderDialogTitle =
    "출력 상위 폴더 선택 · 내부에 새 작업 폴더를 만듭니다";
}  // namespace output_text

// Fixed folder names below the first input's folder.
namespace output_folder_name {
inline constexpr std::string_view kDownloads = "Downloads";
inline constexpr std::string_view kGrid = "Grid_Output";
inline constexpr std::string_view kConverted = "Halvorix_Converted";
inline constexpr std::string_view kConvertedAces = "Halvorix_Converted_ACES";
inline constexpr std::string_view kExtractedAll = "EXR_Extracted_All";
inline constexpr std::string_view kAcesSuffix = "_ACEScg_EXR";
inline constexpr std::string_view kExtractedPrefix = "EXR_Extracted_";
}  // namespace output_folder_name

// The one output file of a single-file job.
struct SingleOutputPath {
  fs::path path;
  // Picked by the user in the save dialog (never renumbered or prepared).
  bool chosen = false;
  // The generated file name before numbering (empty when chosen): a job that
  // finds its name taken at publish time numbers this one onwards.
  std::string free_name;
};

// Where outputs of the current screen go. The chosen folder must exist as a
// folder (links followed); Reference uses the user's downloads folder; Convert
// and Grid a sub-folder of the first input's folder by screen and kind.
// Creates nothing.
Result<fs::path> resolve_output_dir(const AppState& s);
// resolve_output_dir, then the folder with all missing parents created; the
// system's error text when that fails.
Result<fs::path> ensure_output_dir(const AppState& s);
// The job folder of a Convert or Grid job: folder / (label with every
// character other than letters, digits and "-" as "_") + "_" + Unix
// nanoseconds of `now` (0 before 1970). Pure; the time makes it unique.
fs::path build_output_path(const fs::path& folder, std::string_view label,
                           std::chrono::system_clock::time_point now);
// The output file of a single-file job: the user's picked file when it is
// still free (nothing at all lies there, not even a dangling link), else the
// first free of "<stem>_conv_<HHMMSS UTC>.<mp4|mov|gif>" in the output folder.
// Creates nothing.
Result<SingleOutputPath> unique_clip_name(const AppState& s);
// unique_clip_name, and unless the user picked the file, its folder created
// with missing parents.
Result<SingleOutputPath> prepare_single_output(const AppState& s);

// A picked folder becomes the chosen output folder and the settings are saved
// at once (the save's failure text, the folder kept); a cancel changes nothing.
Result<void> output_folder_picked(AppState& s, std::optional<fs::path> folder);
// Back to the default folders; the settings are saved at once.
Result<void> reset_output_folder(AppState& s);
// A file picked in the save dialog becomes the output target; a cancel
// changes nothing.
void output_file_picked(AppState& s, std::optional<fs::path> path);
// Forgets the picked output file.
void clear_output_file(AppState& s);

}  // namespace velk::shell
