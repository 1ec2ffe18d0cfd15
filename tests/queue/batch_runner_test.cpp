/*
 * Drives the two batch runners, one that takes a callable per input and one that starts an image
 * tool per frame, with small fake jobs in temporary folders. A test passes in a progress channel
 * and a cancel flag, lets the run return, then compares three things: the result or its error
 * text, the names left on disk, and the events drained from the channel. For the callable runner
 * the published folder and its batch-report.json are read back as well, since a partly failed or
 * cancelled run still publishes both. Jobs run on worker threads, so counters shared with them are
 * atomic, and short sleeps force a particular finishing order or overlap.
 */
#include "queue/batch_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "engine/file_publish.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "support/media_fixtures.hpp"
#include "support/test_support.hpp"

namespace velk::batch {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::partial;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using testing::write_script;

const std::string kCancelled(process_text::kCancelled);
const std::string kBadSettings(runner_text::kBadSettings);

// Everything a batch sent, drained after the run.
struct Recorded {
  std::vector<std::string> logs;
  std::vector<float> progress;
  std::vector<fs::path> output_paths;
  std::size_t stages = 0;
  // True when the output path was the very last event drained, which a plain count of output paths
  // could not show.
  bool output_path_last = false;
};

// Empties the channel without waiting, so it has to be called after the runner has returned;
// events sent later would be missed.
Recorded drain(ProgressReceiver& rx) {
  Recorded r;
  while (auto ev = rx.try_recv()) {
    // Cleared for each event, so a log or progress value that follows an output path turns the
    // flag off again.
    r.output_path_last = false;
    if (auto* l = std::get_if<event::Log>(&*ev)) r.logs.push_back(l->text);
    if (auto* p = std::get_if<event::Progress>(&*ev)) r.progress.push_back(p->fraction);
    if (std::holds_alternative<event::Stage>(*ev)) ++r.stages;
    if (auto* o = std::get_if<event::OutputPath>(&*ev)) {
      r.output_paths.push_back(o->path);
      r.output_path_last = true;
    }
  }
  return r;
}

std::size_t count_prefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// A job that writes its output file and succeeds.
Result<fs::path> write_output(const fs::path&, const fs::path& output, const CancelFlag&,
                              const ProgressSender&) {
  write_file(output, "done");
  return output;
}

// A name is the one-based position padded to three digits, an underscore, the input's stem and the
// optional extension. The position keeps two inputs called clip.mov apart. Just the last extension
// is cut, so a.b.c keeps "a.b", a leading dot belongs to the stem, and a path ending in ".."
// contributes an empty stem.
TEST(BatchOutputName, NumbersStemsAndExtensions) {
  struct Case {
    const char* input;
    std::optional<std::string_view> ext;
    const char* name;
  };
  const Case cases[] = {
      {"/a/clip.mov", "mp4", "001_clip.mp4"},
      {"/b/clip.mov", "mp4", "002_clip.mp4"},
      {"/c/a.b.c", "gif", "003_a.b.gif"},
      {"/d/.hidden", "mov", "004_.hidden.mov"},
      {"/e/shot.1001.exr", std::nullopt, "005_shot.1001"},
      {"/f/noext", std::nullopt, "006_noext"},
      {"/g/dir/..", "mp4", "007_.mp4"},
  };
  std::vector<fs::path> inputs;
  for (const auto& c : cases) inputs.emplace_back(c.input);
  // Every job of a run gets the same extension: compare name by name.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].input);
    // The whole list is named again with this case's extension, and just entry i is compared,
    // because its number depends on its place in the full list.
    auto jobs = batch_output_name(inputs, "/stage", cases[i].ext);
    ASSERT_EQ(jobs.size(), inputs.size());
    EXPECT_EQ(jobs[i].index, i);
    EXPECT_EQ(jobs[i].input, inputs[i]);
    EXPECT_EQ(jobs[i].output, fs::path("/stage") / cases[i].name);
  }
  // Three digits are a minimum width, not a limit: index 999 becomes 1000 without being cut or
  // wrapped.
  std::vector<fs::path> many(1000, "/x/take.mov");
  auto jobs = batch_output_name(many, "/s", "mp4");
  EXPECT_EQ(jobs[998].output.filename(), "999_take.mp4");
  EXPECT_EQ(jobs[999].output.filename(), "1000_take.mp4");
}

