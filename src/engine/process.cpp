#include "engine/process.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/platform_process.hpp"
#include "base/text.hpp"

namespace velk {

namespace detail {

struct ProgressChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ProgressEvent> queue;
  bool receiver_alive = true;
  bool senders_gone = false;
};

// Shared by every copy of one channel's sender; its destruction (the last
// copy gone) closes the channel.
struct ProgressSenderGroup {
  std::shared_ptr<ProgressChannelState> state;
  ~ProgressSenderGroup() {
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
    }
    state->ready.notify_all();
  }
};

}  // namespace detail

void ProgressSender::send(ProgressEvent event) const {
  if (!group_) return;
  auto& st = *group_->state;
  {
    std::lock_guard lock(st.mutex);
    if (!st.receiver_alive) return;
    st.queue.push_back(std::move(event));
  }
  st.ready.notify_one();
}

ProgressReceiver& ProgressReceiver::operator=(ProgressReceiver&& other) noexcept {
  if (this != &other) {
    ProgressReceiver old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ProgressReceiver::~ProgressReceiver() {
  if (!state_) return;
  std::deque<ProgressEvent> dropped;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  dropped.swap(state_->queue);
}

std::optional<ProgressEvent> ProgressReceiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders_gone; });
  if (state_->queue.empty()) return std::nullopt;
  ProgressEvent e = std::move(state_->queue.front());
  state_->queue.pop_front();
  return e;
}

std::optional<ProgressEvent> ProgressReceiver::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  ProgressEvent e = std::move(state_->queue.front());
  state_->queue.pop_front();
  return e;
}

std::optional<ProgressEvent> ProgressReceiver::recv_for(std::chrono::nanoseconds timeout) {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, timeout,
                         [&] { return !state_->queue.empty() || state_->senders_gone; });
  if (state_->queue.empty()) return std::nullopt;
  ProgressEvent e = std::move(state_->queue.front());
  state_->queue.pop_front();
  return e;
}

bool ProgressReceiver::closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->queue.empty() && state_->senders_gone;
}

ProgressChannel make_progress_channel() {
  auto state = std::make_shared<detail::ProgressChannelState>();
  ProgressChannel ch;
  ch.sender.group_ = std::make_shared<detail::ProgressSenderGroup>();
  ch.sender.group_->state = state;
  ch.receiver.state_ = std::move(state);
  return ch;
}

void emit_stage(const ProgressSender& sender, std::string_view label) {
  sender.send(event::Stage{std::string(label)});
  sender.send(event::Log{std::string(label)});
}

void emit_stage_text(const ProgressSender& sender, std::string text) {
  sender.send(event::Stage{text});
  sender.send(event::Log{std::move(text)});
}

void CancelFlag::set() const {
  state_->flag.store(true);
  std::lock_guard lock(state_->mutex);
  if (state_->wake.valid()) platform::wake_fd_signal(state_->wake.get());
}

int CancelFlag::wake_fd() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->wake_tried) {
    state_->wake_tried = true;
    const int fd = platform::make_wake_fd();
    if (fd >= 0) {
      state_->wake.reset(fd);
      // Set before the descriptor existed: readable from the start.
      if (state_->flag.load()) platform::wake_fd_signal(fd);
    }
  }
  return state_->wake.get();
}

// ---------------------------------------------------------------------------
// Progress lines

std::optional<float> parse_ffmpeg_progress_line(std::string_view line, double duration) {
  constexpr std::string_view kPrefix = "out_time_us=";
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  auto value = text::parse_decimal(line.substr(kPrefix.size()));
  if (!value || !std::isfinite(*value) || !(duration > 0.0)) return std::nullopt;
  double fraction = std::clamp(*value / 1'000'000.0 / duration, 0.0, 0.999);
  return static_cast<float>(fraction);
}

std::optional<float> parse_download_progress_line(std::string_view line) {
  constexpr std::string_view kPrefix = "VELK_DOWNLOAD ";
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  std::string_view rest = text::trim(line.substr(kPrefix.size()));
  while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
  auto value = text::parse_decimal_f32(rest);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value / 100.0f, 0.0f, 0.999f);
}

// ---------------------------------------------------------------------------
// Tool runs
//
// Both runners read the child's two pipes and watch the child from the
// calling thread alone, with poll(2) on the pipes and the child's pidfd: a
// child that exits at once is noticed at once, nothing sleeps a whole poll
// interval, and no thread is started per call. The observable behaviour is
// that of one reader per stream running beside the wait loop.

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::ChildProcess;
using platform::ExitStatus;
using platform::UniqueFd;

