// test-labels: tools
// Whole conversion runs: real encodes of small generated clips to every
// codec, probed; still pictures; cancel; failing, racing and short encodes
// through fake ffmpeg scripts; refused jobs leaving nothing behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "base/text.hpp"
#include "engine/pipeline.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "queue/batch_runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::pipeline {
namespace {

namespace fs = std::filesystem;
namespace ct = conversion_text;
using velk::testing::drain;
using velk::testing::names_in;
using velk::testing::probed_seconds;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::which;
using velk::testing::write_file;
using velk::testing::write_script;

// The output goes through a file beside the probed one, which is removed again so that later
// folder listings do not see it. Parsing is told not to throw: broken output gives a discarded
// value, and the checks on it then fail.
nlohmann::json ffprobe_json(const fs::path& file) {
  const fs::path out = fs::path(file.string() + ".probe.json");
  EXPECT_EQ(sh("ffprobe -v error -show_streams -show_format -of json " + quote(file) + " > " +
               quote(out)),
            0);
  auto parsed = nlohmann::json::parse(read_file(out), nullptr, false);
  fs::remove(out);
  return parsed;
}

// The result points into `probe`, so the caller has to keep that object alive; a temporary must
// not be passed. The document needs a "streams" key, since a const lookup cannot create a missing
// one. Null means that no stream is a video.
const nlohmann::json* first_video(const nlohmann::json& probe) {
  for (const auto& s : probe["streams"]) {
    if (s.value("codec_type", "") == "video") return &s;
  }
  return nullptr;
}

bool has_encode_temporary(const fs::path& folder) {
  for (const std::string& name : names_in(folder)) {
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test
    // that does not scan the rest of the name.
    if (name.rfind(kEncodeTempPrefix, 0) == 0) return true;
  }
  return false;
}

// Other kinds of event are skipped and the order of sending is kept, so a test can compare the
// whole sequence of stages.
std::vector<std::string> stages(const std::vector<ProgressEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<event::Stage>(&e)) out.push_back(s->text);
  }
  return out;
}

// The range covers the whole medium and the remaining fields keep their defaults. Tests change
// single fields afterwards, so each case differs from a plain job in what it sets.
ConversionJob job_for(const MediaInfo& media, const fs::path& output, Codec codec) {
  ConversionJob job;
  job.media = media;
  job.output = output;
  job.codec = codec;
  job.start = 0.0;
  job.end = media.duration;
  return job;
}

// Fixtures shared by the suite, generated once.
class Conversion : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Without the tools it returns early, leaving
  // `fixtures_` null and `ok_` false, and SetUp has to stop each test before it touches them.
  static void SetUpTestSuite() {
    if (!velk::testing::have_tool("ffmpeg") || !velk::testing::have_tool("ffprobe")) return;
    fixtures_ = new TempFolder();
    const fs::path& f = fixtures_->path();
    tools_.ffmpeg = which("ffmpeg");
    tools_.ffprobe = which("ffprobe");
    const std::string ff = "ffmpeg -hide_banner -nostdin -v error -y ";
    // The commands are chained, so the first failure stops the rest and leaves `ok_` false. The
    // four inputs are a clip of 1 s with sound at 320x240, a half-transparent red clip, a single
    // picture, and a sound file without video.
    ok_ = sh(ff +
             "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
             "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
             quote(f / "clip.mp4")) == 0 &&
          sh(ff + "-f lavfi -i color=c=red@0.5:size=320x240:rate=25,format=rgba -t 1 -c:v png " +
             quote(f / "alpha.mov")) == 0 &&
          sh(ff + "-f lavfi -i color=c=blue:size=320x240 -frames:v 1 " + quote(f / "still.png")) ==
              0 &&
          sh(ff + "-f lavfi -i sine=frequency=440 -t 1 " + quote(f / "tone.wav")) == 0;
  }
  static void TearDownTestSuite() {
    // The suite owns the folder through a raw pointer, so it is removed here and not at program
    // exit. Deleting null is harmless when no fixture was made.
    delete fixtures_;
    fixtures_ = nullptr;
  }
  void SetUp() override {
    // The tools are asked for before `ok_` is looked at, because `ok_` is also false when they are
    // missing; the other order would report a failed generation instead.
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    ASSERT_TRUE(ok_) << "fixture generation failed";
  }

  static fs::path fixture(const char* name) { return fixtures_->path() / name; }
  // A failed probe marks the test as failed but does not stop it, since a fatal assertion cannot
  // be used in a function that returns a value. The caller then gets an empty MediaInfo.
  static MediaInfo probed(const char* name) {
    auto info = probe_media_uncancellable(tools_.ffprobe, fixture(name));
    EXPECT_TRUE(info) << info.error();
    return info ? *info : MediaInfo{};
  }

  static inline TempFolder* fixtures_ = nullptr;
  static inline tools::ToolPaths tools_;
  static inline bool ok_ = false;
  // GoogleTest builds a new fixture object for each test, so this folder starts empty every time,
  // unlike the shared inputs.
  TempFolder out_;
};

