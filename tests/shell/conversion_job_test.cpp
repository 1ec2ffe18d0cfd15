// The conversion and clip-encode jobs on a fake engine: the per-kind checks
// and calls, the start's own checks, the job frame's event order under load
// and after a throw, the tick's completion (import, GIF copy) and the cancel.

#include "shell/conversion_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/file_actions.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/clip_encode_job.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_services;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;

// Records which operation ran with which output, and answers with the output.
struct EngineLog {
  // A started job calls the engine from its own thread, so add() takes this lock. The tests read
  // the fields without it, once finish() has seen the thread handle go or after a call made on
  // their own thread.
  std::mutex mutex;
  std::vector<std::string> calls;
  // Grows in step with calls, so one index describes one call. For probe_media, import and
  // copy_gif the path is the one handed to the call.
  std::vector<fs::path> outputs;
  // Written by extract_exr_layers alone. It is empty both before a call and after a call without
  // colour, so a test has to check that the run succeeded before it reads meaning into an empty
  // value.
  std::optional<OcioSettings> colour;
  std::string stage;
  void add(std::string name, const fs::path& output) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(name));
    outputs.push_back(output);
  }
};

// Every logging lambda holds its own shared_ptr to the log, so the log stays alive as long as any
// copy of the facade does, even if the Desk that made it is gone.
EngineFacade fake_engine(std::shared_ptr<EngineLog> log) {
  EngineFacade f;
  // Logs first and then succeeds with the output path it was given. A wrong path chosen by the
  // caller therefore shows up both in the log and in the job's result.
  auto answer = [log](const char* name, const fs::path& out) -> Result<fs::path> {
    log->add(name, out);
    return out;
  };
  // The grid call has no separate output parameter; its path travels inside the request, so it is
  // taken from there.
  f.render_grid = [answer](const tools::ToolPaths&, const grid::GridRequest& r,
                           const grid::GridOptions&, const CancelFlag&,
                           const ProgressSender&) { return answer("render_grid", r.output); };
  f.run_desktop_batch = [answer](const tools::ToolPaths&, EngineFacade::Paths, const fs::path& out,
                                 Codec, std::uint8_t, std::optional<std::uint32_t>,
                                 const batch::DesktopEncodeSettings&, std::uint32_t, std::uint32_t,
                                 const CancelFlag&, const ProgressSender&) {
    return answer("run_desktop_batch", out);
  };
  // Logs the input instead of an output and fills in only the path and a duration of 2. A
  // single-input conversion that probes first leaves this entry ahead of its own.
  f.probe_media = [log](const fs::path&, const fs::path& input, const CancelFlag&) {
    log->add("probe_media", input);
    MediaInfo m;
    m.path = input;
    m.duration = 2;
    return Result<MediaInfo>(m);
  };
  f.extract_video_frames = [answer](const tools::ToolPaths&, const MediaInfo&, const fs::path& out,
                                    ImageFormat, std::uint32_t, const sequence::FrameSettings&,
                                    const CancelFlag&, const ProgressSender&) {
    return answer("extract_video_frames", out);
  };
  f.run_batch_frames_gui = [answer](EngineFacade::Paths, const fs::path& out, std::uint32_t,
                                    std::uint32_t, const CancelFlag&, const ProgressSender&,
                                    const batch::FramesJobSettings&) {
    return answer("run_batch_frames_gui", out);
  };
  // One sequence per input.
  f.collect_sequences = [](EngineFacade::Paths inputs) {
    // The entries are default-constructed because only their number matters here: in the kind
    // table one input ends in convert_sequence_to_video and two end in
    // convert_sequences_to_videos. The call is not logged, so a row's log holds just probes and
    // conversions.
    std::vector<sequence::SequenceInfo> out(inputs.size());
    return Result<std::vector<sequence::SequenceInfo>>(std::move(out));
  };
  f.convert_sequence_to_video =
      [answer](const tools::ToolPaths&, const sequence::SequenceInfo&, double, const fs::path& out,
               const sequence::EncodeSettings&, const CancelFlag&,
               const ProgressSender&) { return answer("convert_sequence_to_video", out); };
  f.convert_sequences_to_videos =
      [answer](const tools::ToolPaths&, EngineFacade::Paths, double, const fs::path& out,
               const sequence::EncodeSettings&, std::uint32_t, std::uint32_t, const CancelFlag&,
               const ProgressSender&) { return answer("convert_sequences_to_videos", out); };
  f.convert_video_to_aces = [answer](const tools::ToolPaths&, const MediaInfo&, const fs::path& out,
                                     std::uint32_t, const OcioSettings&, std::uint32_t,
                                     std::uint32_t, const CancelFlag&, const ProgressSender&) {
    return answer("convert_video_to_aces", out);
  };
  f.run_batch_aces_gui = [answer](EngineFacade::Paths, const fs::path& out, std::uint32_t,
                                  std::uint32_t, const CancelFlag&, const ProgressSender&,
                                  const batch::AcesJobSettings&) {
    return answer("run_batch_aces_gui", out);
  };
  f.convert_aces_to_preview = [answer](EngineFacade::Paths, const fs::path& out,
                                       const OcioSettings&, std::uint32_t, std::uint32_t,
                                       const CancelFlag&, const ProgressSender&) {
    return answer("convert_aces_to_preview", out);
  };
  f.extract_exr_layers = [answer, log](EngineFacade::Paths, const fs::path& out,
                                       const std::optional<std::string>&, ImageFormat,
                                       const std::optional<OcioSettings>& colour, std::uint32_t,
                                       std::uint32_t, const CancelFlag&, const ProgressSender&) {
    log->colour = colour;
    return answer("extract_exr_layers", out);
  };
  // Besides the job's output this keeps the stage label, copied into a string because a
  // string_view does not own the text it points at.
  f.run_video_conversion = [log](const tools::ToolPaths&, const pipeline::ConversionJob& job,
                                 const CancelFlag&, const ProgressSender&, std::string_view stage) {
    log->stage = std::string(stage);
    log->add("run_video_conversion", job.output);
    return Result<fs::path>(job.output);
  };
  // The count of 2 is arbitrary but visible: it comes back in the status text that the
  // announced-folder test expects.
  f.import_batch_results = [log](state::StateStore&, const fs::path& out,
                                 const std::optional<fs::path>&) {
    log->add("import", out);
    return Result<std::size_t>(2);
  };
  f.copy_gif_to_clipboard = [log](const fs::path& path) {
    log->add("copy_gif", path);
    return ok();
  };
  return f;
}

