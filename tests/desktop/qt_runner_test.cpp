// test-labels: gui
// The window runner offscreen: the window's title, sizes and icon; the theme
// applied in place; the Tick timer following the busy state; no nested
// update; the dialogs with their titles, filters and names; the background
// image load; keys, Tab and drops turned into messages; the embedded images
// and fonts.

#include "desktop/qt_runner.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QFile>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "desktop/fonts.hpp"
#include "desktop/window_icon.hpp"
#include "engine/file_actions.hpp"
#include "shell/file_dialogs.hpp"
#include "support/offscreen_app.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::desktop {
namespace {

using shell::Message;
using shell::Task;
namespace msg = shell::msg;
namespace fs = std::filesystem;

// The callback registers the embedded fonts. Its result is dropped here because the Fonts test
// registers them once more and checks that result itself.
QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

// Runs the event loop until `done` holds or 30 s pass; Qt's own wait
// macros end a test silently on time-out, this one lets it fail.
template <class F>
bool pump_until(F done) {
  // A steady clock keeps the 30 s limit unaffected by changes to the system time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // The condition is tested before the deadline, so a condition that already holds returns true
    // without running a single event.
    if (std::chrono::steady_clock::now() > end) return false;
    // Without a wait flag this returns as soon as no event is pending. The sleep below then keeps
    // the loop from spinning and leaves other threads time to finish their work.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A runner on fake services whose update records every message and answers
// with `respond` (nothing by default).
struct Harness {
  // Shared with the fake services built from it in the constructor.
  std::shared_ptr<testing::ShellCalls> calls = std::make_shared<testing::ShellCalls>();
  std::vector<Message> seen;
  // May be empty, and tests replace it between dispatches. It is looked up again for each message,
  // so a change counts from the next one on.
  std::function<Task(shell::AppState&, const Message&)> respond;
  // Declared last so that it is destroyed first: its update function reaches `seen` and `respond`
  // through `this`, and both must outlive it.
  std::unique_ptr<QtRunner> runner;

  // The order matters. The QApplication must exist before a widget is made, and `adjust` has to
  // run before the services are copied into the const object that boots the state. The update
  // function captures `this`, so a Harness must stay where it was built.
  explicit Harness(View view = {}, std::function<void(shell::ShellServices&)> adjust = {}) {
    app();
    shell::ShellServices services = testing::fake_services(calls);
    if (adjust) adjust(services);
    auto state = shell::app_boot(std::make_shared<const shell::ShellServices>(services)).state;
    runner = std::make_unique<QtRunner>(std::move(state), window_qicon(load_window_icon()),
                                        std::move(view), [this](shell::AppState& s, Message m) {
                                          // Recorded before `respond` runs, so `seen` keeps the
                                          // order in which the updates began.
                                          seen.push_back(shell::clone_message(m));
                                          return respond ? respond(s, m) : Task::none();
                                        });
    // The dialog tests look into QFileDialog's own child widgets, its file model and name field,
    // which a native dialog does not offer.
    runner->set_non_native_dialogs(true);
    runner->window().show();
  }
  std::vector<std::size_t> indexes() const {
    std::vector<std::size_t> out;
    for (const Message& m : seen) out.push_back(m.index());
    return out;
  }
  bool saw(std::size_t index) const { return last(index) != nullptr; }
  // The newest message of that number, or null.
  const Message* last(std::size_t index) const {
    // The pointer returned leads into `seen`. Another message can make the vector move its
    // storage, so read the result before the next dispatch.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (it->index() == index) return &*it;
    return nullptr;
  }
};

TEST(Window, HasItsTitleSizesAndIcon) {
  Harness h;
  MainWindow& w = h.runner->window();
  EXPECT_EQ(w.windowTitle().toStdString(), "VELK Zedodar");
  EXPECT_EQ(w.size(), QSize(1440, 900));
  EXPECT_EQ(w.minimumSize(), QSize(1040, 700));
  ASSERT_FALSE(w.windowIcon().isNull());
  // QIcon may return a smaller pixmap than asked for but does not enlarge one, so a full 256 x 256
  // shows that the icon really holds that size.
  EXPECT_EQ(w.windowIcon().pixmap(256, 256).size(), QSize(256, 256));
  // The root view: the sidebar's eight screen buttons, the logo and the version line.
  for (int tab = 0; tab < 8; ++tab) {
    EXPECT_NE(h.runner->reconciler().widget_by_key("nav-" + std::to_string(tab)), nullptr) << tab;
  }
  EXPECT_NE(h.runner->reconciler().widget_by_key("logo"), nullptr);
  EXPECT_NE(h.runner->reconciler().widget_by_key("version"), nullptr);
}

TEST(Window, AThemeChangeRestylesTheSameWindowOnlyWhenTheThemeChanges) {
  Harness h;
  QWidget* before = &h.runner->window();
  // One pass before the marker is set, so that the theme of the first state has been applied by
  // then.
  h.runner->dispatch(msg::Ignored{});
  // Unchanged theme: a sheet set by hand survives the pass.
  before->setStyleSheet(QStringLiteral("/* sentinel */"));
  // Setting a new style sheet would overwrite the marker, so its survival shows that this pass set
  // none.
  h.runner->dispatch(msg::Ignored{});
  EXPECT_EQ(before->styleSheet(), QStringLiteral("/* sentinel */"));
  // The number is the grey level expected for the theme's background. A name that no theme has
  // still gives a usable palette, here with grey 38.
  for (const auto& [setting, background] :
       {std::pair{"light", 244}, std::pair{"dark", 11}, std::pair{"nonsense", 38}}) {
    SCOPED_TRACE(setting);
    // Written straight into the state. No message announces the change, so the pass after the next
    // dispatch has to notice it by itself.
    h.runner->state().settings.theme_name = setting;
    h.runner->dispatch(msg::Ignored{});
    EXPECT_EQ(&h.runner->window(), before);
    EXPECT_EQ(h.runner->reconciler().palette()[shell::PaletteRole::Background],
              shell::Rgba::grey(background));
    EXPECT_NE(before->styleSheet(), QStringLiteral("/* sentinel */"));
  }
}

TEST(Window, ASidebarClickShowsTheScreenKeptFromItsLastVisitAndAHiddenScreenSendsNothing) {
  app();
  auto calls = std::make_shared<testing::ShellCalls>();
  auto state =
      shell::app_boot(std::make_shared<const shell::ShellServices>(testing::fake_services(calls)))
          .state;
  // Built without Harness, whose recording update would leave the tab as it was. With only two
  // arguments the runner uses its own update, so a click really changes `nav.tab`.
  QtRunner runner(std::move(state), window_qicon(load_window_icon()));
  runner.set_non_native_dialogs(true);
  runner.window().show();
  Reconciler& r = runner.reconciler();
  // A failed ASSERT in here leaves only the lambda, and the test goes on after the call.
  auto press = [&](int tab) {
    auto* b = qobject_cast<QPushButton*>(r.widget_by_key("nav-" + std::to_string(tab)));
    ASSERT_NE(b, nullptr);
    b->click();
    ASSERT_EQ(static_cast<int>(runner.state().nav.tab), tab);
  };
  // Looks at what the descendants draw, not at the state, so it tells whether a pass has reached
  // the widgets.
  auto shows = [](QWidget* screen, const QString& text) {
    for (QWidget* w : screen->findChildren<QWidget*>())
      if (drawn_text(w).contains(text)) return true;
    return false;
  };
  press(4);  // Logs
  QWidget* logs = r.widget_by_key("logs");
  ASSERT_NE(logs, nullptr);
  // These pointers are used again while the screen is hidden, which works only because the runner
  // keeps the hidden screen's widgets alive.
  const QList<QPushButton*> log_buttons = logs->findChildren<QPushButton*>();
  ASSERT_FALSE(log_buttons.empty());
  press(6);  // Settings
  QWidget* settings = r.widget_by_id("settings-content");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_FALSE(logs->isVisible());
  EXPECT_EQ(r.widget_by_key("logs"), nullptr);
  // The hidden Logs screen's buttons (copy, clear, save) send nothing.
  const std::size_t updates = runner.updates_run();
  for (QPushButton* b : log_buttons) b->click();
  EXPECT_EQ(runner.updates_run(), updates);
  EXPECT_EQ(runner.open_dialog(), nullptr);

  // Added without a dispatch while Logs is hidden. The line can appear only if coming back brings
  // the kept widgets up to date and does not merely show them again.
  runner.state().status.log_lines.push_back("a line logged while hidden");
  press(4);
  EXPECT_EQ(r.widget_by_key("logs"), logs) << "the same widgets";
  EXPECT_EQ(logs->findChildren<QPushButton*>(), log_buttons);
  EXPECT_TRUE(logs->isVisible());
  EXPECT_TRUE(shows(logs, QStringLiteral("a line logged while hidden")));
  EXPECT_FALSE(settings->isVisible());
  EXPECT_EQ(r.widget_by_id("settings-content"), nullptr) << "ids name shown widgets only";
  press(6);
  EXPECT_EQ(r.widget_by_id("settings-content"), settings);
  // Grid Maker and Convert keep a screen each.
  press(1);
  QWidget* grid = r.widget_by_key("grid");
  ASSERT_NE(grid, nullptr);
  // Another screen in between, so that the second visit to tab 1 has to bring the hidden grid
  // back.
  press(0);
  EXPECT_FALSE(grid->isVisible());
  press(1);
  EXPECT_EQ(r.widget_by_key("grid"), grid);
}

TEST(Window, TheTickTimerRunsOnlyWhileBusyAtTheIntervalOfTheState) {
  Harness h;
  // The reference is read after each dispatch below, so the runner must go on using this one
  // timer.
  const QTimer& t = h.runner->timer();
  EXPECT_FALSE(t.isActive());
  // The state is changed by hand and the message does nothing. What is tested is that the runner
  // checks the timer after every update.
  shell::AppState& s = h.runner->state();
  s.jobs.job.running = true;
  h.runner->dispatch(msg::Ignored{});
  ASSERT_TRUE(t.isActive());
  EXPECT_EQ(t.interval(), 80);
  // The job is still running, and the shown library preview brings the interval down from 80 to 40
  // ms.
  s.preview.library_preview.shown = fs::path("/m/a.mov");
  h.runner->dispatch(msg::Ignored{});
  EXPECT_EQ(t.interval(), 40);
  // Playing brings it down again, to 16 ms, with the job and the library preview still set: the
  // shortest interval wins.
  s.preview.playing = true;
  h.runner->dispatch(msg::Ignored{});
  EXPECT_EQ(t.interval(), 16);
  // All three causes are taken back before the dispatch, and the timer must then stop rather than
  // keep its last interval.
  s.preview.playing = false;
  s.preview.library_preview.shown.reset();
  s.jobs.job.running = false;
  h.runner->dispatch(msg::Ignored{});
  EXPECT_FALSE(t.isActive());
}

// A widget that publishes a message, through its custom-widget context,
// while the view is being applied.
struct Emitter : QWidget {
  using QWidget::QWidget;
  // Set when the widget is created. The update callback calls it without a check, so creation must
  // not leave it empty.
  std::function<void(Message)> publish;
};

TEST(Window, AMessageEmittedDuringAViewPassIsQueuedNotNested) {
  // Registered before the Harness is built, because that Harness's view names "emitter".
  Reconciler::register_custom("emitter",
                              {[](QWidget* parent, const CustomWidgetContext& context) {
                                 auto* w = new Emitter(parent);
                                 w->publish = context.publish;
                                 return w;
                               },
                               [](QWidget* w, const shell::Element& e) {
                                 // The props act as the switch: with none the pass is silent, with
                                 // one it publishes in the middle of the pass.
                                 if (!e.props.empty())
                                   static_cast<Emitter*>(w)->publish(msg::SnapToggled{true});
                               }});
  // Declared before the Harness because the view and `respond` both hold a reference to it.
  bool publish = false;
  Harness h([&publish](const shell::AppState&) {
    std::vector<std::pair<std::string, std::string>> props;
    if (publish) props.emplace_back("go", "1");
    return shell::column({shell::custom("emitter", "e", std::move(props))});
  });
  h.respond = [&publish](shell::AppState&, const Message& m) {
    // Arms the view, so the pass that follows this update publishes SnapToggled.
    if (m.index() == msg::Ignored::kIndex) publish = true;
    if (m.index() != msg::SnapToggled::kIndex) return Task::none();
    // Disarmed here, or the next pass would publish SnapToggled again and the chain would not end.
    publish = false;
    // A dispatched follow-up is queued, not run inside this update.
    return Task::of(shell::task_item::Dispatch{msg::ClearLog{}});
  };
  // This one call works through the whole chain, Ignored, SnapToggled and then ClearLog, before it
  // returns; the check below runs no event loop.
  h.runner->dispatch(msg::Ignored{});
  EXPECT_EQ(h.indexes(), (std::vector<std::size_t>{msg::Ignored::kIndex, msg::SnapToggled::kIndex,
                                                   msg::ClearLog::kIndex}));
  // A depth of 1 means that no update began while another was still running.
  EXPECT_EQ(h.runner->deepest_update(), 1);
}

// Whether a dialog's result message carries a choice.
bool carries_choice(const Message& m) {
  // The dialogs for several files answer with `paths`, the others with a single `path`; an empty
  // optional means that nothing was chosen.
  if (const auto* p = std::get_if<msg::InputsPicked>(&m)) return p->paths.has_value();
  if (const auto* p = std::get_if<msg::MediaPicked>(&m)) return p->paths.has_value();
  if (const auto* p = std::get_if<msg::OutputFolderPicked>(&m)) return p->path.has_value();
  if (const auto* p = std::get_if<msg::OcioConfigPicked>(&m)) return p->path.has_value();
  if (const auto* p = std::get_if<msg::BackgroundImagePicked>(&m)) return p->path.has_value();
  if (const auto* p = std::get_if<msg::DiagnosticSaved>(&m)) return p->path.has_value();
  if (const auto* p = std::get_if<msg::OutputFilePicked>(&m)) return p->path.has_value();
  // Returning true as well makes a caller that expects a cancel fail in its own place.
  ADD_FAILURE() << "not a dialog result: " << shell::message_name(m);
  return true;
}

// Opens `dialog` from an update and returns the QFileDialog it showed.
QFileDialog* open_from_update(Harness& h, shell::task_item::FileDialog dialog) {
  // Holds a reference to the parameter, so it must not outlive this function. It answers Ignored
  // only, which keeps the dialog's own result message from opening the dialog again.
  h.respond = [&dialog](shell::AppState&, const Message& m) {
    if (m.index() != msg::Ignored::kIndex) return Task::none();
    return Task::of(dialog);
  };
  h.runner->dispatch(msg::Ignored{});
  h.respond = nullptr;
  // Null if no dialog was opened, so callers assert on it before use.
  return h.runner->open_dialog();
}

TEST(Dialogs, ShowTheirTitlesFiltersAndNamesAndACancelGivesNoPath) {
  using L = UiLanguage;
  // An empty title or filter list means that the case leaves that property unchecked.
  const struct Case {
    const char* what;
    shell::task_item::FileDialog dialog;
    const char* title;
    QStringList filters;
    std::size_t result;
  } cases[] = {
      {"inputs", shell::input_files_dialog(), "", {}, msg::InputsPicked::kIndex},
      {"media", shell::media_dialog(L::Ko), "미디어 선택", {}, msg::MediaPicked::kIndex},
      {"folder",
       shell::output_folder_dialog(L::Ko),
       "출력 상위 폴더 선택 · 내부에 새 작업 폴더를 만듭니다",
       {},
       msg::OutputFolderPicked::kIndex},
      {"ocio", shell::ocio_config_dialog(), "", {"OCIO (*.ocio)"}, msg::OcioConfigPicked::kIndex},
      {"background",
       shell::background_image_dialog(L::Ko),
       "배경 이미지 선택",
       {"Images (*.jpg *.jpeg *.png *.webp *.gif *.bmp)"},
       msg::BackgroundImagePicked::kIndex},
      {"diagnostic",
       shell::diagnostic_save_dialog(L::Ko, std::chrono::system_clock::now(), "{\"a\": 1}"),
       "진단 보고서 저장",
       {"JSON (*.json)"},
       msg::DiagnosticSaved::kIndex},
      {"output",
       shell::output_file_dialog(L::Ko, {"mp4", "mov"}, "clip_conv.mp4", std::nullopt),
       "결과 저장 위치",
       {"Media (*.mp4 *.mov)"},
       msg::OutputFilePicked::kIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Harness for each case, so the result found below cannot come from an earlier dialog.
    Harness h;
    QFileDialog* d = open_from_update(h, c.dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    if (*c.title) {
      EXPECT_EQ(d->windowTitle().toStdString(), c.title);
    }
    if (!c.filters.isEmpty()) {
      EXPECT_EQ(d->nameFilters(), c.filters);
    }
    if (std::string(c.what) == "diagnostic") {
      ASSERT_EQ(d->selectedFiles().size(), 1);
      // The name contains the current time in seconds, so only its form is checked. Such a count
      // has ten digits from 2001 until 2286.
      const std::string name = fs::path(d->selectedFiles().front().toStdString()).filename();
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(velk-diagnostic-\d{10}\.json)"))) << name;
    }
    // The result is read right after this without running the event loop, so a cancel has to be
    // delivered before reject() returns.
    d->reject();
    const Message* got = h.last(c.result);
    ASSERT_NE(got, nullptr);
    EXPECT_FALSE(carries_choice(*got));
  }
}

TEST(Dialogs, TheDiagnosticNameCountsNoSecondsBefore1970) {
  const auto d = shell::diagnostic_save_dialog(
      UiLanguage::Ko, std::chrono::system_clock::time_point(std::chrono::seconds(-5)), "{}");
  // A time 5 s before the epoch would count as -5, and the name takes 0 in its place, so no minus
  // sign gets into it.
  EXPECT_EQ(d.proposed_name, "velk-diagnostic-0.json");
}

TEST(Dialogs, TheImageDialogListsUpperCaseExtensionsAndAnAcceptGivesThePath) {
  testing::TempFolder dir;
  // The listing is filtered by name, so the content need not be a real image.
  testing::write_file(dir / "A.JPG", "x");
  testing::write_file(dir / "notes.txt", "x");
  Harness h;
  auto dialog = shell::background_image_dialog(UiLanguage::Ko);
  // Starts in the temporary folder, which holds just these two files, so the row count and the
  // typed relative name refer to it.
  dialog.start_folder = dir.path();
  QFileDialog* d = open_from_update(h, dialog);
  ASSERT_NE(d, nullptr);
  auto* model = d->findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  const QString folder = QString::fromStdString(dir.path().string());
  // The listing arrives from the model's gathering thread.
  ASSERT_TRUE(pump_until([&] { return model->rowCount(model->index(folder)) > 0; }));
  const QModelIndex jpg = model->index(folder + "/A.JPG");
  const QModelIndex txt = model->index(folder + "/notes.txt");
  ASSERT_TRUE(jpg.isValid());
  EXPECT_TRUE(model->flags(jpg) & Qt::ItemIsEnabled);
  // The other file is filtered: hidden, or shown disabled.
  EXPECT_TRUE(!txt.isValid() || !(model->flags(txt) & Qt::ItemIsEnabled));
  // Typed as a person types it: the name field has the focus.
  auto* name = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText("A.JPG");
  // accept() is protected in QFileDialog, so it is called by name through the meta-object; the
  // direct connection runs it at once.
  QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  ASSERT_TRUE(pump_until([&] { return h.saw(msg::BackgroundImagePicked::kIndex); }));
  const auto& picked =
      std::get<msg::BackgroundImagePicked>(*h.last(msg::BackgroundImagePicked::kIndex));
  ASSERT_TRUE(picked.path.has_value());
  EXPECT_EQ(*picked.path, dir / "A.JPG");
}

TEST(BackgroundImage, TheLoadResultArrivesWithItsImageAndAnExceptionBecomesItsText) {
  const shell::ImageHandle image = shell::make_image("pixels");
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    Harness h({}, [&](shell::ShellServices& s) {
      // The replacement is in place before the state boots. Its result has two layers: the outer
      // one holds a value or an error text, the inner optional holds the image or nothing.
      s.load_background_image = [image,
                                 throws](const fs::path&) -> shell::BackgroundImageLoadResult {
        if (throws) throw std::runtime_error("decoder fell over");
        return std::optional<shell::ImageHandle>(image);
      };
    });
    h.respond = [](shell::AppState&, const Message& m) {
      if (m.index() != msg::Ignored::kIndex) return Task::none();
      shell::task_item::LoadBackgroundImage load;
      load.path = "/pictures/back.png";
      // Turns the outcome and its path into the message that the update will receive.
      load.result = [](shell::BackgroundImageLoadResult r, fs::path p) -> Message {
        return msg::BackgroundImageLoaded{std::move(r), std::move(p)};
      };
      return Task::of(std::move(load));
    };
    h.runner->dispatch(msg::Ignored{});
    // The load's result is not awaited by dispatch(), so the event loop has to run until it is
    // delivered.
    ASSERT_TRUE(pump_until([&] { return h.saw(msg::BackgroundImageLoaded::kIndex); }));
    const auto& loaded =
        std::get<msg::BackgroundImageLoaded>(*h.last(msg::BackgroundImageLoaded::kIndex));
    // The path comes back with a failure just as with a success.
    EXPECT_EQ(loaded.path, "/pictures/back.png");
    if (throws) {
      ASSERT_FALSE(loaded.result.has_value());
      // The exception's text arrives unchanged, with nothing put before or after it.
      EXPECT_EQ(loaded.result.error(), "decoder fell over");
    } else {
      ASSERT_TRUE(loaded.result.has_value() && loaded.result->has_value());
      EXPECT_EQ((**loaded.result)->id, image->id);
    }
  }
}

TEST(Events, AKeyAFieldTakesIsCapturedAndOtherwiseReachesTheShell) {
  std::string value;
  Harness h([&value](const shell::AppState&) {
    shell::Element field = shell::text_input(
        value, "", [](std::string t) -> Message { return msg::WidthChanged{std::move(t)}; });
    field.key = "field";
    return shell::column({field});
  });
  auto* edit = qobject_cast<QLineEdit*>(h.runner->reconciler().widget_by_key("field"));
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  // The same key means two things: in the field it is text and gives WidthChanged, while without a
  // focused field it gives SetInPoint further down.
  QTest::keyClick(edit, Qt::Key_I);
  EXPECT_FALSE(h.saw(msg::SetInPoint::kIndex));
  EXPECT_TRUE(h.saw(msg::WidthChanged::kIndex));
  // Shift+Tab from the field goes to the shell, which decides the focus move.
  QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(h.saw(msg::FocusMove::kIndex));
  EXPECT_TRUE(std::get<msg::FocusMove>(*h.last(msg::FocusMove::kIndex)).backwards);
  // With the focus left in the field, the window's shortcut test below would not stand for the
  // case where nobody is typing.
  edit->clearFocus();
  QTest::keyClick(&h.runner->window(), Qt::Key_I);
  EXPECT_TRUE(h.saw(msg::SetInPoint::kIndex));
  QTest::keyClick(&h.runner->window(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(h.saw(msg::OpenMediaDialog::kIndex));
}

TEST(Events, ADropGivesOneFileDroppedPerLocalFileWithItsBytes) {
  testing::TempFolder dir;
  // Only the folder exists on disk. The dropped media files do not, so their messages cannot
  // depend on the files being there.
  fs::create_directory(dir / "folder");
  Harness h;
  QMimeData mime;
  const QString base = QUrl::fromLocalFile(QString::fromStdString(dir.path().string())).toString();
  // Five URLs give three messages. The web address is not a local file and the folder is left out;
  // %FF%FE is not valid UTF-8 and must survive as two raw bytes, and %20 becomes a space.
  mime.setUrls({QUrl(base + "/a.mov"), QUrl::fromEncoded((base + "/%FF%FE.mov").toLatin1()),
                QUrl(QStringLiteral("https://example.invalid/c.mov")), QUrl(base + "/folder"),
                QUrl(base + "/b%20c.mp4")});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // In a real drag the drop only follows an accepted enter event, so both are sent and both must
  // be accepted.
  QApplication::sendEvent(&h.runner->window(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&h.runner->window(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  std::vector<fs::path> dropped;
  for (const Message& m : h.seen)
    if (const auto* f = std::get_if<msg::FileDropped>(&m)) dropped.push_back(f->path);
  // The order of the URLs is kept. The two bytes FF FE would be lost if the path were decoded into
  // a QString as UTF-8 on the way.
  EXPECT_EQ(dropped, (std::vector<fs::path>{dir / "a.mov", dir / "\xFF\xFE.mov", dir / "b c.mp4"}));
}

// Offscreen no other program could paste: the copy says so with the engine's
// answer, which leaves a job's status alone.
TEST(GifCopy, WithoutASystemClipboardTheCopyGivesTheNotSupportedText) {
  app();
  velk::testing::TempFolder dir;
  velk::testing::write_file(dir / "clip.gif", std::string("GIF89a") + std::string(32, '\0'));
  Result<void> copied = copy_gif_to_system_clipboard(dir / "clip.gif");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), file_actions_text::kGifClipboardUnsupported);
  // No such file was written, yet the answer is the GIF-only text and not the clipboard one, so
  // the kind of file is settled before the clipboard is considered.
  Result<void> refused = copy_gif_to_system_clipboard(dir / "clip.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), file_actions_text::kGifOnly);
}

TEST(EmbeddedImages, IconAndLogoDecodeAndABrokenPngGivesItsMessage) {
  app();
  const views::RgbaImage icon = load_window_icon();
  EXPECT_EQ(icon.width, 256u);
  // 256 x 256 pixels of 4 bytes each.
  EXPECT_EQ(icon.bytes.size(), 262144u);
  const shell::StudioLogo logo = build_studio_logo();
  ASSERT_TRUE(logo.light && logo.dark);
  EXPECT_EQ(logo.light->width, 192u);
  EXPECT_EQ(logo.dark->width, 192u);
  EXPECT_EQ(logo.light->height, logo.dark->height);
  // The 8 bytes of the PNG signature and 11 bytes that form no chunk: it looks like a PNG at its
  // start but cannot be decoded.
  const QByteArray broken("\x89PNG\r\n\x1a\n-not-really", 19);
  EXPECT_EQ(window_icon_from(broken).error(), views::studio_text::kIconMustDecode);
  EXPECT_EQ(studio_logo_from(broken).error(), views::studio_text::kLogoMustDecode);
  // The pixels embedded at build time are what the artwork makes.
  QFile art(QStringLiteral(VELK_TEST_DIR "/../resources/desktop/studio_logo.png"));
  ASSERT_TRUE(art.open(QIODevice::ReadOnly));
  // Decodes the artwork from the source tree now and compares it byte for byte, so embedded pixels
  // that no longer match the artwork fail here.
  const Result<shell::StudioLogo> made = studio_logo_from(art.readAll());
  ASSERT_TRUE(made && made->light && made->dark);
  EXPECT_EQ(made->light->height, logo.light->height);
  EXPECT_EQ(made->light->bytes, logo.light->bytes);
  EXPECT_EQ(made->dark->bytes, logo.dark->bytes);
}

TEST(EmbeddedImages, APngDecodesToStraightRgbaBytesInOrder) {
  app();
  // Straight (not premultiplied) colours, half-transparent ones among them.
  const QRgb pixels[] = {qRgba(255, 0, 0, 255), qRgba(0, 200, 0, 128), qRgba(10, 20, 250, 1),
                         qRgba(7, 8, 9, 0)};
  // ARGB32 stores straight colours. A premultiplied format would round 10, 20, 250 away at alpha 1
  // and lose 7, 8, 9 entirely at alpha 0.
  QImage source(2, 2, QImage::Format_ARGB32);
  // Fills row by row: i = 0 to 3 go to (0,0), (1,0), (0,1) and (1,1), the order in which the
  // expected bytes are built.
  for (int i = 0; i < 4; ++i) source.setPixel(i % 2, i / 2, pixels[i]);
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  ASSERT_TRUE(source.save(&out, "PNG"));
  const auto decoded = decode_png_rgba(png, "bad");
  ASSERT_TRUE(decoded);
  std::string expected;
  for (QRgb p : pixels)
    for (int c : {qRed(p), qGreen(p), qBlue(p), qAlpha(p)})
      expected.push_back(static_cast<char>(c));
  EXPECT_EQ(decoded->bytes, expected);
}

TEST(Fonts, TheEmbeddedFamiliesResolveAndTheCollectionCoversWhatPretendardLacks) {
  app();
  // app() was already given a registration to run, so this one is a repeat, which must report no
  // problems and the same families.
  const FontRegistration again = register_embedded_fonts();
  EXPECT_TRUE(again.problems.empty());
  EXPECT_EQ(again.families,
            (QStringList{QStringLiteral("Pretendard"), QStringLiteral("Pretendard Medium"),
                         QStringLiteral("Noto Sans CJK KR")}));
  // The collection is the installed file, the regular one of the family's files.
  const std::optional<std::string> cjk = installed_font_file("Noto Sans CJK KR");
  ASSERT_TRUE(cjk);
  EXPECT_EQ(fs::path(*cjk).filename(), "NotoSansCJK-Regular.ttc");
  EXPECT_EQ(installed_font_file("No Such Family Anywhere"), std::nullopt);
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Pretendard")));
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK KR")));
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Pretendard"));
  EXPECT_EQ(QApplication::font().pixelSize(), 16);
  // U+25A4 is not in Pretendard; the collection behind it has it, so the interface font draws it.
  EXPECT_FALSE(QRawFont::fromFont(QFont(QStringLiteral("Pretendard"))).supportsCharacter(0x25A4u));
  EXPECT_TRUE(
      QRawFont::fromFont(QFont(QStringLiteral("Noto Sans CJK KR"))).supportsCharacter(0x25A4u));
  QImage img(64, 64, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    // The block ends the painter before the image's pixels are read.
    QPainter p(&img);
    p.setFont(QApplication::font());
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, QString(QChar(0x25A4)));
  }
  // Counts pixels darker than mid-grey. The page is white, so a character that drew nothing would
  // leave the count at 0.
  int dark = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) dark += qGray(img.pixel(x, y)) < 128;
  EXPECT_GT(dark, 20);
}

}  // namespace
}  // namespace velk::desktop
