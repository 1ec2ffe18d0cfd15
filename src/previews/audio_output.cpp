/*
 * Plays an AudioFeed on SDL's default audio device as 48 kHz stereo floats. open_default gives a
 * paused device, append replaces the current feed, resume starts playback and stop closes the
 * device for good. SDL calls pull from its own thread, so append swaps feed_ under the device lock
 * and stop releases it only once the device is closed.
 */
#include "previews/audio_output.hpp"

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace velk {

Result<std::unique_ptr<AudioOutput>> AudioOutput::open_default() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::string why = SDL_GetError();
    return fail(why);
  }
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &AudioOutput::pull;
  // The callback's user data is set once the object exists; until resume()
  // the device is paused and never calls it.
  auto output = std::unique_ptr<AudioOutput>(new AudioOutput(0));
  want.userdata = output.get();
  SDL_AudioSpec got;
  // The final 0 allows no format changes, so SDL converts and pull gets the requested layout.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (device == 0) {
    std::string why = SDL_GetError();
    // Keeps the destructor's stop() from shutting the subsystem down a second time.
    output->open_ = false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return fail(why);
  }
  output->device_ = device;
  return output;
}

AudioOutput::~AudioOutput() { stop(); }

void AudioOutput::append(std::unique_ptr<AudioFeed> feed) {
  if (!open_) return;
  SDL_LockAudioDevice(device_);
  // The old feed moves into the parameter and is destroyed after the unlock.
  feed_.swap(feed);
  SDL_UnlockAudioDevice(device_);
}

void AudioOutput::resume() {
  if (open_) SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::stop() {
  if (!open_) return;
  open_ = false;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  feed_.reset();
}

void AudioOutput::pull(void* self, unsigned char* stream, int bytes) noexcept {
  auto* output = static_cast<AudioOutput*>(self);
  // 8192 bytes are 2048 floats, or 1024 stereo frames.
  const std::size_t count = static_cast<std::size_t>(bytes) / sizeof(float);
  if (output->feed_)
    output->feed_->fill(reinterpret_cast<float*>(stream), count);
  else
    std::memset(stream, 0, static_cast<std::size_t>(bytes));
}

}  // namespace velk
