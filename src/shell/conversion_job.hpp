#pragma once
// The desktop's conversion job: the start button of Convert and Grid Maker
// turns the form into one ConvertRequest, a job thread runs the engine or the
// queue for it, a relay thread forwards the engine's progress to the
// background channel, and the tick applies the results (status, library
// import, GIF copy). Also the cancel message every long job shares and the
// preamble of the job starters.
//
// Threads: everything but the thread bodies runs on the GUI thread inside
// app_update. The job thread and the relay see only what was moved or copied
// into them (the request, the tool paths, the engine facade, the cancel flag,
// a sender of the background channel).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/grid.hpp"
#include "engine/ocio.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "shell/app_state.hpp"
#include "shell/engine_facade.hpp"
#include "shell/form_rules.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace conversion_text {
inline constexpr std::string_view kPreparing = "작업 준비";
inline constexpr std::string_view kRunning = "작업을 실행하는 중입니다.";
inline constexpr std::string_view kGridNumbers = "그리드 설정은 정수로 입력해주세요.";
inline constexpr std::string_view kWorkers = "동시 작업 수 오류";
inline constexpr std::string_view kRetries = "재시도 횟수 오류";
inline constexpr std::string_view kJpegQuality = "JPEG 품질 오류";
inline constexpr std::string_view kStartFrame = "시작 프레임 오류";
inline constexpr std::string_view kFps = "FPS 오류";
inline constexpr std::string_view kClipKind = "클립은 구간 출력으로 실행해주세요.";
inline constexpr std::string_view kPickOcio = "OCIO를 선택해주세요.";
inline constexpr std::string_view kGridLabel = "Grid_Output";
inline constexpr std::string_view kImported = "일괄 결과 {}개를 Library에 추가했습니다.";
inline constexpr std::string_view kImportFailed = "결과 생성됨 / Library 저장 실패: {}";
inline constexpr std::string_view kDone = "작업 완료 · {}";
inline constexpr std::string_view kGifCopyFailed = "작업 완료 / GIF 복사 실패: {}";
inline constexpr std::string_view kCancelling = "취소 중 · 임시 파일을 정리합니다.";
inline constexpr std::string_view kFollowupCancelled = "고화질 캐시 대기를 취소했습니다.";
// What a job body that threw a non-standard exception ends with.
inline constexpr std::string_view kJobException = "작업 중 예외가 발생했습니다.";
}  // namespace conversion_text

// StartConversion: the OCIO error of the colour kinds, the output folder
// (created), the request, the output target, then the start. A failure's text
// becomes the status line and nothing starts.
Result<Task> start_conversion(AppState& s);

// What a job thread runs: given its cancel flag and a sender of the job's own
// progress channel, it returns the job's result (a path, or a message).
using JobBody = std::function<Result<fs::path>(const CancelFlag&, const ProgressSender&)>;

// The starter family's preamble and the thread: the busy card's `label`, the
// job fields, a fresh cancel flag, the status line `status`, the job mode,
// then a thread running `body` inside the job frame (relay, Finished last).
// Nothing starts without tool paths. A thread that cannot be created ends
// the program.
void start_job_thread(AppState& s, JobBody body, std::string_view label, std::string status);

// The preamble alone, for jobs whose thread ends with an event of its own:
// the fields above set, the previous thread released; returns the fresh
// cancel flag (also stored in the job slot). The caller stores the thread.
CancelFlag begin_job(AppState& s, std::string_view label, std::string status);

// Runs `body` with the sender of a private progress channel whose events a
// relay thread forwards to `background` as Job events; returns once `body`
// has dropped its copies and the relay has forwarded everything. `body` must
// not throw.
void with_job_relay(const BgSender& background,
                    const std::function<void(const ProgressSender&)>& body);

// The conversion starter: start_job_thread with convert_thread's work.
void start_convert_job(AppState& s, ConvertRequest request);

// The job thread's work for one request: the kind's checks in order, then
// the engine call through `engine`.
Result<fs::path> run_convert_request(const EngineFacade& engine, const tools::ToolPaths& tools,
                                     const ConvertRequest& request, const CancelFlag& cancel,
                                     const ProgressSender& sender);

// The job frame every desktop job thread runs: a private progress channel,
// the relay to the background channel, the body (whatever it throws becomes
// its result text), the relay joined, then Finished on `background`.
void run_job_frame(const BgSender& background, const JobBody& body, const CancelFlag& cancel);

// The relay: every event of `events` is sent on `background` as a Job event
// (a refused send is dropped), until the channel has no sender left.
void job_event_relay(ProgressReceiver events, BgSender background);

// The tick's handling of a job's OutputPath: the folder is kept, imported
// into the library and becomes the output target.
void apply_job_output_path(AppState& s, fs::path folder);
// The tick's handling of a job's produced path (after Finished joined it).
void apply_job_finished_path(AppState& s, fs::path path);

// CancelJob: the update cancel under the update lock; the end of a wait for
// the reference cache; else the running job's flag and its cancelling status.
// With nothing running, nothing happens.
Result<Task> cancel_job(AppState& s);

// A word-size count narrowed to the engine's 32-bit parameter (saturating).
std::uint32_t saturate_u32(std::size_t n);

}  // namespace velk::shell
