/*
 * Binds the encode, frames and ACES batches to a shared runner, and adds an encode queue that
 * returns a report instead of publishing. The batch kinds differ only in the attempt closure they
 * pass on, which probes the input and then converts it. The desktop batch first prepares its
 * inputs on the calling thread, runs the prepared ones through the queue, then writes the report
 * and publishes the staging folder. Queue index, task and conversion job are tied together by
 * position alone, so lists built side by side must stay in step. Closures capture settings and
 * jobs by reference, which holds because the runs block until their threads end.
 */
#include "queue/queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "engine/aces.hpp"
#include "engine/file_publish.hpp"
#include "engine/probe.hpp"

namespace velk::batch {

namespace fs = std::filesystem;

std::string_view encode_stage_label(Codec codec) {
  return codec == Codec::Gif ? pipeline::conversion_text::kStageGif
                             : pipeline::conversion_text::kStageVideo;
}

pipeline::ConversionJob encode_job_for(const EncodeJobSettings& settings, MediaInfo media,
                                       const fs::path& output) {
  pipeline::ConversionJob job;
  // Read the duration before the next line moves `media` away. With start 5, no end set and a 12.5
  // second input, the job covers 5 to 12.5; an end that is set goes through unchanged.
  job.end = settings.end.value_or(media.duration);
  job.media = std::move(media);
  job.output = output;
  job.width = settings.width;
  job.burn_in = settings.burn_in;
  // Has to follow both the media move and the burn-in copy: the rate is derived from `job.media`,
  // and copying `settings.burn_in` afterwards would overwrite it.
  if (settings.burn_in_rate_from_source) {
    job.burn_in.fps = pipeline::source_burn_in_rate(job.media, job.burn_in.fps);
  }
  job.gif_loop = settings.gif_loop;
  job.gif_quality = settings.gif_quality;
  job.prores_profile = settings.prores_profile;
  job.start = settings.start;
  job.codec = settings.codec;
  job.crf = settings.crf;
  return job;
}

Result<fs::path> run_batch(std::span<const fs::path> inputs, const fs::path& output_folder,
                           std::string_view extension, std::uint32_t workers, std::uint32_t retries,
                           CancelFlag cancel, const ProgressSender& progress,
                           const EncodeJobSettings& settings) {
  // The probe is part of the attempt, so a retry probes the input again and a failed probe counts
  // as a failed attempt. Concurrent attempts share `settings` and only read it.
  const JobFn attempt = [&settings](const fs::path& input, const fs::path& output,
                                    const CancelFlag& flag,
                                    const ProgressSender& sender) -> Result<fs::path> {
    auto media = probe_media(settings.tools.ffprobe, input, flag);
    if (!media) return fail(std::move(media).error());
    const pipeline::ConversionJob job = encode_job_for(settings, std::move(*media), output);
    return pipeline::run_video_conversion(settings.tools, job, flag, sender,
                                          encode_stage_label(settings.codec));
  };
  // The JobFn as last argument selects the generic run_batch; passing `settings` here would call
  // this overload again without end.
  return run_batch(inputs, output_folder, std::optional<std::string_view>(extension), workers,
                   retries, std::move(cancel), progress, attempt);
}

Result<fs::path> run_batch_frames(std::span<const fs::path> inputs, const fs::path& output_folder,
                                  std::uint32_t workers, std::uint32_t retries, CancelFlag cancel,
                                  const ProgressSender& progress,
                                  const FramesJobSettings& settings) {
  const JobFn attempt = [&settings](const fs::path& input, const fs::path& output,
                                    const CancelFlag& flag,
                                    const ProgressSender& sender) -> Result<fs::path> {
    auto media = probe_media(settings.tools.ffprobe, input, flag);
    if (!media) return fail(std::move(media).error());
    return sequence::extract_video_frames(settings.tools, *media, output, settings.format,
                                          settings.first_frame, settings.frame, flag, sender);
  };
  // No extension goes along because each output is a folder of frames, not a single file.
  return run_batch(inputs, output_folder, std::nullopt, workers, retries, std::move(cancel),
                   progress, attempt);
}

Result<fs::path> run_batch_frames_gui(std::span<const fs::path> inputs,
                                      const fs::path& output_folder, std::uint32_t workers,
                                      std::uint32_t retries, CancelFlag cancel,
                                      const ProgressSender& progress,
                                      const FramesJobSettings& settings) {
  return run_batch_frames(inputs, output_folder, workers, retries, std::move(cancel), progress,
                          settings);
}

Result<fs::path> run_batch_aces(std::span<const fs::path> inputs, const fs::path& output_folder,
                                std::uint32_t workers, std::uint32_t retries, CancelFlag cancel,
                                const ProgressSender& progress, const AcesJobSettings& settings) {
  // Two levels of batching meet here: `workers` spreads the inputs, while run_image_batch is
  // handed to the engine to run the frames of one input. With a single frame worker per input, 4
  // workers mean at most 4 frame workers in total, not a multiple of that.
  const JobFn attempt = [&settings](const fs::path& input, const fs::path& output,
                                    const CancelFlag& flag,
                                    const ProgressSender& sender) -> Result<fs::path> {
    auto media = probe_media(settings.tools.ffprobe, input, flag);
    if (!media) return fail(std::move(media).error());
    // The job's own per-frame work runs on one worker without retries.
    return aces::convert_video_to_aces(settings.tools, *media, output, settings.first_frame,
                                       settings.ocio, 1, 0, flag, sender, run_image_batch);
  };
  return run_batch(inputs, output_folder, std::nullopt, workers, retries, std::move(cancel),
                   progress, attempt);
}

Result<fs::path> run_batch_aces_gui(std::span<const fs::path> inputs, const fs::path& output_folder,
                                    std::uint32_t workers, std::uint32_t retries, CancelFlag cancel,
                                    const ProgressSender& progress,
                                    const AcesJobSettings& settings) {
  return run_batch_aces(inputs, output_folder, workers, retries, std::move(cancel), progress,
                        settings);
}

Result<fs::path> run_batch_sequences(std::span<const fs::path> inputs,
                                     const fs::path& output_folder, std::string_view extension,
                                     std::uint32_t workers, std::uint32_t retries,
                                     CancelFlag cancel, const ProgressSender& progress,
                                     const JobFn& job) {
  return run_batch(inputs, output_folder, extension, workers, retries, std::move(cancel), progress,
                   job);
}

// ---------------------------------------------------------------------------
// Encode queue.

Result<BatchReport> run_encode_queue_with(std::vector<EncodeQueueTask> tasks, std::uint32_t workers,
                                          std::uint32_t retries, CancelFlag cancel,
                                          const ProgressSender& progress, const EncodeFn& convert) {
  // Checked before any task is moved from or any thread starts. Zero retries is valid and means
  // one attempt per task, whereas zero workers could never finish a task and is refused.
  if (retries > kMaxRetries || workers == 0 || workers > kMaxWorkers || tasks.empty()) {
    return fail(std::string(queue_text::kBadSettings));
  }
  const std::size_t n = tasks.size();
  std::vector<QueueJob> jobs;
  std::vector<Codec> codecs;
  jobs.reserve(n);
  codecs.reserve(n);
  // Splits each task into two lists that share its position: the pool takes the paths, and the
  // codec stays here for the stage label. `QueueJob::index` is that position, so it also indexes
  // `codecs` and whatever list `convert` keeps.
  for (std::size_t i = 0; i < n; ++i) {
    jobs.push_back(QueueJob{i, std::move(tasks[i].source), std::move(tasks[i].output)});
    codecs.push_back(tasks[i].codec);
  }
  const AttemptRule rule{
      .attempt_line =
          [n](const QueueJob& job, std::uint32_t k) {
            // fmt::runtime moves the format check to run time, so the argument order must match
            // the placeholders in kAttemptLine. Index 0 of 3 tasks at k = 2 gives "[큐 1/3] <input>
            // · 시도 2".
            return fmt::format(fmt::runtime(queue_text::kAttemptLine), job.index + 1, n,
                               paths::to_text(job.input), k);
          },
      // An encode is tried again whatever a failed attempt left behind.
      .may_retry = [](const QueueJob&) { return true; },
      .end_line = [](const QueueJob& job, const Outcome& outcome) -> std::optional<std::string> {
        // The view into the error text is needed only while the line is formatted, so the outcome
        // need not outlive the call. Index 1 without an error gives "[큐 2] 완료".
        return fmt::format(fmt::runtime(queue_text::kEndLine), job.index + 1,
                           outcome.error ? std::string_view(*outcome.error) : queue_text::kDone);
      },
      .scale = 1.0f};
  // `codecs` is local to this function and read from several workers at once. That holds because
  // it is not changed after the loop above and the pool is joined before the function returns.
  const AttemptFn attempt = [&convert, &codecs](const QueueJob& job, const CancelFlag& flag,
                                                const ProgressSender& sender) {
    return convert(job.index, flag, sender, encode_stage_label(codecs[job.index]));
  };
  // `jobs` is given away here, which is why the lines above count with `n`. `cancel` is not moved,
  // since the report still reads it after the run.
  PoolRun run =
      run_attempt_pool(std::move(jobs), workers, retries, cancel, progress, rule, attempt);
  // Every started worker has been joined, so no conversion still runs when
  // the caller removes the staging folder.
  if (!run.every_worker_started) return fail(std::string(queue_text::kThreadEnded));

  BatchReport report;
  // Slots are in task order, whatever order the jobs finished in. A single empty slot fails the
  // whole run, and the outcomes gathered so far are dropped rather than returned as a partial
  // report.
  for (auto& slot : run.outcomes) {
    if (!slot) return fail(std::string(queue_text::kMissingOutcome));
    report.jobs.push_back(std::move(*slot));
  }
  // Records the state of the flag, not its effect: a cancel that arrives after the last job has
  // succeeded still marks the report as cancelled.
  report.cancelled = cancel.is_set();
  return report;
}

Result<fs::path> run_desktop_batch_with(std::span<const fs::path> inputs,
                                        const fs::path& output_folder, Codec codec,
                                        std::uint32_t workers, std::uint32_t retries,
                                        CancelFlag cancel, const ProgressSender& progress,
                                        const PrepareEncodeFn& prepare, const EncodeFn& convert) {
  if (inputs.empty()) return fail(std::string(queue_text::kNoInputs));
  if (file_ops::is_symlink(output_folder)) {
    return fail(std::string(publish_text::kOutputFolderExists));
  }
  auto staging = create_staging_folder(output_folder);
  if (!staging) return fail(std::move(staging).error());

  std::vector<EncodeQueueTask> tasks;
  std::vector<Outcome> early;
  // The names are worked out for the full input list before any input is prepared, so an input
  // that fails later does not shift the numbering of the others.
  for (const QueueJob& job :
       batch_output_name(inputs, staging->path(), pipeline::container_extension(codec))) {
    // Only a placeholder so that `task` can be assigned inside the try block; both the normal and
    // the catch path replace it.
    Result<EncodeQueueTask> task = fail(std::string());
    // An exception from `prepare` becomes the failure of this input alone, and the loop goes on
    // with the next one.
    try {
      task = prepare(job.input, job.output);
    } catch (...) {
      task = fail(exception_text(std::current_exception()));
    }
    // Only prepared inputs get a queue index. If the second of inputs A, B, C fails, A and C are
    // queued as 0 and 1, so C shows as 2/2 in its attempt line, and the report lists A, C, B.
    if (task) {
      tasks.push_back(std::move(*task));
    } else {
      early.push_back(Outcome{job.input, job.output, std::move(task).error()});
    }
  }

  BatchReport report;
  // The queue refuses an empty task list as bad settings, so it is skipped when no input could be
  // prepared. The run then still publishes a report made up of the early failures.
  if (tasks.empty()) {
    report.cancelled = cancel.is_set();
  } else {
    auto ran = run_encode_queue_with(std::move(tasks), workers, retries, cancel, progress, convert);
    if (!ran) return fail(std::move(ran).error());
    report = std::move(*ran);
  }
  for (auto& o : early) report.jobs.push_back(std::move(o));
  // The outcomes still hold paths inside the staging folder. They must be rewritten before the
  // report file is written, or it would name a folder that is gone after the publish.
  if (auto r = rewrite_final_outputs(report.jobs, output_folder); !r) {
    return fail(std::move(r).error());
  }
  // Written into the staging folder so that the report appears together with the outputs. It must
  // come before the publish, which takes ownership of `staging`.
  if (auto r = write_report_file(staging->path(), report); !r) return fail(std::move(r).error());
  auto published = publish_staging_folder(std::move(*staging), output_folder);
  if (!published) return fail(std::move(published).error());
  // Sent for partial runs too, so a listener can learn the folder even when the function goes on
  // to return an error.
  progress.send(event::OutputPath{output_folder});
  // An error returned here does not mean the folder is absent: it has been published with whatever
  // succeeded. Early failures are in `report.jobs` by now, so one unreadable input among three is
  // enough to get this message.
  if (report.cancelled || count_failed_outcomes(report.jobs) > 0) {
    return fail(partial_completion_message(report, output_folder));
  }
  return output_folder;
}

Result<BatchReport> run_encode_queue(const tools::ToolPaths& tools,
                                     std::vector<pipeline::ConversionJob> jobs,
                                     std::uint32_t workers, std::uint32_t retries,
                                     CancelFlag cancel, const ProgressSender& progress) {
  std::vector<EncodeQueueTask> tasks;
  tasks.reserve(jobs.size());
  // Copies the paths instead of moving them, because `convert` still reads the complete jobs by
  // the same index while the queue runs.
  for (const auto& job : jobs) tasks.push_back({job.media.path, job.output, job.codec});
  const EncodeFn convert = [&tools, &jobs](std::size_t index, const CancelFlag& flag,
                                           const ProgressSender& sender,
                                           std::string_view label) -> Result<fs::path> {
    return pipeline::run_video_conversion(tools, jobs[index], flag, sender, label);
  };
  return run_encode_queue_with(std::move(tasks), workers, retries, std::move(cancel), progress,
                               convert);
}

Result<fs::path> run_desktop_batch(const tools::ToolPaths& tools, std::span<const fs::path> inputs,
                                   const fs::path& output_folder, Codec codec, std::uint8_t crf,
                                   std::optional<std::uint32_t> width,
                                   const DesktopEncodeSettings& encode_settings,
                                   std::uint32_t workers, std::uint32_t retries, CancelFlag cancel,
                                   const ProgressSender& progress) {
  // Filled on this thread before the queue starts, read-only afterwards.
  std::vector<pipeline::ConversionJob> jobs;
  // Appends to `jobs` exactly when it returns a task, which keeps `jobs[index]` in `convert`
  // matched to the queued task. A new early return must stay ahead of the push_back, or later
  // inputs would be encoded with the wrong job.
  const PrepareEncodeFn prepare = [&](const fs::path& input,
                                      const fs::path& staged_output) -> Result<EncodeQueueTask> {
    // The probes run to their end even when the run is being cancelled.
    auto media = probe_media_uncancellable(tools.ffprobe, input);
    if (!media) return fail(std::move(media).error());
    pipeline::ConversionJob job;
    job.media = std::move(*media);
    job.output = staged_output;
    job.width = width;
    job.burn_in = encode_settings.burn_in;
    job.gif_loop = encode_settings.gif_loop;
    job.gif_quality = encode_settings.gif_quality;
    job.prores_profile = encode_settings.prores_profile;
    job.start = 0.0;
    // Taken from `job.media`, as `media` has already been moved from.
    job.end = job.media.duration;
    job.codec = codec;
    job.crf = crf;
    // Built before `job` is moved into the list, since it copies the source and output paths out
    // of it.
    EncodeQueueTask task{job.media.path, job.output, codec};
    jobs.push_back(std::move(job));
    return task;
  };
  // `index` counts queued inputs, not the inputs of the batch, which is why it looks up `jobs` and
  // not `inputs`. Workers hold references into `jobs`, so it must not grow once the queue is
  // running.
  const EncodeFn convert = [&tools, &jobs](std::size_t index, const CancelFlag& flag,
                                           const ProgressSender& sender,
                                           std::string_view label) -> Result<fs::path> {
    return pipeline::run_video_conversion(tools, jobs[index], flag, sender, label);
  };
  return run_desktop_batch_with(inputs, output_folder, codec, workers, retries, std::move(cancel),
                                progress, prepare, convert);
}

}  // namespace velk::batch
