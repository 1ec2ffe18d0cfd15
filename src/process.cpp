/*
 * Runs external programs with their output captured, and carries progress events from working
 * threads to a receiver. Both runners take the same course: spawn a child with two pipes, give
 * each pipe a reader thread, poll the child until it exits or must be stopped, reap it, tell the
 * readers to stop, join them, and then settle on one result. Readers raise a shared atomic flag
 * that the polling loop watches. One runner returns raw bytes; the other splits lines, sends
 * events as they arrive and keeps a bounded amount of text.
 */
#include "process.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform_process.hpp"
#include "text.hpp"

namespace velk {

namespace detail {

// The mutex guards the queue and both flags. Each flag changes once, when its side of the channel
// goes away, and is not set back.
struct ProgressChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<ProgressEvent> queue;
  bool receiver_alive = true;
  // Events queued before this was set can still be received.
  bool senders_gone = false;
};

// Shared by every copy of one channel's sender; its destruction (the last
// copy gone) closes the channel.
struct ProgressSenderGroup {
  std::shared_ptr<ProgressChannelState> state;
  // The flag is set under the mutex so that a receiver between testing its condition and falling
  // asleep cannot miss the change.
  ~ProgressSenderGroup() {
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
    }
    state->ready.notify_all();
  }
};

}  // namespace detail

// A sender without a group drops the event, so ProgressSender{} serves callers that want no
// progress. The queue has no size limit, so sending does not wait for the receiver to catch up.
void ProgressSender::send(ProgressEvent event) const {
  if (!group_) return;
  auto& st = *group_->state;
  {
    std::lock_guard lock(st.mutex);
    if (!st.receiver_alive) return;
    st.queue.push_back(std::move(event));
  }
  // Notifying after the unlock lets the woken receiver take the mutex without waiting for this
  // thread.
  st.ready.notify_one();
}

// The old state moves into a local whose destructor marks the old channel's receiver as gone and
// empties its queue. Overwriting state_ directly would skip that, and senders would go on queueing
// events that nobody reads.
ProgressReceiver& ProgressReceiver::operator=(ProgressReceiver&& other) noexcept {
  if (this != &other) {
    ProgressReceiver old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

ProgressReceiver::~ProgressReceiver() {
  if (!state_) return;
  // Declared before the lock and therefore destroyed after it, so the discarded events are freed
  // once the mutex is released.
  std::deque<ProgressEvent> dropped;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  dropped.swap(state_->queue);
}

// Blocks until an event is queued or the last sender is gone. The queue is looked at first after
// waking, so everything sent before the close is delivered before nullopt appears.
std::optional<ProgressEvent> ProgressReceiver::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders_gone; });
  if (state_->queue.empty()) return std::nullopt;
  ProgressEvent e = std::move(state_->queue.front());
  state_->queue.pop_front();
  return e;
}

// nullopt means either nothing queued yet or a closed channel; closed() tells the two apart.
std::optional<ProgressEvent> ProgressReceiver::try_recv() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  ProgressEvent e = std::move(state_->queue.front());
  state_->queue.pop_front();
  return e;
}

// As with try_recv, nullopt alone does not show whether the time ran out or the channel closed.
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

// Turns true only once the queue is drained as well, so a loop that ends on it loses no event. A
// receiver without a state counts as closed.
bool ProgressReceiver::closed() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->queue.empty() && state_->senders_gone;
}

// The group and the receiver each own the state, and the state points back at neither. Dropping
// the last sender copy therefore destroys the group, which closes the channel even while the
// receiver lives on.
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

// ---------------------------------------------------------------------------
// Progress lines

