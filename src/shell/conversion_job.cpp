/*
 * Runs conversions on a job thread and applies their outcome to the application state. A start
 * goes through start_convert_job and start_job_thread, where begin_job resets the job state before
 * the thread exists. On the thread, run_job_frame calls the body, for conversions
 * run_convert_request, while a relay thread forwards progress events to the background sender; the
 * Finished event is sent after the relay has been joined. The apply functions and cancel_job
 * change AppState, and the cancel flag is how cancel_job reaches a running body.
 */
#include "shell/conversion_job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "base/text.hpp"
#include "engine/file_actions.hpp"
#include "shell/app_update.hpp"
#include "shell/output_paths.hpp"
#include "shell/shell_services.hpp"
#include "shell/status_line.hpp"

namespace velk::shell {

namespace {

// A form number as it parsed: the value, or nothing when the text did not read.
template <class T>
using Parsed = std::optional<T>;

// For messages only: a path need not be valid UTF-8, so the result may differ from the real name.
std::string display(const fs::path& path) { return text::lossy_utf8(path.string()); }

// Turns a form value that did not parse into the given error, so the callers can dereference the
// result after one check.
template <class T>
Result<T> required(const Parsed<T>& value, std::string_view error) {
  if (!value) return fail(error);
  return *value;
}

// The engine's counts: a word-size form number, saturated.
struct Counts {
  std::uint32_t workers = 0;
  std::uint32_t retries = 0;
};
// Workers are checked first, so their message is the one shown when neither number parsed.
Result<Counts> counts_of(const ConvertRequest& r) {
  if (!r.workers) return fail(conversion_text::kWorkers);
  if (!r.retries) return fail(conversion_text::kRetries);
  return Counts{saturate_u32(*r.workers), saturate_u32(*r.retries)};
}

Result<fs::path> run_grid(const EngineFacade& engine, const tools::ToolPaths& tools,
                          const ConvertRequest& r, const CancelFlag& cancel,
                          const ProgressSender& sender) {
  // One message covers all four numbers. These three checks must stay ahead of the dereferences
  // below.
  if (!r.columns || !r.rows || !r.cell_width || !r.cell_height) {
    return fail(conversion_text::kGridNumbers);
  }
  if (!r.grid_sizing) return fail(r.grid_sizing.error());
  if (!r.settings) return fail(r.settings.error());
  grid::GridRequest request;
  request.inputs = r.inputs;
  request.output = r.output_path;
  request.columns = *r.columns;
  request.rows = *r.rows;
  request.cell_width = *r.cell_width;
  request.cell_height = *r.cell_height;
  grid::GridOptions options;
  options.background = r.grid_background;
  // The grid takes its rate from the settings, whereas run_sequence_video uses the request's own
  // `fps` field.
  options.fps = r.settings->fps;
  options.start_frame = r.settings->first;
  options.timecode = r.settings->timecode;
  options.frame_number = r.settings->frame_number;
  options.sizing = *r.grid_sizing;
  options.labels = r.grid_filename;
  options.crf = r.crf;
  return engine.render_grid(tools, request, options, cancel, sender);
}

Result<fs::path> run_video(const EngineFacade& engine, const tools::ToolPaths& tools,
                           const ConvertRequest& r, const CancelFlag& cancel,
                           const ProgressSender& sender) {
  if (!r.width) return fail(r.width.error());
  if (!r.settings) return fail(r.settings.error());
  auto counts = counts_of(r);
  if (!counts) return fail(counts.error());
  batch::DesktopEncodeSettings encode;
  encode.burn_in = burn_in_of(*r.settings);
  encode.gif_loop = r.settings->gif_loop;
  encode.gif_quality = r.settings->gif_quality;
  encode.prores_profile = r.settings->prores_profile;
  // A single input takes the batch call too; there is no separate path for it as in the sequence
  // functions.
  return engine.run_desktop_batch(tools, r.inputs, r.output_path, r.codec, r.crf, *r.width, encode,
                                  counts->workers, counts->retries, cancel, sender);
}

Result<fs::path> run_video_sequence(const EngineFacade& engine, const tools::ToolPaths& tools,
                                    const ConvertRequest& r, const CancelFlag& cancel,
                                    const ProgressSender& sender) {
  if (!r.width) return fail(r.width.error());
  if (!r.settings) return fail(r.settings.error());
  auto quality = required(r.jpeg_quality, conversion_text::kJpegQuality);
  if (!quality) return fail(quality.error());
  auto first = required(r.start_frame, conversion_text::kStartFrame);
  if (!first) return fail(first.error());
  sequence::FrameSettings frame;
  frame.width = *r.width;
  frame.burn_in = burn_in_of(*r.settings);
  frame.jpeg_quality = *quality;
  // A single video is probed and extracted directly. This path does not consult the worker and
  // retry counts, so a count that failed to parse stops several videos but not one.
  if (r.inputs.size() == 1) {
    auto media = engine.probe_media(tools.ffprobe, r.inputs.front(), cancel);
    if (!media) return fail(media.error());
    return engine.extract_video_frames(tools, *media, r.output_path, r.image_format, *first, frame,
                                       cancel, sender);
  }
  auto counts = counts_of(r);
  if (!counts) return fail(counts.error());
  batch::FramesJobSettings job{tools, r.image_format, *first, frame};
  return engine.run_batch_frames_gui(r.inputs, r.output_path, counts->workers, counts->retries,
                                     cancel, sender, job);
}

Result<fs::path> run_sequence_video(const EngineFacade& engine, const tools::ToolPaths& tools,
                                    const ConvertRequest& r, const CancelFlag& cancel,
                                    const ProgressSender& sender) {
  // Collected first because the number of sequences found, not the number of inputs, chooses
  // between the two engine calls.
  auto sequences = engine.collect_sequences(r.inputs);
  if (!sequences) return fail(sequences.error());
  if (!r.width) return fail(r.width.error());
  if (!r.settings) return fail(r.settings.error());
  auto fps = required(r.fps, conversion_text::kFps);
  if (!fps) return fail(fps.error());
  sequence::EncodeSettings encode;
  encode.width = *r.width;
  encode.burn_in = burn_in_of(*r.settings);
  encode.gif_loop = r.settings->gif_loop;
  encode.gif_quality = r.settings->gif_quality;
  encode.prores_profile = r.settings->prores_profile;
  encode.codec = r.codec;
  encode.crf = r.crf;
  if (sequences->size() == 1) {
    // The job's name with the codec's extension (the name itself has no dot).
    fs::path output = r.output_path;
    // operator+= on a path appends text without a separator, so \"shot\" becomes \"shot.mp4\" for
    // an extension of \"mp4\"; operator/= would make a subfolder.
    output += ".";
    output += pipeline::container_extension(r.codec);
    return engine.convert_sequence_to_video(tools, sequences->front(), *fps, output, encode, cancel,
                                            sender);
  }
  auto counts = counts_of(r);
  if (!counts) return fail(counts.error());
  // Receives the original inputs again, not the collected list, and the output path without an
  // added extension.
  return engine.convert_sequences_to_videos(tools, r.inputs, *fps, r.output_path, encode,
                                            counts->workers, counts->retries, cancel, sender);
}

Result<fs::path> run_mov_aces(const EngineFacade& engine, const tools::ToolPaths& tools,
                              const ConvertRequest& r, const CancelFlag& cancel,
                              const ProgressSender& sender) {
  if (!r.colour) return fail(conversion_text::kPickOcio);
  auto first = required(r.start_frame, conversion_text::kStartFrame);
  if (!first) return fail(first.error());
  if (r.inputs.size() == 1) {
    auto media = engine.probe_media(tools.ffprobe, r.inputs.front(), cancel);
    if (!media) return fail(media.error());
    // Both paths need the counts, but here they are checked after the probe, so an unreadable
    // video is reported ahead of a bad count.
    auto counts = counts_of(r);
    if (!counts) return fail(counts.error());
    return engine.convert_video_to_aces(tools, *media, r.output_path, *first, *r.colour,
                                        counts->workers, counts->retries, cancel, sender);
  }
  auto counts = counts_of(r);
  if (!counts) return fail(counts.error());
  batch::AcesJobSettings job{tools, *first, *r.colour};
  return engine.run_batch_aces_gui(r.inputs, r.output_path, counts->workers, counts->retries,
                                   cancel, sender, job);
}

}  // namespace

// Caps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would give
// 705,032,704.
std::uint32_t saturate_u32(std::size_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

Result<Task> start_conversion(AppState& s) {
  auto request = convert_request_from_form(s);
  if (!request) return fail(std::move(request).error());
  start_convert_job(s, std::move(*request));
  return Task::none();
}

// Puts the state into \"running\" and returns the flag for the new thread. It must run before that
// thread starts, so that nothing the job sends is wiped by the resets.
CancelFlag begin_job(AppState& s, std::string_view label, std::string status) {
  s.status.progress_label = std::string(label);
  s.status.progress_fraction.reset();
  s.status.job_started_at = s.services->now();
  s.jobs.job.running = true;
  // A path left from an earlier job could equal the new job's result and make
  // apply_job_finished_path skip the import.
  s.jobs.job_output_path.reset();
  s.preview.playing = false;
  s.preview.preview_player.reset();
  s.jobs.job_progress = 0;
  // A fresh flag: an older thread keeps its own, out of the cancel button's reach.
  s.jobs.job.cancel = CancelFlag{};
  set_status(s, std::move(status));
  // Records the mode the job was started from, so a later change of the active mode does not alter
  // it.
  s.nav.job_mode = static_cast<std::uint8_t>(s.nav.active_mode);
  // The previous handle is released without joining (its thread ends by itself).
  s.jobs.job.detach();
  // The returned copy has to share its state with the one kept in the job, since cancel_job sets
  // that one.
  return s.jobs.job.cancel;
}

void start_job_thread(AppState& s, JobBody body, std::string_view label, std::string status) {
  // Leaves before begin_job, so without tools the state is not marked as running.
  if (!has_tools(s)) return;
  CancelFlag cancel = begin_job(s, label, std::move(status));
  // begin_job has already released the previous thread; assigning over a std::thread that is still
  // joinable would terminate the program.
  s.jobs.job.thread = start_thread_or_exit(
      [background = s.bg_sender, body = std::move(body), cancel = std::move(cancel)]() mutable {
        run_job_frame(background, body, cancel);
        // Lets go of the sender as soon as the frame is done, after Finished was sent, without
        // waiting for the closure to be destroyed.
        background.reset();
      });
}

void start_convert_job(AppState& s, ConvertRequest request) {
  if (!has_tools(s)) return;
  // Everything the thread needs is copied or moved in, so the body does not touch AppState. The
  // tool check above has to precede the dereference of `tool_paths`.
  JobBody body = [engine = s.services->engine, tools = *s.tools.tool_paths,
                  request = std::move(request)](const CancelFlag& cancel,
                                                const ProgressSender& sender) {
    return run_convert_request(engine, tools, request, cancel, sender);
  };
  start_job_thread(s, std::move(body), conversion_text::kPreparing,
                   std::string(conversion_text::kRunning));
}

Result<fs::path> run_convert_request(const EngineFacade& engine, const tools::ToolPaths& tools,
                                     const ConvertRequest& r, const CancelFlag& cancel,
                                     const ProgressSender& sender) {
  // The grid tab wins over `kind`, which is not looked at in that case.
  if (r.tab == Tab::Grid) return run_grid(engine, tools, r, cancel, sender);
  switch (r.kind) {
    case ConversionKind::Video:
      return run_video(engine, tools, r, cancel, sender);
    case ConversionKind::VideoSequence:
      return run_video_sequence(engine, tools, r, cancel, sender);
    // Clips are refused here; they start through start_clip_encode with a body of their own.
    case ConversionKind::Clip:
      return fail(conversion_text::kClipKind);
    case ConversionKind::SequenceVideo:
      return run_sequence_video(engine, tools, r, cancel, sender);
    case ConversionKind::MovAces:
      return run_mov_aces(engine, tools, r, cancel, sender);
    case ConversionKind::AcesPng: {
      if (!r.colour) return fail(conversion_text::kPickOcio);
      auto counts = counts_of(r);
      if (!counts) return fail(counts.error());
      return engine.convert_aces_to_preview(r.inputs, r.output_path, *r.colour, counts->workers,
                                            counts->retries, cancel, sender);
    }
    case ConversionKind::ExrExtract: {
      auto counts = counts_of(r);
      if (!counts) return fail(counts.error());
      // `colour` is passed on as it is, so a missing one is no error here, unlike for AcesPng.
      return engine.extract_exr_layers(r.inputs, r.output_path, r.plane, r.image_format, r.colour,
                                       counts->workers, counts->retries, cancel, sender);
    }
  }
  // Each case above returns, so just a value outside the listed kinds gets here.
  return fail(conversion_text::kClipKind);
}

// Forwards events until recv yields nothing. Both catch blocks keep exceptions inside, because one
// that left the thread function would terminate the process.
void job_event_relay(ProgressReceiver events, BgSender background) {
  try {
    while (auto event = events.recv()) {
      try {
        (void)background.send(bg::Job{std::move(*event)});
      } catch (...) {
        // A refused or failed send drops this event; the next one may pass.
      }
    }
  } catch (...) {
    // The job thread still joins this thread and sends its Finished.
  }
}

// Gives `body` a progress sender whose events a second thread forwards. `body` must not throw:
// that would skip the join and destroy a joinable std::thread, which terminates the program.
// run_job_frame meets this by catching everything inside its lambda.
void with_job_relay(const BgSender& background,
                    const std::function<void(const ProgressSender&)>& body) {
  std::thread relay;
  {
    ProgressChannel channel = make_progress_channel();
    relay = start_thread_or_exit([events = std::move(channel.receiver), background]() mutable {
      job_event_relay(std::move(events), std::move(background));
    });
    body(channel.sender);
    // The job's own sender goes here; the relay ends once the engine's copies
    // are gone too, after every queued event has been forwarded.
  }
  // Joined outside the block on purpose: while channel.sender is alive the relay keeps waiting, so
  // a join inside would not return.
  relay.join();
}

void run_job_frame(const BgSender& background, const JobBody& body, const CancelFlag& cancel) {
  // Starts as a failure, so the outcome is an error unless the body assigns something else.
  Result<fs::path> result = fail(std::string(conversion_text::kJobException));
  with_job_relay(background, [&](const ProgressSender& sender) {
    try {
      result = body(cancel, sender);
    } catch (...) {
      result = fail(current_exception_text(conversion_text::kJobException));
    }
  });
  // Built after with_job_relay has joined the relay, so the forwarded progress events are sent
  // ahead of Finished.
  event::Finished finished;
  if (result) {
    finished.outcome = std::move(*result);
  } else {
    finished.outcome = std::move(result).error();
  }
  try {
    (void)background.send(bg::Job{ProgressEvent{std::move(finished)}});
  } catch (...) {
    // The window is closing: the event is dropped.
  }
}

// Takes a result folder announced by the job: remembers it, imports its contents when a store
// exists, and makes it the output target. An import failure changes the status text but not the
// target.
void apply_job_output_path(AppState& s, fs::path folder) {
  // Copied, not moved, because `folder` is used again below. apply_job_finished_path compares
  // against this value to avoid a second import.
  s.jobs.job_output_path = folder;
  if (state::StateStore* store = store_of(s)) {
    std::optional<fs::path> source;
    if (!s.form.inputs.empty()) source = s.form.inputs.front().path;
    auto added = s.services->engine.import_batch_results(*store, folder, source);
    if (added) {
      set_job_status(s, fmt::format(fmt::runtime(conversion_text::kImported), *added));
    } else {
      set_job_status(s, fmt::format(fmt::runtime(conversion_text::kImportFailed), added.error()));
    }
  }
  s.form.output_target = std::move(folder);
}

void apply_job_finished_path(AppState& s, fs::path path) {
  s.jobs.job_progress = 1.0f;
  set_job_status(s, fmt::format(fmt::runtime(conversion_text::kDone), display(path)));
  // Takes the announced folder and clears it in one step, so it counts for a single completion.
  std::optional<fs::path> announced = std::exchange(s.jobs.job_output_path, std::nullopt);
  // Equal paths mean the folder was already handled when announced. With no announcement the empty
  // optional differs from `path`, so the import runs.
  if (announced != path) {
    if (state::StateStore* store = store_of(s)) {
      std::optional<fs::path> source;
      if (!s.form.inputs.empty()) source = s.form.inputs.front().path;
      auto added = s.services->engine.import_batch_results(*store, path, source);
      // A successful import stays silent and leaves the done message in place; a failure replaces
      // it.
      if (!added) {
        set_job_status(s, fmt::format(fmt::runtime(conversion_text::kImportFailed), added.error()));
      }
    }
  }
  // Lower-casing makes \"CLIP.GIF\" count as well.
  if (s.settings.auto_copy_gif && text::ascii_lower(path.extension().string()) == ".gif") {
    if (auto copied = s.services->engine.copy_gif_to_clipboard(path); !copied) {
      std::string failed =
          fmt::format(fmt::runtime(conversion_text::kGifCopyFailed), copied.error());
      // Where no clipboard exists the job's status stays the plain success.
      if (copied.error() == file_actions_text::kGifClipboardUnsupported)
        append_log(s, std::move(failed));
      else
        set_job_status(s, std::move(failed));
    }
  }
  // Moved last, since the import and the clipboard copy above still need `path`.
  s.form.output_target = std::move(path);
}

// Handles one case per call, in order: an application update, then a queued follow-up, then a
// running job.
Result<Task> cancel_job(AppState& s) {
  if (s.jobs.app_update_lock) return app_update(s, msg::CancelUpdate{});
  if (s.jobs.pending_followup != kFollowupNone) {
    s.jobs.pending_followup = kFollowupNone;
    s.services->drop_preview_worker(s);
    // No running body is signalled in this branch, so `running` is cleared directly.
    s.jobs.job.running = false;
    set_status(s, std::string(conversion_text::kFollowupCancelled));
    return Task::none();
  }
  if (!job_running(s)) return Task::none();
  // Just asks the job to stop: the flag is set and `running` stays true, as the thread may still
  // be working.
  s.jobs.job.cancel.set();
  set_job_status(s, std::string(conversion_text::kCancelling));
  return Task::none();
}

}  // namespace velk::shell
