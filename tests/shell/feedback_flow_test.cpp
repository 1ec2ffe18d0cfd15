// The feedback screen's flow against a loopback report server: preview,
// confirmation, send and its receipt, the server's odd answers, a cancel
// during a stalled upload, and what never leaves in a report.

#include "shell/feedback_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using velk::testing::LoopbackServer;
namespace loopback = velk::testing::loopback;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
namespace text = feedback_flow_text;

// A report server whose answer the test sets; it can stall until stopped.
struct ReportServer {
  LoopbackServer server;
  // The handler runs on a server thread and touches the answer fields and bodies under this mutex.
  // The two atomics are polled by the tests without it.
  std::mutex mutex;
  int status = 200;
  std::string reply = R"({"ok":true,"id":"r-1"})";
  std::string location;
  bool stall = false;
  std::vector<std::string> bodies;
  std::atomic<int> requests{0};
  // A stalled answer is being held back right now.
  std::atomic<bool> holding{false};

  ReportServer() {
    server.routes().Post(
        "/api/error-reports", [this](const loopback::Request& req, loopback::Response& res) {
          // The stall flag is copied under the lock so that the waiting loop runs without holding
          // the mutex.
          bool wait = false;
          {
            std::lock_guard lock(mutex);
            bodies.push_back(req.body);
            wait = stall;
            res.status = status;
            if (!location.empty()) res.set_header("Location", location);
            res.set_content(reply, "application/json");
          }
          // Set before the request is counted: a test that has seen requests reach 1 can rely on
          // holding being set already.
          if (wait) holding = true;
          ++requests;
          // A stalled answer ends when the server stops, or after 60 seconds at the latest, so a
          // broken test cannot hang on it.
          const auto end = std::chrono::steady_clock::now() + 60s;
          while (wait && !server.stopping() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
          holding = false;
        });
    // Starts after the route is in place. From here url() can be used, which Desk needs while it
    // constructs its members.
    server.start();
  }
  std::string url() const { return server.url("/api/error-reports"); }
};

// An app state wired to the loopback server, with a real state folder on disk. The member order
// matters: address asks reports for its URL, so the server has to be built first.
struct Desk {
  TempFolder tmp;
  ReportServer reports;
  ScopedEnv address{"VELK_ERROR_REPORT_URL", reports.url()};
  std::unique_ptr<AppState> s;

  explicit Desk(std::string home = "/home/velk-tester") {
    ShellServices svc = velk::testing::fake_services(std::make_shared<velk::testing::ShellCalls>());
    // home is captured by value because the services live on in the state after the constructor's
    // argument is gone. Other variables read as unset.
    svc.getenv = [home](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == kHomeVariable) return home;
      return std::nullopt;
    };
    s = app_boot(std::make_shared<const ShellServices>(std::move(svc))).state;
    // Just the state folder is made. Its error-reports folder appears with the first saved
    // preview, and the last test relies on it being absent until then.
    fs::create_directories(tmp / "state");
    s->settings.state_store = state::StateStore{tmp / "state", state::default_state()};
    // A preview needs a description that is not blank, so one is filled in for the tests that do
    // not care about it.
    s->feedback.feedback_description = "미리보기가 멈춥니다";
  }
  void send(Message m) { (void)app_update(*s, std::move(m)); }
  // Ticks collect the worker's result. After 20 seconds it gives up and returns false, so a stuck
  // send fails the test instead of hanging it.
  bool tick_until_sent() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (s->jobs.feedback.running && std::chrono::steady_clock::now() < end) {
      send(msg::Tick{});
      std::this_thread::sleep_for(2ms);
    }
    return !s->jobs.feedback.running;
  }
  // Needs at least one saved preview before the call: iterating a folder that does not exist
  // throws.
  std::size_t saved_reports() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp / "state" / "error-reports")) n += e.exists();
    return n;
  }
};