// A refusal must come before any job starts and before any folder is made.
TEST(RunBatch, RefusesBadInputAndCreatesNothing) {
  TempFolder dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "taken");
  // The target does not exist, so a check that follows links would see a free name; the link
  // itself must still count as a taken output folder.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_symlink(dir / "taken", dir / "linked");
  const std::vector<fs::path> one = {dir / "in.mov"};
  struct Case {
    const char* label;
    std::vector<fs::path> inputs;
    fs::path output;
    std::uint32_t workers;
    std::uint32_t retries;
    std::string message;
  };
  const Case cases[] = {
      {"no input", {}, dir / "out", 2, 1, kBadSettings},
      {"workers 0", one, dir / "out", 0, 1, kBadSettings},
      {"workers 17", one, dir / "out", 17, 1, kBadSettings},
      {"retries 4", one, dir / "out", 2, 4, kBadSettings},
      {"existing folder", one, dir / "taken", 2, 1, std::string(publish_text::kOutputFolderExists)},
      {"link to a folder", one, dir / "linked", 2, 1,
       std::string(publish_text::kOutputFolderExists)},
      {"dangling link", one, dir / "dangling", 2, 1,
       std::string(publish_text::kOutputFolderExists)},
      {"under a regular file", one, dir / "file" / "out", 2, 1, platform::os_error_text(ENOTDIR)},
  };
  // Taken after the fixtures are in place, so a leftover staging folder or a replaced link name
  // would show up as a difference.
  const auto before = names_in(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<int> calls = 0;
    auto [tx, rx] = make_progress_channel();
    auto r = run_batch(
        c.inputs, c.output, "mp4", c.workers, c.retries, CancelFlag(), tx,
        [&](const fs::path& i, const fs::path& o, const CancelFlag& f, const ProgressSender& s) {
          ++calls;
          return write_output(i, o, f, s);
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(drain(rx).logs.empty());
  }
  // The accepted ends of both ranges: 1 to 16 workers and 0 to 3 retries. The table above covers 0
  // and 17 workers and 4 retries, just outside them.
  EXPECT_TRUE(check_queue_settings(1, 0));
  EXPECT_TRUE(check_queue_settings(16, 3));
}

// Two inputs share the stem "clip" and would collide without their number. The inputs do not exist
// on disk, which is fine because the fake job does not read them.
TEST(RunBatch, PublishesResultsInInputOrderWithReport) {
  TempFolder dir;
  const std::vector<fs::path> inputs = {dir / "a" / "clip.mov", dir / "b" / "clip.mov",
                                        dir / "c" / "other.mov"};
  const fs::path out = dir / "batch";
  auto [tx, rx] = make_progress_channel();
  // The first job finishes last, so publication order cannot follow finishing order.
  auto r = run_batch(
      inputs, out, "mp4", 3, 1, CancelFlag(), tx,
      [&](const fs::path& in, const fs::path& o, const CancelFlag& f, const ProgressSender& s) {
        if (in == inputs[0]) std::this_thread::sleep_for(std::chrono::milliseconds(80));
        return write_output(in, o, f, s);
      });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"001_clip.mp4", "002_clip.mp4",
                                                     "003_other.mp4", "batch-report.json"}));
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(report->cancelled);
  ASSERT_EQ(report->jobs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report->jobs[i].source, inputs[i]);
    EXPECT_TRUE(fs::exists(report->jobs[i].output)) << report->jobs[i].output;
    // Jobs write into a staging folder, so the report must be rewritten to the final folder; a
    // path still pointing into staging would fail here and in the existence check above.
    EXPECT_EQ(report->jobs[i].output.parent_path(), out);
    EXPECT_FALSE(report->jobs[i].error);
  }
  auto rec = drain(rx);
  ASSERT_EQ(rec.output_paths, std::vector<fs::path>{out});
  // The output path tells a listener that the result is ready, so no progress or log event may
  // come after it.
  EXPECT_TRUE(rec.output_path_last);
  // Nothing of the staging folder stays beside the result.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"batch"}));
}