std::optional<float> parse_ffmpeg_progress_line(std::string_view line, double duration) {
  // The value is in microseconds: "out_time_us=5000000" with a duration of 20 seconds gives 0.25.
  constexpr std::string_view kPrefix = "out_time_us=";
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  auto value = text::parse_decimal(line.substr(kPrefix.size()));
  // Written as a negated comparison so that a NaN duration is refused along with zero and negative
  // ones before the division.
  if (!value || !std::isfinite(*value) || !(duration > 0.0)) return std::nullopt;
  // The ceiling of 0.999 keeps a progress line from reporting completion, which only the exit
  // status decides. Negative times become 0.
  double fraction = std::clamp(*value / 1'000'000.0 / duration, 0.0, 0.999);
  return static_cast<float>(fraction);
}

std::optional<float> parse_download_progress_line(std::string_view line) {
  constexpr std::string_view kPrefix = "VELK_DOWNLOAD ";
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  // "VELK_DOWNLOAD  42.5%" is trimmed, loses its percent sign and ends as 0.425.
  std::string_view rest = text::trim(line.substr(kPrefix.size()));
  while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
  auto value = text::parse_decimal_f32(rest);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::clamp(*value / 100.0f, 0.0f, 0.999f);
}

// ---------------------------------------------------------------------------
// Tool runs

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::ChildProcess;
using platform::ExitStatus;
using platform::PipeStop;
using platform::UniqueFd;

// The poll intervals bound how late a cancel or a raised limit flag is noticed, as the wait is cut
// short only by the child's exit.
constexpr auto kShortPoll = std::chrono::milliseconds(10);
constexpr auto kStreamPoll = std::chrono::milliseconds(30);
// 24 hours, for streaming runs, whose callers pass no time limit.
constexpr auto kStreamCeiling = std::chrono::seconds(86'400);
constexpr std::size_t kStreamChunk = 8192;
constexpr std::size_t kStdoutLineCap = 8'388'608;
constexpr std::size_t kStderrLineCap = 65'536;
// The line feed added after each line is not in this sum, so the buffer reaches 8,388,608 bytes at
// most.
constexpr std::size_t kStdoutKeepLimit = 8'388'607;  // buffer length + line length at most this
// The line and byte limits apply together; whichever is reached first pushes out the oldest lines.
constexpr std::size_t kTailLines = 200;
constexpr std::size_t kTailBytes = 262'144;

// What a reader thread hands back through its join. `finished` stays false
// when the body ended by an exception (the thread "ended abnormally").
struct ReaderOutcome {
  bool finished = false;
  Result<std::string> result;
};

// A reader thread that records its outcome; joined by its destructor at the
// latest, so no path leaves a thread running.
class ReaderThread {
 public:
  // Returns false when the thread cannot be created. The body runs inside a catch-all because an
  // exception leaving a thread function ends the whole process. The thread writes through this, so
  // the object must stay in place until joined; the join also makes outcome_ readable without a
  // lock.
  template <class Body>
  bool start(Body body) {
    try {
      thread_ = std::thread([this, body = std::move(body)]() mutable {
        try {
          outcome_.result = body();
          outcome_.finished = true;
        } catch (...) {
          outcome_.finished = false;
        }
      });
      return true;
    } catch (...) {
      return false;
    }
  }
  // May be called again: a second call finds nothing to join and returns the same outcome. The
  // result stays owned here, and callers move it out through the reference.
  ReaderOutcome& join() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }
  ~ReaderThread() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  ReaderOutcome outcome_;
};

std::string program_text(const fs::path& program) { return text::lossy_utf8(program.string()); }

// Why the wait loop stopped the child.
enum class StopReason { None, Stopped, QueryFailed };

// None means the child exited by itself. Stopped does not say why; the runners work that out from
// the cancel flag, then the limit flag, and otherwise take it as a timeout.
struct WaitResult {
  StopReason reason = StopReason::None;
  std::string query_error;  // the system's text when asking about the child failed
};

