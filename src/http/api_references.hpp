#pragma once
// The HTTP API's operations on online reference videos: their metadata, a
// download through the command line's download command, and the export of
// one range; and the readers the scene batch exports share with them (the
// segment options and the reference's metadata). All run on the media
// job's thread and block it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "downloads/download.hpp"
#include "engine/pipeline.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "http/api_jobs.hpp"
#include "http/api_state.hpp"
#include "records/metadata.hpp"
#include "records/preset.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kBadSegmentFormat = "Segment format must be gif or mp4";
inline constexpr std::string_view kBadGifQuality = "Invalid GIF quality";
inline constexpr std::string_view kSegmentRangeRequired = "Segment start and end are required";
inline constexpr std::string_view kBadReferenceDuration = "영상 길이가 올바르지 않습니다.";
}  // namespace msg

// The encode settings of a segment or scene export as a request sets them,
// with the fixed rest of the output settings: no height, timecode rate 24,
// first frame 1001, no burn-in, ProRes profile 2. `width` is always none
// for MP4; `burn_in.gif_fps` is the GIF frame rate; the CRF is 18. The link
// segment export's encode and the scene export's clip settings as they are.
using SegmentOptions = pipeline::EncodeOptions;

// Reads the segment options of `options` (an object or null):
// "outputFormat" gif or mp4 in any ASCII case (a string; otherwise
// `absent_format` when the member is missing and "gif" when it holds
// another value), "gifFps" (default 15) and "gifWidth" (default 480, GIF
// only, "original" for none) strictly as whole numbers, "gifLoop" when a
// boolean, "gifQuality" exactly "balanced", "smooth" or "small" when a
// string. The first failure is returned.
Result<SegmentOptions> api_segment_options(const json::Value& options,
                                           std::string_view absent_format = "gif");

// The reference's metadata: the link is vetted first (its message); the
// options' "metadata" copy is used when its "duration" reads as a number
// above 0, it reads as a record, and its id is the link's reference id;
// otherwise the metadata is fetched with yt-dlp (its message on failure).
Result<metadata::Metadata> api_reference_metadata(const json::Value& options, std::string_view link,
                                                  const CancelFlag& cancel,
                                                  const ProgressSender& progress);

// The metadata's record form with "thumbnail" the empty text in place of
// null, keys in field order.
nlohmann::ordered_json api_metadata_json(const metadata::Metadata& record);

// `tree` (its objects in ascending key order) as an answer whose member
// `key` is the field-ordered `record`, in the place the tree gives it.
nlohmann::ordered_json api_with_record(const nlohmann::json& tree, std::string_view key,
                                       nlohmann::ordered_json record);

// Exports start..end of a reference through the 1080p source cache at
// `cache_root` into `output` and returns the published file, or the
// export's message.
using ExportReferenceSegment = std::function<Result<std::filesystem::path>(
    const tools::ToolPaths& tools, std::string_view link, const metadata::Metadata& metadata,
    double start, double end, const std::filesystem::path& output,
    const downloads::SegmentEncode& encode, const std::filesystem::path& cache_root,
    const CancelFlag& cancel, const ProgressSender& progress)>;

// What the reference operations use of other subsystems, wired by the
// caller.
struct ApiReferenceServices {
  ExportReferenceSegment export_reference_segment;
};

// The services of this build: the segment export is the source cache's
// export_reference_segment, the metadata's duration as the preview duration.
ApiReferenceServices default_api_reference_services();

// "youtube-metadata": {"metadata","success"} for the body's "url"; a
// duration that is present but not a finite number above 0 fails with
// kBadReferenceDuration.
ApiJobResult run_youtube_metadata(const json::Value& body, const CancelFlag& cancel,
                                  const ProgressSender& progress);

// The arguments of "download-video": "download", "--url=", "--quality="
// ("quality" when a string, else "best" when the member is present, else
// "format" when a string, else "best"), "--out-dir=" `downloads`.
std::vector<std::string> download_video_arguments(const json::Value& body,
                                                  const std::filesystem::path& downloads);

// "download-video": the download command's result with "path" set to its
// "outputPath" when the body's selection ("quality" when a string, else
// "format" when a string, whatever "quality" holds) is exactly "best", else
// to its "outputDirectory".
ApiJobResult run_download_video(const ApiState& state, const json::Value& body,
                                const CancelFlag& cancel, const ProgressSender& progress);

// "export-youtube-segment": tools, segment options, metadata, the range
// ("start" and "end" both present), then "Reference_<ns>.<gif|mp4>" in the
// output root through `services` (whose export must be set).
ApiJobResult run_export_youtube_segment(
    const ApiState& state, const json::Value& body, const CancelFlag& cancel,
    const ProgressSender& progress,
    const ApiReferenceServices& services = default_api_reference_services());

}  // namespace velk::http