// A booted shell state on fake services, with the call counters and the engine log kept outside it
// so that a test can read them after the services have been handed over.
struct Desk {
  std::shared_ptr<ShellCalls> calls = std::make_shared<ShellCalls>();
  std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
  std::unique_ptr<AppState> s;
  // The adjust hook runs after the fake engine is installed and before the services become const
  // and shared. That is the one moment at which a test can swap a single engine function, such as
  // a failing import.
  explicit Desk(std::function<void(ShellServices&)> adjust = {}) {
    ShellServices svc = fake_services(calls);
    svc.engine = fake_engine(log);
    if (adjust) adjust(svc);
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
    // One input on the Convert tab is the baseline of every test here. Rows that need a queue add
    // a second input, and grid rows change the tab.
    s->form.inputs = {InputItem{"/in/a.mov"}};
    s->nav.tab = Tab::Convert;
    // The boot found the fakes' default configuration; rows set their own.
    s->form.ocio_config_path.reset();
  }
  // Ticks until the job's Finished has been applied.
  void finish() {
    // The limit turns a job that never ends into a failed check instead of a test run that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for the running flag and for the thread handle, since either may still be set when the
    // other is already clear. Each round sends a Tick because that is what applies the events the
    // job has queued.
    while ((job_running(*s) || s->jobs.job.thread) && std::chrono::steady_clock::now() < deadline) {
      (void)app_update(*s, msg::Tick{});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An ASSERT in a helper returns from the helper only, so after a timeout the calling test
    // still goes on to its own checks.
    ASSERT_FALSE(job_running(*s));
  }
};

// Builds the request from the form and runs it on the calling thread, without StartConversion. The
// start's own checks, such as a pending colour error, play no part, and the result is either the
// engine's path or the text of the check that refused.
Result<fs::path> run(Desk& d) {
  ConvertRequest r = build_convert_request(*d.s, "/out/Job_1");
  return run_convert_request(d.s->services->engine, tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"}, r,
                             CancelFlag{}, ProgressSender{});
}

TEST(ConvertRequestRun, KindTable) {
  // The test sets just the configuration path, so the two colour space names must come out of the
  // form as it was booted.
  const OcioSettings colour{"/c.ocio", "ACES - ACEScg", "Output - sRGB"};
  struct Row {
    const char* what;
    std::function<void(AppState&)> edit;
    std::string outcome;  // the engine call, or the failure text
    // Rows that leave this out expect the job path unchanged. The single-sequence rows override
    // it, because there the codec adds an extension: .mp4 by default, .mov for ProResAlpha and
    // .gif for Gif.
    std::string output = "/out/Job_1";
  };
  auto kind = [](ConversionKind k) { return [k](AppState& s) { s.form.conversion_kind = k; }; };
  // Applies a and then b, so a later edit wins over an earlier one. Three edits are made by
  // nesting, as in the ACES rows that combine a kind, a bad field and a configuration.
  auto with = [](std::function<void(AppState&)> a, std::function<void(AppState&)> b) {
    return [a, b](AppState& s) {
      a(s);
      b(s);
    };
  };
  auto two_inputs = [](AppState& s) { s.form.inputs.push_back(InputItem{"/in/b.mov"}); };
  auto no_inputs = [](AppState& s) { s.form.inputs.clear(); };
  auto bad_workers = [](AppState& s) { s.form.workers_text = "x"; };
  // The leading space is the error under test. The text \" 640\" is refused, while the blank text
  // of the \"empty width\" row counts as no width at all and runs.
  auto spaced_width = [](AppState& s) { s.form.width_text = " 640"; };
  auto config = [](AppState& s) { s.form.ocio_config_path = "/c.ocio"; };
  auto grid = [](AppState& s) { s.nav.tab = Tab::Grid; };
  using K = ConversionKind;
  // Rows called \"ignores\" put a bad value into a field their kind does not use and expect the
  // engine call all the same, so an added check breaks them. The limits are probed too: 4294967297
  // workers, which is 2^32 + 1, still run, while -1 retries and a JPEG quality of 256 are refused.
  // A kind has two outcomes where the input count matters: one video input goes to
  // extract_video_frames, and two or none go to the queue.
  const std::vector<Row> rows = {
      {"clip on convert", kind(K::Clip), "클립은 구간 출력으로 실행해주세요."},
      {"clip on grid", with(grid, kind(K::Clip)), "render_grid"},
      {"grid columns", with(grid, [](AppState& s) { s.form.columns_text = "x"; }),
       "그리드 설정은 정수로 입력해주세요."},
      {"grid ignores workers", with(grid, bad_workers), "render_grid"},
      {"grid total sizing",
       with(grid,
            [](AppState& s) {
              // The sizing mode is chosen by its label text, so this string must match the form's
              // option exactly. The bad height then has to be reported with the message that names
              // width and height together.
              s.form.grid_sizing_text = "전체 해상도 지정";
              s.form.height_text = "x";
            }),
       "전체 해상도 너비·높이를 입력해주세요."},
      {"video width", with(kind(K::Video), spaced_width), "너비 오류"},
      {"frames width", with(kind(K::VideoSequence), spaced_width), "너비 오류"},
      {"sequence width", with(kind(K::SequenceVideo), spaced_width), "너비 오류"},
      {"aces ignores width", with(with(kind(K::MovAces), spaced_width), config),
       "convert_video_to_aces"},
      {"empty width", with(kind(K::Video), [](AppState& s) { s.form.width_text = "  "; }),
       "run_desktop_batch"},
      {"video workers", with(kind(K::Video), bad_workers), "동시 작업 수 오류"},
      {"video workers past 32 bits",
       with(kind(K::Video), [](AppState& s) { s.form.workers_text = "4294967297"; }),
       "run_desktop_batch"},
      {"video retries", with(kind(K::Video), [](AppState& s) { s.form.retries_text = "-1"; }),
       "재시도 횟수 오류"},
      {"aces workers", with(with(kind(K::MovAces), bad_workers), config), "동시 작업 수 오류"},
      {"aces png workers", with(with(kind(K::AcesPng), bad_workers), config), "동시 작업 수 오류"},
      {"exr workers", with(kind(K::ExrExtract), bad_workers), "동시 작업 수 오류"},
      {"frames one input ignores workers", with(kind(K::VideoSequence), bad_workers),
       "extract_video_frames"},
      {"frames two inputs", with(with(kind(K::VideoSequence), bad_workers), two_inputs),
       "동시 작업 수 오류"},
      {"frames two inputs queue", with(kind(K::VideoSequence), two_inputs), "run_batch_frames_gui"},
      {"frames no input queue", with(kind(K::VideoSequence), no_inputs), "run_batch_frames_gui"},
      {"frames jpeg",
       with(kind(K::VideoSequence), [](AppState& s) { s.form.jpeg_quality_text = "256"; }),
       "JPEG 품질 오류"},
      {"one sequence ignores workers", with(kind(K::SequenceVideo), bad_workers),
       "convert_sequence_to_video", "/out/Job_1.mp4"},
      {"prores alpha sequence",
       with(kind(K::SequenceVideo), [](AppState& s) { s.form.codec = Codec::ProResAlpha; }),
       "convert_sequence_to_video", "/out/Job_1.mov"},
      {"gif sequence", with(kind(K::SequenceVideo), [](AppState& s) { s.form.codec = Codec::Gif; }),
       "convert_sequence_to_video", "/out/Job_1.gif"},
      {"sequence fps", with(kind(K::SequenceVideo), [](AppState& s) { s.form.fps_text = "abc"; }),
       "FPS 오류"},
      {"two sequences", with(kind(K::SequenceVideo), two_inputs), "convert_sequences_to_videos"},
      {"aces without config", kind(K::MovAces), "OCIO를 선택해주세요."},
      {"aces png without config", kind(K::AcesPng), "OCIO를 선택해주세요."},
      {"aces two inputs", with(with(kind(K::MovAces), two_inputs), config), "run_batch_aces_gui"},
      {"aces first frame",
       with(with(kind(K::MovAces), config), [](AppState& s) { s.form.first_frame_text = "x"; }),
       "시작 프레임 오류"},
      {"aces png", with(kind(K::AcesPng), config), "convert_aces_to_preview"},
      {"exr without config", kind(K::ExrExtract), "extract_exr_layers"},
  };
  for (const Row& row : rows) {
    // A fresh desk for each row keeps one row's edits and log entries out of the next.
    Desk d;
    row.edit(*d.s);
    auto got = run(d);
    if (!got) {
      // Also catches a row that should have run: its outcome is an engine call's name, which no
      // error text equals. The reverse is caught below, where the last call is compared with the
      // expected error text.
      EXPECT_EQ(got.error(), row.outcome) << row.what;
      // A refused request must not have started any conversion. The probe is the one call allowed
      // before a check fails, as it reads the input and makes no output.
      EXPECT_TRUE(d.log->calls.empty() || d.log->calls == std::vector<std::string>{"probe_media"})
          << row.what;
      continue;
    }
    // Fatal for the whole test, because back() and front() on an empty vector are undefined.
    ASSERT_FALSE(d.log->calls.empty()) << row.what;
    EXPECT_EQ(d.log->calls.back(), row.outcome) << row.what;
    EXPECT_EQ(d.log->outputs.back(), fs::path(row.output)) << row.what;
    if (row.outcome == "extract_video_frames" || row.outcome == "convert_video_to_aces") {
      EXPECT_EQ(d.log->calls.front(), "probe_media") << row.what << ": one input is probed first";
    }
  }
  // Extraction without a configuration runs without colour conversion.
  Desk d;
  // For this kind a configuration is optional, unlike the two ACES kinds, which the table shows
  // failing without one. The same desk then runs again with a path set, so the second call
  // overwrites the colour recorded by the first.
  d.s->form.conversion_kind = ConversionKind::ExrExtract;
  ASSERT_TRUE(run(d));
  EXPECT_FALSE(d.log->colour);
  d.s->form.ocio_config_path = "/c.ocio";
  ASSERT_TRUE(run(d));
  EXPECT_EQ(d.log->colour, colour);
}

TEST(StartConversion, ChecksBeforeAnythingIsMadeAndTheJobsFields) {
  TempFolder tmp;
  Desk d;
  // The input lies in the temporary folder because the output folder is made beside it, and the
  // test looks for that folder on disk.
  d.s->form.inputs = {InputItem{tmp / "a.mov"}};
  d.s->form.ocio_error = "OCIO 설정을 읽을 수 없습니다.";
  // All three kinds that can use colour stop at the pending error. ExrExtract stops as well,
  // although it runs without a configuration: a configuration that could not be read is not
  // treated as none chosen.
  for (ConversionKind k :
       {ConversionKind::MovAces, ConversionKind::AcesPng, ConversionKind::ExrExtract}) {
    d.s->form.conversion_kind = k;
    (void)app_update(*d.s, msg::StartConversion{});
    EXPECT_EQ(d.s->status.status_text, "OCIO 설정을 읽을 수 없습니다.");
    EXPECT_FALSE(job_running(*d.s));
  }
  EXPECT_TRUE(velk::testing::names_in(tmp.path()).empty())
      << "no folder before the colour check passes";

  // Video ignores the pending colour error; its folder beside the input is
  // made, the job folder inside it is the engine's to make.
  d.s->form.conversion_kind = ConversionKind::Video;
  // Leftovers of an earlier job, planted so that the checks below show the start resetting both
  // the label and the progress.
  d.s->status.progress_label = "old";
  d.s->jobs.job_progress = 0.7f;
  (void)app_update(*d.s, msg::StartConversion{});
  // Finished is applied by a Tick and none is sent before finish(), so these checks see the
  // started state however quickly the fake engine answers.
  EXPECT_TRUE(job_running(*d.s));
  EXPECT_EQ(d.s->status.status_text, "작업을 실행하는 중입니다.");
  EXPECT_EQ(d.s->status.progress_label, "작업 준비");
  EXPECT_EQ(d.s->jobs.job_progress, 0.0f);
  EXPECT_EQ(d.s->nav.job_mode, static_cast<std::uint8_t>(WorkflowMode::Convert));
  ASSERT_TRUE(d.s->form.output_target);
  // Copied now, so that the completion text further down is compared with the path chosen at the
  // start.
  const fs::path target = *d.s->form.output_target;
  EXPECT_EQ(target.parent_path(), tmp / "Halvorix_Converted");
  EXPECT_TRUE(fs::is_directory(tmp / "Halvorix_Converted"));
  // rfind with position 0 is a starts-with test. Only the prefix is pinned, as the rest of the
  // name is not fixed by this test.
  EXPECT_EQ(target.filename().string().rfind("Video___Video_", 0), 0u) << target;
  d.finish();
  // No import entry follows, unlike in the JobCompletion rows, which put a state store into the
  // settings first.
  EXPECT_EQ(d.log->calls, (std::vector<std::string>{"run_desktop_batch"}));
  EXPECT_EQ(d.s->status.status_text, "작업 완료 · " + target.string());
  EXPECT_EQ(d.s->jobs.job_progress, 1.0f);
  EXPECT_EQ(d.s->nav.job_mode, kNoMode);

  // No tools: the starter drops the request without a thread or a text.
  d.s->tools.tool_paths = fail("ffmpeg 없음");
  // A marker text: if the start wrote any status, even the tool search's own message, the last
  // check would see it. StartClipEncode differs here and does show that message.
  d.s->status.status_text = "before";
  (void)app_update(*d.s, msg::StartConversion{});
  EXPECT_FALSE(job_running(*d.s));
  EXPECT_FALSE(d.s->jobs.job.thread);
  EXPECT_EQ(d.s->status.status_text, "before");
}

// Every event a job sends reaches the background channel, in each sender's
// order, with Finished last, also when the body throws.
TEST(JobFrame, EveryEventArrivesAndFinishedComesLast) {
  // The throwing bodies further down use the same channel, so the first loop has to drain it
  // completely before they run.
  auto [tx, rx] = make_channel<BackgroundEvent>();
  constexpr int kThreads = 4;
  // Four threads with 2500 events each make 10000 log events, all sent before Finished.
  constexpr int kEach = 2500;
  JobBody flood = [](const CancelFlag&, const ProgressSender& sender) -> Result<fs::path> {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread gets its own copy of the sender and its number t, while the events meet in one
      // channel.
      threads.emplace_back([sender, t] {
        for (int i = 0; i < kEach; ++i)
          sender.send(event::Log{std::to_string(t) + ":" + std::to_string(i)});
      });
    }
    // Joining before the return is needed twice over: destroying a joinable std::thread ends the
    // program, and a thread still sending could place a log after Finished.
    for (auto& th : threads) th.join();
    return fs::path("/out/x");
  };
  // Called directly, so the frame runs on the test's own thread. When it returns everything has
  // been sent, which is why the loop below can use try_recv and take an empty channel as the end.
  run_job_frame(tx, flood, CancelFlag{});
  // next[t] is the number expected from thread t. Threads may interleave freely: 2:0, 0:0, 2:1
  // passes, while 2:1 before 2:0 fails.
  std::vector<int> next(kThreads, 0);
  int logs = 0;
  bool finished = false;
  while (auto ev = rx.try_recv()) {
    ASSERT_FALSE(finished) << "nothing after Finished";
    auto& job = std::get<bg::Job>(*ev);
    if (auto* log = std::get_if<event::Log>(&job.event)) {
      // Splits a text such as \"3:17\" into thread 3 and event 17.
      const auto colon = log->text.find(':');
      const int t = std::stoi(log->text.substr(0, colon));
      EXPECT_EQ(std::stoi(log->text.substr(colon + 1)), next[t]++);
      ++logs;
    } else {
      auto& f = std::get<event::Finished>(job.event);
      // The outcome is a variant that holds a path on success and a string on failure. std::get
      // throws on the wrong one, which fails the test.
      EXPECT_EQ(std::get<fs::path>(f.outcome), fs::path("/out/x"));
      finished = true;
    }
  }
  // The order check alone would not notice a thread whose last events were lost, so the total is
  // compared as well.
  EXPECT_EQ(logs, kThreads * kEach);
  EXPECT_TRUE(finished);

