// The dispatcher: the two gates over every message number, the operation
// labels, the tab change and the small handlers.

#include "shell/app_update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/app_boot.hpp"
#include "shell/tool_actions.hpp"
#include "support/shell_fakes.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

// Which messages run under the gates. The feedback messages pass both, and
// CopyText does on the feedback tab. While the app update lock is held only
// the job's cancel, the timer, the tab and focus changes, the update's cancel
// and the task results that must land run; while a job runs, those, the
// output reveal, the section selectors, the update check and download, the
// tool job's cancel, a file drop and copying run.
bool expected_admitted(bool lock, bool job, Tab tab, std::size_t v) {
  using namespace msg;
  // Checked before either flag, so a feedback message is admitted even with the lock held and a
  // job running.
  if (kMessageFamilies[v] == MessageFamily::feedback) return true;
  // Copying needs this exception only for the lock, since CopyText is in the job list but not in
  // the lock list. On other tabs a held lock refuses it.
  if (v == CopyText::kIndex && tab == Tab::Feedback) return true;
  // Static, so the sets are built once although the function is called for each combination of
  // flags, tab and message.
  static const std::set<std::size_t> update_pass = {CancelJob::kIndex,
                                                    Tick::kIndex,
                                                    TabSelected::kIndex,
                                                    WindowFocusChanged::kIndex,
                                                    CancelUpdate::kIndex,
                                                    DragOutFinished::kIndex,
                                                    DiagnosticSaved::kIndex,
                                                    BackgroundImagePicked::kIndex,
                                                    BackgroundImageLoaded::kIndex};
  // Contains everything in the lock list and more. With both flags set the shorter lock list
  // therefore decides.
  static const std::set<std::size_t> job_pass = {CancelJob::kIndex,
                                                 RevealOutput::kIndex,
                                                 Tick::kIndex,
                                                 TabSelected::kIndex,
                                                 ReferencePanelSectionSelected::kIndex,
                                                 WorkflowSettingsSectionSelected::kIndex,
                                                 SettingsSectionSelected::kIndex,
                                                 LogsViewSelected::kIndex,
                                                 WindowFocusChanged::kIndex,
                                                 CheckUpdate::kIndex,
                                                 DownloadUpdate::kIndex,
                                                 CancelUpdate::kIndex,
                                                 CancelToolJob::kIndex,
                                                 DragOutFinished::kIndex,
                                                 DiagnosticSaved::kIndex,
                                                 BackgroundImagePicked::kIndex,
                                                 BackgroundImageLoaded::kIndex,
                                                 FileDropped::kIndex,
                                                 CopyText::kIndex};
  // The two gates are applied one after the other, so a message has to pass each gate whose flag
  // is set.
  if (lock && !update_pass.contains(v)) return false;
  if (job && !job_pass.contains(v)) return false;
  return true;
}

TEST(Gates, EveryMessageUnderEveryFlagAndTab) {
  for (int lock = 0; lock < 2; ++lock)
    for (int job = 0; job < 2; ++job)
      for (std::uint8_t t = 0; t < kTabCount; ++t)
        for (std::size_t v = 0; v < kMessageCount; ++v) {
          // The rules are written out a second time in expected_admitted, so changing a gate means
          // changing that function too. A new message is covered at once through kMessageCount and
          // is expected to be refused under both flags unless it joins a list or the feedback
          // family.
          const Tab tab = static_cast<Tab>(t);
          EXPECT_EQ(message_admitted(lock, job, tab, v), expected_admitted(lock, job, tab, v))
              << "lock " << lock << " job " << job << " tab " << int(t) << " message " << v << " "
              << kMessageNames[v];
        }
}

// The name and family tables are indexed by message number. Sampling several numbers catches a
// table that has slipped against the variant after a message was added or moved.
TEST(Gates, TableNamesMatchTheNumbers) {
  EXPECT_EQ(kMessageNames[msg::LibraryDragStarted::kIndex], "LibraryDragStarted");
  EXPECT_EQ(kMessageNames[msg::TabSelected::kIndex], "TabSelected");
  EXPECT_EQ(kMessageNames[msg::CopyText::kIndex], "CopyText");
  EXPECT_EQ(kMessageNames[msg::SaveDefaults::kIndex], "SaveDefaults");
  EXPECT_EQ(kMessageFamilies[msg::Tick::kIndex], MessageFamily::timer);
}

