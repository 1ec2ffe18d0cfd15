// The Logs screen's diagnostic report, the clipboard and file-manager actions
// (through a fake opener on PATH), and the stop of every background worker.

#include "shell/diagnostics_actions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "base/platform.hpp"
#include "records/preset.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"
#include "updates/update_check.hpp"

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velk::testing::read_file;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::write_file;
using velk::testing::write_script;

// Sets the status and the log lines directly instead of sending messages, so the log holds exactly
// these two lines and the expected texts stay fixed.
std::unique_ptr<AppState> quiet_state() {
  auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
  s->status.status_text = "준비";
  s->status.log_lines = {"첫 줄", "둘째 줄"};
  return s;
}

TEST(DiagnosticsJson, GoldenWithoutInputs) {
  auto s = quiet_state();
  json doc = diagnostics_json(*s);
  // The options are compared with the form's own conversion and then removed, so the golden text
  // below does not change whenever an option is added.
  auto options = options_to_json(options_from_form(*s));
  ASSERT_TRUE(options);
  EXPECT_EQ(doc.at("options"), *options);
  doc.erase("options");
  // The dump is compact and its keys come out in sorted order, so the whole text can be compared.
  // The two log lines appear joined by a newline.
  EXPECT_EQ(
      doc.dump(),
      R"({"appInstall":null,"attachments":{"input":null,"logs":"첫 줄\n둘째 줄","output":null},)"
      R"("busy":false,"helperVersions":[],"inputs":[],"issue":"준비","kind":"bug-bundle",)"
      R"("note":"","ok":true,"outputDirectory":null,"preparedAppUpdate":null,)"
      R"("progress":null,"releaseCheck":null,"reproSteps":"","source":"native-gui",)"
      R"("workflow":"Convert"})");
}

