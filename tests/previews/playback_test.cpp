// test-labels: tools
// Playback sessions over real ffmpeg runs and fake decoders: the frames of a
// range, decoder failures, prompt stops, and sound through the dummy driver.

#include "previews/playback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace velk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts whole playback sessions and takes their frames in one of two ways:
// detail::wait_playback_frame waits for the next frame, while next_playback_frame hands out only
// what the session's clock has made due. Decoder failures come separately, through
// check_playback_decoders, so tests poll it beside the frames. The decoder is either the real
// ffmpeg on a generated clip or a shell script writing raw bytes, width * height * 4 to a frame.
// The media description is filled in by hand, not probed, so a test can announce sound or a length
// the file does not have.
MediaInfo media_of(const fs::path& path, double duration, double fps, bool audio) {
  MediaInfo m;
  m.path = path;
  m.duration = duration;
  m.fps = fps;
  m.has_audio = audio;
  return m;
}

// Searches the command line of each entry in /proc, where arguments are separated by NUL bytes, so
// a marker that spans two arguments must contain one. Entries that are not processes are read as
// well and simply must not match.
bool process_with_marker(const std::string& marker) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    if (testing::read_file(e.path() / "cmdline").find(marker) != std::string::npos) return true;
  }
  return false;
}

// Polls check_playback_decoders until it reports something (or `limit`).
std::optional<std::string> decoder_report(PlaybackSession& s, std::chrono::milliseconds limit) {
  // An empty result means only that nothing came within the limit: tests for a report pass
  // seconds, the test for silence 50 ms.
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (auto text = check_playback_decoders(s)) return text;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asked for in the fixture, so it applies to the tests with fake scripts too.
    VELK_REQUIRE_TOOL("ffmpeg");
    ffmpeg_ = testing::which("ffmpeg");
  }
  // A 24 fps testsrc clip of `seconds`, with a sine tone when `audio`.
  fs::path clip(const std::string& name, double seconds, bool audio) {
    const fs::path out = dir_ / name;
    const std::string d = std::to_string(seconds);
    std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=24:d=" + d;
    if (audio) cmd += " -f lavfi -i sine=frequency=440:sample_rate=48000:d=" + d;
    cmd += " -c:v libx264 -pix_fmt yuv420p" + std::string(audio ? " -c:a aac" : "") + " " +
           testing::quote(out);
    // ASSERT_EQ would not compile here, as it returns without a value. After a failed command the
    // test is marked failed and the path is returned all the same.
    EXPECT_EQ(testing::sh(cmd), 0);
    return out;
  }
  fs::path fake_ffmpeg(const std::string& body) {
    return testing::write_script(dir_ / "fake-ffmpeg", body);
  }
  testing::TempFolder dir_;
  fs::path ffmpeg_;
};

TEST_F(PlaybackTest, ARangeDeliversEveryFrameAtItsTimeAndNothingAtTheEnd) {
  const MediaInfo media = media_of(clip("a.mp4", 4.0, false), 4.0, 24.0, false);
  Result<PlaybackSession> s = start_full_playback(ffmpeg_, media, 1.0, 3.5);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->audio_notice());
  int k = 0;
  // The wait also gives nothing after ten seconds without a frame, so the loop alone does not
  // prove a proper end; the count below does.
  while (std::optional<PlaybackFrame> f = detail::wait_playback_frame(*s, 10s)) {
    EXPECT_EQ(f->pixels.size(), 960u * 540u * 4u);
    EXPECT_NEAR(f->time, 1.0 + k / 24.0, 1e-9) << k;
    ++k;
  }
  // 2.5 s at 24 fps make 60 frames. The last, k = 59, lies at 1 + 59/24, about 3.458, and none is
  // delivered for the end at 3.5.
  EXPECT_EQ(k, 60);
  EXPECT_EQ(check_playback_decoders(*s), std::nullopt);
}

TEST_F(PlaybackTest, TheClockStartsWithTheFirstFrameAndFramesAreDueInOrder) {
  const MediaInfo media = media_of(clip("a.mp4", 2.0, false), 2.0, 24.0, false);
  Result<PlaybackSession> s = start_inline_playback(ffmpeg_, media);
  ASSERT_TRUE(s) << s.error();
  // No frame has been taken yet, so the position stays at the start however long the decoder needs
  // to come up.
  EXPECT_EQ(playback_position(*s), std::make_pair(0.0, 2.0));
  double last = -1.0;
  int shown = 0;
  const auto deadline = Clock::now() + 10s;
  while (!playback_finished(*s) && Clock::now() < deadline) {
    // Ticks come every 16 ms and frames every 42 ms, so a tick without a frame is normal.
    if (std::optional<PlaybackFrame> f = next_playback_frame(*s)) {
      EXPECT_EQ(f->pixels.size(), 320u * 180u * 4u);
      EXPECT_GT(f->time, last);
      if (shown == 0) {
        EXPECT_EQ(f->time, 0.0);
      }
      // A frame is never handed out ahead of the clock; the margin is for rounding.
      EXPECT_LE(f->time, playback_position(*s).first + 1e-9);
      last = f->time;
      ++shown;
    }
    std::this_thread::sleep_for(16ms);
  }
  EXPECT_TRUE(playback_finished(*s));
  EXPECT_EQ(playback_position(*s), std::make_pair(2.0, 2.0));
  // The range has 48 frames, but a late tick skips to the newest due one, so only a lower bound
  // holds.
  EXPECT_GT(shown, 20);
}

