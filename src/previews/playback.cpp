/*
 * Plays a range of a media file with one decoder process for video and, when wanted, one for
 * sound. A reader thread cuts the video pipe into frames and sends them through a small channel,
 * while the audio library's thread pulls samples from a PcmSource. next_playback_frame starts the
 * clock and the sound with the first frame and afterwards picks frames by elapsed time.
 * PlaybackState::stop ends processes, sound and thread in an order that keeps them from waiting on
 * each other. The last part drives a looping silent preview from repeated update calls.
 */
#include "previews/playback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/paths.hpp"
#include "base/platform_process.hpp"
#include "base/text.hpp"
#include "engine/process.hpp"

namespace velk {

static_assert(std::endian::native == std::endian::little,
              "the decoder's f32le samples are copied as they are");

// ---------------------------------------------------------------------------
// PCM source

namespace {
constexpr std::size_t kPcmBufferBytes = 16384;
constexpr std::size_t kSampleBytes = 4;
}  // namespace

// Rounds to whole frames before multiplying by the channels, so the count does not end inside a
// stereo frame: 0.5 seconds at 48,000 Hz give 24,000 frames and 48,000 samples.
std::uint64_t pcm_sample_budget(double duration_seconds) {
  if (!std::isfinite(duration_seconds) || duration_seconds <= 0.0) return 0;
  return static_cast<std::uint64_t>(std::round(duration_seconds * PcmSource::kSampleRate)) *
         PcmSource::kChannels;
}

PcmSource::PcmSource(platform::UniqueFd input, double duration_seconds)
    : input_(std::move(input)),
      total_duration_(std::isfinite(duration_seconds) && duration_seconds > 0.0
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::duration<double>(duration_seconds))
                          : std::chrono::nanoseconds(0)),
      remaining_(pcm_sample_budget(duration_seconds)),
      buffer_(kPcmBufferBytes) {}

// True means there is nothing more to wait for, not that the bytes are there: after the end or a
// failure fewer may remain, and next() checks again. With wait false it reads only when the pipe
// has data, which keeps the audio thread from blocking.
bool PcmSource::buffer_at_least(std::size_t bytes, bool wait) {
  while (end_ - begin_ < bytes) {
    if (ended_ || failed_) return true;
    if (!wait && !platform::readable_now(input_.get())) return false;
    // Leftover bytes move to the front to make room. A read into no space could return 0 bytes and
    // pass for the end of input.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    platform::PipeRead got =
        platform::read_pipe(input_.get(), buffer_.data() + end_, buffer_.size() - end_);
    if (got.error != 0)
      failed_ = true;
    else if (got.bytes == 0)
      ended_ = true;
    end_ += got.bytes;
  }
  return true;
}

// Ends and failures differ. After a normal end the rest of the budget is paid out as zeros, so the
// sound lasts as long as its range; after a read error the budget drops to 0 and the source is
// over.
std::optional<float> PcmSource::next() {
  if (remaining_ == 0) return std::nullopt;
  if (!silent_) {
    buffer_at_least(kSampleBytes, true);
    if (end_ - begin_ >= kSampleBytes) {
      float sample;
      std::memcpy(&sample, buffer_.data() + begin_, kSampleBytes);
      begin_ += kSampleBytes;
      --remaining_;
      return sample;
    }
    if (failed_) {
      remaining_ = 0;
      return std::nullopt;
    }
    // The input ended, possibly inside a sample: silence from here on.
    silent_ = true;
    begin_ = end_ = 0;
  }
  --remaining_;
  return 0.0f;
}

// Silence put in for a late decoder is not taken from remaining_, so the delayed samples are still
// played, just later. The waiting read in next() does not block here, because a full frame is
// buffered or the input is over.
void PcmSource::fill(float* out, std::size_t count) noexcept {
  std::size_t i = 0;
  constexpr std::size_t kFrameBytes = kSampleBytes * kChannels;
  while (i < count) {
    // Whole stereo frames only, so a late decoder never swaps the channels.
    if (!silent_ && remaining_ > 0 && !buffer_at_least(kFrameBytes, false)) break;
    std::optional<float> sample = next();
    if (!sample) break;
    out[i++] = *sample;
    // The budget starts even, so an odd remainder means the first sample of a pair was just taken
    // and its partner must follow at once. With 48,000 left, one sample makes it 47,999 and the
    // pair is completed.
    if (i < count && remaining_ % kChannels == 1) {
      sample = next();
      if (!sample) break;
      out[i++] = *sample;
    }
  }
  std::fill(out + i, out + count, 0.0f);
}