// One failure among three does not discard the other two results. The call returns an error that
// gives 2 succeeded, 1 failed and the published folder.
TEST(RunBatch, PartialCompletionPublishesFolderAndExactReport) {
  TempFolder dir;
  const std::vector<fs::path> inputs = {"/media/a.mov", "/media/b.mov", "/media/c.mov"};
  const fs::path out = dir / "out";
  auto [tx, rx] = make_progress_channel();
  auto r = run_batch(inputs, out, "mp4", 2, 0, CancelFlag(), tx,
                     [&](const fs::path& in, const fs::path& o, const CancelFlag& f,
                         const ProgressSender& s) -> Result<fs::path> {
                       if (in == inputs[1]) return fail("변환 실패: 잘못된 입력 \"b\"");
                       return write_output(in, o, f, s);
                     });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), partial(2, 1, false, out));
  EXPECT_EQ(names_in(out),
            (std::vector<std::string>{"001_a.mp4", "003_c.mp4", "batch-report.json"}));
  const std::string o = out.string();
  // The report is compared byte for byte: two-space indents, fixed key order, Korean text left
  // unescaped, inner quotes escaped and no newline at the end. The failed job keeps its planned
  // output path although 002_b.mp4 is not in the folder.
  const std::string expected =
      "{\n  \"jobs\": [\n    {\n      \"source\": \"/media/a.mov\",\n"
      "      \"output\": \"" +
      o +
      "/001_a.mp4\",\n      \"error\": null\n"
      "    },\n    {\n      \"source\": \"/media/b.mov\",\n"
      "      \"output\": \"" +
      o +
      "/002_b.mp4\",\n"
      "      \"error\": \"변환 실패: 잘못된 입력 \\\"b\\\"\"\n    },\n"
      "    {\n      \"source\": \"/media/c.mov\",\n"
      "      \"output\": \"" +
      o +
      "/003_c.mp4\",\n      \"error\": null\n"
      "    }\n  ],\n  \"cancelled\": false\n}";
  EXPECT_EQ(read_file(out / "batch-report.json"), expected);
  // The folder is announced to listeners even though the call itself returns an error.
  EXPECT_EQ(drain(rx).output_paths.size(), 1u);
}

// A job gets one attempt plus its retries, so 3 retries mean up to 4 attempts. A success ends the
// loop early, and so does a failed attempt that left an output file behind, which is why the third
// case stops after 1 of 4.
TEST(RunBatch, RetryRule) {
  struct Case {
    const char* label;
    std::uint32_t retries;
    int succeed_on;     // attempt that succeeds, 0 = never
    bool leave_output;  // a failed attempt leaves a file behind
    int attempts;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"retries 0, failing", 0, 0, false, 1, "실패 1"},
      {"retries 3, always failing", 3, 0, false, 4, "실패 4"},
      {"failure that left output", 3, 0, true, 1, "실패 1"},
      {"second attempt succeeds", 2, 2, false, 2, std::nullopt},
      {"retries 0, succeeding", 0, 1, false, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    const fs::path out = dir / "out";
    std::atomic<int> attempts = 0;
    auto [tx, rx] = make_progress_channel();
    auto r =
        run_batch(std::vector<fs::path>{"/in/x.mov"}, out, "mp4", 1, c.retries, CancelFlag(), tx,
                  [&](const fs::path&, const fs::path& o, const CancelFlag&,
                      const ProgressSender&) -> Result<fs::path> {
                    const int k = ++attempts;
                    if (k == c.succeed_on) {
                      write_file(o, "ok");
                      return o;
                    }
                    if (c.leave_output) write_file(o, "partial");
                    // The attempt number goes into the message so that the report shows which
                    // failure was kept: the last one.
                    return fail(fmt::format("실패 {}", k));
                  });
    EXPECT_EQ(attempts, c.attempts);
    auto rec = drain(rx);
    std::vector<std::string> lines;
    // One log line is expected per attempt, with the job and the attempt both counted from 1.
    for (int k = 1; k <= c.attempts; ++k)
      lines.push_back(fmt::format("[큐 1] /in/x.mov · 시도 {}", k));
    EXPECT_EQ(rec.logs, lines);
    auto report = read_batch_report(read_file(out / "batch-report.json"));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->jobs.at(0).error, c.error);
    // With a single job, the whole run succeeds exactly when that job's report entry has no error.
    EXPECT_EQ(bool(r), !c.error.has_value());
  }
}

