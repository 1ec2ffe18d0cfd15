/*
 * Runs lists of jobs on bounded sets of worker threads, where a failure becomes a stored value
 * instead of stopping the other jobs. A run_batch call names staged outputs, hands them to
 * run_attempt_pool, turns the filled slots into outcomes, points these at the final folder, writes
 * the report beside the results and only then publishes the staging folder. In that pool each job
 * has its own progress channel, which a relay folds into the shared JobFractions. Image batches
 * take a lighter path: workers claim positions from an atomic counter, send to the run's progress
 * directly and leave publishing to the caller. Both keep their shared state on the runner's stack,
 * which works because the threads are joined before the runner reads the results and returns.
 */
#include "queue/batch_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "engine/file_publish.hpp"
#include "engine/pipeline.hpp"

namespace velk::batch {

namespace fs = std::filesystem;

// Needs a pointer that holds an exception, as std::current_exception() gives inside a handler;
// rethrowing a null one is undefined.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

namespace {

// The error_code overload does not throw; a path that cannot be examined counts as empty, so a
// retry is then allowed.
bool anything_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// What the workers and relays of one pool run share; lives on its stack.
struct PoolState {
  // Guards `jobs` alone, as slots_mutex guards `slots`; JobFractions brings its own lock. No
  // worker holds two of these at once, so there is no lock order to keep.
  std::mutex jobs_mutex;
  std::deque<QueueJob> jobs;
  std::mutex slots_mutex;
  std::vector<std::optional<Outcome>> slots;
  JobFractions fractions;
  // The references below belong to the caller of run_attempt_pool and must stay valid until the
  // workers are joined.
  const CancelFlag& cancel;
  const ProgressSender& progress;
  std::uint32_t retries;
  const AttemptRule& rule;
  const AttemptFn& attempt;
};

// Runs one job to its final result on the calling worker, while the relay empties the job's
// channel beside it. Only the last attempt's result is returned; messages of earlier failed
// attempts are overwritten.
Result<void> run_job_attempts(const QueueJob& job, PoolState& s) {
  auto [sender, receiver] = make_progress_channel();
  // Held in an optional so that the sender can be destroyed, and the channel closed, at a chosen
  // point before the function ends.
  std::optional<ProgressSender> job_sender(std::move(sender));
  std::jthread relay;
  try {
    relay = std::jthread([&receiver, &job, &s] {
      relay_job_progress(receiver, job.index, s.fractions, s.progress);
    });
  } catch (const std::system_error&) {
    // Without a relay thread the events wait in the channel and are
    // forwarded below, once the attempts are over.
  }
  // This value survives only if the flag is set before the first attempt. If it is set between
  // attempts, the job keeps the message of the attempt that failed.
  Result<void> result = fail(std::string(process_text::kCancelled));
  // The first run is not a retry: with retries = 2, k takes the values 1, 2 and 3.
  for (std::uint32_t k = 1; k <= s.retries + 1; ++k) {
    if (s.cancel.is_set()) break;
    s.progress.send(event::Log{s.rule.attempt_line(job, k)});
    try {
      auto r = s.attempt(job, s.cancel, *job_sender);
      // The path an attempt returns is dropped; the outcome keeps the output path the job was
      // given.
      result = r ? ok() : Result<void>(fail(std::move(r).error()));
    } catch (...) {
      result = fail(exception_text(std::current_exception()));
    }
    if (result || !s.rule.may_retry(job)) break;
  }
  // Closing the channel is what ends the relay's receive loop, so this must come before the join,
  // which would otherwise wait forever.
  job_sender.reset();
  if (relay.joinable()) {
    relay.join();
  } else {
    relay_job_progress(receiver, job.index, s.fractions, s.progress);
  }
  return result;
}

// Takes jobs until the list is empty, without looking at the cancel flag itself. After a cancel
// the remaining jobs still pass through run_job_attempts, which makes no attempt and returns the
// cancelled message, so they too get an outcome instead of an empty slot.
void pool_worker(PoolState& s) {
  for (;;) {
    QueueJob job;
    {
      std::lock_guard lock(s.jobs_mutex);
      if (s.jobs.empty()) return;
      job = std::move(s.jobs.front());
      s.jobs.pop_front();
    }
    Outcome outcome{job.input, job.output, std::nullopt};
    try {
      auto result = run_job_attempts(job, s);
      if (!result) outcome.error = std::move(result).error();
    } catch (...) {
      outcome.error = exception_text(std::current_exception());
    }
    // Calling an empty std::function throws, so a rule without an end line, such as run_batch's,
    // is skipped here.
    if (s.rule.end_line) {
      if (auto line = s.rule.end_line(job, outcome)) s.progress.send(event::Log{std::move(*line)});
    }
    {
      std::lock_guard lock(s.slots_mutex);
      // The index doubles as the slot number, so jobs must be numbered from 0 without gaps. The
      // move comes after the end line, which still reads the outcome.
      s.slots[job.index] = std::move(outcome);
    }
    // A failed or cancelled job also counts as fully finished, so the run's progress reaches its
    // top value whatever the results were.
    s.fractions.raise(job.index, 1.0f);
  }
}

// Runs `body` on `count` threads and returns when all have ended. A thread
// that cannot be started is left out (and false returned); the others drain
// the list.
template <class Body>
bool run_thread_scope(std::size_t count, Body body) {
  bool all_started = true;
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&body] {
        try {
          body();
        } catch (...) {
          // Job failures are values; this guards only against faults of the
          // bookkeeping itself, whose job then shows up as a missing result.
        }
      });
    } catch (const std::system_error&) {
      all_started = false;
      break;
    }
  }
  // The jthreads join when `threads` is destroyed on the way out. `body` is a parameter and
  // outlives that local vector, so the references held by the threads stay valid.
  return all_started;
}