// ---------------------------------------------------------------------------
// Frame memory handed back by dropped frames.

namespace detail {
// Shared by the reader thread, which takes buffers, and by whichever thread drops a frame. Beyond
// four spares a returned buffer is simply freed.
struct FramePool {
  static constexpr std::size_t kKept = 4;
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> spare;

  void give(std::vector<std::uint8_t> pixels) {
    std::lock_guard lock(mutex);
    if (spare.size() < kKept) spare.push_back(std::move(pixels));
  }
  // A buffer of `bytes` bytes: a handed-back one when there is one.
  std::vector<std::uint8_t> take(std::size_t bytes) {
    {
      std::lock_guard lock(mutex);
      while (!spare.empty()) {
        std::vector<std::uint8_t> pixels = std::move(spare.back());
        spare.pop_back();
        if (pixels.capacity() >= bytes) {
          pixels.resize(bytes);
          return pixels;
        }
      }
    }
    return std::vector<std::uint8_t>(bytes);
  }
};
}  // namespace detail

namespace {
// A frame whose pixels were moved out has no capacity and returns nothing. A frame does not keep
// the pool alive: once the pool is gone, lock() gives null and the pixels are freed.
void hand_back(PlaybackFrame& frame) {
  if (frame.pixels.capacity() == 0) return;
  if (std::shared_ptr<detail::FramePool> pool = frame.recycle.lock())
    pool->give(std::move(frame.pixels));
}
}  // namespace

PlaybackFrame& PlaybackFrame::operator=(PlaybackFrame&& other) noexcept {
  if (this != &other) {
    // The old buffer has to be returned before it is overwritten; next_playback_frame relies on
    // this when a newer frame replaces a skipped one.
    hand_back(*this);
    pixels = std::move(other.pixels);
    time = other.time;
    recycle = std::move(other.recycle);
  }
  return *this;
}

PlaybackFrame::~PlaybackFrame() { hand_back(*this); }

// ---------------------------------------------------------------------------
// The frame channel: bounded, one sender (the reader thread), one receiver.

namespace {

// With two frames queued the reader blocks in send(), the pipe fills and the decoder is held back.
// One condition variable serves both directions, hence notify_all.
struct FrameChannel {
  static constexpr std::size_t kCapacity = 2;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PlaybackFrame> queue;
  bool sender_gone = false;
  bool receiver_gone = false;

  // Blocks while the channel is full; false once the receiver is gone.
  bool send(PlaybackFrame frame) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return receiver_gone || queue.size() < kCapacity; });
    if (receiver_gone) return false;
    queue.push_back(std::move(frame));
    changed.notify_all();
    return true;
  }
  void close_sender() {
    std::lock_guard lock(mutex);
    sender_gone = true;
    changed.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    // Clearing returns the buffers to the pool while this mutex is held. The pool does not call
    // back into the channel, so the two locks cannot deadlock.
    queue.clear();
    changed.notify_all();
  }
  struct Take {
    std::optional<PlaybackFrame> frame;
    bool closed = false;  // empty and the sender is gone
  };
  Take try_take() { return take_for(std::chrono::nanoseconds(0)); }
  Take take_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !queue.empty() || sender_gone; });
    Take take;
    if (!queue.empty()) {
      take.frame = std::move(queue.front());
      queue.pop_front();
      changed.notify_all();
    } else {
      take.closed = sender_gone;
    }
    return take;
  }
};

