// Saves pictures of the Feedback and Logs screens for people to look at:
// the feedback preview, the send in progress, the receipt, and the Logs
// screen's error-report side. Run under Xvfb (or QT_QPA_PLATFORM=offscreen):
//
//   feedback_screens <folder>
//
// The state lives in a temporary folder; nothing is sent anywhere.

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/file_ops.hpp"
#include "desktop/desktop_main.hpp"
#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "desktop/window_icon.hpp"
#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/feedback_flow.hpp"
#include "shell/shell_services.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk;

// main writes some fields straight into the state between pictures, so a message is dispatched
// here before the window is grabbed. The twenty rounds of event processing give layout and paint
// events, and those they post in turn, time to finish. Returns false when the PNG cannot be
// written.
bool save(desktop::QtRunner& runner, const fs::path& file) {
  runner.dispatch(shell::msg::Ignored{});
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  return runner.window().grab().save(QString::fromStdString(file.string()), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: feedback_screens <folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  auto made = file_ops::TempDir::create(fs::temp_directory_path(), "velk-screens-");
  if (!made) return 1;
  // The folder is owned here, ahead of the runner, so it outlives the runner that uses its path.
  file_ops::TempDir tmp = std::move(*made);

  desktop::install_fatal_handler();
  // Qt needs its application object before fonts are registered or widgets are made.
  QApplication app(argc, argv);
  (void)desktop::register_embedded_fonts();
  auto services = std::make_shared<shell::ShellServices>(shell::default_services());
  services->build_studio_logo = &desktop::build_studio_logo;
  services->state_dir = [folder = tmp.path()] { return folder; };
  // An empty environment keeps the machine's own variables out of the pictures.
  services->getenv = [](const char*) { return std::optional<std::string>{}; };
  shell::Boot boot = shell::app_boot(std::move(services));
  boot.state->settings.state_store = state::StateStore{tmp.path(), state::default_state()};
  desktop::QtRunner runner(std::move(boot.state),
                           desktop::window_qicon(desktop::load_window_icon()));
  runner.window().show();

  shell::AppState& s = runner.state();
  runner.dispatch(shell::msg::SetFeedbackDescription{
      "Grid Maker에서 GIF로 내보내면 마지막 칸이 검게 나옵니다."});
  runner.dispatch(shell::msg::SetFeedbackSteps{"1. 입력 5개 선택\n2. GIF로 시작"});
  runner.dispatch(shell::msg::PreviewFeedback{});
  runner.dispatch(shell::msg::FeedbackConfirmToggled{true});
  // Without a draft there is nothing to preview, so the check comes first and skips the picture.
  // The later lines put save before ok instead: they still write their picture after an earlier
  // failure, and the exit code remembers it.
  bool ok = s.feedback.feedback_draft.has_value() && save(runner, out / "feedback-preview.png");

  // The send's two ends, as the flow leaves them.
  s.jobs.feedback.running = true;
  s.feedback.feedback_status = std::string(shell::feedback_flow_text::kSending);
  ok = save(runner, out / "feedback-sending.png") && ok;
  // The sending state is undone before the receipt is shown, as both pictures come from one state.
  s.jobs.feedback.running = false;
  s.feedback.feedback_confirmed = false;
  s.feedback.feedback_status = "피드백 접수 완료 · r-1";
  ok = save(runner, out / "feedback-received.png") && ok;

  runner.dispatch(shell::msg::TabSelected{static_cast<std::uint8_t>(shell::Tab::Logs)});
  runner.dispatch(shell::msg::LogsViewSelected{1});
  ok = save(runner, out / "logs-error-report.png") && ok;
  return ok ? 0 : 1;
}
