#pragma once
// How engine work reports back and how it runs external tools.
//
// - ProgressEvent and the progress channel: the only way a running operation
//   reports to its front end (stages, fractions, log lines, results).
// - CancelFlag: one per run, set once by the front end, tested by the engine.
// - run_tool: one short tool call, whole output in memory, with a time limit.
// - run_tool_streaming: one long tool job read line by line, progress and log
//   lines sent on the channel while it runs.
// - launch_detached: start a program and forget it (desktop openers).
//
// The runners are the only place in the program that starts a process. Every
// failure is a ready-to-show text (the constants below); nothing throws.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/platform.hpp"
#include "base/platform_process.hpp"
#include "base/result.hpp"

namespace velk {

// ---------------------------------------------------------------------------
// Message texts of this module, copied once; other modules compare against
// these (kCancelled in particular) instead of retyping them.
namespace process_text {
inline constexpr std::string_view kCancelled = "취소됨";
// run_tool
inline constexpr std::string_view kStdoutPipeError = "출력 파이프 오류";
inline constexpr std::string_view kStderrPipeError = "오류 파이프 오류";
inline constexpr std::string_view kOutputTooLarge = "도구 출력 크기 제한 초과";
inline constexpr std::string_view kTimedOut = "도구 응답 시간 제한 초과";
inline constexpr std::string_view kStdoutReadFailed = "출력 읽기 실패";
inline constexpr std::string_view kStderrReadFailed = "오류 읽기 실패";
inline constexpr std::string_view kToolFailedPrefix =
    "도구 실행 실패 (";  // + status + "): " + stderr
// run_tool_streaming
inline constexpr std::string_view kStartFailedInfix = " 실행 실패: ";  // program + this + os error
inline constexpr std::string_view kStreamStdoutPipeError = "표준 출력 파이프 오류";
inline constexpr std::string_view kStreamStderrPipeError = "표준 오류 파이프 오류";
inline constexpr std::string_view kReadFailedOrTooLarge = "도구 출력 읽기 실패 또는 크기 제한 초과";
inline constexpr std::string_view kLineTooLong = "도구 출력 한 줄 크기 제한 초과";
// Ends a tool line cut at its stream's line cap.
inline constexpr std::string_view kLineCutMark = " [잘림]";
inline constexpr std::string_view kJobTimedOut = "작업 시간 제한 초과";
inline constexpr std::string_view kStdoutReaderFailed = "출력 읽기 작업 실패";
inline constexpr std::string_view kStderrReaderFailed = "로그 읽기 작업 실패";
inline constexpr std::string_view kJobFailedInfix =
    " 실패 (";  // program + this + status + "): " + tail
}  // namespace process_text

// ---------------------------------------------------------------------------
// Progress events. The variant index (0 to 4) is part of the contract.
namespace event {
// A short label of the step that begins now; always followed by a Log with
// the same text (emit_stage does both).
struct Stage {
  std::string text;
};
// How far the running operation is, 0 to 1. Fractions parsed from tool
// output never exceed 0.999.
struct Progress {
  float fraction = 0.0f;
};
// One log line.
struct Log {
  std::string text;
};
// The closing event of a desktop job: the produced path, or a summary /
// failure text. Only the desktop application's job threads send it.
struct Finished {
  std::variant<std::filesystem::path, std::string> outcome;
};
// The file or folder that now holds the results (sent after publishing).
struct OutputPath {
  std::filesystem::path path;
};
}  // namespace event

using ProgressEvent =
    std::variant<event::Stage, event::Progress, event::Log, event::Finished, event::OutputPath>;

// ---------------------------------------------------------------------------
// The progress channel: unbounded, first in first out, many senders, one
// receiver. Events of one sender arrive in the order sent.

struct ProgressChannel;

namespace detail {
struct ProgressChannelState;
struct ProgressSenderGroup;
}  // namespace detail

// A cheap, copyable handle; copies may be used from any number of threads at
// once. send() never blocks on the receiver and never fails: an event sent
// after the receiver is gone is dropped. The channel closes when the last
// copy of the sender (of one make_progress_channel call) is destroyed. A
// default-constructed sender is connected to nothing and drops every event.
class ProgressSender {
 public:
  ProgressSender() = default;
  void send(ProgressEvent event) const;
  // False for a default-constructed or moved-from sender.
  bool connected() const { return group_ != nullptr; }

 private:
  friend ProgressChannel make_progress_channel();
  std::shared_ptr<detail::ProgressSenderGroup> group_;
};

// The single receiving end; move-only, used by one thread (the draining
// thread of the front end). Destroying it discards what is queued and makes
// later sends no-ops.
class ProgressReceiver {
 public:
  ProgressReceiver() = default;
  ProgressReceiver(ProgressReceiver&&) noexcept = default;
  ProgressReceiver& operator=(ProgressReceiver&& other) noexcept;
  ProgressReceiver(const ProgressReceiver&) = delete;
  ProgressReceiver& operator=(const ProgressReceiver&) = delete;
  ~ProgressReceiver();