// How often a run looks at its child and its cancel flag where the system
// cannot wake it for them (no pidfd, no eventfd).
constexpr auto kFallbackStep = std::chrono::milliseconds(10);
constexpr auto kStreamCeiling = std::chrono::seconds(86'400);
constexpr std::size_t kShortChunk = 65'536;
constexpr std::size_t kStreamChunk = 8192;
constexpr std::size_t kStdoutLineCap = 8'388'608;
constexpr std::size_t kStderrLineCap = 65'536;
constexpr std::size_t kStdoutKeepLimit = 8'388'607;  // buffer length + line length at most this
constexpr std::size_t kTailLines = 200;
constexpr std::size_t kTailBytes = 262'144;
// Once the child has ended, what it left in a pipe is at most one pipe
// buffer (1 MiB at the system's default maximum); more than this can only
// come from a process it left behind, which is not waited for.
constexpr std::size_t kDrainLimit = 4 * 1'048'576;

std::string program_text(const fs::path& program) { return text::lossy_utf8(program.string()); }

// One output stream of the child and what reads it. `Body::step(fd)` reads
// once and returns false when the stream is done (its end, its limit or a
// failure); `Body::finish()` closes an unfinished stream.
template <class Body>
struct Stream {
  UniqueFd fd;
  Body body;
  bool abnormal = false;  // the reader ended by an exception, as a crashed reader thread would

  bool open() const { return fd.valid(); }
  void service() {
    try {
      if (!body.step(fd.get())) fd.reset();
    } catch (...) {
      abnormal = true;
      fd.reset();
    }
  }
  // The child has been waited for: take what is left in the pipe, and end
  // the stream when nothing more is ready (a process the child left behind
  // may hold the pipe open for ever).
  void drain(ChildProcess& child) {
    const std::size_t start = body.bytes_read;
    while (open()) {
      auto ready = child.wait_output(fd.get(), -1, std::chrono::nanoseconds(0));
      if (!ready.out || body.bytes_read - start > kDrainLimit) {
        try {
          body.finish();
        } catch (...) {
          abnormal = true;
        }
        fd.reset();
        return;
      }
      service();
    }
  }
};

// run_tool's reader: the whole stream, but never more than `limit` + 1 bytes.
struct WholeReader {
  std::size_t limit;
  bool* limit_flag;
  std::string buffer;
  std::optional<std::string> error;
  std::size_t bytes_read = 0;

  std::size_t hold() const { return limit == SIZE_MAX ? limit : limit + 1; }
  bool step(int fd) {
    const std::size_t want = std::min(kShortChunk, hold() - buffer.size());
    const std::size_t old = buffer.size();
    buffer.resize(old + want);
    auto r = platform::read_pipe(fd, buffer.data() + old, want);
    buffer.resize(old + r.bytes);
    bytes_read += r.bytes;
    if (r.error != 0) {
      error = platform::os_error_text(r.error);
      return false;
    }
    if (r.bytes == 0 || buffer.size() >= hold()) {
      finish();
      return false;
    }
    return true;
  }
  void finish() {
    if (buffer.size() > limit) *limit_flag = true;
  }
};

// The streaming runner's line reader: CR or LF ends a line, empty lines are
// skipped, each line reaches `Handle` (with the reader's context) decoded
// lossily as UTF-8. A line longer than `line_cap` fails the reader, or,
// where `cuts` (the error log, whose lines are only shown), keeps its first
// `line_cap` bytes and the cut mark while the rest of it is read and
// dropped, so one overlong line neither grows the memory nor ends the run.
template <class Context, void (*Handle)(Context&, std::string)>
struct LineReader {
  std::size_t line_cap;
  bool cuts;
  bool* limit_flag;
  Context context;
  std::string line;
  std::optional<std::string> error;
  std::size_t bytes_read = 0;
  bool cut = false;  // the current line has lost its end

  bool step(int fd) {
    char chunk[kStreamChunk];
    auto r = platform::read_pipe(fd, chunk, sizeof chunk);
    bytes_read += r.bytes;
    if (r.error != 0) {
      *limit_flag = true;
      error = platform::os_error_text(r.error);
      return false;
    }
    if (r.bytes == 0) {
      finish();
      return false;
    }
    std::string_view data(chunk, r.bytes);
    while (!data.empty()) {
      const std::size_t end = data.find_first_of("\r\n");
      const std::string_view piece = data.substr(0, end);
      const std::size_t room = line_cap - line.size();
      if (piece.size() > room) {
        if (!cuts) {
          *limit_flag = true;
          error = std::string(process_text::kLineTooLong);
          return false;
        }
        cut = true;
      }
      line.append(piece.substr(0, room));
      if (end == std::string_view::npos) break;
      hand_over();
      data.remove_prefix(end + 1);
    }
    return true;
  }
  void hand_over() {
    if (cut) line.append(process_text::kLineCutMark);
    if (!line.empty()) Handle(context, text::lossy_utf8(line));
    line.clear();
    cut = false;
  }
  void finish() { hand_over(); }
};

// What standard-output lines feed: the progress duration, the sender and
// the kept lines.
struct StdoutContext {
  std::optional<double> duration;
  const ProgressSender* sender;
  std::string buffer;
};

// Sends the line's progress and keeps it while the buffer has room.
void handle_tool_stdout_line(StdoutContext& context, std::string line) {
  if (context.duration) {
    if (auto f = parse_ffmpeg_progress_line(line, *context.duration)) {
      context.sender->send(event::Progress{*f});
    }
  }
  if (auto f = parse_download_progress_line(line)) context.sender->send(event::Progress{*f});
  if (context.buffer.size() + line.size() <= kStdoutKeepLimit) {
    context.buffer.append(line);
    context.buffer.push_back('\n');
  }
}

// What standard-error lines feed: the sender and the last lines kept.
struct StderrContext {
  const ProgressSender* sender;
  std::deque<std::string> tail;
  std::size_t bytes = 0;

  std::string joined() const {
    std::string out;
    out.reserve(bytes + tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out.append(tail[i]);
    }
    return out;
  }
};

// Sends the line as Log and keeps it, pushing out the oldest lines beyond
// 200 lines or 256 KiB.
void handle_tool_stderr_line(StderrContext& context, std::string line) {
  auto& tail = context.tail;
  while (tail.size() >= kTailLines || (!tail.empty() && context.bytes + line.size() > kTailBytes)) {
    context.bytes -= tail.front().size();
    tail.pop_front();
  }
  context.sender->send(event::Log{line});
  context.bytes += line.size();
  tail.push_back(std::move(line));
}

using StdoutLineReader = LineReader<StdoutContext, handle_tool_stdout_line>;
using StderrLineReader = LineReader<StderrContext, handle_tool_stderr_line>;

// How the wait loop ended.
enum class LoopEnd { Exited, Stopped, QueryFailed };

struct LoopResult {
  LoopEnd end = LoopEnd::Exited;
  std::string query_error;  // the system's text when asking about the child failed
};

// The wait loop both runners share. Stops when cancelled (before the start
// and whenever the flag is set), when the limit flag is up or when
// `over_time(elapsed)` holds; leaves when the child has exited. Meanwhile it
// sleeps in poll(2) on the pipes, the child's pidfd and the cancel flag's
// wake-up descriptor, so it wakes at once for output, for the exit and for a
// cancel, and otherwise only at the time limit. Where the system gives no
// pidfd or no wake-up descriptor, it wakes every `fallback` as well.
template <class Out, class Err, class OverTime>
LoopResult wait_loop(ChildProcess& child, Out& out, Err& err, const CancelFlag& cancel,
                     const bool& limit_flag, std::chrono::nanoseconds fallback,
                     std::chrono::nanoseconds time_limit, OverTime over_time) {
  const auto start = Clock::now();
  if (cancel.is_set()) return {LoopEnd::Stopped, {}};
  const int wake = cancel.wake_fd();
  const bool stepwise = wake < 0 || !child.exit_wakes();
  // Asked of the system only when the pidfd said so (or without one), not
  // for every chunk of output.
  bool ask_exit = true;
  for (;;) {
    if (limit_flag) return {LoopEnd::Stopped, {}};
    const auto now = Clock::now();
    if (over_time(now - start)) return {LoopEnd::Stopped, {}};
    if (ask_exit) {
      auto exited = child.has_exited();
      if (!exited) return {LoopEnd::QueryFailed, std::move(exited).error()};
      if (*exited) return {};
    }
    // Never past the time limit, so it is met to the millisecond.
    auto wait = time_limit - (now - start);
    if (stepwise) wait = std::min<std::chrono::nanoseconds>(wait, fallback);
    auto ready = child.wait_output(out.open() ? out.fd.get() : -1, err.open() ? err.fd.get() : -1,
                                   wait, wake);
    if (ready.out && out.open()) out.service();
    if (ready.err && err.open()) err.service();
    ask_exit = stepwise || ready.exited;
    if (cancel.is_set()) return {LoopEnd::Stopped, {}};
  }
}

// Kills the child with its whole process group; every failure (also for a
// child that has already exited) is ignored.
void kill_child_quietly(ChildProcess& child) noexcept { child.kill_group(); }

// Every run ends with the child's whole process group, stopped or exited by
// itself, so nothing it started (a script's sleep, a downloader's encoder)
// keeps running or holds the pipes. The exited child is still unreaped here,
// so its group id cannot have been reused. What is meant to outlive a run
// (a file manager) is started with launch_detached in a session of its own.
// The readers then take what is left in the pipes and end.
std::optional<ExitStatus> finish_child(ChildProcess& child) {
  kill_child_quietly(child);
  return child.reap();
}

}  // namespace