TEST(Gates, RefusedMessagesHaveNoEffectAndReachNoHandler) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  // The flag alone closes the gate; no worker has to be running.
  s->jobs.job.running = true;
  // A form edit and a start are dropped while a job runs.
  EXPECT_TRUE(app_update(*s, msg::FocusMove{false}).empty());
  app_update(*s, msg::StartConversion{});
  app_update(*s, msg::CrfChanged{30});
  // The section selectors and copy still run.
  app_update(*s, msg::LogsViewSelected{1});
  EXPECT_EQ(s->nav.logs_view, 1);
  // A non-empty task shows that the copy was handled. Under the update lock below the same message
  // returns an empty one, until the Feedback tab is shown.
  EXPECT_FALSE(app_update(*s, msg::CopyText{"x"}).empty());

  s->jobs.job.running = false;
  s->jobs.app_update_lock = true;
  app_update(*s, msg::LogsViewSelected{0});
  EXPECT_EQ(s->nav.logs_view, 1) << "the update lock keeps the logs view";
  const std::string shown = s->status.status_text;
  // This state has no store, so a ClearLibrary that got through would put "no store" in the status
  // line. An unchanged line therefore proves that the gate stopped it.
  app_update(*s, msg::ClearLibrary{});
  EXPECT_EQ(s->status.status_text, shown) << "the library change never ran";
  EXPECT_TRUE(app_update(*s, msg::CopyText{"x"}).empty());
  // The lock is still held; only the tab changes, and that alone lets the copy through.
  s->nav.tab = Tab::Feedback;
  EXPECT_FALSE(app_update(*s, msg::CopyText{"x"}).empty());
  app_update(*s, msg::PreviewFeedback{});
  // Here the "no store" text is the sign of success, because it can come only from a handler that
  // ran.
  EXPECT_EQ(s->feedback.feedback_status, "no store") << "the feedback messages pass both gates";
}

