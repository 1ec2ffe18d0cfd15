/*
 * Carries out API requests by name: run_api_job picks a handler, which reads the JSON body and
 * either answers directly or passes the cancel flag and progress sender on to longer work. Grid
 * and convert requests take a longer path: their source paths are checked,
 * web_conversion_arguments turns the options into an argument list, and run_web_conversion gives
 * that list to the command line's own runner. Failures travel as values: a Result's error text
 * becomes the string form of ApiJobResult, while a success is its JSON form. The functions keep no
 * changing state between calls, so what they do depends on the request, the ApiState, the clock
 * and the disk.
 */
#include "http/api_operations.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <span>
#include <system_error>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "engine/ocio.hpp"
#include "engine/sequence.hpp"
#include "http/api_library.hpp"
#include "http/api_paths.hpp"
#include "http/api_previews.hpp"
#include "http/api_references.hpp"
#include "http/api_scenes.hpp"
#include "records/ocio_config.hpp"

namespace velk::http {

namespace {

// The text of kFileCountRange names the same limit, so the two must change together.
constexpr std::size_t kMaxFilePaths = 256;

// Pairs a key of the request's options with the command-line option that receives its value.
struct WebOption {
  std::string_view key;
  std::string_view option;
};

// Table order is the order in which the arguments are emitted. Two keys may share an option:
// "concurrency" and "workers" both give --workers, "exrLayer" and "planeName" both give --plane,
// and a request with both keys emits the option twice. The array size must match the number of
// rows, because a larger size would leave rows with empty names at the end.
const std::array<WebOption, 25> kWebOptionMap{{
    {"conversionType", "type"},
    {"mp4Quality", "crf"},
    {"proresProfile", "prores-profile"},
    {"startFrame", "start-frame"},
    {"outputFormat", "output-format"},
    {"jpgQuality", "jpg-quality"},
    {"framerate", "framerate"},
    {"resolution", "resolution"},
    {"showTimecode", "timecode"},
    {"showFrameNumber", "frame-num"},
    {"videoCodec", "video-codec"},
    {"outputVideoContainer", "format"},
    {"preserveAlpha", "alpha"},
    {"cols", "cols"},
    {"rows", "rows"},
    {"backgroundColor", "background"},
    {"burnInFilename", "burn-in"},
    {"concurrency", "workers"},
    {"workers", "workers"},
    {"retries", "retries"},
    {"inColorspace", "in-space"},
    {"outColorspace", "out-space"},
    {"exrLayer", "plane"},
    {"planeName", "plane"},
    {"extractAll", "extract-all"},
}};

// Unlike a WebOption, an absent key still yields an argument here, built from the fallback.
struct ClipGifOption {
  std::string_view key;
  std::string_view option;
  std::string_view fallback;  // empty: the key is required
};

// Read only when "conversionType" is "clip-to-gif". "clipEnd" is the one row without a fallback,
// so a clip request has to send it.
const std::array<ClipGifOption, 7> kClipGifOptionMap{{
    {"clipOutputFormat", "format", "gif"},
    {"clipStart", "start", "0"},
    {"clipEnd", "end", ""},
    {"clipGifWidth", "width", "480"},
    {"clipGifFps", "gif-fps", "15"},
    {"clipGifQuality", "gif-quality", "balanced"},
    {"clipGifLoop", "gif-loop", "true"},
}};

constexpr std::string_view kDefaultCrf = "--crf=23";
// Marks a configuration name that is not a path from the request. The colour space listing and the
// conversion both test for it and then skip the input path check.
constexpr std::string_view kBundledPrefix = "bundled";

// Takes the lowest digit first and inserts each next one in front: 120 grows as "0", "20", "120".
// The loop tests at its end so that zero gives "0" and not an empty text.
std::string u128_text(json::u128 v) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

// Name and value form one argument, so "crf" and "23" give "--crf=23" and a value with spaces or a
// leading dash stays attached to its option.
std::string option_argument(std::string_view option, std::string_view value) {
  std::string out = "--";
  out.append(option).push_back('=');
  out.append(value);
  return out;
}

// Accepts a null pointer or a non-object and reports both as an absent key, so callers need not
// test first. A key that holds JSON null is different: it gives a non-null pointer, and callers
// that treat null as absent must test is_null themselves.
const json::Value* member(const json::Value* object, std::string_view key) {
  return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

bool is_string_member(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->text() == text;
}

// "create-grid" and "convert-paths".
ApiJobResult run_path_conversion(const ApiState& state, std::string_view command,
                                 const json::Value& body, const CancelFlag& cancel,
                                 const ProgressSender& progress) {
  const json::Value* paths = body.find("filePaths");
  if (paths == nullptr || !paths->is_array()) return std::string(msg::kFilePathsNotArray);
  if (paths->items().empty() || paths->items().size() > kMaxFilePaths) {
    return std::string(msg::kFileCountRange);
  }
  std::vector<fs::path> sources;
  for (const json::Value& element : paths->items()) {
    // The first refused path ends the request, before the output folder is created or a conversion
    // starts.
    Result<fs::path> source = api_input_path_string(state, element);
    if (!source) return std::move(source).error();
    sources.push_back(std::move(*source));
  }
  return run_web_conversion(state, command, sources, body.find("options"), cancel, progress);
}

// The comparison is on the lower-cased extension with its dot, so "A.PNG" matches ".png". This
// list decides which files are tried as sequences and is separate from the image list of
// api_media_kind.
bool is_sequence_image(const fs::path& path) {
  const std::string ext = text::ascii_lower(paths::to_text(path.extension()));
  for (std::string_view e : {".png", ".jpg", ".jpeg", ".exr", ".tif", ".tiff", ".tga", ".dpx"}) {
    if (ext == e) return true;
  }
  return false;
}

ApiJobResult run_detect_sequence(const ApiState& state, const json::Value& body) {
  Result<fs::path> selected = check_api_input_path(state, api_text_member(body, "filePath"));
  if (!selected) return std::move(selected).error();
  std::vector<fs::path> files{*selected};
  if (is_sequence_image(*selected)) {
    // A failed detection is not reported: the selected file stands alone.
    if (Result<sequence::SequenceInfo> found = sequence::detect_sequence(*selected)) {
      files = std::move(found->files);
    }
  }
  nlohmann::json answer = nlohmann::json::array();
  for (const fs::path& file : files) {
    const std::string text = paths::to_text(file);
    // Detection can add files the request did not name, so each one passes the same check as the
    // selected file. One refusal fails the whole answer.
    if (Result<fs::path> ok = check_api_input_path(state, text); !ok) return std::move(ok).error();
    answer.push_back(text);
  }
  return answer;
}

ApiJobResult run_ocio_colorspaces(const ApiState& state, const json::Value& body) {
  const std::string_view requested = api_text_member(body, "configPath");
  fs::path config;
  // An absent or non-string "configPath" reads as empty and so also selects the configuration from
  // find_ocio_config. Other texts are treated as a path and must pass the input check.
  if (requested.empty() || requested.starts_with(kBundledPrefix)) {
    config = find_ocio_config();
  } else {
    Result<fs::path> checked = check_api_input_path(state, requested);
    if (!checked) return std::move(checked).error();
    config = std::move(*checked);
  }
  Result<std::vector<OcioColorSpace>> spaces = read_ocio_colorspaces(config);
  if (!spaces) return std::move(spaces).error();
  return nlohmann::json{{"colorspaces", ocio_colorspaces_json(*spaces)},
                        {"configPath", paths::to_text(config)},
                        {"ok", true}};
}

}  // namespace

ApiJobResult run_api_job(const ApiState& state, std::string_view name, const json::Value& body,
                         const CancelFlag& cancel, const ProgressSender& progress) {
  // The route name and the command name differ: "convert-paths" runs "convert" and "create-grid"
  // runs "grid".
  if (name == "convert-paths") return run_path_conversion(state, "convert", body, cancel, progress);
  if (name == "create-grid") return run_path_conversion(state, "grid", body, cancel, progress);
  if (name == "detect-sequence") return run_detect_sequence(state, body);
  if (name == "ocio-colorspaces") return run_ocio_colorspaces(state, body);
  if (name == "youtube-metadata") return run_youtube_metadata(body, cancel, progress);
  if (name == "download-video") return run_download_video(state, body, cancel, progress);
  if (name == "export-youtube-segment") {
    return run_export_youtube_segment(state, body, cancel, progress);
  }
  if (name == "analyze-scene-cuts") return run_analyze_scene_cuts(state, body, cancel, progress);
  if (name == "export-scene-batch") return run_export_scene_batch(state, body, cancel, progress);
  if (name == "export-youtube-scene-batch") {
    return run_export_youtube_scene_batch(state, body, cancel, progress);
  }
  if (name == "prepare-edit-proxy") return run_prepare_edit_proxy(state, body, cancel, progress);
  if (name == "prepare-youtube-preview") {
    return run_prepare_youtube_preview(state, body, cancel, progress);
  }
  if (name == "resolve-output-preview") return run_resolve_output_preview(state, body);
  if (name == "library-item-metadata") return run_library_item_metadata(state, body);
  if (name == "build-failure-report") return run_build_failure_report(state, body, unix_now_nanos);
  return std::string(msg::kRouteNotImplemented) + std::string(name);
}

// The view refers to text held by `object` and must not outlive it. An empty result does not tell
// an absent key from an empty string.
std::string_view api_text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = member(&object, key);
  return value != nullptr && value->is_string() ? value->text() : std::string_view();
}

const json::Value& api_request_options(const json::Value& body) {
  // Static, so that the returned reference stays valid after the call when the body has no
  // options.
  static const json::Value kNull;
  const json::Value* options = member(&body, "options");
  return options != nullptr ? *options : kNull;
}

Result<fs::path> api_input_path_string(const ApiState& state, const json::Value& element) {
  if (!element.is_string()) return fail(std::string(msg::kInputPathNotString));
  return check_api_input_path(state, element.text());
}

// Arrays are read recursively, so ["5"] gives 5 and [null] gives 0. A boolean counts as a number
// by itself but not inside an array: true gives 1, [true] gives nullopt.
std::optional<double> api_coerce_number(const json::Value& value) {
  switch (value.kind) {
    case json::Kind::Null:
      return 0.0;
    case json::Kind::Bool:
      return value.boolean() ? 1.0 : 0.0;
    case json::Kind::Integer:
    case json::Kind::Float:
      return value.number();
    case json::Kind::String: {
      const std::string_view t = text::trim(value.text());
      if (t.empty()) return 0.0;
      return text::parse_decimal(t);
    }
    case json::Kind::Array: {
      const std::span<const json::Value> items = value.items();
      if (items.empty()) return 0.0;
      if (items.size() > 1 || items[0].kind == json::Kind::Bool || items[0].is_object()) {
        return std::nullopt;
      }
      return api_coerce_number(items[0]);
    }
    case json::Kind::Object:
      return std::nullopt;
  }
  return std::nullopt;
}

// A key holding null is present and coerces to 0, so the fallback of 30 is not used for it.
// api_strict_number_option differs here and returns the fallback for null.
double api_option_number(const json::Value& options, std::string_view key, double fallback) {
  const json::Value* value = member(&options, key);
  if (value == nullptr) return fallback;
  const std::optional<double> number = api_coerce_number(*value);
  return number && std::isfinite(*number) ? *number : fallback;
}

Result<std::uint32_t> api_unsigned_option(double x) {
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined. 4294967295 passes, while 4294967296, 2.5 and -1 fail. Infinity equals its own
  // truncation and is stopped by the upper bound.
  if (std::isnan(x) || x != std::trunc(x) || x < 0.0 || x > 4294967295.0) {
    return fail(std::string(msg::kExpectedUnsigned));
  }
  return static_cast<std::uint32_t>(x);
}

std::string_view api_media_kind(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden name, not an extension, so ".mp4" is unknown while
  // "a.b.MOV" is a video.
  if (dot == std::string::npos || dot == 0 || !text::is_valid_utf8(name)) return "unknown";
  const std::string ext = text::ascii_lower(std::string_view(name).substr(dot + 1));
  if (ext == "gif") return "gif";
  for (std::string_view v : {"mp4", "mov", "mkv", "avi", "m4v", "mpg", "wmv", "webm", "mpeg"}) {
    if (ext == v) return "video";
  }
  for (std::string_view i : {"png", "jpg", "exr", "tif", "bmp", "jpeg", "tiff", "webp", "heic"}) {
    if (ext == i) return "image";
  }
  return "unknown";
}

Result<fs::path> api_output_info(const ApiState& state, std::string_view requested) {
  fs::path wanted(requested);
  if (!wanted.is_absolute()) wanted = state.root / wanted;
  fs::path ancestor = wanted;
  std::error_code ec;
  // Climbs to the nearest path that exists. With "a/new/x.mp4" and only "a" present under the
  // root, the ancestor is "a" and the remainder is "new/x.mp4".
  while (!fs::exists(fs::status(ancestor, ec))) {
    // At the top of the file system the parent is the path itself, so without this test the loop
    // would not end.
    if (!ancestor.has_relative_path() || ancestor.parent_path() == ancestor) {
      return fail(std::string(msg::kInvalidPath));
    }
    ancestor = ancestor.parent_path();
  }
  Result<fs::path> canonical = canonical_path(ancestor);
  if (!canonical) return fail(canonical.error());
  fs::path resolved = *canonical;
  // The remainder does not exist and cannot be resolved on disk, so its names are appended to the
  // canonical ancestor as they stand. A ".." among them would undo that resolution and is refused.
  for (const fs::path& part : wanted.lexically_relative(ancestor)) {
    if (part == "." && wanted == ancestor) break;  // no remainder
    if (part.empty()) continue;                    // a trailing separator
    if (part == "." || part == ".." || part.has_root_path()) {
      return fail(std::string(msg::kInvalidPath));
    }
    resolved /= part;
  }
  // The test uses the resolved path, so links in the existing part count by where they lead.
  for (const fs::path& folder : state.allowed_inputs) {
    if (lies_inside(resolved, folder)) return resolved;
  }
  return fail(std::string(msg::kPathOutsideAllowed));
}

namespace {

// 100-nanosecond intervals since 1970 on the system clock, 0 before it.
std::uint64_t intervals_since_1970() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // One tick is 100 nanoseconds, so a second holds 10,000,000 ticks.
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
          since)
          .count();
  return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

}  // namespace