TEST_F(Conversion, EveryCodecAndGifModeGivesTheRequestedStreams) {
  struct Case {
    const char* name;
    const char* input;
    Codec codec;
    std::uint8_t profile;
    GifQuality quality;
    // An unset side follows the shape of the input: from 320x240, width 160 gives height 120 and
    // height 120 gives width 160. With both set, 160x90 is used as asked although the shape
    // differs. With neither, the size stays 320x240.
    std::optional<std::uint32_t> width, height;
    const char* codec_name;
    const char* profile_name;  // "" to skip
    const char* pix_fmt;       // "" to skip
    int out_w, out_h;
  };
  // clang-format off
  const Case cases[] = {
      {"h264.mp4", "clip.mp4", Codec::H264, 2, GifQuality::Balanced, 160, {}, "h264", "High",
       "yuv420p", 160, 120},
      {"hevc.mp4", "clip.mp4", Codec::Hevc, 2, GifQuality::Balanced, 160, 90, "hevc", "Main",
       "yuv420p", 160, 90},
      {"prores_hq.mov", "clip.mp4", Codec::ProRes, 3, GifQuality::Balanced, {}, {}, "prores", "HQ",
       "yuv422p10le", 320, 240},
      {"prores_4444.mov", "alpha.mov", Codec::ProResAlpha, 2, GifQuality::Balanced, {}, {},
       "prores", "4444", "yuva444p12le", 320, 240},  // the decoder's 4444 format
      {"balanced.gif", "clip.mp4", Codec::Gif, 2, GifQuality::Balanced, {}, 120, "gif", "", "",
       160, 120},
      {"smooth.gif", "clip.mp4", Codec::Gif, 2, GifQuality::Smooth, {}, {}, "gif", "", "", 320,
       240},
      {"small.gif", "clip.mp4", Codec::Gif, 2, GifQuality::Small, 160, {}, "gif", "", "", 160,
       120},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionJob job = job_for(probed(c.input), out_.path() / c.name, c.codec);
    job.prores_profile = c.profile;
    job.gif_quality = c.quality;
    job.width = c.width;
    // The height is part of the burn-in settings while the width belongs to the job itself, so a
    // requested size is set in two places.
    job.burn_in.height = c.height;
    auto [tx, rx] = make_progress_channel();
    auto done = run_video_conversion_labeled(tools_, job, CancelFlag(), tx);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, job.output);

    const std::string label(c.codec == Codec::Gif ? ct::kStageGif : ct::kStageVideo);
    const std::vector<ProgressEvent> events = drain(rx);
    // Exactly two stages are expected, the encode and then the check and save, in that order. An
    // extra or repeated stage fails the comparison.
    EXPECT_EQ(stages(events), (std::vector<std::string>{label, label + " · 결과 확인·저장"}));
    for (const auto& e : events) {
      if (const auto* p = std::get_if<event::Progress>(&e)) {
        EXPECT_GE(p->fraction, 0.0f);
        // The fraction stays below 1 even at the end of the encode, because the result still has
        // to be checked and saved; completion is told by the return value.
        EXPECT_LE(p->fraction, 0.999f);
      }
    }

    const nlohmann::json probe = ffprobe_json(job.output);
    const nlohmann::json* v = first_video(probe);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), c.codec_name);
    // The first character of an empty string is the terminating zero, so "" switches the check
    // off.
    if (*c.profile_name) {
      EXPECT_EQ(v->value("profile", ""), c.profile_name);
    }
    if (*c.pix_fmt) {
      EXPECT_EQ(v->value("pix_fmt", ""), c.pix_fmt);
    }
    EXPECT_EQ(v->value("width", 0), c.out_w);
    EXPECT_EQ(v->value("height", 0), c.out_h);
    if (c.codec == Codec::Hevc) {
      // HEVC in MP4 can carry the tag hev1 or hvc1, and Apple's players expect the second.
      EXPECT_EQ(v->value("codec_tag_string", ""), "hvc1");
    }
    // ffprobe writes the duration as a string, so it is converted here. A missing one becomes 0
    // and fails the comparison below instead of throwing.
    const double seconds = std::stod(probe["format"].value("duration", "0"));
    EXPECT_NEAR(seconds, job.end - job.start, 0.1);
  }
  // One look after the loop covers all seven runs, which share this output folder.
  EXPECT_FALSE(has_encode_temporary(out_.path()));
}

