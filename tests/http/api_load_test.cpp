// test-labels: tools load
// The serve mode under load: 200 concurrent connections on a file route and
// on the health query for two seconds each, with no failed request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the server
// inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using velk::testing::quote;
using velk::testing::read_file;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::write_file;

const fs::path kVelk = fs::path(VELK_BINARY_DIR) / "velk";

// Starts the server, learns its port from stderr, loads two routes with wrk and then asks the
// server to stop.
TEST(ServeLoad, TwoHundredConnectionsGetEveryAnswer) {
  VELK_REQUIRE_TOOL("wrk");
  TempFolder tmp;
  std::string root = (tmp / "root").string();
  std::string exe = kVelk.string();
  // The array points into root and exe, so both must outlive the spawn, and the null at the end
  // marks where the arguments stop. Port 0 lets the system pick a free one.
  std::vector<char*> argv = {exe.data(),
                             const_cast<char*>("serve"),
                             const_cast<char*>("--port"),
                             const_cast<char*>("0"),
                             const_cast<char*>("--root"),
                             root.data(),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, (tmp / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  const std::string banner = "VELK Zedodar Strale API http://127.0.0.1:";
  std::string port;
  // Waits up to about 30 s: 1500 rounds of 20 ms.
  for (int i = 0; i < 1500 && port.empty(); ++i) {
    const std::string err = fs::exists(tmp / "stderr") ? read_file(tmp / "stderr") : "";
    // The line must be complete before the port is cut out, or a half-written banner could yield
    // 80 for 8080.
    if (const auto at = err.find(banner);
        at != std::string::npos && err.find('\n', at) != std::string::npos) {
      port = err.substr(at + banner.size(), err.find('\n', at) - at - banner.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(port.empty()) << read_file(tmp / "stderr");
  write_file(tmp / "root/output/tile.jpg", std::string(16384, 'j'));

  // The 200 connections are shared by four threads. wrk prints the two error lines just when it
  // has counted such failures, so their absence means none; the summary line shows that it really
  // ran.
  for (const std::string path : {"/output/tile.jpg", "/api/health"}) {
    const fs::path report = tmp / "wrk.txt";
    ASSERT_EQ(sh("wrk -t 4 -c 200 -d 2s --timeout 3s http://127.0.0.1:" + port + path + " > " +
                 quote(report)),
              0);
    const std::string text = read_file(report);
    EXPECT_EQ(text.find("Socket errors"), std::string::npos) << text;
    EXPECT_EQ(text.find("Non-2xx"), std::string::npos) << text;
    EXPECT_NE(text.find(" requests in "), std::string::npos) << text;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The server must exit by itself with 0 after SIGTERM; being killed by the signal would fail
  // here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
