/*
 * Runs the scene operations of the API: one finds the cuts of a local video, two export chosen
 * scenes as clips. Each works as a chain of steps that may fail, and the first failure ends the
 * operation with its error text. Both exports begin with start_scene_batch, settle their source,
 * and hand everything to export_scene_clips, whose report becomes the answer. They differ in the
 * source: a probed local file, or a reference described by its metadata and fetched through a
 * callback. The cancel flag and the progress sender are passed down to the slow steps.
 */
#include "http/api_scenes.hpp"

#include <algorithm>
#include <cmath>

#include "base/json_writer.hpp"
#include "engine/probe.hpp"
#include "engine/scene_cache.hpp"
#include "engine/scenes.hpp"
#include "engine/tool_health.hpp"
#include "http/api_operations.hpp"
#include "http/api_paths.hpp"

namespace velk::http {

namespace {

// Joined directly to the state's root, whereas the next path goes through api_output_dir as if a
// request had named it.
constexpr std::string_view kPreviewCacheFolder = "output/youtube-preview-cache";
constexpr std::string_view kSourceCacheRequest = "output/reference-source-cache";
constexpr double kDefaultThreshold = 0.32;
constexpr double kDefaultMinSceneLength = 0.5;
constexpr double kMinThreshold = 0.01;
constexpr double kMaxThreshold = 0.99;

// JSON has no NaN or infinity, so a duration or frame rate that is not finite is answered as null.
nlohmann::json finite_or_null(double x) {
  return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr);
}

}  // namespace

ApiJobResult run_analyze_scene_cuts(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress) {
  // The tools come first, so missing tools are reported before a bad source path.
  Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  if (!tools) return std::move(tools).error();
  Result<fs::path> source = check_api_input_path(state, api_text_member(body, "sourcePath"));
  if (!source) return std::move(source).error();
  Result<MediaInfo> media = probe_media(tools->ffprobe, *source, cancel);
  if (!media) return std::move(media).error();
  const json::Value& options = api_request_options(body);
  // Out-of-range values are moved to the nearest bound rather than refused: 0 becomes 0.01 and 1.5
  // becomes 0.99.
  const double threshold = std::clamp(api_option_number(options, "threshold", kDefaultThreshold),
                                      kMinThreshold, kMaxThreshold);
  const double min_length =
      std::max(api_option_number(options, "minSceneLength", kDefaultMinSceneLength), 0.0);
  Result<fs::path> output_root = api_output_dir(state, std::nullopt);
  if (!output_root) return std::move(output_root).error();
  // The analysis gets the adjusted settings, not the requested ones, so thresholds of 1.5 and 0.99
  // ask for the same result.
  Result<SceneAnalysis> analysis =
      analyze_scenes_cached(tools->ffmpeg, *media, threshold, min_length,
                            *output_root / kSceneCacheFolderName, cancel, progress);
  if (!analysis) return std::move(analysis).error();
  // The answer has to carry the path as text. A path that cannot be written so fails the operation
  // here, even though the analysis has succeeded.
  Result<std::string> source_text = json_writer::path_text(*source);
  if (!source_text) return std::move(source_text).error();
  // "threshold" and "minSceneLength" are the values really used, so a caller can see when its own
  // were adjusted.
  nlohmann::json result = {{"cached", analysis->cached},
                           {"cuts", scene_cuts_to_value_tree(analysis->cuts)},
                           {"detectorVersion", kSceneDetectorVersion},
                           {"duration", finite_or_null(media->duration)},
                           {"frameRate", finite_or_null(media->fps)},
                           {"minSceneLength", min_length},
                           {"scenes", scene_list_to_api_json(analysis->scenes)},
                           {"sourcePath", *source_text},
                           {"threshold", threshold}};
  return nlohmann::json{{"result", std::move(result)}, {"success", true}};
}