  // A body that throws after two Progress events.
  for (bool standard : {true, false}) {
    // One body throws a std::exception, whose message becomes the failure text. The other throws a
    // plain int, which carries no message, so the frame has to supply a fixed text.
    JobBody throws = [standard](const CancelFlag&,
                                const ProgressSender& sender) -> Result<fs::path> {
      sender.send(event::Progress{0.1f});
      sender.send(event::Progress{0.2f});
      if (standard) throw std::runtime_error("디스크 오류");
      throw 7;
    };
    run_job_frame(tx, throws, CancelFlag{});
    std::vector<ProgressEvent> got;
    while (auto ev = rx.try_recv()) got.push_back(std::get<bg::Job>(*ev).event);
    // Two Progress events and one Finished: what was sent before the throw is kept, and the
    // indexing below needs exactly this size.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<event::Progress>(got[0]));
    EXPECT_TRUE(std::holds_alternative<event::Progress>(got[1]));
    EXPECT_EQ(std::get<std::string>(std::get<event::Finished>(got[2]).outcome),
              standard ? "디스크 오류" : "작업 중 예외가 발생했습니다.");
  }
}

TEST(JobCompletion, ImportOnceGifCopyAndFailures) {
  // The rows that expect an import need a store in the settings. Tests that leave it out see no
  // import in the engine log.
  auto store_state = [](AppState& s) {
    s.settings.state_store = state::StateStore{"/state", state::default_state()};
  };
  struct Row {
    const char* what;
    std::vector<ProgressEvent> events;
    bool auto_copy = true;
    std::vector<std::string> calls;
    std::string status;
  };
  // The first row is the case behind \"once\": the folder is imported when it is announced, and
  // Finished with the same path must not import it again. The GIF rows fix the order, import
  // before copy, and show that the extension is matched without regard to case. A failed job does
  // neither and shows its own text.
  const std::vector<Row> rows = {
      {"batch folder announced then finished",
       {event::OutputPath{"/out/B"}, event::Finished{fs::path("/out/B")}},
       true,
       {"import"},
       "작업 완료 · /out/B"},
      {"single file imported at the end",
       {event::Finished{fs::path("/out/a.mp4")}},
       true,
       {"import"},
       "작업 완료 · /out/a.mp4"},
      {"upper-case GIF copied",
       {event::Finished{fs::path("/out/a.GIF")}},
       true,
       {"import", "copy_gif"},
       "작업 완료 · /out/a.GIF"},
      {"switch off",
       {event::Finished{fs::path("/out/a.gif")}},
       false,
       {"import"},
       "작업 완료 · /out/a.gif"},
      {"failure text", {event::Finished{std::string("취소됨")}}, true, {}, "취소됨"},
  };
  for (const Row& row : rows) {
    Desk d;
    store_state(*d.s);
    d.s->settings.auto_copy_gif = row.auto_copy;
    // No thread is started. Setting the flag and sending the events through the state's own sender
    // puts the state where a real job would have left it.
    d.s->jobs.job.running = true;
    // Everything is queued before the single Tick below, so that one Tick has to apply all of a
    // row's events.
    for (const ProgressEvent& e : row.events) d.s->bg_sender.send(bg::Job{e});
    (void)app_update(*d.s, msg::Tick{});
    // The whole list is compared, so a repeated import or an unwanted copy fails the row.
    EXPECT_EQ(d.log->calls, row.calls) << row.what;
    EXPECT_EQ(d.s->status.status_text, row.status) << row.what;
    EXPECT_FALSE(job_running(*d.s)) << row.what;
  }
  // The announced folder's count, then the completion; both enter the log.
  {
    Desk d;
    store_state(*d.s);
    d.s->jobs.job.running = true;
    // Announced without a Finished, so the intermediate status stays visible. In the table above
    // both events fell into one Tick and the completion text replaced it.
    d.s->bg_sender.send(bg::Job{event::OutputPath{"/out/B"}});
    (void)app_update(*d.s, msg::Tick{});
    EXPECT_EQ(d.s->status.status_text, "일괄 결과 2개를 Library에 추가했습니다.");
    // The target is set by the announcement already, while the job still counts as running.
    EXPECT_EQ(d.s->form.output_target, fs::path("/out/B"));
  }
  // Failing import and copy keep the job's success and say what failed.
  Desk d([](ShellServices& svc) {
    // Both replacements fail and log nothing, so this part is judged by the status texts alone.
    svc.engine.import_batch_results = [](state::StateStore&, const fs::path&,
                                         const std::optional<fs::path>&) {
      return Result<std::size_t>(fail("디스크 가득 참"));
    };
    svc.engine.copy_gif_to_clipboard = [](const fs::path&) -> Result<void> {
      return fail("복사 불가");
    };
  });
  store_state(*d.s);
  d.s->jobs.job.running = true;
  d.s->bg_sender.send(bg::Job{event::Finished{fs::path("/out/a.mp4")}});
  (void)app_update(*d.s, msg::Tick{});
  EXPECT_EQ(d.s->status.status_text, "결과 생성됨 / Library 저장 실패: 디스크 가득 참");
  // Full progress shows that the job still counts as done, although its result could not be
  // stored.
  EXPECT_EQ(d.s->jobs.job_progress, 1.0f);
  // The first Finished ended the job, so the flag is set again for a second one on the same state.
  d.s->jobs.job.running = true;
  d.s->bg_sender.send(bg::Job{event::Finished{fs::path("/out/a.gif")}});
  (void)app_update(*d.s, msg::Tick{});
  // The import fails for this file too, but the copy comes after it and its message is the one
  // left in the status.
  EXPECT_EQ(d.s->status.status_text, "작업 완료 / GIF 복사 실패: 복사 불가");
  EXPECT_EQ(d.s->form.output_target, fs::path("/out/a.gif"));
}