// A 2x2 frame takes 16 bytes, so 160 bytes are exactly the ten frames that 2.5 s at 4 fps call
// for.
TEST_F(PlaybackTest, ATickShowsTheNewestDueFrameAndKeepsTheNextOnePending) {
  // Ten 2x2 frames at 4 fps (0, 0.25, 0.5, ...), all written at once.
  Result<PlaybackSession> s =
      start_playback(fake_ffmpeg("head -c 160 /dev/zero\n"), media_of("/m/a.mp4", 5, 4, false), 0,
                     2.5, 2, 2, 4, false);
  ASSERT_TRUE(s) << s.error();
  std::optional<PlaybackFrame> first;
  // The loop below spins without sleeping, so the 600 ms that follow are counted from close to the
  // moment the clock started.
  const auto deadline = Clock::now() + 5s;
  while (!first && Clock::now() < deadline) first = next_playback_frame(*s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->time, 0.0);
  std::this_thread::sleep_for(600ms);  // 0.25 and 0.5 are due, 0.75 is not
  std::optional<PlaybackFrame> due = next_playback_frame(*s);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->time, 0.5);
  // Finding 0.5 to be the newest due frame does not use up 0.75: it is held back until its time.
  EXPECT_FALSE(next_playback_frame(*s));
  // At least 850 ms in all: past 0.75 and, on a machine that keeps up, still short of 1.0.
  std::this_thread::sleep_for(250ms);
  due = next_playback_frame(*s);
  ASSERT_TRUE(due);
  EXPECT_EQ(due->time, 0.75);
}