namespace {

// What both scene exports settle first: the tools, the clip settings
// ("outputFormat" "mp4" when the member is missing) and the new batch folder
// in the output root (not created here).
struct SceneBatchStart {
  tools::ToolPaths tools;
  SceneExportOptions clips;
  fs::path batch;
};

// Failures surface in a fixed order: tools, clip settings, output root. Nothing has been written
// at this point, so a caller that fails later, before the export, has no batch folder to remove.
Result<SceneBatchStart> start_scene_batch(const ApiState& state, const json::Value& options) {
  Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  if (!tools) return fail(std::move(tools).error());
  Result<SegmentOptions> segment = api_segment_options(options, "mp4");
  if (!segment) return fail(std::move(segment).error());
  Result<fs::path> output_root = api_output_dir(state, std::nullopt);
  if (!output_root) return fail(std::move(output_root).error());
  // The current time in nanoseconds names the folder, which keeps batches started at different
  // moments apart.
  return SceneBatchStart{std::move(*tools), std::move(*segment),
                         *output_root / ("Scenes_" + json::to_decimal(unix_now_nanos()))};
}

// The options' "selection", or null.
nlohmann::json scene_selection(const json::Value& options) {
  // `find` is called only on an object. Missing options, a missing member and an explicit null all
  // reach the export as null.
  const json::Value* selection = options.is_object() ? options.find("selection") : nullptr;
  return selection != nullptr ? json::to_nlohmann(*selection) : nlohmann::json(nullptr);
}

}  // namespace

ApiJobResult run_export_scene_batch(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress) {
  const json::Value& options = api_request_options(body);
  Result<SceneBatchStart> start = start_scene_batch(state, options);
  if (!start) return std::move(start).error();
  Result<fs::path> source = check_api_input_path(state, api_text_member(options, "sourcePath"));
  if (!source) return std::move(source).error();
  // Tests the path that check_api_input_path returned, not the text that was sent, and does so
  // before ffprobe is started on the file.
  if (lies_inside(*source, state.root / kPreviewCacheFolder)) {
    return std::string(msg::kPreviewNotBatchSource);
  }
  Result<MediaInfo> media = probe_media(start->tools.ffprobe, *source, cancel);
  if (!media) return std::move(media).error();
  const nlohmann::json chosen = scene_selection(options);
  Result<fs::path> cache_root = api_output_dir(state, std::string(kSourceCacheRequest));
  if (!cache_root) return std::move(cache_root).error();
  // `media` is moved into the source here and must not be used afterwards. The last argument is a
  // default-constructed EnsureReferenceSource, because the clips come from a file that is already
  // local.
  Result<SceneExportOutcome> exported =
      export_scene_clips(start->tools, scene_source::Local{std::move(*media)}, chosen, start->clips,
                         start->batch, *cache_root, cancel, progress, EnsureReferenceSource());
  if (!exported) return std::move(exported).error();
  // A member is not moved implicitly on return, so without std::move the whole report would be
  // copied.
  return std::move(exported->report);
}

ApiJobResult run_export_youtube_scene_batch(const ApiState& state, const json::Value& body,
                                            const CancelFlag& cancel,
                                            const ProgressSender& progress,
                                            const EnsureReferenceSource& ensure_reference) {
  const json::Value& options = api_request_options(body);
  Result<SceneBatchStart> start = start_scene_batch(state, options);
  if (!start) return std::move(start).error();
  // The link is read from the body, while the selection and clip settings come from the options.
  // It is only a view, so the reference below takes a copy.
  const std::string_view link = api_text_member(body, "url");
  Result<metadata::Metadata> record = api_reference_metadata(options, link, cancel, progress);
  if (!record) return std::move(record).error();
  // Must come before the reference is built, which dereferences the duration. Stopping here also
  // avoids fetching a source whose length is unknown.
  if (!record->duration) return std::string(msg::kReferenceDurationUnavailable);
  const nlohmann::json chosen = scene_selection(options);
  Result<fs::path> cache_root = api_output_dir(state, std::string(kSourceCacheRequest));
  if (!cache_root) return std::move(cache_root).error();
  const scene_source::Reference reference{std::string(link), record->title, *record->duration};
  // The cache root and `ensure_reference` travel together: the export needs both to obtain the
  // source that its clips are cut from.
  Result<SceneExportOutcome> exported =
      export_scene_clips(start->tools, reference, chosen, start->clips, start->batch, *cache_root,
                         cancel, progress, ensure_reference);
  if (!exported) return std::move(exported).error();
  return std::move(exported->report);
}

}  // namespace velk::http
