// Boot on a temporary state folder with the real store, and the release at
// window close.

#include "shell/app_boot.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell/app_subscription.hpp"
#include "shell/app_update.hpp"
#include "shell/status_line.hpp"
#include "shell/tool_actions.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::ScopedEnv;
using velk::testing::ShellCalls;
using velk::testing::TempFolder;

// Fake tools and colour spaces; the real state store, clock and environment.
ShellServices boot_services() {
  // The fakes form the base, and three members are put back to their default_services() versions,
  // so a boot reads and writes files under VELK_STATE_DIR while tools and colour configs stay
  // fake. A test that needs a failing service replaces that member on the returned copy before it
  // boots.
  ShellServices s = velk::testing::fake_services(std::make_shared<ShellCalls>());
  const ShellServices real = default_services();
  s.load_state = real.load_state;
  s.save_state = real.save_state;
  s.getenv = real.getenv;
  return s;
}

// Hands app_boot a shared pointer to const services and keeps only the state member of its result.
// Because s is taken by value, one ShellServices can be booted more than once, which the last test
// here relies on.
std::unique_ptr<AppState> boot(ShellServices s) {
  return app_boot(std::make_shared<const ShellServices>(std::move(s))).state;
}

// Binary mode in both file helpers keeps line endings untouched, so comparisons are byte for byte.
// A file that cannot be opened reads as an empty string and therefore fails a comparison with
// non-empty content.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a boot reads it.
void write_bytes(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Boot, DefaultsInAFolderWithoutState) {
  TempFolder dir;
  // The state folder is a subfolder that does not exist yet, so its presence after the boot proves
  // that the boot made it.
  ScopedEnv env("VELK_STATE_DIR", (dir / "state").string());
  // The pending acknowledgement follows this variable: with nullopt the flag is expected false,
  // with "1" in the update test it is expected true.
  ScopedEnv ack("VELK_UPDATE_ACK", std::nullopt);
  auto s = boot(boot_services());
  EXPECT_TRUE(fs::is_directory(dir / "state")) << "the store creates the folder";
  // The store member holds either a loaded store or a failure text. The save expected at the end
  // needs the first, so the test stops here otherwise.
  ASSERT_TRUE(store_of(*s));
  EXPECT_EQ(s->status.status_text, "영상 파일을 선택해주세요.");
  EXPECT_EQ(s->form.crf, 18);
  EXPECT_EQ(s->form.workers_text, "2");
  EXPECT_EQ(s->form.retries_text, "1");
  EXPECT_EQ(s->settings.theme_name, "pro-dark");
  EXPECT_EQ(s->settings.language, UiLanguage::Ko);
  EXPECT_EQ(s->form.ocio_config_path, fs::path("/ocio/default.ocio"));
  EXPECT_EQ(s->form.colour_spaces.size(), 1u);
  EXPECT_FALSE(s->update.update_ack_pending);
  EXPECT_EQ(s->nav.job_mode, kNoMode);
  EXPECT_EQ(s->jobs.pending_followup, kFollowupNone);
  EXPECT_FALSE(s->status.job_started_at) << "no job has started yet";
  EXPECT_EQ(s->form.options_snapshot.output_space, "Output - sRGB");
  EXPECT_EQ(s->form.options_snapshot.color_purpose, Purpose::Auto);
  EXPECT_EQ(s->form.options_snapshot.config, fs::path("/ocio/default.ocio"));
  // Both ends of the background channel must be connected after a boot: what goes into bg_sender
  // has to be waiting in bg_receiver at once.
  EXPECT_TRUE(s->bg_sender.send(bg::Job{event::Log{"x"}}));
  EXPECT_TRUE(s->bg_receiver.try_recv());
  // The save happens inside this call, so the check for state.json has to come after it.
  release_app_state(*s);
  EXPECT_TRUE(fs::exists(dir / "state" / "state.json")) << "settings are saved at close";
}