TEST(OperationLabel, JobStartingMessages) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  // Holds the form and mode fields that a label may be made from, the message, and the label
  // expected. A nullopt label means the message starts no job.
  struct Case {
    const char* what;
    WorkflowMode mode;
    ConversionKind kind;
    Codec codec;
    ImageFormat format;
    std::string quality;
    bool scene_gif;
    Message message;
    std::optional<std::string> label;
  };
  // For video kinds the codec also decides the container, so Hevc ends in MP4 and ProRes in MOV.
  // MovAces and AcesPng ignore the codec: with the same H264 and Png settings they give EXR and
  // PNG. A save dialog closed without a path gives no label. An unlisted quality such as "4k" is
  // written as "unknown", so free text from the form does not enter the label.
  const Case cases[] = {
      {"grid gif clip encode", WorkflowMode::Grid, ConversionKind::Video, Codec::Gif,
       ImageFormat::Png, "best", false, msg::StartClipEncode{},
       "Grid Maker · 그리드 영상 제작 · GIF"},
      {"convert video", WorkflowMode::Convert, ConversionKind::Video, Codec::Hevc, ImageFormat::Png,
       "best", false, msg::StartConversion{}, "Convert · Video · H.265 · MP4"},
      {"sequence jpg", WorkflowMode::Convert, ConversionKind::VideoSequence, Codec::H264,
       ImageFormat::Jpeg, "best", false, msg::StartConversion{}, "Convert · VideoSequence · jpg"},
      {"mov aces", WorkflowMode::Convert, ConversionKind::MovAces, Codec::H264, ImageFormat::Png,
       "best", false, msg::StartConversion{}, "Convert · MovAces · EXR"},
      {"aces png", WorkflowMode::Convert, ConversionKind::AcesPng, Codec::H264, ImageFormat::Png,
       "best", false, msg::StartConversion{}, "Convert · AcesPng · PNG"},
      {"save picked", WorkflowMode::Convert, ConversionKind::Clip, Codec::ProRes, ImageFormat::Png,
       "best", false, msg::OutputFilePicked{fs::path("/o.mov")},
       "Convert · Clip · ProRes 422 · MOV"},
      {"save cancelled", WorkflowMode::Convert, ConversionKind::Clip, Codec::ProRes,
       ImageFormat::Png, "best", false, msg::OutputFilePicked{}, std::nullopt},
      {"scene analysis", WorkflowMode::Reference, ConversionKind::Video, Codec::H264,
       ImageFormat::Png, "best", false, msg::AnalyzeScenes{}, "레퍼런스 · 씬 분석"},
      {"scene export gif", WorkflowMode::Reference, ConversionKind::Video, Codec::H264,
       ImageFormat::Png, "best", true, msg::ExportScenes{}, "레퍼런스 · 씬 일괄 내보내기 · GIF"},
      {"segment", WorkflowMode::Reference, ConversionKind::Video, Codec::ProResAlpha,
       ImageFormat::Png, "best", false, msg::ReferenceSegmentExport{},
       "Reference · 구간 내보내기 · ProRes 4444 · MOV"},
      {"download audio", WorkflowMode::Reference, ConversionKind::Video, Codec::H264,
       ImageFormat::Png, "bestaudio", false, msg::StartDownload{},
       "Reference · YouTube 다운로드 · quality=bestaudio · MP3"},
      {"download video only", WorkflowMode::Reference, ConversionKind::Video, Codec::H264,
       ImageFormat::Png, "bestvideo", false, msg::StartDownload{},
       "Reference · YouTube 다운로드 · quality=bestvideo · MP4 H.264 · video only"},
      {"download odd quality", WorkflowMode::Reference, ConversionKind::Video, Codec::H264,
       ImageFormat::Png, "4k", false, msg::StartDownload{},
       "Reference · YouTube 다운로드 · quality=unknown · MP4 H.264 + AAC"},
      {"not a job", WorkflowMode::Convert, ConversionKind::Video, Codec::H264, ImageFormat::Png,
       "best", false, msg::CrfChanged{20}, std::nullopt},
  };
  // One state serves all rows, which works because each row assigns all six fields. The label is
  // computed directly, so no job starts and no gate is involved.
  for (const Case& c : cases) {
    s->nav.active_mode = c.mode;
    s->form.conversion_kind = c.kind;
    s->form.codec = c.codec;
    s->form.image_format = c.format;
    s->form.quality_text = c.quality;
    s->form.scene_batch_gif = c.scene_gif;
    EXPECT_EQ(operation_label_for(*s, c.message), c.label) << c.what;
  }
}

TEST(OperationLabel, StartingAJobResetsTheFeedbackDraft) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  // Leftovers of an earlier operation and its report. They describe the old job, so a new start
  // has to clear each of them.
  s->status.operation_context = std::make_pair(std::string("a"), std::string("b"));
  s->feedback.feedback_draft = velk::updates::SavedReport{{}, "{}", {}, {}};
  s->feedback.feedback_confirmed = true;
  s->feedback.feedback_status = "보냄";
  app_update(*s, msg::AnalyzeScenes{});
  // The label begins with the active mode, which is Convert here; the same message gave a
  // Reference label in the table above.
  EXPECT_EQ(s->status.operation_label, "Convert · 씬 분석");
  EXPECT_FALSE(s->status.operation_context);
  EXPECT_FALSE(s->feedback.feedback_draft);
  EXPECT_FALSE(s->feedback.feedback_confirmed);
  EXPECT_EQ(s->feedback.feedback_status, "");
  // A refused start writes nothing.
  s->jobs.job.running = true;
  // The job gate stops this start before the label is written, so the label of the running job
  // must stay.
  app_update(*s, msg::StartDownload{});
  EXPECT_EQ(s->status.operation_label, "Convert · 씬 분석");
}

// Returns the panel ids of the first scroll item in a task, or an empty list when there is none.
// The ids are copied out, so it can be called on a temporary task.
std::vector<std::string> scroll_ids(const Task& t) {
  for (const TaskItem& item : t.items)
    if (auto* scroll = std::get_if<task_item::ScrollToStart>(&item)) return scroll->ids;
  return {};
}

