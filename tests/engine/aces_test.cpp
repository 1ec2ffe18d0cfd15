// test-labels: tools
// ACES conversions: colour purposes, preview jobs, the oiiotool image batch
// and video to ACEScg frames, with the shipped configuration and the real
// tools (fake ones where a run must hang or must never start).
#include "engine/aces.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ocio.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "queue/batch_runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::aces {
namespace {

using velk::testing::drain;
using velk::testing::kAcesConfig;
using velk::testing::names_in;
using velk::testing::oiiotool_averages;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::which;
using velk::testing::write_file;
using velk::testing::write_script;

// These two are built from the program's own constants, so the expectations follow a change of
// wording. The messages written out as literals further down do not.
const std::string kBadSettings(batch::runner_text::kBadSettings);
const std::string kCancelled(process_text::kCancelled);

const OcioSettings kToDisplay{kAcesConfig, "ACES - ACEScg", "Output - sRGB"};

// The exit status is ignored on purpose of the result: when the tool fails, its error text is what
// comes back, the caller's search finds no match and the text is printed. Each call overwrites the
// log.
std::string info(const fs::path& image, const fs::path& log) {
  sh("oiiotool --info -v " + quote(image) + " >" + quote(log) + " 2>&1");
  return read_file(log);
}

// A fake oiiotool that answers its version probe and then hangs.
fs::path hanging_oiiotool(const fs::path& folder) {
  // The version probe has to be answered, or a run would stay in the probe and not reach the batch
  // that the test wants to interrupt. exec replaces the shell with sleep, so ending the started
  // process ends the sleep itself and leaves no child behind.
  return write_script(folder / "oiiotool",
                      "if [ \"$1\" = --version ]; then echo 'oiiotool 2.4.7'; exit 0; fi\n"
                      "exec sleep 30\n");
}

// The thread is detached and may outlive the caller's scope, so it takes the flag and the delay by
// value. Setting its copy must be visible through the caller's flag, which the cancellation tests
// below depend on.
void cancel_after(CancelFlag cancel, std::chrono::milliseconds delay) {
  std::thread([cancel, delay] {
    std::this_thread::sleep_for(delay);
    cancel.set();
  }).detach();
}

// Each call passes "Camera Log" and "Display X" as the caller's own pair, yet just the last two
// rows return them: Preserve gives the input name for both sides, Custom gives the pair. For the
// other purposes the video flag changes the source from ACEScg to Rec.709, and for Auto it also
// turns the target from sRGB to ACEScg.
TEST(OcioColorspacePair, PurposesWithTheShippedConfiguration) {
  auto list = read_ocio_colorspaces(kAcesConfig);
  ASSERT_TRUE(list) << list.error();
  struct Case {
    Purpose purpose;
    bool video_to_aces;
    std::string input;
    std::string output;
  };
  const std::vector<Case> cases = {
      {Purpose::Auto, false, "ACES - ACEScg", "Output - sRGB"},
      {Purpose::Auto, true, "Output - Rec.709", "ACES - ACEScg"},
      {Purpose::Web, false, "ACES - ACEScg", "Output - sRGB"},
      {Purpose::Web, true, "Output - Rec.709", "Output - sRGB"},
      {Purpose::Review, false, "ACES - ACEScg", "Output - Rec.709"},
      {Purpose::Review, true, "Output - Rec.709", "Output - Rec.709"},
      {Purpose::Vfx, false, "ACES - ACEScg", "ACES - ACEScg"},
      {Purpose::Vfx, true, "Output - Rec.709", "ACES - ACEScg"},
      // Unchecked: names the configuration lacks come back as they are.
      {Purpose::Preserve, true, "Camera Log", "Camera Log"},
      {Purpose::Custom, false, "Camera Log", "Display X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(variant_name(c.purpose)) + (c.video_to_aces ? " video" : ""));
    auto r = ocio_colorspace_pair(c.purpose, *list, c.video_to_aces, "Camera Log", "Display X");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->first, c.input);
    EXPECT_EQ(r->second, c.output);
  }
}

// The first list lacks the ACEScg input as well as the sRGB output, so an error that names ACEScg
// shows which side is looked up first. The second list satisfies the input through the short name
// "ACEScg", and the lookup then fails on the output. The message gives the long and the short
// spelling that were tried.
TEST(OcioColorspacePair, InputSideIsCheckedFirst) {
  const std::vector<OcioColorSpace> list = {{"ACES2065-1", "ACES", false},
                                            {"Utility - sRGB - Texture", "Utility", false}};
  auto r = ocio_colorspace_pair(Purpose::Auto, list, false, "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OCIO 설정에 필요한 색공간이 없습니다: ACES - ACEScg / ACEScg");
  const std::vector<OcioColorSpace> only_aces = {{"ACEScg", "ACES", false}};
  r = ocio_colorspace_pair(Purpose::Review, only_aces, false, "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "OCIO 설정에 필요한 색공간이 없습니다: Output - Rec.709 / Rec.709");
}

// Just the last extension is replaced, so the frame number in shot.1001.exr survives. A name such
// as ".exr" has no extension by the rules of std::filesystem; it is kept whole and becomes
// ".exr.jpg".
TEST(AcesPreviewJobs, NamesArgumentsAndEnvironment) {
  const std::vector<fs::path> inputs = {"/shots/shot.1001.exr", "-flag.exr", ".exr"};
  struct Case {
    ImageFormat format;
    const char* extension;
    const char* depth;
  };
  for (const Case& c :
       {Case{ImageFormat::Jpeg, "jpg", "uint8"}, Case{ImageFormat::Png, "png", "uint8"},
        Case{ImageFormat::Exr, "exr", "float"}}) {
    SCOPED_TRACE(c.extension);
    auto jobs = aces_preview_jobs(inputs, c.format, kToDisplay);
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 3u);
    EXPECT_EQ((*jobs)[0].output_name, fs::path(std::string("shot.1001.") + c.extension));
    EXPECT_EQ((*jobs)[1].output_name, fs::path(std::string("-flag.") + c.extension));
    EXPECT_EQ((*jobs)[2].output_name, fs::path(std::string(".exr.") + c.extension));
    EXPECT_EQ((*jobs)[0].args,
              (std::vector<std::string>{"/shots/shot.1001.exr", "--colorconvert", "ACES - ACEScg",
                                        "Output - sRGB", "-d", c.depth}));
    // A relative name that looks like an option reaches the tool as an absolute path.
    EXPECT_EQ((*jobs)[1].args[0], (fs::current_path() / "-flag.exr").string());
    EXPECT_EQ((*jobs)[0].env, (ToolEnv{{"OCIO", kAcesConfig.string()}}));
  }
  // The last component of "/shots/.." is no file name to derive an output from. One such input
  // refuses the whole list, although a.exr in front of it is fine.
  const std::vector<fs::path> nameless = {"/shots/a.exr", "/shots/.."};
  auto r = aces_preview_jobs(nameless, ImageFormat::Png, kToDisplay);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "파일 이름 오류");
}

