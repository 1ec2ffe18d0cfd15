/*
 * Turns a video link into checked, editor-friendly files. download_reference_video runs yt-dlp
 * into a staging folder, passes what it left through check_one_entry, and publishes the folder
 * last, so a failed step publishes nothing. For video, one ffprobe tree drives the choice between
 * keeping, remuxing and re-encoding, and a converted file is probed again before it replaces the
 * download. The segment export builds on this: it downloads into a work folder, works out where
 * the range lies in that file and hands it to the conversion engine. Errors travel up as Result
 * values, and the same cancel flag is passed down to the tool runs.
 */
#include "downloads/download.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/file_ops.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "downloads/reference_link.hpp"
#include "downloads/ytdlp.hpp"
#include "engine/file_publish.hpp"
#include "engine/probe.hpp"

namespace velk::downloads {

namespace {

namespace fs = std::filesystem;
namespace msg = download_text;

// Time and output limits of the two short tool runs, the protocol list and the probe. The
// streaming runs of yt-dlp and ffmpeg are given none of these.
constexpr std::chrono::seconds kProtocolsTimeLimit{5};
constexpr std::size_t kProtocolsOutputLimit = 262144;
constexpr std::chrono::seconds kProbeTimeLimit{15};
constexpr std::size_t kProbeOutputLimit = 1048576;
constexpr std::string_view kCompatibleName = "compatible.mp4";
constexpr std::string_view kDownloadFolder = "download";

// Accepts null and non-object values, so lookups can be nested, as in member(member(&probe,
// "format"), "duration"), and a gap at any level simply gives null.
const json::Value* member(const json::Value* v, std::string_view key) {
  return v != nullptr && v->is_object() ? v->find(key) : nullptr;
}

bool text_is(const json::Value* v, std::string_view want) {
  return v != nullptr && v->is_string() && v->text() == want;
}

// A non-negative JSON integer that fits 64 bits.
std::optional<std::uint64_t> whole(const json::Value* v) {
  if (v == nullptr || v->kind != json::Kind::Integer || v->negative()) return std::nullopt;
  // The check has to come before the cast, which would otherwise wrap a larger magnitude into a
  // plausible small number.
  if (v->magnitude() > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(v->magnitude());
}

const json::Value* streams_of(const json::Value& probe) {
  const json::Value* s = member(&probe, "streams");
  return s != nullptr && s->is_array() ? s : nullptr;
}

// Decides whether the video can be copied as it is. A quality that is not a number sets no height
// limit, and a missing height passes. With "720", a stream 1080 high fails and is scaled down,
// while one 480 high passes. `video` must be an object, which download_video_stream ensures for
// what it returns.
bool video_ok(const json::Value& video, std::string_view quality) {
  if (!text_is(video.find("codec_name"), "h264") || !text_is(video.find("pix_fmt"), "yuv420p")) {
    return false;
  }
  auto limit = text::parse_whole_u32(quality);
  auto height = whole(video.find("height"));
  return !(limit && height && *height > *limit);
}

// Wants both the file name and the probed format to say MP4, so an MP4 under another extension is
// still remuxed to get its new name.
bool container_ok(const fs::path& file, const json::Value& probe) {
  if (paths::extension(file) != "mp4") return false;
  const json::Value* name = member(member(&probe, "format"), "format_name");
  return name != nullptr && name->is_string() && format_list_has_mp4(name->text());
}

// Used only as the total for the conversion's progress, so a missing length is no error here.
std::optional<double> probe_format_duration(const json::Value& probe) {
  const json::Value* d = member(member(&probe, "format"), "duration");
  if (d == nullptr || !d->is_string()) return std::nullopt;
  return text::parse_decimal(d->text());
}

std::optional<std::string> pick_duration_text(const json::Value& probe, const json::Value* audio,
                                              const json::Value* video) {
  // The container's length comes first, then the audio's, then the video's. The first one that is
  // a string is taken even if it does not parse, and the caller then fails with kNoDuration.
  for (const json::Value* d : {member(member(&probe, "format"), "duration"),
                               member(audio, "duration"), member(video, "duration")}) {
    if (d != nullptr && d->is_string()) return std::string(d->text());
  }
  return std::nullopt;
}

// Reads ffprobe's fraction, for example "30000/1001" for about 29.97. Whatever is missing,
// malformed, infinite or not positive becomes 24, so callers can divide by the result.
double frame_rate_of(const json::Value* video) {
  const json::Value* rate = member(video, "avg_frame_rate");
  if (rate == nullptr || !rate->is_string()) return 24.0;
  const std::size_t slash = rate->text().find('/');
  if (slash == std::string::npos) return 24.0;
  auto q = parse_frame_rate(std::string_view(rate->text()).substr(0, slash),
                            std::string_view(rate->text()).substr(slash + 1));
  return q && std::isfinite(*q) && *q > 0.0 ? *q : 24.0;
}

// The extension after the last "." of a name with a "." past its first byte.
std::string_view name_extension(std::string_view name) {
  // A leading dot does not start an extension: "clip.mp4.part" gives "part", but ".part" gives an
  // empty text.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::vector<std::string> https_check_args() { return {"-hide_banner", "-protocols"}; }

// Run only for range downloads, before yt-dlp starts, so an ffmpeg without HTTPS input is reported
// with its own message rather than as a failed download.
Result<void> check_https_input(const fs::path& ffmpeg, const CancelFlag& cancel) {
  auto run =
      run_tool(ffmpeg, https_check_args(), cancel, kProtocolsTimeLimit, kProtocolsOutputLimit);
  if (!run) return fail(std::move(run).error());
  if (!ffmpeg_lists_https_input(text::lossy_utf8(run->stdout_bytes))) {
    return fail(std::string(msg::kNoHttps));
  }
  return ok();
}

// A snapshot of a folder's entries (renames inside it come later).
Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(platform::os_error_text(ec));
    out.push_back(it->path());
  }
  // When increment fails, the iterator becomes the end iterator and the loop stops before its
  // inner check. Without this line a half-read folder would pass as a complete one.
  if (ec) return fail(platform::os_error_text(ec));
  return out;
}

Result<void> check_one_entry(const tools::ToolPaths& tools, const fs::path& entry,
                             std::string_view quality, const std::optional<DownloadRange>& range,
                             bool low_thread, const CancelFlag& cancel,
                             const ProgressSender& progress) {
  // A ".part" file is yt-dlp's unfinished output, so one such entry fails the whole download even
  // if other files are complete.
  if (name_extension(paths::file_name(entry)) == "part") return fail(std::string(msg::kPartLeft));
  // The final check reads the probe already made of the same bytes: the one of a file kept as
  // it is, or the verification of its re-encode.
  Result<DownloadCheck> checked = fail(std::string());
  if (quality != "bestaudio") {
    auto probe = run_ffprobe_json(tools.ffprobe, entry, cancel);
    if (!probe) return fail(std::move(probe).error());
    const json::Value* video = download_video_stream(*probe);
    if (video == nullptr) return fail(std::string(msg::kNoVideoStream));
    auto made = make_download_compatible_checked(tools, entry, *probe, *video, quality, low_thread,
                                                 cancel, progress);
    if (!made) return fail(std::move(made).error());
    checked = made->check ? *made->check : check_probed_compatibility(made->path, *probe, quality);
  } else {
    // Audio has no conversion step: yt-dlp was already told to extract an MP3, so the file is only
    // verified.
    checked = check_download_compatibility(tools.ffprobe, entry, quality, cancel);
  }
  if (!checked) return fail(std::move(checked).error());
  if (range) {
    const double expected = range->end - range->start;
    // The length may be off by two frames or a quarter second, whichever is more. At 24 fps two
    // frames are 0.083 s, so 0.25 applies; at 5 fps they are 0.4 s. For the range 10 to 20 at 24
    // fps, 10.2 s passes and 10.3 s fails.
    if (std::fabs(checked->duration - expected) > std::max(2.0 / checked->fps, 0.25)) {
      return fail(std::string(msg::kRangeLengthPrefix) + text::format_fixed(checked->duration, 3) +
                  "/" + text::format_fixed(expected, 3) + std::string(msg::kSeconds));
    }
  }
  return ok();
}

// Puts the verified `compatible` at `target` and then removes `original`
// (when they differ), so the download is never lost before its replacement
// is in place.
Result<void> replace_download(const fs::path& original, const fs::path& compatible,
                              const fs::path& target, const CancelFlag& cancel) {
  // The paths are equal when the download was already named ".mp4", and its own presence must then
  // not count as a taken name. For "clip.webm" the target is "clip.mp4", which has to be free.
  const bool same = paths::equal_components(original, target);
  if (!same && file_ops::exists_nofollow(target)) return fail(std::string(msg::kNameTaken));
  // The last point where a cancellation leaves the folder unchanged; after it, files are moved.
  if (cancel.is_set()) return fail(std::string(msg::kCancelled));
  if (same) {
    std::error_code ec;
    fs::rename(compatible, target, ec);  // replaces the original in one step
    if (ec) return fail(platform::os_error_text(ec));
    return ok();
  }
  // The name can be taken between the earlier check and this move, so the move itself refuses to
  // overwrite and EEXIST gives the same message as that check.
  if (int err = file_ops::move_no_replace(compatible, target); err != 0) {
    return fail(err == EEXIST ? std::string(msg::kNameTaken) : platform::os_error_text(err));
  }
  std::error_code ec;
  // The original goes only after the move has succeeded. If removing it fails, the error is
  // returned although the new file is already at the target.
  fs::remove(original, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return ok();
}

}  // namespace

bool valid_download_range(double start, double end) {
  // The end needs no sign check, since it must exceed a start that is at least zero. The isfinite
  // calls reject NaN and infinity.
  return std::isfinite(start) && start >= 0.0 && std::isfinite(end) && start < end;
}

std::optional<std::string> download_format_selector(std::string_view quality) {
  if (quality == "bestvideo") return std::string("bv[ext=mp4][vcodec^=avc1]/bv");
  if (quality == "bestaudio") return std::string("ba/b");
  // yt-dlp tries the choices between slashes from left to right, and "+" joins a video and an
  // audio stream. H.264 with AAC in MP4 comes first because it needs the least conversion; plain
  // "bv+ba" and "b" follow.
  std::string f;
  std::string t;
  if (quality != "best") {
    if (quality != "1080" && quality != "720" && quality != "480" && quality != "360") {
      return std::nullopt;
    }
    // "720" puts "[height<=720]" on each video choice. The tail then asks for the worst formats
    // without a limit, so a video offered only in greater heights still downloads, and the
    // compatibility step scales it down.
    f = "[height<=" + std::string(quality) + "]";
    t = "/wv[ext=mp4][vcodec^=avc1]+wa[ext=m4a][acodec^=mp4a]/w[ext=mp4][vcodec^=avc1]/wv+wa/w";
  }
  return "bv[ext=mp4][vcodec^=avc1]" + f + "+ba[ext=m4a][acodec^=mp4a]/b[ext=mp4][vcodec^=avc1]" +
         f + "[acodec^=mp4a]/bv" + f + "+ba/b" + f + t;
}

bool ffmpeg_lists_https_input(std::string_view out) {
  const std::size_t input = out.find("Input:");
  if (input == std::string_view::npos) return false;
  std::string_view rest = out.substr(input + 6);
  // npos is the largest size_t, so the minimum is the nearer marker, or npos when neither follows
  // and the rest of the text is the input list.
  const std::size_t stop = std::min(rest.find("Input:"), rest.find("Output:"));
  if (stop != std::string_view::npos) rest = rest.substr(0, stop);
  // Compares whole words, so a longer protocol name that merely contains "https" does not match.
  for (std::string_view word : text::split_whitespace(rest)) {
    if (word == "https") return true;
  }
  return false;
}

std::vector<std::string> ytdlp_download_args(std::vector<std::string> args,
                                             std::string_view quality, const fs::path& ffmpeg,
                                             std::uint64_t playlist_item, bool low_thread,
                                             const fs::path& staging,
                                             const std::optional<DownloadRange>& range,
                                             std::string_view link) {
  auto push = [&args](std::initializer_list<std::string_view> items) {
    for (std::string_view a : items) args.emplace_back(a);
  };
  push({"--no-playlist", "--no-warnings", "--newline", "--progress-template", kProgressTemplate,
        "--no-mtime", "--restrict-filenames", "--socket-timeout", "20", "--retries", "2",
        "--format"});
  // The empty fallback is not reached from download_reference_video, which rejects a quality
  // without a selector before it builds the arguments.
  args.push_back(download_format_selector(quality).value_or(""));
  args.emplace_back("--ffmpeg-location");
  args.push_back(paths::to_text(ffmpeg));
  if (quality == "bestvideo") push({"--check-formats"});
  if (quality == "bestaudio") {
    push({"--extract-audio", "--audio-format", "mp3"});
  } else {
    push({"--merge-output-format", "mp4", "--no-keep-video"});
  }
  args.emplace_back("--playlist-items");
  args.push_back(std::to_string(playlist_item));
  if (low_thread) {
    // The "ffmpeg_i" options go before ffmpeg's input and the "ffmpeg_o" ones before its output,
    // so reading and writing are both limited. The last pair covers the merging and extraction
    // that follow the download.
    push({"--downloader-args", "ffmpeg_i:-threads 1", "--downloader-args",
          "ffmpeg_o:-threads 1 -filter_threads 1", "--postprocessor-args",
          "ffmpeg:-threads 1 -filter_threads 1"});
  }
  args.emplace_back("--output");
  args.push_back(paths::to_text(staging / std::string(kNameTemplate)));
  if (range) {
    args.emplace_back("--download-sections");
    // The star marks a time range rather than a chapter name: 12.5 to 20 becomes
    // "*12.500000-20.000000".
    args.push_back("*" + text::format_fixed(range->start, 6) + "-" +
                   text::format_fixed(range->end, 6));
    // Without this, cuts could fall on nearby keyframes and the result could miss the length that
    // check_one_entry expects.
    args.emplace_back("--force-keyframes-at-cuts");
  }
  // Ends the options, so a link that starts with "-" is still read as a link.
  args.emplace_back("--");
  args.emplace_back(link);
  return args;
}

Result<json::Document> run_ffprobe_json(const fs::path& ffprobe, const fs::path& file,
                                        const CancelFlag& cancel) {
  auto run = run_tool(
      ffprobe,
      {"-v", "error", "-show_streams", "-show_format", "-of", "json", paths::to_text(file)}, cancel,
      kProbeTimeLimit, kProbeOutputLimit);
  if (!run) return fail(std::move(run).error());
  return json::parse(run->stdout_bytes);
}

// The returned pointer leads into `probe`, which must outlive it. A stream without a disposition
// counts as real video; only an explicit attached_pic of 1 is skipped.
const json::Value* download_video_stream(const json::Value& probe) {
  const json::Value* streams = streams_of(probe);
  if (streams == nullptr) return nullptr;
  for (const json::Value& s : streams->items()) {
    if (!text_is(member(&s, "codec_type"), "video")) continue;
    auto cover = whole(member(member(&s, "disposition"), "attached_pic"));
    if (cover && *cover == 1) continue;
    return &s;
  }
  return nullptr;
}

const json::Value* download_audio_stream(const json::Value& probe) {
  const json::Value* streams = streams_of(probe);
  if (streams == nullptr) return nullptr;
  for (const json::Value& s : streams->items()) {
    if (text_is(member(&s, "codec_type"), "audio")) return &s;
  }
  return nullptr;
}

// A missing channel count fails too. Six-channel AAC, for example, is refused here and then
// encoded to stereo at 48000 Hz by compatible_ffmpeg_args.
bool audio_is_compatible(const json::Value& stream) {
  if (!text_is(member(&stream, "codec_name"), "aac") || !text_is(member(&stream, "profile"), "LC"))
    return false;
  auto channels = whole(member(&stream, "channels"));
  if (!channels || *channels > 2) return false;
  const json::Value* rate = member(&stream, "sample_rate");
  return text_is(rate, "44100") || text_is(rate, "48000");
}

bool format_list_has_mp4(std::string_view names) {
  while (true) {
    const std::size_t comma = names.find(',');
    // With no comma left, substr takes the whole remainder, so the last item is compared before
    // the loop ends. "mov,mp4,m4a" matches on the second pass, and an empty list gives false after
    // one.
    if (names.substr(0, comma) == "mp4") return true;
    if (comma == std::string_view::npos) return false;
    names.remove_prefix(comma + 1);
  }
}

Result<DownloadCheck> check_download_compatibility(const fs::path& ffprobe, const fs::path& file,
                                                   std::string_view quality,
                                                   const CancelFlag& cancel) {
  auto probe = run_ffprobe_json(ffprobe, file, cancel);
  if (!probe) return fail(std::move(probe).error());
  return check_probed_compatibility(file, *probe, quality);
}

Result<DownloadCheck> check_probed_compatibility(const fs::path& file, const json::Value& probe,
                                                 std::string_view quality) {
  if (streams_of(probe) == nullptr) return fail(std::string(msg::kNoStreams));
  const json::Value* audio = download_audio_stream(probe);
  const json::Value* video = download_video_stream(probe);
  if (quality == "bestaudio") {
    // Cover art inside an MP3 does not count as video here, because download_video_stream skips
    // attached pictures.
    if (audio == nullptr || !text_is(member(audio, "codec_name"), "mp3") || video != nullptr) {
      return fail(std::string(msg::kBadMp3));
    }
  } else {
    if (video == nullptr || (quality == "bestvideo" && audio != nullptr)) {
      return fail(std::string(msg::kWrongStreams));
    }
    const bool audio_ok = audio == nullptr || audio_is_compatible(*audio);
    // The "avc1" tag is required as well as the codec, so H.264 stored under another tag fails
    // here and is retagged by a remux in the conversion step.
    if (!text_is(member(video, "codec_name"), "h264") ||
        !text_is(member(video, "pix_fmt"), "yuv420p") || !audio_ok ||
        !text_is(member(video, "codec_tag_string"), "avc1") || !container_ok(file, probe)) {
      return fail(std::string(msg::kNotCompatible));
    }
  }
  auto duration_text = pick_duration_text(probe, audio, video);
  std::optional<double> duration;
  if (duration_text) duration = text::parse_decimal(*duration_text);
  // A length that is missing, unparsable, infinite or not positive is an error, so a DownloadCheck
  // always carries a positive one.
  if (!duration || !std::isfinite(*duration) || *duration <= 0.0) {
    return fail(std::string(msg::kNoDuration));
  }
  return DownloadCheck{*duration, video != nullptr ? frame_rate_of(video) : 24.0};
}

std::vector<std::string> compatible_ffmpeg_args(const CompatiblePlan& plan, const fs::path& input,
                                                const fs::path& output) {
  std::vector<std::string> args;
  auto push = [&args](std::initializer_list<std::string_view> items) {
    for (std::string_view a : items) args.emplace_back(a);
  };
  // ffmpeg applies options to the next file named, so the thread limit before "-i" governs
  // decoding and the later one, before the output, governs encoding.
  if (plan.low_thread) push({"-threads", "1", "-filter_threads", "1"});
  push({"-hide_banner", "-nostdin", "-v", "warning", "-progress", "pipe:1", "-nostats", "-i"});
  args.push_back(paths::to_text(input));
  args.emplace_back("-map");
  // The video is picked by its absolute stream index, since the first video stream may be a cover
  // picture. The audio's "0:a:0" below is the same first audio stream that download_audio_stream
  // inspects.
  args.push_back("0:" + std::to_string(plan.video_index));
  push({"-map_metadata", "-1", "-map_chapters", "-1"});
  if (plan.remux) {
    push({"-c:v", "copy"});
  } else {
    // The yuv420p format halves both dimensions for colour, so odd sizes are padded up to even
    // ones: a width of 853 becomes ceil(853/2)*2 = 854.
    std::string filter = "pad=ceil(iw/2)*2:ceil(ih/2)*2,format=yuv420p";
    // The -2 keeps the proportions with an even width: 1920x1080 limited to 720 becomes 1280x720.
    // Scaling comes before the padding, so an odd height is evened out too.
    if (plan.max_height) filter = "scale=-2:" + std::to_string(*plan.max_height) + "," + filter;
    push({"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-vf"});
    args.push_back(std::move(filter));
    push({"-pix_fmt", "yuv420p"});
  }
  if (plan.low_thread) push({"-threads", "1"});
  if (plan.audio) {
    push({"-map", "0:a:0", "-c:a"});
    if (plan.audio_copy) {
      push({"copy"});
    } else {
      push({"aac", "-profile:a", "aac_low", "-b:a", "192k", "-ac", "2", "-ar", "48000"});
    }
  } else {
    push({"-an"});
  }
  // The tag is what check_probed_compatibility looks for, also after a plain copy. The faststart
  // flag moves the index to the front, so playback can begin before the whole file is read.
  push({"-tag:v", "avc1", "-movflags", "+faststart", "-f", "mp4"});
  args.push_back(paths::to_text(output));
  return args;
}

Result<fs::path> make_download_compatible(const tools::ToolPaths& tools, const fs::path& file,
                                          const json::Value& probe, const json::Value& video_stream,
                                          std::string_view quality, bool low_thread,
                                          const CancelFlag& cancel,
                                          const ProgressSender& progress) {
  auto made = make_download_compatible_checked(tools, file, probe, video_stream, quality,
                                               low_thread, cancel, progress);
  if (!made) return fail(std::move(made).error());
  // The check of the re-encode is dropped; callers that need the duration or frame rate use the
  // checked form.
  return std::move(made->path);
}

Result<CompatibleFile> make_download_compatible_checked(
    const tools::ToolPaths& tools, const fs::path& file, const json::Value& probe,
    const json::Value& video_stream, std::string_view quality, bool low_thread,
    const CancelFlag& cancel, const ProgressSender& progress) {
  const json::Value* audio = download_audio_stream(probe);
  const bool audio_ok = audio == nullptr || audio_is_compatible(*audio);
  const bool v_ok = video_ok(video_stream, quality);
  const bool video_only_with_audio = quality == "bestvideo" && audio != nullptr;
  // The file is kept only if the container, video, tag and audio all fit. A good H.264 stream in
  // an MKV, for example, still goes on to the remux.
  if (container_ok(file, probe) && v_ok && text_is(video_stream.find("codec_tag_string"), "avc1") &&
      audio_ok && !video_only_with_audio) {
    return CompatibleFile{file, std::nullopt};
  }
  emit_stage(progress, v_ok ? msg::kStageRemux : msg::kStageReencode);
  const fs::path folder = paths::parent(file);
  if (folder.empty()) return fail(std::string(msg::kNoFolder));
  // Created beside the file so that the final rename stays on one file system and never turns into
  // a copy.
  auto temp = file_ops::TempDir::create(folder, kCompatiblePrefix);
  if (!temp) return fail(std::move(temp).error());
  auto index = whole(video_stream.find("index"));
  if (!index) return fail(std::string(msg::kNoStreamIndex));

  CompatiblePlan plan;
  plan.video_index = *index;
  plan.remux = v_ok;
  plan.low_thread = low_thread;
  plan.audio = audio != nullptr && quality != "bestvideo";
  // Also true when there is no audio, which does no harm because plan.audio is then false and the
  // copy flag is not read.
  plan.audio_copy = audio_ok;
  auto limit = text::parse_whole_u32(quality);
  auto height = whole(video_stream.find("height"));
  // Set only when the video is taller than the limit, so a smaller one is never enlarged.
  if (limit && height && *height > *limit) plan.max_height = *limit;
  const fs::path compatible = temp->path() / std::string(kCompatibleName);
  auto run = run_tool_streaming(tools.ffmpeg, compatible_ffmpeg_args(plan, file, compatible), {},
                                cancel, probe_format_duration(probe), progress);
  if (!run) return fail(std::move(run).error());
  // The new file is verified while still in the temporary folder, so a bad conversion never
  // touches the download.
  auto checked = check_download_compatibility(tools.ffprobe, compatible, quality, cancel);
  if (!checked) return fail(std::move(checked).error());
  fs::path target = file;
  target.replace_extension("mp4");
  if (auto placed = replace_download(file, compatible, target, cancel); !placed) {
    return fail(placed.error());
  }
  return CompatibleFile{std::move(target), *checked};
}

Result<fs::path> download_reference_video(const tools::ToolPaths& tools, std::string_view link,
                                          std::string_view quality, const fs::path& output_folder,
                                          const std::optional<DownloadRange>& range,
                                          bool low_thread, const CancelFlag& cancel,
                                          const ProgressSender& progress) {
  // The link, range, HTTPS support and quality are settled before yt-dlp is looked up or a folder
  // is made, so a bad request fails early and leaves nothing to clean up.
  auto reference = parse_reference_link(link);
  if (!reference) return fail(std::move(reference).error());
  if (range) {
    emit_stage(progress, msg::kStageRange);
    if (!valid_download_range(range->start, range->end)) return fail(std::string(msg::kBadRange));
    if (auto https = check_https_input(tools.ffmpeg, cancel); !https) return fail(https.error());
  } else {
    emit_stage(progress, msg::kStageWhole);
  }
  if (!download_format_selector(quality)) return fail(std::string(msg::kBadQuality));
  auto tool = resolve_ytdlp(cancel);
  if (!tool) return fail(std::move(tool).error());
  auto staging = create_staging_folder(output_folder);
  if (!staging) return fail(std::move(staging).error());

  auto args =
      ytdlp_download_args(ytdlp_base_args(*tool, cancel), quality, tools.ffmpeg,
                          reference->playlist_item, low_thread, staging->path(), range, link);
  auto run = run_tool_streaming(tool->path, args, {}, cancel, std::nullopt, progress);
  if (!run) return fail(classify_ytdlp_error(run.error()));
  emit_stage(progress, msg::kStageCheck);
  // The compatibility step renames files in the folder: walk a snapshot.
  auto listing = list_folder(staging->path());
  if (!listing) return fail(std::move(listing).error());
  if (listing->empty()) return fail(std::string(msg::kNothingDownloaded));
  // Every entry has to pass; the first failure ends the download and the staging folder is not
  // published.
  for (const fs::path& entry : *listing) {
    if (auto checked = check_one_entry(tools, entry, quality, range, low_thread, cancel, progress);
        !checked) {
      return fail(checked.error());
    }
  }
  return publish_staging_folder(std::move(*staging), output_folder);
}

std::optional<fs::path> find_downloaded_file(const std::vector<fs::path>& listing) {
  for (const fs::path& entry : listing) {
    if (!file_ops::is_regular_nofollow(entry)) continue;
    const std::string ext = paths::extension(entry);
    if (ext == "mp4" || ext == "mkv" || ext == "webm") return entry;
  }
  return std::nullopt;
}

Result<fs::path> download_segment_and_convert(const tools::ToolPaths& tools, std::string_view link,
                                              const metadata::Metadata& metadata, double start,
                                              double end, const fs::path& output,
                                              const SegmentEncode& encode, const CancelFlag& cancel,
                                              const ProgressSender& progress) {
  auto reference = parse_reference_link(link);
  if (!reference) return fail(std::move(reference).error());
  if (!valid_download_range(start, end)) return fail(std::string(msg::kBadExportRange));
  // Checked before any download, so a taken output name does not cost a long transfer.
  if (file_ops::exists_nofollow(output)) return fail(std::string(msg::kOutputExists));
  if (metadata.duration) {
    const double d = *metadata.duration;
    if (!std::isfinite(d) || d <= 0.0) return fail(std::string(msg::kBadDuration));
    // Allows one millisecond for rounding: with a length of 60 s, an end of 60.0005 passes and
    // 60.002 fails.
    if (end > d + 0.001) {
      return fail(std::string(msg::kEndPastPrefix) + text::format_fixed(d, 3) +
                  std::string(msg::kEndPastSuffix));
    }
  }
  const fs::path parent = paths::parent(output);
  if (parent.empty()) return fail(std::string(msg::kNoOutputFolder));
  auto work = file_ops::TempDir::create(parent, kReferenceWorkPrefix);
  if (!work) return fail(std::move(work).error());
  // A folder that does not exist yet, as publishing requires. A failed range attempt never creates
  // it, so the second attempt can use the same path.
  const fs::path download = work->path() / std::string(kDownloadFolder);

  double offset = 0.0;
  auto got = download_reference_video(tools, link, "1080", download, DownloadRange{start, end},
                                      false, cancel, progress);
  if (!got) {
    // A cancelled range download must not start the much longer download of the whole video.
    if (cancel.is_set()) return fail(std::move(got).error());
    progress.send(event::Log{std::string(msg::kFallbackLog) + got.error()});
    got = download_reference_video(tools, link, "1080", download, std::nullopt, false, cancel,
                                   progress);
    if (!got) return fail(std::move(got).error());
    // The whole video keeps its own time line, so the segment begins at `start`; a range download
    // begins at 0.
    offset = start;
  }
  auto listing = list_folder(download);
  if (!listing) return fail(std::move(listing).error());
  auto file = find_downloaded_file(*listing);
  if (!file) return fail(std::string(msg::kNotFound));
  auto media = probe_media(tools.ffprobe, *file, cancel);
  if (!media) return fail(std::move(media).error());
  // Taken before the media is moved into the job below.
  const double d = media->duration;
  // This is the end position within the downloaded file, not just the segment's length. For 30 to
  // 40 it is 10 + 0 = 10 after a range download and 10 + 30 = 40 in the whole video.
  const double length = (end - start) + offset;
  if (length > d + std::max(2.0 / media->fps, 0.25)) return fail(std::string(msg::kTooShort));

  // The end is clamped to the file: if 10 s were wanted and 9.9 s arrived, the tolerance above
  // lets it pass and the job ends at 9.9.
  const pipeline::ConversionJob job = pipeline::conversion_job(
      std::move(*media), output, encode, offset, std::isnan(length) ? d : std::min(length, d));
  return pipeline::run_video_conversion_labeled(tools, job, cancel, progress);
}

Result<fs::path> export_link_segment(const tools::ToolPaths& tools, std::string_view link,
                                     double start, double end, const fs::path& output,
                                     const SegmentEncode& encode, const CancelFlag& cancel,
                                     const ProgressSender& progress) {
  // These checks come before the metadata is fetched, so a bad request causes no network work.
  // download_segment_and_convert repeats them because it can be called on its own and the output
  // may appear in the meantime.
  auto reference = parse_reference_link(link);
  if (!reference) return fail(std::move(reference).error());
  if (!valid_download_range(start, end)) return fail(std::string(msg::kBadExportRange));
  if (file_ops::exists_nofollow(output)) return fail(std::string(msg::kOutputExists));
  auto metadata = fetch_reference_metadata(link, cancel, progress);
  if (!metadata) return fail(std::move(metadata).error());
  return download_segment_and_convert(tools, link, *metadata, start, end, output, encode, cancel,
                                      progress);
}

}  // namespace velk::downloads