// The wait loop both runners share: stop at once when cancelled; otherwise
// poll the child every `interval` (waking early when it exits) until it has
// exited, the limit flag is up, `over_time(elapsed)` holds, or cancel is set.
template <class OverTime>
WaitResult wait_for_child(ChildProcess& child, const CancelFlag& cancel,
                          const std::atomic<bool>& limit_flag, std::chrono::nanoseconds interval,
                          std::chrono::nanoseconds time_limit, OverTime over_time) {
  const auto start = Clock::now();
  if (cancel.is_set()) return {StopReason::Stopped, {}};
  for (;;) {
    // The limit flag and the clock are tested before the child's exit, so a child that has just
    // exited still counts as stopped when its output was too large or its time was up.
    if (limit_flag.load()) return {StopReason::Stopped, {}};
    const auto elapsed = Clock::now() - start;
    if (over_time(elapsed)) return {StopReason::Stopped, {}};
    auto exited = child.has_exited();
    // The outer test asks whether the query worked, the inner value whether the child has exited.
    if (!exited) return {StopReason::QueryFailed, std::move(exited).error()};
    if (*exited) return {};
    // Sleep at most to the time limit, so it is met to the millisecond.
    auto left = time_limit - elapsed;
    // With 4 ms left and a 10 ms interval the wait is 4 ms. A spent limit has already returned
    // above, so the remaining time is not negative.
    child.wait_exit_for(left < interval ? left : interval);
    // Tested straight after the wait, so a cancel wins over an exit within the same interval.
    if (cancel.is_set()) return {StopReason::Stopped, {}};
  }
}

// run_tool's reader: the whole stream, but never more than `limit` + 1 bytes.
Result<std::string> tool_pipe_reader(UniqueFd pipe, const PipeStop& stop, std::size_t limit,
                                     std::atomic<bool>& limit_flag) {
  // The extra byte tells output of exactly the limit from output beyond it: with a limit of 10,
  // ten bytes pass and an eleventh raises the flag. SIZE_MAX is kept as it is because adding 1
  // would wrap to 0.
  const std::size_t hold = limit == SIZE_MAX ? limit : limit + 1;
  std::string buffer;
  constexpr std::size_t kChunk = 65'536;
  for (;;) {
    if (buffer.size() >= hold) break;
    const std::size_t want = std::min(kChunk, hold - buffer.size());
    const std::size_t old = buffer.size();
    // Grows the buffer, reads straight into the new part, then shrinks it to what arrived, which
    // avoids a second copy.
    buffer.resize(old + want);
    auto r = platform::read_pipe(pipe.get(), stop, buffer.data() + old, want);
    buffer.resize(old + r.bytes);
    // The limit flag stays down here; run_tool takes the error from the joined outcome.
    if (r.error != 0) return fail(platform::os_error_text(r.error));
    if (r.bytes == 0) break;
  }
  if (buffer.size() > limit) limit_flag.store(true);
  return buffer;
}

// The streaming runner's line reader: CR or LF ends a line, empty lines are
// skipped, each line reaches `handler` decoded lossily as UTF-8.
template <class Handler>
Result<void> read_lines(UniqueFd pipe, const PipeStop& stop, std::size_t line_cap,
                        std::atomic<bool>& limit_flag, Handler&& handler) {
  char chunk[kStreamChunk];
  // Lives across reads, so a line split between two chunks is put together again before the
  // handler sees it.
  std::string line;
  for (;;) {
    auto r = platform::read_pipe(pipe.get(), stop, chunk, sizeof chunk);
    if (r.error != 0) {
      // Raised for a read error too, so the wait loop stops the child instead of letting it run on
      // with nobody emptying its pipe.
      limit_flag.store(true);
      return fail(platform::os_error_text(r.error));
    }
    if (r.bytes == 0) break;
    std::string_view data(chunk, r.bytes);
    while (!data.empty()) {
      const std::size_t end = data.find_first_of("\r\n");
      const std::string_view piece = data.substr(0, end);
      // Checked before the append, so the kept line stays within the cap. A line of exactly
      // line_cap bytes is accepted.
      if (line.size() + piece.size() > line_cap) {
        limit_flag.store(true);
        return fail(std::string(process_text::kLineTooLong));
      }
      line.append(piece);
      if (end == std::string_view::npos) break;
      // CR LF counts as two line ends, and the empty line between them is dropped here. A lone CR
      // also ends a line, so progress text redrawn in place arrives piece by piece.
      if (!line.empty()) handler(text::lossy_utf8(line));
      line.clear();
      data.remove_prefix(end + 1);
    }
  }
  // Output that ends without a line break still delivers its last line.
  if (!line.empty()) handler(text::lossy_utf8(line));
  return ok();
}