TEST(ConvertAcesToPreview, ChecksComeBeforeAnyRun) {
  TempFolder tmp;
  const fs::path marker = tmp / "started";
  // Any start of oiiotool, even its version probe, leaves the marker.
  ScopedEnv fake("VELK_OIIOTOOL",
                 write_script(tmp / "oiiotool", "touch " + quote(marker) + "\nexit 1\n").string());
  const fs::path out = tmp / "out";
  const std::vector<fs::path> one = {tmp / "a.exr"};
  const OcioSettings missing_config{tmp / "none.ocio", "ACES - ACEScg", "Output - sRGB"};
  struct Case {
    std::vector<fs::path> inputs;
    OcioSettings ocio;
    std::uint32_t workers;
    std::uint32_t retries;
    std::string error;
  };
  // Several rows carry more than one error, which fixes the order of the checks: bad queue
  // settings win over the missing configuration, and so does an empty input list. Colour space
  // names must match exactly, so neither "aces - acescg" nor the short "sRGB" is accepted here. In
  // the last row both inputs would be written as a.jpg.
  const std::vector<Case> cases = {
      {one, missing_config, 0, 0, kBadSettings},
      {one, missing_config, 17, 0, kBadSettings},
      {one, missing_config, 1, 4, kBadSettings},
      {{}, missing_config, 1, 0, "입력 이미지가 없습니다."},
      {one,
       {kAcesConfig, "aces - acescg", "Output - sRGB"},
       1,
       0,
       "OCIO 설정에 선택한 색공간이 없습니다."},
      {one, {kAcesConfig, "ACES - ACEScg", "sRGB"}, 1, 0, "OCIO 설정에 선택한 색공간이 없습니다."},
      {{tmp / "x/a.exr", tmp / "y/a.exr"}, kToDisplay, 2, 0, "중복된 출력 파일 이름입니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = convert_aces_to_preview(c.inputs, out, ImageFormat::Jpeg, c.ocio, c.workers, c.retries,
                                     CancelFlag(), ProgressSender(), batch::run_image_batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // An absent marker proves that the tool was not started even once. The listing adds that neither
  // the output folder nor a temporary one was created for a refused call.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"oiiotool"}));
}

TEST(ConvertAcesToPreview, GreyLandsWhereTheTransformSays) {
  VELK_REQUIRE_TOOL("oiiotool");
  TempFolder tmp;
  const fs::path log = tmp / "log.txt";
  std::vector<fs::path> inputs;
  for (const char* name : {"shot.1001.exr", "shot.1002.exr"}) {
    inputs.push_back(tmp / "seq" / name);
    fs::create_directories(inputs.back().parent_path());
    ASSERT_EQ(sh("oiiotool --pattern constant:color=0.18,0.18,0.18 8x8 3 -d half -o " +
                 quote(inputs.back()) + " >" + quote(log) + " 2>&1"),
              0)
        << read_file(log);
  }
  struct Case {
    ImageFormat format;
    const char* extension;
    // The expected average is in the units of the stored format: 8-bit files count from 0 to 255,
    // so 0.356 becomes 90.78, while EXR keeps 0.356. JPEG gets a wider tolerance than PNG because
    // its compression is lossy, accepting about 88.3 to 93.3.
    double want;
    double tolerance;
    const char* type;
  };
  // 18% grey in ACEScg comes out of the sRGB output transform at about 0.356.
  for (const Case& c : {Case{ImageFormat::Png, "png", 0.356 * 255, 1.5, "uint8"},
                        Case{ImageFormat::Jpeg, "jpg", 0.356 * 255, 2.5, "uint8"},
                        Case{ImageFormat::Exr, "exr", 0.356, 0.003, "float"}}) {
    SCOPED_TRACE(c.extension);
    const fs::path out = tmp / c.extension;
    // The receiver is kept alive but not read, so the conversion has to finish with its progress
    // events left waiting in the channel.
    auto [tx, rx] = make_progress_channel();
    auto r = convert_aces_to_preview(inputs, out, c.format, kToDisplay, 2, 0, CancelFlag(), tx,
                                     batch::run_image_batch);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, out);
    const std::string a = std::string("shot.1001.") + c.extension;
    const std::string b = std::string("shot.1002.") + c.extension;
    EXPECT_EQ(names_in(out), (std::vector<std::string>{a, b}));
    for (const std::string& name : {a, b}) {
      const auto avg = oiiotool_averages(out / name, log);
      ASSERT_EQ(avg.size(), 3u) << read_file(log);
      for (double v : avg) EXPECT_NEAR(v, c.want, c.tolerance);
      // The average alone would not reveal a wrong storage type, so the file's description must
      // name the expected one too.
      EXPECT_NE(info(out / name, log).find(c.type), std::string::npos) << read_file(log);
    }
  }
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{"exr", "jpg", "log.txt", "png", "seq"}));
}

