/*
 * Converts images between OCIO colour spaces with oiiotool, and videos to EXR frames by extracting
 * them with ffmpeg and sending them down the same image route. Settings and colour spaces are
 * checked before any tool starts. Images are then written to a staging folder, which is published
 * as the output folder only after the whole batch has succeeded without a cancel. A video runs as
 * two phases, extraction and conversion, each mapped onto its own part of one progress range by a
 * relay thread. The batch runner is passed in by the caller.
 */
#include "engine/aces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "engine/file_publish.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"

namespace velk::aces {

namespace {

// Runs one phase with a private channel whose events a relay thread rescales
// onto `progress`. The private sender is dropped before the relay is joined,
// so the relay always sees the channel close.
template <class Body>
auto run_relayed_phase(const ProgressSender& progress, float offset, float scale, Body&& body) {
  ProgressChannel channel = make_progress_channel();
  // The thread gets its own copy of `progress` and takes over the receiver. It is declared before
  // phase_sender on purpose: locals are destroyed in reverse order, so if the body throws, the
  // sender goes first, the channel closes and the jthread's join can finish.
  std::jthread relay(pipeline_worker_thread, std::move(channel.receiver), progress, offset, scale);
  // Moved out of the channel so that no second sender stays behind in it; a remaining one would
  // keep the channel open and the join below would wait for ever.
  ProgressSender phase_sender = std::move(channel.sender);
  auto result = body(phase_sender);
  phase_sender = ProgressSender();
  // Joining before the return means every event of this phase has been forwarded before the next
  // phase can send its first.
  relay.join();
  return result;
}

bool has_space(std::span<const OcioColorSpace> list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const OcioColorSpace& s) { return s.name == name; });
}

}  // namespace