TEST_F(Conversion, ProRes4444KeepsTheInputAlpha) {
  ConversionJob job = job_for(probed("alpha.mov"), out_.path() / "a.mov", Codec::ProResAlpha);
  ASSERT_TRUE(run_video_conversion_labeled(tools_, job, CancelFlag(), ProgressSender()));
  const fs::path alpha = out_.path() / "alpha.raw";
  // Extracts the alpha plane of the first frame as raw grey, which gives one byte per pixel with
  // no header, so the file can be read by position.
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -i " + quote(job.output) +
               " -vf alphaextract,format=gray -frames:v 1 -f rawvideo -y " + quote(alpha)),
            0);
  const std::string bytes = read_file(alpha);
  // 320 x 240 gives 76800 bytes. The middle one, at 38400, is the first pixel of row 120; the
  // picture has one colour, so the position does not matter. Half of 255 is about 128, and the
  // tolerance of 3 allows for rounding in the encode.
  ASSERT_EQ(bytes.size(), 320u * 240u);
  // The source is red at half opacity.
  EXPECT_NEAR(static_cast<unsigned char>(bytes[bytes.size() / 2]), 128, 3);
}

TEST_F(Conversion, BurnInDrawsOnARealEncode) {
  ConversionJob job = job_for(probed("clip.mp4"), out_.path() / "burn.mp4", Codec::H264);
  job.burn_in.timecode = true;
  job.burn_in.frame_number = true;
  job.burn_in.fps = 25;
  // Success of the run is all that is checked here; the drawn text itself is not compared. It
  // shows that ffmpeg accepts the drawing filters as they are built for a job.
  auto done = run_video_conversion_labeled(tools_, job, CancelFlag(), ProgressSender());
  ASSERT_TRUE(done) << done.error();
}