TEST(Boot, AStateOfAnotherSchemaIsLeftByteForByte) {
  TempFolder dir;
  ScopedEnv env("VELK_STATE_DIR", dir.path().string());
  // These values differ from the defaults expected below (crf 30 against 18, workers 9 against 2,
  // en against Ko), so a boot that applied part of a refused file would show up.
  const std::string other =
      "{\n  \"schema\": 2,\n  \"settings\": {\"language\": \"en\", \"theme\": \"light\", "
      "\"crf\": 30, \"workers\": 9}\n}";
  write_bytes(dir / "state.json", other);
  auto s = boot(boot_services());
  ASSERT_FALSE(store_of(*s));
  // std::get throws when the variant holds the other alternative, so the ASSERT above has to come
  // first.
  EXPECT_EQ(std::get<std::string>(s->settings.state_store),
            "지원하지 않는 설정 버전입니다. 원본을 유지합니다.");
  EXPECT_EQ(s->settings.theme_name, "pro-dark");
  EXPECT_EQ(s->settings.language, UiLanguage::Ko);
  EXPECT_EQ(s->form.workers_text, "2");
  EXPECT_EQ(s->form.retries_text, "1");
  EXPECT_EQ(s->form.crf, 18);
  EXPECT_EQ(s->status.status_text, "영상 파일을 선택해주세요.") << "the load error is not shown";
  // Changing the form gives the close something new to save; the file must keep its old bytes even
  // then.
  s->form.crf = 40;
  release_app_state(*s);
  EXPECT_EQ(read_bytes(dir / "state.json"), other);
}

TEST(Boot, AnUnreadableStateIsNeverOverwritten) {
  // Two different unusable files are tried: JSON cut off after its first member, and a text
  // exactly one byte longer than kMaxStateBytes.
  const std::string oversized(state::kMaxStateBytes + 1, ' ');
  for (const std::string& bytes : {std::string("{\"schema\": 1, "), oversized}) {
    TempFolder dir;
    ScopedEnv env("VELK_STATE_DIR", dir.path().string());
    write_bytes(dir / "state.json", bytes);
    auto s = boot(boot_services());
    ASSERT_FALSE(store_of(*s)) << bytes.size();
    release_app_state(*s);
    // Comparing inside EXPECT_TRUE keeps a failure short, since EXPECT_EQ would print the whole
    // oversized text.
    EXPECT_TRUE(read_bytes(dir / "state.json") == bytes) << bytes.size();
  }
}

