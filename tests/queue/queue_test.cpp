// test-labels: tools
#include "queue/queue.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include "engine/file_publish.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/sequence.hpp"
#include "queue/batch_runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::batch {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::partial;
using testing::quote;
using testing::read_file;
using testing::sh;
using testing::TempFolder;
using testing::write_file;

const std::string kCancelled(process_text::kCancelled);

// Events of one run, split by kind. Each list keeps the order of arrival, but where a log line
// fell relative to a progress value is lost.
struct Recorded {
  std::vector<std::string> logs;
  std::vector<float> progress;
  std::vector<fs::path> output_paths;
};

// Polls without waiting and stops at the first empty answer, so call it after the run has
// returned; earlier it could miss events still being sent. Event kinds other than these three are
// dropped.
Recorded drain(ProgressReceiver& rx) {
  Recorded r;
  while (auto ev = rx.try_recv()) {
    if (auto* l = std::get_if<event::Log>(&*ev)) r.logs.push_back(l->text);
    if (auto* p = std::get_if<event::Progress>(&*ev)) r.progress.push_back(p->fraction);
    if (auto* o = std::get_if<event::OutputPath>(&*ev)) r.output_paths.push_back(o->path);
  }
  return r;
}

// Searching with rfind from position 0 matches at the front of a line and nowhere else. The prefix
// "[큐 " takes attempt lines and end lines alike, while "[큐 2] " leaves out "[큐 2/2] ...".
std::vector<std::string> with_prefix(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

// The sources are made-up paths with no file behind them, which the fake attempts never open. The
// output adds ".mp4" to the whole name whatever the codec: "a.mov" becomes dir/a.mov.mp4, and "a"
// with Codec::Gif still becomes a.mp4.
std::vector<EncodeQueueTask> tasks_for(const std::vector<std::string>& names, const fs::path& dir,
                                       Codec codec = Codec::H264) {
  std::vector<EncodeQueueTask> tasks;
  for (const auto& n : names) tasks.push_back({"/probed/" + n, dir / (n + ".mp4"), codec});
  return tasks;
}

// Each row breaks one setting: no workers, 17 workers, 4 retries or an empty task list. Other
// tests here run with 3 retries, so 4 is the first value past that limit. The refusal must come
// before any attempt is made.
TEST(EncodeQueue, RefusesBadSettings) {
  TempFolder dir;
  for (auto [workers, retries, n] :
       {std::tuple{0u, 1u, 1}, {17u, 1u, 1}, {2u, 4u, 1}, {2u, 1u, 0}}) {
    SCOPED_TRACE(fmt::format("workers {} retries {} tasks {}", workers, retries, n));
    std::vector<std::string> names(n, "a");
    std::atomic<int> calls = 0;
    auto r = run_encode_queue_with(tasks_for(names, dir.path()), workers, retries, CancelFlag(),
                                   ProgressSender(),
                                   [&](std::size_t, const CancelFlag&, const ProgressSender&,
                                       std::string_view) -> Result<fs::path> {
                                     ++calls;
                                     return fs::path();
                                   });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), queue_text::kBadSettings);
    EXPECT_EQ(calls, 0);
  }
}

// Two retries allow three attempts. Each one leaves a half-written file at the output path, and
// the next must start in spite of it. The run itself still returns a value; the job's outcome
// keeps the text of the last attempt, not the first.
TEST(EncodeQueue, RetriesWhateverAFailedAttemptLeft) {
  TempFolder dir;
  auto [tx, rx] = make_progress_channel();
  std::atomic<int> attempts = 0;
  auto tasks = tasks_for({"a.mov"}, dir.path());
  auto r = run_encode_queue_with(tasks, 1, 2, CancelFlag(), tx,
                                 [&](std::size_t i, const CancelFlag&, const ProgressSender&,
                                     std::string_view) -> Result<fs::path> {
                                   write_file(tasks[i].output, "half");
                                   return fail(fmt::format("실패 {}", ++attempts));
                                 });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(attempts, 3);
  ASSERT_EQ(r->jobs.size(), 1u);
  EXPECT_EQ(r->jobs[0], (Outcome{"/probed/a.mov", tasks[0].output, "실패 3"}));
  EXPECT_FALSE(r->cancelled);
  auto rec = drain(rx);
  // One worker fixes the order of the lines, so they can be compared without sorting. Attempt
  // lines carry position and total, the end line the position alone.
  EXPECT_EQ(rec.logs, (std::vector<std::string>{
                          "[큐 1/1] /probed/a.mov · 시도 1", "[큐 1/1] /probed/a.mov · 시도 2",
                          "[큐 1/1] /probed/a.mov · 시도 3", "[큐 1] 실패 3"}));
  // The attempts send no progress, so this value comes from the job's end: a failed job counts as
  // finished, and 1 of 1 gives 1.0.
  EXPECT_EQ(rec.progress, std::vector<float>{1.0f});
}

