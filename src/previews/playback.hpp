#pragma once
// The preview player: a range of a medium decoded by two ffmpeg children,
// one into RGBA frames at a fixed size and rate (read by one reader thread
// into a bounded channel of 2 frames), one into 48 kHz stereo float samples
// played through the default audio output; the PCM source that turns the
// second decoder's output into a stream of known length; and the inline
// library preview, a silent loop of an item's first seconds.
//
// A session is driven by its owner's periodic tick: every call returns at
// once (non-blocking channel takes, zero-wait process queries). There is no
// pause or seek: the owner drops the session and starts a new one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.hpp"
#include "base/result.hpp"
#include "engine/probe.hpp"
#include "previews/audio_output.hpp"

namespace velk {

namespace playback_text {
inline constexpr std::string_view kBadRange = "재생 구간은 0 ≤ 시작 < 끝 ≤ 영상 길이여야 합니다.";
inline constexpr std::string_view kBadPosition = "재생 위치가 올바르지 않습니다.";
inline constexpr std::string_view kVideoPipeError = "영상 파이프 오류";
inline constexpr std::string_view kAudioPipeError = "오디오 파이프 오류";
inline constexpr std::string_view kAudioUnavailablePrefix = "오디오 재생 불가: ";  // + reason
inline constexpr std::string_view kVideoFailedPrefix = "영상 재생 실패: ";  // + exit description
inline constexpr std::string_view kAudioFailedPrefix =
    "오디오 디코딩 실패: ";  // + exit description
}  // namespace playback_text

// ---------------------------------------------------------------------------
// PCM source

// The audio decoder's output (interleaved stereo little-endian 32-bit floats
// at 48,000 Hz) as a stream of exactly round(duration × 48,000) × 2 samples:
// bytes past that are ignored, and when the input ends early (also in the
// middle of a sample) silence fills the rest. Owns the descriptor it reads
// through a 16,384-byte buffer.
class PcmSource final : public AudioFeed {
 public:
  static constexpr std::uint32_t kSampleRate = 48000;
  static constexpr std::uint16_t kChannels = 2;

  PcmSource(platform::UniqueFd input, double duration_seconds);

  // The next sample, or nullopt at the end of the stream. Blocks while the
  // input has not yet delivered the next sample; a read error other than the
  // end of the input ends the stream at once.
  std::optional<float> next();
  // Samples still to hand out.
  std::uint64_t remaining() const { return remaining_; }
  std::chrono::nanoseconds total_duration() const { return total_duration_; }
  // For the audio thread: the next samples as far as they can be had without
  // waiting; a not-yet-delivered stereo frame and everything after it in this
  // call, and everything after the stream's end, is silence.
  void fill(float* out, std::size_t count) noexcept override;

 private:
  // Whether `bytes` bytes are buffered, or the input has ended or failed;
  // with `wait` false it never blocks.
  bool buffer_at_least(std::size_t bytes, bool wait);

  platform::UniqueFd input_;
  std::chrono::nanoseconds total_duration_;
  std::uint64_t remaining_;
  bool ended_ = false;   // the input reached its end
  bool failed_ = false;  // a read failed
  bool silent_ = false;  // the input is used up: only silence is left
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Samples in a stream of `duration_seconds`: round(d × 48,000) × 2, halves
// away from zero; 0 for a duration that is not positive and finite.
std::uint64_t pcm_sample_budget(double duration_seconds);

// ---------------------------------------------------------------------------
// Playback sessions

namespace detail {
struct FramePool;
}

// One decoded picture: width × height × 4 bytes of RGBA, rows top to bottom,
// and its time in seconds on the medium's own timeline. Move-only. Dropping a
// frame that still holds its pixels hands their memory back to the session's
// reader for a later frame (fresh pages for every frame would cost the reader
// more than the copy itself); pixels moved out are the taker's to keep.
struct PlaybackFrame {
  std::vector<std::uint8_t> pixels;
  double time = 0.0;
  std::weak_ptr<detail::FramePool> recycle;  // where dropped pixels go; empty: freed

  PlaybackFrame() = default;
  PlaybackFrame(std::vector<std::uint8_t> p, double t, std::weak_ptr<detail::FramePool> pool = {})
      : pixels(std::move(p)), time(t), recycle(std::move(pool)) {}
  PlaybackFrame(PlaybackFrame&&) noexcept = default;
  PlaybackFrame& operator=(PlaybackFrame&& other) noexcept;
  PlaybackFrame(const PlaybackFrame&) = delete;
  PlaybackFrame& operator=(const PlaybackFrame&) = delete;
  ~PlaybackFrame();
};

class PlaybackSession;
namespace detail {
struct PlaybackState;
std::optional<PlaybackFrame> wait_playback_frame(PlaybackSession& session,
                                                 std::chrono::nanoseconds timeout);
}  // namespace detail

// One running playback; owns both decoders, the reader thread and the audio
// output. Move-only; used by the thread that owns it. Dropping it stops it.
class PlaybackSession {
 public:
  PlaybackSession();
  PlaybackSession(PlaybackSession&&) noexcept;
  PlaybackSession& operator=(PlaybackSession&&) noexcept;
  ~PlaybackSession();

  // Why the session plays without sound ("오디오 재생 불가: " + reason), for
  // the owner to show; nullopt when it has sound or was asked for none.
  const std::optional<std::string>& audio_notice() const;
  // Whether an audio decoder was started.
  bool has_audio() const;