TEST(Boot, SavedLanguageAndTheme) {
  struct Case {
    std::string language;
    std::string theme;
    UiLanguage want_language;
    std::string want_theme;
  };
  // Language codes match exactly: "EN" and "kor" fall back to Korean. Among the themes "windows"
  // becomes light and "system" becomes dark, while "macos" and the unknown "neon" both end as
  // pro-dark.
  const Case cases[] = {
      {"en", "windows", UiLanguage::En, "light"}, {"EN", "dark", UiLanguage::Ko, "dark"},
      {"kor", "system", UiLanguage::Ko, "dark"},  {"ja", "macos", UiLanguage::Ja, "pro-dark"},
      {"zh", "neon", UiLanguage::Zh, "pro-dark"}, {"", "", UiLanguage::Ko, "pro-dark"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    ScopedEnv env("VELK_STATE_DIR", dir.path().string());
    // The seed is written by the store's own save_state, so the file has a form that load_state
    // accepts. The worker count of 6 shows that an unknown language or theme name does not discard
    // the other settings.
    state::StateStore seed{dir.path(), state::default_state()};
    seed.state.settings.language = c.language;
    seed.state.settings.theme = c.theme;
    seed.state.settings.workers = 6;
    ASSERT_TRUE(state::save_state(seed));
    auto s = boot(boot_services());
    EXPECT_EQ(s->settings.language, c.want_language) << c.language;
    EXPECT_EQ(s->settings.theme_name, c.want_theme) << c.theme;
    EXPECT_EQ(s->form.workers_text, "6");
  }
}

TEST(Boot, FailuresOfToolsColourAndBackgroundImage) {
  TempFolder dir;
  ScopedEnv env("VELK_STATE_DIR", dir.path().string());
  state::StateStore seed{dir.path(), state::default_state()};
  // The saved path gives the boot an image to load. No such file is created, and the replaced
  // loader below fails whatever path it gets.
  seed.state.settings.background_image = dir / "bg.png";
  ASSERT_TRUE(state::save_state(seed));
  ShellServices svc = boot_services();
  // All three services fail in the same boot, and each text must land in its own field: the tools
  // in the status line, the colour config in ocio_error, the image in background_image_error.
  svc.resolve_tools = []() -> Result<tools::ToolPaths> {
    return fail("ffmpeg를 찾을 수 없습니다.");
  };
  svc.read_ocio_colorspaces = [](const fs::path&) -> Result<std::vector<OcioColorSpace>> {
    return fail("Invalid or oversized OCIO config");
  };
  svc.load_background_image = [](const fs::path&) {
    return BackgroundImageLoadResult(fail("이미지를 읽지 못했습니다."));
  };
  auto s = boot(svc);
  EXPECT_EQ(s->status.status_text, "ffmpeg를 찾을 수 없습니다.");
  EXPECT_FALSE(has_tools(*s));
  EXPECT_EQ(s->form.ocio_error, "Invalid or oversized OCIO config");
  EXPECT_TRUE(s->form.colour_spaces.empty());
  EXPECT_FALSE(s->settings.background_image);
  EXPECT_EQ(s->settings.background_image_error, "이미지를 읽지 못했습니다.");
  // The saved image path survives the close although it could not be shown.
  release_app_state(*s);
  // The running state has already dropped the image, so only a fresh load from disk can show
  // whether the path was kept.
  auto reloaded = state::load_state(dir.path());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->state.settings.background_image, dir / "bg.png");
}

TEST(Boot, UpdateRecordsAndTheAcknowledgement) {
  TempFolder dir;
  ScopedEnv env("VELK_STATE_DIR", dir.path().string());
  ScopedEnv ack("VELK_UPDATE_ACK", "1");
  ShellServices svc = boot_services();
  svc.current_app_bundle = []() -> Result<fs::path> { return fs::path("/Apps/VELK Zedodar.app"); };
  // The record's second member is the text expected in the update status, and its presence is what
  // sets install_intent_pending.
  svc.read_update_intent = [](const fs::path&, const fs::path&) {
    return Result<std::optional<InstallRecordView>>(InstallRecordView{"intent", "설치 준비 중"});
  };
  auto s = boot(svc);
  EXPECT_TRUE(s->update.update_ack_pending);
  EXPECT_TRUE(s->update.install_intent_pending);
  EXPECT_EQ(s->update.update_status_text, "설치 준비 중");
}

