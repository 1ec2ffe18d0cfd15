// test-labels: tools
#include "engine/probe.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::sh;
using testing::TempFolder;
using testing::write_file;
using testing::write_script;

// A Probe JSON text with one video stream carrying `video_extra` members and
// an optional format object.
std::string probe_json(const std::string& video_extra, const std::string& format = "") {
  // The stream object is left open here so that extra members can still join it; with none, the
  // text closes as {"streams":[{"index":0,"codec_type":"video","codec_name":"h264"}]}.
  std::string s = R"({"streams":[{"index":0,"codec_type":"video","codec_name":"h264")";
  // The comma comes with the extra members, as JSON allows none after the last member.
  if (!video_extra.empty()) s += "," + video_extra;
  s += "}]";
  // The format text goes in unquoted, so a case can pass an object or a bare null; an empty string
  // leaves the member out altogether.
  if (!format.empty()) s += R"(,"format":)" + format;
  return s + "}";
}

// Both steps work on text and a path alone: no tool runs, and the files under /media need not
// exist. The file name still matters, because its extension decides whether a missing or zero
// duration is an error or a still image's 1 second.
TEST(ReadProbe, FrameRateAndDurationFallbacks) {
  struct Case {
    const char* label;
    std::string json;
    const char* file;
    double duration;  // 0: the probe fails with kNoDuration
    double fps;
  };
  // A rate counts only as a fraction with a usable denominator: 30000/1001 gives about 29.97,
  // while "25", "25/0" and "0/0" all fall back to 24. The format's duration outranks the stream's
  // (3.5 over 9), and the stream's is used when the format is null or has none. A format duration
  // of zero does not fall back to the stream's 5: the video fails and the still gets 1.0.
  const Case cases[] = {
      {"ntsc rate", probe_json(R"("avg_frame_rate":"30000/1001","duration":"2.5")"), "a.mp4", 2.5,
       30000.0 / 1001.0},
      {"0/0", probe_json(R"("avg_frame_rate":"0/0","duration":"2")"), "a.mp4", 2.0, 24.0},
      {"no slash", probe_json(R"("avg_frame_rate":"25","duration":"2")"), "a.mp4", 2.0, 24.0},
      {"zero denominator", probe_json(R"("avg_frame_rate":"25/0","duration":"2")"), "a.mp4", 2.0,
       24.0},
      {"no rate", probe_json(R"("duration":"2")"), "a.mp4", 2.0, 24.0},
      {"format wins", probe_json(R"("duration":"9")", R"({"duration":"3.5"})"), "a.mp4", 3.5, 24.0},
      {"null format", probe_json(R"("duration":"9")", "null"), "a.mp4", 9.0, 24.0},
      {"format without duration", probe_json(R"("duration":"9")", R"({"size":"1"})"), "a.mp4", 9.0,
       24.0},
      {"zero format duration, video", probe_json(R"("duration":"5")", R"({"duration":"0.000000"})"),
       "a.mp4", 0.0, 24.0},
      {"zero format duration, still", probe_json(R"("duration":"5")", R"({"duration":"0.000000"})"),
       "a.png", 1.0, 24.0},
      {"still without duration", probe_json(""), "a.png", 1.0, 24.0},
      {"upper-case JPG", probe_json(""), "b.JPG", 1.0, 24.0},
      {"N/A duration, video", probe_json(R"("duration":"N/A")"), "a.mov", 0.0, 24.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto probe = read_probe(c.json);
    ASSERT_TRUE(probe) << probe.error();
    auto info = media_info_from_probe(*probe, fs::path("/media") / c.file);
    // Rows that expect a failure stop at the error text, so their fps column is not compared.
    if (c.duration == 0.0) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error(), probe_text::kNoDuration);
      continue;
    }
    ASSERT_TRUE(info) << info.error();
    EXPECT_DOUBLE_EQ(info->duration, c.duration);
    EXPECT_DOUBLE_EQ(info->fps, c.fps);
  }
}

