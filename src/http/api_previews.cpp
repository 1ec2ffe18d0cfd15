#include "http/api_previews.hpp"

#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "downloads/reference_cache.hpp"
#include "engine/probe.hpp"
#include "engine/tool_health.hpp"
#include "http/api_operations.hpp"
#include "http/api_paths.hpp"
#include "http/api_references.hpp"
#include "previews/atlas_options.hpp"
#include "previews/scrub_atlas.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kPreviewCacheRequest = "output/youtube-preview-cache";
constexpr std::string_view kPreviewRoutePrefix = "/youtube-preview-cache/";
constexpr std::string_view kPreviewRouteSuffix = "/proxy.mp4";
constexpr std::string_view kLocalKind = "local";
constexpr std::string_view kReferenceKind = "youtube";

// A probe on a thread of its own; an invalid future when no thread could be
// had (the caller then probes in line).
std::future<Result<MediaInfo>> probe_aside(const fs::path& ffprobe, const fs::path& file,
                                           const CancelFlag& cancel) {
  try {
    return std::async(std::launch::async,
                      [ffprobe, file, &cancel] { return probe_media(ffprobe, file, cancel); });
  } catch (const std::system_error&) {
    return {};
  }
}

// The atlas reuse check's probe answered from the probes this request ran
// already: a video probed successfully a moment ago reads, and an early
// probe of the cached entry's video is taken as it came out. Both count
// only when they ran the ffprobe the tool search settled on; anything else
// is probed afresh. The early probe's thread ends before this is dropped.
struct RequestProbes {
  fs::path ffprobe;
  fs::path probed;
  fs::path early_path;
  std::future<Result<MediaInfo>> early;

  bool reads(const tools::ToolPaths& tools, const fs::path& video) {
    if (tools.ffprobe == ffprobe) {
      if (!probed.empty() && video == probed) return true;
      if (early.valid() && video == early_path) return early.get().has_value();
    }
    return probe_media_uncancellable(tools.ffprobe, video).has_value();
  }

  atlas::AtlasProxyCheck check() {
    return [this](const tools::ToolPaths& tools, const fs::path& video) {
      return reads(tools, video);
    };
  }
};

// The atlas result as an answer tree (keys in ascending order), or the JSON
// writer's message.
Result<nlohmann::json> atlas_answer(const atlas::AtlasResult& result) {
  Result<nlohmann::ordered_json> record = atlas::atlas_result_json(result);
  if (!record) return fail(std::move(record).error());
  return nlohmann::json(*record);
}

}  // namespace

std::string fill_atlas_segment_urls(const ApiState& state, atlas::AtlasResult& result) {
  const fs::path entry = result.sprite_path.parent_path();
  for (atlas::Segment& segment : result.plan.segments) {
    segment.url = api_file_url(state.root, entry / segment.file_name);
  }
  return result.plan.segments.empty() ? std::string() : result.plan.segments.front().url;
}