Result<ToolOutput> run_tool(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const CancelFlag& cancel,
                            std::chrono::nanoseconds time_limit, std::size_t stdout_limit) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  auto spawned = platform::spawn_piped(program, args, {});
  if (!spawned) return fail(std::move(spawned).error());
  ChildProcess child = std::move(*spawned);
  bool limit_flag = false;
  Stream<WholeReader> out{child.take_stdout(), {stdout_limit, &limit_flag, {}, {}, 0}};
  Stream<WholeReader> err{child.take_stderr(), {kToolStderrLimit, &limit_flag, {}, {}, 0}};
  if (!out.open()) return fail(std::string(process_text::kStdoutPipeError));
  if (!err.open()) return fail(std::string(process_text::kStderrPipeError));

  LoopResult loop = wait_loop(child, out, err, cancel, limit_flag, kFallbackStep, time_limit,
                              [&](Clock::duration elapsed) { return elapsed >= time_limit; });
  std::optional<ExitStatus> status = finish_child(child);
  out.drain(child);
  err.drain(child);

  std::optional<std::string> loop_failure;
  if (loop.end == LoopEnd::QueryFailed) {
    loop_failure = std::move(loop.query_error);
  } else if (loop.end == LoopEnd::Stopped) {
    loop_failure = std::string(cancel.is_set() ? process_text::kCancelled
                               : limit_flag    ? process_text::kOutputTooLarge
                                               : process_text::kTimedOut);
  }

  if (out.abnormal) return fail(std::string(process_text::kStdoutReadFailed));
  if (out.body.error) return fail(std::move(*out.body.error));
  if (err.abnormal) return fail(std::string(process_text::kStderrReadFailed));
  if (err.body.error) return fail(std::move(*err.body.error));
  if (loop_failure) return fail(std::move(*loop_failure));

  ToolOutput output{std::move(out.body.buffer), std::move(err.body.buffer)};
  if (output.stdout_bytes.size() > stdout_limit || output.stderr_bytes.size() > kToolStderrLimit) {
    return fail(std::string(process_text::kOutputTooLarge));
  }
  // reap() fails only for a child that is no longer ours to wait for; there
  // is then no status to report.
  const ExitStatus st = status.value_or(ExitStatus{false, 0});
  if (st.success()) return output;
  return fail(std::string(process_text::kToolFailedPrefix) + platform::exit_status_text(st) +
              "): " + text::lossy_utf8(output.stderr_bytes));
}