TEST(RunOiiotoolBatch, FailedImageLeavesNothing) {
  VELK_REQUIRE_TOOL("oiiotool");
  TempFolder tmp;
  const fs::path not_exr = tmp / "notes.exr";
  write_file(not_exr, "not an image\n");
  // Building the job does not look into the file, so this succeeds and the failure comes from the
  // tool during the batch.
  auto jobs = aces_preview_jobs(std::vector<fs::path>{not_exr}, ImageFormat::Png, kToDisplay);
  ASSERT_TRUE(jobs);
  auto r = run_oiiotool_batch(*jobs, tmp / "out", 1, 1, CancelFlag(), ProgressSender(),
                              batch::run_image_batch);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("프레임 처리 실패 1/1: ")) << r.error();
  // The missing "out" entry is the point: after the only image has failed, with one retry allowed,
  // no output folder and no temporary folder remain.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"notes.exr"}));
}

// Four jobs on two workers leave two hanging and two waiting when the flag is set. Three retries
// are allowed, so a cancelled job that was taken for a failed one would start again and delay the
// end.
TEST(RunOiiotoolBatch, CancelMidBatchLeavesNoFolders) {
  TempFolder tmp;
  fs::create_directory(tmp / "bin");
  ScopedEnv fake("VELK_OIIOTOOL", hanging_oiiotool(tmp / "bin").string());
  std::vector<OiiotoolJob> jobs;
  for (int i = 0; i < 4; ++i) {
    // The input need not exist, since the fake tool does not open it.
    jobs.push_back({{(tmp / "in.exr").string()}, {}, fs::path("f" + std::to_string(i) + ".png")});
  }
  CancelFlag cancel;
  cancel_after(cancel, std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  auto r =
      run_oiiotool_batch(jobs, tmp / "out", 2, 3, cancel, ProgressSender(), batch::run_image_batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCancelled);
  // The limit is well below the 30 seconds of the fake tool, so passing it means that the hanging
  // processes were ended and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"bin"}));
}

// Gives each test a generated clip of 24 frames per second for 2 seconds, which makes 48 frames,
// together with its media description and the paths of the real tools. A test may replace a tool
// path after SetUp, when the clip already exists.
class VideoToAces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velk::testing::have_tool("ffmpeg") || !velk::testing::have_tool("oiiotool")) {
      // FAIL returns from SetUp, so in CI a missing tool counts as a failure and the skip below is
      // reached elsewhere only.
      if (velk::testing::in_ci()) FAIL() << "missing ffmpeg or oiiotool";
      GTEST_SKIP() << "missing ffmpeg or oiiotool";
    }
    clip_ = tmp_ / "clip.mp4";
    const fs::path log = tmp_ / "ffmpeg.txt";
    ASSERT_EQ(sh("ffmpeg -v error -f lavfi -i testsrc2=size=32x24:rate=24:duration=2 "
                 "-pix_fmt yuv420p " +
                 quote(clip_) + " >" + quote(log) + " 2>&1"),
              0)
        << read_file(log);
    // The tests compare the whole content of the folder, so the log must be gone before they
    // start.
    fs::remove(log);
    // The description is filled in by hand, without a probe, and has to agree with the size, rate
    // and duration in the ffmpeg command above.
    media_.path = clip_;
    media_.duration = 2.0;
    media_.fps = 24.0;
    media_.width = 32;
    media_.height = 24;
    tools_.ffmpeg = which("ffmpeg");
    tools_.ffprobe = which("ffprobe");
  }

  TempFolder tmp_;
  fs::path clip_;
  MediaInfo media_;
  tools::ToolPaths tools_;
};