// Keeps standard-output lines (up to the buffer limit) and sends progress.
struct StdoutLines {
  // Without a duration, out_time_us lines give no progress event; download lines still do.
  std::optional<double> duration;
  ProgressSender sender;
  std::string buffer;

  void operator()(std::string line) {
    if (duration) {
      if (auto f = parse_ffmpeg_progress_line(line, *duration)) sender.send(event::Progress{*f});
    }
    if (auto f = parse_download_progress_line(line)) sender.send(event::Progress{*f});
    // A line that does not fit is left out whole without failing the run, and a shorter one after
    // it may still be kept. Progress has been sent by then either way.
    if (buffer.size() + line.size() <= kStdoutKeepLimit) {
      buffer.append(line);
      buffer.push_back('\n');
    }
  }
};

// Sends every standard-error line as Log and keeps the last ones.
struct StderrTail {
  ProgressSender sender;
  std::deque<std::string> tail;
  std::size_t bytes = 0;

  void operator()(std::string line) {
    // Makes room before adding: with 200 lines held, the oldest goes first. The empty test keeps
    // front() off an empty deque when one line alone exceeds the byte limit.
    while (tail.size() >= kTailLines || (!tail.empty() && bytes + line.size() > kTailBytes)) {
      bytes -= tail.front().size();
      tail.pop_front();
    }
    // Sent as a copy before the line is moved into the tail.
    sender.send(event::Log{line});
    bytes += line.size();
    tail.push_back(std::move(line));
  }

  // Puts line feeds between the lines but none at the end; the reserve allows one spare byte per
  // line for them.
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

}  // namespace

