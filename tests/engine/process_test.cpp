// The progress channel, progress-line rules and both tool runners, driven by
// the fake sh tools in tests/support/fake_tools.

#include "engine/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "base/platform_process.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

fs::path fake(const std::string& name) {
  return fs::path(VELK_TEST_DIR) / "support" / "fake_tools" / name;
}

std::string text_of(std::string_view s) { return std::string(s); }

long elapsed_ms(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Whether a process is gone (or a zombie left to an init that never reaps).
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

int read_pid(const fs::path& file) {
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  return pid;
}

bool eventually_gone(int pid) {
  for (int i = 0; i < 100 && !process_gone(pid); ++i) std::this_thread::sleep_for(5ms);
  return process_gone(pid);
}

std::vector<ProgressEvent> drain(ProgressReceiver& rx) {
  std::vector<ProgressEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

std::vector<float> fractions(const std::vector<ProgressEvent>& events) {
  std::vector<float> out;
  for (const auto& e : events) {
    if (auto* p = std::get_if<event::Progress>(&e)) out.push_back(p->fraction);
  }
  return out;
}

std::vector<std::string> logs(const std::vector<ProgressEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (auto* l = std::get_if<event::Log>(&e)) out.push_back(l->text);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Channel and stage messages

TEST(ProgressChannel, VariantOrderIsTheContract) {
  EXPECT_EQ(ProgressEvent(event::Stage{}).index(), 0u);
  EXPECT_EQ(ProgressEvent(event::Progress{}).index(), 1u);
  EXPECT_EQ(ProgressEvent(event::Log{}).index(), 2u);
  EXPECT_EQ(ProgressEvent(event::Finished{}).index(), 3u);
  EXPECT_EQ(ProgressEvent(event::OutputPath{}).index(), 4u);
}

TEST(ProgressChannel, EndsWhenTheLastSenderCopyIsGoneAndKeepsPerSenderOrder) {
  auto [tx, rx] = make_progress_channel();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([s = tx, t] {
      for (int i = 0; i < 500; ++i) s.send(event::Progress{static_cast<float>(t * 1000 + i)});
    });
  }
  tx = ProgressSender{};
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto e = rx.recv()) {
    int v = static_cast<int>(std::get<event::Progress>(*e).fraction);
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
    ++count;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 2000);
  EXPECT_TRUE(rx.closed());
  EXPECT_FALSE(rx.recv_for(1ms).has_value());
}

TEST(ProgressChannel, RecvForTimesOutOnAnOpenEmptyChannel) {
  auto [tx, rx] = make_progress_channel();
  auto t0 = Clock::now();
  EXPECT_FALSE(rx.recv_for(30ms).has_value());
  EXPECT_GE(elapsed_ms(t0), 25);
  EXPECT_FALSE(rx.closed());
  tx.send(event::Log{"x"});
  EXPECT_EQ(std::get<event::Log>(*rx.recv_for(1s)).text, "x");
}

TEST(ProgressChannel, SendsAfterTheReceiverIsGoneAreDropped) {
  auto ch = make_progress_channel();
  ProgressSender tx = ch.sender;
  { ProgressReceiver gone = std::move(ch.receiver); }
  tx.send(event::Log{"nobody listens"});
  emit_stage(tx, "단계");
  ProgressSender unconnected;
  EXPECT_FALSE(unconnected.connected());
  unconnected.send(event::Log{"dropped"});
}

TEST(ProgressChannel, EmitStageSendsStageThenLog) {
  auto [tx, rx] = make_progress_channel();
  emit_stage(tx, "영상 변환");
  emit_stage_text(tx, "씬 1/3");
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<event::Stage>(events[0]).text, "영상 변환");
  EXPECT_EQ(std::get<event::Log>(events[1]).text, "영상 변환");
  EXPECT_EQ(std::get<event::Stage>(events[2]).text, "씬 1/3");
  EXPECT_EQ(std::get<event::Log>(events[3]).text, "씬 1/3");
}

TEST(CancelFlag, CopiesShareOneFlag) {
  CancelFlag a;
  CancelFlag b = a;
  EXPECT_FALSE(b.is_set());
  a.set();
  EXPECT_TRUE(b.is_set());
  EXPECT_FALSE(CancelFlag{}.is_set());
}

// ---------------------------------------------------------------------------
// Progress lines

