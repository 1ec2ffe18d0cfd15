/*
 * Runs the shell's state machine on Qt. Messages from widgets, window events, the timer and
 * finished tasks enter one queue; drain applies each to the state through the update function and
 * starts the tasks that update returns. Once the queue is empty, refresh builds the view from the
 * state and reconciles it into the window's widgets, then does the work that needs those widgets,
 * such as moving focus. Keys, drops and activation changes first become UiEvents and pass the
 * shell's event filter, which may yield no message. A message dispatched during a drain only joins
 * the queue, so updates do not nest.
 */
#include "desktop/qt_runner.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>
#include <exception>

#include "desktop/file_drag.hpp"
#include "desktop/library_card_widget.hpp"
#include "desktop/timeline_widget.hpp"
#include "engine/file_actions.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/shell_services.hpp"
#include "views/root.hpp"

namespace velk::desktop {

namespace fs = std::filesystem;
namespace ti = shell::task_item;
using shell::Message;
using shell::UiEvent;

// The view the runner falls back on when its constructor is given none.
shell::Element window_view(const shell::AppState& state) { return views::root_view(state); }

namespace {

// Expects UTF-8, and bytes that are not valid UTF-8 are lost in the conversion, so paths go
// through qpath instead.
QString qstr(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A path as Qt names it, and back, keeping bytes that are not UTF-8.
QString qpath(const fs::path& p) {
  return QFile::decodeName(QByteArray::fromStdString(p.native()));
}
fs::path fspath(const QString& s) { return fs::path(QFile::encodeName(s).toStdString()); }

QString filter_text(const std::pair<std::string, std::vector<std::string>>& f) {
  QStringList globs;
  for (const std::string& ext : f.second) globs << QStringLiteral("*.") + qstr(ext);
  return QStringLiteral("%1 (%2)").arg(qstr(f.first), globs.join(QLatin1Char(' ')));
}

}  // namespace

// ---------------------------------------------------------------------------
// Events

UiEvent key_event_of(const QKeyEvent& e) {
  // A key that matches no case below and has no printable text keeps the default key value, with
  // the kind and modifiers still set.
  UiEvent u;
  u.kind = UiEvent::Kind::KeyPressed;
  const Qt::KeyboardModifiers mods = e.modifiers();
  u.shift = mods & Qt::ShiftModifier;
  u.ctrl = mods & Qt::ControlModifier;
  u.alt = mods & Qt::AltModifier;
  u.logo = mods & Qt::MetaModifier;
  const int key = e.key();
  switch (key) {
    case Qt::Key_Tab:
      u.key = UiEvent::Key::Tab;
      return u;
    case Qt::Key_Backtab:
      // Qt reports Shift+Tab as a key of its own; it is folded into Tab with shift, so the shell
      // has one key to check.
      u.key = UiEvent::Key::Tab;
      u.shift = true;
      return u;
    // Must come before the text branch at the end: a space is printable and would come out as a
    // Character there.
    case Qt::Key_Space:
      u.key = UiEvent::Key::Space;
      return u;
    case Qt::Key_Left:
      u.key = UiEvent::Key::ArrowLeft;
      return u;
    case Qt::Key_Right:
      u.key = UiEvent::Key::ArrowRight;
      return u;
    case Qt::Key_Up:
      u.key = UiEvent::Key::ArrowUp;
      return u;
    case Qt::Key_Down:
      u.key = UiEvent::Key::ArrowDown;
      return u;
    default:
      break;
  }
  // With Ctrl held the event's text is a control character: letters come from the key code.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    u.key = UiEvent::Key::Character;
    u.text = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    // B alone gives "b", Shift+B gives "B", and Ctrl+Shift+B gives "b" with both flags set. Caps
    // Lock has no effect here, since only the key code and the modifiers count.
    if (u.shift && !u.ctrl) u.text[0] = static_cast<char>('A' + (key - Qt::Key_A));
    return u;
  }
  const QString text = e.text();
  // Digits, punctuation and letters outside A to Z arrive here. Control characters, such as
  // Escape's text, are not printable and yield no Character.
  if (!text.isEmpty() && text.at(0).isPrint()) {
    u.key = UiEvent::Key::Character;
    u.text = text.toStdString();
  }
  return u;
}

// Keeps the order of the drop and passes over remote URLs and folders. A name such as "a%20b.gif"
// comes out as "a b.gif".
std::vector<fs::path> dropped_files(const QList<QUrl>& urls) {
  std::vector<fs::path> out;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    // The percent-decoded bytes of the path, so names that are not UTF-8 stay as they are.
    const QByteArray bytes =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    fs::path p(bytes.toStdString());
    std::error_code ec;
    // The overload with an error code does not throw: a path that cannot be examined counts as no
    // directory and is kept, so whoever handles the file meets the error.
    if (fs::is_directory(p, ec)) continue;
    out.push_back(std::move(p));
  }
  return out;
}