void read_video_frames(std::shared_ptr<FrameChannel> channel,
                       std::shared_ptr<detail::FramePool> pool, platform::UniqueFd pipe,
                       double start, double fps, double end, std::uint32_t width,
                       std::uint32_t height) {
  // Widened first so the product is not computed in 32 bits. A 960 by 540 frame takes 2,073,600
  // bytes.
  const std::size_t frame_bytes = std::size_t{width} * height * 4;
  // Room for a frame in the pipe keeps a single-threaded decoder decoding
  // while this thread hands the previous frame over.
  platform::grow_pipe(pipe.get(), frame_bytes);
  for (std::uint64_t k = 0;; ++k) {
    std::vector<std::uint8_t> pixels = pool->take(frame_bytes);
    std::size_t have = 0;
    while (have < frame_bytes) {
      platform::PipeRead got = platform::read_pipe(
          pipe.get(), reinterpret_cast<char*>(pixels.data()) + have, frame_bytes - have);
      if (got.bytes == 0) break;
      have += got.bytes;
    }
    if (have < frame_bytes) break;
    // Computed from the index rather than summed, so rounding errors do not build up: start 10, 24
    // fps and k 36 give 11.5. This holds because the decoder's fps filter delivers a constant
    // rate.
    const double time = start + static_cast<double>(k) / fps;
    if (time >= end) break;
    if (!channel->send(PlaybackFrame(std::move(pixels), time, pool))) break;
  }
  pipe.reset();
  // Without this a receiver could not tell a finished stream from a slow one.
  channel->close_sender();
}

// NaN and infinity are refused, and so is an empty range. The end may pass the duration by a
// millisecond: for 10 seconds, 10.0005 is accepted and 10.002 is not.
bool valid_range(double start, double end, double duration) {
  return std::isfinite(start) && std::isfinite(end) && std::isfinite(duration) && start >= 0.0 &&
         start < end && end <= duration + 0.001;
}

// Adding 0.0 turns a negative zero (a valid start) into 0.
std::string seconds6(double s) { return fmt::format("{:.6f}", s + 0.0); }

}  // namespace

// ---------------------------------------------------------------------------
// Sessions

namespace detail {

struct PlaybackState {
  PipedChild video_decoder;
  std::shared_ptr<FrameChannel> frames;
  std::shared_ptr<FramePool> frame_pool = std::make_shared<FramePool>();
  std::optional<PipedChild> audio_decoder;
  std::unique_ptr<AudioOutput> audio_output;
  std::optional<PlaybackFrame> pending;
  std::optional<std::string> audio_notice;
  std::optional<std::chrono::steady_clock::time_point> clock_start;
  std::thread reader;
  double range_start = 0.0;
  double range_end = 0.0;
  bool frames_ended = false;
  bool audio_decoder_exited = false;
  bool video_decoder_exited = false;

  // The media time due now. Until the first frame starts the clock it is the range start; for a
  // range of 10 to 16 it is 12.5 after 2.5 seconds and stays 16 from 6 seconds on.
  double target() const {
    if (!clock_start) return range_start;
    const auto elapsed = std::max(std::chrono::steady_clock::duration::zero(),
                                  std::chrono::steady_clock::now() - *clock_start);
    return std::min(range_start + std::chrono::duration<double>(elapsed).count(), range_end);
  }

  // Takes a frame without waiting; notes a closed channel.
  std::optional<PlaybackFrame> try_take() {
    FrameChannel::Take take = frames->try_take();
    if (take.closed) frames_ended = true;
    return std::move(take.frame);
  }

  void stop() {
    // Both decoders die first: the audio thread then finds the end of its
    // input at once instead of waiting on a stalled decoder, and the reader
    // finds the end of its pipe.
    if (audio_decoder) audio_decoder->kill();
    video_decoder.kill();
    if (audio_output) audio_output->stop();
    if (audio_decoder) audio_decoder->stop();
    video_decoder.stop();
    if (frames) frames->close_receiver();
    // A reader blocked in send() was woken by close_receiver and still owns the old channel, so
    // the join below can finish. The new empty channel lets later calls look for frames without a
    // null check.
    frames = std::make_shared<FrameChannel>();
    pending.reset();
    if (reader.joinable()) reader.join();
  }