// Cancelling stops new attempts but not the bookkeeping: unstarted jobs are recorded as cancelled
// and the folder is still published. One worker makes the order certain, so job 1 is done before
// job 2 sets the flag.
TEST(RunBatch, CancelDrainsQueueAndStillPublishes) {
  for (bool before_start : {true, false}) {
    SCOPED_TRACE(before_start ? "cancelled before the run" : "cancelled by job 2");
    TempFolder dir;
    const std::vector<fs::path> inputs = {"/m/a.mov", "/m/b.mov", "/m/c.mov", "/m/d.mov"};
    const fs::path out = dir / "out";
    CancelFlag cancel;
    if (before_start) cancel.set();
    std::atomic<int> calls = 0;
    auto [tx, rx] = make_progress_channel();
    auto r = run_batch(inputs, out, "mp4", 1, 3, cancel, tx,
                       [&](const fs::path& in, const fs::path& o, const CancelFlag& f,
                           const ProgressSender& s) -> Result<fs::path> {
                         ++calls;
                         if (in == inputs[1]) {
                           // The flag handed to a job shares its state with the batch's own, so
                           // setting it here also stops jobs 3 and 4. The 3 allowed retries are
                           // not used after it: the job ran twice in total, once for a and once
                           // for b.
                           f.set();
                           return fail(kCancelled);
                         }
                         return write_output(in, o, f, s);
                       });
    // Cancelled by job 2, the counts are 1 succeeded and 4 - 1 = 3 not; cancelled beforehand, they
    // are 0 and 4.
    const std::size_t succeeded = before_start ? 0 : 1;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), partial(succeeded, 4 - succeeded, true, out));
    EXPECT_EQ(calls, before_start ? 0 : 2);
    auto report = read_batch_report(read_file(out / "batch-report.json"));
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->cancelled);
    for (std::size_t i = succeeded; i < 4; ++i) EXPECT_EQ(report->jobs[i].error, kCancelled);
    auto rec = drain(rx);
    // Attempt lines are logged for attempts that really start, so drained jobs add none.
    EXPECT_EQ(count_prefixed(rec.logs, "[큐 "), before_start ? 0u : 2u);
    // The drained jobs still finish: the batch reaches 0.999.
    ASSERT_FALSE(rec.progress.empty());
    EXPECT_EQ(rec.progress.back(), kBatchProgressScale);
    EXPECT_EQ(rec.output_paths.size(), 1u);
    if (before_start) {
      // With no job run, the folder is still created and holds nothing but the report.
      EXPECT_EQ(names_in(out), std::vector<std::string>{"batch-report.json"});
    }
  }
}

// The flag counts even when no job was lost to it: 2 succeeded and 0 failed is still returned as
// an error marked cancelled.
TEST(RunBatch, CancelAfterEverySuccessStillReportsCancelled) {
  TempFolder dir;
  CancelFlag cancel;
  const fs::path out = dir / "out";
  std::atomic<int> done = 0;
  auto r = run_batch(
      std::vector<fs::path>{"/m/a.mov", "/m/b.mov"}, out, "mp4", 2, 0, cancel, ProgressSender(),
      [&](const fs::path& in, const fs::path& o, const CancelFlag& f, const ProgressSender& s) {
        auto res = write_output(in, o, f, s);
        // The last job to finish sets the flag after its success.
        if (++done == 2) f.set();
        return res;
      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), partial(2, 0, true, out));
}

