/*
 * Turns request bodies into calls on the downloader, the command line's download command and the
 * segment export, and their results into answer trees. The small member readers at the top decide
 * what counts as missing, and the option and metadata readers build on them. Each operation stops
 * at its first failure and returns that message as a plain string, so the order of its steps
 * decides which error a caller sees. Answers that carry metadata are built with a null
 * placeholder, which api_with_record then replaces with the field-ordered record.
 */
#include "http/api_references.hpp"

#include <cmath>
#include <variant>

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "downloads/reference_link.hpp"
#include "downloads/source_cache.hpp"
#include "downloads/ytdlp.hpp"
#include "http/api_operations.hpp"
#include "http/api_paths.hpp"

namespace velk::http {

namespace {

constexpr std::string_view kDownloadsFolder = "downloads";
// Starts with "output/" because api_output_dir resolves a request against the data root; the
// downloads folder above is instead appended to an output root that is already resolved.
constexpr std::string_view kSourceCacheRequest = "output/reference-source-cache";
constexpr std::string_view kBestQuality = "best";
constexpr std::uint8_t kSegmentCrf = 18;

// A value that is not an object, such as null options, reads as having no members. A member that
// holds JSON null is still present and gives a non-null pointer.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// Treats a member of another type as missing, so callers that must tell the two apart use member()
// instead.
const json::Value* string_member(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value != nullptr && value->is_string() ? value : nullptr;
}

// A strict whole number of the options, as the segment options read them.
Result<std::uint32_t> unsigned_option(const json::Value& options, std::string_view key,
                                      double fallback) {
  Result<double> number = api_strict_number_option(options, key, fallback);
  if (!number) return fail(number.error());
  return api_unsigned_option(*number);
}

}  // namespace

nlohmann::ordered_json api_with_record(const nlohmann::json& tree, std::string_view key,
                                       nlohmann::ordered_json record) {
  // The conversion keeps the tree's ascending keys, and assigning to a key that exists keeps its
  // place. With "metadata" null between "format" and "outputPath", the record lands there; a key
  // the tree lacks would go to the end.
  nlohmann::ordered_json out = tree;
  out[std::string(key)] = std::move(record);
  return out;
}

Result<SegmentOptions> api_segment_options(const json::Value& options,
                                           std::string_view absent_format) {
  SegmentOptions out;
  out.crf = kSegmentCrf;
  // This value stays when the member is present but not a string: 5 gives gif, "MP4" gives mp4,
  // and a missing member gives `absent_format`, which is not lowercased and so must be passed in
  // lower case.
  std::string format = "gif";
  if (const json::Value* given = member(options, "outputFormat")) {
    if (given->is_string()) format = text::ascii_lower(given->text());
  } else {
    format = std::string(absent_format);
  }
  if (format == "gif") {
    out.codec = Codec::Gif;
  } else if (format == "mp4") {
    out.codec = Codec::H264;
  } else {
    return fail(std::string(msg::kBadSegmentFormat));
  }
  // The GIF rate and quality are read for MP4 too, so a bad "gifFps" fails an MP4 request as well.
  Result<std::uint32_t> fps = unsigned_option(options, "gifFps", 15);
  if (!fps) return fail(fps.error());
  out.burn_in.gif_fps = *fps;
  if (const json::Value* loop = member(options, "gifLoop");
      loop != nullptr && loop->kind == json::Kind::Bool) {
    out.gif_loop = loop->boolean();
  }
  if (const json::Value* quality = string_member(options, "gifQuality")) {
    if (quality->text() == "balanced") {
      out.gif_quality = GifQuality::Balanced;
    } else if (quality->text() == "smooth") {
      out.gif_quality = GifQuality::Smooth;
    } else if (quality->text() == "small") {
      out.gif_quality = GifQuality::Small;
    } else {
      return fail(std::string(msg::kBadGifQuality));
    }
  }
  // Clears whatever width the defaults carry, so MP4 leaves here with none and GIF gets one only
  // from the block below.
  out.width.reset();
  if (out.codec == Codec::Gif) {
    const json::Value* width = string_member(options, "gifWidth");
    // The pointer is null for a missing or numeric width, and both go to the strict reader:
    // missing gives 480, 640 gives 640. Only the exact text "original" skips it and leaves the
    // width unset.
    if (width == nullptr || width->text() != "original") {
      Result<std::uint32_t> pixels = unsigned_option(options, "gifWidth", 480);
      if (!pixels) return fail(pixels.error());
      out.width = *pixels;
    }
  }
  return out;
}

Result<metadata::Metadata> api_reference_metadata(const json::Value& options, std::string_view link,
                                                  const CancelFlag& cancel,
                                                  const ProgressSender& progress) {
  // Parsed before the copy is looked at, because the copy is accepted only if its id matches the
  // one in the link.
  Result<downloads::ReferenceLink> reference = downloads::parse_reference_link(link);
  if (!reference) return fail(reference.error());
  const json::Value* copy = member(options, "metadata");
  if (copy != nullptr && copy->is_object()) {
    // The fallback 0 makes a missing duration fail the test below. A copy that fails this or a
    // later check is not an error; control falls through to the fetch.
    Result<double> duration = api_strict_number_option(*copy, "duration", 0);
    if (duration && *duration > 0) {
      nlohmann::json given = json::to_nlohmann(*copy);
      // The checked number replaces the copy's own value, so the record is read with the duration
      // that passed the test.
      given["duration"] = *duration;
      Result<metadata::Metadata> record = metadata::metadata_from_json_value(given);
      if (record && record->id == reference->id) return std::move(*record);
    }
  }
  return downloads::fetch_reference_metadata(link, cancel, progress);
}

nlohmann::ordered_json api_metadata_json(const metadata::Metadata& record) {
  nlohmann::ordered_json out = metadata::metadata_to_json(record);
  if (!record.thumbnail) out["thumbnail"] = "";
  return out;
}

ApiReferenceServices default_api_reference_services() {
  ApiReferenceServices services;
  services.export_reference_segment =
      [](const tools::ToolPaths& tools, std::string_view link, const metadata::Metadata& record,
         double start, double end, const fs::path& output, const downloads::SegmentEncode& encode,
         const fs::path& cache_root, const CancelFlag& cancel,
         const ProgressSender& progress) -> Result<fs::path> {
    return downloads::export_reference_segment(tools, link, record.duration, start, end, output,
                                               encode, cache_root, cancel, progress);
  };
  return services;
}

ApiJobResult run_youtube_metadata(const json::Value& body, const CancelFlag& cancel,
                                  const ProgressSender& progress) {
  Result<metadata::Metadata> record =
      downloads::fetch_reference_metadata(api_text_member(body, "url"), cancel, progress);
  if (!record) return std::move(record).error();
  // An absent duration is accepted. The finite test is needed because infinity would pass the
  // comparison with 0.
  if (record->duration && !(std::isfinite(*record->duration) && *record->duration > 0)) {
    return std::string(msg::kBadReferenceDuration);
  }
  return api_with_record({{"metadata", nullptr}, {"success", true}}, "metadata",
                         api_metadata_json(*record));
}

std::vector<std::string> download_video_arguments(const json::Value& body,
                                                  const std::filesystem::path& downloads) {
  std::string quality(kBestQuality);
  if (const json::Value* q = member(body, "quality")) {
    if (q->is_string()) quality = std::string(q->text());
  } else if (const json::Value* format = string_member(body, "format")) {
    quality = std::string(format->text());
  }
  // Each value is joined to its flag with "=", so a link or quality that begins with a dash stays
  // inside its own argument.
  return {"download", "--url=" + std::string(api_text_member(body, "url")), "--quality=" + quality,
          "--out-dir=" + downloads.string()};
}

ApiJobResult run_download_video(const ApiState& state, const json::Value& body,
                                const CancelFlag& cancel, const ProgressSender& progress) {
  Result<fs::path> output_root = api_output_dir(state, std::nullopt);
  if (!output_root) return std::move(output_root).error();
  cli::CliCommandResult run =
      cli::api_run_cli_download(download_video_arguments(body, *output_root / kDownloadsFolder),
                                cancel, progress, cli::default_cli_services());
  if (auto* failure = std::get_if<cli::CliFailure>(&run)) return std::move(failure->message);
  nlohmann::json result = std::move(std::get<nlohmann::json>(run));
  const json::Value* selection = string_member(body, "quality");
  if (selection == nullptr) selection = string_member(body, "format");
  const bool best = selection != nullptr && selection->text() == kBestQuality;
  const char* source = best ? "outputPath" : "outputDirectory";
  // "path" is set even when the command's result lacks the chosen member; it is then null.
  result["path"] = result.contains(source) ? result[source] : nlohmann::json(nullptr);
  return result;
}

ApiJobResult run_export_youtube_segment(const ApiState& state, const json::Value& body,
                                        const CancelFlag& cancel, const ProgressSender& progress,
                                        const ApiReferenceServices& services) {
  Result<tools::ToolPaths> tools = tools::resolve_ffmpeg_pair();
  if (!tools) return std::move(tools).error();
  const json::Value& options = api_request_options(body);
  // Options are checked before the metadata step, which may have to run yt-dlp, so a bad format or
  // quality fails without a fetch.
  Result<SegmentOptions> segment = api_segment_options(options);
  if (!segment) return std::move(segment).error();
  const std::string_view link = api_text_member(body, "url");
  Result<metadata::Metadata> record = api_reference_metadata(options, link, cancel, progress);
  if (!record) return std::move(record).error();
  // Presence is tested apart from the reads below, whose fallback of 0 would otherwise turn a
  // missing "start" into the beginning of the video.
  if (member(options, "start") == nullptr || member(options, "end") == nullptr) {
    return std::string(msg::kSegmentRangeRequired);
  }
  Result<double> start = api_strict_number_option(options, "start", 0);
  if (!start) return std::move(start).error();
  Result<double> end = api_strict_number_option(options, "end", 0);
  if (!end) return std::move(end).error();
  Result<fs::path> output_root = api_output_dir(state, std::nullopt);
  if (!output_root) return std::move(output_root).error();
  const std::string_view extension = segment->codec == Codec::Gif ? "gif" : "mp4";
  // The name is built from the clock and the chosen codec, so no text from the request reaches the
  // file name.
  const fs::path output = *output_root / ("Reference_" + json::to_decimal(unix_now_nanos()) + "." +
                                          std::string(extension));
  Result<fs::path> cache_root = api_output_dir(state, std::string(kSourceCacheRequest));
  if (!cache_root) return std::move(cache_root).error();
  Result<fs::path> published = services.export_reference_segment(
      *tools, link, *record, *start, *end, output, *segment, *cache_root, cancel, progress);
  if (!published) return std::move(published).error();
  // The answer names the file the export returned rather than the one it was asked to write.
  Result<std::string> path = json_writer::path_text(*published);
  if (!path) return std::move(path).error();
  // "duration" is the length of the range, not of the whole video: start 12.5 and end 20 give 7.5.
  // The null "metadata" only holds the place for the record set below.
  const nlohmann::json answer = {
      {"duration", *end - *start}, {"end", *end},   {"format", extension}, {"metadata", nullptr},
      {"outputPath", *path},       {"path", *path}, {"start", *start},     {"success", true}};
  return api_with_record(answer, "metadata", api_metadata_json(*record));
}

}  // namespace velk::http