// Both jobs send 0.5, then NaN, then 0.2. Neither the NaN nor the step back may lower the total,
// so the overall values must never fall and must end at exactly 1.
TEST(EncodeQueue, ProgressIsThePlainMeanAndReachesOne) {
  TempFolder dir;
  auto [tx, rx] = make_progress_channel();
  // Two workers may insert into the map at once, which std::map does not allow even for different
  // keys. The reads after the run need no lock.
  std::mutex m;
  std::map<std::size_t, std::string> labels;
  auto r =
      run_encode_queue_with(tasks_for({"a", "b"}, dir.path(), Codec::Gif), 2, 0, CancelFlag(), tx,
                            [&](std::size_t i, const CancelFlag&, const ProgressSender& s,
                                std::string_view label) -> Result<fs::path> {
                              {
                                std::lock_guard lock(m);
                                labels[i] = label;
                              }
                              // Goes through the job's own sender, so the queue relays the line
                              // with the job number in front, as in "[1] ...".
                              emit_stage(s, label);
                              s.send(event::Progress{0.5f});
                              s.send(event::Progress{std::numeric_limits<float>::quiet_NaN()});
                              s.send(event::Progress{0.2f});
                              return fs::path("/x");
                            });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(labels[0], pipeline::conversion_text::kStageGif);
  EXPECT_EQ(labels[1], pipeline::conversion_text::kStageGif);
  auto rec = drain(rx);
  // Three relayed values and one end value per job.
  ASSERT_EQ(rec.progress.size(), 8u);
  // Values of the two jobs interleave in an unknown order, so direction and last value are checked
  // instead of exact steps.
  EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end()));
  EXPECT_EQ(rec.progress.back(), 1.0f);
  EXPECT_EQ(with_prefix(rec.logs, "[1] ").size() + with_prefix(rec.logs, "[2] ").size(), 2u);
  EXPECT_EQ(with_prefix(rec.logs, "[1] ").at(0), "[1] GIF 팔레트 분석·변환");
  EXPECT_EQ(with_prefix(rec.logs, "[큐 2] "), std::vector<std::string>{"[큐 2] 완료"});
  EXPECT_EQ(encode_stage_label(Codec::Hevc), pipeline::conversion_text::kStageVideo);
}

// A flag set before the start still gives each of the three jobs an outcome and an end line, and
// progress still reaches 1. The run returns a value with cancelled set, not an error.
TEST(EncodeQueue, CancelBeforeStartDrainsWithoutAttempts) {
  TempFolder dir;
  CancelFlag cancel;
  cancel.set();
  auto [tx, rx] = make_progress_channel();
  auto r = run_encode_queue_with(tasks_for({"a", "b", "c"}, dir.path()), 2, 3, cancel, tx,
                                 [&](std::size_t, const CancelFlag&, const ProgressSender&,
                                     std::string_view) -> Result<fs::path> {
                                   ADD_FAILURE() << "no attempt after a cancel";
                                   return fs::path();
                                 });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->cancelled);
  for (const auto& o : r->jobs) EXPECT_EQ(o.error, kCancelled);
  auto rec = drain(rx);
  auto ends = with_prefix(rec.logs, "[큐 ");
  // Two workers end the three jobs in no fixed order, so the lines are sorted before comparing.
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"[큐 1] 취소됨", "[큐 2] 취소됨", "[큐 3] 취소됨"}));
  EXPECT_EQ(rec.progress.back(), 1.0f);
}