// A still picture used to give a one-frame result that failed the length check.
TEST_F(Conversion, StillPictureLastsTheRequestedRange) {
  const MediaInfo still = probed("still.png");
  // A picture has no length of its own and is given 1 s by the probe. The cases rely on this,
  // since their ranges must end within that length.
  ASSERT_DOUBLE_EQ(still.duration, 1.0);
  struct Case {
    const char* name;
    Codec codec;
    double start, end;
  };
  // The third case starts at 0.5, so the result must last 0.5 s. Taking the end of the range for
  // its length would give 1 s and fail.
  const Case cases[] = {
      {"still.mp4", Codec::H264, 0.0, 1.0},
      {"still.gif", Codec::Gif, 0.0, 1.0},
      {"late.mp4", Codec::H264, 0.5, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionJob job = job_for(still, out_.path() / c.name, c.codec);
    job.start = c.start;
    job.end = c.end;
    auto done = run_video_conversion_labeled(tools_, job, CancelFlag(), ProgressSender());
    ASSERT_TRUE(done) << done.error();
    const double seconds = std::stod(ffprobe_json(job.output)["format"].value("duration", "0"));
    EXPECT_NEAR(seconds, c.end - c.start, 0.1);
  }
}

// A still whose path held "%" was read as a numbered pattern: its probe and its
// encode found no file.
TEST_F(Conversion, StillsWhosePathsHoldAPercentLastTheRequestedRange) {
  for (const char* name : {"50%d_still.png", "100% done.png"}) {
    SCOPED_TRACE(name);
    const fs::path input = out_.path() / name;
    // The copy goes into the test's own folder, so the shared picture keeps its plain name for the
    // other tests.
    fs::copy_file(fixture("still.png"), input);
    auto still = probe_media_uncancellable(tools_.ffprobe, input);
    ASSERT_TRUE(still) << still.error();
    // Read as the plain-named still is: no length of its own, so the 1 s fall-back.
    ASSERT_DOUBLE_EQ(still->duration, 1.0);
    // The output name is built from the same text, for example "50%d_still.png.mp4", so the
    // percent sign is tested in the output path as well as in the input.
    ConversionJob job = job_for(*still, out_.path() / (std::string(name) + ".mp4"), Codec::H264);
    auto done = run_video_conversion_labeled(tools_, job, CancelFlag(), ProgressSender());
    ASSERT_TRUE(done) << done.error();
    const nlohmann::json probe = ffprobe_json(job.output);
    EXPECT_NEAR(std::stod(probe["format"].value("duration", "0")), 1.0, 0.1);
    const nlohmann::json* video = first_video(probe);
    ASSERT_NE(video, nullptr);
    // The width of the original picture shows that its image really was decoded, which the length
    // alone would not prove.
    EXPECT_EQ(video->value("width", 0), 320);
  }
}

TEST_F(Conversion, CancelDuringTheEncodeLeavesNothing) {
  const fs::path longer = out_.path() / "long.mp4";
  // 30 s at 640x360 makes the later encode long enough to be still running when the first progress
  // event arrives.
  ASSERT_EQ(sh("ffmpeg -hide_banner -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 "
               "-t 30 -c:v libx264 -preset ultrafast " +
               quote(longer)),
            0);
  // The long input lies in the test's main folder, so the output gets a folder of its own, which
  // can be required to be empty at the end.
  const fs::path folder = out_.path() / "out";
  fs::create_directory(folder);
  auto media = probe_media_uncancellable(tools_.ffprobe, longer);
  ASSERT_TRUE(media) << media.error();
  const ConversionJob job = job_for(*media, folder / "x.mov", Codec::ProRes);

  CancelFlag cancel;
  auto [tx, rx] = make_progress_channel();
  // There is no result until the worker stores one, hence the optional; the check after the join
  // tells a missing result from a failed one.
  std::optional<Result<fs::path>> result;
  // The sender is moved into the worker so that this thread keeps no live copy. The lambda is
  // mutable because it replaces that sender when the run is over.
  std::thread worker([&, sender = std::move(tx)]() mutable {
    result.emplace(run_video_conversion_labeled(tools_, job, cancel, sender));
    // Letting the sender go closes the channel. Without this the receiving loop below could keep
    // waiting for events after the run has ended.
    sender = ProgressSender();
  });
  bool saw_progress = false;
  while (auto e = rx.recv()) {
    // The cancel is set at the first progress event, when the encode is known to be running;
    // setting it before would test a refused start instead. The loop then goes on until the
    // channel closes.
    if (std::holds_alternative<event::Progress>(*e) && !saw_progress) {
      saw_progress = true;
      cancel.set();
    }
  }
  // The join has to come before `result` is read: the worker writes it without a lock, and the
  // join makes that write visible here.
  worker.join();
  EXPECT_TRUE(saw_progress);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), process_text::kCancelled);
  // Neither a partial output nor the hidden temporary may remain.
  EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(Conversion, FakeEncodersFailWithTheRunnersAndTheRunsTexts) {
  const MediaInfo clip = probed("clip.mp4");
  // This file does not exist yet. It lies outside the folders of the cases, and the script of the
  // last case creates it in the middle of its run.
  const fs::path taken = out_.path() / "taken.mp4";
  struct Case {
    const char* name;
    std::string script;
    double media_duration;  // the job's range is 0 to this
    std::string expected;   // the program's path is put in front of a leading " "
  };
  auto produced = probe_media_uncancellable(tools_.ffprobe, fixture("clip.mp4"));
  ASSERT_TRUE(produced);
  // The loop leaves the last argument in `last`, which is the file ffmpeg is told to write.
  // Copying the clip there imitates a successful encode whose length is known in advance.
  const std::string copy_clip =
      "for a; do last=\"$a\"; done\ncp " + quote(fixture("clip.mp4")) + " \"$last\"\n";
  // The first script exits with 3, and both of its error lines have to appear in the message. The
  // second is asked for 3 s but delivers the clip of about 1 s, so the length check fails. The
  // third delivers the right length and then creates the output path itself, after the early check
  // for an existing file, so publishing must fail with EEXIST.
  const Case cases[] = {
      {"fails", "echo 'first line' >&2\necho 'Conversion failed!' >&2\nexit 3\n", clip.duration,
       " 실패 (exit code: 3): first line\nConversion failed!"},
      {"short", copy_clip, 3.0,
       "결과 길이 검증 실패: 요청 3.000초, 결과 " +
           velk::text::format_fixed(produced->duration, 3) + "초"},
      {"race", copy_clip + "printf other > " + quote(taken) + "\n", clip.duration,
       std::string(ct::kPublishFailedPrefix) + platform::os_error_text(EEXIST)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path fake = write_script(out_.path() / (std::string(c.name) + ".sh"), c.script);
    const fs::path folder = out_.path() / c.name;
    fs::create_directory(folder);
    MediaInfo media = clip;
    // The claimed length becomes the end of the job's range, so 3.0 asks for more than the copied
    // clip holds.
    media.duration = c.media_duration;
    // The name is compared through std::string, since comparing two character pointers would test
    // addresses and not text.
    const fs::path output = c.name == std::string("race") ? taken : folder / "x.mp4";
    ConversionJob job = job_for(media, output, Codec::H264);
    // ffmpeg alone is replaced. The real ffprobe stays, because the run measures the length of
    // what the script produced.
    auto done =
        run_video_conversion_labeled({fake, tools_.ffprobe}, job, CancelFlag(), ProgressSender());
    ASSERT_FALSE(done);
    // The path of the script is known only inside the loop, so the table marks its place with a
    // leading space.
    const std::string expected =
        c.expected.front() == ' ' ? fake.string() + c.expected : c.expected;
    EXPECT_EQ(done.error(), expected);
    EXPECT_TRUE(names_in(folder).empty());
    // For the race the output lies in the main folder, not in the folder of the case, so the
    // temporary has to be looked for beside the actual output.
    EXPECT_FALSE(has_encode_temporary(output.parent_path()));
  }
  // The file that appeared during the run keeps its content; publishing does not replace it.
  EXPECT_EQ(read_file(taken), "other");
}

// ffmpeg gets the job's own argument list, writing a fresh hidden temporary
// beside the output rather than the output itself.
TEST_F(Conversion, TheEncodeWritesAHiddenTemporaryBesideTheOutput) {
  const fs::path args_file = out_.path() / "args";
  // Each argument is written with a zero byte after it, which cannot occur inside an argument, so
  // spaces and line breaks survive. The script then exits with 1, so the run stops before anything
  // is published.
  const fs::path fake =
      write_script(out_.path() / "record.sh",
                   "for a; do printf '%s\\0' \"$a\"; done > " + quote(args_file) + "\nexit 1\n");
  fs::create_directory(out_.path() / "out");
  for (Codec codec : {Codec::H264, Codec::ProRes, Codec::Gif}) {
    const std::string ext(container_extension(codec));
    SCOPED_TRACE(ext);
    const ConversionJob job =
        job_for(probed("clip.mp4"), out_.path() / "out" / ("x." + ext), codec);
    ASSERT_FALSE(
        run_video_conversion_labeled({fake, tools_.ffprobe}, job, CancelFlag(), ProgressSender()));
    std::vector<std::string> args;
    const std::string bytes = read_file(args_file);
    // Every argument ends with a zero byte, so nothing is left over after the last one. For "-y",
    // 0, "x", 0 the first piece spans 0 to 2, the next 3 to 4, and the search from 5 finds nothing
    // and ends the loop.
    for (std::size_t at = 0, end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) {
      args.push_back(bytes.substr(at, end - at));
    }
    ASSERT_FALSE(args.empty());
    // The output is the last argument of the command, and the scripts of the previous test count
    // on that as well.
    const fs::path written = args.back();
    EXPECT_EQ(written.parent_path(), job.output.parent_path());
    const std::string name = written.filename();
    // The name is the prefix, six letters or digits, a dot and the extension. The fixed length is
    // checked first because the substring positions below depend on it.
    ASSERT_EQ(name.size(), kEncodeTempPrefix.size() + 6 + 1 + ext.size()) << name;
    EXPECT_EQ(name.substr(0, kEncodeTempPrefix.size()), kEncodeTempPrefix);
    EXPECT_TRUE(std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kEncodeTempPrefix.size()),
                            name.end() - static_cast<std::ptrdiff_t>(ext.size() + 1),
                            [](unsigned char ch) { return std::isalnum(ch) != 0; }))
        << name;
    EXPECT_EQ(name.substr(name.size() - ext.size() - 1), "." + ext);
    // The list is built again with the path that was really used. Equality shows that the run
    // passes on exactly these arguments in this order, with nothing added or left out.
    EXPECT_EQ(args, build_ffmpeg_args(job, written, input_kind::File{}));
    EXPECT_TRUE(names_in(out_.path() / "out").empty());
  }
}

