/*
 * Starts the export of one clip from the form: checks that no job runs, builds the clip job, and
 * hands start_job_thread a body that calls the engine.
 */
#include "shell/clip_encode_job.hpp"

#include <fmt/format.h>

#include <utility>

#include "shell/app_update.hpp"
#include "shell/conversion_job.hpp"
#include "shell/form_rules.hpp"
#include "shell/shell_services.hpp"

namespace velk::shell {

Result<Task> start_clip_encode(AppState& s) {
  if (job_running(s)) return Task::none();
  auto job = clip_job_from_form(s);
  if (!job) return fail(std::move(job).error());
  if (!s.tools.tool_paths) return fail(s.tools.tool_paths.error());
  s.form.output_target = job->output;
  // Built before `job` is moved into the body below, after which its fields must not be read.
  std::string status = fmt::format(fmt::runtime(clip_encode_text::kStarted), job->start, job->end,
                                   codec_text(job->codec));
  const std::string_view stage = job->codec == Codec::Gif ? pipeline::conversion_text::kStageGif
                                                          : pipeline::conversion_text::kStageVideo;
  // The body runs on the job thread, so it owns copies of the engine and tool paths instead of
  // reaching into AppState.
  JobBody body = [engine = s.services->engine, tools = *s.tools.tool_paths, job = std::move(*job),
                  stage](const CancelFlag& cancel, const ProgressSender& sender) {
    return engine.run_video_conversion(tools, job, cancel, sender, stage);
  };
  start_job_thread(s, std::move(body), clip_encode_text::kPreparing, std::move(status));
  return Task::none();
}

}  // namespace velk::shell
