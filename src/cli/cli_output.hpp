#pragma once
// Result placement of the command line: finished results get a free numbered
// name in the output folder, never a place that is taken. A set of results
// finished in a private staging folder is published together under the
// output folder's lock file, all with one common number, and removed again
// when any of them cannot be placed. Everything runs on the calling thread;
// the lock only excludes other processes publishing into the same folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/file_publish.hpp"
#include "engine/process.hpp"

namespace velk::cli {

// Message texts of result placement, copied once.
namespace output_text {
inline constexpr std::string_view kNothingToPublish = "게시할 결과 파일이 없습니다.";
inline constexpr std::string_view kUnsafeName = "안전하지 않거나 중복된 출력 이름입니다.";
inline constexpr std::string_view kNotRegular = "게시할 결과가 일반 파일이 아닙니다.";
inline constexpr std::string_view kUnsafeLock = "안전하지 않은 출력 잠금 경로입니다.";
inline constexpr std::string_view kPublishBusy = "같은 출력 폴더에 다른 CLI 작업이 게시 중입니다.";
}  // namespace output_text

// The lock file inside an output folder. Never deleted.
inline constexpr std::string_view kCliLockName = ".velk-cli.lock";
// Chunk of the copy that stands in for a hard link.
inline constexpr std::size_t kResultCopyChunk = 65536;

// The candidate name for number n (1: the name itself; a frame number at the
// end of the stem keeps its place) and the first free one in a folder: the
// engine's publishing helpers, shared with the command line.
using velk::next_free_output_path;
using velk::numbered_output_name;

// One finished file waiting in a staging folder and the plain file name it
// is to carry in the output folder.
struct StagedResult {
  std::filesystem::path staged_path;
  std::string output_name;
};

// Places `results` (in order) into `output_folder` (created with its
// parents) under ".velk-cli.lock", all with the first number n at which
// every numbered name is free, by hard link or copy; never replaces
// anything and never waits for the lock. Returns the final paths in order.
// Fails, placing nothing, with "취소됨", "게시할 결과 파일이 없습니다.",
// "안전하지 않거나 중복된 출력 이름입니다.", "게시할 결과가 일반 파일이
// 아닙니다.", "안전하지 않은 출력 잠금 경로입니다.", "같은 출력 폴더에 다른 CLI
// 작업이 게시 중입니다.", "출력 파일 이름 충돌이 너무 많습니다." or the system's
// text; a failure during placement removes what was placed. The staging
// folder is never changed.
Result<std::vector<std::filesystem::path>> publish_cli_results(
    const std::filesystem::path& staging_folder, const std::filesystem::path& output_folder,
    const std::vector<StagedResult>& results, const CancelFlag& cancel);

// Puts `source` at `target` without replacing anything: a hard link, else a
// copy into a newly created file (64 KiB chunks, cancel tested before each,
// flushed to disk; a partial copy is removed). The source stays. Fails with
// "취소됨" or the system's text (a taken target included).
Result<void> link_or_copy_result(const std::filesystem::path& source,
                                 const std::filesystem::path& target, const CancelFlag& cancel);

}  // namespace velk::cli
