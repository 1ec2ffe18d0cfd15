#pragma once
// Background work of the desktop: the one unbounded channel from every worker
// thread to the GUI thread, the events it carries, the handle kept per kind of
// work, and the start of a worker thread.
//
// Threads: any number of threads send on copies of a ChannelSender; one thread
// (the GUI thread) owns the ChannelReceiver. Nothing here waits: a send never
// blocks and try_recv returns at once.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "engine/ocio.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scenes.hpp"
#include "engine/tool_health.hpp"
#include "previews/edit_reference.hpp"
#include "shell/shell_types.hpp"
#include "updates/error_report.hpp"
#include "updates/update_cache.hpp"
#include "updates/update_check.hpp"
#include "updates/update_records.hpp"

namespace velk::shell {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// An unbounded first-in-first-out channel with many senders and one receiver.
// Events of one sender arrive in the order sent. The channel is closed once
// every sender copy is gone and nothing is queued; a send after the receiver
// is gone fails (returns false) without effect.

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  ChannelSender(const ChannelSender& other) : core_(other.core_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept : core_(std::move(other.core_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~ChannelSender() { reset(); }

  // Queues `value`; false when the receiver is gone or this sender is empty.
  bool send(T value) const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return false;
    core_->queue.push_back(std::move(value));
    return true;
  }
  // Drops this copy (the channel closes after the last one).
  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      --core_->senders;
    }
    core_.reset();
  }
  bool connected() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    release();
    core_ = std::move(other.core_);
    local_ = std::move(other.local_);
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { release(); }

  // The next event, or nothing when none is queued right now. Never waits.
  std::optional<T> try_recv() {
    if (local_.empty()) {
      if (!core_) return std::nullopt;
      // One lock moves everything queued; the events are then taken without it.
      std::lock_guard lock(core_->mutex);
      local_.swap(core_->queue);
    }
    if (local_.empty()) return std::nullopt;
    T value = std::move(local_.front());
    local_.pop_front();
    return value;
  }
  // True when nothing is queued and no sender copy is left.
  bool closed() const {
    if (!local_.empty()) return false;
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return core_->queue.empty() && core_->senders == 0;
  }
  // The number of live sender copies.
  std::size_t sender_count() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->senders;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  void release() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    local_.clear();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
  std::deque<T> local_;
};

// A new open channel with one sender.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

// ---------------------------------------------------------------------------
// Results carried by the events.

// A thumbnail with its caption and, for media files, the probe's result.
struct Thumbnail {
  std::string caption;
  std::optional<ImageHandle> image;
  std::optional<MediaInfo> info;
  // Library entries: the file existed when the entry was made.
  bool exists = true;
};

// The IN/OUT frame pair asked for, and the two frames.
struct RangeRequest {
  fs::path path;
  double in_seconds = 0;
  double out_seconds = 0;
  bool operator==(const RangeRequest&) const = default;
};
struct RangeFrames {
  ImageHandle in_frame;
  ImageHandle out_frame;
};

// The 20 kinds, in their fixed order.
namespace bg {
struct InputThumbnailReady {
  fs::path path;
  Result<Thumbnail> result;
  std::uint64_t batch = 0;
};
struct FeedbackSent {
  Result<updates::ErrorReportReceipt> result;
  std::uint64_t job_id = 0;
};
struct UpdateCacheCleaned {
  Result<updates::CleanupReport> result;
  std::uint64_t job_id = 0;
};
struct UpdatePrepared {
  Result<std::string> result;
  std::uint64_t job_id = 0;
};
struct UpdateDownloaded {
  Result<updates::Prepared> result;
  std::uint64_t job_id = 0;
};
struct UpdateProgress {
  std::string label;
  float fraction = 0;
  std::uint64_t job_id = 0;
};
struct UpdateChecked {
  Result<updates::UpdateStatus> result;
  std::uint64_t job_id = 0;
};
struct ToolRepairFinished {
  Result<std::string> result;
  std::uint64_t job_id = 0;
};
struct ToolRepairProgress {
  std::string label;
  std::uint64_t job_id = 0;
};
struct ToolCheckFinished {
  Result<std::vector<tools::Health>> result;
  std::uint64_t job_id = 0;
};
struct LibraryThumbnailReady {
  fs::path path;
  bool exists = false;
  Result<Thumbnail> result;
};
struct RangeFramesReady {
  RangeRequest request;
  Result<RangeFrames> result;
};
// A reference fetched for editing, with the link it was fetched for.
struct ReferenceFetched {
  Result<previews::EditReference> result;
  std::string link;
};
// The editing assets of the input at `path`.
struct EditAssetsReady {
  fs::path path;
  Result<previews::EditAssets> result;
};
struct InputProbed {
  fs::path path;
  Result<MediaInfo> result;
  std::uint64_t probe_id = 0;
};
struct ScrubFrameReady {
  Result<ImageHandle> result;
  std::uint64_t request_id = 0;
};
struct ScrubTileReady {
  ImageHandle image;
  double time = 0;
  std::uint64_t request_id = 0;
};
struct Job {
  ProgressEvent event;
};
struct SceneAnalysisFinished {
  Result<std::vector<Scene>> result;
};
// What the boot's tool search found.
struct ToolsFound {
  Result<tools::ToolPaths> result;
};
}  // namespace bg