// Follows one report through the gates of the flow: a send needs a draft and a confirmation, an
// edit takes both away, and a finished send uses up the confirmation but keeps the draft.
TEST(FeedbackFlow, PreviewConfirmSendShowsTheReceiptAndOnlyAConfirmedPreviewLeaves) {
  Desk d;
  d.s->nav.tab = Tab::Convert;
  d.send(msg::PreviewFeedback{});
  ASSERT_TRUE(d.s->feedback.feedback_draft) << d.s->feedback.feedback_status;
  EXPECT_EQ(d.s->nav.tab, Tab::Feedback);
  EXPECT_EQ(d.s->nav.logs_view, 1) << "the Logs screen shows its error-report side";
  // The preview itself writes the report to disk, before anything is sent.
  EXPECT_EQ(d.saved_reports(), 1u);

  // Unconfirmed: nothing starts.
  d.send(msg::SendFeedback{});
  EXPECT_FALSE(d.s->jobs.feedback.running);
  // Confirmed, then edited: the preview and the tick are gone, so still nothing.
  d.send(msg::FeedbackConfirmToggled{true});
  d.send(msg::FeedbackContactChanged{"me@example.invalid"});
  EXPECT_FALSE(d.s->feedback.feedback_draft);
  EXPECT_FALSE(d.s->feedback.feedback_confirmed);
  d.send(msg::SendFeedback{});
  EXPECT_FALSE(d.s->jobs.feedback.running);
  // An area outside the nine keys changes nothing.
  d.send(msg::FeedbackAreaSelected{"nowhere"});
  EXPECT_EQ(d.s->feedback.feedback_area, "auto");

  d.send(msg::PreviewFeedback{});
  d.send(msg::FeedbackConfirmToggled{true});
  // Copied before the send, so the upload is compared with what the user saw when confirming.
  const std::string previewed = d.s->feedback.feedback_draft->text;
  d.send(msg::SendFeedback{});
  EXPECT_TRUE(d.s->jobs.feedback.running);
  EXPECT_EQ(d.s->feedback.feedback_status, text::kSending);
  // Edits while sending are ignored; the upload is the confirmed copy.
  d.send(msg::FeedbackContactChanged{"other@example.invalid"});
  EXPECT_EQ(d.s->feedback.feedback_contact, "me@example.invalid");
  ASSERT_TRUE(d.tick_until_sent());
  EXPECT_EQ(d.s->feedback.feedback_status, "피드백 접수 완료 · r-1");
  EXPECT_FALSE(d.s->feedback.feedback_confirmed);
  EXPECT_TRUE(d.s->feedback.feedback_draft) << "the preview stays";
  // One request in total, which also shows that the refused sends above put nothing on the wire.
  ASSERT_EQ(d.reports.requests.load(), 1);
  const nlohmann::json sent = nlohmann::json::parse(d.reports.bodies.at(0));
  // Compared as parsed JSON, so spacing and key order do not count.
  EXPECT_EQ(sent, nlohmann::json::parse(previewed));
  EXPECT_EQ(sent.at("contact"), "me@example.invalid");
  // A second send of the same preview needs a new confirmation.
  d.send(msg::SendFeedback{});
  EXPECT_FALSE(d.s->jobs.feedback.running);
}

TEST(FeedbackFlow, TheServersAnswersBecomeTheStatus) {
  struct Case {
    int status;
    std::string reply;
    std::string location;
    std::string shown;
  };
  // A success status with an empty body or an empty object counts as accepted, without an id. With
  // both ids present reportId wins, so the third row shows abc and not r-9. A 200 is not enough by
  // itself: a body that is not JSON, or one with ok false, is reported as not accepted.
  const Case cases[] = {
      {200, "{}", "", "피드백 접수 완료"},
      {204, "", "", "피드백 접수 완료"},
      {200, R"({"reportId":"abc","id":"r-9"})", "", "피드백 접수 완료 · abc"},
      {200, "<html>busy</html>", "", "서버에서 보고서 접수 확인을 받지 못했습니다."},
      {200, R"({"ok":false,"id":"r-2"})", "", "서버가 오류 보고서를 접수하지 않았습니다."},
      {500, "{}", "", "오류 보고서 전송 HTTP 500"},
      {302, "{}", "http://127.0.0.1:1/api/error-reports", "오류 보고서 전송 HTTP 302"},
  };
  Desk d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    {
      // The handler reads these three on the server's thread, so they change together under its
      // lock.
      std::lock_guard lock(d.reports.mutex);
      d.reports.status = c.status;
      d.reports.reply = c.reply;
      d.reports.location = c.location;
    }
    // One Desk serves all the cases, and a send uses up its confirmation, so each case previews
    // and confirms again.
    d.send(msg::PreviewFeedback{});
    d.send(msg::FeedbackConfirmToggled{true});
    d.send(msg::SendFeedback{});
    ASSERT_TRUE(d.tick_until_sent());
    EXPECT_EQ(d.s->feedback.feedback_status, c.shown);
  }
  // Seven cases and seven requests: the failed answers are not retried either.
  EXPECT_EQ(d.reports.requests.load(), static_cast<int>(std::size(cases)))
      << "no redirect is followed";
}

