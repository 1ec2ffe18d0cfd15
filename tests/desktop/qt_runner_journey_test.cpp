// test-labels: gui tools
// The user's journeys through the real window, offscreen, on the program's own
// services with the real ffmpeg, a fake yt-dlp where a link is looked up and
// loopback servers where the network would be: each drives the window with a
// click on the button a user presses or the message its widget sends, lets
// the window's own timer run the work, and checks what the user sees (the
// screen's texts, the files made) and that no tool process is left behind.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/identity.hpp"
#include "base/sha256.hpp"
#include "desktop/desktop_main.hpp"
#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "desktop/reconciler.hpp"
#include "desktop/window_icon.hpp"
#include "engine/tool_names.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/form_rules.hpp"
#include "support/child_processes.hpp"
#include "support/fake_ytdlp.hpp"
#include "support/http_environment.hpp"
#include "support/loopback_server.hpp"
#include "support/media_fixtures.hpp"
#include "support/offscreen_app.hpp"
#include "support/test_support.hpp"
#include "support/tool_server.hpp"
#include "updates/error_report.hpp"
#include "updates/tool_repair.hpp"
#include "updates/update_check.hpp"
#include "views/settings.hpp"

namespace velk::desktop {
namespace {

namespace fs = std::filesystem;
namespace msg = shell::msg;
namespace loopback = velk::testing::loopback;
using shell::Tab;
using velk::testing::quote;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;

QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

// A 1920x1080 H.264 clip of `seconds` with a tone, made with the real ffmpeg.
void make_clip(const fs::path& out, double seconds = 1) {
  ASSERT_EQ(sh(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i "
                           "testsrc2=size=1920x1080:rate=25 -f lavfi -i sine=frequency=440 "
                           "-t {} -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac {}",
                           seconds, quote(out))),
            0);
}

// Three one-second 1920x1080 shots (pattern, red, blue): hard cuts at 1 and 2 s.
void make_three_shots(const fs::path& out) {
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25:d=1 "
               "-f lavfi -i color=c=red:size=1920x1080:rate=25:d=1 "
               "-f lavfi -i color=c=blue:size=1920x1080:rate=25:d=1 "
               "-filter_complex '[0:v][1:v][2:v]concat=n=3:v=1:a=0' -c:v libx264 "
               "-preset ultrafast -pix_fmt yuv420p " +
               quote(out)),
            0);
}