std::uint64_t unix_now_secs() { return intervals_since_1970() / 10'000'000; }

// Whole seconds and the remaining ticks are converted apart, each widened to 128 bits before
// multiplying so that neither product wraps. 15,000,003 ticks are 1 second and 5,000,003 ticks,
// which gives 1,500,000,300. The result is a multiple of 100.
json::u128 unix_now_nanos() {
  const std::uint64_t ticks = intervals_since_1970();
  return static_cast<json::u128>(ticks / 10'000'000) * 1'000'000'000u +
         static_cast<json::u128>(ticks % 10'000'000) * 100u;
}

Result<std::string> api_option_as_cli_value(const json::Value& value) {
  switch (value.kind) {
    case json::Kind::Bool:
      return std::string(value.boolean() ? "true" : "false");
    case json::Kind::Integer:
      // Sign and magnitude are held apart, and the 128-bit magnitude needs u128_text because
      // std::to_string has no overload for it.
      return (value.negative() ? "-" : "") + u128_text(value.magnitude());
    case json::Kind::Float:
      return text::format_json_float(value.number());
    case json::Kind::String:
      return std::string(value.text());
    default:
      return fail(std::string(msg::kOptionNotScalar));
  }
}

// Renders the value as option text and parses that text again, so the number 12 and the string
// "12" read alike. A boolean becomes "true" or "false" and is refused, unlike in
// api_coerce_number. An array or object fails earlier, with kOptionNotScalar.
Result<double> api_strict_number_option(const json::Value& options, std::string_view key,
                                        double fallback) {
  const json::Value* value = member(&options, key);
  if (value == nullptr || value->is_null()) return fallback;
  Result<std::string> rendered = api_option_as_cli_value(*value);
  if (!rendered) return fail(rendered.error());
  const std::optional<double> number = text::parse_decimal(*rendered);
  if (!number || !std::isfinite(*number)) {
    return fail(std::string(msg::kInvalidOption) + std::string(key));
  }
  return *number;
}