 private:
  friend Result<PlaybackSession> start_playback(const std::filesystem::path&, const MediaInfo&,
                                                double, double, std::uint32_t, std::uint32_t,
                                                double, bool);
  friend std::optional<PlaybackFrame> next_playback_frame(PlaybackSession&);
  friend std::pair<double, double> playback_position(const PlaybackSession&);
  friend bool playback_finished(const PlaybackSession&);
  friend std::optional<std::string> check_playback_decoders(PlaybackSession&);
  friend void stop_playback(PlaybackSession&);
  friend std::optional<PlaybackFrame> detail::wait_playback_frame(PlaybackSession&,
                                                                  std::chrono::nanoseconds);
  std::unique_ptr<detail::PlaybackState> state_;
};

// Starts playing [start, end) of `media` at `width` × `height` pixels and
// `fps` frames per second, with sound when `with_audio` and the medium has
// an audio stream. Fails with "재생 구간은 0 ≤ 시작 < 끝 ≤ 영상 길이여야
// 합니다." for a bad range, the system's error text when ffmpeg cannot be
// started, or "영상 파이프 오류". A failure of the sound leaves a silent
// session carrying its audio notice.
Result<PlaybackSession> start_playback(const std::filesystem::path& ffmpeg, const MediaInfo& media,
                                       double start, double end, std::uint32_t width,
                                       std::uint32_t height, double fps, bool with_audio);
// The full preview: 960 × 540, the medium's rate clamped to 1..60, with sound.
Result<PlaybackSession> start_full_playback(const std::filesystem::path& ffmpeg,
                                            const MediaInfo& media, double start, double end);
// The inline preview: 0 to min(duration, 6) s, 320 × 180, 24 fps, silent.
Result<PlaybackSession> start_inline_playback(const std::filesystem::path& ffmpeg,
                                              const MediaInfo& media);

// The frame due now, or none (nothing due yet, or nothing new). The first
// frame is handed out whatever its time and starts the clock and the sound;
// later calls return the newest due frame among at most eight examined and
// drop the older ones.
std::optional<PlaybackFrame> next_playback_frame(PlaybackSession& session);
// (position, range end): the position is the range start until the clock
// starts, then start + elapsed, never past the end.
std::pair<double, double> playback_position(const PlaybackSession& session);
// True once the clock has reached the end, or when the decoder ended before
// giving any frame.
bool playback_finished(const PlaybackSession& session);
// "영상 재생 실패: " or "오디오 디코딩 실패: " with the exit description
// ("exit code: N", "signal: N") the first time a decoder is seen to have
// ended unsuccessfully; none otherwise (a clean exit is silent).
std::optional<std::string> check_playback_decoders(PlaybackSession& session);
// The position to start playing [start, end) of a medium of `duration` from:
// start when the position is before start or at or after end, else the
// position. Fails with the range text or "재생 위치가 올바르지 않습니다.".
Result<double> clamp_playback_position(double position, double start, double end, double duration);
// Kills both decoders, ends the sound, releases the channel and joins the
// reader; returns at once even when a decoder has stalled. Idempotent.
void stop_playback(PlaybackSession& session);

namespace detail {
// Waits up to `timeout` for the reader's next frame, bypassing the clock
// (tests and benchmarks that drain a session as fast as frames come).
std::optional<PlaybackFrame> wait_playback_frame(PlaybackSession& session,
                                                 std::chrono::nanoseconds timeout);
// The video and audio decoders' arguments for a range.
std::vector<std::string> video_decoder_args(const std::filesystem::path& media, double start,
                                            double end, std::uint32_t width, std::uint32_t height,
                                            double fps, bool with_audio);
std::vector<std::string> audio_decoder_args(const std::filesystem::path& media, double start,
                                            double end);
}  // namespace detail

// ---------------------------------------------------------------------------
// Inline library preview

// A picture for the GUI: RGBA pixels with a fresh id per picture.
struct PreviewPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t id = 0;
};

// The clock and the session starter of an inline preview (replaced in tests).
struct InlinePreviewHooks {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<Result<PlaybackSession>(const std::filesystem::path&, const MediaInfo&)> start =
      start_inline_playback;
};

// The silent loop of the library item under the pointer.
struct InlinePreview {
  std::optional<PlaybackSession> session;
  std::optional<PreviewPicture> picture;
  std::optional<std::filesystem::path> path;
  std::optional<std::chrono::steady_clock::time_point> requested_at;
  bool done = false;  // given up for this path
  InlinePreviewHooks hooks;
};

// Hands over the item to follow (none: no item). The same path again (equal
// component by component) changes nothing; another one drops the loop and
// its picture and starts the hover delay anew.
void inline_preview_same_path(InlinePreview& preview,
                              const std::optional<std::filesystem::path>& path);
// Advances the loop on a tick: nothing before 300 ms since the path was set;
// gives up quietly (done) without a media description, for a file that is
// not a video by its extension or length, or when its decoder cannot start
// or fails; restarts the loop when it has played out. Not `active`: drops
// the loop and the picture and keeps the rest.
void update_inline_preview(InlinePreview& preview, const std::filesystem::path& ffmpeg,
                           const std::optional<MediaInfo>& media, bool active);

}  // namespace velk