// Builds one job per input, in input order, and fails as a whole on the first bad path. Names come
// from the stem, so "a.exr" and "a.tif" ask for the same output name; run_oiiotool_batch refuses
// such a set.
Result<std::vector<OiiotoolJob>> aces_preview_jobs(std::span<const fs::path> inputs,
                                                   ImageFormat format, const OcioSettings& ocio) {
  std::vector<OiiotoolJob> jobs;
  jobs.reserve(inputs.size());
  const std::string config = paths::to_text(ocio.config);
  for (const fs::path& input : inputs) {
    if (paths::file_name(input).empty()) return fail(std::string(aces_text::kBadFileName));
    auto absolute = paths::absolute_cli_path(input);
    if (!absolute) return fail(std::move(absolute).error());
    OiiotoolJob job;
    job.output_name = fit_output_name(paths::file_stem(input),
                                      fmt::format(".{}", image_format_extension(format)));
    // EXR is written as 32-bit float, which can hold scene-linear values above 1.0; other formats
    // get 8 bits per channel. The output path is not among these arguments: the job carries only
    // its name.
    job.args = {absolute->string(),
                "--colorconvert",
                ocio.input_space,
                ocio.output_space,
                "-d",
                format == ImageFormat::Exr ? "float" : "uint8"};
    // The config travels in the job's own environment, so this process's variables stay unchanged
    // and jobs with different configs can coexist.
    job.env = {{std::string(pipeline::kOcioVariable), config}};
    job.input = input;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Both names must match an entry of the config exactly, including case. The check costs one read
// of the config and spares a batch in which each image would fail for the same reason.
Result<void> check_ocio_settings(const OcioSettings& ocio) {
  auto spaces = read_ocio_colorspaces(ocio.config);
  if (!spaces) return fail(std::move(spaces).error());
  if (!has_space(*spaces, ocio.input_space) || !has_space(*spaces, ocio.output_space)) {
    return fail(std::string(aces_text::kColorSpaceNotInConfig));
  }
  return ok();
}

Result<fs::path> convert_aces_to_preview(std::span<const fs::path> inputs,
                                         const fs::path& output_folder, ImageFormat format,
                                         const OcioSettings& ocio, std::uint32_t workers,
                                         std::uint32_t retries, const CancelFlag& cancel,
                                         const ProgressSender& progress,
                                         const ImageBatchFn& run_images) {
  if (auto r = batch::check_queue_settings(workers, retries); !r) return fail(std::move(r).error());
  // This also catches a video whose extraction succeeded but left no frames.
  if (inputs.empty()) return fail(std::string(aces_text::kNoInputImages));
  if (auto known = check_ocio_settings(ocio); !known) return fail(std::move(known).error());
  auto jobs = aces_preview_jobs(inputs, format, ocio);
  if (!jobs) return fail(std::move(jobs).error());
  return run_oiiotool_batch(*jobs, output_folder, workers, retries, cancel, progress, run_images);
}

// Runs prepared jobs as one unit: either the whole set is published or the call fails. It repeats
// the queue check because it can also be called directly.
Result<fs::path> run_oiiotool_batch(std::span<const OiiotoolJob> jobs,
                                    const fs::path& output_folder, std::uint32_t workers,
                                    std::uint32_t retries, const CancelFlag& cancel,
                                    const ProgressSender& progress,
                                    const ImageBatchFn& run_images) {
  if (auto r = batch::check_queue_settings(workers, retries); !r) return fail(std::move(r).error());
  std::set<std::string> names;
  for (const OiiotoolJob& job : jobs) {
    // All jobs write into one staging folder, so a repeated name would let one result overwrite
    // another. The set compares whole names, extension included.
    if (!names.insert(job.output_name.native()).second) {
      return fail(std::string(aces_text::kDuplicateOutputName));
    }
  }
  // A FIFO or a device would block the tool for ever.
  for (const OiiotoolJob& job : jobs) {
    // A job may leave input empty, in which case there is no file to check here.
    if (job.input.empty()) continue;
    if (auto regular = check_regular_input(job.input); !regular) {
      return fail(std::move(regular).error());
    }
  }
  auto oiiotool = tools::resolve_tool("oiiotool");
  if (!oiiotool) return fail(std::move(oiiotool).error());
  auto staging = create_staging_folder(output_folder);
  if (!staging) return fail(std::move(staging).error());
  // From here on the staging folder goes with every failure (its destructor).
  if (auto r = run_images(jobs, workers, retries, cancel, progress, staging->path(), *oiiotool);
      !r) {
    return fail(std::move(r).error());
  }
  // A cancel that arrives while the last image finishes can leave the batch successful; this check
  // still keeps the result from being published.
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  return publish_staging_folder(std::move(*staging), output_folder);
}

Result<fs::path> convert_video_to_aces(const tools::ToolPaths& tools, const MediaInfo& media,
                                       const fs::path& output_folder, std::uint32_t first_frame,
                                       const OcioSettings& ocio, std::uint32_t workers,
                                       std::uint32_t retries, const CancelFlag& cancel,
                                       const ProgressSender& progress,
                                       const ImageBatchFn& run_images) {
  if (auto r = batch::check_queue_settings(workers, retries); !r) return fail(std::move(r).error());
  // A path such as "/" has a root but nothing below it, so it names no folder that could be
  // created inside a parent.
  if (output_folder.empty() || !output_folder.has_relative_path()) {
    return fail(std::string(aces_text::kNoOutputFolder));
  }
  // An unknown colour space fails every frame: refuse it before the first.
  if (auto known = check_ocio_settings(ocio); !known) return fail(std::move(known).error());
  fs::path parent = output_folder.parent_path();
  // A bare name such as "out" has an empty parent; "." puts the frame folder in the current
  // directory, beside the output.
  if (parent.empty()) parent = ".";
  auto absolute_parent = paths::absolute_cli_path(parent);
  if (!absolute_parent) return fail(std::move(absolute_parent).error());
  // This object owns the extracted frames and must outlive the conversion phase, whose jobs read
  // them from disk.
  auto frames_folder = file_ops::TempDir::create(*absolute_parent, kAcesFolderPrefix);
  if (!frames_folder) return fail(std::move(frames_folder).error());
  // The frame folder is removed with everything in it when this returns.

  std::vector<std::string> args = pipeline::ffmpeg_extract_prefix();
  // "0:v:0" takes only the first video stream, and passthrough keeps ffmpeg from duplicating or
  // dropping frames to hold a constant rate. The start number makes file numbering begin at
  // first_frame, and the output names inherit it through the stems.
  for (std::string_view a :
       {std::string_view("-i"), std::string_view(media.path.native()), std::string_view("-map"),
        std::string_view("0:v:0"), std::string_view("-fps_mode"), std::string_view("passthrough"),
        std::string_view("-start_number")}) {
    args.emplace_back(a);
  }
  args.push_back(std::to_string(first_frame));
  args.emplace_back("-pix_fmt");
  // Four channels of 16 bits each, so the colour conversion does not start from values already cut
  // to 8 bits.
  args.emplace_back("rgba64be");
  // ffmpeg reads the whole output path as a pattern.
  args.push_back((fs::path(pipeline::ffmpeg_pattern_literal(frames_folder->path().native())) /
                  kAcesFramePattern)
                     .string());

  auto extracted = run_relayed_phase(progress, 0.0f, kExtractScale, [&](const ProgressSender& tx) {
    return run_tool_streaming_limited(tools.ffmpeg, args, {}, cancel, media.duration, tx,
                                      work_time_limit(media.duration));
  });
  if (!extracted) return fail(std::move(extracted).error());

  std::vector<fs::path> frames;
  // The error_code overloads do not throw: on an error the iteration stops and ec tells a failed
  // listing from a finished one, so a partial list is never converted.
  std::error_code ec;
  for (fs::directory_iterator it(frames_folder->path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    frames.push_back(it->path());
  }
  if (ec) return fail(platform::os_error_text(ec));
  // Directory order is unspecified; sorting gives the jobs a repeatable order by name.
  std::sort(frames.begin(), frames.end());

  return run_relayed_phase(progress, kConvertOffset, kConvertScale, [&](const ProgressSender& tx) {
    return convert_aces_to_preview(frames, output_folder, ImageFormat::Exr, ocio, workers, retries,
                                   cancel, tx, run_images);
  });
}

// Forwards events until recv() returns nothing, which is how the closed channel ends the thread.
// Events other than Progress pass through unchanged.
void pipeline_worker_thread(ProgressReceiver receiver, ProgressSender out, float offset,
                            float scale) {
  while (std::optional<ProgressEvent> ev = receiver.recv()) {
    if (auto* p = std::get_if<event::Progress>(&*ev)) {
      // With offset 0.5 and scale 0.5, a phase fraction of 0.4 becomes 0.5 + 0.4 * 0.5 = 0.7. The
      // cap keeps a relayed fraction from exceeding kMaxRelayedFraction, even when a phase reports
      // its own end.
      p->fraction = std::min(offset + p->fraction * scale, kMaxRelayedFraction);
    }
    out.send(std::move(*ev));
  }
}

Result<std::pair<std::string, std::string>> ocio_colorspace_pair(
    Purpose purpose, std::span<const OcioColorSpace> list, bool video_to_aces,
    std::string_view current_input, std::string_view current_output) {
  // Preserve returns the input name twice and ignores the current output. Like Custom, it does not
  // consult the list; check_ocio_settings tests the names before a conversion runs.
  if (purpose == Purpose::Preserve) {
    return std::pair{std::string(current_input), std::string(current_input)};
  }
  if (purpose == Purpose::Custom) {
    return std::pair{std::string(current_input), std::string(current_output)};
  }
  // The input depends only on the kind of source, not on the purpose: video is read as Rec.709,
  // images as scene-linear ACES.
  auto input =
      check_ocio_colorspaces(list, video_to_aces ? kVideoRec709Pair : kSceneLinearAcesPair);
  if (!input) return fail(std::move(input).error());
  OcioColorSpacePair wanted = kSceneLinearAcesPair;
  switch (purpose) {
    case Purpose::Auto:
      // Auto turns video into scene-linear ACES but images into display sRGB, so the same purpose
      // gives opposite directions for the two sources.
      wanted = video_to_aces ? kSceneLinearAcesPair : kDisplaySrgbPair;
      break;
    case Purpose::Web:
      wanted = kDisplaySrgbPair;
      break;
    case Purpose::Review:
      wanted = kVideoRec709Pair;
      break;
    case Purpose::Vfx:
    // Preserve and Custom have already returned above, so only Vfx reaches this assignment.
    case Purpose::Preserve:
    case Purpose::Custom:
      wanted = kSceneLinearAcesPair;
      break;
  }
  auto output = check_ocio_colorspaces(list, wanted);
  if (!output) return fail(std::move(output).error());
  return std::pair{std::move(*input), std::move(*output)};
}

}  // namespace velk::aces
