#pragma once
// Media job admission of the HTTP API: the operation table, the media slots
// taken without waiting, the job's cancel flag with its shutdown watcher,
// and the job body with its log thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_reader.hpp"
#include "engine/process.hpp"
#include "http/api_errors.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kMediaSlotsBusy = "Four media requests are already running";
inline constexpr std::string_view kSceneSourceRefused = "분석할 수 없는 소스 경로입니다.";
inline constexpr std::string_view kSpawnFailed = "failed to spawn thread";
}  // namespace msg

// What a job returns: its JSON result or its error text. A result that
// embeds a field-ordered record (an ordered_json whose other objects the
// operation built in ascending key order) is written as it is.
using ApiJobResult = std::variant<nlohmann::json, std::string, nlohmann::ordered_json>;

// One row of the operation table: the name and the status that answers the
// job's error text.
struct ApiOperation {
  std::string_view name;
  int failure_status;
};

// The operation named exactly `name`, or nullptr.
const ApiOperation* find_api_operation(std::string_view name);

// The body of a media job: runs on the admitted request's thread with the
// job's cancel flag and progress sender, and returns the job's outcome.
using ApiJobBody = std::function<ApiJobResult(const CancelFlag&, const ProgressSender&)>;

// Polls every 50 ms until `job` is set; sets it when `shutdown` is set
// first.
void watch_job_cancel(const CancelFlag& job, const std::atomic<bool>& shutdown);

// Runs `body` as an admitted media job: the caller has already taken one
// slot of `slot_release` (called once when the body and its log thread have
// ended, whatever happened). The cancel flag is the state's request_cancel
// when it has one (set when the client goes away), else a fresh one; it
// starts set when the server is already stopping and follows the shutdown
// flag while the job runs. "Log"
// events are written as "[API] " + line on standard error. A body that
// throws, or a log thread that cannot start, gives the 500 fault answer.
ApiResponse run_admitted_job(const ApiState& state, std::uint64_t job_number,
                             const std::function<void()>& slot_release, const ApiJobBody& body,
                             int failure_status);

// Admits a media job: nullopt when no media slot is free (the caller
// answers 503 with kMediaSlotsBusy), else the job's answer: 200 with its
// result, `failure_status` with its error text, 500 for a fault.
std::optional<ApiResponse> run_media_job(const ApiState& state, const ApiJobBody& body,
                                         int failure_status);

// The POST /api/{name} checks of a read body, in their order: the object
// check (400), the table look-up (404), the scene-analysis source pre-check
// (403). nullopt when the request may be admitted.
std::optional<ApiResponse> check_api_post(const ApiState& state, std::string_view name,
                                          const json::Value& body);

// The POST /api/{name} steps after the body was read: the checks above, the
// admission (503) and the job. `run_job` performs the named operation.
using ApiOperationRunner =
    std::function<ApiJobResult(const ApiState&, std::string_view name, const json::Value& body,
                               const CancelFlag&, const ProgressSender&)>;
ApiResponse handle_api_post(const ApiState& state, std::string_view name, const json::Value& body,
                            const ApiOperationRunner& run_job);

// A POST /api/{name} decided before its body is read: a known name takes a
// media slot at once when one is free, so that only admitted requests ever
// build a body's tree. Releases a slot it still holds when destroyed.
class ApiPostAdmission {
 public:
  ApiPostAdmission(const ApiState& state, std::string_view name);
  ~ApiPostAdmission();
  ApiPostAdmission(const ApiPostAdmission&) = delete;
  ApiPostAdmission& operator=(const ApiPostAdmission&) = delete;

  bool holds_slot() const { return slots_ != nullptr; }

  // The answer once the body's text is whole, as handle_api_post gives it:
  // the body is parsed into a tree only when a slot is held; otherwise only
  // its outline is read (the same messages for malformed JSON, and the
  // checks in their order) before 404 or 503. Blocks while the job runs.
  ApiResponse answer(const ApiState& state, std::string_view body_text,
                     const ApiOperationRunner& run_job);

 private:
  std::string name_;
  std::shared_ptr<MediaSlots> slots_;  // set while a slot is held for the request
};

}  // namespace velk::http
