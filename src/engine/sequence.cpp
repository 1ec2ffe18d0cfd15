/*
 * Works out which files form a numbered image sequence from one file name, and turns sequences
 * into videos and videos into numbered frames by building ffmpeg and ffprobe argument lists.
 * Detection picks one digit run in the name; the text around it and its width then filter a folder
 * listing into members ordered by number. The encode repeats that choice on the first member to
 * build ffmpeg's input pattern, so both steps have to share the same digit rule. An encode
 * measures the first frame, checks the job, then renders; a batch hands each sequence to a runner
 * supplied by the caller. An extraction writes into a staging folder and publishes it last.
 */
#include "engine/sequence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "base/unicode_rules.hpp"
#include "engine/file_publish.hpp"
#include "engine/grid.hpp"

namespace velk::sequence {

namespace {

namespace st = sequence_text;

// A file name split at its last dot; a name without a dot, or whose only
// dot is its first character, has no extension and is all stem.
struct NameParts {
  // Both parts are views into the string given to split_name, so that string has to outlive them.
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// "shot.1001.exr" gives stem "shot.1001" and extension "exr". A trailing dot, as in "shot.", gives
// an extension that is present but empty, which is not the same as having none.
NameParts split_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An ASCII letter, or a non-ASCII alphabetic character beginning at `at`.
bool starts_with_letter(std::string_view s, std::size_t at) {
  // Reached when the underscore is the last character of the stem, as in "render_0001_"; with no
  // letter after it the underscore rule does not apply.
  if (at >= s.size()) return false;
  const auto c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Four bytes is the longest UTF-8 encoding, so this window holds the whole first character. It
  // may cut a later one short, but only the front code point is looked at.
  const std::u32string cps = text::to_utf32(s.substr(at, std::min<std::size_t>(4, s.size() - at)));
  return !cps.empty() && unicode::is_alphabetic(cps.front());
}

// Where the frame number stands in a stem: [begin, end).
struct NumberRun {
  // Byte offsets into the stem. The text before begin is the prefix, the text from end on is the
  // suffix, and end - begin is the padding.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The underscore rule: from the right, the first "_" directly preceded by a
// digit run that starts the stem or follows "." or "_", and directly
// followed by a letter (render_0001_v2). Otherwise the last digit run.
std::optional<NumberRun> find_frame_number(std::string_view stem) {
  // For "render_0001_v2" the last underscore is at 11, a letter follows it and a digit precedes
  // it; the run is walked back to 7, where an underscore stands before it, so the result is [7,
  // 11). The u > 0 condition keeps both stem[u - 1] and the next search position in range.
  for (std::size_t u = stem.rfind('_'); u != std::string_view::npos && u > 0;
       u = stem.rfind('_', u - 1)) {
    if (!is_ascii_digit(stem[u - 1]) || !starts_with_letter(stem, u + 1)) continue;
    std::size_t begin = u - 1;
    while (begin > 0 && is_ascii_digit(stem[begin - 1])) --begin;
    // A run attached to other text is refused here and the search moves on to an earlier
    // underscore. "shot12_a" fails this test because of the "t", and its 12 is then found by the
    // fallback below.
    if (begin == 0 || stem[begin - 1] == '.' || stem[begin - 1] == '_') return NumberRun{begin, u};
  }
  // Skips whatever follows the last digit, then takes the whole run ending there: "shot.1001"
  // gives [5, 9).
  std::size_t end = stem.size();
  while (end > 0 && !is_ascii_digit(stem[end - 1])) --end;
  if (end == 0) return std::nullopt;
  std::size_t begin = end - 1;
  while (begin > 0 && is_ascii_digit(stem[begin - 1])) --begin;
  return NumberRun{begin, end};
}

// Needs the whole text to be digits within 32 bits: "4294967295" is read, while "4294967296"
// overflows and an empty text has nothing to parse, so both give nothing.
std::optional<std::uint32_t> read_u32_digits(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A member's frame number, or nothing when `name` is not one.
std::optional<std::uint32_t> member_number(std::string_view name, std::string_view extension,
                                           std::string_view prefix, std::string_view suffix,
                                           std::size_t padding) {
  const NameParts parts = split_name(name);
  // The comparison is byte for byte, so "shot.1002.EXR" is not a member of a sequence with the
  // extension "exr".
  if (!parts.extension || *parts.extension != extension) return std::nullopt;
  if (!text::is_valid_utf8(*parts.extension) || !text::is_valid_utf8(parts.stem)) {
    return std::nullopt;
  }
  const std::string_view stem = parts.stem;
  // The exact length comes first: it stops prefix and suffix from matching overlapping bytes and
  // keeps the substr below in range. With prefix "shot.", padding 4 and no suffix, a stem must be
  // 9 bytes, so "shot.10000" does not continue "shot.9999".
  if (stem.size() != prefix.size() + padding + suffix.size()) return std::nullopt;
  if (!stem.starts_with(prefix) || !stem.ends_with(suffix)) return std::nullopt;
  const std::string_view digits = stem.substr(prefix.size(), padding);
  // Checked apart from the parse, so that a name with anything but digits in the number's place is
  // refused whatever the parser accepts. A run too large for 32 bits is still refused by the read
  // that follows.
  if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return std::nullopt;
  return read_u32_digits(digits);
}

// Resolves links and dot segments, which requires the path to exist. The error_code overload turns
// a failure into a returned text instead of an exception.
Result<fs::path> canonical_path(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return out;
}

// Canonical paths of many files in few folders. Each folder is resolved
// once; a file that is not itself a link is that folder joined with its
// name, which is what resolving the whole path would give. Anything else (a
// link, a missing file, a name such as "..") is resolved whole.
class CanonicalPaths {
 public:
  Result<fs::path> of(const fs::path& p) {
    const fs::path name = p.filename();
    std::error_code ec;
    // symlink_status describes the entry itself and does not follow it, which is what lets a link
    // be told apart from a plain file here.
    const fs::file_status own = fs::symlink_status(p, ec);
    if (name.empty() || name == "." || name == ".." || ec || !fs::exists(own) ||
        fs::is_symlink(own)) {
      return canonical_path(p);
    }
    // A bare file name has no parent path, and an empty path cannot be resolved, so the current
    // folder is named explicitly.
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    auto known = folders_.find(parent);
    if (known == folders_.end()) {
      Result<fs::path> folder = canonical_path(parent);
      // A folder that fails to resolve is not stored; the full path is tried so that the outcome
      // and any error text belong to the file that was asked for.
      if (!folder) return canonical_path(p);
      known = folders_.emplace(parent, std::move(*folder)).first;
    }
    return known->second / name;
  }

 private:
  // Keyed by the folder as it was spelled, so two spellings of one folder take two entries with
  // the same value. Entries are not refreshed, so an instance suits one short pass such as
  // collect_sequences.
  std::map<fs::path, fs::path> folders_;
};

// No side given counts as valid. A given one must be even and within the output limits, both ends
// included.
bool is_valid_side(std::optional<std::uint32_t> side) {
  return !side ||
         (*side % 2 == 0 && *side >= pipeline::kMinOutputSize && *side <= pipeline::kMaxOutputSize);
}

// Zero has to be refused because convert_sequence divides the number of files by the rate. The
// upper limit itself is accepted.
bool is_valid_fps(double fps) { return std::isfinite(fps) && fps > 0.0 && fps <= kMaxSequenceFps; }

// A whole number from 1 to 4294967295 at `key` of the first stream.
std::optional<std::uint32_t> stream_side(const json::Value& document, std::string_view key) {
  // Each level is tested before it is entered, so a document of another shape, an empty stream
  // list or a missing key gives nothing, and measure_first_frame reports it as a bad width or
  // height.
  const json::Value* streams = document.is_object() ? document.find("streams") : nullptr;
  if (streams == nullptr || !streams->is_array() || streams->items().empty()) return std::nullopt;
  const json::Value& first = streams->items().front();
  const json::Value* side = first.is_object() ? first.find(key) : nullptr;
  if (side == nullptr) return std::nullopt;
  Result<std::uint32_t> value = json::get_u32(*side);
  if (!value || *value == 0) return std::nullopt;
  return *value;
}

// The pattern that ffmpeg's image reader is given for the sequence whose
// first member is `first_file` (absolute): every "%" of the folder, the
// prefix and the suffix doubled, since the reader treats the whole path as a
// printf-style pattern.
Result<fs::path> ffmpeg_input_pattern(const fs::path& first_file, std::size_t padding) {
  // The string is copied because filename() returns a temporary, while the name parts below are
  // views that have to stay valid until the pattern is formatted.
  const std::string name = first_file.filename().native();
  const NameParts parts = split_name(name);
  const std::optional<NumberRun> run = find_frame_number(parts.stem);
  // The digit run is searched again instead of being carried in SequenceInfo; a width that differs
  // from the recorded padding means the info does not describe this file.
  if (!run || !parts.extension || run->end - run->begin != padding) {
    return fail(st::kBadInputOrFps);
  }
  // The only single "%" left is the frame number's own: "/a/10%/shot.0001.exr" with padding 4
  // becomes "/a/10%%/shot.%04d.exr".
  return fs::path(pipeline::ffmpeg_pattern_literal(first_file.parent_path().native())) /
         fmt::format("{}%0{}d{}.{}",
                     pipeline::ffmpeg_pattern_literal(parts.stem.substr(0, run->begin)), padding,
                     pipeline::ffmpeg_pattern_literal(parts.stem.substr(run->end)),
                     pipeline::ffmpeg_pattern_literal(*parts.extension));
}

// The first member of `info` that ffprobe cannot decode through `pattern`
// (one frame per member, in order), or nothing when every frame decodes or
// the check itself fails.
std::optional<fs::path> first_unreadable_frame(const tools::ToolPaths& tools,
                                               const SequenceInfo& info, const fs::path& pattern,
                                               const CancelFlag& cancel,
                                               const ProgressSender& sender) {
  // The reader starts at the first member's number, and the csv output without a section name
  // prints just one value for each decoded frame.
  const std::vector<std::string> args = {"-v",     "error",          "-f",
                                         "image2", "-start_number",  std::to_string(info.first),
                                         "-i",     pattern.native(), "-select_streams",
                                         "v:0",    "-show_entries",  "frame=pts",
                                         "-of",    "csv=p=0"};
  // Each frame is decoded: a limit as for a second of media per frame.
  auto listed = run_tool_streaming_limited(tools.ffprobe, args, {}, cancel, std::nullopt, sender,
                                           work_time_limit(static_cast<double>(info.files.size())));
  // No frame is blamed when the check could not run; the caller then keeps the render's own
  // failure.
  if (!listed) return std::nullopt;
  // Each decoded frame prints its index in the sequence.
  std::set<std::uint64_t> decoded;
  // Tokens that are not whole numbers are passed over, so a frame printed without a usable index
  // counts as not decoded.
  for (std::string_view token : text::split_whitespace(listed->stdout_bytes)) {
    if (auto n = text::parse_whole_u64(token)) decoded.insert(*n);
  }
  // The printed index is the position in `files`, not the frame number. With files 1001 to 1003
  // and output 0 and 2, index 1 is absent and the file numbered 1002 is returned.
  for (std::size_t i = 0; i < info.files.size(); ++i) {
    if (decoded.count(i) == 0) return info.files[i];
  }
  return std::nullopt;
}

}  // namespace

Result<SequenceInfo> detect_sequence(const fs::path& path) {
  // Kept as a local because `name`, the name parts, the prefix and the suffix all refer to its
  // storage until the function ends.
  const fs::path file_name = path.filename();
  const std::string& name = file_name.native();
  if (name.empty() || name == "." || name == "..") return fail(st::kBadName);
  const NameParts parts = split_name(name);
  if (!text::is_valid_utf8(parts.stem)) return fail(st::kBadName);
  if (!parts.extension || !text::is_valid_utf8(*parts.extension)) {
    return fail(st::kBadExtension);
  }
  const std::optional<NumberRun> run = find_frame_number(parts.stem);
  if (!run) return fail(st::kNoFrameNumber);
  const std::string_view prefix = parts.stem.substr(0, run->begin);
  const std::string_view suffix = parts.stem.substr(run->end);
  const std::size_t padding = run->end - run->begin;

  if (!path.has_relative_path()) return fail(st::kNoFolder);
  const fs::path parent = path.parent_path();
  // A bare file name stands in the current folder.
  const fs::path listed = parent.empty() ? fs::path(".") : parent;

  // The map puts members in numeric order whatever order the folder is listed in. Prefix, suffix,
  // extension and digit count are fixed, so a number can belong to only one name and emplace drops
  // nothing.
  std::map<std::uint32_t, fs::path> members;
  std::error_code ec;
  fs::directory_iterator it(listed, ec);
  if (ec) return fail(platform::os_error_text(ec));
  // A failed increment sets the iterator to the end, which leaves the loop quietly; the check
  // after it keeps a partly read folder from passing as a shorter sequence.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    if (auto number = member_number(entry, *parts.extension, prefix, suffix, padding)) {
      members.emplace(*number, parent / entry);
    }
  }
  if (ec) return fail(platform::os_error_text(ec));
  if (members.empty()) return fail(st::kEmpty);