// The file is read before the clipboard is looked at, so a read error is the one reported when
// both would fail.
Result<void> copy_gif_to_system_clipboard(const fs::path& path) {
  Result<std::string> bytes = read_gif_for_clipboard(path);
  if (!bytes) return fail(std::move(bytes).error());
  // The offscreen and minimal platforms keep a clipboard inside the process
  // only: nothing another program could paste from.
  const QString platform = QGuiApplication::platformName();
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr || platform == QLatin1String("offscreen") ||
      platform == QLatin1String("minimal"))
    return fail(std::string(file_actions_text::kGifClipboardUnsupported));
  std::error_code ec;
  // The file URL needs an absolute path; if the current directory cannot be resolved, the path is
  // used as given.
  const fs::path absolute = fs::absolute(path, ec);
  // Created only after the last early return, since nothing owns it until setMimeData hands it to
  // the clipboard. It offers both the file's URL and the GIF's bytes, so the pasting program can
  // take whichever it understands.
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(qpath(ec ? path : absolute))});
  mime->setData(QStringLiteral("image/gif"), QByteArray::fromStdString(*bytes));
  clipboard->setMimeData(mime, QClipboard::Clipboard);
  return ok();
}

MainWindow::MainWindow(QtRunner& runner) : runner_(runner) {
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
}

// Tab gets here by a detour: eventFilter delivers the key to the shell, the shell may answer with
// a FocusNext or FocusPrevious task, and refresh calls this once the widgets match the new state.
void MainWindow::move_focus(bool next) {
  // A widget with stops of its own steps through them before focus leaves it.
  auto* stops = dynamic_cast<FocusStops*>(focusWidget());
  if (stops && stops->step_focus(next)) return;
  focusNextPrevChild(next);
  // Where the chain comes back to the same widget (it is the only stop), it
  // enters at its first (last) stop again.
  if (stops && dynamic_cast<FocusStops*>(focusWidget()) == stops) stops->enter_focus(next);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Only keys no child accepted arrive here: they count as not captured.
  runner_.deliver(key_event_of(*event), shell::EventStatus::Ignored);
  event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // A result dragged out of this window never comes back in as an input.
  if (event->mimeData()->hasUrls() && drop_from_outside(event->source()))
    event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls() || !drop_from_outside(event->source())) return;
  // Each file becomes its own event. Outside a drain, the message for one file is handled and the
  // view brought up to date before the next file is delivered.
  for (fs::path& p : dropped_files(event->mimeData()->urls())) {
    UiEvent u;
    u.kind = UiEvent::Kind::FileDropped;
    u.path = std::move(p);
    runner_.deliver(u, shell::EventStatus::Ignored);
  }
  event->acceptProposedAction();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    UiEvent u;
    // By the time ActivationChange arrives, isActiveWindow already tells the new state.
    u.kind = isActiveWindow() ? UiEvent::Kind::FocusGained : UiEvent::Kind::FocusLost;
    runner_.deliver(u, shell::EventStatus::Ignored);
  }
  QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------
// The runner

