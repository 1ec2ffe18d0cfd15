#pragma once
// The audio output of the preview player: the default output device of the
// system's audio library, opened paused, fed by one pull source.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace velk {

// What the device pulls its samples from: interleaved stereo 32-bit floats
// at 48,000 Hz. fill() runs on the audio library's own thread, must return
// promptly and must never wait for anything (write silence instead).
class AudioFeed {
 public:
  virtual ~AudioFeed() = default;
  // Writes exactly `count` samples into `out`.
  virtual void fill(float* out, std::size_t count) noexcept = 0;
};

// The opened default output device with its player (48,000 Hz, 2 channels,
// 32-bit float). Created paused and silent; used by one owner thread.
class AudioOutput {
 public:
  // Opens the default output device, paused. The failure text is the audio
  // library's description (e.g. no device, an unknown driver). The driver
  // is the library's choice, or the one named by SDL_AUDIODRIVER. Outputs are
  // opened and stopped on one thread (the library's set-up is not
  // thread-safe); the desktop's main thread is that thread.
  static Result<std::unique_ptr<AudioOutput>> open_default();
  ~AudioOutput();  // stop()
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Hands the feed to the player (still paused); replaces an earlier one.
  void append(std::unique_ptr<AudioFeed> feed);
  // Starts pulling from the feed.
  void resume();
  // Ends playback and closes the device; the feed is released. Returns once
  // the library's thread has left fill(). Idempotent.
  void stop();

 private:
  explicit AudioOutput(std::uint32_t device) : device_(device) {}
  static void pull(void* self, unsigned char* stream, int bytes) noexcept;
  std::uint32_t device_;
  bool open_ = true;
  std::unique_ptr<AudioFeed> feed_;
};

}  // namespace velk
