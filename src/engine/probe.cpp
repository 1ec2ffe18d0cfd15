/*
 * Turns ffprobe's JSON description of a media file into the MediaInfo that the conversion code
 * works from. probe_media checks the path, resolves it, runs ffprobe on it and hands the output to
 * read_probe, which only copies the listed fields into a Probe. media_info_from_probe then chooses
 * the stream, duration and frame rate, so fallbacks and range checks belong there and not in the
 * reader. Still images take a side path: extra ffprobe arguments, a decode check, and a made-up
 * duration when none is reported. The functions share no mutable state, and failures travel back
 * as Result values.
 */
#include "engine/probe.hpp"

#include <fmt/core.h>

#include <array>
#include <cmath>
#include <system_error>

#include "base/json_reader.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kProbeFields = {"streams", "format"};
constexpr std::array<std::string_view, 1> kFormatFields = {"duration"};
// nb_read_frames is reported only when ffprobe runs with -count_frames, so it stays unset for
// ordinary videos.
constexpr std::array<std::string_view, 10> kStreamFields = {
    "codec_type", "codec_name",  "width",          "height",          "avg_frame_rate",
    "duration",   "color_space", "color_transfer", "color_primaries", "nb_read_frames"};
// Lower case and without dots, because is_still_image_path compares them with the lowered
// extension.
constexpr std::array<std::string_view, 10> kStillImageExtensions = {
    "png", "jpg", "jpeg", "exr", "tif", "tiff", "dpx", "tga", "bmp", "webp"};
// The characters the image reader chosen by name reads as a pattern: "%"
// of a numbered sequence, and the wildcards and braces of a glob.
constexpr std::string_view kImagePatternChars = "%*?[]{}";

// A listed key whose value may be absent or null.
const json::Value* present(const json::StructView& view, std::string_view key) {
  const json::Value* v = view.field(key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// An absent or null key leaves `out` unset and succeeds; a value that get_string rejects fails the
// whole probe.
Result<void> read_text(const json::StructView& view, std::string_view key,
                       std::optional<std::string>& out) {
  if (const json::Value* v = present(view, key)) {
    auto s = json::get_string(*v);
    if (!s) return fail(s.error());
    out = std::move(*s);
  }
  return ok();
}

Result<void> read_u32(const json::StructView& view, std::string_view key,
                      std::optional<std::uint32_t>& out) {
  if (const json::Value* v = present(view, key)) {
    auto n = json::get_u32(*v);
    if (!n) return fail(n.error());
    out = *n;
  }
  return ok();
}

Result<Stream> read_stream(const json::Value& value) {
  auto view = json::StructView::open(value, "Stream", kStreamFields);
  if (!view) return fail(view.error());
  Stream s;
  // The braced list runs all ten reads, left to right, before the loop looks at any result, so the
  // error returned is the first in this order.
  for (auto r :
       {read_text(*view, "codec_type", s.codec_type), read_text(*view, "codec_name", s.codec_name),
        read_u32(*view, "width", s.width), read_u32(*view, "height", s.height),
        read_text(*view, "avg_frame_rate", s.avg_frame_rate),
        read_text(*view, "duration", s.duration), read_text(*view, "color_space", s.color_space),
        read_text(*view, "color_transfer", s.color_transfer),
        read_text(*view, "color_primaries", s.color_primaries),
        read_text(*view, "nb_read_frames", s.nb_read_frames)}) {
    if (!r) return fail(r.error());
  }
  return s;
}

// Gives a length only if it is finite and above zero: "2.5" gives 2.5, while "0.0" counts as no
// length at all.
std::optional<double> usable_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto v = text::parse_decimal(*text);
  if (!v || !std::isfinite(*v) || *v <= 0.0) return std::nullopt;
  return v;
}

// Whether the first video stream of a counted probe decoded a frame.
bool decoded_a_frame(const Probe& probe) {
  for (const Stream& s : probe.streams) {
    if (s.codec_type != "video") continue;
    auto frames = s.nb_read_frames ? text::parse_decimal(*s.nb_read_frames) : std::nullopt;
    // Returns on the first video stream whatever its count, so a later one cannot make up for it;
    // a missing count is a no.
    return frames && *frames >= 1.0;
  }
  return false;
}

}  // namespace

Result<Probe> read_probe(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(root.error());
  auto view = json::StructView::open(*root, "Probe", kProbeFields);
  if (!view) return fail(view.error());
  Probe probe;
  // "streams" must be present, whereas "format" below may be absent or null and then leaves
  // probe.format unset.
  auto streams = view->require("streams");
  if (!streams) return fail(streams.error());
  auto items = json::get_array(**streams);
  if (!items) return fail(items.error());
  for (const json::Value& item : *items) {
    auto s = read_stream(item);
    if (!s) return fail(s.error());
    probe.streams.push_back(std::move(*s));
  }
  if (const json::Value* format = present(*view, "format")) {
    auto fview = json::StructView::open(*format, "Format", kFormatFields);
    if (!fview) return fail(fview.error());
    Format f;
    if (auto r = read_text(*fview, "duration", f.duration); !r) return fail(r.error());
    probe.format = std::move(f);
  }
  return probe;
}

// Does not guard the division: "30000" and "1001" give about 29.97, but "0" and "0" give NaN and
// "24" and "0" infinity. Callers must test the quotient, as media_info_from_probe does.
std::optional<double> parse_frame_rate(std::string_view numerator, std::string_view denominator) {
  auto n = text::parse_decimal(numerator);
  auto d = text::parse_decimal(denominator);
  if (!n || !d) return std::nullopt;
  return *n / *d;
}