  SequenceInfo info;
  // Here "%" in the names is left as it is. The encode does not feed this pattern to ffmpeg but
  // builds an escaped one through ffmpeg_input_pattern.
  info.pattern = parent / fmt::format("{}%0{}d{}.{}", prefix, padding, suffix, *parts.extension);
  info.first = members.begin()->first;
  info.last = members.rbegin()->first;
  info.padding = padding;
  info.files.reserve(members.size());
  for (auto& [number, member] : members) info.files.push_back(std::move(member));
  return info;
}

Result<SequenceInfo> detect_complete_sequence(const fs::path& path) {
  Result<SequenceInfo> info = detect_sequence(path);
  if (!info) return info;
  // Member numbers are distinct, so the sequence has no gap exactly when the span equals the file
  // count: 1001, 1002 and 1004 span 4 with 3 files and fail. The 64-bit sum matters for the range
  // 0 to 4294967295, whose span would wrap to 0 in 32 bits.
  const std::uint64_t span = std::uint64_t{info->last} - info->first + 1;
  if (span != info->files.size()) return fail(st::kMissingFrames);
  return info;
}

Result<std::vector<SequenceInfo>> collect_sequences(std::span<const fs::path> paths) {
  if (paths.empty()) return fail(st::kNoInputs);
  CanonicalPaths canonical;
  // Canonical paths of every member found so far. Inputs are compared in the same form, so one
  // file reached through different spellings or links is recognised.
  std::set<fs::path> covered;
  std::vector<SequenceInfo> sequences;
  for (const fs::path& input : paths) {
    Result<fs::path> path = canonical.of(input);
    if (!path) return fail(std::move(path).error());
    if (covered.contains(*path)) continue;
    // Detection runs on the resolved path, so a chosen link is looked up in the folder of its
    // target. One failing input ends the whole collection.
    Result<SequenceInfo> info = detect_complete_sequence(*path);
    if (!info) return fail(std::move(info).error());
    // Marking all members, not just the chosen file, is what makes two frames of one shot give a
    // single entry.
    for (const fs::path& member : info->files) {
      Result<fs::path> member_path = canonical.of(member);
      if (!member_path) return fail(std::move(member_path).error());
      covered.insert(std::move(*member_path));
    }
    sequences.push_back(std::move(*info));
  }
  return sequences;
}

Result<nlohmann::json> sequence_info_to_json(const SequenceInfo& info) {
  nlohmann::json files = nlohmann::json::array();
  for (const fs::path& file : info.files) {
    Result<std::string> text = json_writer::path_text(file);
    if (!text) return fail(std::move(text).error());
    files.push_back(std::move(*text));
  }
  Result<std::string> pattern = json_writer::path_text(info.pattern);
  if (!pattern) return fail(std::move(pattern).error());
  // The order of these assignments does not show in the result, since the default nlohmann object
  // sorts its keys.
  nlohmann::json out = nlohmann::json::object();
  out["pattern"] = std::move(*pattern);
  out["files"] = std::move(files);
  out["first"] = info.first;
  out["last"] = info.last;
  out["padding"] = info.padding;
  return out;
}

Result<FrameSize> measure_first_frame(const fs::path& ffprobe, const SequenceInfo& info,
                                      const CancelFlag& cancel, const ProgressSender& sender) {
  if (info.files.empty()) return fail(st::kBadInputOrFps);
  // ffmpeg and ffprobe read a relative name with ":" as a protocol.
  Result<fs::path> first_file = paths::absolute_cli_path(info.files.front());
  if (!first_file) return fail(std::move(first_file).error());
  std::vector<std::string> probe_args = pipeline::to_args(pipeline::kFfprobeSizeArgs);
  // ffprobe picks its image reader by name, and that reader takes a name with
  // "%d" in it for a numbered pattern, or one with "*" or "{}" for a glob, and
  // finds no file or others; the first frame is one file, so read it as
  // exactly that.
  if (has_image_pattern_chars(*first_file)) {
    probe_args.insert(probe_args.end(), {"-f", "image2", "-pattern_type", "none"});
  }
  probe_args.push_back(first_file->native());
  // A single picture has no running time, so the time limit is asked for a length of zero.
  auto measured = run_tool_streaming_limited(ffprobe, probe_args, {}, cancel, std::nullopt, sender,
                                             work_time_limit(0.0));
  if (!measured) return fail(std::move(measured).error());
  Result<json::Document> document = json::parse(measured->stdout_bytes);
  if (!document) return fail(std::move(document).error());
  // Width is read first, so a reply lacking both sides is reported as a bad width.
  const std::optional<std::uint32_t> width = stream_side(*document, "width");
  if (!width) return fail(st::kBadImageWidth);
  const std::optional<std::uint32_t> height = stream_side(*document, "height");
  if (!height) return fail(st::kBadImageHeight);
  return FrameSize{*width, *height};
}

// The measurement runs to its end before any event is read; they wait in the channel meanwhile. A
// failed measurement is held like a successful one, and its error comes out when convert_sequence
// reads the size.
HeldMeasure measure_first_frame_held(const fs::path& ffprobe, const SequenceInfo& info,
                                     const CancelFlag& cancel) {
  ProgressChannel channel = make_progress_channel();
  HeldMeasure held{measure_first_frame(ffprobe, info, cancel, channel.sender), {}};
  // The channel's own sender is given up before draining, so the loop below can reach the end of
  // the events instead of waiting for more.
  channel.sender = ProgressSender();
  while (std::optional<ProgressEvent> event = channel.receiver.recv()) {
    held.events.push_back(std::move(*event));
  }
  return held;
}

namespace {

// Shared body of both public encodes. Without a held measurement, the first frame is measured
// here.
Result<fs::path> convert_sequence(const tools::ToolPaths& tools, const SequenceInfo& info,
                                  double fps, const fs::path& output,
                                  const EncodeSettings& settings, const CancelFlag& cancel,
                                  const ProgressSender& sender,
                                  std::optional<HeldMeasure> measured) {
  if (!is_valid_fps(fps) || info.files.empty()) return fail(st::kBadInputOrFps);

  // ffmpeg and ffprobe read a relative name with ":" as a protocol.
  Result<fs::path> first_file = paths::absolute_cli_path(info.files.front());
  if (!first_file) return fail(std::move(first_file).error());
  Result<fs::path> pattern = ffmpeg_input_pattern(*first_file, info.padding);
  if (!pattern) return fail(std::move(pattern).error());

  // A placeholder that both branches below replace.
  Result<FrameSize> size = fail(std::string());
  if (measured) {
    // Held events go out before the size is examined, so the receiver gets the measurement's log
    // lines even when it failed, as in a live run.
    for (ProgressEvent& event : measured->events) sender.send(std::move(event));
    size = std::move(measured->size);
  } else {
    size = measure_first_frame(tools.ffprobe, info, cancel, sender);
  }
  if (!size) return fail(std::move(size).error());
  const std::uint32_t width = size->width;
  const std::uint32_t height = size->height;

  // 48 files at 24 fps give 2.0 seconds. This one value serves as the media length, the end of the
  // job's range and the expected length for the render.
  const double duration = static_cast<double>(info.files.size()) / fps;
  pipeline::ConversionJob job;
  // The media path holds the escaped pattern, not a real file; the diagnosis after a failed render
  // reads it again.
  job.media.path = std::move(*pattern);
  job.media.codec_name = "image sequence";
  job.media.duration = duration;
  job.media.fps = fps;
  job.media.width = width;
  job.media.height = height;
  job.media.has_audio = false;
  job.output = output;
  job.width = settings.width;
  // The whole block is copied first and the next two fields overwritten after it; the other way
  // round, the copy would undo them.
  job.burn_in = settings.burn_in;
  job.burn_in.fps = fps;
  job.burn_in.start_frame = info.first;
  job.gif_loop = settings.gif_loop;
  job.gif_quality = settings.gif_quality;
  job.prores_profile = settings.prores_profile;
  job.start = 0.0;
  job.end = duration;
  job.codec = settings.codec;
  job.crf = settings.crf;
  job.free_name = settings.free_name;
  // The checks run on the finished job before arguments are built, so a refused job starts no
  // encode.
  if (auto valid = pipeline::validate_conversion_job(job); !valid) {
    return fail(std::move(valid).error());
  }

  std::vector<std::string> args = pipeline::build_sequence_ffmpeg_args(job, fps, info.first);
  // ffmpeg skips a frame it cannot decode and fills the gap with its
  // neighbour; stopping at the first such error lets the run fail instead.
  args.insert(args.begin(), "-xerror");
  Result<fs::path> rendered =
      grid::render_to_output(tools, args, output, cancel, duration, sender, job.free_name);
  // Only a failure whose text carries the job-failed marker leads to the second, slower pass over
  // the frames. Success, a cancel and other failures are returned unchanged. The marker is matched
  // as text, so the error has to keep containing that constant.
  if (rendered || cancel.is_set() ||
      rendered.error().find(process_text::kJobFailedInfix) == std::string::npos) {
    return rendered;
  }
  // When a frame is found, its path replaces the general ffmpeg failure; otherwise the render's
  // result is returned below.
  if (auto unreadable = first_unreadable_frame(tools, info, job.media.path, cancel, sender)) {
    return fail(fmt::format(fmt::runtime(st::kUnreadableFrame),
                            fmt::arg("frame", paths::to_text(*unreadable))));
  }
  return rendered;
}

}  // namespace

Result<fs::path> convert_sequence_to_video(const tools::ToolPaths& tools, const SequenceInfo& info,
                                           double fps, const fs::path& output,
                                           const EncodeSettings& settings, const CancelFlag& cancel,
                                           const ProgressSender& sender) {
  return convert_sequence(tools, info, fps, output, settings, cancel, sender, std::nullopt);
}

Result<fs::path> convert_measured_sequence(const tools::ToolPaths& tools, const SequenceInfo& info,
                                           double fps, const fs::path& output,
                                           const EncodeSettings& settings, const CancelFlag& cancel,
                                           const ProgressSender& sender, HeldMeasure measured) {
  return convert_sequence(tools, info, fps, output, settings, cancel, sender, std::move(measured));
}

Result<fs::path> convert_sequences_to_videos(const tools::ToolPaths& tools,
                                             std::span<const fs::path> paths, double fps,
                                             const fs::path& output_folder,
                                             const EncodeSettings& settings, std::uint32_t workers,
                                             std::uint32_t retries, const CancelFlag& cancel,
                                             const ProgressSender& sender,
                                             const BatchSequencesFn& run_batch_sequences) {
  // Every input is checked before the runner is called, so an incomplete sequence stops the batch
  // before any job starts.
  Result<std::vector<SequenceInfo>> sequences = collect_sequences(paths);
  if (!sequences) return fail(std::move(sequences).error());
  std::vector<fs::path> inputs;
  inputs.reserve(sequences->size());
  // front() is valid because detection fails rather than return a sequence without files.
  for (const SequenceInfo& info : *sequences) inputs.push_back(info.files.front());

  // Tools, rate and settings are captured by value, so the job function owns its copies. It uses
  // the cancel flag and progress sender given for each job, not those of the batch.
  const SequenceJobFn job = [tools, fps, settings](
                                const fs::path& input, const fs::path& output,
                                const CancelFlag& job_cancel,
                                const ProgressSender& progress) -> Result<fs::path> {
    // The sequence is detected again when the job runs, so a frame removed while the job was
    // waiting fails that job instead of encoding a stale list.
    Result<SequenceInfo> info = detect_complete_sequence(input);
    if (!info) return fail(std::move(info).error());
    return convert_sequence_to_video(tools, *info, fps, output, settings, job_cancel, progress);
  };
  return run_batch_sequences(inputs, output_folder, pipeline::container_extension(settings.codec),
                             workers, retries, cancel, sender, job);
}

Result<fs::path> extract_video_frames(const tools::ToolPaths& tools, const MediaInfo& media,
                                      const fs::path& output_folder, ImageFormat format,
                                      std::uint32_t first_frame, const FrameSettings& settings,
                                      const CancelFlag& cancel, const ProgressSender& sender) {
  // All limits apply whatever the format, so the JPEG quality must be 1 to 100 even for PNG. The
  // burn-in rate must also be valid when the source's rate is to be used, since it is still passed
  // to source_burn_in_rate.
  if (settings.jpeg_quality < 1 || settings.jpeg_quality > 100 || !is_valid_side(settings.width) ||
      !is_valid_side(settings.burn_in.height) || !is_valid_fps(settings.burn_in.fps)) {
    return fail(st::kBadFrameSettings);
  }
  Result<StagingFolder> staging = create_staging_folder(output_folder);
  if (!staging) return fail(std::move(staging).error());
  // From here on the staging folder goes with every failure.
  Result<fs::path> staged = paths::absolute_cli_path(staging->path());
  if (!staged) return fail(std::move(staged).error());
  // ffmpeg reads the whole output path as a pattern.
  const fs::path frames =
      fs::path(pipeline::ffmpeg_pattern_literal(staged->native())) /
      fmt::format("{}{}", kFramePattern, pipeline::image_format_extension(format));

  std::vector<std::string> args = pipeline::ffmpeg_extract_prefix();
  args.emplace_back("-i");
  args.push_back(media.path.native());
  // Passthrough writes each decoded frame once, with none repeated or dropped to hold a constant
  // rate. The start number follows the input because it belongs to the image writer.
  for (std::string_view item : {"-map", "0:v:0", "-fps_mode", "passthrough", "-start_number"}) {
    args.emplace_back(item);
  }
  args.push_back(std::to_string(first_frame));
  switch (format) {
    case ImageFormat::Png:
      args.emplace_back("-pix_fmt");
      args.emplace_back("rgba");
      break;
    case ImageFormat::Jpeg: {
      // Maps quality 100 to 1 linearly onto ffmpeg's scale of 2 to 31, where lower is better: 100
      // gives 2, 1 gives 31, and 90 gives 4.93, rounded to 5.
      const double q = std::round((100.0 - settings.jpeg_quality) * 29.0 / 99.0 + 2.0);
      args.emplace_back("-q:v");
      args.push_back(std::to_string(static_cast<int>(q)));
      break;
    }
    case ImageFormat::Exr:
      args.emplace_back("-c:v");
      args.emplace_back("exr");
      break;
  }
  // The burnt-in frame number matches the file numbers.
  pipeline::BurnIn block = settings.burn_in;
  block.start_frame = first_frame;
  if (settings.burn_in_rate_from_source) {
    block.fps = pipeline::source_burn_in_rate(media, block.fps);
  }
  const std::vector<std::string> filters =
      pipeline::build_scale_filters(settings.width, block, media.height);
  // The filters become one comma-separated chain in list order. With none to apply, the option is
  // left out altogether.
  if (!filters.empty()) {
    std::string joined;
    for (const std::string& item : filters) {
      if (!joined.empty()) joined += ',';
      joined += item;
    }
    args.emplace_back("-vf");
    args.push_back(std::move(joined));
  }
  // The output path comes last because ffmpeg applies output options to the file named after them.
  args.push_back(frames.native());

  auto extracted = run_tool_streaming_limited(tools.ffmpeg, args, {}, cancel, media.duration,
                                              sender, work_time_limit(media.duration));
  if (!extracted) return fail(std::move(extracted).error());

  std::error_code ec;
  fs::directory_iterator it(staging->path(), ec);
  if (ec) return fail(platform::os_error_text(ec));
  // ffmpeg can finish without error and still write nothing; this keeps an empty folder from being
  // published.
  if (it == fs::directory_iterator()) return fail(st::kNoFrames);
  // Moving the staging folder hands its ownership to the publish step, so it must not be used here
  // afterwards.
  return publish_staging_folder(std::move(*staging), output_folder);
}

}  // namespace velk::sequence
