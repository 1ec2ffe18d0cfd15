#pragma once
// The Settings screen's media tools section: a tool check, a repair or a
// rollback runs as the one tools job on a thread of its own and reports back
// over the background channel with the job id it was started with. A finished
// check replaces the tool health list and the ffmpeg/ffprobe pair; a finished
// repair starts a fresh check.
//
// Threads: handlers, appliers and cancel_tool_job run on the GUI thread
// (cancel_tool_job waits there for the tools thread; a repair notices its
// flag within about 25 ms, a check when its running tool call ends or is
// killed). The thread bodies only send events.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/tool_health.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace tool_action_text {
inline constexpr std::string_view kRepairing = "미디어 도구 복구 중…";
inline constexpr std::string_view kChecking = "미디어 도구 점검 중…";
inline constexpr std::string_view kRepairCancelled = "미디어 도구 복구 취소 요청을 처리했습니다.";
inline constexpr std::string_view kCheckCancelled = "미디어 도구 점검을 취소했습니다.";
inline constexpr std::string_view kRepairDone = "미디어 도구 복구 완료";
inline constexpr std::string_view kRepairFailedPrefix = "미디어 도구 복구 실패: ";
inline constexpr std::string_view kCheckDone = "미디어 도구 점검 완료 · 정상 {count}/6";
inline constexpr std::string_view kCannotRunSuffix = "를 실행할 수 없습니다.";
}  // namespace tool_action_text

// "<tool>를 실행할 수 없습니다.": a tool the job needs is not resolved.
std::string cannot_run_text(std::string_view tool);
// The path of the available health record named exactly `name`; "<name>를
// 실행할 수 없습니다." when there is none, it is unavailable or has no path.
Result<fs::path> pick_tool_path(const std::vector<tools::Health>& health, std::string_view name);
// Both media tool paths of a check, ffmpeg's failure first.
Result<tools::ToolPaths> pick_media_tool_paths(const std::vector<tools::Health>& health);
// The records whose status is "ok".
std::size_t count_ok_tools(std::span<const tools::Health> health);

// Stops any tools job: sets its flag, waits for its thread, advances the id
// and clears both running flags.
void cancel_tool_job(AppState& s);

// Thread bodies; each sends one final event with `job_id` (a closed channel
// drops it).
// Checks the six tools in their fixed order (ffmpeg's capabilities too).
void tool_check_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                       CancelFlag cancel, std::uint64_t job_id);
// Repairs `target` from HLVRX_BINARY_BASE_URL (else the built-in server), or
// rolls back; every progress stage is sent as ToolRepairProgress.
void tool_repair_thread(std::shared_ptr<const ShellServices> services, BgSender sender,
                        std::filesystem::path state_folder, std::string target, CancelFlag cancel,
                        std::uint64_t job_id, bool rollback);

// Message handlers (the dispatcher's table enters them).
Result<Task> handle_repair_tools(AppState& s, msg::RepairTools& m);
Result<Task> handle_rollback_tools(AppState& s, msg::RollbackTools& m);
Result<Task> handle_check_tools(AppState& s, msg::CheckTools& m);
Result<Task> handle_cancel_tool_job(AppState& s, msg::CancelToolJob& m);

// What an accepted event does once the drain has checked its id and flags.
void apply_tool_repair_progress(AppState& s, const bg::ToolRepairProgress& e);
// A successful repair is followed at once by a check (through the dispatcher).
void apply_tool_repair_finished(AppState& s, bg::ToolRepairFinished& e);
void apply_tool_check_finished(AppState& s, bg::ToolCheckFinished& e);
// The boot's tool search reported: the tool pair and, where the pending text
// still shows, the start-up status. Ignored once a tool check has finished.
void apply_tools_found(AppState& s, bg::ToolsFound& e);

}  // namespace velk::shell