TEST(FeedbackFlow, CancelDuringAStalledUploadIsQuickAndTheLateResultIsIgnored) {
  Desk d;
  // Set before the first request is made, so no handler is reading it yet.
  d.reports.stall = true;
  d.send(msg::PreviewFeedback{});
  d.send(msg::FeedbackConfirmToggled{true});
  d.send(msg::SendFeedback{});
  const auto arrive_by = std::chrono::steady_clock::now() + 10s;
  while (d.reports.requests.load() == 0 && std::chrono::steady_clock::now() < arrive_by)
    std::this_thread::sleep_for(1ms);
  // The cancel is meant for an upload the server has already received, so the test goes on once
  // the request has been counted.
  ASSERT_EQ(d.reports.requests.load(), 1);
  // Kept from before the cancel, to build a receipt that carries the cancelled send's id.
  const std::uint64_t generation = d.s->jobs.feedback.id;

  d.send(msg::CancelFeedbackSend{});
  // The upload watches its flag: the cancel returns with the thread joined
  // while the server still holds its answer back.
  EXPECT_TRUE(d.reports.holding.load()) << "the cancel waited for the server";
  EXPECT_FALSE(d.s->jobs.feedback.running);
  EXPECT_FALSE(d.s->jobs.feedback.thread);
  EXPECT_EQ(d.s->feedback.feedback_status,
            "전송을 취소했습니다. 이미 보낸 요청은 서버에 도착했을 수 있습니다.");
  EXPECT_FALSE(d.s->feedback.feedback_confirmed);

  // A receipt of the cancelled send that arrives late changes nothing.
  d.s->bg_sender.send(bg::FeedbackSent{updates::ErrorReportReceipt{"late"}, generation});
  // The tick is what takes the receipt from the channel; without it the status would be unchanged
  // for the wrong reason.
  d.send(msg::Tick{});
  EXPECT_EQ(d.s->feedback.feedback_status,
            "전송을 취소했습니다. 이미 보낸 요청은 서버에 도착했을 수 있습니다.");
}

// The private words come from the state itself: the input's file name, its full path and the last
// part of the home folder.
TEST(FeedbackFlow, PrivatePathsNamesAndHomeNeverLeaveAndDiagnosticsCanBeLeftOut) {
  Desk d("/home/alice-velk");
  const fs::path input = d.tmp / "secret-clip.mov";
  d.s->form.inputs = {InputItem{input}};
  // One line for each rule: a file name, the home folder's name, a full path, a key with its
  // value, and a plain line that has to survive.
  d.s->status.log_lines = {"secret-clip.mov 변환 실패", "alice-velk 님의 작업 종료",
                           input.string() + " 없음", "api_key=abc123 전송", "일반 줄"};
  d.s->status.operation_context = std::make_pair("Convert · 변환", "secret-clip.mov 읽기 실패");
  d.send(msg::PreviewFeedback{});
  ASSERT_TRUE(d.s->feedback.feedback_draft) << d.s->feedback.feedback_status;
  const updates::ErrorReport& r = d.s->feedback.feedback_draft->report;
  // A full path becomes a single mark, leaving no folder names behind. The line with the key is
  // replaced as a whole, not just its value.
  EXPECT_EQ(r.stderr_tail,
            "[private] 변환 실패\n[private] 님의 작업 종료\n[private] 없음\n"
            "[private line omitted]\n일반 줄");
  EXPECT_EQ(r.error_message, "[private] 읽기 실패");
  // The text is searched as well as the report's fields, because the text is what gets uploaded.
  EXPECT_EQ(d.s->feedback.feedback_draft->text.find("secret-clip"), std::string::npos);
  EXPECT_EQ(d.s->feedback.feedback_draft->text.find("alice-velk"), std::string::npos);

  d.send(msg::FeedbackDiagnosticsToggled{false});
  EXPECT_FALSE(d.s->feedback.feedback_draft) << "a toggle drops the preview";
  d.send(msg::PreviewFeedback{});
  ASSERT_TRUE(d.s->feedback.feedback_draft) << d.s->feedback.feedback_status;
  const nlohmann::json shown = nlohmann::json::parse(d.s->feedback.feedback_draft->text);
  // The keys stay in the JSON with empty values; at() would throw if they were left out.
  EXPECT_EQ(shown.at("errorMessage"), "");
  EXPECT_EQ(shown.at("stderrTail"), "");
  EXPECT_EQ(shown.at("helperVersions"), nlohmann::json::object());
}

// A description of spaces counts as empty. The check comes before the save and before the switch
// to the Feedback tab, so neither has happened when the message shows.
TEST(FeedbackFlow, AFailedPreviewShowsTheMessageAndKeepsTheForm) {
  Desk d;
  d.s->feedback.feedback_description = "   ";
  d.s->nav.tab = Tab::Convert;
  d.send(msg::PreviewFeedback{});
  EXPECT_FALSE(d.s->feedback.feedback_draft);
  EXPECT_EQ(d.s->feedback.feedback_status, "어떤 문제나 제안인지 내용을 적어주세요.");
  EXPECT_EQ(d.s->nav.tab, Tab::Convert);
  EXPECT_FALSE(fs::exists(d.tmp / "state" / "error-reports")) << "nothing saved";
}

}  // namespace
}  // namespace velk::shell
