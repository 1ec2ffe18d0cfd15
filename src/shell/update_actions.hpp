#pragma once
// The Settings screen's app-update section: check, download, cache cleaning,
// install and restore preparation, and cancel. Every action but the cancel
// runs on the one update thread, which reports back over the background
// channel with the job id it was started with; events of an ended job are
// stale because every end advances the id.
//
// Threads: the handlers, the appliers and cancel_update_job run on the GUI
// thread (cancel_update_job waits there for the update thread, which notices
// its flag within tens of milliseconds). The thread bodies run on the update
// thread and only send events.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"
#include "updates/app_install.hpp"
#include "updates/update_records.hpp"

namespace velk::shell {

namespace update_action_text {
inline constexpr std::string_view kChecking = "업데이트 확인 중…";
inline constexpr std::string_view kCheckFailedPrefix = "업데이트 확인 실패: ";
inline constexpr std::string_view kReadingUpdateInfo = "업데이트 정보 확인 중…";
inline constexpr std::string_view kDownloading = "업데이트 다운로드 중…";
inline constexpr std::string_view kDownloadFailedPrefix = "업데이트 다운로드 실패: ";
inline constexpr std::string_view kCleaning = "업데이트 캐시 정리 중…";
inline constexpr std::string_view kCleanFailedPrefix = "업데이트 캐시 정리 실패: ";
inline constexpr std::string_view kCleanupSummary =
    "업데이트 캐시 정리 · {count}개 · {mb} MB · 보존 {kept}개 · 실패 {failed}개";
inline constexpr std::string_view kCancelledSuffix = " · 취소됨";
inline constexpr std::string_view kCancellingCleanup = "캐시 정리 취소 요청 중…";
inline constexpr std::string_view kCancelled = "업데이트 작업을 취소했습니다.";
inline constexpr std::string_view kPreparingInstall = "앱 설치 준비 중…";
inline constexpr std::string_view kPreparingRestore = "이전 앱 복원 준비 중…";
inline constexpr std::string_view kPrepareFailedPrefix = "앱 설치 준비 실패: ";
inline constexpr std::string_view kDownloadFirst = "검증된 업데이트를 먼저 다운로드해주세요.";
inline constexpr std::string_view kReceiptPathError = "준비 기록 경로 오류";
inline constexpr std::string_view kReceiptFile = "prepared.json";
// install_result_text, by the record's status.
inline constexpr std::string_view kInstalled = "VELK Zedodar {} 설치 완료";
inline constexpr std::string_view kRestored = "VELK Zedodar {} 복원 완료";
inline constexpr std::string_view kRolledBack =
    "새 앱을 시작하지 못해 VELK Zedodar {}로 복원했습니다.";
inline constexpr std::string_view kInstallFailed = "앱 설치 실패: {}";
inline constexpr std::string_view kUnknownError = "알 수 없는 오류";
inline constexpr std::string_view kIntent = "앱 설치 결과 확인 중…";
}  // namespace update_action_text

// Ends the current update job: clears job_running when the update lock was
// held, clears the lock, sets the flag, waits for the thread, advances the
// id, clears the busy, downloading and cleaning flags, and drops
// prepared_update when its bundle or package can no longer be examined.
void cancel_update_job(AppState& s);

// The display text of an install record by its status ("installed",
// "restored", "recovered", "rolled-back", "failed", "intent"); empty for any
// other status.
std::string install_result_text(const updates::Report& report);

// The progress reporter of the install and restore entries: every stage is
// sent as UpdateProgress with `job_id`.
updates::InstallProgress install_progress_callback(BgSender sender, std::uint64_t job_id);

// Thread bodies. Each sends exactly one final event with `job_id`; a closed
// channel drops it.
void update_check_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                         CancelFlag cancel, std::uint64_t job_id);
void update_download_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                            std::filesystem::path state_folder, CancelFlag cancel,
                            std::uint64_t job_id);
void update_cache_cleanup_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                                 std::filesystem::path state_folder, CancelFlag cancel,
                                 std::uint64_t job_id);
void install_prepare_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                            std::filesystem::path state_folder, std::filesystem::path app,
                            std::optional<updates::Prepared> prepared, CancelFlag cancel,
                            std::uint64_t job_id, bool restore);

// Message handlers (the dispatcher's table enters them).
Result<Task> handle_clean_update_cache(AppState& s, msg::CleanUpdateCache& m);
Result<Task> handle_check_update(AppState& s, msg::CheckUpdate& m);
Result<Task> handle_download_update(AppState& s, msg::DownloadUpdate& m);
Result<Task> handle_prepare_install(AppState& s, msg::PrepareInstall& m);
Result<Task> handle_prepare_restore(AppState& s, msg::PrepareRestore& m);
Result<Task> handle_cancel_update(AppState& s, msg::CancelUpdate& m);

// What an accepted event does once the drain has checked its id and cleared
// the flags it names.
void apply_update_checked(AppState& s, bg::UpdateChecked& e);
void apply_update_progress(AppState& s, const bg::UpdateProgress& e);
void apply_update_downloaded(AppState& s, bg::UpdateDownloaded& e);
void apply_update_prepared(AppState& s, bg::UpdatePrepared& e);
void apply_update_cache_cleaned(AppState& s, bg::UpdateCacheCleaned& e);

}  // namespace velk::shell