std::vector<fs::path> files_in(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Exactly one file was made, and it holds something.
void expect_one_file(const std::vector<fs::path>& made, const std::string& context) {
  ASSERT_EQ(made.size(), 1u) << context;
  EXPECT_GT(fs::file_size(made[0]), 0u) << made[0];
}

// The window on the program's services, its state folder in a scratch folder.
struct Journey {
  TempFolder tmp;
  ScopedEnv state_dir{"VELK_STATE_DIR", (tmp / "state").string()};
  std::unique_ptr<QtRunner> runner;

  explicit Journey(shell::ToolSearch tool_search = {}) {
    app();
    auto boot = shell::app_boot(program_services(std::move(tool_search)));
    runner = std::make_unique<QtRunner>(std::move(boot.state), window_qicon(load_window_icon()));
    runner->set_non_native_dialogs(true);
    runner->window().resize(kWindowWidth, kWindowHeight);
    runner->window().show();
    QApplication::processEvents();
  }
  ~Journey() {
    runner.reset();
    QApplication::processEvents();
  }

  shell::AppState& s() { return runner->state(); }
  void send(shell::Message m) {
    runner->dispatch(std::move(m));
    QApplication::processEvents();
  }
  void show_tab(Tab tab) { click(std::string(shell::kTabLabels[static_cast<std::size_t>(tab)])); }

  // The shown buttons, labels and fields of the window.
  template <class W>
  std::vector<W*> shown() {
    std::vector<W*> out;
    for (W* w : runner->window().findChildren<W*>())
      if (w->isVisibleTo(&runner->window())) out.push_back(w);
    return out;
  }
  // The texts a widget and the widgets inside it draw.
  static bool draws(const QWidget* w, const std::string& text, bool exact) {
    const std::string own = drawn_text(w).toStdString();
    if (exact ? own == text : own.find(text) != std::string::npos) return true;
    for (const QWidget* child : w->findChildren<QWidget*>()) {
      const std::string t = drawn_text(child).toStdString();
      if (exact ? t == text : t.find(text) != std::string::npos) return true;
    }
    return false;
  }
  QAbstractButton* button(const std::string& text) {
    for (QAbstractButton* b : shown<QAbstractButton>())
      if (b->text().toStdString() == text || draws(b, text, true)) return b;
    return nullptr;
  }
  // Presses the shown button with that label, as a user does; it must be enabled.
  void click(const std::string& text) {
    QAbstractButton* b = button(text);
    ASSERT_NE(b, nullptr) << "no button \"" << text << "\" on screen";
    ASSERT_TRUE(b->isEnabled()) << "\"" << text << "\" is disabled";
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
  }
  // Whether some shown widget draws a text that contains `text`.
  bool shows(const std::string& text) {
    for (QWidget* w : shown<QWidget>())
      if (drawn_text(w).toStdString().find(text) != std::string::npos) return true;
    for (QLineEdit* e : shown<QLineEdit>())
      if (e->text().toStdString().find(text) != std::string::npos) return true;
    return false;
  }
  // Every text on screen, for a failure's message.
  std::string screen() {
    std::string out;
    for (QWidget* w : shown<QWidget>()) {
      const QString t = drawn_text(w);
      if (!t.isEmpty()) out += t.toStdString() + " | ";
    }
    return out;
  }
  // Lets the window's own event loop (and its tick timer) run until `done`;
  // false after 90 s, far above a loaded machine and far below a hang.
  bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QTest::qWait(5);
    }
    return true;
  }
  // Nothing the window waits for is left: no job, probe, thumbnails or frames.
  bool settled() {
    const shell::AppState& st = s();
    return !shell::job_running(st) && !st.jobs.probe.running && !st.jobs.scrub.running &&
           !st.jobs.range.running && st.jobs.input_thumbs_pending == 0 &&
           st.jobs.library_thumbs_pending == 0 && !st.jobs.tool_check_running;
  }
  bool wait_settled() {
    return wait_until([this] { return settled(); });
  }
  void drop(const fs::path& file) {
    shell::UiEvent e;
    e.kind = shell::UiEvent::Kind::FileDropped;
    e.path = file;
    runner->deliver(e, shell::EventStatus::Ignored);
    QApplication::processEvents();
  }
};

void expect_no_tool_left() {
  EXPECT_EQ(velk::testing::children_left(), std::vector<std::string>{});
}

TEST(Journey, ConvertOneMp4ThenAFreshModeReadsAsNew) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Journey j;
  const fs::path clip = j.tmp / "one.mp4";
  make_clip(clip);
  j.drop(clip);
  ASSERT_TRUE(j.wait_settled());
  EXPECT_TRUE(j.shows("h264 · 1920×1080")) << j.s().status.status_text;
  j.click("변환 시작");
  ASSERT_TRUE(j.wait_settled());
  EXPECT_TRUE(j.shows("작업 완료")) << j.s().status.status_text;
  ASSERT_TRUE(j.s().form.output_target);
  EXPECT_TRUE(fs::is_regular_file(*j.s().form.output_target));
  EXPECT_EQ(j.s().form.output_target->extension(), ".mp4");
  EXPECT_EQ(files_in(clip.parent_path(), ".mp4").size(), 2u) << "the clip and its conversion";
  expect_no_tool_left();

  j.show_tab(Tab::Grid);
  EXPECT_TRUE(j.shows("영상 파일을 선택해주세요."));
  EXPECT_FALSE(j.shows("작업 완료")) << "Grid Maker's first visit shows none of Convert's status";
}

