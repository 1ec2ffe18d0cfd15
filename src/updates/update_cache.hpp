#pragma once
// Housekeeping of the prepared app updates in the state folder's
// "app-updates": its lock "prepare.lock", and the removal of "prepared-*"
// folders whose whole content is of the expected kind. Everything the
// housekeeping cannot account for is kept, links above all. Package
// preparation itself is refused on this system
// (install_text::kPrepareUnsupported), before any request.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "base/result.hpp"

namespace velk::updates {

namespace cache_text {
inline constexpr std::string_view kBadCacheFolder = "업데이트 캐시 폴더가 올바르지 않습니다.";
inline constexpr std::string_view kLockIsLink = "업데이트 잠금 파일이 링크입니다.";
inline constexpr std::string_view kDownloadBusy = "다른 앱 업데이트 다운로드가 진행 중입니다.";
}  // namespace cache_text

inline constexpr std::string_view kPrepareLockFile = "prepare.lock";
// A prepared record larger than this is not read.
inline constexpr std::uint64_t kMaxPreparedRecordBytes = 1'048'576;
// A prepared folder whose walk meets more paths than this is kept.
inline constexpr std::uint64_t kMaxPreparedWalkPaths = 32'000;

// The outcome of one housekeeping run.
struct CleanupReport {
  std::vector<std::filesystem::path> removed;  // in listing order
  std::vector<std::string> messages;           // "<name>: <system text>" per failed removal
  std::uint64_t removed_bytes = 0;
  std::uint64_t kept = 0;
  bool cancelled = false;
};

// Creates `app_updates_folder` with its parents and takes "prepare.lock" in
// it exclusively without waiting: "업데이트 캐시 폴더가 올바르지 않습니다." for
// a link or a non-folder, "업데이트 잠금 파일이 링크입니다.", "다른 앱 업데이트
// 다운로드가 진행 중입니다." when held elsewhere, the system's text otherwise.
Result<platform::FileLock> take_update_cache_lock(const std::filesystem::path& app_updates_folder);

// Removes the prepared folders of `state_folder`/app-updates that check out,
// holding the lock for the whole run. `cancel` is read before every entry,
// every path of a walk and every removal; a cancel returns the report so far
// with `cancelled` set. Runs on the caller's thread.
Result<CleanupReport> prune_update_cache(const std::filesystem::path& state_folder,
                                         const std::atomic<bool>& cancel);

}  // namespace velk::updates
