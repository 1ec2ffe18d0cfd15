/*
 * Builds ffmpeg command lines for video, ProRes and GIF conversions and runs them. A job is
 * validated, encoded into a temporary file in the output's folder, probed, compared with the
 * requested length and only then published under its final name. encode_video_conversion covers
 * the steps up to the finished encode and hands the temporary file on in an EncodedConversion;
 * check_video_conversion takes it over and does the rest. The argument and filter builders only
 * compose text, except that burn-in looks up a font file once and keeps the choice for the life of
 * the process.
 */
#include "engine/pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/file_publish.hpp"

namespace velk::pipeline {

std::vector<std::string> ffmpeg_encode_prefix() {
  std::vector<std::string> out = to_args(kFfmpegProgressArgs);
  out.emplace_back(kFfmpegNoStats);
  return out;
}

std::vector<std::string> ffmpeg_extract_prefix() { return to_args(kFfmpegProgressArgs); }

// The prefix is taken by value and extended, so a caller's temporary list is reused. The overwrite
// switch and the output have to stay last: build_sequence_ffmpeg_args relies on the same two-item
// ending in build_ffmpeg_args.
std::vector<std::string> ffmpeg_args_with_output(std::vector<std::string> prefix,
                                                 const std::vector<std::string>& middle,
                                                 const std::string& output) {
  prefix.insert(prefix.end(), middle.begin(), middle.end());
  prefix.emplace_back(kFfmpegOverwrite);
  prefix.push_back(output);
  return prefix;
}

// Six decimals are microseconds, the resolution of ffmpeg's own time values, and fixed notation
// keeps small times free of an exponent: 1.5 becomes "1.500000".
std::string ffmpeg_time(double seconds) { return text::format_fixed(seconds, 6); }

std::string ffmpeg_rate(double fps) { return text::format_shortest(fps); }

// ffmpeg's numbered file patterns read "%" as the start of a number field, so a literal one is
// doubled: "50%_a" becomes "50%%_a".
std::string ffmpeg_pattern_literal(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Conversion jobs.

namespace {

namespace fs = std::filesystem;
namespace ct = conversion_text;

// Odd sides are refused here because 4:2:0 video cannot have them; even_size_filter relies on that
// for every size the user chose.
bool is_valid_output_size(std::uint32_t pixels) {
  return pixels % 2 == 0 && pixels >= kMinOutputSize && pixels <= kMaxOutputSize;
}

std::string decimal(std::uint64_t v) { return std::to_string(v); }

// The smallest HD picture sides: below both, untagged video is SD.
constexpr std::uint32_t kHdMinWidth = 1280;
constexpr std::uint32_t kHdMinHeight = 720;

// The transfer the GIF colour item re-encodes to sRGB; nothing where the
// item is left out. Camera transfers (BT.709, BT.601, SMPTE 240M, BT.2020)
// and untagged inputs are taken as a display shows them, like sRGB: turning
// their curve into sRGB's lifts the shadows of every such video.
std::optional<std::string_view> gif_input_trc(const MediaInfo& media) {
  const std::string tag = media.color_transfer.value_or("");
  if (tag == "linear") return std::string_view("linear");
  if (tag == "gamma22") return std::string_view("gamma22");
  if (tag == "gamma28") return std::string_view("gamma28");
  // With no transfer returned, gif_color_filter yields no item at all and the frames reach the
  // palette step without a colour conversion.
  if (tag == "smpte428" || tag == "smpte2084" || tag == "arib-std-b67") return std::nullopt;
  return std::string_view("srgb");
}

// The YCbCr matrix of the input, as ffmpeg's scaler names it (an RGB
// input has none and ignores it). An untagged image is read by the matrix
// its decoder names (JPEG frames are BT.601); a sequence carries no tags.
// Untagged video is read as players and encoders take it: BT.601 at SD
// sizes, BT.709 from 1280 wide or 720 high.
std::string_view gif_input_matrix(const MediaInfo& media) {
  const std::optional<std::string>& tag = media.color_space;
  if (!tag) {
    const bool image = is_still_image_path(media.path) || media.codec_name == "image sequence";
    if (image) return "auto";
    // One side is enough: 1280x544 counts as HD by its width and 960x720 by its height, while
    // 720x576 is below both and reads as BT.601.
    const bool hd = media.width >= kHdMinWidth || media.height >= kHdMinHeight;
    return hd ? "bt709" : "bt601";
  }
  if (*tag == "bt470bg" || *tag == "smpte170m") return "bt601";
  if (*tag == "bt2020nc") return "bt2020";
  if (*tag == "smpte240m") return "smpte240m";
  return "bt709";
}

// Only BT.2020 primaries are mapped into BT.709: SD primaries are shown as
// HD ones by players, and mapping them moves a colour visibly (0x20a0e0
// gains 24 in red).
std::string_view gif_input_primaries(const std::optional<std::string>& tag) {
  return tag && *tag == "bt2020" ? "bt2020" : "bt709";
}

// The palette is made from the very frames it is applied to, so the stream is split: one copy goes
// to palettegen, which emits its palette only after the last frame, the other waits for
// paletteuse. "diff" weighs the pixels that change between frames, "full" whole frames. The
// ordered bayer pattern stays put from frame to frame, which compresses better than error
// diffusion. The chain starts without an input label so that it can follow other filters after a
// comma.
std::string gif_palette_chain(GifQuality quality) {
  std::string_view stats = quality == GifQuality::Smooth ? "diff" : "full";
  std::string_view dither = quality == GifQuality::Small ? "bayer:bayer_scale=3" : "sierra2_4a";
  return fmt::format("split[a][b];[a]palettegen=stats_mode={}[p];[b][p]paletteuse=dither={}", stats,
                     dither);
}

// 4:2:0 encoders refuse odd picture sides: an odd source left at its size
// is scaled to the even sides just below (never under 2).
std::optional<std::string> even_size_filter(const ConversionJob& job) {
  if (job.codec != Codec::H264 && job.codec != Codec::Hevc) return std::nullopt;
  // A chosen width or height needs no correction: it was validated as even, and the side left open
  // is computed with -2, which also gives an even number.
  if (job.width || job.burn_in.height) return std::nullopt;
  const std::uint32_t w = job.media.width;
  const std::uint32_t h = job.media.height;
  if (w % 2 == 0 && h % 2 == 0) return std::nullopt;
  // 1921x1081 becomes 1920x1080, and a side of 1 goes to 0 and is then raised to 2.
  auto even = [](std::uint32_t side) { return std::max<std::uint32_t>(side - side % 2, 2); };
  return fmt::format("scale={}:{}", even(w), even(h));
}

std::string join_filters(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

}  // namespace

std::string_view container_extension(Codec codec) {
  switch (codec) {
    case Codec::H264:
    case Codec::Hevc:
      return "mp4";
    case Codec::ProRes:
    case Codec::ProResAlpha:
      return "mov";
    case Codec::Gif:
      return "gif";
  }
  return "mp4";
}

std::string_view image_format_extension(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Jpeg:
      return "jpg";
    case ImageFormat::Exr:
      return "exr";
  }
  return "png";
}

// free_name is not among the options and keeps its default here; a caller that wants a numbered
// name instead of a failure on a taken output sets it on the returned job.
ConversionJob conversion_job(MediaInfo media, std::filesystem::path output,
                             const EncodeOptions& options, double start, double end) {
  ConversionJob job;
  job.media = std::move(media);
  job.output = std::move(output);
  job.width = options.width;
  job.burn_in = options.burn_in;
  job.gif_loop = options.gif_loop;
  job.gif_quality = options.gif_quality;
  job.prores_profile = options.prores_profile;
  job.start = start;
  job.end = end;
  job.codec = options.codec;
  job.crf = options.crf;
  return job;
}

// Checks run from the job's numbers to the file system, and the first failure decides the text.
// The output is looked at before any encoding, so a long run is not spent on a name already taken;
// publishing still has to cope with a file that appears later.
Result<void> validate_conversion_job(const ConversionJob& job) {
  const bool range_ok = std::isfinite(job.start) && std::isfinite(job.end) && job.start < job.end &&
                        !(job.start < 0.0) && !(job.end > job.media.duration + kRangeEndSlack);
  if (!range_ok) return fail(std::string(ct::kBadRange));
  if (job.crf > kMaxCrf) return fail(std::string(ct::kBadCrf));
  if (job.width && !is_valid_output_size(*job.width)) return fail(std::string(ct::kBadWidth));

  const BurnIn& b = job.burn_in;
  const bool height_bad = b.height && !is_valid_output_size(*b.height);
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // together with zero and negative rates.
  const bool fps_bad = !(b.fps > 0.0) || !std::isfinite(b.fps) || b.fps > kMaxOutputFps;
  const bool gif_fps_bad = b.gif_fps < kMinGifFps || b.gif_fps > kMaxGifFps;
  if (height_bad || fps_bad || gif_fps_bad || job.prores_profile > kMaxProresProfile) {
    return fail(std::string(ct::kBadSizeFpsProres));
  }

  // Whatever answers a metadata query is taken; a failed query is absence.
  std::error_code ec;
  if (!job.free_name && fs::exists(job.output, ec) && !ec) {
    return fail(std::string(ct::kOutputExists));
  }

  const std::string_view expected = container_extension(job.codec);
  if (paths::extension(job.output) != expected) {
    return fail(fmt::format(fmt::runtime(ct::kWrongExtension), fmt::arg("extension", expected)));
  }

  const fs::path parent = paths::parent(job.output);
  // A query error makes is_directory return false, so a folder that cannot be examined is reported
  // as missing.
  if (parent.empty() || !fs::is_directory(parent, ec)) {
    return fail(std::string(ct::kOutputFolderMissing));
  }
  return ok();
}

// Option order carries meaning: ffmpeg applies what stands before "-i" to the input and what
// stands after it to the output. The input forms differ only in that first part and in where the
// start is cut. `written` is the file ffmpeg writes, which need not be job.output.
std::vector<std::string> build_ffmpeg_args(const ConversionJob& job, const fs::path& written,
                                           const InputKind& input) {
  std::vector<std::string> args = ffmpeg_encode_prefix();
  const std::string length = ffmpeg_time(job.end - job.start);
  const auto* sequence = std::get_if<input_kind::Sequence>(&input);
  const bool still = sequence == nullptr && is_still_image_path(job.media.path);
  // Only a real video is sought before decoding, which spares decoding everything ahead of the
  // range. Pictures and sequences get their start cut on the output side further down.
  const bool seek_input = sequence == nullptr && !still;

  if (sequence != nullptr) {
    args.insert(args.end(), {"-framerate", ffmpeg_rate(sequence->framerate), "-start_number",
                             decimal(sequence->start_number)});
  } else if (seek_input) {
    args.insert(args.end(), {"-ss", ffmpeg_time(job.start)});
  }
  if (still) {
    // A single picture is one frame long; looped, it lasts as long as the
    // input limit. The limit reaches the range end because the range start
    // is cut after decoding.
    args.insert(args.end(), {"-loop", "1", "-t", ffmpeg_time(job.end)});
    const std::vector<std::string> still_args = still_image_input_args(job.media.path);
    args.insert(args.end(), still_args.begin(), still_args.end());
  } else {
    args.insert(args.end(), {"-t", length});
  }
  args.insert(args.end(), {"-i", job.media.path.string()});
  // For a still with the range 2 to 5 the input is looped for 5 seconds, this drops the first 2
  // and the output limit below keeps 3. Cut to only 3 seconds on input, it would leave 1.
  if (!seek_input) args.insert(args.end(), {"-ss", ffmpeg_time(job.start)});
  args.insert(args.end(), {"-t", length, "-map", "0:v:0"});
  // The question mark makes the sound optional, so a silent input does not fail. GIF cannot hold
  // sound, so nothing is mapped for it.
  if (job.codec != Codec::Gif) args.insert(args.end(), {"-map", "0:a?"});

  std::vector<std::string> filters = build_scale_filters(job.width, job.burn_in, job.media.height);
  // The size correction goes in front so that burnt-in text is drawn on the final picture and not
  // scaled with it.
  if (auto even = even_size_filter(job)) filters.insert(filters.begin(), std::move(*even));
  switch (job.codec) {
    case Codec::H264:
    case Codec::Hevc:
      args.insert(args.end(), {"-c:v", job.codec == Codec::H264 ? "libx264" : "libx265", "-preset",
                               "medium", "-pix_fmt", "yuv420p", "-crf", decimal(job.crf), "-c:a",
                               "aac", "-movflags", "+faststart"});
      // ffmpeg tags HEVC in mp4 as hev1 by default, and some players open only hvc1.
      if (job.codec == Codec::Hevc) args.insert(args.end(), {"-tag:v", "hvc1"});
      break;
    case Codec::ProRes:
    case Codec::ProResAlpha: {
      std::uint8_t profile = job.prores_profile;
      // Alpha exists only in the 4444 profiles, 4 and up. A lower setting is raised to 4, and 5 is
      // kept.
      if (job.codec == Codec::ProResAlpha && profile < 5) profile = 4;
      // The pixel format follows the profile and not the codec, so a plain ProRes job with profile
      // 4 is also written as yuva444p10le.
      args.insert(args.end(), {"-c:v", "prores_ks", "-profile:v", decimal(profile), "-pix_fmt",
                               profile < 4 ? "yuv422p10le" : "yuva444p10le", "-c:a", "pcm_s16le"});
      break;
    }
    case Codec::Gif:
      // The rate is reduced after the burn-in, so frame numbers count source frames: from 24 to 12
      // fps about every second number remains. It is reduced before the palette, which is then
      // built only from frames the GIF keeps. The palette chain has to come last, as a filter
      // behind it would change colours already fitted to the palette.
      filters.push_back(fmt::format("fps={}", job.burn_in.gif_fps));
      if (auto color = gif_color_filter(job.media)) filters.push_back(std::move(*color));
      filters.push_back(gif_palette_chain(job.gif_quality));
      // Behind "-i" this is the GIF writer's option: 0 repeats without end and -1 plays once. It
      // is unrelated to the "-loop 1" that repeats a still input.
      args.insert(args.end(), {"-loop", job.gif_loop ? "0" : "-1"});
      break;
  }
  // All filters go into one "-vf", because ffmpeg uses only the last one given for a stream.
  if (!filters.empty()) args.insert(args.end(), {"-vf", join_filters(filters)});
  // encode_video_conversion has already created the file to be written, and without this switch
  // ffmpeg would ask or stop instead of replacing it.
  args.emplace_back(kFfmpegOverwrite);
  args.push_back(written.string());
  return args;
}

std::vector<std::string> build_sequence_ffmpeg_args(const ConversionJob& job, double framerate,
                                                    std::uint32_t start_number) {
  std::vector<std::string> all =
      build_ffmpeg_args(job, fs::path(), input_kind::Sequence{framerate, start_number});
  // Cuts off what the caller's own command line supplies: the progress arguments and the one
  // no-stats item in front, and the overwrite switch and the empty output path at the end. Adding
  // an item to ffmpeg_encode_prefix or to the ending means changing these counts.
  const std::size_t prefix = kFfmpegProgressArgs.size() + 1;
  return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(prefix), all.end() - 2);
}

// With both sides given the picture is fitted inside and padded to the exact size: 1920x800 into
// 1280x720 is scaled to 1280x533 and gets bars above and below. With one side the other follows
// the aspect, and with none no scaling is added. Burn-in comes after it, so the text keeps its
// size and place in the final picture.
std::vector<std::string> build_scale_filters(std::optional<std::uint32_t> width,
                                             const BurnIn& block, std::uint32_t source_height) {
  std::vector<std::string> items;
  if (width && block.height) {
    items.push_back(fmt::format(
        "scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2",
        *width, *block.height));
  } else if (width) {
    items.push_back(fmt::format("scale={}:-2:flags=lanczos", *width));
  } else if (block.height) {
    items.push_back(fmt::format("scale=-2:{}:flags=lanczos", *block.height));
  }
  std::vector<std::string> burn = build_burn_in_filters(block, source_height);
  items.insert(items.end(), std::make_move_iterator(burn.begin()),
               std::make_move_iterator(burn.end()));
  return items;
}

// Text is 4.5 percent of the chosen height, or of the source's when none is chosen, within 24 to
// 96: 1080 gives 48.6 and so 49, 480 gives 22 and is raised to 24, 2160 gives 97 and is lowered to
// 96.
std::uint32_t burn_in_font_size(const BurnIn& block, std::uint32_t source_height) {
  const double h = static_cast<double>(block.height.value_or(source_height));
  const double size = std::round(h * 0.045);
  if (size < 24.0) return 24;
  if (size > 96.0) return 96;
  return static_cast<std::uint32_t>(size);
}

std::vector<std::string> build_burn_in_filters(const BurnIn& block, std::uint32_t source_height) {
  std::vector<std::string> items;
  // Returns before the font lookup, so jobs without burn-in do not touch the file system here.
  if (!block.timecode && !block.frame_number) return items;
  const std::string font = drawtext_font_argument(burn_in_font_path());
  const std::uint32_t size = burn_in_font_size(block, source_height);
  if (block.timecode) {
    // Colons separate filter options, so those inside the timecode need a backslash. The text sits
    // at the lower right and the frame number at the lower left, so both can be shown together.
    items.push_back(fmt::format(
        "drawtext=fontfile='{}':timecode='00\\:00\\:00\\:00':rate={}:x=w-tw-24:y=h-th-24:"
        "fontcolor=white:fontsize={}:box=1:boxcolor=black@0.6",
        font, ffmpeg_rate(block.fps), size));
  }
  if (block.frame_number) {
    // Doubled braces are fmt's escape for single ones: with a start frame of 1001 ffmpeg receives
    // %{eif\:n+1001\:d}. Its n is 0 on the first frame the filter sees, so that frame shows 1001.
    items.push_back(fmt::format(
        "drawtext=fontfile='{}':text='%{{eif\\:n+{}\\:d}}':x=24:y=h-th-24:fontcolor=white:"
        "fontsize={}:box=1:boxcolor=black@0.6",
        font, block.start_frame, size));
  }
  return items;
}

// A rate of 0, a negative one, NaN or one above the limit gives the fallback, since
// validate_conversion_job would refuse a job that carried it.
double source_burn_in_rate(const MediaInfo& media, double fallback) {
  return media.fps > 0.0 && media.fps <= kMaxOutputFps ? media.fps : fallback;
}

const fs::path& burn_in_font_path() {
  // The first candidate that is a regular file wins. The language guarantees a single
  // initialization even with several threads, and the returned reference stays valid; a font
  // installed later is not noticed until restart. If none is found the last candidate is returned,
  // so the path is not empty and the failure shows up in ffmpeg.
  static const fs::path chosen = [] {
    for (std::string_view candidate : kBurnInFontCandidates) {
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return fs::path(candidate);
    }
    return fs::path(kBurnInFontCandidates.back());
  }();
  return chosen;
}

// A colon would end the option value, so "C:/a.ttf" becomes "C\:/a.ttf".
std::string drawtext_font_argument(const fs::path& font) {
  std::string out;
  for (char c : font.string()) {
    if (c == ':') out += '\\';
    out += c;
  }
  return out;
}

// An untagged 640x480 video gives in_color_matrix=bt601, iprimaries=bt709 and itrc=srgb, so its
// matrix is converted while its brightness curve is left as it was.
std::optional<std::string> gif_color_filter(const MediaInfo& media) {
  const std::optional<std::string_view> trc = gif_input_trc(media);
  if (!trc) return std::nullopt;
  // The colorspace filter reads only YUV and takes its matrix from its
  // options, so the input is first brought to full-range BT.709 YUV by the
  // scaler: from its tagged matrix and range, or from RGB. Left to ffmpeg,
  // an RGB input is converted with another matrix than the one named.
  return fmt::format(
      "scale=in_color_matrix={}:out_color_matrix=bt709:out_range=pc,format=yuv444p,"
      "colorspace=ispace=bt709:irange=pc:iprimaries={}:itrc={}:space=bt709:primaries=bt709:"
      "trc=srgb:range=pc:format=yuv444p",
      gif_input_matrix(media), gif_input_primaries(media.color_primaries), *trc);
}

Result<void> check_result_length(double requested, double produced, double produced_fps) {
  // The larger allowance applies, so the frame term takes over at low rates, where a few frames
  // last longer than the fixed time.
  const double tolerance = std::max(kLengthToleranceFrames / produced_fps, kLengthToleranceSeconds);
  if (std::abs(produced - requested) > tolerance) {
    return fail(fmt::format(fmt::runtime(ct::kLengthCheckFailed),
                            fmt::arg("requested", text::format_fixed(requested, 3)),
                            fmt::arg("produced", text::format_fixed(produced, 3))));
  }
  return ok();
}

std::optional<std::string> tool_write_failure(std::string_view log, const fs::path& folder) {
  // The C library's texts for ENOSPC and EDQUOT, as tools print them.
  for (std::string_view full : {"No space left on device", "Disk quota exceeded"}) {
    if (log.find(full) != std::string_view::npos) {
      return fmt::format("{}{}", ct::kDiskFullPrefix, paths::to_text(folder));
    }
  }
  return std::nullopt;
}

Result<EncodedConversion> encode_video_conversion(const tools::ToolPaths& tools,
                                                  const ConversionJob& job,
                                                  const CancelFlag& cancel,
                                                  const ProgressSender& sender,
                                                  std::string_view label) {
  if (auto valid = validate_conversion_job(job); !valid) return fail(std::move(valid).error());
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  // A bare file name has no parent and is refused, because the temporary file needs a named folder
  // to be created in.
  if (paths::parent(job.output).empty()) return fail(std::string(ct::kNoOutputFolder));
  // ffmpeg reads a relative name holding ":" as a protocol ("x:y/sx/...").
  Result<fs::path> folder = paths::absolute_cli_path(paths::parent(job.output));
  if (!folder) return fail(std::move(folder).error());

  // Created in the output's own folder so that publishing does not have to move data between file
  // systems. The extension matters as well: the arguments name no container format, so ffmpeg
  // chooses it from the file name.
  Result<file_ops::HeldTempFile> made = file_ops::create_held_temp_file(
      *folder, kEncodeTempPrefix, fmt::format(".{}", container_extension(job.codec)));
  if (!made) return fail(std::move(made).error());
  // From here on the handle removes the file on every way out but a publish.
  TempFile temporary(std::move(*made));

  emit_stage(sender, label);
  const std::vector<std::string> args =
      build_ffmpeg_args(job, temporary.path(), input_kind::File{});
  const double requested = job.end - job.start;
  auto encoded = run_tool_streaming_limited(tools.ffmpeg, args, {}, cancel, requested, sender,
                                            work_time_limit(requested));
  // A full disk is reported with the folder's name in place of the tool's long log; any other
  // failure keeps the tool's text.
  if (!encoded) return fail(tool_write_failure(encoded.error(), *folder).value_or(encoded.error()));
  // ffmpeg can log a failed write and still end as successful, so the log of a good run is
  // searched too.
  if (auto full = tool_write_failure(encoded->stderr_bytes, *folder)) return fail(std::move(*full));
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));

  emit_stage_text(sender, fmt::format("{}{}", label, ct::kStageCheckSuffix));
  // The handle moves along with the result, so the file is kept for the check; the folder can be
  // moved only now because the failure texts above still used it.
  return EncodedConversion{std::move(temporary), std::move(*folder), job.output, job.free_name,
                           requested};
}