  // Also covers a start_playback that fails halfway; a std::thread destroyed while joinable would
  // terminate the program.
  ~PlaybackState() { stop(); }
};

std::vector<std::string> video_decoder_args(const std::filesystem::path& media, double start,
                                            double end, std::uint32_t width, std::uint32_t height,
                                            double fps, bool with_audio) {
  const std::string threads = with_audio ? "0" : "1";
  // Fits the picture inside the size and centres it: 1440 by 1080 in 960 by 540 becomes 720 by 540
  // with 120 pixels on each side. The reader depends on this exact size to find where a frame
  // ends.
  const std::string filter = fmt::format(
      "scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2,fps={2}",
      width, height, fps);
  return {"-nostdin",
          "-v",
          "error",
          "-threads",
          threads,
          "-filter_threads",
          threads,
          "-ss",
          seconds6(start),
          "-i",
          media.string(),
          "-t",
          seconds6(end - start),
          "-map",
          "0:v:0",
          "-an",
          "-vf",
          filter,
          "-pix_fmt",
          "rgba",
          "-f",
          "rawvideo",
          "pipe:1"};
}

std::vector<std::string> audio_decoder_args(const std::filesystem::path& media, double start,
                                            double end) {
  // Rate, channels and sample format must match what PcmSource reads and AudioOutput plays. With
  // first_pts=0 and async, aresample fills a late start and gaps with silence, so sample positions
  // keep matching the picture.
  return {"-nostdin",
          "-v",
          "error",
          "-ss",
          seconds6(start),
          "-i",
          media.string(),
          "-t",
          seconds6(end - start),
          "-map",
          "0:a:0",
          "-vn",
          "-af",
          "aresample=48000:async=1:first_pts=0:min_hard_comp=0.001",
          "-ac",
          "2",
          "-ar",
          "48000",
          "-f",
          "f32le",
          "pipe:1"};
}

std::optional<PlaybackFrame> wait_playback_frame(PlaybackSession& session,
                                                 std::chrono::nanoseconds timeout) {
  if (!session.state_) return std::nullopt;
  FrameChannel::Take take = session.state_->frames->take_for(timeout);
  if (take.closed) session.state_->frames_ended = true;
  return std::move(take.frame);
}

}  // namespace detail

PlaybackSession::PlaybackSession() = default;
PlaybackSession::PlaybackSession(PlaybackSession&&) noexcept = default;
PlaybackSession& PlaybackSession::operator=(PlaybackSession&&) noexcept = default;
PlaybackSession::~PlaybackSession() = default;

const std::optional<std::string>& PlaybackSession::audio_notice() const {
  static const std::optional<std::string> none;
  return state_ ? state_->audio_notice : none;
}

bool PlaybackSession::has_audio() const { return state_ && state_->audio_decoder.has_value(); }

namespace {

// The sound of a session, or why there is none.
Result<void> start_sound(detail::PlaybackState& state, const std::filesystem::path& ffmpeg,
                         const MediaInfo& media, double start, double end) {
  // The device is opened first, so without one no decoder process is started.
  Result<std::unique_ptr<AudioOutput>> output = AudioOutput::open_default();
  if (!output) return fail(output.error());
  Result<PipedChild> decoder =
      start_piped_child(ffmpeg, detail::audio_decoder_args(media.path, start, end));
  if (!decoder) return fail(decoder.error());
  platform::UniqueFd pipe = decoder->take_stdout();
  if (!pipe.valid()) return fail(std::string(playback_text::kAudioPipeError));
  (*output)->append(std::make_unique<PcmSource>(std::move(pipe), end - start));
  // The state is filled in last, so a failure above leaves it without sound rather than half set
  // up.
  state.audio_decoder = std::move(*decoder);
  state.audio_output = std::move(*output);
  return {};
}

}  // namespace