TEST_F(PlaybackTest, ADecoderFailureIsReportedOnceAndAnEmptyRunFinishesAtTheStart) {
  Result<PlaybackSession> s = start_playback(
      fake_ffmpeg("exit 1\n"), media_of("/m/a.mp4", 5, 24, false), 2.0, 4.0, 320, 180, 24, false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(decoder_report(*s, 5000ms), "영상 재생 실패: exit code: 1");
  EXPECT_EQ(decoder_report(*s, 50ms), std::nullopt);
  const auto deadline = Clock::now() + 5s;
  // Without a first frame the clock never starts, so the session has to finish because the
  // decoder's output ended. The position then stays at 2.0 instead of jumping to 4.0.
  while (!playback_finished(*s) && Clock::now() < deadline) {
    EXPECT_FALSE(next_playback_frame(*s));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(playback_finished(*s));
  EXPECT_EQ(playback_position(*s).first, 2.0);
}

TEST_F(PlaybackTest, ADecoderKilledMidStreamIsReportedWithItsSignal) {
  // Two whole frames, then the shell kills itself ($$ is its own process id), so the stream ends
  // at a frame boundary but not with an exit code.
  const fs::path fake =
      fake_ffmpeg("head -c " + std::to_string(320 * 180 * 4 * 2) + " /dev/zero\nkill -9 $$\n");
  Result<PlaybackSession> s =
      start_playback(fake, media_of("/m/a.mp4", 5, 24, false), 0, 5, 320, 180, 24, false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(decoder_report(*s, 5000ms), "영상 재생 실패: signal: 9");
  // The failure was reported before any frame was taken, yet both complete frames still come out
  // ahead of the end.
  ASSERT_TRUE(detail::wait_playback_frame(*s, 5s));
  ASSERT_TRUE(detail::wait_playback_frame(*s, 5s));
  EXPECT_FALSE(detail::wait_playback_frame(*s, 5s));
}

TEST_F(PlaybackTest, ASessionWhoseFramesAreNeverTakenIsDroppedPromptly) {
  const MediaInfo media = media_of(clip("a.mp4", 4.0, false), 4.0, 24.0, false);
  // Held in an optional so that reset() destroys the session at a moment the test can time.
  std::optional<PlaybackSession> s;
  {
    Result<PlaybackSession> started = start_full_playback(ffmpeg_, media, 0, 4);
    ASSERT_TRUE(started) << started.error();
    s = std::move(*started);
  }
  std::this_thread::sleep_for(500ms);  // the reader is now blocked on the full channel
  const auto t0 = Clock::now();
  s.reset();
  // Destruction has to free the blocked reader instead of waiting for the rest of the range to be
  // taken.
  EXPECT_LT(Clock::now() - t0, 1s);
}

TEST_F(PlaybackTest, StalledDecodersWithSoundStopAtOnceAndLeaveNoChild) {
  testing::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  // The process id keeps test runs side by side from finding each other's child. The text is also
  // a valid argument for sleep, a little over 27 seconds.
  const std::string marker = "27.1828" + std::to_string(::getpid());
  std::optional<PlaybackSession> s;
  {
    // exec turns the script's shell into sleep itself, so stopping the decoder's process stops the
    // sleep and no grandchild is left over. With sound announced, the script serves as the audio
    // decoder too.
    Result<PlaybackSession> started = start_full_playback(
        fake_ffmpeg("exec sleep " + marker + "\n"), media_of("/m/a.mp4", 5, 24, true), 0, 5);
    ASSERT_TRUE(started) << started.error();
    s = std::move(*started);
  }
  EXPECT_FALSE(s->audio_notice()) << *s->audio_notice();
  EXPECT_TRUE(s->has_audio());
  const auto started_by = Clock::now() + 10s;
  // The length 6 keeps the NUL, at which a plain literal would be cut off. Waiting for "sleep",
  // NUL, marker makes sure exec has happened before the stop is timed.
  while (!process_with_marker(std::string("sleep\0", 6) + marker) && Clock::now() < started_by) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(process_with_marker(std::string("sleep\0", 6) + marker));
  const auto t0 = Clock::now();
  s.reset();
  // Far below the decoders' sleep: the stop kills them, it does not wait.
  EXPECT_LT(Clock::now() - t0, 2s);
  // Looked up once, without polling: the child must be gone by the time reset() returns.
  EXPECT_FALSE(process_with_marker(std::string("sleep\0", 6) + marker));
}

TEST_F(PlaybackTest, SoundPlaysThroughTheDeviceOrTheSessionGoesOnSilently) {
  const fs::path with_sound = clip("tone.mp4", 1.0, true);
  const MediaInfo media = media_of(with_sound, 1.0, 24.0, true);
  {
    // Declared before the session and so destroyed after it: the driver setting outlasts the
    // session that depends on it.
    testing::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    Result<PlaybackSession> s = start_full_playback(ffmpeg_, media, 0, 1);
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE(s->audio_notice()) << *s->audio_notice();
    EXPECT_TRUE(s->has_audio());
    const auto deadline = Clock::now() + 5s;
    while (!playback_finished(*s) && Clock::now() < deadline) {
      // The frame itself is not needed, but taking it starts the clock and keeps the decoder's
      // output moving.
      next_playback_frame(*s);
      EXPECT_EQ(check_playback_decoders(*s), std::nullopt);
      std::this_thread::sleep_for(16ms);
    }
    EXPECT_TRUE(playback_finished(*s));
  }
  {
    // With a driver SDL does not know, the session must still start; the trouble shows up as a
    // notice, not as an error.
    testing::ScopedEnv driver("SDL_AUDIODRIVER", "velk-no-such-driver");
    Result<PlaybackSession> s = start_full_playback(ffmpeg_, media, 0, 1);
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(s->audio_notice());
    EXPECT_TRUE(s->audio_notice()->starts_with("오디오 재생 불가: ")) << *s->audio_notice();
    // The reason after the prefix is not fixed here, so only its presence is checked.
    EXPECT_GT(s->audio_notice()->size(), std::string("오디오 재생 불가: ").size());
    EXPECT_FALSE(s->has_audio());
    EXPECT_TRUE(detail::wait_playback_frame(*s, 10s));
  }
  {
    testing::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const MediaInfo mute = media_of(clip("mute.mp4", 1.0, false), 1.0, 24.0, false);
    Result<PlaybackSession> s = start_full_playback(ffmpeg_, mute, 0, 1);
    ASSERT_TRUE(s) << s.error();
    // A file without sound also has has_audio() false; the missing notice is what tells it from a
    // device that failed.
    EXPECT_FALSE(s->audio_notice());
    EXPECT_FALSE(s->has_audio());
  }
}

TEST_F(PlaybackTest, AnAudioDecoderFailureIsReportedWhileThePictureGoesOn) {
  testing::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  // Video-only file announced with sound: the audio decoder finds no stream.
  const MediaInfo media = media_of(clip("mute.mp4", 1.0, false), 1.0, 24.0, true);
  Result<PlaybackSession> s = start_full_playback(ffmpeg_, media, 0, 1);
  ASSERT_TRUE(s) << s.error();
  std::optional<std::string> report = decoder_report(*s, 5000ms);
  ASSERT_TRUE(report);
  // Only the prefix is compared, which leaves the exit code to ffmpeg.
  EXPECT_TRUE(report->starts_with("오디오 디코딩 실패: exit code: ")) << *report;
  // The audio failure must not end the session: the picture's frames still arrive after it was
  // reported.
  EXPECT_TRUE(detail::wait_playback_frame(*s, 10s));
}

TEST_F(PlaybackTest, ADecoderThatCannotStartIsAnErrorAndLeavesNothing) {
  // Unlike a script that exits with 1, which gives a session and a later report, a program that
  // cannot be run at all makes start_playback itself fail.
  Result<PlaybackSession> s = start_playback(
      dir_ / "missing-ffmpeg", media_of("/m/a.mp4", 5, 24, false), 0, 5, 320, 180, 24, false);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().empty());
}

}  // namespace
}  // namespace velk