// As the program starts: the tool search runs on its own thread, here held
// back until the window has drawn its first frame, which shows the checking
// text with the tool controls off; the real result then reaches the status
// line and the controls through the window's own tick.
TEST(Journey, TheFirstFrameIsDrawnWhileTheToolSearchStillRuns) {
  VELK_REQUIRE_TOOL("ffmpeg");
  std::promise<void> drawn;
  std::shared_future<void> release = drawn.get_future().share();
  Journey j(shell::resolve_tools_in_background([release] {
    release.wait();
    return tools::resolve_ffmpeg_pair();
  }));
  bool released = false;
  auto let_go = [&] {
    if (!released) drawn.set_value();
    released = true;
  };
  // A failed check lets the search end too, so that the window can close.
  const std::unique_ptr<void, std::function<void(void*)>> guard(&drawn, [&](void*) { let_go(); });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&j.runner->window()));
  j.show_tab(Tab::Reference);
  EXPECT_TRUE(j.shows("미디어 도구 점검 중…")) << j.screen();
  ASSERT_NE(j.button("전체 영상"), nullptr) << j.screen();
  EXPECT_FALSE(j.button("전체 영상")->isEnabled()) << "a tool control is on before the tools";

  let_go();
  ASSERT_TRUE(j.wait_until([&] { return shell::has_tools(j.s()) && !j.s().tools.search_pending; }));
  QApplication::processEvents();
  EXPECT_TRUE(j.shows("영상 파일을 선택해주세요.")) << j.screen();
  EXPECT_FALSE(j.shows("미디어 도구 점검 중…"));
  EXPECT_TRUE(j.button("전체 영상")->isEnabled());
  j.show_tab(Tab::Convert);
  EXPECT_TRUE(j.shows("영상 파일을 선택해주세요.")) << j.screen();
}

TEST(Journey, ClipToGif) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Journey j;
  const fs::path clip = j.tmp / "clip.mp4";
  make_clip(clip, 2);
  j.drop(clip);
  ASSERT_TRUE(j.wait_settled());
  j.send(msg::ConversionKindSelected{static_cast<std::uint8_t>(shell::ConversionKind::Clip)});
  j.send(msg::CodecSelected{static_cast<std::uint8_t>(Codec::Gif)});
  j.send(msg::TrimStartEdited{"0.5"});
  j.send(msg::TrimEndEdited{"1.0"});
  ASSERT_TRUE(j.wait_settled());
  ASSERT_TRUE(shell::can_start_job(j.s())) << j.s().status.status_text;
  j.send(msg::StartClipEncode{});
  ASSERT_TRUE(j.wait_settled());
  EXPECT_TRUE(j.shows("작업 완료")) << j.s().status.status_text;
  expect_one_file(files_in(j.tmp.path(), ".gif"), j.s().status.status_text);
  expect_no_tool_left();
}

TEST(Journey, ATwoByTwoGrid) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Journey j;
  std::vector<fs::path> clips;
  for (int i = 0; i < 4; ++i) {
    clips.push_back(j.tmp / fmt::format("cell_{}.mp4", i));
    make_clip(clips.back());
  }
  j.show_tab(Tab::Grid);
  j.send(msg::ColumnsChanged{"2"});
  j.send(msg::RowsChanged{"2"});
  j.send(msg::InputsPicked{clips});
  ASSERT_TRUE(j.wait_settled());
  j.click("그리드 만들기");
  ASSERT_TRUE(j.wait_settled());
  EXPECT_TRUE(j.shows("작업 완료")) << j.s().status.status_text;
  ASSERT_TRUE(j.s().form.output_target);
  expect_one_file(files_in(*j.s().form.output_target, ".mp4"), j.s().status.status_text);
  expect_no_tool_left();
}