// Events from a job are translated, not passed through: a stage becomes a log line with the job
// number, an output path is dropped, and a fraction is merged into one overall value.
TEST(RunBatch, ProgressIsRelayedMonotonicAndStopsShortOfOne) {
  TempFolder dir;
  const fs::path out = dir / "out";
  const std::vector<fs::path> inputs = {"/m/a.mov", "/m/b.mov", "/m/c.mov"};
  auto [tx, rx] = make_progress_channel();
  std::atomic<int> attempts_b = 0;
  auto r = run_batch(inputs, out, "mp4", 3, 1, CancelFlag(), tx,
                     [&](const fs::path& in, const fs::path& o, const CancelFlag& f,
                         const ProgressSender& s) -> Result<fs::path> {
                       if (in == inputs[1]) {
                         emit_stage(s, "영상 변환");
                         if (++attempts_b == 1) {
                           s.send(event::Progress{0.6f});
                           return fail("첫 시도 실패");
                         }
                         s.send(event::Progress{0.1f});
                         s.send(event::Progress{0.3f});
                         // NaN and 7.0 are out of range on purpose. They still produce an event,
                         // but neither may spoil the overall value or push it past its ceiling.
                         s.send(event::Progress{std::numeric_limits<float>::quiet_NaN()});
                         s.send(event::Progress{7.0f});
                       } else {
                         s.send(event::Progress{0.5f});
                       }
                       s.send(event::OutputPath{o});
                       return write_output(in, o, f, s);
                     });
  ASSERT_TRUE(r) << r.error();
  auto rec = drain(rx);
  // Job 2 announces its stage in both attempts, so the two stages appear as two "[2]" log lines
  // and not as stage events.
  EXPECT_EQ(rec.stages, 0u);
  EXPECT_EQ(rec.output_paths, std::vector<fs::path>{out});
  EXPECT_EQ(count_prefixed(rec.logs, "[2] 영상 변환"), 2u);
  // One overall value per relayed fraction (NaN included) and one per finished job.
  EXPECT_EQ(rec.progress.size(), 2u + 2u + 6u);
  EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end()));
  // This also catches NaN, which compares false with everything and could slip through the sorted
  // check.
  for (float p : rec.progress) EXPECT_LT(p, 1.0f);
  EXPECT_EQ(rec.progress.back(), kBatchProgressScale);

  // The overall value is the mean of the job fractions times 0.999: (0.5 + 1.0) / 2 = 0.75, and
  // 0.75 x 0.999 = 0.74925. Staying below 1 leaves the final step to whoever reports the whole
  // task as done.
  EXPECT_FLOAT_EQ(overall_fraction(std::vector<float>{0.5f, 1.0f}, kBatchProgressScale), 0.74925f);
  EXPECT_FLOAT_EQ(overall_fraction(std::vector<float>{1.0f, 0.0f, 0.0f}, kBatchProgressScale),
                  1.0f / 3.0f * 0.999f);
}

// A retry starts again at a low fraction, but the job keeps its highest value so far and the bar
// does not jump back.
TEST(RunBatch, RelayKeepsAJobFractionThroughRetries) {
  TempFolder dir;
  auto [tx, rx] = make_progress_channel();
  std::atomic<int> attempt = 0;
  // One job alone: every overall value is that job's fraction x 0.999.
  auto r = run_batch(std::vector<fs::path>{"/m/a.mov"}, dir / "out", "mp4", 1, 1, CancelFlag(), tx,
                     [&](const fs::path& in, const fs::path& o, const CancelFlag& f,
                         const ProgressSender& s) -> Result<fs::path> {
                       if (++attempt == 1) {
                         s.send(event::Progress{0.6f});
                         return fail("again");
                       }
                       s.send(event::Progress{0.1f});
                       s.send(event::Progress{0.3f});
                       s.send(event::Progress{0.8f});
                       return write_output(in, o, f, s);
                     });
  ASSERT_TRUE(r) << r.error();
  const float k = kBatchProgressScale;
  // The first 0.6 is held while the second attempt sends 0.1 and 0.3, then 0.8 passes it, and the
  // finish gives 1 x 0.999. The failed attempt adds no value of its own, since a job finishes
  // once.
  EXPECT_EQ(drain(rx).progress, (std::vector<float>{0.6f * k, 0.6f * k, 0.6f * k, 0.8f * k, k}));
}