TEST(DiagnosticsJson, ProgressIsTheShortestFloatDecimalOrNull) {
  struct Case {
    std::optional<float> fraction;
    std::string shown;
  };
  // NaN and infinity have no JSON form and become null, like no progress at all. One third must
  // print as the float's shortest decimal, 0.33333334; widened to double it would show
  // 0.3333333432674408. Zero keeps its decimal point.
  const Case cases[] = {
      {std::nullopt, "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {0.1f, "0.1"},
      {0.999f, "0.999"},
      {1.0f / 3.0f, "0.33333334"},
      {0.0f, "0.0"},
  };
  auto s = quiet_state();
  for (const Case& c : cases) {
    s->status.progress_fraction = c.fraction;
    EXPECT_EQ(diagnostics_json(*s).at("progress").dump(), c.shown);
  }
}

TEST(DiagnosticsJson, RecordsInputsAndPathsKeepTheirShapeSortedAndLossy) {
  auto s = quiet_state();
  // Three states are told apart: no check yet gives null, a failed one an object with \"Err\", and
  // a successful one an object with \"Ok\".
  EXPECT_EQ(diagnostics_json(*s).at("releaseCheck"), nullptr);
  s->update.last_update_check = Result<updates::UpdateStatus>(fail("manifest 404"));
  EXPECT_EQ(diagnostics_json(*s).at("releaseCheck").dump(), R"({"Err":"manifest 404"})");
  updates::UpdateStatus status;
  status.current_version = "1.0.0";
  status.reason = "최신 버전입니다";
  s->update.last_update_check = Result<updates::UpdateStatus>(status);
  const json ok = diagnostics_json(*s).at("releaseCheck");
  ASSERT_TRUE(ok.contains("Ok"));
  EXPECT_EQ(ok.at("Ok"), json(updates::update_status_json_desktop(status)));
  EXPECT_EQ(ok.at("Ok").begin().key(), "architecture") << "nested keys sorted";

  // A name that is not UTF-8 is shown with U+FFFD and never stops the document.
  const fs::path odd = fs::path("/media/clip\xff.mov");
  // The bytes 0xff and 0xfe never occur in UTF-8. Each one becomes a single U+FFFD, the bytes EF
  // BF BD, while the readable part of the path stays as it is.
  s->form.inputs = {InputItem{odd}, InputItem{"/media/b.mov"}};
  s->form.output_target = fs::path("/out/\xfe");
  s->form.explicit_output_dir = fs::path("/out");
  tools::Health ffmpeg;
  ffmpeg.name = "ffmpeg";
  ffmpeg.path = fs::path("/opt/\xff/ffmpeg");
  s->tools.tool_health = {ffmpeg};
  s->nav.form_mode = WorkflowMode::Grid;
  s->jobs.job.running = true;
  updates::Report report;
  report.action = "install";
  report.status = "failed";
  // The record carries a short text for the screen and the full report; the document must hold the
  // report.
  s->update.install_record = InstallRecordView{"failed", "앱 설치 실패", report};
  json doc = diagnostics_json(*s);
  EXPECT_EQ(doc.at("attachments").at("input"), "/media/clip\xEF\xBF\xBD.mov");
  EXPECT_EQ(doc.at("attachments").at("output"), "/out/\xEF\xBF\xBD");
  EXPECT_EQ(doc.at("inputs"), json({"/media/clip\xEF\xBF\xBD.mov", "/media/b.mov"}));
  EXPECT_EQ(doc.at("outputDirectory"), "/out");
  EXPECT_EQ(doc.at("helperVersions").at(0).at("path"), "/opt/\xEF\xBF\xBD/ffmpeg");
  EXPECT_EQ(doc.at("helperVersions").at(0).begin().key(), "architectures");
  // The document uses the mode's display name, not the enumerator's, and takes it from form_mode.
  EXPECT_EQ(doc.at("workflow"), "Grid Maker");
  EXPECT_EQ(doc.at("busy"), true);
  EXPECT_EQ(doc.at("appInstall"), updates::report_to_json_desktop(report));
  // nlohmann's dump throws on a string that is not valid UTF-8, so this would catch a raw path
  // that slipped in anywhere in the document.
  EXPECT_NO_THROW((void)doc.dump());
}

// The save dialog that pressing the button returns.
task_item::FileDialog press_save(AppState& s) {
  // The press returns a task and writes nothing itself. The dialog item carries a result function
  // that turns the user's choice into the next message, and the tests call it by hand.
  Task task = app_update(s, msg::SaveDiagnosticReport{});
  EXPECT_EQ(task.items.size(), 1u);
  return std::get<task_item::FileDialog>(task.items.at(0));
}

TEST(DiagnosticReport, TheDocumentOfThePressIsWrittenAndNothingIsReplaced) {
  TempFolder tmp;
  auto s = quiet_state();
  task_item::FileDialog dialog = press_save(*s);
  EXPECT_EQ(dialog.title, "진단 보고서 저장");
  EXPECT_EQ(dialog.kind, task_item::FileDialog::Kind::Save);
  // Changed after the press, so that the saved file can show which moment it describes: it must
  // still hold the earlier status.
  s->status.status_text = "누른 뒤";

  // Cancelled: nothing written, nothing shown.
  const std::size_t logged = s->status.log_lines.size();
  (void)app_update(*s, dialog.result(std::nullopt));
  // A cancelled dialog passes no value. The log's length is compared because a new status would
  // also add a line there.
  EXPECT_EQ(s->status.log_lines.size(), logged);

  const fs::path target = tmp / "report.json";
  (void)app_update(*s, dialog.result(std::vector<fs::path>{target}));
  EXPECT_EQ(s->status.status_text, "진단 보고서 저장: " + target.string());
  const json bundle = json::parse(read_file(target));
  EXPECT_EQ(bundle.at("payload").at("issue"), "준비") << "taken at the press";
  EXPECT_EQ(bundle.at("payload").at("kind"), "bug-bundle");

  struct Case {
    fs::path path;
    std::string shown;
  };
  write_file(tmp / "kept.json", "keep");
  // The same dialog result is used again with other paths. An existing file is refused, with only
  // the start of its message compared, and a folder that does not exist is reported and not
  // created.
  const Case refused[] = {
      {tmp / "kept.json", "진단 보고서 저장 실패: "},
      {tmp / "missing" / "r.json", "진단 보고서 저장 실패: 보고서 상위 폴더가 없습니다."},
  };
  for (const Case& c : refused) {
    (void)app_update(*s, dialog.result(std::vector<fs::path>{c.path}));
    EXPECT_EQ(s->status.status_text.rfind(c.shown, 0), 0u) << s->status.status_text;
  }
  EXPECT_EQ(read_file(tmp / "kept.json"), "keep");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(ClipboardAndLog, CopyTextGifAndClearLog) {
  TempFolder tmp;
  auto s = quiet_state();
  // The state change returns the clipboard text as a task item, so the test checks the item and
  // touches no real clipboard.
  Task task = app_update(*s, msg::CopyText{"/a/b.mp4"});
  ASSERT_EQ(task.items.size(), 1u);
  EXPECT_EQ(std::get<task_item::ClipboardText>(task.items[0]).text, "/a/b.mp4");
  EXPECT_EQ(s->status.status_text, "클립보드에 복사했습니다.");

  write_file(tmp / "a.gif", std::string("GIF89a") + std::string(32, '\0'));
  // Starts with the same GIF89a as the other file, so it is the name's extension that gets it
  // refused.
  write_file(tmp / "a.txt", "GIF89a");
  const std::pair<fs::path, std::string> gifs[] = {
      {tmp / "a.gif",
       "이 플랫폼의 GIF 파일 클립보드 복사는 아직 지원되지 않습니다. 경로 복사를 사용해주세요."},
      {tmp / "a.txt", "GIF 파일만 복사할 수 있습니다."},
  };
  for (const auto& [path, shown] : gifs) {
    (void)app_update(*s, msg::CopyGif{path});
    EXPECT_EQ(s->status.status_text, shown);
  }

  (void)app_update(*s, msg::ClearLog{});
  EXPECT_TRUE(s->status.log_lines.empty());
  // No job has set a target yet: nothing happens, nothing is shown.
  EXPECT_TRUE(app_update(*s, msg::RevealOutput{}).empty());
  // Still empty after the reveal, which proves that it added no status either.
  EXPECT_TRUE(s->status.log_lines.empty());
  (void)app_update(*s, msg::CopyText{"x"});
  EXPECT_EQ(s->status.log_lines.size(), 1u) << "the next status starts a new log";
}

// Waits (at most 10 s) for the opener's record.
std::string opener_record(const fs::path& file) {
  // The opener runs as a separate process, so its record may appear some time after the message
  // has been handled.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(2ms);
  return read_file(file);
}

TEST(FileManager, OpenAndRevealHandTheOpenerOneAbsolutePath) {
  TempFolder tmp;
  fs::create_directories(tmp / "bin");
  // A folder name that looks like a command-line option. Handed over as an absolute path it begins
  // with a slash, so an opener cannot take it for one.
  fs::create_directories(tmp / "-rf");
  write_file(tmp / "-rf" / "a.mp4", "x");
  const fs::path record = tmp / "argv";
  // Only the opener is on PATH (no gdbus), so showing an item opens its folder.
  write_script(tmp / "bin" / "xdg-open",
               "printf '%s\\n' \"$@\" > \"$0.part\" && /bin/mv \"$0.part\" " +
                   velk::testing::quote(record) + "\n");
  // With PATH cut down to this folder the script has to call mv by its full path. It writes a
  // .part file and renames it, so the record is complete as soon as it exists.
  ScopedEnv path("PATH", (tmp / "bin").string());
  // Resolved through canonical because a temporary folder may lie behind a symbolic link, and the
  // expected text has to be the resolved path.
  const std::string folder = fs::canonical(tmp / "-rf").string();

  auto s = quiet_state();
  s->library.library_menu_item = tmp / "-rf";
  (void)app_update(*s, msg::OpenOutputFolder{tmp / "-rf"});
  EXPECT_FALSE(s->library.library_menu_item) << "the menu closes";
  // The script prints one line per argument, so equality with a single line also proves that just
  // one argument was passed.
  EXPECT_EQ(opener_record(record), folder + "\n");
  // Removed so that the next wait ends on a new record and not on this one.
  fs::remove(record);

  (void)app_update(*s, msg::RevealPath{tmp / "-rf" / "a.mp4"});
  EXPECT_EQ(opener_record(record), folder + "\n");
  fs::remove(record);
  s->form.output_target = tmp / "-rf" / "a.mp4";
  (void)app_update(*s, msg::RevealOutput{});
  EXPECT_EQ(opener_record(record), folder + "\n");

  (void)app_update(*s, msg::RevealPath{tmp / "gone.mp4"});
  EXPECT_EQ(s->status.status_text, "파일 또는 폴더가 없습니다.");
}

TEST(StopBackgroundJobs, EveryWorkerThatWaitsForItsFlagEndsQuickly) {
  auto s = quiet_state();
  std::atomic<int> ended{0};
  // Feedback is added by hand to the list the function returns, as its running flag must be
  // cleared too. Tools and update join only the second list, because their busy state is held in
  // tool_repair_running and update_busy.
  std::vector<JobHandle*> flagged = stoppable_worker_handles(*s);
  flagged.push_back(&s->jobs.feedback);
  for (JobHandle* h : flagged) h->running = true;
  std::vector<JobHandle*> all = flagged;
  all.insert(all.end(), {&s->jobs.tools, &s->jobs.update});
  for (JobHandle* h : all) {
    // The thread copies the cancel flag, and the copy has to see a set made through the handle,
    // otherwise the loop would not end. The counter is captured by reference, so every thread must
    // be joined before this test returns.
    h->thread = std::thread([flag = h->cancel, &ended] {
      while (!flag.is_set()) std::this_thread::sleep_for(1ms);
      ++ended;
    });
  }
  s->jobs.tool_repair_running = s->jobs.update_busy = true;
  const std::uint64_t feedback_generation = s->jobs.feedback.id;

  const auto t0 = std::chrono::steady_clock::now();
  stop_background_jobs(*s);
  const auto took = std::chrono::steady_clock::now() - t0;
  // Each worker looks at its flag about once a millisecond, so the limit leaves ample room for
  // setting the flags and joining the threads.
  EXPECT_LT(took, 200ms);
  // Each worker counts itself after leaving its loop, so a full count right after the call shows
  // that the stop waited for all of them.
  EXPECT_EQ(ended.load(), static_cast<int>(all.size()));
  for (JobHandle* h : all) EXPECT_FALSE(h->thread);
  for (JobHandle* h : flagged) EXPECT_FALSE(h->running);
  // The id moves on by one, so the stop counts as a new generation for feedback.
  EXPECT_EQ(s->jobs.feedback.id, feedback_generation + 1);
  EXPECT_FALSE(s->jobs.tool_repair_running);
  EXPECT_FALSE(s->jobs.update_busy);
  // The state stays usable: the channel still carries events.
  EXPECT_TRUE(s->bg_sender.send(bg::ReferenceFetched{fail("x")}));
}

}  // namespace
}  // namespace velk::shell