// The audio stream comes first and a second video stream last, so the result shows that the first
// video stream is described wherever it stands in the list. The nested and unknown members must be
// skipped without upsetting the reader.
TEST(ReadProbe, StreamFactsAndAudioFromAnyStream) {
  auto probe = read_probe(R"({
    "streams": [
      {"codec_type": "audio", "codec_name": "aac", "extra": {"nested": [1, 2]}},
      {"codec_type": "video", "codec_name": "prores", "width": 1920, "height": 1080,
       "avg_frame_rate": "24/1", "color_space": "bt709", "color_transfer": null,
       "color_primaries": "bt709", "tags": {"a": "b"}},
      {"codec_type": "video", "codec_name": "mjpeg", "width": 10}
    ],
    "format": {"duration": "10.0", "filename": "x"},
    "unknown": [1, {"x": 2}]
  })");
  ASSERT_TRUE(probe) << probe.error();
  auto info = media_info_from_probe(*probe, "/m/clip.mov");
  ASSERT_TRUE(info) << info.error();
  // The later mjpeg stream, 10 wide, must not replace or mix with these values.
  EXPECT_EQ(info->codec_name, "prores");
  EXPECT_EQ(info->width, 1920u);
  EXPECT_EQ(info->height, 1080u);
  EXPECT_EQ(info->color_space, "bt709");
  // An explicit null reads as an absent value, not as an empty string or an error.
  EXPECT_FALSE(info->color_transfer.has_value());
  EXPECT_EQ(info->color_primaries, "bt709");
  EXPECT_TRUE(info->has_audio);
  EXPECT_DOUBLE_EQ(info->duration, 10.0);
  EXPECT_DOUBLE_EQ(info->fps, 24.0);
  EXPECT_EQ(info->path, "/m/clip.mov");

  // Codec name, size and format are all optional: the first two become "" and 0, and the duration
  // then comes from the stream.
  auto bare = read_probe(R"({"streams":[{"codec_type":"video","duration":"1"}]})");
  ASSERT_TRUE(bare);
  info = media_info_from_probe(*bare, "/m/x.mp4");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->codec_name, "");
  EXPECT_EQ(info->width, 0u);
  EXPECT_FALSE(info->has_audio);

  auto audio_only = read_probe(R"({"streams":[{"codec_type":"audio","duration":"1"}]})");
  // Reading succeeds without a video stream; it is the second step that refuses it.
  ASSERT_TRUE(audio_only);
  info = media_info_from_probe(*audio_only, "/m/x.wav");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), probe_text::kNoVideoStream);
}

TEST(ReadProbe, ReadingErrorsCarryTheReadersMessage) {
  // Numbers are read strictly: "1920" in quotes, 1920.0 and -1 are each refused as a u32. A
  // repeated member is an error rather than the last one winning, and text after the closing brace
  // is refused too.
  const std::pair<std::string, std::string> cases[] = {
      {probe_json(R"("width":"1920")"), "invalid type: string \"1920\", expected u32 at line 1"},
      {probe_json(R"("width":1920.0)"), "expected u32 at line 1"},
      {probe_json(R"("width":-1)"), "expected u32 at line 1"},
      {probe_json(R"("width":1,"width":2)"), "duplicate field `width` at line 1"},
      {R"({"format":null})", "missing field `streams` at line 1"},
      {R"({"streams":{}})", "expected a sequence at line 1"},
      {R"({"streams":[],"format":{"duration":5}})", "expected a string at line 1"},
      {R"({"streams":[],"streams":[]})", "duplicate field `streams` at line 1"},
      {"Input #0: bad", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value"},
      {R"({"streams":[]} x)", "trailing characters at line 1"},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    auto probe = read_probe(json);
    ASSERT_FALSE(probe);
    // The expected text may be just a part of the message, since most rows leave out the column
    // that follows the line number.
    EXPECT_NE(probe.error().find(expected), std::string::npos) << probe.error();
  }
}

class ProbeMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner takes a path: resolve the one on PATH as the tool search would.
    if (fs::path found = testing::which("ffprobe"); !found.empty()) ffprobe_ = found;
  }

  // The arguments go to the shell unquoted so that one string can hold many options; only the
  // output path is quoted. A failed assertion here leaves this helper, but the calling test
  // carries on.
  void make(const std::string& ffmpeg_args, const fs::path& out) {
    ASSERT_EQ(sh("ffmpeg -v error -nostdin -y " + ffmpeg_args + " " + quote(out)), 0);
  }

  // The fixture is built anew for each test, so files and fake tools never carry over from one to
  // the next.
  TempFolder dir_;
  fs::path ffprobe_ = "ffprobe";
};

