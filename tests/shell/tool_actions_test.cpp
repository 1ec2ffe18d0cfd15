// The desktop's media tools section: a real repair from a loopback tool
// server holding six fake tools (no VELK_<TOOL> override), the automatic
// check that follows it, and the one-job-at-a-time rules against a server
// that stalls.

#include "shell/tool_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/platform.hpp"
#include "base/sha256.hpp"
#include "engine/tool_health.hpp"
#include "engine/tool_names.hpp"
#include "engine/tool_pointer.hpp"
#include "net/http_client.hpp"
#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/http_environment.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"
#include "support/tool_server.hpp"
#include "updates/tool_repair.hpp"

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::tick_until;
using velk::testing::wait_for;
namespace text = tool_action_text;

// Makes one check record. The path is filled in for an available tool only, so a missing tool
// carries none.
tools::Health record(std::string_view name, bool available, std::string_view status) {
  tools::Health h;
  h.name = std::string(name);
  h.available = available;
  h.status = std::string(status);
  if (available) h.path = fs::path("/opt/tools") / std::string(name);
  return h;
}

// Declaration order matters: the environment variable is set from the temporary folder's path, the
// two references need the server they point into, and the AppState comes last so that it is
// destroyed before everything its jobs use.
class ToolActions : public ::testing::Test {
 protected:
  TempFolder tmp;
  fs::path state = tmp / "state";
  ScopedEnv state_env{"VELK_STATE_DIR", state.string()};
  std::shared_ptr<velk::testing::ShellCalls> calls = std::make_shared<velk::testing::ShellCalls>();
  std::atomic<int> fake_checks{0};
  velk::testing::FakeToolServer tools_server;
  std::atomic<bool>& stall = tools_server.stall;
  std::atomic<int>& requests = tools_server.requests;
  std::unique_ptr<AppState> s;

  void SetUp() override { ASSERT_TRUE(tools_server.started); }
  // Ends a job that a failed assertion left running before the members it uses are destroyed. The
  // state is null when a test stopped before boot.
  void TearDown() override {
    if (s) cancel_tool_job(*s);
  }

  // Boots with the real repair; `fake_check` replaces the six-tool check.
  void boot(bool fake_check) {
    ShellServices svc = velk::testing::fake_services(calls);
    svc.state_dir = [] { return state::state_dir(); };
    // Just the repair, the rollback and the check come from the real services; the others stay
    // fakes that record into calls.
    const ShellServices real = default_services();
    svc.repair_tools = real.repair_tools;
    svc.rollback_tools = real.rollback_tools;
    svc.check_media_tools = real.check_media_tools;
    if (fake_check) {
      // The counter is atomic because the check reports back through the background channel while
      // the test reads the count on its own thread.
      svc.check_media_tools = [this](const CancelFlag&) {
        ++fake_checks;
        std::vector<tools::Health> list;
        for (std::string_view name : tools::kMediaToolNames)
          list.push_back(record(name, true, "ok"));
        return Result<std::vector<tools::Health>>(std::move(list));
      };
    }
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
  }