// Where no clipboard exists every GIF job once ended in a copy failure: the
// status stays the plain success and the failure goes to the log only.
TEST(JobCompletion, AGifCopyWithoutAClipboardLeavesThePlainSuccess) {
  Desk d([](ShellServices& svc) {
    svc.engine.copy_gif_to_clipboard = [](const fs::path&) -> Result<void> {
      return fail(std::string(file_actions_text::kGifClipboardUnsupported));
    };
  });
  // The auto-copy switch is not set here, so the test relies on it being on in the state as
  // booted.
  d.s->jobs.job.running = true;
  d.s->bg_sender.send(bg::Job{event::Finished{fs::path("/out/a.gif")}});
  (void)app_update(*d.s, msg::Tick{});
  EXPECT_EQ(d.s->status.status_text, "작업 완료 · /out/a.gif");
  // Fatal, because back() on an empty list is undefined. The failure is expected as the newest log
  // line, worded as the status would be for any other copy error.
  ASSERT_FALSE(d.s->status.log_lines.empty());
  EXPECT_EQ(
      d.s->status.log_lines.back(),
      "작업 완료 / GIF 복사 실패: " + std::string(file_actions_text::kGifClipboardUnsupported));
}

// One message has four meanings, depending on the state. Each block checks both what was cancelled
// and what was left alone, since a job, an update and a waiting follow-up can overlap.
TEST(CancelJob, TheLockTheWaitTheJobAndNothing) {
  Desk d;
  // Idle: nothing at all.
  d.s->status.status_text = "idle";
  (void)app_update(*d.s, msg::CancelJob{});
  EXPECT_EQ(d.s->status.status_text, "idle");
  EXPECT_FALSE(d.s->jobs.job.cancel.is_set());

  // Running beside an update check that holds no lock: the job is cancelled.
  d.s->jobs.job.running = true;
  d.s->jobs.update_busy = true;
  // The id goes up by one when the update's cancel runs, so an unchanged id proves that the update
  // check was left alone.
  const auto update_id = d.s->jobs.update.id;
  (void)app_update(*d.s, msg::CancelJob{});
  EXPECT_TRUE(d.s->jobs.job.cancel.is_set());
  EXPECT_EQ(d.s->jobs.update.id, update_id);
  EXPECT_EQ(d.s->status.status_text, "취소 중 · 임시 파일을 정리합니다.");

  // Under the update lock the update's cancel runs once instead.
  Desk locked;
  locked.s->jobs.job.running = true;
  locked.s->jobs.app_update_lock = true;
  const auto locked_update_id = locked.s->jobs.update.id;
  (void)app_update(*locked.s, msg::CancelJob{});
  // Exactly one step: the update's cancel ran, and ran once. The job's own flag stays clear
  // although its running flag was set.
  EXPECT_EQ(locked.s->jobs.update.id, locked_update_id + 1) << "the update's cancel ran once";
  EXPECT_FALSE(locked.s->jobs.app_update_lock);
  EXPECT_FALSE(locked.s->jobs.job.cancel.is_set());

  // A follow-up waiting for the reference cache: only the wait ends.
  Desk waiting;
  // A waiting follow-up already shows as running, without a thread behind it. Cancelling therefore
  // clears the flag directly and does not set the job's cancel flag, which no thread would be
  // there to answer.
  waiting.s->jobs.job.running = true;
  waiting.s->jobs.pending_followup = kFollowupSegment;
  (void)app_update(*waiting.s, msg::CancelJob{});
  EXPECT_EQ(waiting.s->jobs.pending_followup, kFollowupNone);
  EXPECT_FALSE(job_running(*waiting.s));
  // Reading an absent key through operator[] gives 0, so the 1 can only come from a counted call.
  EXPECT_EQ(waiting.calls->count["drop_preview_worker"], 1);
  EXPECT_EQ(waiting.s->status.status_text, "고화질 캐시 대기를 취소했습니다.");
  EXPECT_FALSE(waiting.s->jobs.job.cancel.is_set());
}