using BackgroundEvent =
    std::variant<bg::InputThumbnailReady, bg::FeedbackSent, bg::UpdateCacheCleaned,
                 bg::UpdatePrepared, bg::UpdateDownloaded, bg::UpdateProgress, bg::UpdateChecked,
                 bg::ToolRepairFinished, bg::ToolRepairProgress, bg::ToolCheckFinished,
                 bg::LibraryThumbnailReady, bg::RangeFramesReady, bg::ReferenceFetched,
                 bg::EditAssetsReady, bg::InputProbed, bg::ScrubFrameReady, bg::ScrubTileReady,
                 bg::Job, bg::SceneAnalysisFinished, bg::ToolsFound>;
inline constexpr std::size_t kBackgroundEventKinds = 20;
static_assert(std::variant_size_v<BackgroundEvent> == kBackgroundEventKinds);
static_assert(std::is_same_v<std::variant_alternative_t<17, BackgroundEvent>, bg::Job>);

using BgSender = ChannelSender<BackgroundEvent>;
using BgReceiver = ChannelReceiver<BackgroundEvent>;

// ---------------------------------------------------------------------------
// One kind of background work: its cancel flag (only the GUI thread sets it),
// its thread, its run id and its running flag (kinds without them leave them
// at their start values). A stored thread is joined, never dropped, when the
// slot is replaced, assigned over or destroyed.
struct JobHandle {
  CancelFlag cancel;
  std::optional<std::thread> thread;
  std::uint64_t id = 0;
  bool running = false;

  JobHandle() = default;
  JobHandle(JobHandle&&) noexcept = default;
  JobHandle& operator=(JobHandle&& other) noexcept;
  ~JobHandle() { join(); }

  // Raises the previous run's flag when asked, joins the previous thread,
  // makes a fresh flag, advances the id and sets the running flag. Returns
  // the new run's flag and id for the worker.
  std::pair<CancelFlag, std::uint64_t> begin(bool cancel_previous);
  // Waits for the stored thread, if any, and empties the slot.
  void join();
  // Forgets the thread without waiting.
  void detach();
};

// A value and the one mutex every thread takes before touching it.
template <class T>
struct Locked {
  std::mutex mutex;
  T value;
};

// Starts `body` on a new thread. An exception leaving `body` is caught and its
// text handed to `on_throw`, which sends the kind's final event with it, so a
// failing worker still ends its run.
std::thread start_worker(std::function<void()> body, std::function<void(std::string)> on_throw);

// Inside a catch block: the text of the exception being handled, or
// `fallback` for one that is not a standard exception.
std::string current_exception_text(std::string_view fallback);

// Prints "Error: " and the system's text on standard error and ends the
// program with status 1, without running destructors under other threads.
[[noreturn]] void exit_after_thread_failure(const std::system_error& e);

// Starts `body` (any callable, move-only ones too) on a new thread. A thread
// that cannot be created ends the program (exit_after_thread_failure).
template <class F>
std::thread start_thread_or_exit(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    exit_after_thread_failure(e);
  }
}

}  // namespace velk::shell