// Builds the list in a fixed order: command, default quality, inputs, output folder, mapped
// options, colour configuration, clip options.
Result<std::vector<std::string>> web_conversion_arguments(const ApiState& state,
                                                          std::string_view command,
                                                          const std::vector<fs::path>& sources,
                                                          const json::Value* options) {
  // Without this test a wrong kind, such as an array, would pass as a request without options,
  // since member finds no keys in it.
  if (options != nullptr && !options->is_null() && !options->is_object()) {
    return fail(std::string(msg::kOptionsNotObject));
  }
  std::vector<std::string> args{std::string(command)};
  // The default applies when the key is absent. An explicit null turns it off, and the option loop
  // below skips null too, so no --crf is sent at all.
  if (command == "convert" && member(options, "mp4Quality") == nullptr) {
    args.emplace_back(kDefaultCrf);
  }
  // A sequence brings in frames beyond the named sources, so every frame must pass the input check
  // before the conversion may read it. The result serves this check alone; the arguments still
  // carry the sources as given.
  if (is_string_member(member(options, "conversionType"), "seq-to-mp4")) {
    Result<std::vector<sequence::SequenceInfo>> sequences = sequence::collect_sequences(sources);
    if (!sequences) return fail(sequences.error());
    for (const sequence::SequenceInfo& sequence : *sequences) {
      for (const fs::path& frame : sequence.files) {
        if (Result<fs::path> ok = check_api_input_path(state, frame.string()); !ok) {
          return fail(ok.error());
        }
      }
    }
  }
  for (const fs::path& source : sources) args.push_back("--input=" + source.string());
  const json::Value* out_dir = member(options, "outputDir");
  if (out_dir != nullptr && !out_dir->is_null() && !out_dir->is_string()) {
    return fail(std::string(msg::kOutputDirNotString));
  }
  std::optional<std::string> requested;
  if (out_dir != nullptr && out_dir->is_string()) requested = std::string(out_dir->text());
  // Creates the folder when it is missing. An absent, null or empty "outputDir" selects the output
  // root itself.
  Result<fs::path> folder = api_output_dir(state, requested);
  if (!folder) return fail(folder.error());
  args.push_back("--out-dir=" + folder->string());
  // {"cols": 4, "showTimecode": true} adds "--timecode=true" and then "--cols=4", in table order.
  // Null counts as not set, an array or object ends the request with an error, and keys outside
  // the table are ignored here.
  for (const WebOption& entry : kWebOptionMap) {
    const json::Value* value = member(options, entry.key);
    if (value == nullptr || value->is_null()) continue;
    Result<std::string> rendered = api_option_as_cli_value(*value);
    if (!rendered) return fail(rendered.error());
    args.push_back(option_argument(entry.option, *rendered));
  }
  // Without a usable path no --ocio argument is added: this covers an absent, non-string or empty
  // value and the bundled names.
  const json::Value* ocio = member(options, "ocioConfig");
  if (ocio != nullptr && ocio->is_string() && !ocio->text().empty() &&
      !ocio->text().starts_with(kBundledPrefix)) {
    Result<fs::path> config = check_api_input_path(state, ocio->text());
    if (!config) return fail(config.error());
    args.push_back("--ocio=" + config->string());
  }
  if (is_string_member(member(options, "conversionType"), "clip-to-gif")) {
    const json::Value* clip_format = member(options, "clipOutputFormat");
    const bool gif_output =
        clip_format == nullptr || !clip_format->is_string() || clip_format->text() == "gif";
    for (const ClipGifOption& entry : kClipGifOptionMap) {
      const json::Value* value = member(options, entry.key);
      std::string rendered(entry.fallback);
      // Null is not skipped here as it is in the loop above: it reaches api_option_as_cli_value
      // and fails. The fallback stands in for an absent key only.
      if (value != nullptr) {
        Result<std::string> text = api_option_as_cli_value(*value);
        if (!text) return fail(text.error());
        rendered = std::move(*text);
      }
      // Also refuses a key sent as an empty string, even where a fallback exists. A missing
      // "clipEnd" gives "clipEnd is required".
      if (rendered.empty()) return fail(std::string(entry.key) + std::string(msg::kIsRequired));
      // Width is left out for other output formats, but after the checks above, so a bad width
      // still fails the request. The remaining clip options are sent for every format.
      if (entry.key == "clipGifWidth" && !gif_output) continue;
      args.push_back(option_argument(entry.option, rendered));
    }
  }
  return args;
}

ApiJobResult run_web_conversion(const ApiState& state, std::string_view command,
                                const std::vector<fs::path>& sources, const json::Value* options,
                                const CancelFlag& cancel, const ProgressSender& progress) {
  Result<std::vector<std::string>> args =
      web_conversion_arguments(state, command, sources, options);
  if (!args) return std::move(args).error();
  cli::CliCommandResult result =
      cli::api_run_cli_convert(*args, cancel, progress, cli::default_cli_services());
  // The failure is tested first because std::get throws when the variant holds another type.
  if (auto* failure = std::get_if<cli::CliFailure>(&result)) return std::move(failure->message);
  return std::move(std::get<nlohmann::json>(result));
}

}  // namespace velk::http