TEST(ProgressLines, Ffmpeg) {
  struct Case {
    std::string line;
    double duration;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"out_time_us=2500000", 10.0, 0.25f},        {"out_time_us=5000000", 10.0, 0.5f},
      {"out_time_us=N/A", 10.0, std::nullopt},     {"out_time_us=-5000", 10.0, 0.0f},
      {"out_time_us=99000000", 10.0, 0.999f},      {"out_time_us=2500000", 0.0, std::nullopt},
      {"out_time_us=2500000", -1.0, std::nullopt}, {"out_time_us=inf", 10.0, std::nullopt},
      {"out_time_us=nan", 10.0, std::nullopt},     {"out_time_us= 2500000", 10.0, std::nullopt},
      {"out_time_us", 10.0, std::nullopt},         {" out_time_us=2500000", 10.0, std::nullopt},
      {"out_time_ms=2500000", 10.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " / " + std::to_string(c.duration));
    auto got = parse_ffmpeg_progress_line(c.line, c.duration);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

TEST(ProgressLines, Download) {
  struct Case {
    std::string line;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"VELK_DOWNLOAD 45.3%", 0.453f},
      {"VELK_DOWNLOAD  45.3%% ", 0.453f},
      {"VELK_DOWNLOAD 100%", 0.999f},
      {"VELK_DOWNLOAD -3%", 0.0f},
      {"VELK_DOWNLOAD 7", 0.07f},
      {"VELK_DOWNLOAD nan", std::nullopt},
      {"VELK_DOWNLOAD inf%", std::nullopt},
      {"VELK_DOWNLOAD N/A", std::nullopt},
      {"VELK_DOWNLOAD ", std::nullopt},
      {"VELK_DOWNLOAD45.3%", std::nullopt},
      {"velk_download 45.3%", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = parse_download_progress_line(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

// ---------------------------------------------------------------------------
// run_tool

Result<ToolOutput> run(const std::string& tool, std::vector<std::string> args,
                       std::chrono::nanoseconds limit = 10s, std::size_t stdout_limit = 1 << 20,
                       const CancelFlag& cancel = CancelFlag{}) {
  return run_tool(fake(tool), args, cancel, limit, stdout_limit);
}

TEST(RunTool, SilentSuccessGivesTwoEmptyBuffers) {
  auto r = run("exit_with.sh", {"0"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_bytes, "");
  EXPECT_EQ(r->stderr_bytes, "");
}

TEST(RunTool, FailureTexts) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::size_t stdout_limit;
    std::string want;
  };
  const std::string failed = text_of(process_text::kToolFailedPrefix);
  const Case cases[] = {
      {"exit_with.sh", {"1", "word"}, 1 << 20, failed + "exit code: 1): word"},
      {"exit_with.sh", {"255", ""}, 1 << 20, failed + "exit code: 255): "},
      {"self_signal.sh", {"TERM"}, 1 << 20, failed + "signal: 15): dying\n"},
      {"self_signal.sh", {"KILL"}, 1 << 20, failed + "signal: 9): dying\n"},
      // Invalid UTF-8 in the error output is shown with replacement characters.
      {"bytes.sh", {}, 1 << 20, failed + "exit code: 2): bad \uFFFD\uFFFD bytes\n"},
      // The size check comes before the exit status.
      {"print_bytes.sh", {"101", "out", "1"}, 100, text_of(process_text::kOutputTooLarge)},
      {"print_bytes.sh", {"101", "out", "0"}, 100, text_of(process_text::kOutputTooLarge)},
      {"print_bytes.sh", {"262145", "err", "0"}, 1 << 20, text_of(process_text::kOutputTooLarge)},
      {"print_bytes.sh", {"8388609", "out", "0"}, 8388608, text_of(process_text::kOutputTooLarge)},
      {"flood.sh", {"out"}, 8388608, text_of(process_text::kOutputTooLarge)},
      {"flood.sh", {"err"}, 8388608, text_of(process_text::kOutputTooLarge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + (c.args.empty() ? "" : " " + c.args[0]));
    auto r = run(c.tool, c.args, 10s, c.stdout_limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(RunTool, OutputExactlyAtTheLimitsSucceeds) {
  auto out = run("print_bytes.sh", {"8388608", "out"}, 10s, 8388608);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, std::string(8388608, 'x'));
  auto err = run("print_bytes.sh", {"262144", "err"}, 10s, 0);
  ASSERT_TRUE(err) << err.error();
  EXPECT_EQ(err->stderr_bytes.size(), 262144u);
}

TEST(RunTool, BinaryOutputIsKeptAsRawBytes) {
  auto r = run("bytes.sh", {});
  ASSERT_FALSE(r);
  auto ok = run_tool("/bin/sh", {"-c", "printf 'ok\\377\\376\\000bin'"}, CancelFlag{}, 5s, 100);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->stdout_bytes, std::string("ok\xff\xfe\0bin", 8));
}

TEST(RunTool, StartFailuresGiveTheSystemTextAndStartNothing) {
  testing::TempFolder dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  auto missing = run_tool(dir / "missing-tool", {}, CancelFlag{}, 5s, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::os_error_text(ENOENT));
  auto refused = run_tool(dir / "not-executable", {}, CancelFlag{}, 5s, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), platform::os_error_text(EACCES));
  // A bare name is searched on PATH.
  auto unknown = run_tool("velk-no-such-tool", {}, CancelFlag{}, 5s, 100);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), platform::os_error_text(ENOENT));
  auto found = run_tool("sh", {"-c", "echo found"}, CancelFlag{}, 5s, 100);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->stdout_bytes, "found\n");
  // Cancel is checked before anything else: not even the missing program is noticed.
  CancelFlag cancel;
  cancel.set();
  auto cancelled = run_tool(dir / "missing-tool", {}, cancel, 5s, 100);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), text_of(process_text::kCancelled));
}

