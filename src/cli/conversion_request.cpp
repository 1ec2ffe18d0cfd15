/*
 * Reads one parsed invocation into two kinds of result: JSON trees for showing, which largely
 * carry option texts as typed, and typed settings, whose number texts are parsed on the way.
 * start_frame_option serves both the request tree and the encode settings, so the two agree on the
 * first frame. No reader keeps state or needs another to have run before it. The first step that
 * fails returns its message, and the half-filled result is dropped.
 */
#include "cli/conversion_request.hpp"

#include <array>

#include "base/text.hpp"
#include "engine/ocio.hpp"

namespace velk::cli {

namespace {

using nlohmann::json;

// Conversion types whose --start is a frame number rather than a time.
constexpr std::array<std::string_view, 3> kFrameStartTypes = {"video-to-seq", "mov-to-aces",
                                                              "seq-to-mp4"};

// The fallback stands in only for an option without a value; typed text comes back unchecked. The
// result is a copy, so neither view has to outlive the call.
std::string text_or(const CliInvocation& inv, std::string_view name, std::string_view fallback) {
  if (auto v = inv.option_value(name)) return *v;
  return std::string(fallback);
}

// The first value of `first`, else of `second`, else nothing.
std::optional<std::string> value_of_either(const CliInvocation& inv, std::string_view first,
                                           std::string_view second) {
  // With both spellings given, `first` wins and `second` is not looked at.
  if (auto v = inv.option_value(first)) return v;
  return inv.option_value(second);
}

// Looks at --output-format alone. A GIF asked for with --format is recognised separately, in
// parse_output_format.
bool output_format_is_gif(const CliInvocation& inv) {
  auto f = inv.option_value("output-format");
  return f && *f == "gif";
}

// A clip time of the GIF request: its seconds as a float, or null.
Result<json> clip_time(const CliInvocation& inv, std::string_view name) {
  auto v = inv.option_value(name);
  // A missing time is a null value, not an error, so a GIF request carries clipStart and clipEnd
  // in either case.
  if (!v) return json(nullptr);
  auto seconds = parse_cli_time(*v);
  if (!seconds) return fail(seconds.error());
  return json(static_cast<double>(*seconds));
}

// "W:H" parts: "-2" clears the side, a whole number replaces it.
Result<std::optional<std::uint32_t>> resolution_part(std::string_view part,
                                                     std::string_view message) {
  // "1280:-2" gives width 1280 and an empty height. The empty optional is a success here; only
  // text that does not parse as a number fails, with the message of the side being read.
  if (part == "-2") return std::optional<std::uint32_t>();
  auto n = text::parse_whole_u32(part);
  if (!n) return fail(std::string(message));
  return std::optional<std::uint32_t>(*n);
}

}  // namespace

Result<std::uint32_t> start_frame_option(const CliInvocation& inv) {
  // An explicit --start-frame is settled first, so a value that does not parse fails here instead
  // of falling through to --start.
  if (inv.option_given("start-frame")) {
    return option_u32_or(inv.options, "start-frame", kDefaultStartFrame);
  }
  if (auto type = inv.option_value("type")) {
    // For other types --start is a clip time, so reading it as a frame number would be wrong.
    // "--type video-to-seq --start 10" gives 10; "--type video-to-mp4 --start 10" gives 1001.
    for (std::string_view t : kFrameStartTypes) {
      if (*type == t) return option_u32_or(inv.options, "start", kDefaultStartFrame);
    }
    // A named type decides alone: the preset below is consulted only when --type is absent.
    return kDefaultStartFrame;
  }
  if (auto preset = inv.option_value("preset")) {
    if (*preset == "qa_hq") return option_u32_or(inv.options, "start", kDefaultStartFrame);
  }
  return kDefaultStartFrame;
}

Result<json> build_conversion_request(const CliInvocation& inv) {
  json out = json::object();
  // The fallbacks in this tree are its own texts. Changing one does not change the default that
  // parse_output_format uses for the same option.
  out["conversionType"] = text_or(inv, "type", "video-to-mp4");
  out["preserveAlpha"] = inv.option_flag("alpha");
  out["resolution"] = value_of_either(inv, "resolution", "res").value_or("original");
  out["showTimecode"] = inv.option_flag("timecode");
  out["showFrameNumber"] = inv.option_flag("frame-num");
  out["mp4Quality"] = text_or(inv, "crf", "23");
  out["videoCodec"] = text_or(inv, "video-codec", "h264");
  out["outputFormat"] = value_of_either(inv, "output-format", "format").value_or("png");
  out["framerate"] = text_or(inv, "framerate", "24");
  // Runs before the clip times, so with several bad values the start-frame message is the one
  // reported. The parsed number goes back to text because the tree holds its numeric options as
  // strings.
  auto start_frame = start_frame_option(inv);
  if (!start_frame) return fail(start_frame.error());
  out["startFrame"] = std::to_string(*start_frame);
  out["jpgQuality"] = text_or(inv, "jpg-quality", "90");
  out["proresProfile"] = text_or(inv, "prores-profile", "2");
  out["extractAll"] = inv.option_flag("extract-all");

  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kOptionalKeys = {{
      {"name", "preset"},
      {"ocioConfig", "ocio"},
      {"inColorspace", "in-space"},
      {"outColorspace", "out-space"},
      {"planeName", "plane"},
      {"iconvertPath", "iconvert"},
  }};
  // These keys are left out when their option is absent, unlike the keys above, which get a
  // default. The left name is the JSON key, the right one the option: --preset fills "name".
  for (const auto& [key, option] : kOptionalKeys) {
    if (auto v = inv.option_value(option)) out[std::string(key)] = *v;
  }

  // The clip keys exist only for --output-format gif. Only here is --start read as a time, so for
  // other requests a time that does not parse causes no failure.
  if (output_format_is_gif(inv)) {
    out["clipOutputFormat"] = "gif";
    auto start = clip_time(inv, "start");
    if (!start) return fail(start.error());
    out["clipStart"] = std::move(*start);
    auto end = clip_time(inv, "end");
    if (!end) return fail(end.error());
    out["clipEnd"] = std::move(*end);
    out["clipGifWidth"] = text_or(inv, "gif-width", "480");
    out["clipGifFps"] = text_or(inv, "gif-fps", "15");
    out["clipGifQuality"] = text_or(inv, "gif-quality", "balanced");
    // A GIF loops unless told otherwise, so the switch is read only when it was given.
    out["clipGifLoop"] = inv.option_given("gif-loop") ? inv.option_flag("gif-loop") : true;
  }
  return out;
}

Result<EncodeSettings> parse_output_format(const CliInvocation& inv,
                                           std::string_view default_container) {
  EncodeSettings s;
  // The order of these tests is the precedence: GIF by either option, then --alpha, then the
  // container. "--alpha --format mp4" therefore selects ProResAlpha, and --video-codec is checked
  // only for an mp4 without alpha.
  if (output_format_is_gif(inv)) {
    s.codec = Codec::Gif;
  } else {
    const std::string container = text_or(inv, "format", default_container);
    if (container == "gif") {
      s.codec = Codec::Gif;
    } else if (inv.option_flag("alpha")) {
      s.codec = Codec::ProResAlpha;
    } else if (container == "mov") {
      s.codec = Codec::ProRes;
    } else if (container == "mp4") {
      const std::string codec = text_or(inv, "video-codec", "h264");
      if (codec == "h264") {
        s.codec = Codec::H264;
      } else if (codec == "h265" || codec == "hevc") {
        s.codec = Codec::Hevc;
      } else {
        return fail(std::string(request_text::kBadVideoCodec));
      }
    } else {
      return fail(std::string(request_text::kBadContainer));
    }
  }

  // Width and height are set first so that --resolution, read next, can override them. An absent
  // option leaves its side empty.
  if (auto w = inv.option_value("width")) {
    auto n = text::parse_whole_u32(*w);
    if (!n) return fail(std::string(request_text::kBadWidth));
    s.width = *n;
  }
  if (auto h = inv.option_value("height")) {
    auto n = text::parse_whole_u32(*h);
    if (!n) return fail(std::string(request_text::kBadHeight));
    s.burn_in.height = *n;
  }
  // Both sides are replaced, even by nothing: "--height 720 --resolution 1280:-2" ends with width
  // 1280 and no height. The word "original" leaves --width and --height as they were.
  if (auto res = value_of_either(inv, "resolution", "res"); res && *res != "original") {
    const std::size_t colon = res->find(':');
    if (colon == std::string::npos) return fail(std::string(request_text::kBadResolution));
    auto w = resolution_part(std::string_view(*res).substr(0, colon), request_text::kBadWidth);
    if (!w) return fail(w.error());
    auto h = resolution_part(std::string_view(*res).substr(colon + 1), request_text::kBadHeight);
    if (!h) return fail(h.error());
    s.width = *w;
    s.burn_in.height = *h;
  }
  // A GIF is sized by width alone, so a height from either option is dropped. --gif-width comes
  // first, with "original" clearing the width; then a given --width stays. With neither,
  // "--resolution 1280:720" still gives 480.
  if (s.codec == Codec::Gif) {
    s.burn_in.height.reset();
    if (auto gw = inv.option_value("gif-width")) {
      if (*gw == "original") {
        s.width.reset();
      } else {
        auto n = text::parse_whole_u32(*gw);
        if (!n) return fail(std::string(request_text::kBadGifWidth));
        s.width = *n;
      }
    } else if (!inv.option_given("width")) {
      // A --resolution alone does not size a GIF.
      s.width = 480;
    }
  }

  // From here on the options are parsed whatever the codec is, so a --crf that does not parse
  // fails a GIF, and an unknown --gif-quality fails an mp4.
  auto crf = option_u8_or(inv.options, "crf", 18);
  if (!crf) return fail(crf.error());
  s.crf = *crf;
  s.burn_in.timecode = inv.option_flag("timecode");
  s.burn_in.frame_number = inv.option_flag("frame-num");
  auto fps = option_f64_or(inv.options, "framerate", 24.0);
  if (!fps) return fail(fps.error());
  s.burn_in.fps = *fps;
  s.burn_in_rate_from_source = !inv.option_given("framerate");
  auto first = start_frame_option(inv);
  if (!first) return fail(first.error());
  s.burn_in.start_frame = *first;
  auto gif_fps = option_u32_or(inv.options, "gif-fps", 15);
  if (!gif_fps) return fail(gif_fps.error());
  s.burn_in.gif_fps = *gif_fps;
  s.gif_loop = inv.option_given("gif-loop") ? inv.option_flag("gif-loop") : true;
  const std::string quality = text_or(inv, "gif-quality", "balanced");
  if (quality == "balanced") {
    s.gif_quality = GifQuality::Balanced;
  } else if (quality == "smooth") {
    s.gif_quality = GifQuality::Smooth;
  } else if (quality == "small") {
    s.gif_quality = GifQuality::Small;
  } else {
    return fail(std::string(request_text::kBadGifQuality));
  }
  auto prores = option_u8_or(inv.options, "prores-profile", 2);
  if (!prores) return fail(prores.error());
  s.prores_profile = *prores;
  return s;
}

Result<ImageFormat> parse_image_format(const CliInvocation& inv) {
  auto f = inv.option_value("output-format");
  // Only --output-format is read. "gif" is no still-image format and ends in the failure below.
  if (!f || *f == "png") return ImageFormat::Png;
  if (*f == "jpg" || *f == "jpeg") return ImageFormat::Jpeg;
  if (*f == "exr") return ImageFormat::Exr;
  return fail(std::string(request_text::kBadImageFormat));
}

json parse_grid_options(const CliInvocation& inv) {
  json out = json::object();
  out["burnInFilename"] = inv.option_given("burn-in") ? inv.option_flag("burn-in") : true;
  // A typed count stays text while the default is a number: "--cols 4" gives "4", no option gives
  // 4. Code that reads this tree has to accept both; the same holds for rows.
  if (auto c = inv.option_value("cols")) {
    out["cols"] = *c;
  } else {
    out["cols"] = 4;
  }
  out["resolution"] = value_of_either(inv, "resolution", "res").value_or("original");
  if (auto r = inv.option_value("rows")) {
    out["rows"] = *r;
  } else {
    out["rows"] = 5;
  }
  out["showFrameNumber"] = inv.option_flag("frame-num");
  out["showTimecode"] = inv.option_flag("timecode");
  return out;
}

OcioOptions cli_ocio_options(const CliInvocation& inv, bool towards_aces) {
  OcioOptions o;
  // The look-up runs only without --ocio; a typed path is taken over without a check that it
  // exists.
  if (auto c = inv.option_value("ocio")) {
    o.config = std::filesystem::path(*c);
  } else {
    o.config = find_ocio_config();
  }
  // Each name falls back on its own, so giving only --out-space keeps the direction's default
  // input space.
  o.input_space = text_or(inv, "in-space", towards_aces ? kRec709Space : kAcescgSpace);
  o.output_space = text_or(inv, "out-space", towards_aces ? kAcescgSpace : kRec709Space);
  return o;
}

}  // namespace velk::cli