TEST_F(VideoToAces, FramesNumberedFromTheFirstFrame) {
  const fs::path out = tmp_ / "frames";
  const OcioSettings to_aces{kAcesConfig, "Output - Rec.709", "ACES - ACEScg"};
  auto [tx, rx] = make_progress_channel();
  auto r = convert_video_to_aces(tools_, media_, out, 1001, to_aces, 4, 0, CancelFlag(), tx,
                                 batch::run_image_batch);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  std::vector<std::string> want;
  // 48 frames starting at 1001 end at 1048, and the number is padded to six digits:
  // frame.001001.exr to frame.001048.exr.
  for (int n = 1001; n <= 1048; ++n) want.push_back(fmt::format("frame.{:06d}.exr", n));
  EXPECT_EQ(names_in(out), want);
  const fs::path log = tmp_ / "log.txt";
  const std::string first = info(out / "frame.001001.exr", log);
  EXPECT_NE(first.find("4 channel, float openexr"), std::string::npos) << first;
  fs::remove(log);
  // Only the clip and the published folder remain: no ".velk-aces-" folder.
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"clip.mp4", "frames"}));

  // The test gives up its own sender first, so that it does not hold the channel open while drain
  // reads.
  tx = ProgressSender();
  std::vector<float> fractions;
  for (const ProgressEvent& ev : drain(rx)) {
    if (auto* p = std::get_if<event::Progress>(&ev)) fractions.push_back(p->fraction);
  }
  ASSERT_FALSE(fractions.empty());
  // Extraction reports within [0, 0.4], then the image phase from 0.4 up to 0.999.
  const auto phase_two =
      std::find_if(fractions.begin(), fractions.end(), [](float f) { return f > kExtractScale; });
  ASSERT_NE(phase_two, fractions.end());
  // Once the image phase has begun, no later event may fall back into the extraction range. A late
  // or wrongly scaled extraction event would show up here.
  for (auto it = phase_two; it != fractions.end(); ++it) EXPECT_GT(*it, kConvertOffset);
  EXPECT_FLOAT_EQ(fractions.back(), 0.999f);
  for (float f : fractions) EXPECT_LE(f, 0.999f);
}