  // Blocks until an event arrives; nullopt once the queue is empty and every
  // sender is gone (the end of the stream).
  std::optional<ProgressEvent> recv();
  // Never blocks: the next queued event, or nullopt when none is queued.
  std::optional<ProgressEvent> try_recv();
  // Blocks at most `timeout`: nullopt on time-out or at the end of the stream
  // (closed() tells the two apart).
  std::optional<ProgressEvent> recv_for(std::chrono::nanoseconds timeout);
  // True when the queue is empty and every sender is gone.
  bool closed() const;

 private:
  friend ProgressChannel make_progress_channel();
  std::shared_ptr<detail::ProgressChannelState> state_;
};

struct ProgressChannel {
  ProgressSender sender;
  ProgressReceiver receiver;
};

// A new, open channel: `auto [tx, rx] = make_progress_channel();`.
ProgressChannel make_progress_channel();

// Sends Stage(label) and then Log(label).
void emit_stage(const ProgressSender& sender, std::string_view label);
// The same for a text built at run time: Stage with a copy, then Log with it.
void emit_stage_text(const ProgressSender& sender, std::string text);

// ---------------------------------------------------------------------------
// The run's cancel flag: a shared atomic boolean, false when made, set at
// most once and never cleared. Copies share the flag; copying is cheap. A
// waiter that also watches descriptors polls wake_fd(), which becomes
// readable when the flag is set.
class CancelFlag {
 public:
  CancelFlag() : state_(std::make_shared<State>()) {}
  void set() const;
  bool is_set() const { return state_->flag.load(); }
  // The shared boolean itself, for callees that take a plain atomic.
  const std::atomic<bool>& atomic() const { return state_->flag; }
  // A descriptor (made on the first call, shared by every copy) that is
  // readable once the flag is set; -1 when the system gave none, and the
  // waiter must then test is_set() in short steps.
  int wake_fd() const;