TEST(TabSelected, SwitchesModeClosesLibraryAndScrollsSixPanels) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  // An open card menu and a selected card both belong to the Library view, and a tab change has to
  // drop both.
  s->library.library_menu_item = fs::path("/a.mp4");
  s->library.library_selected_item = fs::path("/a.mp4");
  // The message carries a plain byte and not a Tab, hence the cast. That is also why a number
  // outside the enum can be sent at the end of this test.
  Task t = app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Grid)});
  EXPECT_EQ(s->nav.tab, Tab::Grid);
  EXPECT_EQ(s->nav.active_mode, WorkflowMode::Grid);
  // The tab, the active mode and the form's mode must move together; a form left on another mode
  // would belong to the wrong workspace.
  EXPECT_EQ(s->nav.form_mode, WorkflowMode::Grid);
  EXPECT_FALSE(s->library.library_menu_item);
  EXPECT_FALSE(s->library.library_selected_item);
  // The comparison includes the order of the panels, not just which ones are there.
  EXPECT_EQ(scroll_ids(t), (std::vector<std::string>{"workflow-settings", "workflow-sources",
                                                     "workflow-editor", "reference-settings",
                                                     "settings-content", "library-results"}));
  // These counts come from the fakes and show that each step ran once for one tab change.
  EXPECT_EQ(calls->count["refresh_input_previews"], 1);
  EXPECT_EQ(calls->count["drop_preview_worker"], 1);
  EXPECT_EQ(calls->count["start_library_thumbnails"], 1);
  EXPECT_EQ(calls->count["start_input_thumbnails"], 1);

  // The tab already shown still stops the preview and resets the scrolls.
  t = app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Grid)});
  // One stop came from the change to Grid and one from selecting Grid again.
  EXPECT_EQ(calls->count["stop_library_preview"], 2);
  EXPECT_EQ(scroll_ids(t).size(), 6u);

  // The Library tab drops its thumbnails and goes back to the first page;
  // Reference keeps the cache request.
  s->preview.library_thumbnails[fs::path("/x.gif")] = {};
  // A page other than the first, so the reset to 0 can be seen.
  s->library.library_page = 3;
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Library)});
  EXPECT_TRUE(s->preview.library_thumbnails.empty());
  EXPECT_EQ(s->library.library_page, 0u);
  // Read after the change to Library, so the comparison below covers only the step to Reference.
  const int drops = calls->count["drop_preview_worker"];
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Reference)});
  EXPECT_EQ(calls->count["drop_preview_worker"], drops);

  // A byte that names no tab changes nothing.
  t = app_update(*s, msg::TabSelected{8});
  // Byte 8 must be refused before anything is touched: no scroll task comes back and the Reference
  // tab stays.
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(s->nav.tab, Tab::Reference);
}

TEST(TabSelected, DropsAPendingFollowupOnlyWhenTheTabChanges) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  s->nav.tab = Tab::Reference;
  s->nav.active_mode = WorkflowMode::Reference;
  s->jobs.pending_followup = kFollowupScenes;
  // Set together with the followup, since a deferred request keeps the running flag up while it
  // waits. TabSelected is in the job list, so it still gets through.
  s->jobs.job.running = true;
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Reference)});
  EXPECT_EQ(s->jobs.pending_followup, kFollowupScenes);
  EXPECT_TRUE(s->jobs.job.running);
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Logs)});
  EXPECT_EQ(s->jobs.pending_followup, kFollowupNone);
  // The flag has to fall with the followup. No job stands behind it, so nothing would finish and
  // clear it, and the job gate would stay closed.
  EXPECT_FALSE(s->jobs.job.running);
}

