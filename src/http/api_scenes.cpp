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

constexpr std::string_view kPreviewCacheFolder = "output/youtube-preview-cache";
constexpr std::string_view kSourceCacheRequest = "output/reference-source-cache";
constexpr double kDefaultThreshold = 0.32;
constexpr double kDefaultMinSceneLength = 0.5;
constexpr double kMinThreshold = 0.01;
constexpr double kMaxThreshold = 0.99;

nlohmann::json finite_or_null(double x) {
  return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr);
}

}  // namespace

SceneExportOptions scene_export_options_of(const SegmentOptions& options) {
  SceneExportOptions out;
  out.width = options.width;
  out.burn_in = options.output;
  out.gif_loop = options.gif_loop;
  out.gif_quality = options.gif_quality;
  out.prores_profile = options.prores_profile;
  out.codec = options.codec;
  return out;
}

ApiJobResult run_analyze_scene_cuts(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress) {
  Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  if (!tools) return std::move(tools).error();
  Result<fs::path> source = check_api_input_path(state, api_text_member(body, "sourcePath"));
  if (!source) return std::move(source).error();
  Result<MediaInfo> media = probe_media(tools->ffprobe, *source, cancel);
  if (!media) return std::move(media).error();
  const json::Value& options = api_request_options(body);
  const double threshold = std::clamp(api_option_number(options, "threshold", kDefaultThreshold),
                                      kMinThreshold, kMaxThreshold);
  const double min_length =
      std::max(api_option_number(options, "minSceneLength", kDefaultMinSceneLength), 0.0);
  Result<fs::path> output_root = api_output_dir(state, std::nullopt);
  if (!output_root) return std::move(output_root).error();
  Result<SceneAnalysis> analysis =
      analyze_scenes_cached(tools->ffmpeg, *media, threshold, min_length,
                            *output_root / kSceneCacheFolderName, cancel, progress);
  if (!analysis) return std::move(analysis).error();
  Result<std::string> source_text = json_writer::path_text(*source);
  if (!source_text) return std::move(source_text).error();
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

ApiJobResult run_export_scene_batch(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress) {
  Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  if (!tools) return std::move(tools).error();
  const json::Value& options = api_request_options(body);
  Result<SegmentOptions> segment = api_segment_options(options, "mp4");
  if (!segment) return std::move(segment).error();
  Result<fs::path> output_root = api_output_dir(state, std::nullopt);
  if (!output_root) return std::move(output_root).error();
  const fs::path batch = *output_root / ("Scenes_" + json::to_decimal(unix_now_nanos()));
  Result<fs::path> source = check_api_input_path(state, api_text_member(options, "sourcePath"));
  if (!source) return std::move(source).error();
  if (lies_inside(*source, state.root / kPreviewCacheFolder)) {
    return std::string(msg::kPreviewNotBatchSource);
  }
  Result<MediaInfo> media = probe_media(tools->ffprobe, *source, cancel);
  if (!media) return std::move(media).error();
  const json::Value* selection = options.is_object() ? options.find("selection") : nullptr;
  const nlohmann::json chosen = selection != nullptr ? json::to_nlohmann(*selection) : nullptr;
  Result<fs::path> cache_root = api_output_dir(state, std::string(kSourceCacheRequest));
  if (!cache_root) return std::move(cache_root).error();
  Result<SceneExportOutcome> exported = export_scene_clips(
      *tools, scene_source::Local{std::move(*media)}, chosen, scene_export_options_of(*segment),
      batch, *cache_root, cancel, progress, EnsureReferenceSource());
  if (!exported) return std::move(exported).error();
  return std::move(exported->report);
}

}  // namespace velk::http