TEST(Journey, ScenesAnalysedThenExportedFromConvertWithTheDefaultKind) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Journey j;
  const fs::path shots = j.tmp / "shots.mp4";
  make_three_shots(shots);
  j.drop(shots);
  ASSERT_TRUE(j.wait_settled());
  EXPECT_EQ(j.s().form.conversion_kind, shell::ConversionKind::Video);
  j.send(msg::WorkflowSettingsSectionSelected{2});
  ASSERT_TRUE(j.button("씬 분석")) << j.screen();
  j.click("씬 분석");
  ASSERT_TRUE(j.wait_settled());
  EXPECT_TRUE(j.shows("씬 분석 완료 · 3개")) << j.s().status.status_text;

  // The editor moves on the video's own frames: no proxy is prepared first.
  j.send(msg::StepFrame{1});
  EXPECT_DOUBLE_EQ(j.s().preview.scrub_time, 0.04);
  ASSERT_TRUE(j.wait_settled());

  j.send(msg::SceneExportScopeSelected{"checked_scenes"});
  ASSERT_TRUE(j.button("씬 내보내기 · 3개")) << j.screen();
  j.click("씬 내보내기 · 3개");
  ASSERT_TRUE(j.wait_settled());
  EXPECT_FALSE(j.shows("입력과 출력 폴더를 선택해주세요."));
  ASSERT_TRUE(j.s().form.output_target) << j.s().status.status_text;
  EXPECT_EQ(files_in(*j.s().form.output_target, ".mp4").size(), 3u) << j.s().status.status_text;
  expect_no_tool_left();
}

// The thumbnail's address names a host under .invalid: the program's own
// thumbnail client connects only to public addresses with the system's roots,
// so no loopback server can stand in for it, and the screen must say that the
// thumbnail could not be loaded rather than stay on its loading notice.
TEST(Journey, ATypedLinkLeftAloneIsLookedUpThenASegmentIsExported) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Journey j;
  // Reference exports go to the user's downloads folder.
  const fs::path home = j.tmp / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  velk::testing::FakeYtDlp ytdlp(j.tmp.path());
  const fs::path meta = j.tmp / "meta.json";
  velk::testing::write_file(meta, R"({"id": "ignored", "title": "Loopback Walk", "duration": 2.0,
                "thumbnail": "https://thumbnails.invalid/t.jpg",
                "webpage_url": "https://page.invalid/1", "uploader": "Tester",
                "width": 1920, "height": 1080})");
  ytdlp.set("FAKE_YTDLP_OUT", meta.string());
  const fs::path source = j.tmp / "source.mp4";
  make_clip(source, 2);
  ytdlp.set("FAKE_YTDLP_CLIP", source.string());
  j.show_tab(Tab::Reference);
  QLineEdit* field = nullptr;
  for (QLineEdit* e : j.shown<QLineEdit>())
    if (e->isEnabled()) field = e;
  ASSERT_NE(field, nullptr);
  field->setFocus();
  QTest::keyClicks(field, "https://x.com/a/status/77/video/3");
  // Nothing else runs: the typing pause alone must bring the look-up.
  ASSERT_TRUE(j.wait_until([&] { return j.shows("Loopback Walk"); }))
      << j.s().preview.reference_preview.metadata_error.value_or("no error");
  EXPECT_EQ(ytdlp.runs().size(), 1u) << "one look-up for the whole link";
  ASSERT_TRUE(
      j.wait_until([&] { return !j.s().preview.reference_preview.thumbnail_fetch_running; }));
  EXPECT_FALSE(j.shows("레퍼런스 정보 확인 중…")) << j.screen();
  EXPECT_TRUE(j.shows("썸네일을 불러오지 못했습니다.")) << j.screen();
  EXPECT_FALSE(j.shows("썸네일을 불러오는 중입니다."));

  // A segment is exported only once its edit preview is prepared.
  j.click("구간 추출");
  EXPECT_TRUE(j.shows("프리뷰를 준비하면 구간을 편집할 수 있습니다.")) << j.screen();
  ASSERT_NE(j.button("선택 구간 내보내기"), nullptr) << j.screen();
  EXPECT_FALSE(j.button("선택 구간 내보내기")->isEnabled());
  j.click("프리뷰·구간 편집 준비");
  ASSERT_TRUE(j.wait_settled());
  EXPECT_TRUE(j.shows("레퍼런스 편집 준비 완료")) << j.s().status.status_text;
  EXPECT_TRUE(j.shows("타임라인에서 IN/OUT을 선택하세요.")) << j.screen();
  EXPECT_TRUE(j.button("프리뷰 다시 준비")) << j.screen();

  j.send(msg::TrimStartEdited{"0.5"});
  j.send(msg::TrimEndEdited{"1.5"});
  j.click("선택 구간 내보내기");
  ASSERT_TRUE(j.wait_until(
      [&] { return j.settled() && j.s().jobs.pending_followup == shell::kFollowupNone; }));
  EXPECT_TRUE(j.shows("작업 완료")) << j.s().status.status_text << " | " << j.screen();
  // The Reference screen's default output is a GIF of the range.
  const std::vector<fs::path> made = files_in(home / "Downloads", ".gif");
  expect_one_file(made, j.s().status.status_text);
  if (made.size() == 1) {
    EXPECT_NEAR(velk::testing::probed_seconds(velk::testing::which("ffprobe"), made[0]), 1.0, 0.1);
  }
  expect_no_tool_left();
}