// The attempt sets the flag it was handed, like a cancel arriving midway. Two jobs with three
// retries each would allow eight calls; a single call shows that the flag stops both the retries
// and the start of the next job.
TEST(EncodeQueue, CancelDuringAnAttemptStopsRetrying) {
  TempFolder dir;
  std::atomic<int> attempts = 0;
  auto r =
      run_encode_queue_with(tasks_for({"a", "b"}, dir.path()), 1, 3, CancelFlag(), ProgressSender(),
                            [&](std::size_t, const CancelFlag& c, const ProgressSender&,
                                std::string_view) -> Result<fs::path> {
                              ++attempts;
                              c.set();
                              return fail(kCancelled);
                            });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(r->cancelled);
}

// An exception that escaped a worker thread would end the program, so the queue has to turn it
// into a failed attempt whose error is the text of what().
TEST(EncodeQueue, ThrowingConversionIsAFailedAttempt) {
  TempFolder dir;
  auto r = run_encode_queue_with(
      tasks_for({"a"}, dir.path()), 1, 1, CancelFlag(), ProgressSender(),
      [&](std::size_t, const CancelFlag&, const ProgressSender&,
          std::string_view) -> Result<fs::path> { throw std::runtime_error("boom"); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->jobs.at(0).error, "boom");
}

// ---------------------------------------------------------------------------
// Desktop batch with fake probes and encodes: an input whose name ends in
// ".txt" does not probe; the others "probe" to /probed/<name>.

struct FakeDesktop {
  // Entry i is the output of queue job i. prepare() appends a path just for inputs that probe, so
  // the index given to convert() finds the right one.
  std::vector<fs::path> staged;
  // Counts refused inputs too, which lets a test tell a refusal before probing from one after it.
  std::atomic<int> prepared = 0;

  // The returned function holds a pointer to this object, so the fake must outlive the batch run.
  // A ".txt" input is counted but returns before staged is touched: a.mov, b.txt, c.mov leave two
  // entries, not three.
  PrepareEncodeFn prepare(Codec codec = Codec::H264) {
    return [this, codec](const fs::path& input,
                         const fs::path& staged_output) -> Result<EncodeQueueTask> {
      ++prepared;
      if (input.extension() == ".txt") return fail(std::string("probe: ") + input.string());
      staged.push_back(staged_output);
      return EncodeQueueTask{"/probed" / input.filename(), staged_output, codec};
    };
  }
  // Writes a real file at the staged path, because the tests check the published folder on disk.
  // at() throws for an index that was never prepared.
  EncodeFn convert() {
    return [this](std::size_t i, const CancelFlag&, const ProgressSender&,
                  std::string_view) -> Result<fs::path> {
      write_file(staged.at(i), "video");
      return staged.at(i);
    };
  }
};

// Two numberings meet here. Output names use the place among the inputs, so c.mov becomes
// 003_c.mp4; log lines use the place among the probed ones, so c.mov is job 2 of 2.
TEST(DesktopBatch, UnprobedInputsFollowTheQueuedOnes) {
  TempFolder dir;
  FakeDesktop fake;
  const fs::path out = dir / "out";
  const std::vector<fs::path> inputs = {"/in/a.mov", "/in/b.txt", "/in/c.mov"};
  auto [tx, rx] = make_progress_channel();
  auto r = run_desktop_batch_with(inputs, out, Codec::H264, 2, 1, CancelFlag(), tx, fake.prepare(),
                                  fake.convert());
  ASSERT_FALSE(r);
  // Two succeeded, one failed, not cancelled: a partly successful batch comes back as an error
  // although its folder has been published.
  EXPECT_EQ(r.error(), partial(2, 1, false, out));
  EXPECT_EQ(names_in(out),
            (std::vector<std::string>{"001_a.mp4", "003_c.mp4", "batch-report.json"}));
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  // The refused input is listed last though it was second, with an output path that has no file.
  // The paths lie in the published folder.
  EXPECT_EQ(report->jobs, (std::vector<Outcome>{
                              {"/probed/a.mov", out / "001_a.mp4", std::nullopt},
                              {"/probed/c.mov", out / "003_c.mp4", std::nullopt},
                              {"/in/b.txt", out / "002_b.mp4", "probe: /in/b.txt"},
                          }));
  auto rec = drain(rx);
  auto attempts = with_prefix(rec.logs, "[큐 ");
  // Byte order puts "/" before "]", so "[큐 1/2] ..." sorts ahead of "[큐 1] ...".
  std::sort(attempts.begin(), attempts.end());
  EXPECT_EQ(attempts, (std::vector<std::string>{"[큐 1/2] /probed/a.mov · 시도 1", "[큐 1] 완료",
                                                "[큐 2/2] /probed/c.mov · 시도 1", "[큐 2] 완료"}));
  EXPECT_EQ(rec.output_paths, std::vector<fs::path>{out});
}

TEST(DesktopBatch, RefusalsLeaveNothing) {
  TempFolder dir;
  // A link without a target: a check that follows links would report the path as free, but the
  // batch has to treat it as taken.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    const char* label;
    std::vector<fs::path> inputs;
    fs::path output;
    std::uint32_t workers;
    std::string message;
    // Expected number of probes. The workers row has 1 because the queue checks its settings after
    // probing; the other rows are refused before any input is looked at.
    int prepared;
  };
  const Case cases[] = {
      {"no inputs", {}, dir / "out", 2, std::string(queue_text::kNoInputs), 0},
      {"workers 0 after probing",
       {"/in/a.mov"},
       dir / "out",
       0,
       std::string(queue_text::kBadSettings),
       1},
      {"dangling link",
       {"/in/a.mov"},
       dir / "dangling",
       2,
       std::string(publish_text::kOutputFolderExists),
       0},
  };
  // Taken after the link is made, so the link is part of the expected listing and any folder left
  // behind by a refused run would show up as an extra name.
  const auto before = names_in(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeDesktop fake;
    auto r = run_desktop_batch_with(c.inputs, c.output, Codec::H264, c.workers, 0, CancelFlag(),
                                    ProgressSender(), fake.prepare(), fake.convert());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(fake.prepared, c.prepared);
    EXPECT_EQ(names_in(dir.path()), before);
  }
}

