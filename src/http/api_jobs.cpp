/*
 * Admits media jobs and runs them: a POST is matched against the operation table, takes one slot
 * without waiting, and its job runs on the calling thread. handle_api_post checks a parsed body
 * and then takes the slot, while ApiPostAdmission takes it before the body is read; both end in
 * run_admitted_job. There two helper threads live beside the job, one passing shutdown on to the
 * cancel flag and one printing log events, and both are joined before the slot is released. The
 * job's result, error text or exception then becomes the response.
 */
#include "http/api_jobs.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "http/api_paths.hpp"
#include "http/api_router.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kLogPrefix = "[API] ";
constexpr std::string_view kSceneAnalysis = "analyze-scene-cuts";
constexpr std::string_view kSceneSource = "sourcePath";
// What the checks before admission read of a body.
constexpr std::array<std::string_view, 2> kOutlineKeys{"options", kSceneSource};
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// find_api_operation hands out pointers to these rows, which stay valid because the table is never
// changed or moved.
const std::array<ApiOperation, 15> kOperations{{
    {"create-grid", 400},
    {"convert-paths", 400},
    {"download-video", 500},
    {"detect-sequence", 400},
    {"ocio-colorspaces", 400},
    {"youtube-metadata", 500},
    {"analyze-scene-cuts", 500},
    {"prepare-edit-proxy", 400},
    {"export-scene-batch", 400},
    {"build-failure-report", 400},
    {"library-item-metadata", 400},
    {"resolve-output-preview", 400},
    {"export-youtube-segment", 500},
    {"prepare-youtube-preview", 400},
    {"export-youtube-scene-batch", 500},
}};

// Shared by both admission paths, and atomic because requests may run at the same time.
std::atomic<std::uint64_t> next_job_number{1};