Result<PlaybackSession> start_playback(const std::filesystem::path& ffmpeg, const MediaInfo& media,
                                       double start, double end, std::uint32_t width,
                                       std::uint32_t height, double fps, bool with_audio) {
  if (!valid_range(start, end, media.duration)) return fail(std::string(playback_text::kBadRange));
  auto state = std::make_unique<detail::PlaybackState>();
  state->range_start = start;
  state->range_end = end;
  Result<PipedChild> video = start_piped_child(
      ffmpeg, detail::video_decoder_args(media.path, start, end, width, height, fps, with_audio));
  if (!video) return fail(video.error());
  state->video_decoder = std::move(*video);
  platform::UniqueFd pipe = state->video_decoder.take_stdout();
  if (!pipe.valid()) return fail(std::string(playback_text::kVideoPipeError));
  state->frames = std::make_shared<FrameChannel>();
  // Starting a thread can throw. The return then destroys the state, whose stop() kills the
  // decoder already running.
  try {
    state->reader = std::thread(read_video_frames, state->frames, state->frame_pool,
                                std::move(pipe), start, fps, end, width, height);
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  if (with_audio && media.has_audio) {
    // Missing sound does not end the session: the reason goes into audio_notice and the video
    // plays alone.
    if (Result<void> sound = start_sound(*state, ffmpeg, media, start, end); !sound)
      state->audio_notice = std::string(playback_text::kAudioUnavailablePrefix) + sound.error();
  }
  PlaybackSession session;
  session.state_ = std::move(state);
  return session;
}

Result<PlaybackSession> start_full_playback(const std::filesystem::path& ffmpeg,
                                            const MediaInfo& media, double start, double end) {
  // The rate is held between 1 and 60 fps: 120 becomes 60, and 0 becomes 1, since frame times
  // divide by it.
  return start_playback(ffmpeg, media, start, end, 960, 540, std::clamp(media.fps, 1.0, 60.0),
                        true);
}

Result<PlaybackSession> start_inline_playback(const std::filesystem::path& ffmpeg,
                                              const MediaInfo& media) {
  return start_playback(ffmpeg, media, 0.0, std::min(media.duration, 6.0), 320, 180, 24.0, false);
}

std::optional<PlaybackFrame> next_playback_frame(PlaybackSession& session) {
  detail::PlaybackState* s = session.state_.get();
  if (s == nullptr) return std::nullopt;
  if (!s->clock_start) {
    std::optional<PlaybackFrame> first = s->try_take();
    if (!first) return std::nullopt;
    // Clock and sound start together with the first frame, so the time the decoder needed to start
    // is not counted as playback.
    s->clock_start = std::chrono::steady_clock::now();
    if (s->audio_output) s->audio_output->resume();
    return first;
  }
  const double target = s->target();
  std::optional<PlaybackFrame> candidate = std::move(s->pending);
  // A moved-from optional still counts as holding a value; without the reset the next call would
  // take an emptied frame.
  s->pending.reset();
  if (!candidate) candidate = s->try_take();
  if (!candidate) return std::nullopt;
  if (candidate->time > target) {
    s->pending = std::move(candidate);
    return std::nullopt;
  }
  // Skips frames that are already overdue, at most seven a call. With a range from 0, 24 fps and a
  // target of 2.02, frame 47 at 1.958 gives way to frame 48 at 2.0, and frame 49 at 2.042 is kept
  // as pending.
  for (int more = 0; more < 7; ++more) {
    std::optional<PlaybackFrame> frame = s->try_take();
    if (!frame) break;
    if (frame->time > target) {
      s->pending = std::move(frame);
      break;
    }
    candidate = std::move(frame);
  }
  return candidate;
}

std::pair<double, double> playback_position(const PlaybackSession& session) {
  if (!session.state_) return {0.0, 0.0};
  return {session.state_->target(), session.state_->range_end};
}

bool playback_finished(const PlaybackSession& session) {
  const detail::PlaybackState* s = session.state_.get();
  if (s == nullptr) return true;
  // Once the clock runs it alone decides, so a video that ends early does not finish the session.
  // Before that, the channel must have closed without a first frame, which is noticed by trying to
  // take one.
  if (s->clock_start) return s->target() >= s->range_end;
  return s->frames_ended;
}

// Tells of an exit once: the flag is set before the result is judged, so a repeated call returns
// nothing for the same decoder. A failed video hides an audio failure until the next call.
std::optional<std::string> check_playback_decoders(PlaybackSession& session) {
  detail::PlaybackState* s = session.state_.get();
  if (s == nullptr) return std::nullopt;
  if (!s->video_decoder_exited) {
    if (std::optional<ChildExit> exit = s->video_decoder.exit()) {
      s->video_decoder_exited = true;
      if (!exit->success) return std::string(playback_text::kVideoFailedPrefix) + exit->description;
    }
  }
  if (s->audio_decoder && !s->audio_decoder_exited) {
    if (std::optional<ChildExit> exit = s->audio_decoder->exit()) {
      s->audio_decoder_exited = true;
      if (!exit->success) return std::string(playback_text::kAudioFailedPrefix) + exit->description;
    }
  }
  return std::nullopt;
}

Result<double> clamp_playback_position(double position, double start, double end, double duration) {
  if (!valid_range(start, end, duration)) return fail(std::string(playback_text::kBadRange));
  if (!std::isfinite(position)) return fail(std::string(playback_text::kBadPosition));
  // Outside the range the position goes to the start, not to the nearer end: for 2 to 8, both 8
  // and 9 give 2.
  if (position < start || position >= end) return start + 0.0;
  return position;
}

void stop_playback(PlaybackSession& session) {
  if (session.state_) session.state_->stop();
}

// ---------------------------------------------------------------------------
// Inline library preview

namespace {

constexpr auto kHoverDelay = std::chrono::milliseconds(300);
constexpr std::array<std::string_view, 7> kVideoExtensions = {"webm", "mp4", "mov", "mkv",
                                                              "gif",  "avi", "m4v"};

bool is_video_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = text::ascii_lower(std::string_view(name).substr(dot + 1));
  return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), extension) !=
         kVideoExtensions.end();
}