// Returns only after the child is reaped and started readers are joined. Success needs a
// successful exit and both streams read completely within their limits; a failed exit carries the
// whole standard-error text in its message.
Result<ToolOutput> run_tool(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const CancelFlag& cancel,
                            std::chrono::nanoseconds time_limit, std::size_t stdout_limit) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  auto spawned = platform::spawn_piped(program, args, {});
  if (!spawned) return fail(std::move(spawned).error());
  ChildProcess child = std::move(*spawned);
  UniqueFd out_pipe = child.take_stdout();
  UniqueFd err_pipe = child.take_stderr();
  if (!out_pipe.valid()) return fail(std::string(process_text::kStdoutPipeError));
  if (!err_pipe.valid()) return fail(std::string(process_text::kStderrPipeError));

  // The readers refer to the flag and to stop, so both are declared before them: locals are
  // destroyed in reverse order, which joins the threads first.
  std::atomic<bool> limit_flag{false};
  PipeStop stop;
  ReaderThread out_reader, err_reader;
  // Declared after the readers: on every way out the child and its group
  // are gone (reaped) and the readers told to stop before they are joined.
  struct Finish {
    ChildProcess& child;
    PipeStop& stop;
    // On the normal path the body has already made both calls, so they run a second time here and
    // must stay repeatable.
    ~Finish() {
      child.reap();
      stop.raise();
    }
  } finish{child, stop};

  // The second reader is not started when the first fails. Each closure takes its pipe by move, so
  // the descriptor belongs to the reading thread.
  const bool started =
      out_reader.start([&, p = std::move(out_pipe)]() mutable {
        return tool_pipe_reader(std::move(p), stop, stdout_limit, limit_flag);
      }) &&
      err_reader.start([&, p = std::move(err_pipe)]() mutable {
        return tool_pipe_reader(std::move(p), stop, kToolStderrLimit, limit_flag);
      });
  // The child is ended and stop raised before the join, as a running reader could otherwise keep
  // waiting for output. An unfinished first reader puts the blame on standard output; a finished
  // one means the second did not start.
  if (!started) {
    child.reap();
    stop.raise();
    const bool out_ok = out_reader.join().finished;
    return fail(std::string(out_ok ? process_text::kStderrReadFailed
                                   : process_text::kStdoutReadFailed));
  }

  // A time limit of zero stops the child at the first check, because an elapsed time of 0 already
  // meets it.
  WaitResult waited =
      wait_for_child(child, cancel, limit_flag, kShortPoll, time_limit,
                     [&](Clock::duration elapsed) { return elapsed >= time_limit; });
  std::optional<ExitStatus> status = child.reap();
  stop.raise();

  // Held back until the readers are joined, since their failures are reported ahead of it below.
  std::optional<std::string> loop_failure;
  if (waited.reason == StopReason::QueryFailed) {
    loop_failure = std::move(waited.query_error);
  } else if (waited.reason == StopReason::Stopped) {
    // Several causes can hold at once; cancellation is named first, then size, and time only when
    // neither applies.
    loop_failure = std::string(cancel.is_set()      ? process_text::kCancelled
                               : limit_flag.load() ? process_text::kOutputTooLarge
                                                   : process_text::kTimedOut);
  }

  ReaderOutcome& out = out_reader.join();
  ReaderOutcome& err = err_reader.join();
  // Standard output's failure comes before standard error's, and both come before a cancel or
  // timeout noted by the loop.
  if (!out.finished) return fail(std::string(process_text::kStdoutReadFailed));
  if (!out.result) return fail(std::move(out.result).error());
  if (!err.finished) return fail(std::string(process_text::kStderrReadFailed));
  if (!err.result) return fail(std::move(err.result).error());
  if (loop_failure) return fail(std::move(*loop_failure));

  ToolOutput output{std::move(*out.result), std::move(*err.result)};
  // The child may exit before the loop sees the limit flag, so the sizes are checked again.
  // Without this, a run could succeed with output cut at one byte over the limit.
  if (output.stdout_bytes.size() > stdout_limit || output.stderr_bytes.size() > kToolStderrLimit) {
    return fail(std::string(process_text::kOutputTooLarge));
  }
  // reap() only fails when the child is no longer ours; nothing can be said of it.
  const ExitStatus st = status.value_or(ExitStatus{false, 0});
  if (st.success()) return output;
  return fail(std::string(process_text::kToolFailedPrefix) + platform::exit_status_text(st) +
              "): " + text::lossy_utf8(output.stderr_bytes));
}

// Fixes the ceiling; the function below does the work and takes it as a parameter.
Result<ToolOutput> run_tool_streaming(const std::filesystem::path& program,
                                      const std::vector<std::string>& args, const ToolEnv& env,
                                      const CancelFlag& cancel, std::optional<double> duration,
                                      const ProgressSender& sender) {
  return detail::run_tool_streaming_with_ceiling(program, args, env, cancel, duration, sender,
                                                 kStreamCeiling);
}