TEST(DesktopBatch, NoProbedInputPublishesOnlyTheReport) {
  TempFolder dir;
  FakeDesktop fake;
  const fs::path out = dir / "out";
  // Workers 0 is not checked when nothing reaches the queue.
  auto r = run_desktop_batch_with(std::vector<fs::path>{"/in/x.txt", "/in/y.txt"}, out,
                                  Codec::ProResAlpha, 0, 0, CancelFlag(), ProgressSender(),
                                  fake.prepare(), fake.convert());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), partial(0, 2, false, out));
  EXPECT_EQ(names_in(out), std::vector<std::string>{"batch-report.json"});
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  // The planned name is recorded though no file was made: second input, ".mov" for ProResAlpha,
  // hence 002_y.mov.
  EXPECT_EQ(report->jobs.at(1).output, out / "002_y.mov");
}

// The codec picks the extension. It is passed to the batch, which names the output, and to the
// fake, which puts it into the task.
TEST(DesktopBatch, AllSucceedReachesOneAndNamesByCodec) {
  struct Case {
    Codec codec;
    const char* name;
  };
  for (const Case& c : {Case{Codec::ProResAlpha, "001_a.mov"}, Case{Codec::ProRes, "001_a.mov"},
                        Case{Codec::Gif, "001_a.gif"}, Case{Codec::Hevc, "001_a.mp4"}}) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, because the output folder must not exist before a run.
    TempFolder dir;
    FakeDesktop fake;
    const fs::path out = dir / "out";
    auto [tx, rx] = make_progress_channel();
    auto r = run_desktop_batch_with(std::vector<fs::path>{"/in/a.mov"}, out, c.codec, 1, 0,
                                    CancelFlag(), tx, fake.prepare(c.codec), fake.convert());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, out);
    EXPECT_TRUE(fs::exists(out / c.name));
    auto rec = drain(rx);
    EXPECT_EQ(rec.progress.back(), 1.0f);
    EXPECT_EQ(rec.output_paths.size(), 1u);
  }
}

// ---------------------------------------------------------------------------
// Real tools.