TEST(TabSelected, FirstSettingsVisitChecksTheTools) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Settings)});
  EXPECT_TRUE(s->jobs.tool_check_running) << "the tool check started";
  // Ends the check just started, so the cases below begin with none running. The id is read
  // afterwards because it must serve as the base for the comparison.
  cancel_tool_job(*s);
  const std::uint64_t id = s->jobs.tools.id;
  // With results present, while a check runs, or while a job runs: no check.
  s->tools.tool_health.push_back({});
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Settings)});
  // Each reason is removed before the next is set, so each of the three visits is held back by one
  // reason only.
  s->tools.tool_health.clear();
  s->jobs.tool_check_running = true;
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Settings)});
  s->jobs.tool_check_running = false;
  s->jobs.job.running = true;
  app_update(*s, msg::TabSelected{static_cast<std::uint8_t>(Tab::Settings)});
  // A started check would have changed the id, so one comparison at the end covers all three
  // visits.
  EXPECT_EQ(s->jobs.tools.id, id) << "no check started";
}

TEST(SmallHandlers, FocusSectionsTrimAndWindowFocus) {
  auto calls = std::make_shared<ShellCalls>();
  auto s = fake_state(calls);
  Task t = app_update(*s, msg::FocusMove{true});
  // Has to be fatal, because the next line indexes the first item.
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<task_item::FocusPrevious>(t.items[0]));
  t = app_update(*s, msg::FocusMove{false});
  EXPECT_TRUE(std::holds_alternative<task_item::FocusNext>(t.items[0]));

  EXPECT_EQ(scroll_ids(app_update(*s, msg::ReferencePanelSectionSelected{2})),
            std::vector<std::string>{"reference-settings"});
  EXPECT_EQ(s->nav.reference_panel_section, 2);
  // The workflow section message does not name a mode; the shown tab decides which field it sets.
  // On Grid it sets 3 there and leaves Convert at 0, and on Convert the next one sets 1.
  s->nav.tab = Tab::Grid;
  EXPECT_EQ(scroll_ids(app_update(*s, msg::WorkflowSettingsSectionSelected{3})),
            std::vector<std::string>{"workflow-settings"});
  EXPECT_EQ(s->nav.grid_settings_section, 3);
  EXPECT_EQ(s->nav.convert_settings_section, 0);
  s->nav.tab = Tab::Convert;
  app_update(*s, msg::WorkflowSettingsSectionSelected{1});
  EXPECT_EQ(s->nav.convert_settings_section, 1);
  // Each section change scrolls just its own panel to the start, unlike a tab change, which
  // scrolls six.
  EXPECT_EQ(scroll_ids(app_update(*s, msg::SettingsSectionSelected{4})),
            std::vector<std::string>{"settings-content"});
  EXPECT_EQ(s->nav.settings_section, 4);
  EXPECT_TRUE(app_update(*s, msg::LogsViewSelected{7}).empty());
  EXPECT_EQ(s->nav.logs_view, 0) << "an unknown view byte changes nothing";

  // Playback has to stop when a trim time is edited, and each of the two edits must ask for new
  // range thumbnails.
  s->preview.playing = true;
  app_update(*s, msg::TrimStartEdited{"1.5"});
  app_update(*s, msg::TrimEndEdited{"3"});
  EXPECT_FALSE(s->preview.playing);
  EXPECT_EQ(s->form.trim_start_text, "1.5");
  EXPECT_EQ(s->form.trim_end_text, "3");
  EXPECT_EQ(calls->count["start_range_thumbnails"], 2);

  // A menu left open must close when the window loses focus; getting the focus back only sets the
  // flag.
  s->library.library_menu_item = fs::path("/a.gif");
  app_update(*s, msg::WindowFocusChanged{false});
  EXPECT_FALSE(s->jobs.window_focused);
  EXPECT_FALSE(s->library.library_menu_item);
  app_update(*s, msg::WindowFocusChanged{true});
  EXPECT_TRUE(s->jobs.window_focused);
}

TEST(SmallHandlers, AFailureTextBecomesTheStatusLine) {
  // Without a loaded store the library change fails with the store's text.
  auto s = velk::testing::fake_state(std::make_shared<ShellCalls>());
  EXPECT_TRUE(app_update(*s, msg::ClearLibrary{}).empty());
  // The failure text goes to the status line and to the log, and the returned task is empty
  // because nothing is left to run.
  EXPECT_EQ(s->status.status_text, "no store");
  EXPECT_EQ(s->status.log_lines.back(), "no store");
}

}  // namespace
}  // namespace velk::shell