 private:
  struct State {
    std::atomic<bool> flag{false};
    std::mutex mutex;  // guards the making of `wake` against set()
    platform::UniqueFd wake;
    bool wake_tried = false;
  };
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------
// Progress lines of tool output.

// One line of ffmpeg's "-progress pipe:1" output (no line end) and the
// expected output length in seconds: "out_time_us=<n>" gives
// n / 1e6 / duration clamped to [0, 0.999]; anything else gives nothing.
std::optional<float> parse_ffmpeg_progress_line(std::string_view line, double duration);
// One line of the download tool: "VELK_DOWNLOAD <percent>[%...]" gives
// percent / 100 clamped to [0, 0.999]; anything else gives nothing.
std::optional<float> parse_download_progress_line(std::string_view line);

// ---------------------------------------------------------------------------
// Tool runs.

// What a successful tool call printed, as raw bytes (callers decode them).
struct ToolOutput {
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Environment pairs set for a child on top of the inherited environment
// (a pair replaces an inherited variable of the same name).
using ToolEnv = std::vector<std::pair<std::string, std::string>>;

// Greatest standard-error bytes run_tool accepts.
inline constexpr std::size_t kToolStderrLimit = 262144;

// Runs `program` with `args` (passed one for one, no shell) to its end and
// returns everything it printed. Standard input is the null device; the child
// inherits the environment and the working folder and runs in a process group
// of its own. Fails with "취소됨" (flag set before the start or while
// waiting; the wait wakes at once when it is set), "도구 출력 크기 제한 초과" (more than
// `stdout_limit` bytes of standard output or 262,144 of standard error),
// "도구 응답 시간 제한 초과" (`time_limit` reached), the system's error text
// when the program cannot be started, or "도구 실행 실패 (<status>): <stderr>"
// for a non-zero exit ("exit code: N") or a death by signal ("signal: N").
// Blocks the calling thread, which also reads both pipes (no thread is
// started). Before it returns the child's whole process group has been
// killed, whether the child was stopped (cancel, limit, time) or exited by
// itself, the child has been waited for and both pipes are closed, so
// nothing it started holds the call or outlives it. The child also dies
// when the calling thread (or the program) ends while it runs.
Result<ToolOutput> run_tool(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const CancelFlag& cancel,
                            std::chrono::nanoseconds time_limit, std::size_t stdout_limit);

// Runs one long job and reads its output line by line (lines end at CR or
// LF; empty lines are skipped; invalid UTF-8 becomes U+FFFD). Standard-output
// lines are kept (up to 8 MiB in all) and, when they are progress lines,
// sent as Progress: "out_time_us=" only when `duration` (seconds) is given,
// "VELK_DOWNLOAD " always. Standard-error lines are sent as Log and the last
// 200 (at most 256 KiB) are kept. `env` pairs are added to the inherited
// environment. A standard-output line may hold 8 MiB; a longer standard-error
// line than 64 KiB keeps its first 64 KiB followed by " [잘림]", and the run
// goes on. The wait wakes at once for output, the
// child's exit and the cancel flag; the run has a 24-hour ceiling. On success `stderr_bytes` holds
// the kept error lines joined by line feeds. Failure texts, in the order they are decided:
// "취소됨",
// "<program> 실행 실패: <os error>", "도구 출력 읽기 실패 또는 크기 제한 초과",
// "작업 시간 제한 초과", "도구 출력 한 줄 크기 제한 초과" (or a read error),
// "<program> 실패 (<status>): <kept error lines>", then "취소됨" when the flag
// was set by the time the child exited successfully. Events are sent from the
// calling thread, which also reads the pipes; `sender` is not kept after the
// call. Blocks; the child's process group is killed and the child waited
// for, as for run_tool.
Result<ToolOutput> run_tool_streaming(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, const ToolEnv& env,
                                      const CancelFlag& cancel, std::optional<double> duration,
                                      const ProgressSender& sender);

// Starts `program` with `args` (passed one for one, no shell) and does not
// wait for it: for a program meant to outlive the call, such as a desktop
// opener that starts a file manager. The child has the null device as
// standard input, output and error and no other descriptor, a session of its
// own (so no group kill of a runner and no signal of our terminal reaches
// it), default signal dispositions and an empty signal mask; it inherits the
// environment and the working folder. Its exit is never reported: a
// background thread that holds nothing else waits for it, so it leaves no
// zombie. Returns as soon as the program has started; fails with the
// system's error text when it cannot be started. Any thread may call it.
Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args);
// launch_detached that waits up to `wait` for the program's end: its exit
// status when it ended by then (a failed opener is seen), nullopt when it
// still runs (a file manager kept in the foreground), left running then.
inline Result<std::optional<platform::ExitStatus>> launch_detached_watched(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::chrono::milliseconds wait) {
  return platform::spawn_detached_watched(program, args, wait);
}

namespace detail {
// run_tool_streaming with a ceiling other than 24 hours; for tests of the
// ceiling's text only.
Result<ToolOutput> run_tool_streaming_with_ceiling(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const ToolEnv& env, const CancelFlag& cancel,
                                                   std::optional<double> duration,
                                                   const ProgressSender& sender,
                                                   std::chrono::nanoseconds ceiling);
}  // namespace detail

// run_tool_streaming with `time_limit` in place of the 24-hour ceiling, for
// a job whose work is known (work_time_limit); running past it ends the job
// with the ceiling's text ("작업 시간 제한 초과").
inline Result<ToolOutput> run_tool_streaming_limited(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const ToolEnv& env, const CancelFlag& cancel,
                                                     std::optional<double> duration,
                                                     const ProgressSender& sender,
                                                     std::chrono::nanoseconds time_limit) {
  return detail::run_tool_streaming_with_ceiling(program, args, env, cancel, duration, sender,
                                                 time_limit);
}

// The time limit of a tool job over `seconds` of media (0 for one picture
// or a listing): 5 minutes, and 30 seconds more for each second of media,
// at most 24 hours. Generous for the slowest encode of a loaded machine,
// yet a tool that never ends is stopped.
inline std::chrono::nanoseconds work_time_limit(double seconds) {
  constexpr double kBase = 300.0;
  constexpr double kPerSecond = 30.0;
  constexpr double kCeiling = 86400.0;
  const double total = std::min(
      kCeiling, kBase + kPerSecond * (std::isfinite(seconds) ? std::max(seconds, 0.0) : kCeiling));
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(total));
}

// ---------------------------------------------------------------------------
// A child that runs beside its owner, for a stream read while it runs (the
// preview decoders).

namespace detail {
struct PipedChildState;
}

// How a piped child ended.
struct ChildExit {
  bool success = false;  // exit code 0
  // "exit code: N", or "signal: N" for a death by signal; empty (and success
  // true) in the unlikely case that the system could not report the status.
  std::string description;
};

// A running child whose standard output is a pipe for the owner to read, with
// standard input and standard error on the null device (its error output is
// read and discarded, so it never blocks on it). The child is started, waited
// for and reaped by a keeper thread of its own that lives exactly as long as
// the child: the child's parent-death signal is tied to that thread, so the
// owner may live on any thread and the child still dies with the program.
// Move-only; used by one owner thread. Destroying it does what stop() does.
class PipedChild {
 public:
  PipedChild() = default;
  PipedChild(PipedChild&&) noexcept = default;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();

  // The read end of the child's standard output (once; invalid afterwards).
  platform::UniqueFd take_stdout();
  // Never waits: how the child ended once it has ended and been reaped, else
  // nullopt (also for an empty handle).
  std::optional<ChildExit> exit() const;
  // SIGKILL to the child's whole process group unless it has been reaped;
  // returns at once.
  void kill() noexcept;
  // kill(), then waits until the keeper has reaped the child (a killed child
  // goes within milliseconds). Idempotent.
  void stop() noexcept;

 private:
  friend Result<PipedChild> start_piped_child(const std::filesystem::path&,
                                              const std::vector<std::string>&);
  std::shared_ptr<detail::PipedChildState> state_;
  std::thread keeper_;
};

// Starts `program` with `args` (one for one, no shell) as a PipedChild in a
// process group of its own, inheriting the environment and the working
// folder. Returns once the child has been started; fails with the system's
// error text when it cannot be (nothing is left running then).
Result<PipedChild> start_piped_child(const std::filesystem::path& program,
                                     const std::vector<std::string>& args);

}  // namespace velk
