#pragma once
// The HTTP API's scene operations: the cut analysis of a local video
// through the scene analysis cache in the output root, and the export of
// chosen scenes of a local video or of an online reference as clips into a
// new batch folder. All run on the media job's thread and block it.

#include "base/json_reader.hpp"
#include "downloads/source_cache.hpp"
#include "engine/process.hpp"
#include "engine/scene_export.hpp"
#include "http/api_jobs.hpp"
#include "http/api_references.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kPreviewNotBatchSource =
    "YouTube preview cannot be a local batch export source";
inline constexpr std::string_view kReferenceDurationUnavailable =
    "Reference duration is unavailable";
}  // namespace msg

// The detector named in every analysis answer.
inline constexpr std::string_view kSceneDetectorVersion = "ffmpeg-scene-v1";

// "analyze-scene-cuts": {"result","success"} for the body's "sourcePath",
// with the options' "threshold" (lenient, default 0.32, clamped to 0.01 to
// 0.99) and "minSceneLength" (lenient, default 0.5, negatives 0); the cache
// is "scene-cut-cache" of the output root, so a repeated request for an
// unchanged file answers "cached" true without running ffmpeg's analysis.
ApiJobResult run_analyze_scene_cuts(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress);

// "export-scene-batch": the options' "sourcePath" (not the body's; a file
// of the reference preview cache is refused), "selection" and segment
// options ("outputFormat" "mp4" when the member is missing), exported into
// "Scenes_<ns>" of the output root; the export's report object unchanged.
ApiJobResult run_export_scene_batch(const ApiState& state, const json::Value& body,
                                    const CancelFlag& cancel, const ProgressSender& progress);

// "export-youtube-scene-batch": the reference's metadata (the options'
// copy, else yt-dlp), which must give a duration
// (kReferenceDurationUnavailable), then the options' "selection" exported
// as for a local source, every clip cut from the reference's whole 1080p
// source fetched once through `ensure_reference` into
// output/reference-source-cache; clips are named after the title.
ApiJobResult run_export_youtube_scene_batch(
    const ApiState& state, const json::Value& body, const CancelFlag& cancel,
    const ProgressSender& progress,
    const EnsureReferenceSource& ensure_reference = downloads::ensure_held_reference_source);

}  // namespace velk::http