TEST_F(ProbeMedia, GeneratedFixtures) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  make(
      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i sine=duration=1 "
      "-shortest -pix_fmt yuv420p",
      dir_ / "with audio.mp4");
  make("-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -pix_fmt yuv420p", dir_ / "a.mov");
  make("-f lavfi -i testsrc2=size=64x48 -frames:v 1", dir_ / "still.png");
  make("-f lavfi -i sine=duration=1", dir_ / "tone.wav");

  auto mp4 = probe_media_uncancellable(ffprobe_, dir_ / "with audio.mp4");
  ASSERT_TRUE(mp4) << mp4.error();
  // The reported path is the resolved one, which can differ from the path passed in if the
  // temporary folder is itself reached through a link.
  EXPECT_EQ(mp4->path, fs::canonical(dir_ / "with audio.mp4"));
  EXPECT_EQ(mp4->codec_name, "h264");
  EXPECT_EQ(mp4->width, 320u);
  EXPECT_EQ(mp4->height, 240u);
  EXPECT_DOUBLE_EQ(mp4->fps, 25.0);
  // Frames and audio packets need not end exactly on the second, hence the tolerance; the rate is
  // an exact fraction and needs none.
  EXPECT_NEAR(mp4->duration, 1.0, 0.05);
  EXPECT_TRUE(mp4->has_audio);

  auto mov = probe_media_uncancellable(ffprobe_, dir_ / "a.mov");
  ASSERT_TRUE(mov) << mov.error();
  EXPECT_EQ(mov->width, 160u);
  EXPECT_DOUBLE_EQ(mov->fps, 30.0);
  EXPECT_NEAR(mov->duration, 1.0, 0.05);
  EXPECT_FALSE(mov->has_audio);

  auto png = probe_media_uncancellable(ffprobe_, dir_ / "still.png");
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->codec_name, "png");
  EXPECT_EQ(png->width, 64u);
  // A single frame has no running time of its own, so this is the fixed length given to stills.
  EXPECT_DOUBLE_EQ(png->duration, 1.0);

  auto wav = probe_media_uncancellable(ffprobe_, dir_ / "tone.wav");
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error(), probe_text::kNoVideoStream);

  // The list form keeps the input order and stops at the first failure.
  auto both = probe_media_list(ffprobe_, {dir_ / "a.mov", dir_ / "with audio.mp4"});
  ASSERT_TRUE(both) << both.error();
  ASSERT_EQ(both->size(), 2u);
  // Only the second file has sound, so the two flags reveal the order of the results.
  EXPECT_FALSE((*both)[0].has_audio);
  EXPECT_TRUE((*both)[1].has_audio);
  // The third path does not exist and would give a different error, so the text below shows that
  // the second input's failure is the one returned.
  auto stopped = probe_media_list(ffprobe_, {dir_ / "a.mov", dir_ / "tone.wav", dir_ / "none"});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), probe_text::kNoVideoStream);
}

TEST_F(ProbeMedia, LinksAndUnusualNamesProbeTheCanonicalFile) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  // The name combines a leading hyphen, a line feed, a byte that is not valid UTF-8, spaces and
  // quotes. The space after \xff also ends the hex escape, which would otherwise take in any hex
  // digits that followed.
  fs::path odd = dir_ / "-odd\nname \xff 'q'.mp4";
  make("-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -pix_fmt yuv420p", odd);
  fs::create_symlink(odd, dir_ / "link.mp4");
  for (const fs::path& p : {odd, dir_ / "link.mp4"}) {
    auto info = probe_media_uncancellable(ffprobe_, p);
    ASSERT_TRUE(info) << info.error();
    // The link and the file itself must both report the target's path.
    EXPECT_EQ(info->path, fs::canonical(odd));
    EXPECT_DOUBLE_EQ(info->fps, 10.0);
  }
}

// ffprobe's image reader took a still's "%d" for a numbered pattern and found no file.
TEST_F(ProbeMedia, StillsWhosePathsHoldAPercent) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  // ffmpeg would write a "%d" name as a pattern too, so the stills are copies.
  make("-f lavfi -i color=c=red:s=48x32 -frames:v 1", dir_ / "red.png");
  // The first name holds a real number pattern, the second a percent sign followed by a space.
  for (const char* name : {"50%d_still.png", "100% done.png"}) {
    SCOPED_TRACE(name);
    fs::copy_file(dir_ / "red.png", dir_ / name);
    auto info = probe_media_uncancellable(ffprobe_, dir_ / name);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->path, fs::canonical(dir_ / name));
    EXPECT_EQ(info->codec_name, "png");
    // The size matches the 48x32 source, so the copy itself was read.
    EXPECT_EQ(info->width, 48u);
    EXPECT_EQ(info->height, 32u);
    EXPECT_DOUBLE_EQ(info->duration, 1.0);
  }
}

TEST_F(ProbeMedia, UnreadableInputsFailWithTheToolsMessage) {
  VELK_REQUIRE_TOOL("ffprobe");
  write_file(dir_ / "notes.txt", "just some text\n");
  std::string garbage(4096, '\0');
  // As 37 is odd, each run of 256 bytes holds every byte value once (0, 37, 74, ...), which gives
  // the same garbage on every run.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 % 256);
  write_file(dir_ / "corrupt.mp4", garbage);
  for (const char* name : {"notes.txt", "corrupt.mp4"}) {
    SCOPED_TRACE(name);
    auto info = probe_media_uncancellable(ffprobe_, dir_ / name);
    ASSERT_FALSE(info);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the tool's own words after it are left open.
    EXPECT_EQ(
        info.error().rfind(std::string(process_text::kToolFailedPrefix) + "exit code: 1): ", 0), 0u)
        << info.error();
  }
}