TEST(RunTool, TimeLimitKillsTheWholeGroupPromptly) {
  testing::TempFolder dir;
  for (std::string tool : {"sleeper.sh", "grandchild.sh"}) {
    SCOPED_TRACE(tool);
    fs::path pidfile = dir / (tool + ".pid");
    auto t0 = Clock::now();
    auto r = run(tool, {pidfile.string()}, 300ms);
    long took = elapsed_ms(t0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text_of(process_text::kTimedOut));
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 2500);
    if (tool == "grandchild.sh") {
      int pid = read_pid(pidfile);
      ASSERT_GT(pid, 0);
      EXPECT_TRUE(eventually_gone(pid)) << "grandchild " << pid << " outlived the call";
    }
  }
}

TEST(RunTool, ChildThatClosesItsPipesButNeverExitsTimesOut) {
  auto t0 = Clock::now();
  auto r = run_tool("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 1000"}, CancelFlag{}, 200ms, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), text_of(process_text::kTimedOut));
  EXPECT_LT(elapsed_ms(t0), 2500);
}

TEST(RunTool, CancelWhileRunningKillsTheWholeGroupPromptly) {
  testing::TempFolder dir;
  fs::path pidfile = dir / "pid";
  CancelFlag cancel;
  std::thread setter([cancel] {
    std::this_thread::sleep_for(200ms);
    cancel.set();
  });
  auto t0 = Clock::now();
  auto r = run("grandchild.sh", {pidfile.string()}, 60s, 1 << 20, cancel);
  long took = elapsed_ms(t0);
  setter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), text_of(process_text::kCancelled));
  EXPECT_LT(took, 2500);
  EXPECT_TRUE(eventually_gone(read_pid(pidfile)));
}

// A child that exits normally and leaves a process behind in its group
// (holding both pipes) once returned with that process still running: every
// run now ends the whole group, at once.
TEST(RunTool, GrandchildLeftByANormalExitIsEndedWithTheRun) {
  testing::TempFolder dir;
  for (bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "run_tool_streaming" : "run_tool");
    const fs::path pidfile = dir / (streaming ? "stream.pid" : "short.pid");
    auto t0 = Clock::now();
    Result<ToolOutput> r = fail("not run");
    if (streaming) {
      auto [tx, rx] = make_progress_channel();
      r = run_tool_streaming(fake("grandchild.sh"), {pidfile.string(), "exit"}, {}, CancelFlag{},
                             std::nullopt, tx);
    } else {
      r = run("grandchild.sh", {pidfile.string(), "exit"});
    }
    long took = elapsed_ms(t0);
    int pid = read_pid(pidfile);
    ASSERT_GT(pid, 0);
    bool gone = eventually_gone(pid);
    if (!gone) ::kill(pid, SIGKILL);
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(took, 5000);
    EXPECT_TRUE(gone) << "grandchild " << pid << " outlived the run";
  }
}