void drain_log(ProgressReceiver receiver) {
  // Events of other kinds are taken too and dropped, so the channel keeps emptying; the loop ends
  // when the channel is closed.
  while (std::optional<ProgressEvent> event = receiver.recv()) {
    if (const auto* log = std::get_if<event::Log>(&*event)) {
      // The line is built whole and written in one call so that lines of jobs running side by side
      // don't mix.
      std::string line;
      line.reserve(kLogPrefix.size() + log->text.size() + 1);
      line.append(kLogPrefix).append(log->text).push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
}

// Releases the slot once, when the job scope ends by any path.
struct SlotGuard {
  const std::function<void()>& release;
  ~SlotGuard() {
    if (release) release();
  }
};

}  // namespace

const ApiOperation* find_api_operation(std::string_view name) {
  for (const ApiOperation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

void watch_job_cancel(const CancelFlag& job, const std::atomic<bool>& shutdown) {
  while (!job.is_set()) {
    if (shutdown.load()) {
      job.set();
      return;
    }
    std::this_thread::sleep_for(kWatchInterval);
  }
}

ApiResponse run_admitted_job(const ApiState& state, std::uint64_t job_number,
                             const std::function<void()>& slot_release, const ApiJobBody& body,
                             int failure_status) {
  // Declared first so that it is destroyed last, after both threads have been joined.
  SlotGuard slot{slot_release};
  const CancelFlag cancel = state.request_cancel ? *state.request_cancel : CancelFlag();
  if (state.shutdown && state.shutdown->load()) cancel.set();
  std::optional<ApiJobResult> outcome;
  std::optional<JobFailure> failure;
  {
    // The watcher is joined before the slot goes back: setting the flag
    // below ends it at its next wake-up.
    std::jthread watcher;
    if (state.shutdown) {
      try {
        watcher = std::jthread(
            [cancel, shutdown = state.shutdown] { watch_job_cancel(cancel, *shutdown); });
      } catch (const std::system_error&) {
        cancel.set();
        return api_error_from_join(JobFailure{job_number, false, std::string(msg::kSpawnFailed)});
      }
    }
    try {
      auto [sender, receiver] = make_progress_channel();
      std::thread log_thread;
      try {
        log_thread = std::thread(drain_log, std::move(receiver));
      } catch (const std::system_error&) {
        // The body doesn't run without its log thread, since nothing would drain the channel.
        failure = JobFailure{job_number, false, std::string(msg::kSpawnFailed)};
      }
      if (!failure) {
        // Closing must come before joining: drain_log waits for events until the channel closes,
        // so the reverse order would hang. The destructor runs after the try block below, whether
        // the body returned or threw.
        struct JoinLog {
          ProgressSender& sender;
          std::thread& thread;
          ~JoinLog() {
            sender = ProgressSender();  // closes the channel so the log thread ends
            thread.join();
          }
        } join_log{sender, log_thread};
        try {
          outcome = body(cancel, sender);
        } catch (const std::exception& e) {
          failure = JobFailure{job_number, false, std::string(e.what())};
        } catch (...) {
          failure = JobFailure{job_number, false, std::nullopt};
        }
      }
    } catch (const std::exception& e) {
      failure = JobFailure{job_number, false, std::string(e.what())};
    }
    // Set after success as well as failure. Without it the watcher's join at the end of this scope
    // would wait until shutdown.
    cancel.set();
  }
  if (failure) return api_error_from_join(*failure);
  if (auto* value = std::get_if<nlohmann::json>(&*outcome)) return api_json_response(*value);
  if (auto* ordered = std::get_if<nlohmann::ordered_json>(&*outcome)) {
    return api_ordered_json_response(*ordered);
  }
  return api_error_from_record(failure_status, std::move(std::get<std::string>(*outcome)));
}

std::optional<ApiResponse> run_media_job(const ApiState& state, const ApiJobBody& body,
                                         int failure_status) {
  if (!state.media_slots->try_acquire()) return std::nullopt;
  // The lambda owns a share of the slots, so they outlive the job even if the state lets go of
  // them.
  const std::function<void()> release = [slots = state.media_slots] { slots->release(); };
  return run_admitted_job(state, next_job_number.fetch_add(1), release, body, failure_status);
}

std::optional<ApiResponse> check_api_post(const ApiState& state, std::string_view name,
                                          const json::Value& body) {
  const json::Value* options = body.is_object() ? body.find("options") : nullptr;
  if (!body.is_object() || (options != nullptr && !options->is_null() && !options->is_object())) {
    return api_error_response(400, msg::kBodyAndOptionsObjects);
  }
  const ApiOperation* op = find_api_operation(name);
  if (op == nullptr) return api_error_response(404, msg::kUnknownOrPendingRoute);
  if (op->name == kSceneAnalysis) {
    const json::Value* source = body.find(kSceneSource);
    // A missing or non-string source goes on as an empty path, leaving the verdict to
    // check_api_input_path.
    const std::string_view text =
        source != nullptr && source->is_string() ? source->text() : std::string_view();
    if (!check_api_input_path(state, text)) {
      return api_error_response(403, msg::kSceneSourceRefused);
    }
  }
  return std::nullopt;
}

ApiResponse handle_api_post(const ApiState& state, std::string_view name, const json::Value& body,
                            const ApiOperationRunner& run_job) {
  if (std::optional<ApiResponse> refused = check_api_post(state, name, body)) return *refused;
  const ApiOperation* op = find_api_operation(name);
  std::optional<ApiResponse> answer = run_media_job(
      state,
      [&](const CancelFlag& cancel, const ProgressSender& progress) {
        return run_job(state, op->name, body, cancel, progress);
      },
      op->failure_status);
  if (!answer) return api_error_response(503, msg::kMediaSlotsBusy);
  return std::move(*answer);
}

ApiPostAdmission::ApiPostAdmission(const ApiState& state, std::string_view name) : name_(name) {
  // The attempt is made once: when no slot is free now, the request is refused later even if one
  // is freed while its body arrives.
  if (find_api_operation(name) != nullptr && state.media_slots->try_acquire()) {
    slots_ = state.media_slots;
  }
}

ApiPostAdmission::~ApiPostAdmission() {
  if (slots_) slots_->release();
}

ApiResponse ApiPostAdmission::answer(const ApiState& state, std::string_view body_text,
                                     const ApiOperationRunner& run_job) {
  // The outline has to hold every key check_api_post reads; a new check needs its key in
  // kOutlineKeys too, or requests without a slot would be judged differently.
  const Result<json::Document> body =
      holds_slot() ? json::parse(body_text) : json::parse_outline(body_text, kOutlineKeys);
  if (!body) {
    return api_error_from_record(400, std::string(msg::kParseBodyFailed) + ": " + body.error());
  }
  if (std::optional<ApiResponse> refused = check_api_post(state, name_, *body)) return *refused;
  // An unknown name has had its 404 above, so a missing slot here means that none was free.
  if (!holds_slot()) return api_error_response(503, msg::kMediaSlotsBusy);
  const ApiOperation* op = find_api_operation(name_);
  // Moves the slot out of the object: SlotGuard now gives it back and the destructor finds none,
  // so it is released once.
  const std::function<void()> release = [slots = std::move(slots_)] { slots->release(); };
  return run_admitted_job(
      state, next_job_number.fetch_add(1), release,
      [&](const CancelFlag& cancel, const ProgressSender& progress) {
        return run_job(state, op->name, *body, cancel, progress);
      },
      op->failure_status);
}

}  // namespace velk::http