TEST_F(ProbeMedia, MissingInputsAndFoldersNeverStartTheTool) {
  // The fake tool creates this file when it runs, so its absence at the end proves that none of
  // the three inputs started it.
  fs::path calls = dir_ / "calls";
  fs::path fake = write_script(dir_ / "ffprobe", "echo called >> " + quote(calls) + "\n");
  fs::create_directory(dir_ / "folder");
  // The link itself exists but its target does not, so it has to count as missing.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.mp4");
  for (const char* name : {"folder", "missing.mp4", "dangling.mp4"}) {
    SCOPED_TRACE(name);
    auto info = probe_media_uncancellable(fake, dir_ / name);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), probe_text::kInputNotFound);
  }
  EXPECT_FALSE(fs::exists(calls));
}

TEST_F(ProbeMedia, BadToolOutputIsRefused) {
  // The input must exist, or the probe would fail before it ever ran the fake tool.
  write_file(dir_ / "in.mp4", "x");
  struct Case {
    const char* label;
    std::string script;
    std::string expected;
  };
  // The cap is 8 MiB, 8 * 1048576 = 8388608 bytes, and the first script writes one byte more.
  const Case cases[] = {
      {"over the cap", "exec head -c 8388609 /dev/zero\n",
       std::string(process_text::kOutputTooLarge)},
      {"not JSON", "echo 'Input #0, not json'\n", "expected value at line 1 column 1"},
      {"JSON of another shape", "echo '[1]'\n", "expected a sequence at line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path fake = write_script(dir_ / "fake-ffprobe", c.script);
    auto info = probe_media_uncancellable(fake, dir_ / "in.mp4");
    ASSERT_FALSE(info);
    EXPECT_NE(info.error().find(c.expected), std::string::npos) << info.error();
  }
  // Exactly the cap is still read (and then judged as JSON).
  fs::path fake = write_script(dir_ / "fake-ffprobe", "exec head -c 8388608 /dev/zero\n");
  auto info = probe_media_uncancellable(fake, dir_ / "in.mp4");
  ASSERT_FALSE(info);
  // Zero bytes are not JSON, so the probe fails here as well; what matters is that the size is not
  // the reason.
  EXPECT_EQ(info.error().find(process_text::kOutputTooLarge), std::string::npos) << info.error();
}

TEST_F(ProbeMedia, ToolGetsTheFixedArgumentsAndTheCanonicalPath) {
  fs::create_directory(dir_ / "real");
  write_file(dir_ / "real" / "in.mp4", "x");
  // The input is reached through a linked folder and a "." step, so the path given and the
  // canonical path differ as text.
  fs::create_symlink(dir_ / "real", dir_ / "via");
  fs::path args = dir_ / "args";
  // The script's reply is the least that probes successfully: one video stream with a duration.
  fs::path fake = testing::write_recording_script(
      dir_ / "ffprobe", args,
      "echo '{\"streams\":[{\"codec_type\":\"video\",\"duration\":\"2\"}]}'\n");
  auto info = probe_media_uncancellable(fake, dir_ / "via" / "." / "in.mp4");
  ASSERT_TRUE(info) << info.error();
  const fs::path canonical = fs::canonical(dir_ / "real" / "in.mp4");
  EXPECT_EQ(info->path, canonical);
  // The whole record is compared, so an added, missing or reordered argument fails the test, and
  // the path has to come last.
  EXPECT_EQ(testing::read_file(args),
            "-v\nerror\n-show_streams\n-show_format\n-of\njson\n" + canonical.string() + "\n");
}

TEST_F(ProbeMedia, CancelledBeforeTheStart) {
  // With a real input in place, a missing file cannot be what stops the probe.
  write_file(dir_ / "in.mp4", "x");
  fs::path calls = dir_ / "calls";
  fs::path fake = write_script(dir_ / "ffprobe", "echo called >> " + quote(calls) + "\n");
  CancelFlag cancel;
  cancel.set();
  auto info = probe_media(fake, dir_ / "in.mp4", cancel);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), process_text::kCancelled);
  // The flag was set before the call, so the tool must not have been started at all, rather than
  // started and then killed.
  EXPECT_FALSE(fs::exists(calls));
}

}  // namespace
}  // namespace velk