TEST(RunTool, ProcessOutsideTheGroupHoldingThePipesDoesNotHangTheCall) {
  testing::TempFolder dir;
  fs::path pidfile = dir / "pid";
  auto t0 = Clock::now();
  auto r = run("escapee.sh", {pidfile.string()});
  long took = elapsed_ms(t0);
  int pid = read_pid(pidfile);
  if (pid > 0) ::kill(pid, SIGKILL);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_bytes, "done\n");
  EXPECT_LT(took, 5000);
}

// The child starts clean: own process group, default signals, empty mask,
// only its three standard descriptors.
TEST(RunTool, ChildStartsInItsOwnGroupWithDefaultSignals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  struct sigaction old_usr {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGUSR1, &ignore, &old_usr);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto sig = run("report.sh", {"signals"});
  auto fds = run("report.sh", {"fds"});
  auto stat = run("report.sh", {"stat"});

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR1, &old_usr, nullptr);

  ASSERT_TRUE(sig) << sig.error();
  // The C library keeps its two internal real-time signals (32, 33) ignored
  // in every spawned child; every standard signal must be at its default.
  const std::string& s = sig->stdout_bytes;
  ASSERT_EQ(s.substr(0, 8), "SigBlk:\t");
  EXPECT_EQ(s.substr(8, 16), "0000000000000000");
  auto ign = s.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  EXPECT_EQ(std::stoull(s.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffULL, 0u);
  ASSERT_TRUE(fds) << fds.error();
  EXPECT_EQ(fds->stdout_bytes, "0\n1\n2\n3\n");  // 3 is ls's own listing of the folder
  ASSERT_TRUE(stat) << stat.error();
  // "pid (comm) state ppid pgrp ...": the process group is the child's own pid.
  const std::string& st = stat->stdout_bytes;
  std::string pid = st.substr(0, st.find(' '));
  std::string rest = st.substr(st.rfind(')') + 2);
  std::vector<std::string> fields = {""};
  for (char c : rest) {
    if (c == ' ') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  ASSERT_GE(fields.size(), 3u);
  EXPECT_EQ(fields[2], pid);
}

// ---------------------------------------------------------------------------
// run_tool_streaming

struct Streamed {
  Result<ToolOutput> result;
  std::vector<ProgressEvent> events;
};

Streamed stream(const fs::path& program, std::vector<std::string> args,
                std::optional<double> duration = std::nullopt, const ToolEnv& env = {},
                const CancelFlag& cancel = CancelFlag{}) {
  auto [tx, rx] = make_progress_channel();
  auto r = run_tool_streaming(program, args, env, cancel, duration, tx);
  tx = ProgressSender{};
  std::vector<ProgressEvent> events;
  while (auto e = rx.recv()) events.push_back(std::move(*e));  // ends: no clone was kept
  return {std::move(r), std::move(events)};
}

TEST(RunToolStreaming, ProgressLinesBecomeFractionsAndAreKept) {
  auto with = stream(fake("progress.sh"), {}, 10.0);
  ASSERT_TRUE(with.result) << with.result.error();
  EXPECT_EQ(with.result->stdout_bytes,
            "frame=1\nout_time_us=5000000\nVELK_DOWNLOAD  45.3%% \nprogress=end\n");
  auto f = fractions(with.events);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_FLOAT_EQ(f[0], 0.5f);
  EXPECT_FLOAT_EQ(f[1], 0.453f);
  // Without a duration only the download line counts.
  auto without = stream(fake("progress.sh"), {});
  ASSERT_TRUE(without.result) << without.result.error();
  f = fractions(without.events);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_FLOAT_EQ(f[0], 0.453f);
}

TEST(RunToolStreaming, LineEndsAndBlankLines) {
  auto s = stream(fake("lines.sh"), {});
  ASSERT_TRUE(s.result) << s.result.error();
  EXPECT_EQ(s.result->stdout_bytes, "a\nb\nc\nd\n");
}

TEST(RunToolStreaming, ErrorLinesAreLoggedAndTheLast200Explain) {
  auto s = stream(fake("stderr_lines.sh"), {"300", "1"});
  ASSERT_FALSE(s.result);
  std::string tail;
  for (int i = 101; i <= 300; ++i) tail += (i > 101 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(s.result.error(), fake("stderr_lines.sh").string() + " 실패 (exit code: 1): " + tail);
  auto l = logs(s.events);
  ASSERT_EQ(l.size(), 300u);
  EXPECT_EQ(l.front(), "line 1");
  EXPECT_EQ(l.back(), "line 300");

  auto ok = stream(fake("stderr_lines.sh"), {"3", "0"});
  ASSERT_TRUE(ok.result) << ok.result.error();
  EXPECT_EQ(ok.result->stderr_bytes, "line 1\nline 2\nline 3");

  // The tail also keeps at most 256 KiB: of five 64 KiB lines the last four
  // fit exactly (line feeds between them do not count).
  auto wide = stream("/bin/sh", {"-c",
                                 "for c in a b c d e; do head -c 65536 /dev/zero | tr '\\0' $c; "
                                 "echo; done >&2; exit 0"});
  ASSERT_TRUE(wide.result) << wide.result.error();
  std::string kept;
  for (char c : std::string("bcde")) kept += (kept.empty() ? "" : "\n") + std::string(65536, c);
  EXPECT_EQ(wide.result->stderr_bytes, kept);
  EXPECT_EQ(logs(wide.events).size(), 5u);
}

TEST(RunToolStreaming, InvalidUtf8IsShownLossily) {
  auto s = stream(fake("bytes.sh"), {});
  ASSERT_FALSE(s.result);
  const std::string bad = "bad \uFFFD\uFFFD bytes";
  EXPECT_EQ(s.result.error(), fake("bytes.sh").string() + " 실패 (exit code: 2): " + bad);
  EXPECT_EQ(logs(s.events), std::vector<std::string>{bad});
}

TEST(RunToolStreaming, SignalDeathIsReported) {
  auto s = stream(fake("self_signal.sh"), {"KILL"});
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(), fake("self_signal.sh").string() + " 실패 (signal: 9): dying");
}

TEST(RunToolStreaming, StartFailureNamesTheProgram) {
  testing::TempFolder dir;
  auto s = stream(dir / "missing", {});
  ASSERT_FALSE(s.result);
  EXPECT_EQ(s.result.error(),
            (dir / "missing").string() + " 실행 실패: " + platform::os_error_text(ENOENT));
  CancelFlag cancel;
  cancel.set();
  auto c = stream(dir / "missing", {}, std::nullopt, {}, cancel);
  EXPECT_EQ(c.result.error(), text_of(process_text::kCancelled));
}

TEST(RunToolStreaming, LineCaps) {
  // A standard-output line of exactly the cap is taken (and parsed), but is
  // too long for the buffer.
  auto exact = stream(fake("long_line.sh"), {"8388608", "out", "exit", "VELK_DOWNLOAD 50"});
  ASSERT_FALSE(exact.result);
  EXPECT_EQ(exact.result.error(), fake("long_line.sh").string() + " 실패 (exit code: 1): ");
  auto f = fractions(exact.events);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_FLOAT_EQ(f[0], 0.5f);

  // The child lives on: the wait loop notices the raised limit flag.
  auto lives = stream(fake("long_line.sh"), {"8388609", "out", "sleep"});
  ASSERT_FALSE(lives.result);
  EXPECT_EQ(lives.result.error(), text_of(process_text::kReadFailedOrTooLarge));
  // The child exits (code 1) at once: whichever of the two notices first,
  // the line failure beats the exit status.
  auto exits = stream(fake("long_line.sh"), {"8388609", "out", "exit"});
  ASSERT_FALSE(exits.result);
  EXPECT_TRUE(exits.result.error() == text_of(process_text::kReadFailedOrTooLarge) ||
              exits.result.error() == text_of(process_text::kLineTooLong))
      << exits.result.error();

  auto err_exact = stream(fake("long_line.sh"), {"65536", "err", "exit"});
  ASSERT_FALSE(err_exact.result);
  EXPECT_EQ(err_exact.result.error(),
            fake("long_line.sh").string() + " 실패 (exit code: 1): " + std::string(65536, ' '));
}

// One error line over 64 KiB once failed the whole run with the read
// failure, hiding the tool's own status and refusing a run that succeeded:
// the line is cut at 64 KiB, marked, and the lines after it still arrive.
TEST(RunToolStreaming, OverlongErrorLineIsCutAndTheRunGoesOn) {
  auto s = stream("/bin/sh", {"-c",
                              "{ printf 'ERROR: '; head -c 300000 /dev/zero | tr '\\0' x; "
                              "printf '\\nlast words\\n'; } >&2; exit 3"});
  ASSERT_FALSE(s.result);
  const std::string kept = "ERROR: " + std::string(65536 - 7, 'x') + " [잘림]";
  EXPECT_EQ(s.result.error(), "/bin/sh 실패 (exit code: 3): " + kept + "\nlast words");
  std::vector<std::string> logs;
  for (const ProgressEvent& e : s.events) {
    if (const auto* l = std::get_if<event::Log>(&e)) logs.push_back(l->text);
  }
  EXPECT_EQ(logs, (std::vector<std::string>{kept, "last words"}));

  auto ok = stream("/bin/sh", {"-c", "head -c 200000 /dev/zero | tr '\\0' y >&2; echo done"});
  ASSERT_TRUE(ok.result) << ok.result.error();
  EXPECT_EQ(ok.result->stdout_bytes, "done\n");
  EXPECT_EQ(ok.result->stderr_bytes, std::string(65536, 'y') + " [잘림]");
}

TEST(RunToolStreaming, OutputBeyondTheBufferIsDroppedSilently) {
  // 9 lines of 1 MiB: the buffer keeps what fits under 8 MiB.
  auto s = stream("/bin/sh", {"-c",
                              "i=0; while [ $i -lt 9 ]; do head -c 1048575 /dev/zero | tr '\\0' a; "
                              "echo; i=$((i+1)); done"});
  ASSERT_TRUE(s.result) << s.result.error();
  EXPECT_EQ(s.result->stdout_bytes.size(), 8u * 1048576u);
}

TEST(RunToolStreaming, CancelAndCeiling) {
  testing::TempFolder dir;
  fs::path pidfile = dir / "pid";
  CancelFlag cancel;
  std::thread setter([cancel] {
    std::this_thread::sleep_for(200ms);
    cancel.set();
  });
  auto t0 = Clock::now();
  auto c = stream(fake("grandchild.sh"), {pidfile.string()}, std::nullopt, {}, cancel);
  long took = elapsed_ms(t0);
  setter.join();
  ASSERT_FALSE(c.result);
  EXPECT_EQ(c.result.error(), text_of(process_text::kCancelled));
  EXPECT_LT(took, 2500);
  EXPECT_TRUE(eventually_gone(read_pid(pidfile)));

  // A flood of lines does not delay the cancel either.
  CancelFlag flood_cancel;
  std::thread flood_setter([flood_cancel] {
    std::this_thread::sleep_for(200ms);
    flood_cancel.set();
  });
  t0 = Clock::now();
  auto flood = stream(fake("flood.sh"), {"lines"}, std::nullopt, {}, flood_cancel);
  flood_setter.join();
  ASSERT_FALSE(flood.result);
  EXPECT_EQ(flood.result.error(), text_of(process_text::kCancelled));
  EXPECT_LT(elapsed_ms(t0), 5000);

  auto [tx, rx] = make_progress_channel();
  t0 = Clock::now();
  auto over = detail::run_tool_streaming_with_ceiling(
      fake("grandchild.sh"), {(dir / "pid2").string()}, {}, CancelFlag{}, std::nullopt, tx, 300ms);
  took = elapsed_ms(t0);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), text_of(process_text::kJobTimedOut));
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 2500);
  EXPECT_TRUE(eventually_gone(read_pid(dir / "pid2")));
}