// Threads beyond the number of jobs would have nothing to do: 8 workers with 3 jobs give 3
// threads, while 2 workers with 6 jobs give 2 threads that take several jobs in turn.
TEST(RunBatch, WorkerCountIsMinOfWorkersAndJobs) {
  struct Case {
    std::uint32_t workers;
    std::size_t jobs;
    int expected;
  };
  for (const Case& c : {Case{8, 3, 3}, Case{2, 6, 2}, Case{1, 3, 1}}) {
    SCOPED_TRACE(fmt::format("workers {} jobs {}", c.workers, c.jobs));
    TempFolder dir;
    std::vector<fs::path> inputs;
    for (std::size_t i = 0; i < c.jobs; ++i) inputs.push_back(fmt::format("/m/{}.mov", i));
    std::atomic<int> running = 0, peak = 0;
    std::mutex m;
    std::set<std::thread::id> threads;
    auto r = run_batch(
        inputs, dir / "out", "mp4", c.workers, 0, CancelFlag(), ProgressSender(),
        [&](const fs::path& in, const fs::path& o, const CancelFlag& f, const ProgressSender& s) {
          {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
          }
          const int now = ++running;
          int p = peak.load();
          // Raises the recorded peak without a lock. When another thread changes it first, the
          // failed exchange reloads p, and the loop ends once p is at least this thread's count.
          while (now > p && !peak.compare_exchange_weak(p, now)) {
          }
          // Long enough for the other workers to start their first job, so the running counts
          // overlap and the peak can reach the expected number.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          --running;
          return write_output(in, o, f, s);
        });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(peak, c.expected);
    // The peak alone would not notice a fresh thread per job; counting distinct thread ids does.
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(c.expected));
  }
}

// An exception must not leave the worker thread, where it would end the process. It is turned into
// that job's error with its what() text, and the other job still completes.
TEST(RunBatch, ThrowingJobBecomesItsOutcome) {
  TempFolder dir;
  const fs::path out = dir / "out";
  auto r = run_batch(std::vector<fs::path>{"/m/a.mov", "/m/b.mov"}, out, "mp4", 2, 2, CancelFlag(),
                     ProgressSender(),
                     [&](const fs::path& in, const fs::path& o, const CancelFlag& f,
                         const ProgressSender& s) -> Result<fs::path> {
                       if (in == "/m/a.mov") throw std::runtime_error("boom");
                       return write_output(in, o, f, s);
                     });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), partial(1, 1, false, out));
  auto report = read_batch_report(read_file(out / "batch-report.json"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->jobs[0].error, "boom");
}

// Both failures come after the job has succeeded, so the staging folder already holds a result
// that has to be removed.
TEST(RunBatch, LateFailuresLeaveNeitherFolder) {
  // A source path that is not UTF-8 cannot be written into the report.
  {
    TempFolder dir;
    // The byte 0xff cannot occur in UTF-8, though it is legal in a Linux file name. The job itself
    // succeeds; the error comes from writing the source path as JSON text.
    auto r = run_batch(std::vector<fs::path>{"/m/\xff.mov"}, dir / "out", "mp4", 1, 0, CancelFlag(),
                       ProgressSender(), write_output);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
  // Something else takes the output folder while the jobs run: the publish
  // refuses, the stranger's folder is left as it was and the staging is gone.
  {
    TempFolder dir;
    const fs::path out = dir / "out";
    auto r = run_batch(
        std::vector<fs::path>{"/m/a.mov"}, out, "mp4", 1, 0, CancelFlag(), ProgressSender(),
        [&](const fs::path& in, const fs::path& o, const CancelFlag& f, const ProgressSender& s) {
          // At this point the check for an existing output folder has already passed, so the clash
          // can be noticed only when the finished folder is put in place.
          fs::create_directory(out);
          write_file(out / "theirs", "keep");
          return write_output(in, o, f, s);
        });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(publish_text::kCreateOutputFolderFailed) +
                             platform::os_error_text(EEXIST));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"});
    // The other folder's content is unchanged: nothing was merged into it and nothing was
    // replaced.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"theirs"});
  }
}

