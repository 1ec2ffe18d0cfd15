/*
 * Checks the maintenance commands for repairing media tools and changing the app installation
 * without doing either for real. Each command gets an invocation, a cancel flag, a progress sender
 * and fake services as callbacks; the fakes record what they were given and return prepared
 * results. The tests then compare the JSON result, the recorded values and the events drained from
 * the progress channel. The address rule for tool servers is tested on its own with a table.
 */
#include "cli/cli_maintenance.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// failed parse the caller goes on with a default invocation, in a test already marked as failed.
CliInvocation invocation(const std::vector<std::string>& args) {
  auto inv = parse_cli_args(args);
  EXPECT_TRUE(inv) << (inv ? "" : inv.error());
  return inv ? *inv : CliInvocation{};
}

// Everything the progress channel carried, as "log:<text>" / "progress:<f>".
std::vector<std::string> drain(ProgressReceiver& rx) {
  std::vector<std::string> out;
  // Takes what is queued and stops at the first empty answer. The senders are still alive when
  // this is called, so waiting for the channel to close would not end.
  while (auto e = rx.try_recv()) {
    if (auto* log = std::get_if<event::Log>(&*e)) out.push_back("log:" + log->text);
    if (auto* p = std::get_if<event::Progress>(&*e)) {
      // std::to_string writes six decimals, so a fraction of 0.5 reads "progress:0.500000".
      out.push_back("progress:" + std::to_string(p->fraction));
    }
  }
  return out;
}

// Plain http passes only for the loopback addresses in number form; the name localhost is refused.
// A user part is refused even with https, and a bare "?" or "#" counts as a query or fragment
// although nothing follows it.
TEST(ToolServerUrl, HttpsOrLoopbackWithoutQueryOrFragment) {
  const std::string scheme = "도구 다운로드는 HTTPS 또는 로컬 테스트 주소만 허용됩니다.";
  const std::string query = "도구 서버 주소에 query/fragment를 사용할 수 없습니다.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://tools.invalid/native/binaries", ""},
      {"http://127.0.0.1:8080/b/", ""},
      {"http://[::1]/b", ""},
      {"ftp://x", scheme},
      {"http://tools.invalid/b", scheme},
      {"http://localhost/b", scheme},
      {"https://user@tools.invalid/b", scheme},
      {"https://tools.invalid/b?", query},
      {"https://tools.invalid/b#", query},
      {"https://tools.invalid/b?x=1", query},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    Result<void> r = check_tool_server_url(address);
    if (message.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), message);
    }
  }
  // Not an address at all: the address reader's own text.
  Result<void> empty = check_tool_server_url("");
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
  EXPECT_NE(empty.error(), scheme);
}

TEST(RepairToolsCommand, HandsTheRawAddressAndLogsEachText) {
  testing::ScopedEnv state("VELK_STATE_DIR", "/tmp/velk-state");
  auto [tx, rx] = make_progress_channel();
  // rollback starts as true, so the later check for false proves that the command passed the
  // value.
  struct Seen {
    fs::path state;
    std::string target, base;
    bool rollback = true;
  } seen;
  const RepairTools repair = [&](const fs::path& s, const std::string& target,
                                 const std::string& base, bool rollback, const CancelFlag&,
                                 const RepairLog& log) -> Result<json> {
    // Records the arguments, then logs twice, so the test can see that each text becomes its own
    // event with the command's prefix.
    seen = {s, target, base, rollback};
    log("ffmpeg 받는 중");
    log("확인");
    return json{{"action", "repair"}};
  };
  CancelFlag cancel;
  auto r = run_repair_tools_command(
      invocation({"repair-tools", "--tool", "ffmpeg", "--binary-base-url", "https://T.invalid/b/"}),
      cancel, tx, repair, "not built");
  ASSERT_TRUE(r) << r.error();
  // The service's JSON is nested unchanged under receipt, beside the command name and ok.
  EXPECT_EQ(*r,
            json({{"command", "repair-tools"}, {"ok", true}, {"receipt", {{"action", "repair"}}}}));
  EXPECT_EQ(seen.state, fs::path("/tmp/velk-state"));
  EXPECT_EQ(seen.target, "ffmpeg");
  EXPECT_EQ(seen.base, "https://T.invalid/b/");  // as typed, not normalised
  EXPECT_FALSE(seen.rollback);
  EXPECT_EQ(drain(rx),
            (std::vector<std::string>{"log:도구 복구: ffmpeg 받는 중", "log:도구 복구: 확인"}));

  auto back = run_repair_tools_command(invocation({"repair-tools", "--rollback-tools"}), cancel, tx,
                                       repair, "not built");
  ASSERT_TRUE(back);
  EXPECT_TRUE(seen.rollback);
  // With no --tool given, the target falls back to all tools.
  EXPECT_EQ(seen.target, "all");

  // An empty callback stands for a build without repair support. The command then fails with the
  // text passed as its last argument.
  auto missing =
      run_repair_tools_command(invocation({"repair-tools"}), cancel, tx, {}, "not built");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not built");
}

