#pragma once
// The media probe: one input file to a MediaInfo, read from ffprobe's JSON
// description of it. Only the records Probe, Format and Stream below are
// read from that JSON (every other key is skipped); fixed fall-backs give a
// frame rate of 24 when none can be read and a duration of 1 second to a
// still image. Probes run on the caller's thread and share nothing, so any
// number may run at once.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/process.hpp"

namespace velk {

namespace probe_text {
inline constexpr std::string_view kInputNotFound = "입력 파일을 찾을 수 없습니다.";
inline constexpr std::string_view kNoVideoStream = "영상 스트림이 없습니다.";
inline constexpr std::string_view kNoDuration = "영상 길이를 확인할 수 없습니다.";
inline constexpr std::string_view kNotRegularPrefix =
    "일반 파일이 아닌 입력입니다: ";  // + the path as given
inline constexpr std::string_view kStillUnreadablePrefix =
    "손상되었거나 읽을 수 없는 이미지입니다: ";  // + the path as given
}  // namespace probe_text

// ffprobe's JSON description of a file ("streams" and "format"); the path
// follows.
inline constexpr std::array<std::string_view, 6> kFfprobeDescribeArgs = {
    "-v", "error", "-show_streams", "-show_format", "-of", "json"};
// Limits of the ffprobe call.
inline constexpr std::chrono::seconds kProbeTimeLimit{15};
inline constexpr std::size_t kProbeOutputLimit = 8388608;
// The frame rate used when the stream gives no usable one.
inline constexpr double kDefaultFps = 24.0;

// One probed file.
struct MediaInfo {
  // The canonical absolute path (links resolved).
  std::filesystem::path path;
  // The first video stream's codec name; empty when not given.
  std::string codec_name;
  std::optional<std::string> color_space;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  // Seconds; positive and finite.
  double duration = 0.0;
  // The first video stream's own length in seconds when ffprobe gives a
  // usable one (it may end before the file does).
  std::optional<double> video_duration;
  // Frames per second; positive and finite.
  double fps = kDefaultFps;
  // Pixels; 0 when not given.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // True when any stream of the file is an audio stream.
  bool has_audio = false;
};

// The parts of ffprobe's JSON that are read. Null counts as absent; a
// repeated listed key or a value of another type is a reading error.
struct Format {
  std::optional<std::string> duration;  // seconds as ffprobe prints them
};

struct Stream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> avg_frame_rate;  // "<numerator>/<denominator>"
  std::optional<std::string> duration;
  std::optional<std::string> color_space;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  std::optional<std::string> nb_read_frames;  // only when frames were counted
};

struct Probe {
  std::vector<Stream> streams;  // required
  std::optional<Format> format;
};

// Reads ffprobe JSON bytes into a Probe, or fails with the JSON reader's
// description of the error (with " at line L column C" where known).
Result<Probe> read_probe(std::string_view text);

// numerator / denominator, both read as decimal numbers; nothing when either
// does not parse. The quotient may be 0, infinite or NaN: the caller decides.
std::optional<double> parse_frame_rate(std::string_view numerator, std::string_view denominator);

// Whether the file name's last extension (any letter case) is one of png,
// jpg, jpeg, exr, tif, tiff, dpx, tga, bmp, webp.
bool is_still_image_path(const std::filesystem::path& path);

// The input options that make ffmpeg and ffprobe read the still picture at
// `path` as exactly that one file: "-f image2pipe" when it is a still image
// path (as above) holding anywhere a character the image reader chosen by
// name would take for a pattern ("%" of a numbered sequence, or one of
// "*?[]{}" of a glob); empty otherwise. Like the reader a
// plain name gets, the stream reader finds the codec in the bytes and gives
// the picture no length (the image reader, told to read one file, would give
// it one frame's). They go just before the path's "-i", or before the path
// itself for ffprobe.
std::vector<std::string> still_image_input_args(const std::filesystem::path& path);

// Whether `path` holds a character ffmpeg's image reader takes for a pattern
// ("%" of a numbered sequence, or one of "*?[]{}" of a glob). Pure.
bool has_image_pattern_chars(const std::filesystem::path& path);

// The MediaInfo of a read Probe for the file at `canonical_path`: the first
// video stream's facts, the format's duration (else the video stream's; only
// one is tried), 1 second for a still image without a usable duration, 24
// fps without a usable frame rate. Fails with "영상 스트림이 없습니다." or
// "영상 길이를 확인할 수 없습니다.".
Result<MediaInfo> media_info_from_probe(const Probe& probe,
                                        const std::filesystem::path& canonical_path);

// Fails with "일반 파일이 아닌 입력입니다: <path>" unless `path` (links
// followed) is a regular file that exists: a FIFO or a device handed to a
// tool would block it. Reads the file's status only.
Result<void> check_regular_input(const std::filesystem::path& path);

// Probes one file with the ffprobe at `ffprobe` (15 s, 8 MiB of output, the
// run's cancel flag); a still image is also decoded ("-count_frames"). Fails
// with "입력 파일을 찾을 수 없습니다." for a missing path or a folder (ffprobe
// is not started), check_regular_input's text, "손상되었거나 읽을 수 없는 이미지입니다: <path>" for
// a still that yields no frame, the system's error text when the path cannot be canonicalised, the
// short runner's texts ("취소됨" included), the JSON reader's error, or media_info_from_probe's
// texts. Reads only; runs on the caller's thread.
Result<MediaInfo> probe_media(const std::filesystem::path& ffprobe,
                              const std::filesystem::path& path, const CancelFlag& cancel);

// probe_media with a private flag that is never set.
Result<MediaInfo> probe_media_uncancellable(const std::filesystem::path& ffprobe,
                                            const std::filesystem::path& path);

// Probes `paths` in order, each with a private flag; the first failure ends
// it and is its result.
Result<std::vector<MediaInfo>> probe_media_list(const std::filesystem::path& ffprobe,
                                                const std::vector<std::filesystem::path>& paths);

}  // namespace velk