// Covers two internal guards directly, because an ordinary run does not reach them.
TEST(BatchHelpers, MissingSlotAndNamelessOutput) {
  // Slot 1 stays empty, as if a job had ended without recording an outcome; one gap is enough to
  // make the whole result an error.
  std::vector<std::optional<Outcome>> slots(2);
  slots[0] = Outcome{"/a", "/s/001_a", std::nullopt};
  auto r = missing_outcome_error(slots);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), runner_text::kMissingOutcome);

  // Final paths are built from the file name of the staged path. "/" has no file name, so moving
  // it to "/final" must fail instead of naming the folder itself.
  std::vector<Outcome> outcomes = {{"/a", "/stage/001_a.mp4", std::nullopt}, {"/b", "/", "x"}};
  auto w = rewrite_final_outputs(outcomes, "/final");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), runner_text::kBadResultName);
}

// ---------------------------------------------------------------------------
// Image batch with a fake image tool whose first job argument says what it
// does; it refuses a run that does not start with the literal-reading switches.

class ImageBatch : public ::testing::Test {
 protected:
  // Runs before each test, giving it an empty staging folder and its own copy of the tool. The
  // image runner is given this folder and does not create it here.
  void SetUp() override {
    staging_ = dir_ / "stage";
    fs::create_directory(staging_);
    // The script checks the two switches and exits with 9 without them, keeps the next argument as
    // the mode, then scans for -o to learn where to write. An "ok" mode writes the OCIO variable
    // into the image, so a test can see which environment its job received. "none" exits with
    // success but writes no file. "sleep" uses exec, so the sleeping program takes over the
    // script's own process and ending that process ends the sleep.
    tool_ = write_script(dir_ / "fake-oiiotool",
                         R"([ "$1" = --wildcardoff ] && [ "$2" = --evaloff ] || exit 9
shift 2; mode="$1"; out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out="$2"; fi
  shift
done
case "$mode" in
  ok*) printf 'img:%s' "$OCIO" > "$out" ;;
  empty*) : > "$out" ;;
  none*) ;;
  slowfail*) sleep 0.3; echo "bad $mode" >&2; exit 1 ;;
  fail*) echo "bad $mode" >&2; exit 1 ;;
  sleep*) exec sleep 30 ;;
esac
)");
  }

  // Builds one job per mode: the mode is its first argument, OCIO is a path made from it, and the
  // file name is the mode plus .png. Modes in one list should differ, or two jobs would share an
  // output name.
  std::vector<OiiotoolJob> jobs(const std::vector<std::string>& modes) {
    std::vector<OiiotoolJob> out;
    for (const auto& m : modes) out.push_back({{m}, {{"OCIO", "/cfg/" + m}}, m + ".png"});
    return out;
  }

  // Expected text for a mode that exits with 1: the tool's path, the exit code and the line it
  // wrote to stderr.
  std::string failure(const std::string& mode) {
    return fmt::format("{} 실패 (exit code: 1): bad {}", tool_.string(), mode);
  }

  // Declared first and so destroyed last; the two paths below point inside it.
  TempFolder dir_;
  fs::path staging_;
  fs::path tool_;
};

// Twelve jobs on four workers, so finishing order is open while names, contents and progress are
// still fixed.
TEST_F(ImageBatch, AllSucceedIntoStagingWithRisingProgress) {
  std::vector<std::string> modes;
  for (int i = 1; i <= 12; ++i) modes.push_back(fmt::format("ok{}", i));
  auto [tx, rx] = make_progress_channel();
  auto r = run_image_batch(jobs(modes), 4, 1, CancelFlag(), tx, staging_, tool_);
  ASSERT_TRUE(r) << r.error();
  auto names = names_in(staging_);
  ASSERT_EQ(names.size(), 12u);
  // Files with this prefix are temporary; one left behind would mean a frame was not moved to its
  // final name.
  for (const auto& n : names) EXPECT_EQ(n.rfind(".velk-frame-", 0), std::string::npos) << n;
  // Shows that the environment belongs to the job: ok3 received its own OCIO value and not that of
  // a neighbour running at the same time.
  EXPECT_EQ(read_file(staging_ / "ok3.png"), "img:/cfg/ok3");
  auto rec = drain(rx);
  std::vector<float> expected;
  // The k-th job to finish reports k / 12 x 0.999, whichever job it is, so the list is exact and
  // rising although the order of the jobs is not.
  for (int k = 1; k <= 12; ++k) expected.push_back(float(k) / 12.0f * kBatchProgressScale);
  EXPECT_EQ(rec.progress, expected);
  EXPECT_EQ(count_prefixed(rec.logs, "[프레임 "), 12u);
  EXPECT_EQ(count_prefixed(rec.logs, "[프레임 3/12] 시도 1"), 1u);
}