TEST(Journey, AHoveredLibraryCardPlaysItsPreview) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Journey j;
  const fs::path clip = j.tmp / "lib.mp4";
  make_clip(clip, 2);
  j.drop(clip);
  ASSERT_TRUE(j.wait_settled());
  j.click("변환 시작");
  ASSERT_TRUE(j.wait_settled());
  ASSERT_TRUE(j.s().form.output_target);
  const fs::path made = *j.s().form.output_target;
  j.show_tab(Tab::Library);
  ASSERT_TRUE(j.wait_settled());
  ASSERT_TRUE(j.shows("1개 · 1페이지")) << j.screen();
  j.send(msg::LibraryPreviewToggled{made, 1});
  ASSERT_TRUE(j.wait_until([&] { return j.s().preview.library_preview.frame.has_value(); }));
  EXPECT_EQ((*j.s().preview.library_preview.frame)->width, 320u);
  j.send(msg::LibraryPreviewToggled{made, 0});
  EXPECT_FALSE(j.s().preview.library_preview.loop);
  expect_no_tool_left();
}

TEST(Journey, SettingsLanguageThemeAndTheToolCheck) {
  VELK_REQUIRE_TOOL("ffmpeg");
  Journey j;
  j.show_tab(Tab::Settings);
  j.click(std::string(views::settings_text::kMediaTools));
  // The first visit checks the media tools.
  ASSERT_TRUE(j.wait_until([&] { return !j.s().tools.tool_health.empty() && j.settled(); }));
  EXPECT_TRUE(j.shows("ffmpeg")) << j.screen();
  EXPECT_TRUE(j.shows("ffprobe"));

  EXPECT_TRUE(j.button("레퍼런스"));
  j.send(msg::LanguageChosen{static_cast<std::uint8_t>(UiLanguage::En)});
  EXPECT_TRUE(j.button("Reference")) << "the sidebar speaks English";
  EXPECT_FALSE(j.button("레퍼런스"));

  const QColor before = j.runner->window().palette().color(QPalette::Window);
  j.send(msg::ThemeChosen{static_cast<std::uint8_t>(ThemeChoice::Light)});
  EXPECT_NE(j.runner->window().palette().color(QPalette::Window), before);
  EXPECT_EQ(j.s().settings.theme_name, "light");
  const std::string saved = velk::testing::read_file(j.tmp / "state" / "state.json");
  EXPECT_NE(saved.find("\"light\""), std::string::npos);
  EXPECT_NE(saved.find("\"en\""), std::string::npos);
  expect_no_tool_left();
}