QtRunner::QtRunner(std::unique_ptr<shell::AppState> state, QIcon icon, View view, Update update)
    : state_(std::move(state)),
      view_(view ? std::move(view) : View(&window_view)),
      update_(update ? std::move(update) : Update(&shell::app_update)),
      window_(std::make_unique<MainWindow>(*this)) {
  // The engine's GIF copy knows no clipboard; this window's is the system's.
  if (const auto* engine_copy = state_->services->engine.copy_gif_to_clipboard
                                    .target<Result<void> (*)(const fs::path&)>();
      engine_copy && *engine_copy == &velk::copy_gif_to_clipboard) {
    // Reached only while the engine's own function is still installed, so a replacement set by the
    // caller stays. The services are copied, not changed in place, because the object is shared
    // and other holders keep what they had.
    auto services = std::make_shared<shell::ShellServices>(*state_->services);
    services->engine.copy_gif_to_clipboard = &copy_gif_to_system_clipboard;
    state_->services = std::move(services);
  }
  window_->setWindowTitle(qstr(runner_text::kTitle));
  window_->setWindowIcon(icon);
  window_->resize(kWindowWidth, kWindowHeight);
  window_->setMinimumSize(kMinimumWidth, kMinimumHeight);
  // Both widget kinds are registered before the first refresh, whose view may already contain
  // them.
  register_timeline_widget();
  register_library_card_widget();
  reconciler_ =
      std::make_unique<Reconciler>(window_.get(), [this](Message m) { dispatch(std::move(m)); });
  // A sidebar click shows a screen kept from its last visit.
  reconciler_->keep_absent_children(std::string(views::kScreenSlotKey));
  reconciler_->keep_absent_children(std::string(views::kFrameKey));
  // Qt's default coarse timer may be off by about 5% of the interval; a precise one keeps to
  // milliseconds.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { dispatch(shell::msg::Tick{}); });
  // Installed on the application, so Tab is caught before the focused widget can use it.
  qApp->installEventFilter(this);
  // The first view pass counts as a drain: what widgets publish in it waits.
  draining_ = true;
  refresh();
  draining_ = false;
  if (!queue_.empty()) drain();
}

QtRunner::~QtRunner() {
  // The order matters. The filter, the timer and the dialog's signal go first, so none of them can
  // call into a runner being torn down; the reconciler goes before the window it works on, and the
  // state is released last.
  qApp->removeEventFilter(this);
  timer_.stop();
  if (dialog_) dialog_->disconnect(this);
  reconciler_.reset();
  window_.reset();
  shell::release_app_state(*state_);
}

// Called outside a drain, this returns only after the message, its follow-ups and the view pass
// are done; inside one it returns at once. It ends up touching widgets and the queue has no lock,
// so call it on the GUI thread.
void QtRunner::dispatch(Message message) {
  queue_.push_back(std::move(message));
  if (!draining_) drain();
}

void QtRunner::deliver(const UiEvent& event, shell::EventStatus status) {
  if (auto m = shell::app_event_filter(event, status)) dispatch(std::move(*m));
}

void QtRunner::drain() {
  draining_ = true;
  // The inner loop empties the queue before one view pass: three waiting messages cost three
  // updates and one refresh. If that refresh publishes a message, the outer loop goes round again.
  // A view that published one on each pass would keep this from ending.
  while (!queue_.empty()) {
    while (!queue_.empty()) {
      Message m = std::move(queue_.front());
      queue_.pop_front();
      ++update_depth_;
      // Stays at 1 as long as no update starts inside another, which the draining_ check in
      // dispatch ensures.
      deepest_update_ = std::max(deepest_update_, update_depth_);
      shell::Task task = update_(*state_, std::move(m));
      --update_depth_;
      ++updates_run_;
      // Runs inside the inner loop, so a message queued by a Dispatch task is applied before the
      // view is built.
      run_task(std::move(task));
    }
    // Messages widgets publish during this pass join the queue and run after it.
    refresh();
  }
  draining_ = false;
}

