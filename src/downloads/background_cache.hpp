#pragma once
// The background 1080p source cache of the previewed reference: once the
// loaded preview's request (the whole video, or a short range of a long one)
// has stayed the same for 1.2 s, one job thread at a time fills the source
// cache for it, with a one-line status. BackgroundCache belongs to the
// desktop's main thread; its job thread shares only a cancel flag and its
// outcome.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "downloads/reference_preview.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"

namespace velk::downloads {

namespace background_cache_text {
inline constexpr std::string_view kPreparingWhole =
    "고화질 원본 준비 중 · 편집을 계속하셔도 됩니다";
inline constexpr std::string_view kPreparingRange =
    "선택 구간 고화질 캐시 준비 중 · 편집을 계속하셔도 됩니다";
inline constexpr std::string_view kPrepared = "고화질 캐시 준비 완료 · 내보내기에 재사용";
inline constexpr std::string_view kPrepareStopped =
    "백그라운드 캐시 준비 중단 · 내보낼 때 다시 시도";
inline constexpr std::string_view kJobCrashed = "캐시 준비 작업 오류";
}  // namespace background_cache_text

// How long a background request must stay the same before its job starts.
inline constexpr std::chrono::milliseconds kBackgroundSettle{1200};

enum class BackgroundCacheKind { Whole, Range };

struct BackgroundCacheRequest {
  BackgroundCacheKind kind = BackgroundCacheKind::Whole;
  double start = 0.0;  // kept but not compared for a whole-video request
  double end = 0.0;    // clamped to the duration; 0 for a whole-video request
  std::string link;    // as entered
  std::filesystem::path cache_root;
  double duration = 0.0;
  // Exact float comparison; cache roots component by component.
  bool operator==(const BackgroundCacheRequest& other) const;
};

// The job of one request, run on the job thread: prepare_background_source
// by default (the cached source is dropped at once).
using BackgroundJob =
    std::function<Result<void>(const tools::ToolPaths&, const BackgroundCacheRequest&,
                               const CancelFlag&, const ProgressSender&)>;
BackgroundJob default_background_job();

// The state of a running job's thread, shared with it.
struct BackgroundJobState {
  std::atomic<bool> done{false};
  std::optional<Result<void>> outcome;  // absent when the thread ended abnormally
};

struct BackgroundCacheJob {
  BackgroundCacheRequest request;
  CancelFlag cancel;
  std::thread thread;
  std::shared_ptr<BackgroundJobState> state;
};

// The background 1080p source state. Used only on the desktop's main
// thread; dropping it cancels and waits for its job.
struct BackgroundCache {
  std::optional<BackgroundCacheRequest> request;
  std::chrono::steady_clock::time_point requested_at{};
  std::optional<BackgroundCacheJob> job;
  std::optional<BackgroundCacheRequest> completed;
  std::string status;  // empty when there is nothing to say
  PreviewClock now;
  BackgroundJob run_job;

  // The real clock and prepare_background_source, or the given ones.
  BackgroundCache();
  BackgroundCache(PreviewClock clock, BackgroundJob job_function);
  BackgroundCache(BackgroundCache&&) = delete;
  BackgroundCache& operator=(BackgroundCache&&) = delete;
  ~BackgroundCache();
};

// Each tick while the loaded preview's range is known: a duration of at
// most 300 s asks for the whole video, a longer one for start..min(end,
// duration) when that is at most 120 s long; anything else (or an invalid
// range) withdraws the request. A changed request cancels the running job,
// restarts the 1.2 s wait and clears completed and the status.
void request_background_cache(BackgroundCache& cache, std::string_view link, double duration,
                              double start, double end, const std::filesystem::path& cache_root);

// Each tick after the ffmpeg lookup succeeded: collects a finished job
// (its status when its request is still wanted and it was not cancelled),
// then starts one for a request that has stayed for 1.2 s and is not the
// completed one (a failed request is not retried until it changes). Never
// blocks.
void drive_background_cache(BackgroundCache& cache, const tools::ToolPaths& tools);

// Receives and discards progress events until the channel has no sender
// left (the background job's progress is not shown).
void progress_drain_thread(ProgressReceiver events);

// Withdraws the request: cancels a running job (collected later, its
// outcome dropped) and clears request, completed and status.
void drop_preview_worker(BackgroundCache& cache);

// A job runs, or a request waits that differs from the completed one.
bool preview_worker_running(const BackgroundCache& cache);

// Cancels, clears and waits for the job's thread (when the state is dropped).
void join_preview_worker(BackgroundCache& cache);

}  // namespace velk::downloads