Result<ToolOutput> run_tool_streaming(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, const ToolEnv& env,
                                      const CancelFlag& cancel, std::optional<double> duration,
                                      const ProgressSender& sender) {
  return detail::run_tool_streaming_with_ceiling(program, args, env, cancel, duration, sender,
                                                 kStreamCeiling);
}

Result<ToolOutput> detail::run_tool_streaming_with_ceiling(
    const std::filesystem::path& program, const std::vector<std::string>& args, const ToolEnv& env,
    const CancelFlag& cancel, std::optional<double> duration, const ProgressSender& sender,
    std::chrono::nanoseconds ceiling) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  auto spawned = platform::spawn_piped(program, args, env);
  if (!spawned) {
    return fail(program_text(program) + std::string(process_text::kStartFailedInfix) +
                std::move(spawned).error());
  }
  ChildProcess child = std::move(*spawned);
  bool limit_flag = false;
  Stream<StdoutLineReader> out{
      child.take_stdout(),
      {kStdoutLineCap, false, &limit_flag, {duration, &sender, {}}, {}, {}, 0}};
  Stream<StderrLineReader> err{child.take_stderr(),
                               {kStderrLineCap, true, &limit_flag, {&sender, {}, 0}, {}, {}, 0}};
  if (!out.open()) return fail(std::string(process_text::kStreamStdoutPipeError));
  if (!err.open()) return fail(std::string(process_text::kStreamStderrPipeError));

  LoopResult loop = wait_loop(child, out, err, cancel, limit_flag, kFallbackStep, ceiling,
                              [&](Clock::duration elapsed) { return elapsed > ceiling; });
  std::optional<ExitStatus> status = finish_child(child);
  out.drain(child);
  err.drain(child);

  if (loop.end == LoopEnd::QueryFailed) return fail(std::move(loop.query_error));
  if (loop.end == LoopEnd::Stopped) {
    return fail(std::string(cancel.is_set() ? process_text::kCancelled
                            : limit_flag    ? process_text::kReadFailedOrTooLarge
                                            : process_text::kJobTimedOut));
  }
  if (out.abnormal) return fail(std::string(process_text::kStdoutReaderFailed));
  if (out.body.error) return fail(std::move(*out.body.error));
  if (err.abnormal) return fail(std::string(process_text::kStderrReaderFailed));
  if (err.body.error) return fail(std::move(*err.body.error));

  const ExitStatus st = status.value_or(ExitStatus{false, 0});
  if (!st.success()) {
    return fail(program_text(program) + std::string(process_text::kJobFailedInfix) +
                platform::exit_status_text(st) + "): " + err.body.context.joined());
  }
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  return ToolOutput{std::move(out.body.context.buffer), err.body.context.joined()};
}