// Rolled-back installations and the cancel check exist only where installing
// does; a fake app-update service drives them here.
TEST(InstallationCommands, ReportMappingCancelAndProgress) {
  testing::TempFolder dir;
  testing::ScopedEnv state("VELK_STATE_DIR", (dir.path() / "state").string());
  const std::string app = (dir.path() / "VELK Zedodar.app").string();
  // The fakes capture this by reference, so changing it between the runs below changes what they
  // return.
  updates::Report report;
  report.status = "rolled-back";
  report.error = "새 앱이 시작되지 않았습니다.";
  bool completed = false;
  std::optional<bool> restart_seen;
  std::optional<fs::path> receipt_seen;
  CancelFlag cancel;
  AppUpdateServices services;
  // An installation has two steps: this call prepares and returns a function, and calling that
  // function with the restart choice completes the change. The gap between them is where a cancel
  // can still stop it.
  services.begin_change = [&](const fs::path&, const std::optional<fs::path>& receipt,
                              const fs::path&, const CancelFlag&,
                              const AppUpdateProgress& progress) -> Result<CompleteAppChange> {
    receipt_seen = receipt;
    progress("검증", 0.5f);
    // Runs after begin_change has returned, so it may use only the test's own variables and none
    // of the callback's parameters.
    return CompleteAppChange([&](bool restart) -> Result<updates::Report> {
      completed = true;
      restart_seen = restart;
      return report;
    });
  };
  services.recover = [&](const fs::path&, const fs::path&,
                         const CancelFlag&) -> Result<updates::Report> { return report; };

  auto [tx, rx] = make_progress_channel();
  auto rolled = run_update_command(invocation({"install-update", "--prepared-receipt", "r.json",
                                               "--app-path", app, "--restart-update"}),
                                   cancel, tx, services);
  // A rolled-back installation is not a failed Result. The command returns JSON with ok false,
  // exit code 1 and the report's error text.
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ((*rolled)["ok"], false);
  EXPECT_EQ((*rolled)["errorCode"], "VELK_APP_STARTUP_FAILED");
  EXPECT_EQ((*rolled)["exitCode"], 1);
  EXPECT_EQ((*rolled)["error"], "새 앱이 시작되지 않았습니다.");
  EXPECT_EQ((*rolled)["installation"], updates::report_to_json(report));
  EXPECT_EQ(receipt_seen, fs::path("r.json"));
  EXPECT_EQ(restart_seen, true);
  // One progress call becomes two events, first the prefixed log line and then the fraction.
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"log:앱 업데이트: 검증", "progress:0.500000"}));

  report.status = "installed";
  report.error.reset();
  auto fine =
      run_update_command(invocation({"rollback-update", "--app-path", app}), cancel, tx, services);
  ASSERT_TRUE(fine);
  // Compares the whole object, so on success error and errorCode must be present as null and not
  // left out.
  EXPECT_EQ(*fine, json({{"command", "rollback-update"},
                         {"error", nullptr},
                         {"errorCode", nullptr},
                         {"exitCode", 0},
                         {"installation", updates::report_to_json(report)},
                         {"ok", true}}));
  // The first run set both recorded values, so nullopt and false here come from this run: a
  // rollback passes no receipt, and restart is off unless asked for.
  EXPECT_EQ(receipt_seen, std::nullopt);
  EXPECT_EQ(restart_seen, false);

  auto recovered =
      run_update_command(invocation({"recover-update", "--app-path", app}), cancel, tx, services);
  ASSERT_TRUE(recovered);
  EXPECT_EQ((*recovered)["command"], "recover-update");

  // Cancelled while the operation ran: the pending operation is not completed.
  completed = false;
  // The flag is shared by the runs above and stays set, so this case has to come last. The fake
  // ignores the flag and still offers a completion, which leaves it to the command to notice the
  // cancel.
  cancel.set();
  auto stopped =
      run_update_command(invocation({"rollback-update", "--app-path", app}), cancel, tx, services);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "취소됨");
  EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace velk::cli