std::uint64_t next_picture_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace

// The same path keeps the running timer and session, so this can be called repeatedly; a new path
// starts the hover delay again and clears done.
void inline_preview_same_path(InlinePreview& preview,
                              const std::optional<std::filesystem::path>& path) {
  if (!preview.path && !path) return;
  if (preview.path && path && paths::equal_components(*preview.path, *path)) return;
  preview.session.reset();
  preview.picture.reset();
  preview.path = path;
  preview.requested_at =
      path ? std::optional<std::chrono::steady_clock::time_point>(preview.hooks.now())
           : std::nullopt;
  preview.done = false;
}

void update_inline_preview(InlinePreview& preview, const std::filesystem::path& ffmpeg,
                           const std::optional<MediaInfo>& media, bool active) {
  // Going inactive keeps requested_at and done, so on return the delay is not started again and a
  // failed preview is not retried.
  if (!active) {
    preview.session.reset();
    preview.picture.reset();
    return;
  }
  if (preview.done || !preview.requested_at || !preview.path) return;
  if (preview.hooks.now() - *preview.requested_at < kHoverDelay) return;
  if (!media) {
    preview.done = true;
    return;
  }
  if (!(media->duration > 0.0) || !is_video_name(*preview.path)) {
    preview.done = true;
    preview.picture.reset();
    return;
  }
  // Dropping a finished session makes the next step start a new one, which loops the preview. The
  // last picture stays until a new frame replaces it.
  if (preview.session && playback_finished(*preview.session)) preview.session.reset();
  if (!preview.session) {
    Result<PlaybackSession> started = preview.hooks.start(ffmpeg, *media);
    if (!started) {
      preview.done = true;
      return;
    }
    preview.session = std::move(*started);
  }
  // The size must match what hooks.start decodes; start_inline_playback uses 320 by 180. The
  // pixels are moved out, so this buffer does not return to the pool.
  if (std::optional<PlaybackFrame> frame = next_playback_frame(*preview.session))
    preview.picture = PreviewPicture{std::move(frame->pixels), 320, 180, next_picture_id()};
  if (check_playback_decoders(*preview.session)) {
    preview.session.reset();
    preview.done = true;
    preview.picture.reset();
  }
}

}  // namespace velk