std::string system_text(int err) { return platform::os_error_text(err); }

}  // namespace

std::vector<QueueJob> batch_output_name(std::span<const fs::path> inputs, const fs::path& staging,
                                        std::optional<std::string_view> extension) {
  std::vector<QueueJob> jobs;
  jobs.reserve(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The number makes names unique even for equal stems: two inputs called clip.mov become
    // 001_clip.mp4 and 002_clip.mp4.
    const std::string prefix = fmt::format("{:03}_", i + 1);
    const std::string tail = extension ? fmt::format(".{}", *extension) : std::string();
    // Room for the prefix, the extension and a number keeps every name within the limit.
    const std::string stem = paths::fit_name_stem(paths::file_stem(inputs[i]),
                                                  prefix.size() + tail.size() + kOutputNumberRoom);
    const std::string name = prefix + stem + tail;
    jobs.push_back(QueueJob{i, inputs[i], staging / name});
  }
  return jobs;
}

// One empty slot fails the whole list, even if the other jobs succeeded; run_batch then stops
// before anything is published.
Result<std::vector<Outcome>> missing_outcome_error(std::vector<std::optional<Outcome>> slots) {
  std::vector<Outcome> outcomes;
  outcomes.reserve(slots.size());
  for (auto& slot : slots) {
    if (!slot) return fail(std::string(runner_text::kMissingOutcome));
    outcomes.push_back(std::move(*slot));
  }
  return outcomes;
}

// Changes only the recorded paths and moves no file: staging/001_clip.mp4 becomes
// output_folder/001_clip.mp4. It must run before the report is written, or the report would name
// the staging folder.
Result<void> rewrite_final_outputs(std::vector<Outcome>& outcomes, const fs::path& output_folder) {
  for (auto& o : outcomes) {
    fs::path name = o.output.filename();
    if (name.empty()) return fail(std::string(runner_text::kBadResultName));
    o.output = output_folder / name;
  }
  return ok();
}

Result<void> write_report_file(const fs::path& folder, const BatchReport& report) {
  // Encoding comes first, so a report that cannot be encoded leaves no file behind.
  auto bytes = write_batch_report(report);
  if (!bytes) return fail(std::move(bytes).error());
  const fs::path target = folder / kBatchReportFileName;
  int fd = platform::create_exclusive(target);
  // A negative descriptor carries the error number with its sign flipped.
  if (fd < 0) return fail(system_text(-fd));
  platform::UniqueFd file(fd);
  if (int err = platform::write_all(file.get(), *bytes); err != 0) {
    file.reset();
    file_ops::remove_all_quiet(target);
    return fail(system_text(err));
  }
  return ok();
}

// The arguments must follow the order of the placeholders in kPartialCompletion: succeeded,
// failed, cancelled, folder.
std::string partial_completion_message(const BatchReport& report, const fs::path& output_folder) {
  return fmt::format(fmt::runtime(runner_text::kPartialCompletion),
                     count_succeeded_outcomes(report.jobs), count_failed_outcomes(report.jobs),
                     report.cancelled ? "true" : "false", paths::to_text(output_folder));
}

