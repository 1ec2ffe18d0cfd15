#include "process.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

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

// Placeholders until the runners land; they keep the module linkable.
std::optional<float> parse_ffmpeg_progress_line(std::string_view, double) { return std::nullopt; }
std::optional<float> parse_download_progress_line(std::string_view) { return std::nullopt; }

Result<ToolOutput> run_tool(const std::filesystem::path&, const std::vector<std::string>&,
                            const CancelFlag& cancel, std::chrono::nanoseconds, std::size_t) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  return fail("run_tool: not built yet");
}

Result<ToolOutput> run_tool_streaming(const std::filesystem::path&,
                                      const std::vector<std::string>&, const ToolEnv&,
                                      const CancelFlag& cancel, std::optional<double>,
                                      const ProgressSender&) {
  if (cancel.is_set()) return fail(std::string(process_text::kCancelled));
  return fail("run_tool_streaming: not built yet");
}

}  // namespace velk
