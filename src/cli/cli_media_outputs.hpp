#pragma once
// Where the media commands put their results: the output folders (the exact
// --output, --out-dir, or the default folder beside the first input) and
// the published names of a staged run's files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/cli_args.hpp"
#include "cli/cli_output.hpp"

namespace velk::cli {

namespace media_text {
inline constexpr std::string_view kNoInputParent = "입력 상위 폴더가 없습니다.";
inline constexpr std::string_view kBadResultName = "결과 파일 이름 오류";
}  // namespace media_text

// Name prefix of a staged run's private folder (then 6 random characters).
inline constexpr std::string_view kCliStagingPrefix = ".velk-cli-";
// The engine's exact output inside that folder.
inline constexpr std::string_view kStagedResultFolder = "result";
// Default folder names beside the first input.
inline constexpr std::string_view kConvertedFolder = "Halvorix_Converted";
inline constexpr std::string_view kConvertedAcesFolder = "Halvorix_Converted_ACES";
inline constexpr std::string_view kGridFolder = "Grid_Output";
inline constexpr std::string_view kAcesFolderSuffix = "_ACEScg_EXR";
inline constexpr std::string_view kExtractedAllFolder = "EXR_Extracted_All";
inline constexpr std::string_view kExtractedPrefix = "EXR_Extracted_";
inline constexpr std::string_view kDownloadsFolder = "Downloads";

// ---------------------------------------------------------------------------
// Output folders.

// The output path of one run: the exact --output (made absolute, its parent
// folder created; "출력 상위 폴더가 없습니다." without one), else
// "<label>_<unix nanoseconds>[.<extension>]" inside the output folder, which
// is created. The named path itself is not created.
Result<std::filesystem::path> cli_output_folder(const CliInvocation& invocation,
                                                std::string_view label,
                                                std::optional<std::string_view> extension);
// The output folder: --out-dir made absolute, else (absent or empty) the default.
// Creates nothing.
Result<std::filesystem::path> cli_out_dir_option(const CliInvocation& invocation);
// The default output folder of the command and type (beside the first
// input; download: "Downloads" in the current folder). Creates nothing.
Result<std::filesystem::path> cli_default_output_dir(const CliInvocation& invocation);

// ---------------------------------------------------------------------------
// Names of staged results.

// The naming context of a staged run's files.
struct ResultNaming {
  const CliInvocation* invocation = nullptr;  // command word, --cols, --rows
  std::string conversion_type;
  std::string date_stamp;  // file-safe ISO time of the run
  std::string stem;        // sanitized stem of the first input
};

// The published name of one staged file: numbered frames of mov-to-aces and
// video-to-seq and grid parts get the run's names, everything else keeps its
// own. Fails with "결과 파일 이름 오류" for a path without a file name.
Result<StagedResult> cli_result_names(const ResultNaming& naming,
                                      const std::filesystem::path& staged_path);

}  // namespace velk::cli
