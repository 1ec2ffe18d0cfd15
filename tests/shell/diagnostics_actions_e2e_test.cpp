// test-labels: tools
// Closing the window during a real conversion: release_app_state cancels the
// job, waits for its thread and leaves no ffmpeg behind.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "shell/app_boot.hpp"
#include "shell/app_update.hpp"
#include "shell/diagnostics_actions.hpp"
#include "shell/shell_services.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using velk::testing::quote;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;

// How many live children of this process run `name`.
int children_named(const std::string& name) {
  int n = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (ppid == me && comm == "(" + name + ")" && state != "Z") ++n;
  }
  return n;
}

TEST(ReleaseAppState, ADesktopClosedDuringAConversionStopsItAtOnce) {
  VELK_REQUIRE_TOOL("ffmpeg");
  TempFolder tmp;
  ScopedEnv state_dir{"VELK_STATE_DIR", (tmp / "state").string()};
  ASSERT_EQ(sh(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=25 "
                           "-t 40 -c:v libx264 -preset ultrafast -pix_fmt yuv420p {}",
                           quote(tmp / "long.mp4"))),
            0);
  auto s = app_boot().state;
  ASSERT_TRUE(s->tools.tool_paths) << s->tools.tool_paths.error();
  s->form.inputs = {InputItem{tmp / "long.mp4"}};
  s->form.conversion_kind = ConversionKind::Video;
  s->form.codec = Codec::Hevc;
  (void)app_update(*s, msg::StartConversion{});
  ASSERT_TRUE(job_running(*s)) << s->status.status_text;
  const auto started_by = std::chrono::steady_clock::now() + 30s;
  while (children_named("ffmpeg") == 0 && std::chrono::steady_clock::now() < started_by) {
    (void)app_update(*s, msg::Tick{});
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(children_named("ffmpeg"), 1) << "the encode is running";

  // The wait for the cancelled job is what closing costs; the settings save
  // that follows flushes a file and is timed by the disk, not by the jobs.
  const auto t0 = std::chrono::steady_clock::now();
  stop_background_jobs(*s);
  const auto took = std::chrono::steady_clock::now() - t0;
  std::fprintf(stderr, "stopping took %.1f ms\n",
               std::chrono::duration<double, std::milli>(took).count());
  EXPECT_LT(took, 500ms);
  release_app_state(*s);
  EXPECT_TRUE(fs::exists(tmp / "state" / "state.json")) << "the settings were saved";
  EXPECT_FALSE(s->jobs.job.thread);
  EXPECT_EQ(children_named("ffmpeg"), 0);
}

}  // namespace
}  // namespace velk::shell