TEST(Journey, AToolRepairFromALoopbackServer) {
  velk::testing::FakeToolServer server;
  ASSERT_TRUE(server.started);
  Journey j;
  j.show_tab(Tab::Settings);
  j.click(std::string(views::settings_text::kMediaTools));
  ASSERT_TRUE(j.wait_until([&] { return !j.s().tools.tool_health.empty() && j.settled(); }));
  j.click(std::string(views::settings_text::kRepairAll));
  ASSERT_TRUE(j.wait_until(
      [&] { return !j.s().jobs.tool_repair_running && !j.s().jobs.tool_check_running; }));
  // The check that follows the repair lists the repaired tools.
  for (std::string_view name : tools::kMediaToolNames)
    if (name != "ocioconvert") {
      EXPECT_TRUE(j.shows(std::string(name) + " version 7")) << j.screen();
    }
  const auto folder = updates::current_tool_folder(j.tmp / "state");
  ASSERT_TRUE(folder);
  ASSERT_TRUE(j.s().tools.tool_paths);
  EXPECT_EQ(j.s().tools.tool_paths->ffmpeg, *folder / "ffmpeg");
  expect_no_tool_left();
}

TEST(Journey, AnUpdateCheckAgainstALoopbackServer) {
  VELK_REQUIRE_TOOL("ffmpeg");
  velk::testing::LoopbackServer server;
  std::atomic<int> asked{0};
  server.routes().Get(
      "/update-manifest.json", [&](const loopback::Request&, loopback::Response& res) {
        ++asked;
        const nlohmann::json manifest = {{"version", std::string(identity::kVersion)},
                                         {"runtime", "strale-native"},
                                         {"channel", "native-stable"},
                                         {"platforms",
                                          {{"linux",
                                            {{"x64",
                                              {{"url", server.url("/pkg.tar.gz")},
                                               {"sha256", std::string(64, 'A')},
                                               {"size", 1024},
                                               {"kind", "tar.gz"}}}}}}}};
        res.set_content(manifest.dump(), "application/json");
      });
  ASSERT_GT(server.start(), 0);
  ScopedEnv manifest_url{updates::kManifestUrlVariable, server.url("/update-manifest.json")};
  Journey j;
  j.show_tab(Tab::Settings);
  ASSERT_TRUE(j.wait_settled());
  j.click(std::string(views::settings_text::kAppUpdate));
  j.click(std::string(views::settings_text::kCheckUpdate));
  ASSERT_TRUE(j.wait_until([&] { return !j.s().jobs.update_busy; }));
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(j.shows(std::string(updates::update_text::kReasonCurrent)))
      << j.s().status.status_text << " " << j.screen();
  expect_no_tool_left();
}

TEST(Journey, AFeedbackReportSentToALoopbackServer) {
  velk::testing::LoopbackServer server;
  std::mutex mutex;
  std::vector<std::string> bodies;
  server.routes().Post("/api/error-reports",
                       [&](const loopback::Request& req, loopback::Response& res) {
                         std::lock_guard lock(mutex);
                         bodies.push_back(req.body);
                         res.set_content(R"({"ok":true,"id":"r-7"})", "application/json");
                       });
  ASSERT_GT(server.start(), 0);
  ScopedEnv report_url{updates::kErrorReportUrlVariable, server.url("/api/error-reports")};
  Journey j;
  j.show_tab(Tab::Feedback);
  j.send(msg::SetFeedbackDescription{"미리보기가 멈춥니다"});
  j.send(msg::PreviewFeedback{});
  ASSERT_TRUE(j.s().feedback.feedback_draft) << j.s().feedback.feedback_status;
  j.send(msg::FeedbackConfirmToggled{true});
  j.send(msg::SendFeedback{});
  ASSERT_TRUE(j.wait_until([&] { return !j.s().jobs.feedback.running; }));
  EXPECT_TRUE(j.shows("피드백 접수 완료 · r-7")) << j.s().feedback.feedback_status;
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("미리보기가 멈춥니다"), std::string::npos);
}

}  // namespace
}  // namespace velk::desktop