// A tool search that reports only when the test lets it: the boot neither
// waits for it nor runs the search itself; until it reports, the status line
// reads as checking, the tools count as missing and the tick keeps running.
// Its result, sent from another thread, reaches the state on the next tick
// exactly as a search the boot waited for would have.
TEST(Boot, ALaterToolSearchReportsOnTheTickAfterTheBoot) {
  const tools::ToolPaths paths{"/t/ffmpeg", "/t/ffprobe"};
  struct Case {
    const char* name;
    Result<tools::ToolPaths> found;
    std::string status;  // the status line once it reported
    bool tools;
  };
  const Case cases[] = {
      {"found", paths, "영상 파일을 선택해주세요.", true},
      {"missing", fail("ffmpeg를 찾을 수 없습니다."), "ffmpeg를 찾을 수 없습니다.", false},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    ScopedEnv env("VELK_STATE_DIR", dir.path().string());
    ShellServices svc = boot_services();
    // The callback goes into a shared slot because the services are copied into the boot; the
    // copied lambda and the test then still refer to the same slot.
    auto report = std::make_shared<ToolsFoundCallback>();
    svc.resolve_tools_later = [report](ToolsFoundCallback then) { *report = std::move(then); };
    // ADD_FAILURE marks the test as failed and carries on. FAIL() would not compile here, because
    // it returns void from a lambda that must return a Result.
    svc.resolve_tools = []() -> Result<tools::ToolPaths> {
      ADD_FAILURE() << "the boot ran the search itself";
      return fail("");
    };
    auto s = boot(svc);
    // A boot that never asked for the later search would leave the slot empty, and the call
    // further down needs a real callback.
    ASSERT_TRUE(*report) << c.name;
    EXPECT_EQ(s->status.status_text, "미디어 도구 점검 중…") << c.name;
    EXPECT_FALSE(has_tools(*s)) << c.name;
    app_update(*s, msg::Tick{});
    EXPECT_TRUE(app_subscription(*s).tick_interval) << c.name << ": nothing would drain it";
    EXPECT_EQ(s->status.status_text, "미디어 도구 점검 중…") << c.name;

    // Joining before the tick means the result has been handed over by then, so one tick is enough
    // and the outcome does not depend on timing.
    std::thread([&] { (*report)(c.found); }).join();
    app_update(*s, msg::Tick{});
    EXPECT_EQ(s->status.status_text, c.status) << c.name;
    EXPECT_EQ(has_tools(*s), c.tools) << c.name;
    if (c.tools) {
      EXPECT_EQ(s->tools.tool_paths->ffprobe, "/t/ffprobe");
    }
    // The timer runs for an outstanding search only; once the result has been taken, an idle
    // window must stop ticking.
    EXPECT_FALSE(app_subscription(*s).tick_interval) << c.name << ": idle once it reported";
    EXPECT_TRUE(s->status.log_lines.empty()) << c.name << ": the start-up text is not logged";
  }
}

// What happened while the search ran stays: a status set meanwhile is not
// overwritten, and a tool check that finished first is not undone.
TEST(Boot, ALaterToolSearchLeavesWhatHappenedMeanwhile) {
  TempFolder dir;
  ScopedEnv env("VELK_STATE_DIR", dir.path().string());
  ShellServices svc = boot_services();
  auto report = std::make_shared<ToolsFoundCallback>();
  svc.resolve_tools_later = [report](ToolsFoundCallback then) { *report = std::move(then); };
  auto s = boot(svc);
  // This status replaces the checking text. The search result below must still deliver its paths,
  // but leave this text alone.
  set_status(*s, "새 상태");
  (*report)(tools::ToolPaths{"/boot/ffmpeg", "/boot/ffprobe"});
  app_update(*s, msg::Tick{});
  EXPECT_EQ(s->status.status_text, "새 상태");
  EXPECT_EQ(s->tools.tool_paths->ffmpeg, "/boot/ffmpeg");

  // The second boot overwrites the shared slot, so the next call through report reaches this state
  // and not the first one.
  auto second = boot(svc);
  tools::Health ffmpeg{
      .name = "ffmpeg", .available = true, .status = "ok", .path = "/check/ffmpeg"};
  tools::Health ffprobe{
      .name = "ffprobe", .available = true, .status = "ok", .path = "/check/ffprobe"};
  bg::ToolCheckFinished check{std::vector<tools::Health>{ffmpeg, ffprobe}, 0};
  // The flag is set by hand to stand for a check in progress, and its result is applied directly
  // instead of through the channel.
  second->jobs.tool_check_running = true;
  apply_tool_check_finished(*second, check);
  ASSERT_TRUE(has_tools(*second));
  (*report)(fail("ffmpeg를 찾을 수 없습니다."));
  app_update(*second, msg::Tick{});
  EXPECT_TRUE(has_tools(*second)) << "the boot's older search undid the check";
  EXPECT_EQ(second->tools.tool_paths->ffmpeg, "/check/ffmpeg");
}

}  // namespace
}  // namespace velk::shell