TEST(RunToolStreaming, CancelNoticedAtTheEndStillFails) {
  auto [tx, rx] = make_progress_channel();
  CancelFlag cancel;
  // Cancel as soon as the tool's log line arrives; the tool then exits 0.
  std::thread watcher([&rx = rx, cancel] {
    while (auto e = rx.recv()) {
      if (std::holds_alternative<event::Log>(*e)) cancel.set();
    }
  });
  auto r = run_tool_streaming(fake("log_then_exit.sh"), {}, {}, cancel, std::nullopt, tx);
  tx = ProgressSender{};
  watcher.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), text_of(process_text::kCancelled));
}

TEST(RunToolStreaming, EnvironmentPairsAreLaidOverTheInheritedOne) {
  testing::ScopedEnv inherited("VELK_PROCESS_TEST_INHERITED", "kept");
  testing::ScopedEnv replaced("VELK_PROCESS_TEST_REPLACED", "old");
  auto s = stream(fake("report.sh"), {"env"}, std::nullopt,
                  {{"VELK_PROCESS_TEST_REPLACED", "new"}, {"OCIO", "/tmp/config.ocio"}});
  ASSERT_TRUE(s.result) << s.result.error();
  const std::string& out = s.result->stdout_bytes;
  EXPECT_NE(out.find("\nVELK_PROCESS_TEST_INHERITED=kept\n"), std::string::npos);
  EXPECT_NE(out.find("\nVELK_PROCESS_TEST_REPLACED=new\n"), std::string::npos);
  EXPECT_EQ(out.find("VELK_PROCESS_TEST_REPLACED=old"), std::string::npos);
  EXPECT_NE(out.find("\nOCIO=/tmp/config.ocio\n"), std::string::npos);
}