class RealBatch : public ::testing::Test {
 protected:
  // FAIL and GTEST_SKIP both return from here, and googletest then leaves out the test body, so
  // the tests can rely on both paths being set. In CI a missing tool counts as a failure, so these
  // tests cannot drop out unnoticed.
  void SetUp() override {
    ffmpeg_ = testing::which("ffmpeg");
    ffprobe_ = testing::which("ffprobe");
    if (ffmpeg_.empty() || ffprobe_.empty()) {
      if (testing::in_ci()) FAIL() << "ffmpeg and ffprobe are needed";
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
  }

  // Renders a synthetic picture at 25 frames a second, so 0.12 seconds give 3 frames. Any folder
  // in the name must exist already, since ffmpeg does not create it.
  fs::path clip(const std::string& name, double seconds = 1.0) {
    const fs::path p = dir_ / name;
    // EXPECT instead of ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(sh(fmt::format("{} -v error -f lavfi -i testsrc2=size=160x120:rate=25 -t {} "
                             "-pix_fmt yuv420p -y {}",
                             quote(ffmpeg_), seconds, quote(p))),
              0);
    return p;
  }

  TempFolder dir_;
  fs::path ffmpeg_;
  fs::path ffprobe_;
};

// Two inputs share the file name clip.mov; the number in front keeps their outputs apart as
// 001_clip.mp4 and 002_clip.mp4.
TEST_F(RealBatch, ThreeClipsTwoWorkersOnePublishedFolder) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  const std::vector<fs::path> inputs = {clip("a/clip.mov"), clip("b/clip.mov"), clip("other.mov")};
  const fs::path out = dir_ / "converted";
  auto [tx, rx] = make_progress_channel();
  EncodeJobSettings settings;
  settings.tools = {ffmpeg_, ffprobe_};
  settings.burn_in.fps = 25.0;
  auto r = run_batch(inputs, out, "mp4", 2, 1, CancelFlag(), tx, settings);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"001_clip.mp4", "002_clip.mp4",
                                                     "003_other.mp4", "batch-report.json"}));
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->jobs.size(), 3u);
  // The report follows the input order whichever worker ends first, and keeps the sources as they
  // were passed in.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report->jobs[i].source, inputs[i]);
    EXPECT_TRUE(fs::is_regular_file(report->jobs[i].output)) << report->jobs[i].output;
    EXPECT_GT(fs::file_size(report->jobs[i].output), 0u);
  }
  auto rec = drain(rx);
  EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end()));
  // This batch ends at kBatchProgressScale, whereas the desktop batch ends at 1.0.
  EXPECT_EQ(rec.progress.back(), kBatchProgressScale);
  EXPECT_EQ(rec.output_paths, std::vector<fs::path>{out});
  EXPECT_EQ(with_prefix(rec.logs, "[2] 영상 변환").size(), 2u);  // the stage and its check line
}

TEST_F(RealBatch, DesktopBatchSkipsWhatDoesNotProbe) {
  const std::vector<fs::path> inputs = {clip("a.mov"), dir_ / "b.txt", clip("c.mov")};
  // The file exists but holds plain text, so the refusal comes from probing its content and not
  // from a missing path.
  write_file(inputs[1], "not a video");
  const fs::path out = dir_ / "desktop";
  auto [tx, rx] = make_progress_channel();
  DesktopEncodeSettings settings;
  settings.burn_in.fps = 25.0;
  auto r = run_desktop_batch({ffmpeg_, ffprobe_}, inputs, out, Codec::H264, 23, std::nullopt,
                             settings, 2, 0, CancelFlag(), tx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), partial(2, 1, false, out));
  EXPECT_EQ(names_in(out),
            (std::vector<std::string>{"001_a.mp4", "003_c.mp4", "batch-report.json"}));
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  ASSERT_EQ(report->jobs.size(), 3u);
  // Probed inputs are reported by canonical path, the refused one as given. The two forms differ
  // when the temporary folder is reached through a link.
  EXPECT_EQ(report->jobs[0].source, fs::canonical(inputs[0]));
  EXPECT_EQ(report->jobs[1].source, fs::canonical(inputs[2]));
  EXPECT_EQ(report->jobs[2].source, inputs[1]);
  EXPECT_EQ(report->jobs[2].output, out / "002_b.mp4");
  EXPECT_TRUE(report->jobs[2].error.has_value());
  for (std::size_t i = 0; i < 2; ++i) {
    // The error is dereferenced only when the check fails, and then it is known to hold a text.
    EXPECT_FALSE(report->jobs[i].error) << *report->jobs[i].error;
    EXPECT_TRUE(fs::is_regular_file(report->jobs[i].output));
  }
  auto rec = drain(rx);
  EXPECT_EQ(with_prefix(rec.logs, "[큐 1/2] ").size(), 1u);
  EXPECT_EQ(with_prefix(rec.logs, "[큐 2/2] ").size(), 1u);
  EXPECT_EQ(rec.progress.back(), 1.0f);
}