bool is_still_image_path(const fs::path& path) {
  std::string ext = text::ascii_lower(paths::extension(path));
  for (std::string_view still : kStillImageExtensions) {
    if (ext == still) return true;
  }
  return false;
}

// Looks at the whole path, so a bracket in a folder name counts too.
bool has_image_pattern_chars(const fs::path& path) {
  return path.native().find_first_of(kImagePatternChars) != std::string::npos;
}

// The image2pipe demuxer opens the path literally, where image2 could expand it as a pattern. The
// list is empty for other paths, and its items must stand before the input path.
std::vector<std::string> still_image_input_args(const fs::path& path) {
  if (!is_still_image_path(path) || !has_image_pattern_chars(path)) return {};
  return {"-f", "image2pipe"};
}

Result<MediaInfo> media_info_from_probe(const Probe& probe, const fs::path& canonical_path) {
  // Points into probe.streams, so it is valid only as long as `probe` is.
  const Stream* video = nullptr;
  bool has_audio = false;
  for (const Stream& s : probe.streams) {
    // The first video stream wins; the loop still runs on, since audio may come after it.
    if (video == nullptr && s.codec_type == "video") video = &s;
    if (s.codec_type == "audio") has_audio = true;
  }
  if (video == nullptr) return fail(std::string(probe_text::kNoVideoStream));

  // A present format duration is the only one tried, usable or not.
  const bool format_has_duration = probe.format && probe.format->duration;
  // With a format duration of "0.0" and a stream duration of "5.0" the result is empty, and a
  // video then fails below.
  std::optional<double> duration =
      usable_seconds(format_has_duration ? probe.format->duration : video->duration);
  if (!duration) {
    if (!is_still_image_path(canonical_path)) return fail(std::string(probe_text::kNoDuration));
    // A still has no length of its own, so it counts as one second.
    duration = 1.0;
  }

  // The default stays for a missing rate, one without a slash, or a quotient that is not finite
  // and positive, such as that of "0/0".
  double fps = kDefaultFps;
  if (video->avg_frame_rate) {
    std::string_view rate = *video->avg_frame_rate;
    if (auto slash = rate.find('/'); slash != std::string_view::npos) {
      auto q = parse_frame_rate(rate.substr(0, slash), rate.substr(slash + 1));
      if (q && std::isfinite(*q) && *q > 0.0) fps = *q;
    }
  }

  MediaInfo info;
  info.path = canonical_path;
  info.codec_name = video->codec_name.value_or("");
  info.color_space = video->color_space;
  info.color_transfer = video->color_transfer;
  info.color_primaries = video->color_primaries;
  info.duration = *duration;
  // May be unset although info.duration is set, when only the container states a length.
  info.video_duration = usable_seconds(video->duration);
  info.fps = fps;
  // A size ffprobe did not report becomes 0, so users of width and height must expect that.
  info.width = video->width.value_or(0);
  info.height = video->height.value_or(0);
  info.has_audio = has_audio;
  return info;
}

Result<void> check_regular_input(const fs::path& path) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file passes. On an error it yields a
  // type that is not regular, which makes the check fail without reading `ec`.
  if (fs::is_regular_file(fs::status(path, ec))) return ok();
  return fail(fmt::format("{}{}", probe_text::kNotRegularPrefix, path.string()));
}

Result<MediaInfo> probe_media(const fs::path& ffprobe, const fs::path& path,
                              const CancelFlag& cancel) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // Missing paths and folders get the not-found message; what exists but is neither folder nor
  // regular file, such as a FIFO, gets the other one from the next check, before ffprobe could
  // block on it.
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return fail(std::string(probe_text::kInputNotFound));
  }
  if (auto regular = check_regular_input(path); !regular) return fail(std::move(regular).error());
  // From here on the resolved name counts: a link "a.mov" to "b.png" is treated as a still. The
  // path is also absolute, so a file name starting with "-" cannot be read as an option.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));

  std::vector<std::string> args(kFfprobeDescribeArgs.begin(), kFfprobeDescribeArgs.end());
  const std::vector<std::string> still_args = still_image_input_args(canonical);
  args.insert(args.end(), still_args.begin(), still_args.end());
  // A still is decoded here once: one that cannot be would make the looped
  // encode that turns it into video wait for its frame for ever.
  const bool still = is_still_image_path(canonical);
  // Counting means decoding the entire stream, which is cheap for one picture but slow for a long
  // video, hence only for stills.
  if (still) args.emplace_back("-count_frames");
  args.push_back(canonical.string());
  auto out = run_tool(ffprobe, args, cancel, kProbeTimeLimit, kProbeOutputLimit);
  if (!out) return fail(out.error());
  auto probe = read_probe(out->stdout_bytes);
  if (!probe) return fail(probe.error());
  if (still && !decoded_a_frame(*probe)) {
    return fail(fmt::format("{}{}", probe_text::kStillUnreadablePrefix, path.string()));
  }
  return media_info_from_probe(*probe, canonical);
}

Result<MediaInfo> probe_media_uncancellable(const fs::path& ffprobe, const fs::path& path) {
  return probe_media(ffprobe, path, CancelFlag());
}

// Probes one after another and keeps the order of `paths`; the first failure discards the results
// gathered so far.
Result<std::vector<MediaInfo>> probe_media_list(const fs::path& ffprobe,
                                                const std::vector<fs::path>& paths) {
  std::vector<MediaInfo> infos;
  infos.reserve(paths.size());
  for (const fs::path& p : paths) {
    auto info = probe_media_uncancellable(ffprobe, p);
    if (!info) return fail(info.error());
    infos.push_back(std::move(*info));
  }
  return infos;
}

}  // namespace velk