TEST(RunToolStreaming, FloodFromOutsideTheGroupDoesNotHangTheRun) {
  testing::TempFolder dir;
  fs::path pidfile = dir / "pid";
  auto t0 = Clock::now();
  auto s = stream(fake("escapee.sh"), {pidfile.string(), "flood"});
  long took = elapsed_ms(t0);
  int pid = read_pid(pidfile);
  if (pid > 0) ::kill(pid, SIGKILL);
  ASSERT_TRUE(s.result) << s.result.error();
  // A hang would last as long as the flood; the bound only has to be far
  // above a run on a loaded machine (a drained 4 MiB of short lines each).
  EXPECT_LT(took, 60000);
}

// The runner has no periodic wake-up: with nothing to read, only the child's
// exit can end the wait, here while a leftover holds both pipes open in
// silence for far longer than the run.
TEST(RunToolStreaming, EndsWithTheChildWhileALeftoverHoldsThePipesSilently) {
  testing::TempFolder dir;
  fs::path pidfile = dir / "pid";
  auto [tx, rx] = make_progress_channel();
  auto r = detail::run_tool_streaming_with_ceiling(fake("escapee.sh"), {pidfile.string()}, {},
                                                   CancelFlag{}, std::nullopt, tx,
                                                   std::chrono::hours(1));
  int pid = read_pid(pidfile);
  if (pid > 0) ::kill(pid, SIGKILL);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_bytes, "done\n");
}