  bool has_log(std::string_view line) {
    const auto& log = s->status.log_lines;
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

TEST_F(ToolActions, RepairThenTheAutomaticCheckUsesTheRepairedPair) {
  boot(false);
  app_update(*s, msg::RepairTools{"all"});
  EXPECT_EQ(s->status.status_text, text::kRepairing);
  // The id changes with each new job, so an unchanged id proves that neither the second press nor
  // the rollback replaced the running repair.
  const std::uint64_t id = s->jobs.tools.id;
  app_update(*s, msg::RepairTools{"all"});  // a second press while it runs
  app_update(*s, msg::RollbackTools{});
  EXPECT_EQ(s->jobs.tools.id, id);
  EXPECT_TRUE(s->jobs.tool_repair_running);

  // One wait covers two jobs. The finished repair starts its check within the same update, so
  // tools_busy is not seen false between them, and the last status is the check's summary.
  ASSERT_TRUE(tick_until(*s, [&] { return !tools_busy(*s); })) << s->status.status_text;
  EXPECT_EQ(s->status.status_text, "미디어 도구 점검 완료 · 정상 6/6");
  EXPECT_TRUE(has_log("도구 복구: SHA256 manifest"));
  EXPECT_TRUE(has_log(text::kRepairDone));
  EXPECT_TRUE(has_log(text::kChecking));

  const auto folder = updates::current_tool_folder(state);
  ASSERT_TRUE(folder);
  ASSERT_TRUE(s->tools.tool_paths) << s->tools.tool_paths.error();
  // The pair must come from the folder the repair activated, not from tools that happen to be
  // installed on the machine.
  EXPECT_EQ(s->tools.tool_paths->ffmpeg, *folder / "ffmpeg");
  EXPECT_EQ(s->tools.tool_paths->ffprobe, *folder / "ffprobe");
  ASSERT_EQ(s->tools.tool_health.size(), 6u);
  // The origin shows that the check itself found the tool through the activated folder.
  EXPECT_EQ(s->tools.tool_health[0].origin, std::optional<std::string>("repaired"));
}

TEST_F(ToolActions, ACheckDuringARepairCancelsItAndChecks) {
  boot(true);
  // Set before the repair starts, so its first request already hangs and the repair cannot finish
  // ahead of the check.
  stall = true;
  app_update(*s, msg::RepairTools{"all"});
  // Waits until the repair is inside a request, the point where noticing a cancel is hardest.
  ASSERT_TRUE(wait_for([&] { return requests.load() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  // This call returns after the repair has ended, so the time measured around it is the time the
  // repair takes to see its flag.
  app_update(*s, msg::CheckTools{});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the repair notices its flag";
  EXPECT_FALSE(s->jobs.tool_repair_running);
  EXPECT_TRUE(s->jobs.tool_check_running);
  EXPECT_EQ(s->status.status_text, text::kChecking);
  ASSERT_TRUE(tick_until(*s, [&] { return !tools_busy(*s); }));
  EXPECT_EQ(s->status.status_text, "미디어 도구 점검 완료 · 정상 6/6");
  EXPECT_FALSE(updates::current_tool_folder(state)) << "the cancelled repair activated nothing";
  EXPECT_FALSE(has_log("미디어 도구 복구 실패: 취소됨")) << "its late result was dropped";
}

TEST_F(ToolActions, CancellingARepairChecksAgainOnlyWhenNoJobRuns) {
  boot(true);
  stall = true;
  s->jobs.job.running = true;  // a conversion
  app_update(*s, msg::RepairTools{"all"});
  EXPECT_FALSE(s->jobs.tool_repair_running) << "the job gate holds the repair back";
  s->jobs.job.running = false;
  app_update(*s, msg::RepairTools{"all"});
  ASSERT_TRUE(wait_for([&] { return requests.load() >= 1; }));
  // Kept for the late message below, which has to carry the id of the repair that was cancelled.
  const std::uint64_t old_id = s->jobs.tools.id;
  // With a conversion running, the cancel must not start the check that would normally follow it,
  // because the conversion may be using the tools.
  s->jobs.job.running = true;
  app_update(*s, msg::CancelToolJob{});
  EXPECT_EQ(s->status.status_text, text::kRepairCancelled);
  EXPECT_FALSE(tools_busy(*s));
  // A progress label of the cancelled repair arriving late changes nothing.
  s->bg_sender.send(bg::ToolRepairProgress{"ffmpeg", old_id});
  app_update(*s, msg::Tick{});
  EXPECT_EQ(s->status.status_text, text::kRepairCancelled);
  // The count is still zero: neither the held-back repair, nor the cancel, nor the late label led
  // to a check.
  EXPECT_EQ(fake_checks.load(), 0);

  s->jobs.job.running = false;
  app_update(*s, msg::RepairTools{"all"});
  // The server's count goes on from the first repair, so the second one has arrived at 2 and not
  // at 1.
  ASSERT_TRUE(wait_for([&] { return requests.load() >= 2; }));
  app_update(*s, msg::CancelToolJob{});
  EXPECT_TRUE(s->jobs.tool_check_running) << "the tools are checked again";
  EXPECT_EQ(s->status.status_text, text::kChecking);
  ASSERT_TRUE(tick_until(*s, [&] { return !tools_busy(*s); }));
  EXPECT_EQ(fake_checks.load(), 1);

  // A cancel with nothing running still sets the check's cancelled text and leaves the section
  // idle.
  app_update(*s, msg::CancelToolJob{});
  EXPECT_EQ(s->status.status_text, text::kCheckCancelled);
  EXPECT_FALSE(tools_busy(*s));
}

TEST_F(ToolActions, CheckResultsSetThePairOrTheFirstMissingTool) {
  boot(true);
  // Plays the end of a check without running one. The result carries the current id, since one
  // with an older id would be dropped, and the Tick takes it off the channel and applies it.
  const auto deliver = [&](Result<std::vector<tools::Health>> result) {
    s->jobs.tool_check_running = true;
    s->bg_sender.send(bg::ToolCheckFinished{std::move(result), s->jobs.tools.id});
    app_update(*s, msg::Tick{});
  };
  std::vector<tools::Health> list;
  for (std::string_view name : tools::kMediaToolNames) list.push_back(record(name, true, "ok"));
  // One limited and one missing tool leave 4 of 6 that count as ok. The limited one is still
  // available, so the error names ffprobe.
  list[0].status = "limited";
  list[1] = record("ffprobe", false, "missing");
  deliver(list);
  EXPECT_EQ(s->status.status_text, "미디어 도구 점검 완료 · 정상 4/6");
  ASSERT_FALSE(s->tools.tool_paths);
  EXPECT_EQ(s->tools.tool_paths.error(), "ffprobe를 실행할 수 없습니다.");
  EXPECT_EQ(s->tools.tool_health.size(), 6u);

  // The first record is still limited at this delivery and the pair is set all the same: a limited
  // tool lowers the count but does not block its use.
  list[1] = record("ffprobe", true, "ok");
  deliver(list);
  ASSERT_TRUE(s->tools.tool_paths);
  EXPECT_EQ(s->tools.tool_paths->ffprobe, "/opt/tools/ffprobe");

  // A failed check only changes the status line.
  deliver(fail(std::string("취소됨")));
  EXPECT_EQ(s->status.status_text, "취소됨");
  EXPECT_TRUE(s->tools.tool_paths);
  EXPECT_EQ(s->tools.tool_health.size(), 6u);
}

TEST(ToolPaths, NeedAnAvailableRecordWithAPath) {
  // Takes availability and path separately, so that a record can have one without the other, which
  // record() above does not allow.
  auto health = [](std::string name, bool available, std::optional<fs::path> path) {
    tools::Health h;
    h.name = std::move(name);
    h.available = available;
    h.path = std::move(path);
    return h;
  };
  // Covers a usable tool, one with a path that is not available, and one that is available without
  // a path. The last two must fail alike.
  const std::vector<tools::Health> list = {
      health("ffmpeg", true, "/t/ffmpeg"), health("ffprobe", false, "/t/ffprobe"),
      health("oiiotool", true, std::nullopt), health("ffmpeg-extra", true, "/t/x")};
  EXPECT_EQ(*pick_tool_path(list, "ffmpeg"), "/t/ffmpeg");
  EXPECT_EQ(pick_tool_path(list, "ffprobe").error(), "ffprobe를 실행할 수 없습니다.");
  EXPECT_EQ(pick_tool_path(list, "oiiotool").error(), "oiiotool를 실행할 수 없습니다.");
  EXPECT_EQ(pick_tool_path({}, "ffmpeg").error(), "ffmpeg를 실행할 수 없습니다.");
  // ffmpeg resolves, so the pair's error is the one for ffprobe: a single unusable tool leaves no
  // pair at all.
  EXPECT_EQ(pick_media_tool_paths(list).error(), "ffprobe를 실행할 수 없습니다.");
}

TEST(ToolPaths, CountsTheToolsThatAreOk) {
  std::vector<tools::Health> health(3);
  health[0].status = "ok";
  health[1].status = "limited";
  health[2].status = "ok";
  // Just the status "ok" counts; the limited tool is left out, which gives 2 of 3.
  EXPECT_EQ(count_ok_tools(health), 2u);
}

}  // namespace
}  // namespace velk::shell
