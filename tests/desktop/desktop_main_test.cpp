// test-labels: gui
// The desktop start without any display: our one "Error: " line and status 1,
// checked before the window toolkit loads (not its abort and advice).

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace velk::desktop {
namespace {

TEST(DesktopStart, WithoutADisplayPrintsOurOneLineErrorAndExitsWithOne) {
  // Unset and empty display variables alike; no platform named for Qt.
  for (const char* display : {"-u DISPLAY -u WAYLAND_DISPLAY", "DISPLAY= WAYLAND_DISPLAY="}) {
    testing::TempFolder dir;
    const std::string velk = std::string(VELK_BINARY_DIR) + "/velk";
    const int rc =
        testing::sh("env -u QT_QPA_PLATFORM " + std::string(display) +
                    " VELK_STATE_DIR=" + testing::quote(dir.path()) + " " + testing::quote(velk) +
                    " >" + testing::quote(dir / "out") + " 2>" + testing::quote(dir / "err"));
    EXPECT_EQ(rc, 1) << display;
    EXPECT_EQ(testing::read_file(dir / "err"),
              "Error: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
              "set); see velk --help for the command line, or velk serve for the local API\n")
        << display;
    EXPECT_EQ(testing::read_file(dir / "out"), "") << display;
  }
}

}  // namespace
}  // namespace velk::desktop
