#pragma once
// Preview-job tests: a fake engine whose thumbnail, frame-grab, probe and
// tile calls are recorded and may be held at a gate until the test opens it
// (a held call also ends when its cancel flag is raised, answering "취소됨"
// as the real tools do), services that run the real preview starters over
// it, and a tick pump with a generous deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"
#include "support/shell_fakes.hpp"

namespace velk::testing {

namespace fs = std::filesystem;

// A door the fake calls wait at while it is closed.
class Gate {
 public:
  explicit Gate(bool open = true) : open_(open) {}
  // Waits until open or `cancel` is raised; false when cancelled first.
  bool pass(const CancelFlag& cancel) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    while (!open_) {
      if (cancel.is_set()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
    return !cancel.is_set();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Waits (60 s at most) until `n` calls arrived in all.
  bool wait_arrived(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  int arrived_ = 0;
};

// What the fake engine was asked, in order.
struct PreviewLog {
  std::mutex mutex;
  std::vector<fs::path> thumbnails;
  std::vector<fs::path> probes;
  std::vector<double> grabs;
  Gate thumbnail_gate;
  // Every thumbnail fails with "썸네일 실패".
  std::atomic<bool> thumbnail_answer_fails{false};
  Gate probe_gate;
  Gate grab_gate;
  // Answers of the probe, by default 10 s at 25 fps.
  std::function<Result<MediaInfo>(const fs::path&)> probe_answer = [](const fs::path& p) {
    MediaInfo m;
    m.path = p;
    m.codec_name = "h264";
    m.duration = 10;
    m.fps = 25;
    m.width = 320;
    m.height = 240;
    return Result<MediaInfo>(m);
  };
  // The frame grab's answer by time (read under the lock).
  std::function<Result<std::string>(double)> grab_answer = [](double) {
    return Result<std::string>(std::string("frame"));
  };
  template <class T>
  std::vector<T> copy(const std::vector<T>& v) {
    std::lock_guard lock(mutex);
    return v;
  }
};

inline const std::string kCancelled = "취소됨";

inline void add_fake_preview_engine(shell::EngineFacade& f, std::shared_ptr<PreviewLog> log) {
  f.extract_thumbnail = [log](const tools::ToolPaths&, const fs::path& path, const fs::path&,
                              const CancelFlag& cancel) -> Result<previews::ThumbnailInfo> {
    {
      std::lock_guard lock(log->mutex);
      log->thumbnails.push_back(path);
    }
    if (!log->thumbnail_gate.pass(cancel)) return fail(kCancelled);
    if (log->thumbnail_answer_fails) return fail("썸네일 실패");
    previews::ThumbnailInfo info;
    info.summary = "thumb " + path.filename().string();
    info.picture = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF};
    info.media = MediaInfo{};
    info.media->path = path;
    return info;
  };
  f.grab_preview_frame = [log](const fs::path&, const MediaInfo&, double seconds,
                               const CancelFlag& cancel) -> Result<std::string> {
    std::function<Result<std::string>(double)> answer;
    {
      std::lock_guard lock(log->mutex);
      log->grabs.push_back(seconds);
      answer = log->grab_answer;
    }
    if (!log->grab_gate.pass(cancel)) return fail(kCancelled);
    return answer(seconds);
  };
  f.probe_media = [log](const fs::path&, const fs::path& path,
                        const CancelFlag& cancel) -> Result<MediaInfo> {
    {
      std::lock_guard lock(log->mutex);
      log->probes.push_back(path);
    }
    if (!log->probe_gate.pass(cancel)) return fail(kCancelled);
    return log->probe_answer(path);
  };
}

// Counting fakes for everything but the preview starters, which are the real
// ones over the fake preview engine.
inline shell::ShellServices preview_services(std::shared_ptr<ShellCalls> calls,
                                             std::shared_ptr<PreviewLog> log) {
  shell::ShellServices s = fake_services(std::move(calls));
  const shell::ShellServices real = shell::default_services();
  s.refresh_input_previews = real.refresh_input_previews;
  s.start_library_thumbnails = real.start_library_thumbnails;
  s.start_input_thumbnails = real.start_input_thumbnails;
  s.start_range_thumbnails = real.start_range_thumbnails;
  s.start_scrub_thumbnail_job = real.start_scrub_thumbnail_job;
  add_fake_preview_engine(s.engine, std::move(log));
  return s;
}

inline std::unique_ptr<shell::AppState> preview_state(std::shared_ptr<ShellCalls> calls,
                                                      std::shared_ptr<PreviewLog> log) {
  return shell::app_boot(std::make_shared<const shell::ShellServices>(
                             preview_services(std::move(calls), std::move(log))))
      .state;
}

// Ticks until `done` holds (60 s at most); false on time-out.
inline bool pump_until(shell::AppState& s, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    (void)shell::app_update(s, shell::msg::Tick{});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velk::testing