// The real ffmpeg has already made the clip in SetUp; just the conversion gets the hanging one.
// The wait therefore happens while frames are extracted, before an image job can start, and the
// folder for the frames must still be removed.
TEST_F(VideoToAces, CancelDuringExtractionLeavesNothing) {
  fs::create_directory(tmp_ / "bin");
  tools_.ffmpeg = write_script(tmp_ / "bin/ffmpeg", "exec sleep 30\n");
  CancelFlag cancel;
  cancel_after(cancel, std::chrono::milliseconds(300));
  auto r = convert_video_to_aces(tools_, media_, tmp_ / "frames", 1, kToDisplay, 1, 0, cancel,
                                 ProgressSender(), batch::run_image_batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCancelled);
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"bin", "clip.mp4"}));
}

TEST_F(VideoToAces, RefusedBeforeAnything) {
  const fs::path taken = tmp_ / "taken";
  fs::create_directory(taken);
  struct Case {
    fs::path out;
    std::uint32_t workers;
    std::string error;
  };
  // Neither "/" nor an empty path has a last component that could name a new output folder. The
  // first row has a usable path, so its error can come only from the zero workers.
  const std::vector<Case> cases = {
      {tmp_ / "frames", 0, kBadSettings},
      {"/", 1, "출력 폴더가 없습니다."},
      {"", 1, "출력 폴더가 없습니다."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    auto r = convert_video_to_aces(tools_, media_, c.out, 1, kToDisplay, c.workers, 0, CancelFlag(),
                                   ProgressSender(), batch::run_image_batch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A taken output folder is refused when publishing, after the frames were
  // made; the frame folder goes all the same.
  auto r = convert_video_to_aces(tools_, media_, taken, 1, kToDisplay, 2, 0, CancelFlag(),
                                 ProgressSender(), batch::run_image_batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "출력 폴더가 이미 있습니다. 새 폴더를 선택해주세요.");
  // The existing folder must be left as it was: still present and with no frame moved into it.
  EXPECT_TRUE(fs::is_empty(taken));
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"clip.mp4", "taken"}));
}

TEST(PipelineWorkerThread, RescalesProgressOnly) {
  auto [out_tx, out_rx] = make_progress_channel();
  {
    auto [tx, rx] = make_progress_channel();
    // The receiver moves into the thread, while the outer sender is copied. That copy lives until
    // the thread ends, so the outer channel is drained only after the join.
    std::thread relay(pipeline_worker_thread, std::move(rx), out_tx, 0.4f, 0.6f);
    tx.send(event::Progress{0.0f});
    tx.send(event::Log{"line"});
    tx.send(event::Progress{0.5f});
    tx.send(event::Progress{1.0f});
    // The sender has to go before the join: the relay is given no other sign that no more events
    // will come, and the join would otherwise wait for it without end.
    tx = ProgressSender();
    relay.join();
  }
  out_tx = ProgressSender();
  const auto events = drain(out_rx);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_FLOAT_EQ(std::get<event::Progress>(events[0]).fraction, 0.4f);
  EXPECT_EQ(std::get<event::Log>(events[1]).text, "line");
  EXPECT_FLOAT_EQ(std::get<event::Progress>(events[2]).fraction, 0.7f);
  EXPECT_FLOAT_EQ(std::get<event::Progress>(events[3]).fraction, 0.999f);
}

}  // namespace
}  // namespace velk::aces