// The theme comes first so that sync works with the current one, and the waiting items come after
// sync because they may name widgets it has just created. Both callers set draining_ beforehand: a
// message set off by a focus change then waits in the queue and cannot add to after_view_ while it
// is being walked.
void QtRunner::refresh() {
  apply_theme();
  reconciler_->sync(view_(*state_));
  for (shell::TaskItem& item : after_view_) {
    if (auto* f = std::get_if<ti::FocusId>(&item)) {
      reconciler_->focus_id(f->id);
    } else if (auto* s = std::get_if<ti::ScrollToStart>(&item)) {
      for (const std::string& id : s->ids) {
        // An id that does not lead to a scroll area is passed over.
        if (auto* area = qobject_cast<QScrollArea*>(reconciler_->widget_by_id(id))) {
          area->verticalScrollBar()->setValue(0);
          area->horizontalScrollBar()->setValue(0);
        }
      }
    } else if (std::holds_alternative<ti::FocusNext>(item)) {
      window_->move_focus(true);
    } else if (std::holds_alternative<ti::FocusPrevious>(item)) {
      window_->move_focus(false);
    }
  }
  after_view_.clear();
  apply_subscription();
  if (window_->windowTitle() != qstr(runner_text::kTitle)) {
    window_->setWindowTitle(qstr(runner_text::kTitle));
  }
}

void QtRunner::apply_theme() {
  const views::AppTheme theme = views::app_theme(*state_);
  // The palette and the style sheet are replaced only when the theme changes.
  // The system title bar follows the platform's own appearance here.
  if (theme->name == applied_theme_) return;
  // Themes are told apart by name alone, so one whose colours change under the same name is not
  // applied again.
  applied_theme_ = theme->name;
  // The application's palette too: Qt's file dialog, pop-up lists, menus and
  // tooltips are windows of their own and take no palette from the window.
  const QPalette palette = theme_palette(*theme);
  QApplication::setPalette(palette);
  QToolTip::setPalette(palette);
  reconciler_->set_theme(theme);
}

void QtRunner::apply_subscription() {
  const shell::Subscription sub = shell::app_subscription(*state_);
  if (!sub.tick_interval) {
    timer_.stop();
    return;
  }
  const int ms = static_cast<int>(sub.tick_interval->count());
  // Starting a running timer begins its interval anew. With a 100 ms tick and a view pass every 60
  // ms, an unconditional start would put the tick off for as long as the passes kept coming.
  if (!timer_.isActive() || timer_.interval() != ms) timer_.start(ms);
}

void QtRunner::run_task(shell::Task task) {
  for (shell::TaskItem& item : task.items) run_item(item);
}

// Moves the contents out of the item, so each can be run once. The chain has no final else: a kind
// without a branch is dropped silently, so a new kind needs one here.
void QtRunner::run_item(shell::TaskItem& item) {
  std::visit(
      [&](auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, ti::FileDialog>) {
          open_dialog(std::move(it));
        } else if constexpr (std::is_same_v<T, ti::ClipboardText>) {
          QGuiApplication::clipboard()->setText(qstr(it.text));
        } else if constexpr (std::is_same_v<T, ti::FocusNext> ||
                             std::is_same_v<T, ti::FocusPrevious> ||
                             std::is_same_v<T, ti::FocusId> ||
                             std::is_same_v<T, ti::ScrollToStart>) {
          // Held until refresh has synced the widgets, since the target may not exist before that.
          after_view_.push_back(std::move(it));
        } else if constexpr (std::is_same_v<T, ti::DragOut>) {
          // QDrag::exec runs an event loop of its own: never inside a drain.
          QTimer::singleShot(0, this, [this, d = std::move(it)] {
            // Messages dispatched while the drag's event loop runs are handled as usual, because
            // no drain is active by then.
            Result<bool> done = run_file_drag(window_.get(), d.path);
            if (!d.result) return;
            if (done)
              dispatch(d.result(std::nullopt, *done));
            else
              dispatch(d.result(done.error(), false));
          });
        } else if constexpr (std::is_same_v<T, ti::LoadBackgroundImage>) {
          load_background(std::move(it));
        } else if constexpr (std::is_same_v<T, ti::Dispatch>) {
          // Pushed without starting a drain, which relies on run_item being called from drain's
          // inner loop.
          queue_.push_back(std::move(it.message));
        }
      },
      item);
}