float overall_fraction(std::span<const float> fractions, float scale) {
  if (fractions.empty()) return 0.0f;
  // Negative zero is the exact identity of float addition, so the start value never alters the
  // sum. For fractions 1.0, 0.5 and 0.0 with scale 0.999 the result is 1.5 / 3 * 0.999 = 0.4995.
  float sum = -0.0f;
  for (float f : fractions) sum += f;
  return sum / static_cast<float>(fractions.size()) * scale;
}

JobFractions::JobFractions(std::size_t jobs, const ProgressSender& progress, float scale)
    : fractions_(jobs, 0.0f), progress_(progress), scale_(scale) {}

// `index` is not checked against the job count. With a stored 0.6, a value of 0.4 leaves 0.6 and a
// value of 1.7 gives 1.0. An event is sent even if nothing changed.
void JobFractions::raise(std::size_t index, float value) {
  std::lock_guard lock(mutex_);
  float& f = fractions_[index];
  // A job never goes back, and never counts for more than a finished one.
  if (!std::isnan(value)) f = std::min(std::max(f, value), 1.0f);
  progress_.send(event::Progress{overall_fraction(fractions_, scale_)});
}

void relay_job_progress(ProgressReceiver& receiver, std::size_t index, JobFractions& fractions,
                        const ProgressSender& progress) {
  try {
    while (auto ev = receiver.recv()) {
      if (auto* p = std::get_if<event::Progress>(&*ev)) {
        // A retry reports from the start again, but raise keeps the peak: after an attempt that
        // reached 0.7, a new 0.1 leaves the job at 0.7.
        fractions.raise(index, p->fraction);
      } else if (auto* l = std::get_if<event::Log>(&*ev)) {
        progress.send(
            event::Log{fmt::format(fmt::runtime(runner_text::kRelayedLine), index + 1, l->text)});
      }
    }
  } catch (...) {
    // A relay that cannot forward drops the rest; the job itself goes on.
  }
}

PoolRun run_attempt_pool(std::vector<QueueJob> jobs, std::size_t workers, std::uint32_t retries,
                         const CancelFlag& cancel, const ProgressSender& progress,
                         const AttemptRule& rule, const AttemptFn& attempt) {
  const std::size_t n = jobs.size();
  PoolState state{.jobs_mutex = {},
                  .jobs = std::deque<QueueJob>(std::make_move_iterator(jobs.begin()),
                                               std::make_move_iterator(jobs.end())),
                  .slots_mutex = {},
                  .slots = std::vector<std::optional<Outcome>>(n),
                  .fractions = JobFractions(n, progress, rule.scale),
                  .cancel = cancel,
                  .progress = progress,
                  .retries = retries,
                  .rule = rule,
                  .attempt = attempt};
  PoolRun run;
  // Threads beyond the job count would find nothing to do: 8 workers and 3 jobs start 3 threads,
  // and an empty list starts none.
  run.every_worker_started =
      run_thread_scope(std::min(workers, n), [&state] { pool_worker(state); });
  std::lock_guard lock(state.slots_mutex);
  run.outcomes = std::move(state.slots);
  return run;
}

Result<fs::path> run_batch(std::span<const fs::path> inputs, const fs::path& output_folder,
                           std::optional<std::string_view> extension, std::uint32_t workers,
                           std::uint32_t retries, CancelFlag cancel, const ProgressSender& progress,
                           const JobFn& work) {
  if (inputs.empty()) return fail(std::string(runner_text::kBadSettings));
  if (auto r = check_queue_settings(workers, retries); !r) return fail(std::move(r).error());
  // A dangling link passes the staging check but would stop the publish
  // after every job had run; refuse it before any work.
  if (file_ops::is_symlink(output_folder)) {
    return fail(std::string(publish_text::kOutputFolderExists));
  }
  // The handle stays in this function until it is moved into the publish, so a failure before that
  // point drops it unpublished.
  auto staging = create_staging_folder(output_folder);
  if (!staging) return fail(std::move(staging).error());

  const AttemptRule rule{.attempt_line =
                             [](const QueueJob& job, std::uint32_t k) {
                               return fmt::format(fmt::runtime(runner_text::kAttemptLine),
                                                  job.index + 1, paths::to_text(job.input), k);
                             },
                         // A failed attempt that left something behind is not run again over it.
                         .may_retry = [](const QueueJob& job) { return !anything_at(job.output); },
                         .end_line = {},
                         .scale = kBatchProgressScale};
  // Holds `work` by reference, which is enough because the pool has ended before this function
  // returns.
  const AttemptFn attempt = [&work](const QueueJob& job, const CancelFlag& flag,
                                    const ProgressSender& sender) {
    return work(job.input, job.output, flag, sender);
  };
  PoolRun run = run_attempt_pool(batch_output_name(inputs, staging->path(), extension), workers,
                                 retries, cancel, progress, rule, attempt);
  // The pool's every_worker_started is not consulted: the threads that did start drain the list,
  // and if none started the empty slots fail here.
  auto outcomes = missing_outcome_error(std::move(run.outcomes));
  if (!outcomes) return fail(std::move(outcomes).error());
  // The flag is read after the workers have ended, so a cancel that arrives after the last job
  // succeeded still marks the report as cancelled.
  BatchReport report{std::move(*outcomes), cancel.is_set()};
  if (auto r = rewrite_final_outputs(report.jobs, output_folder); !r) {
    return fail(std::move(r).error());
  }
  // Written into the staging folder, so the report and the results appear together in one publish.
  if (auto r = write_report_file(staging->path(), report); !r) return fail(std::move(r).error());
  auto published = publish_staging_folder(std::move(*staging), output_folder);
  if (!published) return fail(std::move(published).error());
  // Sent before the partial-completion check, because the folder exists even when the call then
  // returns a failure.
  progress.send(event::OutputPath{output_folder});
  if (report.cancelled || count_failed_outcomes(report.jobs) > 0) {
    return fail(partial_completion_message(report, output_folder));
  }
  return output_folder;
}