Result<void> launch_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args) {
  return platform::spawn_detached(program, args);
}

// ---------------------------------------------------------------------------
// PipedChild

namespace detail {
struct PipedChildState {
  std::mutex mutex;
  std::condition_variable started_cv;
  bool started = false;
  std::optional<std::string> start_error;
  platform::UniqueFd out;
  // Touched by the keeper; the owner only calls kill_group on it, under the
  // mutex and only while `exit` is unset (the reap sets it under the mutex).
  platform::ChildProcess child;
  std::optional<ChildExit> exit;
};
}  // namespace detail

namespace {

void keep_piped_child(const std::shared_ptr<detail::PipedChildState>& state,
                      const std::filesystem::path& program, const std::vector<std::string>& args) {
  Result<platform::ChildProcess> spawned = platform::spawn_piped(program, args, {});
  platform::UniqueFd err;
  {
    std::lock_guard lock(state->mutex);
    if (spawned) {
      state->child = std::move(*spawned);
      state->out = state->child.take_stdout();
      err = state->child.take_stderr();
    } else {
      state->start_error = spawned.error();
    }
    state->started = true;
  }
  state->started_cv.notify_all();
  if (!spawned) return;
  platform::ChildProcess& child = state->child;
  constexpr auto kLongWait = std::chrono::hours(1);
  char discard[4096];
  while (err.valid()) {
    platform::ChildProcess::Ready ready = child.wait_output(-1, err.get(), kLongWait);
    if (ready.err) {
      if (platform::read_pipe(err.get(), discard, sizeof discard).bytes == 0) err.reset();
    } else if (ready.exited) {
      break;
    }
  }
  for (;;) {
    Result<bool> exited = child.has_exited();
    if (!exited || *exited) break;
    child.wait_exit_for(kLongWait);
  }
  std::lock_guard lock(state->mutex);
  // Whatever the child left in its group goes with it, while the group id is
  // still reserved by the unreaped child.
  child.kill_group();
  std::optional<platform::ExitStatus> status = child.reap();
  // A status that cannot be had (the wait failed) is not a failure of the child.
  state->exit = status ? ChildExit{status->success(), platform::exit_status_text(*status)}
                       : ChildExit{true, ""};
}

}  // namespace

PipedChild& PipedChild::operator=(PipedChild&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    keeper_ = std::move(other.keeper_);
  }
  return *this;
}

PipedChild::~PipedChild() { stop(); }

platform::UniqueFd PipedChild::take_stdout() {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return std::move(state_->out);
}

std::optional<ChildExit> PipedChild::exit() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->exit;
}

void PipedChild::kill() noexcept {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (!state_->exit) state_->child.kill_group();
}

void PipedChild::stop() noexcept {
  kill();
  if (keeper_.joinable()) keeper_.join();
}

Result<PipedChild> start_piped_child(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
  auto state = std::make_shared<detail::PipedChildState>();
  PipedChild child;
  try {
    child.keeper_ = std::thread(keep_piped_child, state, program, args);
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  child.state_ = state;
  std::unique_lock lock(state->mutex);
  state->started_cv.wait(lock, [&] { return state->started; });
  if (state->start_error) {
    std::string error = *state->start_error;
    lock.unlock();
    child.keeper_.join();
    child.state_.reset();
    return fail(std::move(error));
  }
  return child;
}

}  // namespace velk