ApiJobResult run_prepare_edit_proxy(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress) {
  const json::Value& options = api_request_options(body);
  const atlas::AtlasOptions atlas_options = atlas::parse_atlas_options(json::to_nlohmann(options));
  // The source is checked before the tool search so that its probe, and the
  // probe of a cached entry's video, can run beside the search; its failure
  // is still reported after the search's.
  Result<fs::path> source = check_api_input_path(state, api_text_member(body, "sourcePath"));
  const std::string label = source ? source->string() : std::string();
  const std::optional<fs::path> guess =
      source ? tools::likely_tool_path("ffprobe") : std::optional<fs::path>();
  RequestProbes probes;
  std::future<Result<MediaInfo>> early_source;
  if (guess) {
    probes.ffprobe = *guess;
    early_source = probe_aside(*guess, *source, cancel);
    Result<fs::path> cached_video = atlas::atlas_reuse_proxy_path(
        state.root / atlas::kApiAtlasCacheFolder, kLocalKind, label, *source, atlas_options);
    if (!atlas_options.reuse_source && cached_video &&
        file_ops::is_regular_nofollow(*cached_video)) {
      probes.early_path = *cached_video;
      probes.early = probe_aside(*guess, *cached_video, cancel);
    }
  }

  Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  if (!tools) return std::move(tools).error();
  if (!source) return std::move(source).error();
  Result<MediaInfo> media = early_source.valid() && tools->ffprobe == *guess
                                ? early_source.get()
                                : probe_media(tools->ffprobe, *source, cancel);
  if (!media) return std::move(media).error();
  probes.probed = *source;
  if (atlas_options.reuse_source && api_file_url(state.root, *source).empty()) {
    return std::string(msg::kReuseSourceNotServed);
  }
  Result<fs::path> cache_root = api_output_dir(state, std::string(atlas::kApiAtlasCacheFolder));
  if (!cache_root) return std::move(cache_root).error();
  Result<atlas::AtlasResult> built =
      atlas::build_scrub_atlas(*tools, *media, atlas_options, *cache_root, kLocalKind, label,
                               cancel, progress, probes.check());
  if (!built) return std::move(built).error();
  const std::string sprite_url = fill_atlas_segment_urls(state, *built);
  const std::string proxy_url = api_file_url(state.root, built->proxy_path);
  Result<nlohmann::json> answer = atlas_answer(*built);
  if (!answer) return std::move(answer).error();
  (*answer)["proxyUrl"] = proxy_url;
  (*answer)["spriteUrl"] = sprite_url;
  return std::move(*answer);
}

ApiJobResult run_prepare_youtube_preview(const ApiState& state, const json::Value& body,
                                         const CancelFlag& cancel, const ProgressSender& progress) {
  Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  if (!tools) return std::move(tools).error();
  const std::string_view link = api_text_member(body, "url");
  Result<fs::path> preview_root = api_output_dir(state, std::string(kPreviewCacheRequest));
  if (!preview_root) return std::move(preview_root).error();
  const json::Value& options = api_request_options(body);
  const nlohmann::json request = json::to_nlohmann(options);
  // Holds the preview cache's lock until its answer is made, so the preview
  // is not pruned while its atlas is cut.
  Result<downloads::ReferencePreviewResult> preview =
      downloads::prepare_reference_preview(*tools, link, request, *preview_root, cancel, progress);
  if (!preview) return std::move(preview).error();
  Result<MediaInfo> media = probe_media(tools->ffprobe, preview->proxy_path, cancel);
  if (!media) return std::move(media).error();
  RequestProbes probes;
  probes.ffprobe = tools->ffprobe;
  probes.probed = media->path;
  atlas::AtlasOptions atlas_options = atlas::parse_atlas_options(request);
  atlas_options.reuse_source = true;
  Result<fs::path> atlas_root = api_output_dir(state, std::string(atlas::kApiAtlasCacheFolder));
  if (!atlas_root) return std::move(atlas_root).error();
  Result<atlas::AtlasResult> sprite =
      atlas::build_scrub_atlas(*tools, *media, atlas_options, *atlas_root, kReferenceKind, link,
                               cancel, progress, probes.check());
  if (!sprite) return std::move(sprite).error();
  const std::string sprite_url = fill_atlas_segment_urls(state, *sprite);
  const std::string proxy_url =
      std::string(kPreviewRoutePrefix) + preview->video_id + std::string(kPreviewRouteSuffix);

  Result<nlohmann::ordered_json> preview_record =
      downloads::reference_preview_result_to_json(*preview);
  if (!preview_record) return std::move(preview_record).error();
  preview->lock = platform::FileLock();  // the preview's answer is made: the cache may go on
  nlohmann::json answer(*preview_record);
  Result<nlohmann::json> sprite_tree = atlas_answer(*sprite);
  if (!sprite_tree) return std::move(sprite_tree).error();
  answer["sprite"] = std::move(*sprite_tree);
  answer["proxyUrl"] = proxy_url;
  answer["spriteUrl"] = sprite_url;
  return api_with_record(answer, "metadata", api_metadata_json(preview->metadata));
}

}  // namespace velk::http