// A failing frame does not stop the others, and the error names the failed frame with the lowest
// position, so the message does not depend on timing.
TEST_F(ImageBatch, FailuresNameTheLowestPosition) {
  struct Case {
    const char* label;
    std::vector<std::string> modes;
    std::uint32_t retries;
    std::string message;
    std::size_t attempt_lines;
  };
  // In the first case fail2 at position 3 fails at once and slowfail at position 2 about 0.3 s
  // later, yet 2/3 is reported. In the second, an empty image counts as a failure and is retried
  // even though a file was written: two attempts plus one for "ok" make 3 log lines. In the third,
  // the tool exits with success, so the missing file itself is the error.
  const Case cases[] = {
      {"lowest position wins over first in time",
       {"ok", "slowfail", "fail2"},
       0,
       "프레임 처리 실패 2/3: " + failure("slowfail"),
       3},
      {"empty file is retried",
       {"empty", "ok"},
       1,
       "프레임 처리 실패 1/2: " + std::string(runner_text::kEmptyImage),
       3},
      {"no file at all",
       {"none"},
       0,
       "프레임 처리 실패 1/1: " + platform::os_error_text(ENOENT),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [tx, rx] = make_progress_channel();
    auto r = run_image_batch(jobs(c.modes), 3, c.retries, CancelFlag(), tx, staging_, tool_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    auto rec = drain(rx);
    EXPECT_EQ(count_prefixed(rec.logs, "[프레임 "), c.attempt_lines);
    // Failed frames count as finished too, so progress reaches 0.999 although the run returns an
    // error.
    EXPECT_EQ(rec.progress.back(), kBatchProgressScale);
    for (const auto& n : names_in(staging_)) {
      EXPECT_EQ(n.rfind(".velk-frame-", 0), std::string::npos) << n;
    }
  }
}

TEST_F(ImageBatch, SettingsAndCancel) {
  // Workers, retries and number of jobs: too few workers, too many workers, too many retries, and
  // an empty job list with otherwise valid settings.
  for (auto [workers, retries, n] :
       {std::tuple{0u, 0u, 1}, {17u, 0u, 1}, {1u, 4u, 1}, {1u, 0u, 0}}) {
    std::vector<std::string> modes(n, "ok");
    auto r = run_image_batch(jobs(modes), workers, retries, CancelFlag(), ProgressSender(),
                             staging_, tool_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kBadSettings);
  }
  EXPECT_TRUE(names_in(staging_).empty());

  CancelFlag before;
  before.set();
  auto [tx, rx] = make_progress_channel();
  auto r = run_image_batch(jobs({"ok"}), 1, 0, before, tx, staging_, tool_);
  ASSERT_FALSE(r);
  // Unlike the callable runner, this one returns the bare cancel text without counts or a folder.
  EXPECT_EQ(r.error(), kCancelled);
  EXPECT_TRUE(drain(rx).logs.empty());

  CancelFlag during;
  // The thread captures a copy of the flag, and copies share one state, so setting this one
  // reaches the run below. After 300 ms both workers are still busy with sleepers, and ok3 and ok4
  // are waiting.
  std::thread setter([during] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    during.set();
  });
  const auto start = std::chrono::steady_clock::now();
  r = run_image_batch(jobs({"sleep1", "sleep2", "ok3", "ok4"}), 2, 3, during, ProgressSender(),
                      staging_, tool_);
  // Joined before the first ASSERT, which would return from the test on failure; destroying a
  // thread that is still joinable ends the process.
  setter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kCancelled);
  // The sleepers would take 30 s, so finishing within 10 s shows that running tools are stopped
  // and not waited for, and that the 3 retries do not start them again.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The queued ok3 and ok4 left no image, so cancelling also kept waiting frames from running.
  EXPECT_TRUE(names_in(staging_).empty());
}

}  // namespace
}  // namespace velk::batch
