// test-labels: gui
// The desktop start without any display: one "Error: " line and status 1,
// not Qt's abort.

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace velk::desktop {
namespace {

TEST(DesktopStart, WithoutADisplayPrintsAnErrorAndExitsWithOne) {
  testing::TempFolder dir;
  const std::string velk = std::string(VELK_BINARY_DIR) + "/velk";
  const int rc =
      testing::sh("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VELK_STATE_DIR=" +
                  testing::quote(dir.path()) + " " + testing::quote(velk) + " >" +
                  testing::quote(dir / "out") + " 2>" + testing::quote(dir / "err"));
  EXPECT_EQ(rc, 1);
  const std::string err = testing::read_file(dir / "err");
  EXPECT_NE(err.find("Error: "), std::string::npos) << err;
  EXPECT_EQ(testing::read_file(dir / "out"), "");
}

}  // namespace
}  // namespace velk::desktop
