/*
 * Keeps at most one background download job in step with the latest wanted request.
 * request_background_cache records what is wanted and cancels a job that no longer fits;
 * drive_background_cache, called repeatedly, collects the finished job and starts the next once
 * the request has settled. The job thread works on its own copies and reports through a shared
 * state object, so the cache itself needs no lock.
 */
#include "downloads/background_cache.hpp"

#include <algorithm>
#include <cmath>

#include "downloads/source_cache.hpp"

namespace velk::downloads {

namespace text_ = background_cache_text;

// For a whole video the range is left out, so moving the selection neither cancels the job nor
// restarts the wait.
bool BackgroundCacheRequest::operator==(const BackgroundCacheRequest& other) const {
  if (duration != other.duration || link != other.link || kind != other.kind) return false;
  if (kind == BackgroundCacheKind::Range && (start != other.start || end != other.end))
    return false;
  return cache_root == other.cache_root;
}

BackgroundJob default_background_job() {
  return [](const tools::ToolPaths& tools, const BackgroundCacheRequest& request,
            const CancelFlag& cancel, const ProgressSender& progress) -> Result<void> {
    std::optional<DownloadRange> range;
    if (request.kind == BackgroundCacheKind::Range)
      range = DownloadRange{request.start, request.end};
    Result<CachedSource> source = prepare_background_source(
        tools, request.link, request.duration, range, request.cache_root, cancel, progress);
    if (!source) return fail(std::move(source).error());
    return ok();
  };
}

BackgroundCache::BackgroundCache()
    : BackgroundCache([] { return std::chrono::steady_clock::now(); }, default_background_job()) {}

BackgroundCache::BackgroundCache(PreviewClock clock, BackgroundJob job_function)
    : now(std::move(clock)), run_job(std::move(job_function)) {}

// The join is required: destroying a std::thread that is still joinable ends the program.
BackgroundCache::~BackgroundCache() { join_preview_worker(*this); }

namespace {

// A cancelled job stays in cache.job until drive_background_cache collects it, so the next request
// waits for the old thread to finish as well as for the settle time.
void clear_background_request(BackgroundCache& cache, std::optional<BackgroundCacheRequest> next) {
  if (cache.job) cache.job->cancel.set();
  cache.request = std::move(next);
  cache.requested_at = cache.now();
  cache.completed.reset();
  cache.status.clear();
}

bool valid_background_range(double duration, double start, double end) {
  return std::isfinite(duration) && std::isfinite(start) && std::isfinite(end) && duration > 0 &&
         start >= 0 && start < end && end <= duration + 0.001;
}

}  // namespace

void request_background_cache(BackgroundCache& cache, std::string_view link, double duration,
                              double start, double end, const std::filesystem::path& cache_root) {
  std::optional<BackgroundCacheRequest> next;
  if (valid_background_range(duration, start, end)) {
    BackgroundCacheRequest request;
    request.link = std::string(link);
    request.cache_root = cache_root;
    request.duration = duration;
    request.start = start;
    // A 200 s video gives a Whole request for any valid range. A 600 s video gives a Range for
    // 30..100, but nothing for 0..200, which is longer than 120 s.
    if (duration <= kBackgroundWholeLimit) {
      request.kind = BackgroundCacheKind::Whole;
      next = std::move(request);
    } else if (end - start <= kBackgroundRangeLimit) {
      request.kind = BackgroundCacheKind::Range;
      request.end = std::min(end, duration);
      next = std::move(request);
    }
  }
  if (!next) {
    if (cache.request) clear_background_request(cache, std::nullopt);
    return;
  }
  // Without this return every tick would reset requested_at and the settle time would never pass.
  if (cache.request && *cache.request == *next) return;
  clear_background_request(cache, std::move(next));
}

void drive_background_cache(BackgroundCache& cache, const tools::ToolPaths& tools) {
  if (cache.job) {
    // `done` is the thread's last step, so the join below returns almost at once.
    if (!cache.job->state->done.load()) return;
    BackgroundCacheJob job = std::move(*cache.job);
    cache.job.reset();
    job.thread.join();
    const Result<void> outcome =
        job.state->outcome ? *job.state->outcome : Result<void>(fail(text_::kJobCrashed));
    // The cancel test matters when a request changes from A to B and back to A: the old job equals
    // the request again, yet it was cancelled, so its outcome must not count and A is started
    // anew.
    if (cache.request && *cache.request == job.request && !job.cancel.is_set()) {
      cache.completed = job.request;
      cache.status = std::string(outcome ? text_::kPrepared : text_::kPrepareStopped);
    }
  }
  if (!cache.request || (cache.completed && *cache.completed == *cache.request)) return;
  if (cache.now() - cache.requested_at < kBackgroundSettle) return;

  BackgroundCacheJob job;
  job.request = *cache.request;
  job.state = std::make_shared<BackgroundJobState>();
  cache.status =
      std::string(job.request.kind == BackgroundCacheKind::Whole ? text_::kPreparingWhole
                                                                 : text_::kPreparingRange);
  job.thread = std::thread(
      [run = cache.run_job, tools, request = job.request, cancel = job.cancel, state = job.state] {
        try {
          auto [sender, receiver] = make_progress_channel();
          std::thread relay([receiver = std::move(receiver)]() mutable {
            progress_drain_thread(std::move(receiver));
          });
          Result<void> outcome = [&] {
            // The sender goes before the relay is joined, so the relay sees the end.
            const ProgressSender progress = std::move(sender);
            // An exception has to stop here. If it left the block, unwinding would destroy the
            // unjoined relay thread and end the program.
            try {
              return run(tools, request, cancel, progress);
            } catch (...) {
              return Result<void>(fail(text_::kJobCrashed));
            }
          }();
          relay.join();
          state->outcome = std::move(outcome);
        } catch (...) {
        }
        // Set after the outcome is written, so a reader that sees `done` may read the outcome
        // without a lock. It is also set after an exception; the outcome is then absent and counts
        // as kJobCrashed.
        state->done.store(true);
      });
  cache.job = std::move(job);
}

void progress_drain_thread(ProgressReceiver events) {
  while (events.recv()) {
  }
}

void drop_preview_worker(BackgroundCache& cache) {
  if (cache.job) cache.job->cancel.set();
  cache.request.reset();
  cache.completed.reset();
  cache.status.clear();
}

bool preview_worker_running(const BackgroundCache& cache) {
  if (cache.job) return true;
  return cache.request && (!cache.completed || !(*cache.completed == *cache.request));
}

// Cancelling comes before the join to shorten the wait, which still lasts until the job function
// returns. A second call finds no job and returns, so the destructor may follow an explicit call.
void join_preview_worker(BackgroundCache& cache) {
  drop_preview_worker(cache);
  if (!cache.job) return;
  BackgroundCacheJob job = std::move(*cache.job);
  cache.job.reset();
  job.thread.join();
}

}  // namespace velk::downloads
