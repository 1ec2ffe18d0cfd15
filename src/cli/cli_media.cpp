/*
 * Runs the grid, scenes, convert and download commands by turning options into engine settings,
 * calling the matching engine road and wrapping its output path in a JSON result.
 * handle_media_command resolves the inputs, answers a dry run with a plan, and otherwise picks a
 * direct run, a run with one derived file name, or a staged run whose results are built in a
 * temporary folder and then placed. All of these end in run_media_command_once, which dispatches
 * on the command and the conversion type. A RunOnce carries the tools, the early probe and the
 * collected sequences of one run, so naming and encoding share them. Staged runs pass through
 * run_cli_exact_output, whose relay thread holds progress below 1 until the results are in place.
 */
#include "cli/cli_media.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/secure_random.hpp"
#include "base/text.hpp"
#include "cli/cli_media_plans.hpp"
#include "engine/aces.hpp"
#include "engine/exr_layers.hpp"
#include "engine/file_publish.hpp"
#include "engine/grid.hpp"
#include "engine/ocio.hpp"
#include "engine/output_names.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/scene_list.hpp"
#include "engine/scenes.hpp"
#include "engine/sequence.hpp"
#include "records/date.hpp"

namespace velk::cli {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A string_view does not convert to std::string implicitly, so views and strings each need an
// overload. A plain char pointer would be ambiguous between the two.
CliFailure failure(std::string message) { return CliFailure{std::move(message)}; }
CliFailure failure(std::string_view message) { return CliFailure{std::string(message)}; }

// A worker or retry count as the engine takes it; a count past 32 bits is
// refused there like any other out-of-range count.
std::uint32_t engine_count(std::uint64_t n) {
  // Saturates because a plain cast would wrap: 4294967297 would turn into 1 and pass as a valid
  // count, while here it becomes 4294967295.
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// The defaults repeat the fallbacks that read_queue_counts passes for missing options, so a change
// belongs in both places.
struct QueueCounts {
  std::uint32_t workers = 2;
  std::uint32_t retries = 1;
};

// Reads workers before retries, so when both are malformed the workers message is the one
// returned. Roads that handle a lone input without a queue return before calling this, so the two
// options are not read there.
Result<QueueCounts> read_queue_counts(const CliInvocation& inv) {
  auto workers = option_count_or(inv.options, "workers", 2);
  if (!workers) return fail(workers.error());
  auto retries = option_count_or(inv.options, "retries", 1);
  if (!retries) return fail(retries.error());
  return QueueCounts{engine_count(*workers), engine_count(*retries)};
}

OcioSettings to_engine(const OcioOptions& o) {
  return OcioSettings{o.config, o.input_space, o.output_space};
}

// Leaves free_name unset, because it belongs to a single output: run_seq_to_mp4 adds it for one
// sequence and leaves it out for a batch. A field added to EncodeSettings reaches sequence encodes
// only once it is copied here, and link segments only through segment_encode_of.
sequence::EncodeSettings to_sequence_settings(const EncodeSettings& s) {
  sequence::EncodeSettings out;
  out.width = s.width;
  out.burn_in = s.burn_in;
  out.gif_loop = s.gif_loop;
  out.gif_quality = s.gif_quality;
  out.prores_profile = s.prores_profile;
  out.codec = s.codec;
  out.crf = s.crf;
  return out;
}

// The result object shared by the successful roads. In a staged run the path given here still lies
// in the staging folder, and run_staged replaces it after placement.
json success_object(const CliInvocation& inv, const fs::path& output) {
  json out = json::object();
  out["ok"] = true;
  out["command"] = inv.command;
  out["success"] = true;
  out["outputPath"] = paths::to_text(output);
  // The same output-format test picks the branch in run_download, so the two must stay in step or
  // the action would name the other kind of download.
  if (inv.command == "download") {
    auto f = inv.option_value("output-format");
    out["action"] = (f && *f == "gif") ? "export-youtube-segment" : "download-video";
  }
  return out;
}

// ---------------------------------------------------------------------------
// The tools of a run. The roads that open by probing their first input (or
// measuring the first frame of their one sequence) have that probe started
// beside the version checks, with the ffprobe the search will most likely
// settle on; it is kept only when the search settles there, and it is
// reported where the road reads it (the events of a measurement held until
// then), so messages and their order are those of probing after the search.

Result<std::string> choose_conversion_type(const CliInvocation& inv);

// At most one early result is filled: probed together with probed_input, or measured together with
// measured_frame. The path beside each result says which file it belongs to, and the accessors
// compare it before handing the result out.
struct RunTools {
  tools::ToolPaths tools;
  std::optional<fs::path> probed_input;
  std::optional<Result<MediaInfo>> probed;
  std::optional<fs::path> measured_frame;  // the first file of the measured sequence
  std::optional<sequence::HeldMeasure> measured;

  // A failed early probe is reused as well: the stored Result is returned with its error, so a bad
  // input is reported here without a second ffprobe start. Paths are compared as written, so
  // another spelling of the same file is probed afresh.
  Result<MediaInfo> probe(const fs::path& input, const CancelFlag& cancel) const {
    if (probed && probed_input == input) return *probed;
    return probe_media(tools.ffprobe, input, cancel);
  }
  // The early probe of `input`, when there is one.
  std::optional<Result<MediaInfo>> early_probe(const fs::path& input) const {
    // Unlike probe, this starts no process when nothing matches. run_grid passes the answer on as
    // an optional head start for its first input.
    if (probed && probed_input == input) return probed;
    return std::nullopt;
  }
  // The early measurement of `info`'s first frame, when there is one.
  std::optional<sequence::HeldMeasure> early_measure(const sequence::SequenceInfo& info) const {
    // The empty check must come before front(), which is undefined on an empty vector. Comparing
    // the first frame makes sure the measurement belongs to this sequence.
    if (!measured || info.files.empty() || measured_frame != info.files.front()) {
      return std::nullopt;
    }
    // Returns a copy, so the caller may move from it while the shared RunTools stays intact.
    return measured;
  }
};

// What runs beside the version checks: nothing, a probe of the first input, or a measurement of
// the first frame of a single sequence.
enum class FirstProbe { None, Media, Frame };

// Decides from the command, type and input count alone which early work would be used. It must
// agree with the roads: a probe started for a road that never asks for it is wasted, and a missing
// one merely costs time.
FirstProbe first_probe_of(const CliInvocation& inv, const std::vector<fs::path>& inputs) {
  if (inputs.empty()) return FirstProbe::None;
  if (inv.command == "scenes" || inv.command == "grid") return FirstProbe::Media;
  if (inv.command != "convert") return FirstProbe::None;
  auto type = choose_conversion_type(inv);
  // A bad type or preset is not reported here. The dispatch in run_media_command_once calls
  // choose_conversion_type again and returns the message from there.
  if (!type) return FirstProbe::None;
  // The input count is not tested for sequences, since many frame files may form one sequence.
  // start_run_tools settles that through single_sequence.
  if (*type == "seq-to-mp4") return FirstProbe::Frame;
  const bool probes_input = *type == "video-to-mp4" || *type == "clip-to-gif" ||
                            *type == "video-to-seq" || *type == "mov-to-aces";
  // With several inputs these types go to a batch runner that takes the paths and not a probe, so
  // an early probe would have no reader.
  return probes_input && inputs.size() == 1 ? FirstProbe::Media : FirstProbe::None;
}

// What one run starts or reads once and shares: its tools and the
// sequences of its inputs (the output's name, the early measurement and the
// encode read one listing of the frames).
struct RunOnce {
  // An empty optional means not tried yet, while a held Result, good or failed, is final for the
  // run. A failed tool search or listing is therefore returned again and not repeated.
  std::optional<Result<RunTools>> tools;
  std::optional<Result<std::vector<sequence::SequenceInfo>>> sequences;
};

// The run's sequences, collected on first use.
const Result<std::vector<sequence::SequenceInfo>>& sequences_once(
    RunOnce& once, const std::vector<fs::path>& inputs) {
  // Later calls ignore `inputs` and return the first listing, so one RunOnce must stay with one
  // list of inputs.
  if (!once.sequences) once.sequences = sequence::collect_sequences(inputs);
  return *once.sequences;
}

// The one sequence of a seq-to-mp4 run, when its inputs make exactly one.
const sequence::SequenceInfo* single_sequence(RunOnce& once, const std::vector<fs::path>& inputs) {
  // A failed listing also gives nullptr here, and its error is returned by the road that calls
  // sequences_once. The pointer leads into `once` and holds as long as that object lives, because
  // the listing is filled a single time.
  const auto& collected = sequences_once(once, inputs);
  if (!collected || collected->size() != 1 || collected->front().files.empty()) return nullptr;
  return &collected->front();
}

// Temporary names are drawn from the system's cryptographic generator, whose
// library loads on its first use. The early probe's thread draws once after
// its probe, while the version checks still run, which takes that load off
// the way to the first output (and keeps the loader's lock away from the
// tool starts).
template <typename Probe>
auto then_load_random_source(Probe probe) {
  // Wraps a probe so that it can be handed to the tool search, which calls it with the ffprobe it
  // expects to choose. The probe is moved into the closure, but whatever it captured by reference
  // must still outlive the search.
  return [probe = std::move(probe)](const fs::path& ffprobe) {
    // The probe comes first so that the random draw cannot delay it, and its result is held until
    // the draw is done.
    auto probed = probe(ffprobe);
    // The byte is thrown away and a failed fill is ignored, since the call is made for its loading
    // effect and the probe result does not depend on it.
    unsigned char byte = 0;
    (void)secure_random::fill(&byte, 1);
    return probed;
  };
}

// Each of the three branches resolves the ffmpeg pair and differs in what runs beside the search.
// The closures capture the inputs, the sequence pointer and the cancel flag by reference, which
// relies on the search being done with them when it returns.
Result<RunTools> start_run_tools(const CliInvocation& inv, const std::vector<fs::path>& inputs,
                                 RunOnce& once, const CancelFlag& cancel) {
  const FirstProbe first = first_probe_of(inv, inputs);
  if (first == FirstProbe::Media) {
    auto run = tools::resolve_ffmpeg_pair_beside(then_load_random_source(
        [&](const fs::path& ffprobe) { return probe_media(ffprobe, inputs.front(), cancel); }));
    if (!run) return fail(run.error());
    RunTools out{std::move(run->tools), std::nullopt, std::move(run->early), std::nullopt,
                 std::nullopt};
    // The early result is absent when the search settled on another ffprobe. probed_input then
    // stays empty, and the first call of RunTools::probe starts a probe with the chosen tool.
    if (out.probed) out.probed_input = inputs.front();
    return out;
  }
  // Several sequences, an empty one or a failed listing give nullptr, and the run falls through to
  // the plain search below.
  const sequence::SequenceInfo* sequence =
      first == FirstProbe::Frame ? single_sequence(once, inputs) : nullptr;
  if (sequence != nullptr) {
    auto run =
        tools::resolve_ffmpeg_pair_beside(then_load_random_source([&](const fs::path& ffprobe) {
          return sequence::measure_first_frame_held(ffprobe, *sequence, cancel);
        }));
    if (!run) return fail(run.error());
    RunTools out{std::move(run->tools), std::nullopt, std::nullopt, std::nullopt,
                 std::move(run->early)};
    // The key is taken from the shared listing, so run_seq_to_mp4, reading that same listing,
    // finds the measurement again.
    if (out.measured) out.measured_frame = sequence->files.front();
    return out;
  }
  auto resolved = tools::resolve_ffmpeg_pair();
  if (!resolved) return fail(resolved.error());
  return RunTools{std::move(*resolved), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// The run's tools, started on first use and shared by everything after.
Result<RunTools>& run_tools_once(RunOnce& once, const CliInvocation& inv,
                                 const std::vector<fs::path>& inputs, const CancelFlag& cancel) {
  // start_run_tools may fill once.sequences on the way, but once.tools is assigned only after it
  // returns. The returned reference stays valid for as long as `once` lives, because the value is
  // never replaced.
  if (!once.tools) once.tools = start_run_tools(inv, inputs, once, cancel);
  return *once.tools;
}

// The common end of run_convert_video and cli_convert_single, which differ in where the probe
// comes from. Taking the Result by value lets a failed probe be returned in one place and a good
// one be moved into the job.
Result<fs::path> convert_single_probed(const batch::EncodeJobSettings& settings,
                                       Result<MediaInfo> media, const fs::path& output,
                                       const CancelFlag& cancel, const ProgressSender& progress,
                                       std::optional<std::string> free_name) {
  if (!media) return fail(media.error());
  pipeline::ConversionJob job = batch::encode_job_for(settings, std::move(*media), output);
  job.free_name = std::move(free_name);
  return pipeline::run_video_conversion_labeled(settings.tools, job, cancel, progress);
}

// ---------------------------------------------------------------------------
// Roads of run_media_command. Each returns the output path or a message.

Result<fs::path> run_grid(const RunTools& run, const CliInvocation& inv,
                          const std::vector<fs::path>& inputs, const CancelFlag& cancel,
                          const ProgressSender& progress) {
  const tools::ToolPaths& tools = run.tools;
  grid::GridRequest request;
  request.inputs = inputs;
  // An empty list has no front(), so the early probe is asked for only when there is an input.
  if (!inputs.empty()) request.first_probe = run.early_probe(inputs.front());
  // The defaults describe 4 by 5 cells of 640 by 360. All four numbers are parsed even when
  // --resolution decides the size, so a malformed --cell-width stops the run in that case too.
  auto cols = option_u32_or(inv.options, "cols", 4);
  if (!cols) return fail(cols.error());
  auto rows = option_u32_or(inv.options, "rows", 5);
  if (!rows) return fail(rows.error());
  auto cell_width = option_u32_or(inv.options, "cell-width", 640);
  if (!cell_width) return fail(cell_width.error());
  auto cell_height = option_u32_or(inv.options, "cell-height", 360);
  if (!cell_height) return fail(cell_height.error());
  request.columns = *cols;
  request.rows = *rows;
  request.cell_width = *cell_width;
  request.cell_height = *cell_height;
  auto output = cli_output_folder(inv, kGridFolder, std::nullopt);
  if (!output) return fail(output.error());
  request.output = *output;

  grid::GridOptions options;
  // The long name wins over its short form `res`, and either one wins over the cell size options.
  std::optional<std::string> resolution = inv.option_value("resolution");
  if (!resolution) resolution = inv.option_value("res");
  if (resolution && *resolution == "original") {
    options.sizing = grid::grid_sizing::SourceBased{};
  } else if (resolution) {
    // Splits at the first colon: "1920:1080" gives 1920 and 1080, while "1920x1080" has no colon
    // and is refused. Width and height have separate messages, so the user learns which half was
    // wrong.
    const std::size_t colon = resolution->find(':');
    if (colon == std::string::npos) return fail(std::string(request_text::kBadResolution));
    auto w = text::parse_whole_u32(std::string_view(*resolution).substr(0, colon));
    if (!w) return fail(std::string(request_text::kBadWidth));
    auto h = text::parse_whole_u32(std::string_view(*resolution).substr(colon + 1));
    if (!h) return fail(std::string(request_text::kBadHeight));
    options.sizing = grid::grid_sizing::TotalResolution{*w, *h};
  } else if (inv.option_given("cell-width") || inv.option_given("cell-height")) {
    // CellSize holds no numbers itself, as they already stand in the request. One of the two
    // options is enough: --cell-width 320 alone asks for cells of 320 by 360.
    options.sizing = grid::grid_sizing::CellSize{};
  } else {
    options.sizing = grid::grid_sizing::SourceBased{};
  }

  options.background = inv.option_value_or("background", "black");
  // Labels are on unless --burn-in is given, and then its value decides. Reading the flag alone
  // would turn a missing option into no labels.
  options.labels = inv.option_given("burn-in") ? inv.option_flag("burn-in") : true;
  auto crf = option_u8_or(inv.options, "crf", 18);
  if (!crf) return fail(crf.error());
  options.crf = *crf;
  auto fps = option_f64_or(inv.options, "framerate", 24.0);
  if (!fps) return fail(fps.error());
  options.fps = *fps;
  auto start_frame = option_u32_or(inv.options, "start-frame", kDefaultStartFrame);
  if (!start_frame) return fail(start_frame.error());
  options.start_frame = *start_frame;
  options.timecode = inv.option_flag("timecode");
  options.frame_number = inv.option_flag("frame-num");
  return grid::render_grid(tools, request, options, cancel, progress);
}

// Detection and export work from the same probe result, so the media is read once. The probe comes
// before the number options, which means an unreadable input is reported ahead of a malformed
// threshold.
Result<fs::path> run_scenes(const RunTools& run, const CliInvocation& inv,
                            const std::vector<fs::path>& inputs, const CancelFlag& cancel,
                            const ProgressSender& progress) {
  const tools::ToolPaths& tools = run.tools;
  // Guards the front() calls below. This road uses the first input and does not look at further
  // ones.
  if (inputs.empty()) return fail(std::string(media_text::kInputEmpty));
  auto media = run.probe(inputs.front(), cancel);
  if (!media) return fail(media.error());
  auto threshold = option_f64_or(inv.options, "threshold", 0.32);
  if (!threshold) return fail(threshold.error());
  auto minimum = option_f64_or(inv.options, "min-scene-length", 0.5);
  if (!minimum) return fail(minimum.error());
  auto scenes = detect_scenes(tools.ffmpeg, *media, *threshold, *minimum, cancel, progress);
  if (!scenes) return fail(scenes.error());
  // The folders are made only once detection succeeded.
  auto output = cli_output_folder(inv, "Scenes", std::nullopt);
  if (!output) return fail(output.error());
  return export_scenes(tools, *media, *scenes, *output, cancel, progress);
}

// Settles the conversion type from --type, then --preset, then the default video-to-mp4. Several
// callers ask for it in one run, and it reads nothing but the invocation, so they get the same
// answer.
Result<std::string> choose_conversion_type(const CliInvocation& inv) {
  std::optional<std::string> type = inv.option_value("type");
  if (auto preset = inv.option_value("preset")) {
    std::string_view from_preset;
    if (*preset == "aces_default") {
      from_preset = "aces-to-png";
    } else if (*preset == "simple") {
      from_preset = "video-to-mp4";
    } else if (*preset == "qa_hq") {
      from_preset = "video-to-seq";
    } else {
      // An unknown preset is refused even when --type is given and the preset would have had no
      // effect.
      return fail(std::string(media_text::kUnknownPreset));
    }
    // An explicit type beats the preset: --preset qa_hq alone gives video-to-seq, but together
    // with --type clip-to-gif it gives clip-to-gif.
    if (!type) type = std::string(from_preset);
  }
  if (!type) type = "video-to-mp4";
  // This list and the dispatch in run_media_command_once must change together. The last branch
  // there has no test of its own, so a type added only here would run as exr-extract.
  constexpr std::array<std::string_view, 7> kTypes = {"video-to-mp4", "clip-to-gif", "video-to-seq",
                                                      "seq-to-mp4",   "aces-to-png", "mov-to-aces",
                                                      "exr-extract"};
  if (std::find(kTypes.begin(), kTypes.end(), *type) == kTypes.end()) {
    return fail(std::string(media_text::kUnknownType));
  }
  return *type;
}

Result<fs::path> run_convert_video(const RunTools& run, const CliInvocation& inv,
                                   const std::string& type, const std::vector<fs::path>& inputs,
                                   const CancelFlag& cancel, const ProgressSender& progress) {
  const tools::ToolPaths& tools = run.tools;
  const bool clip = type == "clip-to-gif";
  // A clip has one start and one end for one video, so zero or several inputs are refused before
  // any option is parsed.
  if (clip && inputs.size() != 1) return fail(std::string(media_text::kClipNeedsOneVideo));
  auto settings = parse_output_format(inv, clip ? "gif" : "mp4");
  if (!settings) return fail(settings.error());
  const std::string_view extension = pipeline::container_extension(settings->codec);
  // One input makes one file, so the extension goes along with the request. A batch writes several
  // files into a folder and passes nullopt.
  auto output = cli_output_folder(
      inv, "converted",
      inputs.size() == 1 ? std::optional<std::string_view>(extension) : std::nullopt);
  if (!output) return fail(output.error());
  auto start = parse_cli_time(inv.option_value_or("start", "0"));
  if (!start) return fail(start.error());
  // A missing --end stays empty and does not become 0. single_output_name covers the same case by
  // putting the probed duration into the file name.
  std::optional<double> end;
  if (auto e = inv.option_value("end")) {
    auto seconds = parse_cli_time(*e);
    if (!seconds) return fail(seconds.error());
    end = *seconds;
  }
  // The job holds what the inputs have in common, so in a batch the same cut and encode settings
  // apply to each file.
  batch::EncodeJobSettings job;
  job.tools = tools;
  job.start = *start;
  job.end = end;
  job.codec = settings->codec;
  job.crf = settings->crf;
  job.width = settings->width;
  job.burn_in = settings->burn_in;
  job.burn_in_rate_from_source = settings->burn_in_rate_from_source;
  job.gif_loop = settings->gif_loop;
  job.gif_quality = settings->gif_quality;
  job.prores_profile = settings->prores_profile;
  // The probe Result is passed on unchecked, because convert_single_probed returns its error. The
  // free output name goes along only here, since a batch has more than one file to name.
  if (inputs.size() == 1) {
    return convert_single_probed(job, run.probe(inputs.front(), cancel), *output, cancel, progress,
                                 inv.free_output_name);
  }
  auto counts = read_queue_counts(inv);
  if (!counts) return fail(counts.error());
  return batch::run_batch(inputs, *output, extension, counts->workers, counts->retries, cancel,
                          progress, job);
}

Result<fs::path> run_video_to_seq(const RunTools& run, const CliInvocation& inv,
                                  const std::vector<fs::path>& inputs, const CancelFlag& cancel,
                                  const ProgressSender& progress) {
  const tools::ToolPaths& tools = run.tools;
  // Only the width and the two burn-in fields are used here, as the frames have their own image
  // format. Whatever parse_output_format rejects still stops the run.
  auto settings = parse_output_format(inv, "mp4");
  if (!settings) return fail(settings.error());
  auto jpeg_quality = option_u8_or(inv.options, "jpg-quality", 90);
  if (!jpeg_quality) return fail(jpeg_quality.error());
  auto output = cli_output_folder(inv, "sequence", std::nullopt);
  if (!output) return fail(output.error());
  auto format = parse_image_format(inv);
  if (!format) return fail(format.error());
  auto first = start_frame_option(inv);
  if (!first) return fail(first.error());
  sequence::FrameSettings frame{settings->width, settings->burn_in, *jpeg_quality,
                                settings->burn_in_rate_from_source};
  // A single video goes straight to extraction with the shared probe. Several go through the
  // queue, which receives paths, so the worker and retry options are read only on that way.
  if (inputs.size() == 1) {
    auto media = run.probe(inputs.front(), cancel);
    if (!media) return fail(media.error());
    return sequence::extract_video_frames(tools, *media, *output, *format, *first, frame, cancel,
                                          progress);
  }
  auto counts = read_queue_counts(inv);
  if (!counts) return fail(counts.error());
  batch::FramesJobSettings job{tools, *format, *first, frame};
  return batch::run_batch_frames(inputs, *output, counts->workers, counts->retries, cancel,
                                 progress, job);
}

Result<fs::path> run_seq_to_mp4(const RunTools& run, RunOnce& once, const CliInvocation& inv,
                                const std::vector<fs::path>& inputs, const CancelFlag& cancel,
                                const ProgressSender& progress) {
  const tools::ToolPaths& tools = run.tools;
  // Uses the listing that naming or the early measurement may already have collected, so the name,
  // the measurement and the encode agree on the frames.
  const auto& sequences = sequences_once(once, inputs);
  if (!sequences) return fail(sequences.error());
  auto settings = parse_output_format(inv, "mp4");
  if (!settings) return fail(settings.error());
  auto fps = option_f64_or(inv.options, "framerate", 24.0);
  if (!fps) return fail(fps.error());
  // Counts sequences and not inputs: 240 frame files that form one sequence take this branch and
  // give one video.
  if (sequences->size() == 1) {
    auto output =
        cli_output_folder(inv, "sequence", pipeline::container_extension(settings->codec));
    if (!output) return fail(output.error());
    sequence::EncodeSettings encode = to_sequence_settings(*settings);
    encode.free_name = inv.free_output_name;
    // With the measurement in hand the first frame need not be measured again. Without it the
    // plain conversion below does the whole job.
    if (auto early = run.early_measure(sequences->front())) {
      return sequence::convert_measured_sequence(tools, sequences->front(), *fps, *output, encode,
                                                 cancel, progress, std::move(*early));
    }
    return sequence::convert_sequence_to_video(tools, sequences->front(), *fps, *output, encode,
                                               cancel, progress);
  }
  auto output = cli_output_folder(inv, "Sequences", std::nullopt);
  if (!output) return fail(output.error());
  auto counts = read_queue_counts(inv);
  if (!counts) return fail(counts.error());
  // The batch receives the inputs and not the collected listing. Its queue runner is passed in as
  // the last argument.
  return sequence::convert_sequences_to_videos(
      tools, inputs, *fps, *output, to_sequence_settings(*settings), counts->workers,
      counts->retries, cancel, progress, batch::run_batch_sequences);
}

// Takes no RunTools, because the conversion of images is given no ffmpeg paths. The queue counts
// are read for any number of inputs, since each run goes through the image batch.
Result<fs::path> run_aces_to_png(const CliInvocation& inv, const std::vector<fs::path>& inputs,
                                 const CancelFlag& cancel, const ProgressSender& progress) {
  auto output = cli_output_folder(inv, "ACES_Preview", std::nullopt);
  if (!output) return fail(output.error());
  const OcioOptions ocio = cli_ocio_options(inv, false);
  auto counts = read_queue_counts(inv);
  if (!counts) return fail(counts.error());
  return aces::convert_aces_to_preview(inputs, *output, ImageFormat::Png, to_engine(ocio),
                                       counts->workers, counts->retries, cancel, progress,
                                       batch::run_image_batch);
}

Result<fs::path> run_mov_to_aces(const RunTools& run, const CliInvocation& inv,
                                 const std::vector<fs::path>& inputs, const CancelFlag& cancel,
                                 const ProgressSender& progress) {
  const tools::ToolPaths& tools = run.tools;
  auto output = cli_output_folder(inv, "ACEScg_EXR", std::nullopt);
  if (!output) return fail(output.error());
  auto first = start_frame_option(inv);
  if (!first) return fail(first.error());
  const OcioSettings ocio = to_engine(cli_ocio_options(inv, true));
  if (inputs.size() == 1) {
    auto media = run.probe(inputs.front(), cancel);
    if (!media) return fail(media.error());
    // Even one video needs the queue counts, because the conversion is given the image batch
    // runner along with them. They are read after the probe, so a bad input is reported before a
    // bad count.
    auto counts = read_queue_counts(inv);
    if (!counts) return fail(counts.error());
    return aces::convert_video_to_aces(tools, *media, *output, *first, ocio, counts->workers,
                                       counts->retries, cancel, progress, batch::run_image_batch);
  }
  auto counts = read_queue_counts(inv);
  if (!counts) return fail(counts.error());
  batch::AcesJobSettings job{tools, *first, ocio};
  return batch::run_batch_aces(inputs, *output, counts->workers, counts->retries, cancel, progress,
                               job);
}

Result<fs::path> run_exr_extract(const CliInvocation& inv, const std::vector<fs::path>& inputs,
                                 const CancelFlag& cancel, const ProgressSender& progress) {
  auto output = cli_output_folder(inv, "EXR_Extract", std::nullopt);
  if (!output) return fail(output.error());
  std::optional<std::string> plane;
  // An empty plane asks for all planes. --extract-all wins over --plane, which is then not read at
  // all, and with neither option the plane is "C".
  if (!inv.option_flag("extract-all")) plane = inv.option_value_or("plane", "C");
  auto format = parse_image_format(inv);
  if (!format) return fail(format.error());
  // The engine takes this as optional, but it is always filled here, even when no colour option
  // was given.
  const std::optional<OcioSettings> ocio = to_engine(cli_ocio_options(inv, false));
  auto counts = read_queue_counts(inv);
  if (!counts) return fail(counts.error());
  return exr::extract_exr_layers(inputs, *output, plane, *format, ocio, counts->workers,
                                 counts->retries, cancel, progress, batch::run_image_batch);
}

Result<fs::path> run_download(const tools::ToolPaths& tools, const CliInvocation& inv,
                              const CancelFlag& cancel, const ProgressSender& progress,
                              const DownloadServices& downloads) {
  // The GIF branch cuts a segment and needs a link, a start and an end, each with its own message.
  // The video branch further down needs the link and accepts a range or none.
  auto gif = inv.option_value("output-format");
  if (gif && *gif == "gif") {
    auto settings = parse_output_format(inv, "gif");
    if (!settings) return fail(settings.error());
    auto url = inv.option_value("url");
    if (!url) return fail(std::string(media_text::kUrlRequired));
    auto start_text = inv.option_value("start");
    if (!start_text) return fail(std::string(media_text::kStartRequired));
    auto start = parse_cli_time(*start_text);
    if (!start) return fail(start.error());
    auto end_text = inv.option_value("end");
    if (!end_text) return fail(std::string(media_text::kEndRequired));
    auto end = parse_cli_time(*end_text);
    if (!end) return fail(end.error());
    auto output = cli_output_folder(inv, "Reference", "gif");
    if (!output) return fail(output.error());
    // Calling an empty std::function throws, so a missing service is turned into a message first.
    // The test comes after the options, so a malformed option is reported ahead of it.
    if (!downloads.export_link_segment) return fail(std::string(media_text::kUnsupportedCommand));
    return downloads.export_link_segment(tools, *url, *start, *end, *output, *settings, cancel,
                                         progress);
  }
  auto url = inv.option_value("url");
  if (!url) return fail(std::string(media_text::kUrlRequired));
  const std::string quality = inv.option_value_or("quality", "best");
  auto output = cli_output_folder(inv, "Reference", std::nullopt);
  if (!output) return fail(output.error());
  std::optional<std::pair<double, double>> range;
  const bool has_start = inv.option_given("start");
  const bool has_end = inv.option_given("end");
  // A range needs both ends. With neither option it stays empty and the download is asked for
  // without one, and with one alone the run is refused.
  if (has_start && has_end) {
    auto start = parse_cli_time(*inv.option_value("start"));
    if (!start) return fail(start.error());
    auto end = parse_cli_time(*inv.option_value("end"));
    if (!end) return fail(end.error());
    range = std::make_pair(*start, *end);
  } else if (has_start || has_end) {
    return fail(std::string(media_text::kRangeNeedsBoth));
  }
  if (!downloads.download_reference_video) {
    return fail(std::string(media_text::kUnsupportedCommand));
  }
  // The literal false is the low_threads argument of the service.
  return downloads.download_reference_video(tools, *url, quality, *output, range, false, cancel,
                                            progress);
}

// ---------------------------------------------------------------------------
// Placement helpers.

struct RunStamps {
  std::string time_of_day;  // HHMMSS, UTC
  std::string date_stamp;   // format_iso_utc with ":" and "." as "-"
};

// Both stamps come from one reading of the clock, so they describe the same second. The divisions
// pick out the time of day: 93784 seconds gives 26 % 24 = 2, 1563 % 60 = 3 and 4, thus "020304".
RunStamps run_stamps() {
  const std::uint64_t now = platform::unix_seconds_now();
  RunStamps s;
  s.time_of_day = fmt::format("{:02}{:02}{:02}", (now / 3600) % 24, (now / 60) % 60, now % 60);
  s.date_stamp = date::format_iso_utc(now);
  // Colons are not allowed in Windows file names, and the stamp goes into the names of staged
  // results.
  std::replace(s.date_stamp.begin(), s.date_stamp.end(), ':', '-');
  std::replace(s.date_stamp.begin(), s.date_stamp.end(), '.', '-');
  return s;
}

// Works on a copy, so the caller's invocation keeps its own output option for later naming. The
// assignment replaces the whole value list, leaving exactly one output.
CliInvocation with_output(const CliInvocation& inv, const fs::path& output) {
  CliInvocation copy = inv;
  copy.options["output"] = {paths::to_text(output)};
  return copy;
}

// Tests the ASCII range directly, because std::isdigit is undefined for negative char values,
// which UTF-8 names can contain.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strips the frame number and then the separators before it: "shot_010.1001" loses "1001" and the
// dot and stops at "shot_010", because the second loop does not remove digits. A hyphen is kept,
// and a name made of digits alone becomes empty before sanitizing.
std::string sequence_stem(const std::string& stem) {
  std::string s = stem;
  while (!s.empty() && is_digit(s.back())) s.pop_back();
  while (!s.empty() && (s.back() == '.' || s.back() == '_')) s.pop_back();
  return sanitize_output_name(s);
}

// The named single output of a convert run, or nullopt when the run is direct.
Result<std::optional<std::string>> single_output_name(
    const CliInvocation& inv, const std::string& type, const std::vector<fs::path>& inputs,
    const std::string& stem, const RunStamps& stamps, const CancelFlag& cancel, RunOnce& run_once) {
  // Three outcomes are possible: an error, a name, or success with an empty optional, which tells
  // handle_media_command to run without a derived name.
  const bool one = inputs.size() == 1;
  std::string_view container;
  if (type == "video-to-mp4" && one) {
    container = "mp4";
  } else if (type == "clip-to-gif" && one) {
    container = "gif";
  } else if (type == "seq-to-mp4") {
    if (!one) {
      // Several inputs may be frames of one sequence, and then there is one file to name. More
      // than one sequence gives no name.
      const auto& sequences = sequences_once(run_once, inputs);
      if (!sequences) return fail(sequences.error());
      if (sequences->size() != 1) return std::optional<std::string>();
    }
    container = "mp4";
  } else {
    return std::optional<std::string>();
  }
  auto settings = parse_output_format(inv, container);
  if (!settings) return fail(settings.error());
  // The extension follows the parsed codec and not the conversion type, so the name matches the
  // container that the encode will use.
  const std::string_view extension = pipeline::container_extension(settings->codec);
  if (type == "clip-to-gif") {
    double end = 0.0;
    if (auto e = inv.option_value("end")) {
      auto seconds = parse_cli_time(*e);
      if (!seconds) return fail(seconds.error());
      end = *seconds;
    } else {
      // Without --end the name needs the length of the video, so the tools are started here, ahead
      // of the encode. They stay in run_once together with the probe, and the conversion reuses
      // both.
      Result<RunTools>& run = run_tools_once(run_once, inv, inputs, cancel);
      if (!run) return fail(run.error());
      auto media = run->probe(inputs.front(), cancel);
      if (!media) return fail(media.error());
      end = media->duration;
    }
    auto start = parse_cli_time(inv.option_value_or("start", "0"));
    if (!start) return fail(start.error());
    return std::optional<std::string>(
        fit_output_name(stem, fmt::format("_clip_{}-{}_{}.{}", cli_clip_time_text(*start),
                                          cli_clip_time_text(end), stamps.time_of_day, extension)));
  }
  // Only sequences lose their frame number. A first frame with the stem "shot.0001" at 02:03:04
  // gives the stem "shot" and the ending "_conv_020304" plus extension, while a video keeps digits
  // that are part of its name.
  const std::string name_stem = type == "seq-to-mp4" ? sequence_stem(stem) : stem;
  return std::optional<std::string>(
      fit_output_name(name_stem, fmt::format("_conv_{}.{}", stamps.time_of_day, extension)));
}

// What run_staged needs besides the invocation. output_folder receives the results unless
// exact_output is set, in which case the parent of that path takes its place.
struct StagedRequest {
  fs::path output_folder;
  std::optional<std::string> exact_output;  // download only
  bool download_mode = false;
  std::string conversion_type;
  std::string stem;
  std::string date_stamp;
};

// Directory iteration has no defined order, so the entries are sorted to make naming and placement
// repeatable.
Result<std::vector<fs::path>> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(platform::os_error_text(ec));
    entries.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be looked at once more here.
  if (ec) return fail(platform::os_error_text(ec));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Runs the command into a staging folder, names every result, and only then places them. A run
// that fails or is refused a name returns before anything is placed.
CliCommandResult run_staged(const StagedRequest& req, const std::vector<fs::path>& inputs,
                            const CliInvocation& inv, const CancelFlag& cancel,
                            const ProgressSender& progress, const DownloadServices& downloads) {
  std::optional<fs::path> exact;
  fs::path target = req.output_folder;
  if (req.exact_output) {
    auto abs = absolute_cli_path(*req.exact_output);
    if (!abs) return failure(abs.error());
    // An existing output is refused before the download starts. The path is looked at both as it
    // stands and with links followed, so a link also counts as existing.
    if (file_ops::exists_nofollow(*abs) || followed_status(*abs)) {
      return failure(media_text::kOutputExists);
    }
    exact = *abs;
    target = paths::parent(*abs);
  }
  std::error_code ec;
  // Existing folders are no error for create_directories, so a second run into the same folder
  // passes.
  fs::create_directories(target, ec);
  if (ec) return failure(platform::os_error_text(ec));
  // Staging lies inside the target folder and so normally on the same volume, which hard links
  // require. The TempDir object must stay in scope until the results are placed, because
  // result_folder lies within it.
  auto staging = file_ops::TempDir::create(target, kCliStagingPrefix);
  if (!staging) return failure(staging.error());
  const fs::path result_folder = staging->path() / kStagedResultFolder;

  // The copied invocation names the staged folder as its output, so the roads write there as if
  // the user had asked for it. run_cli_exact_output calls run_media_command directly, so the
  // placement logic is not entered again.
  CliCommandResult run =
      run_cli_exact_output(inputs, progress, with_output(inv, result_folder), cancel, downloads);
  if (std::holds_alternative<CliFailure>(run)) return run;
  json result = std::get<json>(std::move(run));

  auto entries = sorted_entries(result_folder);
  if (!entries) return failure(entries.error());
  // Holds a pointer to the original invocation and not to the staging copy, so names are derived
  // from what the user asked for.
  ResultNaming naming{&inv, req.conversion_type, req.date_stamp, req.stem};
  std::vector<StagedResult> named;
  // All names are worked out before the first result is placed, so one unusable name leaves the
  // target without a partial set.
  for (const fs::path& entry : *entries) {
    auto n = cli_result_names(naming, entry);
    if (!n) return failure(media_text::kBadResultName);
    named.push_back(std::move(*n));
  }

  std::vector<fs::path> finals;
  if (!exact) {
    auto published = publish_cli_results(result_folder, target, named, cancel);
    if (!published) return failure(published.error());
    finals = std::move(*published);
  } else {
    // One exact path can hold one file, so an empty result folder or several results are refused
    // before anything is linked.
    if (named.size() != 1) return failure(media_text::kExactDownloadNeedsOne);
    if (cancel.is_set()) return failure(process_text::kCancelled);
    auto placed = link_or_copy_result(named.front().staged_path, *exact, cancel);
    if (!placed) return failure(placed.error());
    // Cancellation may arrive while the file is being copied. The caller is told the run was
    // cancelled, so the finished file is taken away again, and a failed removal does not replace
    // that message.
    if (cancel.is_set()) {
      std::error_code ignored;
      fs::remove(*exact, ignored);
      return failure(process_text::kCancelled);
    }
    finals.push_back(*exact);
  }

  // A video download that gave one file reports the file as outputPath and its parent as
  // outputDirectory. Every other staged run reports the folder in both, even when it holds a
  // single file.
  const bool one_download = req.download_mode && finals.size() == 1;
  const fs::path output_path = one_download ? finals.front() : req.output_folder;
  result["outputPath"] = paths::to_text(output_path);
  // The relay caps progress at 0.999, so completion is sent here, after the results are in place.
  progress.send(event::Progress{1.0f});
  result["path"] = result["outputPath"];
  json files = json::array();
  for (const fs::path& f : finals) files.push_back(paths::to_text(f));
  result["outputFiles"] = std::move(files);
  result["outputDirectory"] =
      paths::to_text(one_download ? paths::parent(finals.front()) : req.output_folder);
  return result;
}

}  // namespace

// Copies field by field into the download side's own type, so that module does not depend on the
// command line's settings. A new setting has to be added here before it affects link segments.
downloads::SegmentEncode segment_encode_of(const EncodeSettings& settings) {
  downloads::SegmentEncode out;
  out.codec = settings.codec;
  out.crf = settings.crf;
  out.width = settings.width;
  out.burn_in = settings.burn_in;
  out.gif_loop = settings.gif_loop;
  out.gif_quality = settings.gif_quality;
  out.prores_profile = settings.prores_profile;
  return out;
}

// Adapts the download functions to the signatures that run_download calls. The closures capture
// nothing, so the returned object may be copied freely and outlive this call.
DownloadServices cli_download_services() {
  DownloadServices services;
  services.download_reference_video =
      [](const tools::ToolPaths& tools, const std::string& link, const std::string& quality,
         const fs::path& folder, std::optional<std::pair<double, double>> range, bool low_threads,
         const CancelFlag& cancel, const ProgressSender& progress) -> Result<fs::path> {
    std::optional<downloads::DownloadRange> span;
    // The pair carries start and end in seconds, in that order. An empty range stays empty.
    if (range) span = downloads::DownloadRange{range->first, range->second};
    return downloads::download_reference_video(tools, link, quality, folder, span, low_threads,
                                               cancel, progress);
  };
  services.export_link_segment = [](const tools::ToolPaths& tools, const std::string& link,
                                    double start, double end, const fs::path& output,
                                    const EncodeSettings& settings, const CancelFlag& cancel,
                                    const ProgressSender& progress) -> Result<fs::path> {
    return downloads::export_link_segment(tools, link, start, end, output,
                                          segment_encode_of(settings), cancel, progress);
  };
  return services;
}

// ---------------------------------------------------------------------------
// Execution.

Result<fs::path> cli_convert_single(const batch::EncodeJobSettings& settings, const fs::path& input,
                                    const fs::path& output, const CancelFlag& cancel,
                                    const ProgressSender& progress,
                                    std::optional<std::string> free_name) {
  // Has no shared RunTools, so it probes with the ffprobe of the given settings and leaves a
  // failed probe to convert_single_probed.
  return convert_single_probed(settings, probe_media(settings.tools.ffprobe, input, cancel), output,
                               cancel, progress, std::move(free_name));
}

namespace {

// run_media_command with the run's tools taken from (or started into) `once`.
CliCommandResult run_media_command_once(RunOnce& once, const CliInvocation& inv,
                                        const std::vector<fs::path>& inputs,
                                        const CancelFlag& cancel, const ProgressSender& progress,
                                        const DownloadServices& downloads) {
  // The tools are resolved before the dispatch, so their error comes ahead of any road's own
  // option errors. This applies to aces-to-png and exr-extract too, although those two take no
  // tools.
  Result<RunTools>& run = run_tools_once(once, inv, inputs, cancel);
  if (!run) return failure(run.error());
  const tools::ToolPaths& tools = run->tools;
  // Starts as a failure, so a command that matches no branch falls through to the unsupported
  // message.
  Result<fs::path> output = fail(std::string(media_text::kUnsupportedCommand));
  if (inv.command == "grid") {
    output = run_grid(*run, inv, inputs, cancel, progress);
  } else if (inv.command == "scenes") {
    output = run_scenes(*run, inv, inputs, cancel, progress);
  } else if (inv.command == "convert") {
    auto type = choose_conversion_type(inv);
    if (!type) return failure(type.error());
    if (*type == "video-to-mp4" || *type == "clip-to-gif") {
      output = run_convert_video(*run, inv, *type, inputs, cancel, progress);
    } else if (*type == "video-to-seq") {
      output = run_video_to_seq(*run, inv, inputs, cancel, progress);
    } else if (*type == "seq-to-mp4") {
      output = run_seq_to_mp4(*run, once, inv, inputs, cancel, progress);
    } else if (*type == "aces-to-png") {
      output = run_aces_to_png(inv, inputs, cancel, progress);
    } else if (*type == "mov-to-aces") {
      output = run_mov_to_aces(*run, inv, inputs, cancel, progress);
    } else {
      // Reached by exr-extract, the one type that choose_conversion_type accepts and the tests
      // above do not name.
      output = run_exr_extract(inv, inputs, cancel, progress);
    }
  } else if (inv.command == "download") {
    output = run_download(tools, inv, cancel, progress, downloads);
  }
  if (!output) return failure(output.error());
  return success_object(inv, *output);
}

}  // namespace

CliCommandResult run_media_command(const CliInvocation& inv, const std::vector<fs::path>& inputs,
                                   const CancelFlag& cancel, const ProgressSender& progress,
                                   const DownloadServices& downloads) {
  // Each call has its own tools and listing. A caller that has already started them for naming
  // must use run_media_command_once, or the search and probe would run again.
  RunOnce once;
  return run_media_command_once(once, inv, inputs, cancel, progress, downloads);
}

// ---------------------------------------------------------------------------
// The media handler.

CliCommandResult handle_media_command(const CliInvocation& inv, const CancelFlag& cancel,
                                      const ProgressSender& progress,
                                      const DownloadServices& downloads) {
  // A download has a link and no input files, so input resolution is skipped and the list stays
  // empty.
  const bool download = inv.command == "download";
  std::vector<fs::path> inputs;
  if (!download) {
    auto resolved = resolve_media_inputs(inv);
    if (!resolved) return failure(resolved.error());
    inputs = std::move(*resolved);
  }
  auto gif_format = inv.option_value("output-format");
  const bool gif_mode = gif_format && *gif_format == "gif";

  // Answered after the inputs are resolved but before this function starts tools or makes folders,
  // so a missing input is still reported in a dry run.
  if (inv.option_flag("dry-run")) {
    auto plan = download ? download_plan(inv) : media_plan(inv, inputs);
    if (!plan) return failure(plan.error());
    return std::move(*plan);
  }

  // Without managed placement the roads choose their own output. Staging and derived names below
  // apply to managed runs alone.
  if (!inv.managed_placement) return run_media_command(inv, inputs, cancel, progress, downloads);
  if (inv.option_given("iconvert"))
    progress.send(event::Log{std::string(media_text::kIconvertNote)});

  const std::string type = conversion_type_of(inv);
  bool staged = false;
  bool download_mode = false;
  if (inv.command == "grid") {
    staged = true;
  } else if (inv.command == "convert") {
    // Image previews and layer extraction are staged for any number of inputs. The two frame
    // conversions are staged for one input, and with several they take the direct way.
    staged = type == "aces-to-png" || type == "exr-extract" ||
             (inputs.size() == 1 && (type == "mov-to-aces" || type == "video-to-seq"));
  } else if (download) {
    staged = !gif_mode;
    download_mode = !gif_mode;
  }

  // An explicit output overrides managed placement. Video downloads are the exception: they stay
  // staged, and the path becomes exact_output below.
  if (inv.option_given("output") && !download_mode) {
    return run_media_command(inv, inputs, cancel, progress, downloads);
  }
  auto folder = cli_out_dir_option(inv);
  if (!folder) return failure(folder.error());
  // Downloads have no input to take a stem from, so an empty string is sanitized in its place.
  const std::string stem =
      sanitize_output_name(inputs.empty() ? std::string() : paths::file_stem(inputs.front()));
  const RunStamps stamps = run_stamps();

  if (staged) {
    StagedRequest req{*folder, std::nullopt, download_mode, type, stem, stamps.date_stamp};
    if (download) req.exact_output = inv.option_value("output");
    return run_staged(req, inputs, inv, cancel, progress, downloads);
  }
  // Scenes and GIF downloads, for example, arrive here: neither staged nor given a derived name.
  if (inv.command != "convert") return run_media_command(inv, inputs, cancel, progress, downloads);

  // The GIF name reads the probed length and a sequence's name the collected
  // sequences: the run's tools, probe and sequences serve both.
  RunOnce run_once;
  auto name = single_output_name(inv, type, inputs, stem, stamps, cancel, run_once);
  if (!name) return failure(name.error());
  // The outer test above catches an error, and this one catches a run with no single output.
  // run_once is still passed on, because naming may already have listed the sequences.
  if (!*name) return run_media_command_once(run_once, inv, inputs, cancel, progress, downloads);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return failure(platform::os_error_text(ec));
  // Derived from the wanted name before that name is moved away below, so the two steps cannot be
  // swapped.
  auto path = next_free_output_path(*folder, **name);
  if (!path) return failure(path.error());
  CliInvocation named = with_output(inv, *path);
  named.free_output_name = std::move(**name);
  // run_once was filled with the unchanged invocation, which is fine because the tools and
  // sequences do not depend on the output option.
  return run_media_command_once(run_once, named, inputs, cancel, progress, downloads);
}

// Forwards events until the channel is closed and drained. It runs on its own thread, so `outer`
// is used from there until run_cli_exact_output joins it.
void relay_cli_progress(ProgressReceiver inner, const ProgressSender& outer) {
  while (auto ev = inner.recv()) {
    // An output path reported during the run points into the staging folder, so it is held back.
    // The placed paths are in the final result.
    if (std::holds_alternative<event::OutputPath>(*ev)) continue;
    if (auto* p = std::get_if<event::Progress>(&*ev)) {
      // NaN needs its own test because std::min(NaN, 0.999f) returns NaN. A fraction of 0.5 passes
      // unchanged and 1.0 becomes 0.999, which leaves the last step to run_staged.
      p->fraction = std::isnan(p->fraction) ? 0.999f : std::min(p->fraction, 0.999f);
    }
    outer.send(std::move(*ev));
  }
}

CliCommandResult run_cli_exact_output(const std::vector<fs::path>& inputs,
                                      const ProgressSender& progress, const CliInvocation& inv,
                                      const CancelFlag& cancel, const DownloadServices& downloads) {
  ProgressChannel channel = make_progress_channel();
  std::thread relay;
  try {
    // The thread takes over the receiver and gets its own copy of the sender. Starting a thread
    // can fail with system_error, which is returned as a message before any media work begins.
    relay = std::thread(relay_cli_progress, std::move(channel.receiver), progress);
  } catch (const std::system_error& e) {
    return failure(platform::os_error_text(e.code()));
  }
  CliCommandResult result = failure(media_text::kUnsupportedCommand);
  {
    // Dropping the last sender closes the channel, so the relay ends once it
    // has forwarded everything.
    ProgressSender inner = std::move(channel.sender);
    result = run_media_command(inv, inputs, cancel, inner, downloads);
  }
  // Waiting here makes sure each relayed event has gone out before the caller sends its final 1.0,
  // so progress cannot appear to step back.
  relay.join();
  return result;
}

}  // namespace velk::cli
