#pragma once
// The desktop window on Qt: QtRunner owns the AppState, the one Tick timer and
// the window, and runs the loop the shell core describes. dispatch() queues a
// message; outside an update it drains the queue one app_update at a time,
// carries out the returned tasks, then reconciles the view, re-applies the
// subscription (start, stop or change the timer), the title and the theme.
// Messages widgets publish while the view is reconciled are queued, never
// handled nested; a task that runs a nested event loop (the drag) is posted.
//
// Threads: GUI thread only. The background image load runs on Qt's pool and
// comes back through a QFutureWatcher on the GUI thread.

#include <QFileDialog>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/reconciler.hpp"
#include "shell/app_state.hpp"
#include "shell/app_subscription.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"
#include "shell/ui_element.hpp"
#include "views/theme.hpp"

namespace velk::desktop {

namespace runner_text {
inline constexpr std::string_view kTitle = "VELK Zedodar";
// The error text of a background image load that ended by a non-standard exception.
inline constexpr std::string_view kLoadStopped =
    "배경 이미지 불러오기가 예기치 않게 중단되었습니다.";
}  // namespace runner_text

inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
inline constexpr int kMinimumWidth = 1040;
inline constexpr int kMinimumHeight = 700;

using View = std::function<shell::Element(const shell::AppState&)>;
using Update = std::function<shell::Task(shell::AppState&, shell::Message)>;

// The window's view: the one place the root view is chosen.
shell::Element window_view(const shell::AppState& state);

class QtRunner;

// The top-level window: turns the keys no child accepted, drops and
// activation changes into toolkit-neutral events for the runner.
class MainWindow : public QWidget {
 public:
  explicit MainWindow(QtRunner& runner);
  // Moves the keyboard focus to the next (or previous) focusable widget, or
  // stop of a widget with several.
  void move_focus(bool next);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QtRunner& runner_;
};

class QtRunner : public QObject {
 public:
  // Takes the booted state. `update` defaults to the shell's app_update and
  // `view` to window_view; tests pass their own.
  QtRunner(std::unique_ptr<shell::AppState> state, QIcon icon, View view = {}, Update update = {});
  // Releases the state (stops the background jobs, saves the settings).
  ~QtRunner() override;
  QtRunner(const QtRunner&) = delete;
  QtRunner& operator=(const QtRunner&) = delete;

  // Queues the message; handles the queue unless an update or a view pass
  // is already running (then the running drain takes it).
  void dispatch(shell::Message message);
  // Sends a toolkit-neutral event through the shell's event filter.
  void deliver(const shell::UiEvent& event, shell::EventStatus status);

  MainWindow& window() { return *window_; }
  shell::AppState& state() { return *state_; }
  Reconciler& reconciler() { return *reconciler_; }
  const QTimer& timer() const { return timer_; }
  // The dialog a task opened last, while it is open.
  QFileDialog* open_dialog() const { return dialog_.data(); }
  // The number of app_update calls so far, and the deepest nesting seen (1
  // when no update ever ran inside another).
  std::size_t updates_run() const { return updates_run_; }
  int deepest_update() const { return deepest_update_; }
  // Whether dialogs use Qt's own widgets instead of the platform's (tests).
  void set_non_native_dialogs(bool on) { non_native_dialogs_ = on; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void drain();
  void refresh();
  void run_task(shell::Task task);
  void run_item(shell::TaskItem& item);
  void open_dialog(shell::task_item::FileDialog d);
  void load_background(shell::task_item::LoadBackgroundImage item);
  void apply_subscription();
  void apply_theme();

  std::unique_ptr<shell::AppState> state_;
  View view_;
  Update update_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Reconciler> reconciler_;
  QTimer timer_;
  std::deque<shell::Message> queue_;
  // Focus and scroll moves wait for the view pass that follows the update.
  std::vector<shell::TaskItem> after_view_;
  bool draining_ = false;
  int update_depth_ = 0;
  int deepest_update_ = 0;
  std::size_t updates_run_ = 0;
  std::string applied_theme_;
  bool non_native_dialogs_ = false;
  QPointer<QFileDialog> dialog_;
};

// Puts a GIF result on the system clipboard: its file's URL (text/uri-list)
// and its bytes (image/gif). Fails as the engine's check of the file does,
// and with the engine's not-supported answer where the platform has no
// system clipboard (offscreen). GUI thread only.
Result<void> copy_gif_to_system_clipboard(const std::filesystem::path& path);

// Maps a Qt key press onto the shell's key event.
shell::UiEvent key_event_of(const QKeyEvent& event);
// The local file paths among dropped URLs, bytes of the names kept; other
// schemes and folders are left out.
std::vector<std::filesystem::path> dropped_files(const QList<QUrl>& urls);

}  // namespace velk::desktop
