#pragma once
// The installed application and the operations on it: the application path
// check, the update lock beside the bundle, the install, rollback and
// recovery entries (which on this system check the path, take and release
// the lock, then refuse), the location of the running application and the
// install record of an application path.
//
// The installed application is a bundle folder named "VELK Zedodar.app".
// The update lock is an exclusive flock on ".velk-encoder-update.lock" in the
// bundle's (canonical) parent folder, taken without waiting; the file is
// created when missing and never removed. Entries keep no state; any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/platform.hpp"
#include "base/result.hpp"
#include "engine/process.hpp"
#include "updates/update_records.hpp"

namespace velk::updates {

namespace install_text {
inline constexpr std::string_view kOnlyOurApp = "VELK Zedodar 앱만 업데이트할 수 있습니다.";
inline constexpr std::string_view kNotFolderOrLink = "앱 경로가 폴더가 아니거나 링크입니다.";
inline constexpr std::string_view kNoParent = "앱 부모 폴더가 없습니다.";
inline constexpr std::string_view kAppIsLink = "앱 경로가 링크입니다.";
inline constexpr std::string_view kLockIsLink = "앱 업데이트 잠금 파일이 링크입니다.";
inline constexpr std::string_view kLockBusy = "다른 앱 설치 또는 복원 작업이 진행 중입니다.";
inline constexpr std::string_view kInstallUnsupported = "앱 설치는 현재 macOS에서 지원합니다.";
inline constexpr std::string_view kAppNotFound = "현재 앱 위치를 찾을 수 없습니다.";
inline constexpr std::string_view kRunningAppPath = "실행 중인 앱 경로 오류";
inline constexpr std::string_view kRunFromInstalled =
    "설치된 VELK Encoder에서 앱 설치·복원을 실행해주세요.";
inline constexpr std::string_view kRecordOtherApp = "앱 설치 기록이 현재 앱과 다릅니다.";
// Package preparation is refused before any request on this system.
inline constexpr std::string_view kPrepareUnsupported =
    "앱 업데이트 패키지 준비는 현재 macOS에서 지원합니다.";
}  // namespace install_text

inline constexpr std::string_view kAppBundleName = "VELK Zedodar.app";
inline constexpr std::string_view kUpdateLockFile = ".velk-encoder-update.lock";

// Progress of an install or restore operation (a stage text). Unused on this
// system: the entries return before any step that would report.
using InstallProgress = std::function<void(std::string_view stage)>;

// The checked application path: last component exactly "VELK Zedodar.app"
// (trailing separators ignored), a folder and not a link, with a parent;
// the canonical parent joined with the name, which must itself be
// canonical ("앱 경로가 링크입니다." otherwise). First failure wins.
Result<fs::path> check_app_path(const fs::path& app_path);

// The held update lock beside a checked application path. Fails with
// "앱 업데이트 잠금 파일이 링크입니다." (not opened), the system's text, or
// "다른 앱 설치 또는 복원 작업이 진행 중입니다." when another holder has it.
// The lock is released when the value is dropped.
Result<platform::FileLock> take_update_lock(const fs::path& checked_app_path);

// The install-update, rollback-update and recover-update entries: check the
// path, take and release the lock, then "앱 설치는 현재 macOS에서 지원합니다.".
// The state folder, the receipt, the cancel flag and the progress are not used.
Result<void> install_update_cmd(const fs::path& state_folder, const fs::path& prepared_receipt,
                                const fs::path& app_path, const CancelFlag& cancel,
                                const InstallProgress& progress);
Result<void> rollback_update_cmd(const fs::path& state_folder, const fs::path& app_path,
                                 const CancelFlag& cancel, const InstallProgress& progress);
Result<void> recover_update_cmd(const fs::path& state_folder, const fs::path& app_path);

// The default application path: the executable's third ancestor when it is
// named "VELK Zedodar.app", else HOME/"Applications"/"VELK Zedodar.app"
// (unchecked), else "현재 앱 위치를 찾을 수 없습니다.".
Result<fs::path> locate_running_app();
// The same lookup with its inputs given (the executable's path, HOME).
Result<fs::path> locate_app_from(const fs::path& executable,
                                 const std::optional<std::string>& home);

// The checked bundle holding the running executable: "실행 중인 앱 경로 오류"
// with fewer than three ancestors, "설치된 VELK Encoder에서 앱 설치·복원을
// 실행해주세요." outside a bundle, else check_app_path's result.
Result<fs::path> current_app_bundle();
Result<fs::path> app_bundle_of(const fs::path& executable);

// The install record of an application: nullopt when there is none;
// "앱 설치 기록이 현재 앱과 다릅니다." for a record of another schema or target.
Result<std::optional<Report>> read_update_intent(const fs::path& state_folder,
                                                 const fs::path& app_path);

}  // namespace velk::updates
