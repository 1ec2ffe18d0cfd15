// test-labels: tools
// The serve mode against clients that go away, stall, send too much or come
// from another site's page: the process driven with raw sockets, curl and a
// headless browser.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/serve_process.hpp"
#include "support/test_support.hpp"

namespace velk::http {
namespace {

namespace fs = std::filesystem;
using velk::testing::body_of;
using velk::testing::connect_loopback;
using velk::testing::get;
using velk::testing::names_in;
using velk::testing::quote;
using velk::testing::raw;
using velk::testing::read_file;
using velk::testing::send_all;
using velk::testing::sh;
using velk::testing::status_of;
using velk::testing::TempFolder;
using velk::testing::tree;
using velk::testing::write_file;
using Server = velk::testing::ServeServer;

// Polls done with pauses of 20 ms and returns true as soon as it holds, or false once the deadline
// has passed. done runs at least once, even with a limit of 0, and a slow call can overrun the
// limit, because the clock is read between calls.
bool wait_until(const std::function<bool()>& done, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Signal 0 delivers nothing and just tests whether the pid can be signalled. On Linux a process
// that has ended but was not yet reaped still counts, so waiting for false also waits for its
// parent to collect it.
bool process_alive(int pid) { return ::kill(pid, 0) == 0; }

// The pids the slow tool wrote, one file "started.<pid>" each.
std::vector<int> started_pids(const fs::path& dir) {
  std::vector<int> pids;
  for (const std::string& name : names_in(dir)) {
    // rfind at position 0 is a starts-with test. The prefix has 8 characters, so "started.4711"
    // gives 4711.
    if (name.rfind("started.", 0) == 0) pids.push_back(std::stoi(name.substr(8)));
  }
  return pids;
}

// GoogleTest builds the fixture anew for each test, so no test sees files another one left in tmp.
class ConnectionProcess : public ::testing::Test {
 protected:
  void SetUp() override { VELK_REQUIRE_TOOL("curl"); }
  TempFolder tmp;
};

// Closing the socket is the one signal the server gets here; no cancel request is sent. Each round
// fills the slots, drops the clients and then waits for the effects: tools ended, requests served
// again, partial files gone.
TEST_F(ConnectionProcess, ClientThatGoesAwayCancelsItsJobOnEveryJobRoute) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  const fs::path fake = velk::testing::write_hanging_ffmpeg(tmp.path());
  // Set before the server starts, because a child process takes its environment over at its start.
  velk::testing::ScopedEnv env("VELK_FFMPEG", fake.string());
  Server s(tmp.path());
  const fs::path clip = write_uploaded_clip(s);
  ASSERT_FALSE(clip.empty());
  const std::string json = R"({"filePaths":["uploads/clip.mp4"]})";
  const std::string boundary = "XyZ";
  // A multipart body written by hand: two dashes and the boundary open the part, a blank line ends
  // its headers, and the closing boundary carries two more dashes.
  const std::string form = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"files\"; "
                           "filename=\"clip.mp4\"\r\n\r\n" +
                           read_file(clip) + "\r\n--" + boundary + "--\r\n";
  const std::string h = "Host: " + s.host() + "\r\n";
  // The requests go over raw sockets, so Content-Length must match the body to the byte. With a
  // larger value the server would wait for more and no job would start.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST /api/convert-paths", "POST /api/convert-paths HTTP/1.1\r\n" + h +
                                      "Content-Type: application/json\r\nContent-Length: " +
                                      std::to_string(json.size()) + "\r\n\r\n" + json},
      {"POST /convert",
       "POST /convert HTTP/1.1\r\n" + h + "Content-Type: multipart/form-data; boundary=" +
           boundary + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form},
  };
  for (const auto& [route, request] : routes) {
    SCOPED_TRACE(route);
    // The clients fill the media slots (two of them the upload slots, and
    // convert-paths the rest), then all go away.
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
      // In the POST /convert round clients 0 and 1 send the form and clients 2 and 3 the JSON; in
      // the first round all four send the JSON.
      const std::string& sent = i < 2 ? request : routes[0].second;
      const int fd = connect_loopback(s.port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(send_all(fd, sent));
      clients.push_back(fd);
    }
    // Four started files prove that four tools are running, so the fifth job below meets full
    // slots whatever the timing.
    ASSERT_TRUE(wait_until([&] { return started_pids(tmp.path()).size() == 4; }));
    EXPECT_EQ(velk::testing::post_json(tmp, s, "convert-paths", json).status, 503);
    for (int fd : clients) ::close(fd);
    // Their tools are killed (long before the 60 s they would run), their
    // partial outputs and uploads removed, and their slots free again.
    const std::vector<int> pids = started_pids(tmp.path());
    // The limit of 30 s stays well below the tools' own 60 s, so tools that merely ran to their
    // end would not pass.
    EXPECT_TRUE(wait_until(
        [&] {
          for (int pid : pids) {
            if (process_alive(pid)) return false;
          }
          return true;
        },
        30));
    // The next round waits for exactly four of these files. Left in place, the old ones would
    // satisfy that wait before a new tool had started.
    for (int pid : pids) fs::remove(tmp / ("started." + std::to_string(pid)));
    EXPECT_TRUE(wait_until([&] {
      const std::string r = get(s, "/api/check-binaries", h);
      return status_of(r) == 200;
    }));
    // Partial outputs have names that begin with .velk-. filename() drops the folder part, so one
    // inside a subfolder is found too.
    for (const std::string& name : tree(s.root() / "output")) {
      EXPECT_EQ(fs::path(name).filename().string().rfind(".velk-", 0), std::string::npos) << name;
    }
    // One name, not none: the clip uploaded at the start stays, since convert-paths reads it in
    // both rounds.
    EXPECT_TRUE(wait_until([&] { return names_in(s.root() / "uploads").size() == 1; }))
        << ::testing::PrintToString(names_in(s.root() / "uploads"));
  }
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ConnectionProcess, HeaderLimitsAndKeepAlive) {
  Server s(tmp.path());
  const std::string h = "Host: " + s.host() + "\r\n";
  auto fields = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
    return out;
  };
  struct Case {
    std::string name, headers;
    int status;
  };
  // Host and Connection count among the fields.
  const std::vector<Case> cases = {
      {"100 fields", fields(98), 200},
      {"101 fields", fields(99), 431},
      {"a million fields", fields(1000000), 431},
      {"64 KiB of header", "X-Big: " + std::string(64 * 1024, 'a') + "\r\n", 431},
  };
  for (const Case& c : cases) {
    const std::string r =
        raw(s.port(), "GET /api/health HTTP/1.1\r\n" + h + c.headers + "Connection: close\r\n\r\n");
    EXPECT_EQ(status_of(r), c.status) << c.name;
  }
  // The million fields are about 13.9 MB of text. Kept as separate names and values they would
  // take far more than the 16 MiB of growth allowed below.
  const long before = s.rss_kib();
  (void)raw(s.port(), "GET /api/health HTTP/1.1\r\n" + h + fields(1000000) + "\r\n");
  EXPECT_LT(s.rss_kib() - before, 16 * 1024);

  // One connection carries 150 requests.
  std::string pipelined;
  // The requests are joined into one string and sent without waiting for answers. Just the last
  // one asks for the close; on an earlier one it would end the connection before the rest were
  // answered.
  for (int i = 0; i < 149; ++i) pipelined += "GET /api/app-version HTTP/1.1\r\n" + h + "\r\n";
  pipelined += "GET /api/app-version HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n";
  const std::string answers = raw(s.port(), pipelined, 20000);
  std::size_t count = 0;
  // Counts status lines. Searching on from at + 1 keeps the same match from being found again.
  for (std::size_t at = answers.find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200 OK", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 150u);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ConnectionProcess, SlowClientsHoldNoThreadAndTheHeaderHasADeadline) {
  Server s(tmp.path());
  const std::string h = "Host: " + s.host() + "\r\n";
  // More slow clients than a thread per connection would survive.
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_loopback(s.port());
    ASSERT_GE(fd, 0);
    // Breaks off inside the name of the Host field, so the header stays incomplete and the server
    // has to wait for the rest.
    ASSERT_TRUE(send_all(fd, "GET /api/health HTTP/1.1\r\nHo"));
    slow.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(status_of(get(s, "/api/health", h)), 200);
  // A header that trickles in a byte a second is cut off 10 s after its
  // first byte, long before it would end.
  const int trickle = connect_loopback(s.port());
  ASSERT_GE(trickle, 0);
  // 26 characters of request line and 40 of filler already take over a minute at one a second,
  // before the Host line is counted. The blank line that would end the header is missing as well.
  const std::string request = "GET /api/health HTTP/1.1\r\n" + h + std::string(40, 'X');
  const auto t0 = std::chrono::steady_clock::now();
  bool cut = false;
  for (char c : request) {
    if (!send_all(trickle, std::string(1, c))) {
      cut = true;
      break;
    }
    char byte = 0;
    // A result of 0 means that the peer closed the connection. MSG_DONTWAIT makes recv return -1
    // at once when nothing has arrived, which is not a cut, and a byte of an answer gives 1, so
    // the loop goes on until the close itself.
    if (::recv(trickle, &byte, 1, MSG_DONTWAIT) == 0) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_TRUE(cut);
  // One second of slack below the 10 s. A server that dropped slow clients right away would fail
  // here.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
  ::close(trickle);
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ConnectionProcess, StopClosesTheListenerFirstThenDrains) {
  Server s(tmp.path());
  // 32 MiB at curl's limit of 16 MiB a second take about two seconds, so the download is still
  // running when the signal comes after half a second.
  ASSERT_EQ(sh("head -c 33554432 /dev/zero > " + quote(s.root() / "output/big.bin")), 0);
  std::thread download([&] {
    sh("curl -s --limit-rate 16M -o " + quote(tmp / "big.copy") + " " + quote(s.base()) +
       "/output/big.bin");
  });
  // An idle keep-alive connection is closed by the stop, not served.
  const int idle = connect_loopback(s.port());
  ASSERT_GE(idle, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(s.pid(), SIGINT);
  // A failed connect shows that the listener is gone. Connections that still get through are
  // closed at once, so that they don't add to what the server has to drain.
  EXPECT_TRUE(wait_until([&] {
    const int fd = connect_loopback(s.port());
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }));
  const std::string late = "GET /api/health HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n";
  (void)send_all(idle, late);
  char buf[64];
  // The request above may or may not be sent, depending on how far the close has got. Either way
  // no byte may come back: 0 is an orderly close and -1 a reset.
  EXPECT_LE(::recv(idle, buf, sizeof buf, 0), 0);
  ::close(idle);
  // Joined before the size is checked, as curl may still be writing. The full size shows that the
  // transfer begun before the stop was completed.
  download.join();
  EXPECT_EQ(fs::file_size(tmp / "big.copy"), 33554432u);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ConnectionProcess, AbandonedTemporariesAreSweptAndNeverPreviewed) {
  VELK_REQUIRE_TOOL("ffmpeg");
  // Filled before the server starts: the leftovers must already be there, since the checks expect
  // the sweep to be done once the server is up.
  const fs::path root = tmp / "root";
  const fs::path out = root / "output" / "web";
  fs::create_directories(out);
  fs::create_directories(root / "uploads" / ".velk-upload-Ab3dE6");
  write_file(root / "uploads" / ".velk-upload-Ab3dE6" / "clip.mov", "half an upload");
  write_file(out / ".velk-encode-Qw3rTy.mp4", "half an encode");
  // The markers a temporary keeps beside itself while its owner lives.
  for (const fs::path& p :
       {root / "uploads" / ".velk-upload-Ab3dE6", out / ".velk-encode-Qw3rTy.mp4"}) {
    // The marker's path is that of its temporary plus .velk-mark, and its text names the
    // temporary. These have no living owner behind them, so they must not protect the leftovers.
    write_file(p.string() + ".velk-mark", "velk-temporary " + p.filename().string() + "\n");
  }
  // Shares the prefix but not the form of a temporary, so the sweep has to leave it alone.
  write_file(out / ".velk-notes.txt", "not a temporary");
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=25:d=1 " +
               quote(out / "zz-result.mp4")),
            0);
  Server s(tmp.path());
  // (The markers are the sweep's own business.)
  auto without_markers = [](std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& n) { return n.ends_with(".velk-mark"); });
    return names;
  };
  EXPECT_EQ(without_markers(names_in(root / "uploads")), std::vector<std::string>{});
  EXPECT_EQ(without_markers(names_in(out)),
            (std::vector<std::string>{".velk-notes.txt", "zz-result.mp4"}));

  // A temporary being written (here: one of the right form) is never the preview.
  write_file(out / ".velk-encode-Zx9cVb.mp4", "still being written");
  const velk::testing::CurlResult preview =
      velk::testing::post_json(tmp, s, "resolve-output-preview", R"({"outputPath":"output/web"})");
  ASSERT_EQ(preview.status, 200) << preview.body;
  const nlohmann::json answer = nlohmann::json::parse(preview.body);
  EXPECT_EQ(answer["previewName"], "zz-result.mp4");
  // Neither the temporary just written nor .velk-notes.txt counts beside the one real video.
  EXPECT_EQ(answer["candidateCount"], 1);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(ConnectionProcess, RefusedBodiesBuildNoTree) {
  Server s(tmp.path());
  // 10 MiB of one-digit numbers: a tree of it would take well over 100 MiB.
  std::string zeros = "[0";
  while (zeros.size() < 10 * 1024 * 1024 - 2) zeros += ",0";
  // The loop stops at 10485758 bytes, so with this bracket the body is one byte short of 10 MiB
  // and holds 5242879 numbers.
  zeros += "]";
  write_file(tmp / "zeros.json", zeros);
  const long before = s.rss_kib();
  // The route does not exist, yet the answer is 400 and not 404: the shape of the body is judged
  // before the route. Four rounds would also show memory that adds up from one request to the
  // next.
  for (int i = 0; i < 4; ++i) {
    const velk::testing::CurlResult r = velk::testing::curl(
        tmp, s.base() + "/api/nope",
        "-H 'Content-Type: application/json' --data-binary @" + quote(tmp / "zeros.json"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, velk::testing::error_body("JSON body and options must be objects"));
  }
  // 96 MiB leave room for four raw bodies of 10 MiB, but not for a single tree of them.
  EXPECT_LT(s.rss_kib() - before, 96 * 1024);
  EXPECT_EQ(s.stop(), 0);
}

// A page of another loopback origin, in a real browser, learns nothing of
// the server's files and starts no job; the same page from the server's own
// origin loads the same image.
TEST_F(ConnectionProcess, PagesOfOtherSitesAreRefusedInARealBrowser) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("chromium");
  // Every tool check the server runs leaves a line.
  const fs::path checks = tmp / "checks";
  // The wrapper notes the call and then becomes the real ffmpeg through exec, so the caller gets
  // genuine output. The checks file does not exist until the first run, which the tests of its
  // existence below rely on.
  const fs::path counted = velk::testing::write_script(
      tmp / "counted-ffmpeg", "echo run >> " + quote(checks) + "\nexec ffmpeg \"$@\"\n");
  velk::testing::ScopedEnv env("VELK_FFMPEG", counted.string());
  // Both servers use the same loopback address and differ in port, which is enough to make them
  // different origins for a browser.
  Server api(tmp.path());
  TempFolder other_dir;
  Server other(other_dir.path());
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i color=red:size=8x8 -frames:v 1 " +
               quote(api.root() / "output" / "secret-shot.png")),
            0);
  // The text changes from "waiting" once both images have settled, so the two results always
  // appear together. The image addresses carry the port of api, so the same page is foreign when
  // served by other and at home when served by api.
  const std::string page =
      "<!doctype html><html><body><p id=r>waiting</p><script>\n"
      "const seen = {};\n"
      "function done(k, v) { seen[k] = v; if (Object.keys(seen).length == 2) "
      "document.getElementById('r').textContent = 'secret:' + seen.secret + ' binaries:' + "
      "seen.binaries; }\n"
      "for (const [k, p] of [['secret', '/output/secret-shot.png'], ['binaries', "
      "'/api/check-binaries']]) {\n"
      "  const img = new Image();\n"
      "  img.onload = () => done(k, 'load'); img.onerror = () => done(k, 'error');\n"
      "  img.src = 'http://127.0.0.1:" +
      std::to_string(api.port()) +
      "' + p;\n"
      "}\n</script></body></html>\n";
  write_file(api.root() / "output" / "page.html", page);
  write_file(other.root() / "output" / "page.html", page);
  auto browse = [&](const Server& host) {
    // A profile for each server, so that nothing the browser stored in the first visit can affect
    // the second.
    const fs::path profile = tmp / ("profile-" + std::to_string(host.port()));
    // Chromium refuses to run as root with its sandbox on, so the flag is added in that case
    // alone.
    const std::string sandbox = ::geteuid() == 0 ? " --no-sandbox" : "";
    const fs::path dom = tmp / "dom.html";
    // --dump-dom prints the document as the script left it, and the virtual time budget gives the
    // page time to load both images first. timeout ends a browser that hangs.
    sh("timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run "
       "--disable-background-networking --disable-component-update --disable-sync "
       "--virtual-time-budget=10000 --user-data-dir=" +
       quote(profile) + sandbox + " --dump-dom " + host.base() + "/output/page.html > " +
       quote(dom) + " 2> /dev/null");
    return read_file(dom);
  };
  // The foreign page has to come first: the visit from the own origin runs the tool check and
  // creates the checks file, whose absence is tested here.
  const std::string foreign = browse(other);
  // For binaries the error event proves little, as that answer is no image for the own origin
  // either. The missing checks file is what shows that the request was refused before a tool ran.
  EXPECT_NE(foreign.find("secret:error binaries:error"), std::string::npos) << foreign;
  EXPECT_FALSE(fs::exists(checks));
  // The own origin: the image loads, the tool check runs (it is no image).
  const std::string own = browse(api);
  EXPECT_NE(own.find("secret:load binaries:error"), std::string::npos) << own;
  EXPECT_TRUE(fs::exists(checks));
  EXPECT_EQ(api.stop(), 0);
  EXPECT_EQ(other.stop(), 0);
}

}  // namespace
}  // namespace velk::http
