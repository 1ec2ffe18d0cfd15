// The desktop's app-update section against a loopback manifest server and a
// state folder made per test: one update job at a time, stale results after
// a cancel, the cache-cleaning summary, and the install entries' refusals.

#include "shell/update_actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/platform.hpp"
#include "net/http_client.hpp"
#include "records/state_store.hpp"
#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "support/http_environment.hpp"
#include "support/loopback_server.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"
#include "updates/app_install.hpp"

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using velk::testing::LoopbackServer;
namespace loopback = velk::testing::loopback;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::tick_until;
using velk::testing::wait_for;
namespace text = update_action_text;

// Runs the real update check against a local manifest server. The AppState is declared last and so
// destroyed first, before the environment variable is restored and the server stops.
class UpdateActions : public ::testing::Test {
 protected:
  TempFolder tmp;
  std::shared_ptr<velk::testing::ShellCalls> calls = std::make_shared<velk::testing::ShellCalls>();
  std::atomic<int> requests{0};
  // Requests numbered below this stall until the server stops.
  std::atomic<int> stall_below{0};
  // Stopped before the members its handler reads are gone.
  LoopbackServer server;
  std::unique_ptr<ScopedEnv> manifest_env;
  std::unique_ptr<AppState> s;

  void SetUp() override {
    server.routes().Get("/m.json", [this](const loopback::Request&, loopback::Response& res) {
      // fetch_add returns the count before this request, so the first request is number 0. With
      // stall_below at 1 that one hangs and number 1 is answered at once; the limit is read again
      // on each turn, so lowering it also frees a stalled request.
      const int n = requests.fetch_add(1);
      while (n < stall_below.load() && !server.stopping()) std::this_thread::sleep_for(5ms);
      const std::string package = server.url("/pkg.tar.gz");
      // The package is described under platform and architecture, the nesting from which the check
      // picks the entry for the running system.
      const nlohmann::json m = {{"version", "9.0.0"},
                                {"runtime", "strale-native"},
                                {"channel", "native-stable"},
                                {"platforms",
                                 {{"linux",
                                   {{"x64",
                                     {{"url", package},
                                      {"sha256", std::string(64, 'a')},
                                      {"size", 1024},
                                      {"kind", "tar.gz"}}}}}}}};
      res.set_content(m.dump(), "application/json");
    });
    ASSERT_GT(server.start(), 0);
    // The address includes the port, which is known only after the server has started, so the
    // variable is set here and not in the member's declaration.
    manifest_env = std::make_unique<ScopedEnv>("HLVRX_UPDATE_MANIFEST_URL", server.url("/m.json"));
  }
  // Ends a job that is still running while the server and the counters it reaches are alive. The
  // state is null when a test stopped before boot.
  void TearDown() override {
    if (s) cancel_update_job(*s);
  }

  // Starts from the fakes and puts in the real state loading, bundle lookup, update check and
  // cache pruning. adjust runs last, so a test can replace any of these before the services become
  // const.
  void boot(const std::function<void(ShellServices&)>& adjust = {}) {
    ShellServices svc = velk::testing::fake_services(calls);
    const fs::path folder = tmp.path();
    // The folder is captured by value, so the service does not depend on the fixture.
    svc.state_dir = [folder] { return folder; };
    svc.load_state = [](const fs::path& f) { return state::load_state(f); };
    svc.current_app_bundle = [] { return updates::current_app_bundle(); };
    svc.check_for_update = default_services().check_for_update;
    svc.prune_update_cache = default_services().prune_update_cache;
    if (adjust) adjust(svc);
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
  }
};

TEST_F(UpdateActions, ASecondCheckEndsTheFirstAndOnlyItsResultCounts) {
  boot();
  // Request 0 hangs and request 1 is answered: the first check cannot finish by itself, the second
  // can.
  stall_below = 1;
  app_update(*s, msg::CheckUpdate{});
  EXPECT_EQ(s->status.status_text, text::kChecking);
  EXPECT_TRUE(s->jobs.update_busy);
  // Without this wait the second check could cancel the first before it sent anything, and the
  // request count below would not be 2.
  ASSERT_TRUE(wait_for([&] { return requests.load() >= 1; }));
  const std::uint64_t first = s->jobs.update.id;

  app_update(*s, msg::CheckUpdate{});  // cancels the stalled check and waits for it
  // A result counts only when it carries the current id, so moving the id on is what makes the
  // first check's answer stale.
  EXPECT_EQ(s->jobs.update.id, first + 1);
  ASSERT_TRUE(tick_until(*s, [&] { return !s->jobs.update_busy; }));
  ASSERT_TRUE(s->update.last_update_check.has_value());
  // Two layers are tested: whether a check has finished at all, then whether it succeeded. The
  // double dereference below goes through both.
  ASSERT_TRUE(*s->update.last_update_check) << s->update.last_update_check->error();
  const updates::UpdateStatus& status = **s->update.last_update_check;
  EXPECT_EQ(status.latest_version, "9.0.0");
  EXPECT_EQ(s->status.status_text, status.reason);
  EXPECT_EQ(requests.load(), 2);
  // The first check's "취소됨" never reached the status line or the log.
  for (const std::string& line : s->status.log_lines)
    EXPECT_EQ(line.find("취소됨"), std::string::npos);
}