// Events go out while the child runs, and the returned text is a bounded extract: the
// standard-output lines that fit and the tail of standard error. Too much text overall is
// tolerated, but a single line over its cap fails the run.
Result<ToolOutput> detail::run_tool_streaming_with_ceiling(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const ToolEnv& env, const CancelFlag& cancel, std::optional<double> duration,
    const ProgressSender& sender, std::chrono::nanoseconds ceiling) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  auto spawned = platform::spawn_piped(program, args, env);
  if (!spawned) {
    // Names the program, unlike run_tool, which passes on the spawn error alone.
    return fail(program_text(program) + std::string(process_text::kStartFailedInfix) +
                std::move(spawned).error());
  }
  ChildProcess child = std::move(*spawned);
  UniqueFd out_pipe = child.take_stdout();
  UniqueFd err_pipe = child.take_stderr();
  if (!out_pipe.valid()) return fail(std::string(process_text::kStreamStdoutPipeError));
  if (!err_pipe.valid()) return fail(std::string(process_text::kStreamStderrPipeError));

  std::atomic<bool> limit_flag{false};
  PipeStop stop;
  ReaderThread out_reader, err_reader;
  struct Finish {
    ChildProcess& child;
    PipeStop& stop;
    ~Finish() {
      child.reap();
      stop.raise();
    }
  } finish{child, stop};

  const bool started =
      out_reader.start([&, p = std::move(out_pipe),
                        lines = StdoutLines{duration, sender, {}}]() mutable -> Result<std::string> {
        // The handler is taken by reference, so the buffer filled during reading is the one moved
        // out below.
        auto r = read_lines(std::move(p), stop, kStdoutLineCap, limit_flag, lines);
        // Releases this thread's sender copy once reading is over, so that it does not hold the
        // channel open any longer.
        lines.sender = ProgressSender{};
        if (!r) return fail(std::move(r).error());
        return std::move(lines.buffer);
      }) &&
      err_reader.start([&, p = std::move(err_pipe),
                        tail = StderrTail{sender, {}, 0}]() mutable -> Result<std::string> {
        auto r = read_lines(std::move(p), stop, kStderrLineCap, limit_flag, tail);
        tail.sender = ProgressSender{};
        if (!r) return fail(std::move(r).error());
        return tail.joined();
      });
  if (!started) {
    child.reap();
    stop.raise();
    const bool out_ok = out_reader.join().finished;
    return fail(std::string(out_ok ? process_text::kStderrReaderFailed
                                   : process_text::kStdoutReaderFailed));
  }

  WaitResult waited =
      wait_for_child(child, cancel, limit_flag, kStreamPoll, ceiling,
                     [&](Clock::duration elapsed) { return elapsed > ceiling; });
  // Reaping and raising stop come before the joins, which could otherwise wait on a reader whose
  // pipe is still open.
  std::optional<ExitStatus> status = child.reap();
  stop.raise();

  std::optional<std::string> loop_failure;
  if (waited.reason == StopReason::QueryFailed) {
    loop_failure = std::move(waited.query_error);
  } else if (waited.reason == StopReason::Stopped) {
    loop_failure = std::string(cancel.is_set()      ? process_text::kCancelled
                               : limit_flag.load() ? process_text::kReadFailedOrTooLarge
                                                   : process_text::kJobTimedOut);
  }

  ReaderOutcome& out = out_reader.join();
  ReaderOutcome& err = err_reader.join();
  // An outcome left by an exception holds no usable result, so it is turned into an error before
  // the results are examined.
  if (!out.finished) out.result = fail(std::string(process_text::kStdoutReaderFailed));
  if (!err.finished) err.result = fail(std::string(process_text::kStderrReaderFailed));
  // Reported ahead of the readers' errors, the reverse of run_tool. read_lines raises the limit
  // flag for its own failures, so these usually appear under the loop's combined message; a
  // reader's own text shows when the child exited before the flag was seen.
  if (loop_failure) return fail(std::move(*loop_failure));
  if (!out.result) return fail(std::move(out.result).error());
  if (!err.result) return fail(std::move(err.result).error());

  const ExitStatus st = status.value_or(ExitStatus{false, 0});
  if (!st.success()) {
    // The error result was handled above, so the tail can be read here; it gives the message the
    // last lines the program printed.
    return fail(program_text(program) + std::string(process_text::kJobFailedInfix) +
                platform::exit_status_text(st) + "): " + *err.result);
  }
  // Catches a cancel raised after the wait loop's last look. It overrides a success, but a failed
  // exit has already been reported as such.
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  return ToolOutput{std::move(*out.result), std::move(*err.result)};
}

}  // namespace velk