Result<fs::path> check_video_conversion(const tools::ToolPaths& tools, EncodedConversion encoded,
                                        const CancelFlag& cancel) {
  // Taken into a local so that each early return below drops the handle and with it the file.
  TempFile temporary = std::move(encoded.temporary);
  Result<MediaInfo> produced = probe_media(tools.ffprobe, temporary.path(), cancel);
  if (!produced) return fail(std::move(produced).error());
  // Compares with the length asked for, not the source's, which catches an encode that stopped
  // early although ffmpeg reported success.
  if (auto length = check_result_length(encoded.requested, produced->duration, produced->fps);
      !length) {
    return fail(std::move(length).error());
  }

  if (encoded.free_name) {
    auto placed =
        publish_file_numbered(std::move(temporary), encoded.folder, *encoded.free_name, cancel);
    if (!placed) return fail(fmt::format("{}{}", ct::kPublishFailedPrefix, placed.error()));
    // Returns the name actually used, which may differ from the job's output when that one was
    // taken.
    return std::move(*placed);
  }
  PublishResult published = publish_file(std::move(temporary), encoded.output, cancel);
  if (!published) return fail(fmt::format("{}{}", ct::kPublishFailedPrefix, published.error()));
  return encoded.output;
}

// Runs both halves in a row on the calling thread; a failed encode is returned before anything is
// probed.
Result<fs::path> run_video_conversion(const tools::ToolPaths& tools, const ConversionJob& job,
                                      const CancelFlag& cancel, const ProgressSender& sender,
                                      std::string_view label) {
  Result<EncodedConversion> encoded = encode_video_conversion(tools, job, cancel, sender, label);
  if (!encoded) return fail(std::move(encoded).error());
  return check_video_conversion(tools, std::move(*encoded), cancel);
}

Result<fs::path> run_video_conversion_labeled(const tools::ToolPaths& tools,
                                              const ConversionJob& job, const CancelFlag& cancel,
                                              const ProgressSender& sender) {
  return run_video_conversion(tools, job, cancel, sender,
                              job.codec == Codec::Gif ? ct::kStageGif : ct::kStageVideo);
}

}  // namespace velk::pipeline