TEST_F(UpdateActions, CancelDuringASlowCheckDropsItsLateResult) {
  boot();
  // High enough to stall every request this test makes, so the check can end by its cancel alone.
  stall_below = 100;
  app_update(*s, msg::CheckUpdate{});
  ASSERT_TRUE(wait_for([&] { return requests.load() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  app_update(*s, msg::CancelUpdate{});
  // The cancel waits for the worker, as the empty thread below shows, so a worker that missed its
  // flag would show up as a long call here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(s->status.status_text, text::kCancelled);
  EXPECT_EQ(s->update.update_status_text, text::kCancelled);
  EXPECT_FALSE(s->jobs.update_busy);
  EXPECT_FALSE(s->jobs.update.thread.has_value());
  // Ticks apply what waits on the background channel. If the cancelled check left a result there,
  // these would bring it in and change the status.
  for (int i = 0; i < 5; ++i) app_update(*s, msg::Tick{});
  EXPECT_EQ(s->status.status_text, text::kCancelled);
  EXPECT_FALSE(s->update.last_update_check.has_value());
}

// Takes the fields in the order of the summary's inputs. bytes and kept have the same type, so
// swapping them in a call compiles without complaint.
updates::CleanupReport report(std::vector<fs::path> removed, std::uint64_t bytes,
                              std::uint64_t kept, std::vector<std::string> messages,
                              bool cancelled) {
  updates::CleanupReport r;
  r.removed = std::move(removed);
  r.removed_bytes = bytes;
  r.kept = kept;
  r.messages = std::move(messages);
  r.cancelled = cancelled;
  return r;
}

TEST_F(UpdateActions, CleanupSummaryAndThePreparedUpdateItRemoved) {
  boot();
  // The table is not const because each result is moved into its message. The size is shown in
  // units of 1,048,576 bytes, so 3,145,728 reads as 3.0 MB, and the failure count is the number of
  // messages, so one message gives 1.
  struct Case {
    const char* name;
    Result<updates::CleanupReport> result;
    std::string expected;
  } cases[] = {
      {"two removed", report({"/s/app-updates/a", "/s/app-updates/b"}, 3'145'728, 1, {}, false),
       "업데이트 캐시 정리 · 2개 · 3.0 MB · 보존 1개 · 실패 0개"},
      {"cancelled with a failure", report({}, 0, 0, {"c: Permission denied"}, true),
       "업데이트 캐시 정리 · 0개 · 0.0 MB · 보존 0개 · 실패 1개 · 취소됨"},
      {"failed", fail(std::string("잠금 실패")), "업데이트 캐시 정리 실패: 잠금 실패"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are set by hand as if a cleaning were running, and the message carries the
    // current id so that it is accepted.
    s->jobs.update_busy = s->jobs.update_cleaning = true;
    s->bg_sender.send(bg::UpdateCacheCleaned{std::move(c.result), s->jobs.update.id});
    app_update(*s, msg::Tick{});
    EXPECT_FALSE(s->jobs.update_busy);
    EXPECT_EQ(s->update.update_status_text, c.expected);
    EXPECT_EQ(s->status.status_text, c.expected);
  }
  // The summary gives just the number of failures; their texts can be read in the log.
  EXPECT_NE(
      std::find(s->status.log_lines.begin(), s->status.log_lines.end(), "c: Permission denied"),
      s->status.log_lines.end());

  // The prepared update goes only when its bundle was inside a removed folder.
  updates::Prepared prepared;
  // The bundle lies inside folder a. The sibling ab has a name that begins the same way and must
  // not match, while a with a trailing slash must.
  prepared.bundle = "/s/app-updates/a/VELK Zedodar.app";
  for (const auto& [removed, kept] : {std::pair{fs::path("/s/app-updates/ab"), true},
                                      std::pair{fs::path("/s/app-updates/a/"), false}}) {
    SCOPED_TRACE(removed.string());
    // Put back on every pass, so each case starts with a prepared update whatever the one before
    // did to it.
    s->update.prepared_update = prepared;
    s->jobs.update_busy = s->jobs.update_cleaning = true;
    s->bg_sender.send(
        bg::UpdateCacheCleaned{report({removed}, 1, 0, {}, false), s->jobs.update.id});
    app_update(*s, msg::Tick{});
    EXPECT_EQ(s->update.prepared_update.has_value(), kept);
  }
}

TEST_F(UpdateActions, CancellingACleaningLetsItReportWhatItDid) {
  std::atomic<bool> entered{false};
  // The cleaning is replaced by one that ends only when its flag is set, so the test decides when
  // it finishes.
  boot([&](ShellServices& svc) {
    svc.prune_update_cache = [&](const fs::path&, const CancelFlag& cancel) {
      entered = true;
      while (!cancel.is_set()) std::this_thread::sleep_for(2ms);
      // Even a cancelled cleaning returns what it had removed by then, here one folder of
      // 1,048,576 bytes, shown as 1.0 MB.
      return Result<updates::CleanupReport>(report({"/s/app-updates/a"}, 1'048'576, 0, {}, true));
    };
  });
  s->jobs.job.running = true;
  app_update(*s, msg::CleanUpdateCache{});
  EXPECT_FALSE(s->jobs.update_busy) << "refused while a job runs";
  s->jobs.job.running = false;

  app_update(*s, msg::CleanUpdateCache{});
  EXPECT_EQ(s->update.update_status_text, text::kCleaning);
  // The cancel has to arrive while the cleaning is under way, so the test waits until it has been
  // entered.
  ASSERT_TRUE(wait_for([&] { return entered.load(); }));
  app_update(*s, msg::CleanUpdateCache{});  // refused while busy
  // Unlike a check, a cleaning is not dropped on cancel: files may already be gone, so its result
  // is still accepted and the section stays busy until it comes.
  app_update(*s, msg::CancelUpdate{});
  EXPECT_EQ(s->update.update_status_text, text::kCancellingCleanup);
  EXPECT_TRUE(s->jobs.update_busy) << "the cleaning ends by itself";
  ASSERT_TRUE(tick_until(*s, [&] { return !s->jobs.update_busy; }));
  EXPECT_EQ(s->update.update_status_text,
            "업데이트 캐시 정리 · 1개 · 1.0 MB · 보존 0개 · 실패 0개 · 취소됨");
}

TEST_F(UpdateActions, CleaningWithoutAStoreShowsItsError) {
  boot([](ShellServices& svc) {
    // The failed load leaves its error text in the place of the store, and the cleaning shows that
    // text instead of starting.
    svc.load_state = [](const fs::path&) -> Result<state::StateStore> {
      return fail("깨진 state");
    };
  });
  app_update(*s, msg::CleanUpdateCache{});
  EXPECT_EQ(s->status.status_text, "깨진 state");
  EXPECT_FALSE(s->jobs.update_busy);
}

TEST_F(UpdateActions, DownloadIsRefusedOnThisSystem) {
  boot();
  app_update(*s, msg::DownloadUpdate{});
  EXPECT_EQ(s->status.status_text, text::kDownloading);
  // The general status line and the section's own text differ while the download begins, and show
  // the same failure once it has ended.
  EXPECT_EQ(s->update.update_status_text, text::kReadingUpdateInfo);
  ASSERT_TRUE(tick_until(*s, [&] { return !s->jobs.update_busy; }));
  const std::string expected = std::string(text::kDownloadFailedPrefix) +
                               std::string(updates::install_text::kPrepareUnsupported);
  EXPECT_EQ(s->status.status_text, expected);
  EXPECT_EQ(s->update.update_status_text, expected);
  EXPECT_FALSE(s->update.prepared_update.has_value());
  // The refusal comes before the manifest is read, so the server sees nothing.
  EXPECT_EQ(requests.load(), 0) << "no request is made";
}

TEST_F(UpdateActions, InstallEntriesCheckTheAppBeforeAnyThread) {
  // Outside an application bundle (how the tests run): its text, no thread.
  boot();
  // Calls the same function that the booted services use, so the expected text is the real one and
  // need not be spelled out here.
  const Result<fs::path> outside = updates::current_app_bundle();
  ASSERT_FALSE(outside);
  app_update(*s, msg::PrepareInstall{});
  EXPECT_EQ(s->status.status_text, outside.error());
  EXPECT_FALSE(s->jobs.update.thread.has_value());
  EXPECT_FALSE(s->jobs.update_busy);
  // The refusal happens before the job gate and the update lock are taken, so there is nothing to
  // release afterwards.
  EXPECT_FALSE(job_running(*s));
  EXPECT_FALSE(s->jobs.app_update_lock);
}

TEST_F(UpdateActions, InstallWithoutAPreparedUpdateFailsAndOpensTheJobGate) {
  boot([](ShellServices& svc) {
    // A path that looks like an installed application gets the install past its first test, so the
    // failure comes from the missing prepared update.
    svc.current_app_bundle = [] {
      return Result<fs::path>(fs::path("/Applications/VELK Zedodar.app"));
    };
  });
  app_update(*s, msg::PrepareInstall{});
  EXPECT_EQ(s->status.status_text, text::kPreparingInstall);
  EXPECT_TRUE(job_running(*s));
  // The gate and the lock are taken in the same call that starts the install, leaving no moment in
  // which another job could slip in.
  EXPECT_TRUE(s->jobs.app_update_lock);
  app_update(*s, msg::CheckUpdate{});
  EXPECT_EQ(s->status.status_text, text::kPreparingInstall) << "the update lock holds it back";
  ASSERT_TRUE(tick_until(*s, [&] { return !s->jobs.app_update_lock; }));
  EXPECT_EQ(s->status.status_text,
            std::string(text::kPrepareFailedPrefix) + std::string(text::kDownloadFirst));
  // A failed preparation must give back the gate as well as the lock, or no job could start until
  // the application is restarted.
  EXPECT_FALSE(job_running(*s));

  // A restore of an app path that does not check out fails the same way.
  app_update(*s, msg::PrepareRestore{});
  EXPECT_EQ(s->update.update_status_text, text::kPreparingRestore);
  ASSERT_TRUE(tick_until(*s, [&] { return !s->jobs.app_update_lock; }));
  // Just the prefix is compared, since the rest of the text depends on what the check of the path
  // reports.
  EXPECT_TRUE(s->status.status_text.starts_with(text::kPrepareFailedPrefix))
      << s->status.status_text;
  EXPECT_FALSE(job_running(*s));
}

TEST_F(UpdateActions, CancelDropsAPreparedUpdateWhoseFilesAreGone) {
  boot();
  velk::testing::write_file(tmp / "pkg.tar.gz", "x");
  fs::create_directories(tmp / "bundle");
  updates::Prepared prepared;
  prepared.package = tmp / "pkg.tar.gz";
  prepared.bundle = tmp / "bundle";
  s->update.prepared_update = prepared;
  // No job is running, yet the call still looks at the prepared update's files. Both exist, so it
  // is kept.
  cancel_update_job(*s);
  EXPECT_TRUE(s->update.prepared_update.has_value());
  // Removing the package is enough to drop the update, though the bundle folder is still there.
  fs::remove(tmp / "pkg.tar.gz");
  cancel_update_job(*s);
  EXPECT_FALSE(s->update.prepared_update.has_value());
}

// A restored and a recovered install read the same, a failure without an error gets a general
// text, and a status with no text of its own, such as swapping, gives an empty string.
TEST(InstallResultText, ByStatus) {
  struct Case {
    const char* status;
    std::optional<std::string> error;
    std::string expected;
  } cases[] = {
      {"installed", std::nullopt, "VELK Zedodar 2.1.0 설치 완료"},
      {"restored", std::nullopt, "VELK Zedodar 2.1.0 복원 완료"},
      {"recovered", std::nullopt, "VELK Zedodar 2.1.0 복원 완료"},
      {"rolled-back", std::nullopt, "새 앱을 시작하지 못해 VELK Zedodar 2.1.0로 복원했습니다."},
      {"failed", std::string("디스크 부족"), "앱 설치 실패: 디스크 부족"},
      {"failed", std::nullopt, "앱 설치 실패: 알 수 없는 오류"},
      {"intent", std::nullopt, "앱 설치 결과 확인 중…"},
      {"swapping", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    updates::Report r;
    r.status = c.status;
    r.version = "2.1.0";
    r.error = c.error;
    EXPECT_EQ(install_result_text(r), c.expected);
  }
}

}  // namespace
}  // namespace velk::shell