TEST(StartClipEncode, StatusStageAndASecondStart) {
  TempFolder tmp;
  Desk d;
  fs::create_directories(tmp / "out");
  d.s->form.explicit_output_dir = tmp / "out";
  d.s->form.inputs = {InputItem{tmp / "shot.mov"}};
  MediaInfo media;
  media.path = tmp / "shot.mov";
  media.duration = 10;
  media.width = 1920;
  media.height = 1080;
  // The clip's media is placed directly in the editor state, under the same path as the input. The
  // engine log at the end accordingly holds no probe.
  d.s->preview.reference_editor_media = media;
  d.s->form.conversion_kind = ConversionKind::Clip;
  d.s->form.codec = Codec::Gif;
  // Both times lie within the duration of 10. The status prints them with three decimals, so 1.5
  // and 3.25 appear as 1.500 and 3.250.
  d.s->form.trim_start_text = "1.5";
  d.s->form.trim_end_text = "3.25";

  // Without tools the search's text shows and nothing starts.
  d.s->tools.tool_paths = fail("ffmpeg를 찾을 수 없습니다.");
  (void)app_update(*d.s, msg::StartClipEncode{});
  EXPECT_EQ(d.s->status.status_text, "ffmpeg를 찾을 수 없습니다.");
  EXPECT_FALSE(job_running(*d.s));
  d.s->tools.tool_paths = tools::ToolPaths{"/t/ffmpeg", "/t/ffprobe"};

  (void)app_update(*d.s, msg::StartClipEncode{});
  EXPECT_EQ(d.s->status.status_text, "변환 시작 · 1.500–3.250초 · GIF");
  EXPECT_EQ(d.s->status.progress_label, "변환 준비");
  ASSERT_TRUE(job_running(*d.s));
  // Kept as the optional itself, so the comparison after the second start also covers a target
  // that was cleared.
  const auto target = d.s->form.output_target;
  // A second start while the first runs changes nothing.
  (void)app_update(*d.s, msg::StartClipEncode{});
  EXPECT_EQ(d.s->form.output_target, target);
  d.finish();
  EXPECT_EQ(d.log->stage, "GIF 팔레트 분석·변환");
  // A single conversion entry shows that the second start was dropped and not queued behind the
  // first. The copy follows because the result is a GIF.
  EXPECT_EQ(d.log->calls, (std::vector<std::string>{"run_video_conversion", "copy_gif"}));
  ASSERT_TRUE(target);
  EXPECT_EQ(d.s->status.status_text, "작업 완료 · " + target->string());

  // The same desk starts again with another codec, which shows that the finished job leaves
  // nothing blocking and that the stage label follows the codec.
  d.s->form.codec = Codec::H264;
  (void)app_update(*d.s, msg::StartClipEncode{});
  d.finish();
  EXPECT_EQ(d.log->stage, "영상 변환");
}

}  // namespace
}  // namespace velk::shell