// The output of a job is a folder here, so its name has no extension. No first frame is set, and
// numbering starts at 1001 with six digits.
TEST_F(RealBatch, AcesCopyMakesOneFrameFolderPerInput) {
  VELK_REQUIRE_TOOL("oiiotool");
  // Three frames each at 25 fps.
  const std::vector<fs::path> inputs = {clip("a.mov", 0.12), clip("b.mov", 0.12)};
  const fs::path out = dir_ / "aces";
  AcesJobSettings settings;
  settings.tools = {ffmpeg_, ffprobe_};
  settings.ocio = {testing::kAcesConfig, "Output - Rec.709", "ACES - ACEScg"};
  auto r = run_batch_aces_gui(inputs, out, 2, 0, CancelFlag(), ProgressSender(), settings);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"001_a", "002_b", "batch-report.json"}));
  const std::vector<std::string> frames = {"frame.001001.exr", "frame.001002.exr",
                                           "frame.001003.exr"};
  EXPECT_EQ(names_in(out / "001_a"), frames);
  EXPECT_EQ(names_in(out / "002_b"), frames);
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->jobs.at(1).output, out / "002_b");
}

TEST_F(RealBatch, FramesCopyMakesOneFrameFolderPerInput) {
  const std::vector<fs::path> inputs = {clip("a.mov", 0.12), dir_ / "missing.mov"};
  const fs::path out = dir_ / "frames";
  FramesJobSettings settings;
  settings.tools = {ffmpeg_, ffprobe_};
  settings.format = ImageFormat::Jpeg;
  // Three frames counted from 7 give 000007 to 000009.
  settings.first_frame = 7;
  settings.frame.burn_in.fps = 25.0;
  auto r = run_batch_frames(inputs, out, 2, 1, CancelFlag(), ProgressSender(), settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), partial(1, 1, false, out));
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"001_a", "batch-report.json"}));
  EXPECT_EQ(names_in(out / "001_a"),
            (std::vector<std::string>{"frame.000007.jpg", "frame.000008.jpg", "frame.000009.jpg"}));
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->jobs.at(1).error, probe_text::kInputNotFound);
  // No folder is published for the missing input, yet the report still names the one it would have
  // had.
  EXPECT_EQ(report->jobs.at(1).output, out / "002_missing");
}

TEST_F(RealBatch, SequenceConversionRunsThroughTheSequenceBatch) {
  fs::create_directories(dir_ / "seq");
  for (const char* name : {"shot", "plate"}) {
    // Six frames from 1001 on, so shot.1001.png to shot.1006.png, and the same for plate.
    ASSERT_EQ(
        sh(fmt::format("{} -v error -f lavfi -i testsrc2=size=64x48:rate=24 -frames:v 6 "
                       "-start_number 1001 -y {}",
                       quote(ffmpeg_), quote(dir_ / "seq" / (std::string(name) + ".%04d.png")))),
        0);
  }
  // Three picks but two sequences: both shot frames fold into one job. Its place comes from the
  // first pick, ahead of plate, while its name carries 1001 and not the 1003 picked first.
  const std::vector<fs::path> picked = {dir_ / "seq/shot.1003.png", dir_ / "seq/plate.1001.png",
                                        dir_ / "seq/shot.1001.png"};
  const fs::path out = dir_ / "videos";
  sequence::EncodeSettings settings;
  // The batch runner is handed in as the last argument, which is why numbered files and a report
  // appear in the output folder.
  auto r =
      sequence::convert_sequences_to_videos({ffmpeg_, ffprobe_}, picked, 24.0, out, settings, 2, 0,
                                            CancelFlag(), ProgressSender(), run_batch_sequences);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"001_shot.1001.mp4", "002_plate.1001.mp4",
                                                     "batch-report.json"}));
}

}  // namespace
}  // namespace velk::batch