// A cancel wakes a waiting runner by itself: the flag's descriptor is
// readable once the flag is set, whether set before the descriptor was made
// or after, through any copy.
TEST(CancelFlag, WakeDescriptorIsReadableOnceSetWhicheverComesFirst) {
  CancelFlag early;
  early.set();
  EXPECT_TRUE(platform::readable_now(early.wake_fd()));
  CancelFlag late;
  const int fd = late.wake_fd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(platform::readable_now(fd));
  CancelFlag copy = late;
  copy.set();
  EXPECT_TRUE(platform::readable_now(fd));
  EXPECT_EQ(copy.wake_fd(), fd);
}

// Up to 16 runs start at once (the batch queue): no child may inherit
// another run's pipe, or a run would wait for an unrelated child.
TEST(RunToolStreaming, SixteenParallelRunsShareNoPipes) {
  constexpr int kRuns = 16;
  std::vector<std::string> fds(kRuns), errors(kRuns);
  std::vector<long> took(kRuns);
  CancelFlag stop_long;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // One long run holds its pipes for the whole test; the others must not wait for it.
  std::thread long_run([&] {
    ready++;
    auto r = stream(fake("sleeper.sh"), {}, std::nullopt, {}, stop_long);
    EXPECT_EQ(r.result.error(), text_of(process_text::kCancelled));
  });
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kRuns + 1) std::this_thread::yield();
      auto t0 = Clock::now();
      for (int round = 0; round < 5; ++round) {
        auto r = stream(fake("report.sh"), {"fds"});
        if (!r.result) {
          errors[i] = r.result.error();
          return;
        }
        if (r.result->stdout_bytes != "0\n1\n2\n3\n") fds[i] = r.result->stdout_bytes;
      }
      took[i] = elapsed_ms(t0);
    });
  }
  for (auto& t : threads) t.join();
  stop_long.set();
  long_run.join();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errors[i], "");
    EXPECT_EQ(fds[i], "");
    EXPECT_LT(took[i], 5000);
  }
}

// ---------------------------------------------------------------------------
// launch_detached