// Does not wait for an answer: open returns at once and the choice comes back as a message when
// the dialog finishes, so a drain is not held up.
void QtRunner::open_dialog(ti::FileDialog d) {
  auto* dialog = new QFileDialog(window_.get(), qstr(d.title));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (non_native_dialogs_) dialog->setOption(QFileDialog::DontUseNativeDialog);
  using Kind = ti::FileDialog::Kind;
  switch (d.kind) {
    case Kind::OpenFile:
      dialog->setFileMode(QFileDialog::ExistingFile);
      break;
    case Kind::OpenFiles:
      dialog->setFileMode(QFileDialog::ExistingFiles);
      break;
    case Kind::OpenFolder:
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      break;
    case Kind::Save:
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
      break;
  }
  if (!d.filters.empty()) {
    QStringList filters;
    for (const auto& f : d.filters) filters << filter_text(f);
    dialog->setNameFilters(filters);
  }
  if (d.start_folder) dialog->setDirectory(qpath(*d.start_folder));
  // Set after the folder, so that a bare file name is placed in that folder.
  if (!d.proposed_name.empty()) dialog->selectFile(qstr(d.proposed_name));
  // Kept so the destructor can cut the dialog's connection if it is still open then.
  dialog_ = dialog;
  auto result = std::move(d.result);
  connect(dialog, &QFileDialog::finished, this, [this, dialog, result](int code) {
    // Stays empty when the dialog is cancelled, which the receiver can tell from a list of files.
    std::optional<std::vector<fs::path>> picked;
    if (code == QDialog::Accepted) {
      picked.emplace();
      for (const QString& f : dialog->selectedFiles()) picked->push_back(fspath(f));
    }
    if (result) dispatch(result(std::move(picked)));
  });
  dialog->open();
}

void QtRunner::load_background(ti::LoadBackgroundImage item) {
  // The worker holds its own share of the services, so they outlive the call even if the runner
  // goes or swaps them.
  auto services = state_->services;
  auto* watcher = new QFutureWatcher<shell::BackgroundImageLoadResult>(this);
  connect(watcher, &QFutureWatcherBase::finished, this,
          [this, watcher, path = item.path, result = std::move(item.result)] {
            shell::BackgroundImageLoadResult r = watcher->result();
            // Deleted later, not now, because this runs inside the watcher's own signal.
            watcher->deleteLater();
            if (result) dispatch(result(std::move(r), path));
          });
  // The future is set after finished is connected, so a load that ends at once is not missed. The
  // load runs on a pool thread, and its result is handled on the GUI thread.
  watcher->setFuture(QtConcurrent::run([services, path = item.path] {
    try {
      return services->load_background_image(path);
    } catch (const std::exception& e) {
      // An exception let out of here would surface again in the watcher's result call on the GUI
      // thread, so it is turned into a failed load.
      return shell::BackgroundImageLoadResult(fail(e.what()));
    } catch (...) {
      return shell::BackgroundImageLoadResult(fail(std::string(runner_text::kLoadStopped)));
    }
  }));
}

bool QtRunner::eventFilter(QObject* watched, QEvent* event) {
  // Tab and Shift+Tab never move Qt's focus by themselves: the shell decides.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      auto* w = qobject_cast<QWidget*>(watched);
      // Dialogs and other windows keep Qt's own Tab handling. The same press also passes this
      // filter addressed to the native window object, which is no QWidget, so it is delivered to
      // the shell only once.
      if (w && w->window() == window_.get()) {
        deliver(key_event_of(*key), shell::EventStatus::Ignored);
        return true;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velk::desktop