// ---------------------------------------------------------------------------
// Image batch.

namespace {

// A job's result: `done` once its worker stored it; no error means success.
struct ImageSlot {
  bool done = false;
  std::optional<std::string> error;
};

struct ImageBatchState {
  // A view of the caller's jobs, which must stay unchanged until the workers have ended.
  std::span<const OiiotoolJob> jobs;
  std::atomic<std::size_t> next{0};
  std::mutex slots_mutex;
  std::vector<ImageSlot> slots;
  std::mutex finished_mutex;
  std::size_t finished = 0;
  const CancelFlag& cancel;
  const ProgressSender& progress;
  std::uint32_t retries;
  const fs::path& staging;
  const fs::path& tool;
};

// A link removed with this handle (none when empty).
class LinkGuard {
 public:
  explicit LinkGuard(fs::path link) : link_(std::move(link)) {}
  // Copying is barred so that two guards never own the same link.
  LinkGuard(const LinkGuard&) = delete;
  LinkGuard& operator=(const LinkGuard&) = delete;
  ~LinkGuard() {
    std::error_code ignored;
    // Removes the link itself and leaves the folder it points to alone.
    if (!link_.empty()) fs::remove(link_, ignored);
  }

 private:
  fs::path link_;
};

// oiiotool writes through a temporary name made by replacing every "%" of
// the output path with a random digit, so an output folder holding "%"
// (only the folder: the name is kept) is reached through a link in the
// temporary folder instead: the new link, or nothing when none is needed.
Result<fs::path> percent_free_link(const fs::path& folder) {
  if (folder.native().find('%') == std::string::npos) return fs::path();
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail(platform::os_error_text(ec));
  for (;;) {
    fs::path link = file_ops::random_sibling(base, kFrameFolderPrefix);
    fs::create_directory_symlink(folder, link, ec);
    if (!ec) return link;
    // A name already taken leads to another random one; any other error ends the search.
    if (ec != std::errc::file_exists) return fail(platform::os_error_text(ec));
  }
}

Result<void> image_attempt(const OiiotoolJob& job, ImageBatchState& s) {
  auto folder = file_ops::TempDir::create(s.staging, kFrameFolderPrefix);
  if (!folder) return fail(std::move(folder).error());
  // The folder goes with everything in it when `folder` is dropped.
  // oiiotool writes through a temporary name 14 bytes longer than the one it
  // is given: a short one keeps a long output name within the limit.
  const fs::path short_name = fs::path(kAttemptImageStem) += job.output_name.extension();
  // For an output name such as frame.0001.exr the tool writes image.exr. The fixed name cannot
  // clash between workers, since each attempt has a folder of its own.
  const fs::path produced = folder->path() / short_name;
  auto link = percent_free_link(folder->path());
  if (!link) return fail(std::move(link).error());
  // Declared after `folder`, so it is destroyed first: the link goes before the folder it points
  // to.
  const LinkGuard link_guard(*link);
  std::vector<std::string> args = pipeline::to_args(pipeline::kOiiotoolLiteralArgs);
  args.insert(args.end(), job.args.begin(), job.args.end());
  args.emplace_back("-o");
  // Only the tool sees the path through the link; the checks and the rename below use the real
  // path.
  args.push_back(((link->empty() ? folder->path() : *link) / short_name).string());
  auto run = run_tool_streaming(s.tool, args, job.env, s.cancel, std::nullopt, s.progress);
  if (!run) return fail(std::move(run).error());
  std::error_code ec;
  const auto size = fs::file_size(produced, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // A run that returned without an error still fails the attempt if its file is empty, so an empty
  // image never gets the final name.
  if (size == 0) return fail(std::string(runner_text::kEmptyImage));
  // The attempt's folder lies inside staging, so the finished image moves by a rename, and a file
  // already under that name is replaced.
  if (int err = platform::rename_replace(produced, s.staging / job.output_name); err != 0) {
    return fail(system_text(err));
  }
  return ok();
}

// Unlike pool_worker, it stops claiming once the flag is set and leaves the remaining slots not
// done; run_image_batch therefore has to test the flag before it reads them.
void image_batch_worker(ImageBatchState& s) {
  const std::size_t n = s.jobs.size();
  for (;;) {
    if (s.cancel.is_set()) return;
    // The counter may pass n, since each worker can claim one position too many: 3 jobs and 2
    // workers can leave it at 5. The check below keeps such a position from being used as an
    // index.
    const std::size_t position = s.next.fetch_add(1);
    if (position >= n) return;
    const OiiotoolJob& job = s.jobs[position];
    Result<void> result = fail(std::string(process_text::kCancelled));
    for (std::uint32_t k = 1; k <= s.retries + 1; ++k) {
      if (s.cancel.is_set()) break;
      s.progress.send(event::Log{
          fmt::format(fmt::runtime(runner_text::kFrameAttemptLine), position + 1, n, k)});
      try {
        result = image_attempt(job, s);
      } catch (...) {
        result = fail(exception_text(std::current_exception()));
      }
      // No rule is asked before another attempt, because each one writes into a fresh folder.
      if (result) break;
    }
    {
      std::lock_guard lock(s.slots_mutex);
      s.slots[position].done = true;
      if (!result) s.slots[position].error = std::move(result).error();
    }
    {
      // Counting and sending share one lock, so the values go out in rising order. Failed jobs
      // count too: 3 of 4 finished gives 0.75 * 0.999 = 0.74925.
      std::lock_guard lock(s.finished_mutex);
      ++s.finished;
      s.progress.send(event::Progress{static_cast<float>(s.finished) / static_cast<float>(n) *
                                      kBatchProgressScale});
    }
  }
}

}  // namespace

Result<void> run_image_batch(std::span<const OiiotoolJob> jobs, std::uint32_t workers,
                             std::uint32_t retries, CancelFlag cancel,
                             const ProgressSender& progress, const fs::path& staging_folder,
                             const fs::path& tool) {
  if (jobs.empty()) return fail(std::string(runner_text::kBadSettings));
  if (auto r = check_queue_settings(workers, retries); !r) return fail(std::move(r).error());
  ImageBatchState state{.jobs = jobs,
                        .next = {},
                        .slots_mutex = {},
                        .slots = std::vector<ImageSlot>(jobs.size()),
                        .finished_mutex = {},
                        .finished = 0,
                        .cancel = cancel,
                        .progress = progress,
                        .retries = retries,
                        .staging = staging_folder,
                        .tool = tool};
  // The result is ignored, because jobs left over when threads could not start show up below as
  // slots that are not done.
  run_thread_scope(std::min<std::size_t>(workers, jobs.size()),
                   [&state] { image_batch_worker(state); });
  // Must come before the slot scan, which would otherwise report jobs skipped by a cancel as
  // failed frames.
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  std::lock_guard lock(state.slots_mutex);
  // A job no worker finished (its thread never started or broke down) is a
  // failure, never a silent success.
  std::size_t failed = 0;
  std::string first;
  // Slots are in job order, so the first failure met is the lowest position: if positions 3 and 7
  // of 10 jobs failed, the text says 2/10 with the message of position 3. Images that succeeded
  // stay in the staging folder.
  for (const auto& slot : state.slots) {
    if (slot.done && !slot.error) continue;
    if (failed++ == 0) first = slot.done ? *slot.error : std::string(runner_text::kMissingOutcome);
  }
  if (failed == 0) return ok();
  return fail(fmt::format(fmt::runtime(runner_text::kFramesFailed), failed, jobs.size(), first));
}

}  // namespace velk::batch
