// test-labels: tools
// The shell's default services do the work they stand for, on a state booted
// on them: the hover preview of a library card plays a real clip (and gives
// up, so the tick stops, on what it cannot play), and the restart
// acknowledgement reaches the helper's operation folder.

#include "shell/shell_services.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/app_subscription.hpp"
#include "shell/app_update.hpp"
#include "support/child_processes.hpp"
#include "support/preview_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using namespace std::chrono_literals;
using velk::testing::pump_until;
using velk::testing::quote;
using velk::testing::ScopedEnv;
using velk::testing::sh;
using velk::testing::TempFolder;

// The app runs on its default services, with real tools and real files, and the tests watch the
// results arrive in its state. The environment variables must be set before boot_real(), since
// they decide which state folder and which pending update the new state starts with. Messages go
// in through app_update, and pump_until waits for work that finishes later, such as a decoded
// frame.
std::unique_ptr<AppState> boot_real() {
  return app_boot(std::make_shared<const ShellServices>(default_services())).state;
}

TEST(DefaultServices, AHoveredLibraryCardPlaysItsLoopAndGivesUpOnWhatItCannotPlay) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder tmp;
  // Keeps the state folder inside the temporary one, away from the user's own.
  ScopedEnv state_dir{"VELK_STATE_DIR", (tmp / "state").string()};
  const fs::path clip = tmp / "shot.mp4";
  ASSERT_EQ(
      sh(fmt::format("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                     "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p {}",
                     quote(clip))),
      0);
  const fs::path notes = tmp / "notes.txt";
  velk::testing::write_file(notes, "x");
  {
    // The inner block destroys the state before the child process check at the end, so a decoder
    // still running then has been left behind.
    auto s = boot_real();
    ASSERT_TRUE(s->tools.tool_paths) << s->tools.tool_paths.error();
    auto info = s->services->engine.probe_media(s->tools.tool_paths->ffprobe, clip, CancelFlag{});
    ASSERT_TRUE(info) << info.error();
    s->nav.tab = Tab::Library;
    // The probe result is entered by hand, in place of the library's own thumbnail work.
    s->preview.library_thumbnails[clip].info = *info;
    // The text file borrows the clip's media facts with only the path changed. It looks playable
    // until something tries to decode it, which is the failure wanted here.
    MediaInfo text_info = *info;
    text_info.path = notes;
    s->preview.library_thumbnails[notes].info = text_info;

    (void)app_update(*s, msg::LibraryPreviewToggled{clip, 1});
    EXPECT_EQ(app_subscription(*s).tick_interval, 40ms);
    ASSERT_TRUE(pump_until(*s, [&] { return s->preview.library_preview.frame.has_value(); }));
    // A reference into the state: the next toggle empties the frame, so it must not be used after
    // these checks.
    const ImageHandle& frame = *s->preview.library_preview.frame;
    EXPECT_TRUE(frame->rgba);
    EXPECT_EQ(frame->width, 320u);
    EXPECT_EQ(frame->height, 180u);
    // Four bytes a pixel without row padding: 320 x 180 x 4 = 230400. The 1920 x 1080 source is
    // scaled down by 6 on both sides.
    EXPECT_EQ(frame->bytes.size(), 320u * 180u * 4u);

    // A file the loop cannot play: it gives up and the timer stops waking for it.
    (void)app_update(*s, msg::LibraryPreviewToggled{notes, 1});
    EXPECT_FALSE(s->preview.library_preview.frame);
    // The failure shows only after the attempt to play, so the test waits for the slow flag. With
    // it set, the subscription asks for no tick.
    ASSERT_TRUE(pump_until(*s, [&] { return s->preview.library_preview.slow; }));
    EXPECT_EQ(app_subscription(*s).tick_interval, std::nullopt);
    EXPECT_FALSE(s->preview.library_preview.frame);

    (void)app_update(*s, msg::LibraryPreviewToggled{clip, 1});
    // One failed card does not block the next. Waiting for a frame makes sure a decoder is at work
    // before the card is left.
    ASSERT_TRUE(pump_until(*s, [&] { return s->preview.library_preview.frame.has_value(); }));
    (void)app_update(*s, msg::LibraryPreviewToggled{clip, 0});
    EXPECT_FALSE(s->preview.library_preview.loop) << "leaving the card stops its decoder";
  }
  EXPECT_EQ(velk::testing::children_left(), std::vector<std::string>{});
}

TEST(DefaultServices, ARestartedAppAcknowledgesItsUpdateOnTheFirstTick) {
  VELK_REQUIRE_TOOL("ffmpeg");
  TempFolder tmp;
  const fs::path state = tmp / "state";
  const fs::path operation = state / "app-updates" / "operations" / "op-t1";
  // The operation folder is made before boot, but ready.json is not: the app has to write that
  // itself.
  fs::create_directories(operation);
  ScopedEnv state_dir{"VELK_STATE_DIR", state.string()};
  ScopedEnv ack{"VELK_UPDATE_ACK", (operation / "ready.json").string()};
  // The token matches the operation folder's name and must come back in the record.
  ScopedEnv token{"VELK_UPDATE_TOKEN", "op-t1"};
  auto s = boot_real();
  ASSERT_TRUE(s->tools.tool_paths) << s->tools.tool_paths.error();
  EXPECT_TRUE(s->update.update_ack_pending);
  (void)app_update(*s, msg::Tick{});
  // A single tick both writes the record and clears the pending flag.
  EXPECT_FALSE(s->update.update_ack_pending);
  const std::string record = velk::testing::read_file(operation / "ready.json");
  EXPECT_NE(record.find("\"token\": \"op-t1\""), std::string::npos) << record;
}

}  // namespace
}  // namespace velk::shell