TEST_F(Conversion, ARelativeOutputFolderHoldingAColonIsAFolder) {
  // ffmpeg took the relative temporary "x:y/sx/.velk-encode-..." for a protocol.
  fs::create_directories(out_.path() / "x:y" / "sx");
  // The working folder belongs to the whole process, so the old one is kept and put back for the
  // tests that follow.
  const fs::path here = fs::current_path();
  fs::current_path(out_.path());
  const ConversionJob job = job_for(probed("clip.mp4"), "x:y/sx/out.mp4", Codec::H264);
  auto made = run_video_conversion_labeled(tools_, job, CancelFlag(), ProgressSender());
  // This comes before the assertion, because a failed ASSERT returns at once and would leave later
  // tests in the wrong folder.
  fs::current_path(here);
  ASSERT_TRUE(made) << made.error();
  // The result is the relative path as the job gave it, not an absolute form made for ffmpeg.
  EXPECT_EQ(*made, job.output);
  EXPECT_NEAR(probed_seconds(tools_.ffprobe, out_.path() / "x:y" / "sx" / "out.mp4"), 1.0, 0.15);
  EXPECT_EQ(names_in(out_.path() / "x:y" / "sx"), std::vector<std::string>{"out.mp4"});
}

TEST_F(Conversion, RefusedJobsLeaveNothingAndSendNoStage) {
  const MediaInfo clip = probed("clip.mp4");
  const fs::path existing = out_.path() / "existing.mp4";
  write_file(existing, "mine");
  write_file(out_.path() / "plain", "a file");

  // The run's own folder check is what a read-only place fails; its text is
  // whatever the system says for an exclusive create there.
  const fs::path locked = "/sys/velk-test.mp4";
  errno = 0;
  const int fd = ::open(locked.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  // Saved at once, because later calls may change errno. The expected text of the read-only case
  // is made from this value.
  const int locked_errno = errno;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(locked.c_str());
  }

  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*edit)(ConversionJob&);
    fs::path output;
    std::string expected;
  };
  // Each case breaks one rule and leaves the rest valid. For example 161 is odd but small, while
  // 16386 is even, so it is refused for its size. The last three leave the job alone and differ in
  // the output path.
  const std::vector<Case> cases = {
      {"odd width", [](ConversionJob& j) { j.width = 161; }, out_.path() / "a.mp4",
       std::string(ct::kBadWidth)},
      {"huge height", [](ConversionJob& j) { j.burn_in.height = 16386; }, out_.path() / "a.mp4",
       std::string(ct::kBadSizeFpsProres)},
      {"crf 52", [](ConversionJob& j) { j.crf = 52; }, out_.path() / "a.mp4",
       std::string(ct::kBadCrf)},
      {"past the end", [](ConversionJob& j) { j.end = j.media.duration + 0.5; },
       out_.path() / "a.mp4", std::string(ct::kBadRange)},
      {"existing output", [](ConversionJob&) {}, existing, std::string(ct::kOutputExists)},
      {"folder is a file", [](ConversionJob&) {}, out_.path() / "plain" / "a.mp4",
       std::string(ct::kOutputFolderMissing)},
      {"read-only folder", [](ConversionJob&) {}, locked,
       locked_errno != 0 ? platform::os_error_text(locked_errno) : std::string("no error")},
  };
  // Taken after the two prepared files are written, so every refusal can be compared with the same
  // starting state.
  const std::vector<std::string> before = names_in(out_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // If the probing open succeeded or the folder is absent, there is no read-only place to test.
    // The case is then reported as failed, and the others still run.
    if (c.output == locked && (fd >= 0 || !fs::is_directory(locked.parent_path()))) {
      ADD_FAILURE() << "/sys is missing or writable here";
      continue;
    }
    ConversionJob job = job_for(clip, c.output, Codec::H264);
    c.edit(job);
    auto [tx, rx] = make_progress_channel();
    auto done = run_video_conversion_labeled(tools_, job, CancelFlag(), tx);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
    // No event at all may be sent: a job is refused before its first stage is announced.
    EXPECT_TRUE(drain(rx).empty());
    EXPECT_EQ(names_in(out_.path()), before);
  }
  EXPECT_EQ(read_file(existing), "mine");

  const CancelFlag cancelled;
  // The flag is const and can still be set, so a run that gets it by const reference sees a later
  // change. Here it is set before the start, and the otherwise valid job must end as cancelled
  // without creating a file.
  cancelled.set();
  auto done = run_video_conversion_labeled(
      tools_, job_for(clip, out_.path() / "a.mp4", Codec::H264), cancelled, ProgressSender());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), process_text::kCancelled);
  EXPECT_EQ(names_in(out_.path()), before);
}

TEST_F(Conversion, AnInputWithoutVideoIsRefusedByTheProbe) {
  // The sound file can be read without trouble, so what is refused is the absence of a video
  // stream and not a broken file.
  auto info = probe_media_uncancellable(tools_.ffprobe, fixture("tone.wav"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), probe_text::kNoVideoStream);
}

}  // namespace
}  // namespace velk::pipeline