// Waits up to `wait` for a file to appear; its bytes, or nullopt.
std::optional<std::string> await_file(const fs::path& p, std::chrono::milliseconds wait = 5s) {
  auto until = Clock::now() + wait;
  while (!fs::exists(p)) {
    if (Clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return testing::read_file(p);
}

// The fields of /proc/<pid>/stat after the command name: "state ppid pgrp
// session ..."; empty when there is no such process (not even a zombie).
std::vector<std::string> stat_fields(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line) || line.rfind(')') == std::string::npos) return {};
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

std::vector<std::string> split_nul(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<std::string> out;
  for (std::string part; std::getline(in, part, '\0');) out.push_back(part);
  return out;
}

// The opener returns at once and leaves a file manager behind; that one must
// hold none of our descriptors and live on after the opener has gone, and
// the opener must be waited for (no zombie).
TEST(LaunchDetached, StartsCleanOutlivesNothingAndLeavesNoZombie) {
  testing::TempFolder dir;
  const std::string record = (dir / "opener").string();
  const std::vector<std::string> paths = {"-x", "--",        "a b", "'single' \"double\"",
                                          "",   "\xff\nline"};
  std::vector<std::string> args = {record};
  args.insert(args.end(), paths.begin(), paths.end());

  // A descriptor left inheritable by some library, and ignored and blocked
  // signals of ours, must not reach the child.
  const int stray = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(stray, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr {};
  ::sigaction(SIGUSR1, &ignore, &old_usr);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto r = launch_detached(fake("opener.sh"), args);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr, nullptr);
  ::close(stray);
  // Returning at all shows it: the opener stays until it is told to go.
  ASSERT_TRUE(r) << r.error();

  auto pids = await_file(record + ".pids");
  ASSERT_TRUE(pids);
  int opener = 0, grandchild = 0;
  std::istringstream(*pids) >> opener >> grandchild;
  ASSERT_GT(opener, 0);
  ASSERT_GT(grandchild, 0);
  struct Cleanup {
    std::string go;
    int pid;
    ~Cleanup() {
      testing::write_file(go, "");
      ::kill(pid, SIGKILL);
    }
  } cleanup{record + ".go", grandchild};

  EXPECT_EQ(split_nul(testing::read_file(record + ".args")), paths);
  const std::string sig = testing::read_file(record + ".signals");
  ASSERT_EQ(sig.substr(0, 8), "SigBlk:\t");
  EXPECT_EQ(sig.substr(8, 16), "0000000000000000");
  auto ign = sig.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos);
  EXPECT_EQ(std::stoull(sig.substr(ign + 8, 16), nullptr, 16) & 0x7fffffffULL, 0u);
  // A session of its own, which the grandchild shares: no group kill or
  // terminal signal of ours reaches them.
  auto fields = stat_fields(grandchild);
  ASSERT_GE(fields.size(), 4u);
  EXPECT_EQ(fields[3], std::to_string(opener));
  // No pipe or other descriptor of ours: only 0-2, all on the null device
  // (read once the grandchild runs its own program, not the opener's copy).
  const std::string own_program = "sh\0-c\0n=0"s;
  for (auto until = Clock::now() + 5s; Clock::now() < until;) {
    std::string cmdline = testing::read_file("/proc/" + std::to_string(grandchild) + "/cmdline");
    if (cmdline.compare(0, own_program.size(), own_program) == 0) break;
    std::this_thread::sleep_for(5ms);
  }
  std::map<std::string, std::string> fds;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(grandchild) + "/fd", ec)) {
    fds[e.path().filename().string()] = fs::read_symlink(e.path(), ec).string();
  }
  EXPECT_EQ(fds, (std::map<std::string, std::string>{
                     {"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));

  testing::write_file(record + ".go", "");
  bool reaped = false;
  for (auto until = Clock::now() + 5s; !reaped && Clock::now() < until;) {
    reaped = stat_fields(opener).empty();
    if (!reaped) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reaped) << "opener " << opener << " left as a zombie";
  EXPECT_FALSE(stat_fields(grandchild).empty()) << "the grandchild went with the opener";
  // It can still print after the opener is gone (no closed pipe, no SIGPIPE).
  EXPECT_EQ(await_file(record + ".late"), "0\n");
}

TEST(LaunchDetached, StartFailuresGiveTheSystemText) {
  testing::TempFolder dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  const std::pair<fs::path, int> cases[] = {
      {dir / "missing-tool", ENOENT},
      {dir / "not-executable", EACCES},
      {"velk-no-such-opener", ENOENT},  // searched on PATH
  };
  for (const auto& [program, error] : cases) {
    SCOPED_TRACE(program.string());
    auto r = launch_detached(program, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), platform::os_error_text(error));
  }
}

}  // namespace
}  // namespace velk
