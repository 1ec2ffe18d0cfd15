// test-labels: gui
// What the built program loads: its dynamic section names none of the
// libraries of the parts loaded on first use (the window toolkit, the audio
// output, the network library, the image library); a command-line run loads
// none of them, the first network use loads the network library and works,
// and the desktop loads its part and shows its window.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
namespace loopback = velk::testing::loopback;

const std::vector<std::string> kLazyLibraries = {"libQt6", "libSDL2", "libcurl", "OpenImageIO"};

std::string velk_binary() { return testing::quote(fs::path(VELK_BINARY_DIR) / "velk"); }

TEST(Program, ItsDynamicSectionNamesNoLibraryOfALazyPart) {
  testing::TempFolder tmp;
  ASSERT_EQ(testing::sh("readelf -d " + velk_binary() + " >" + testing::quote(tmp / "dynamic")), 0);
  const std::string dynamic = testing::read_file(tmp / "dynamic");
  EXPECT_NE(dynamic.find("libc.so"), std::string::npos);
  for (const std::string& library : kLazyLibraries)
    EXPECT_EQ(dynamic.find(library), std::string::npos) << library;
}

// The libraries the dynamic loader opened for one run, as LD_DEBUG lists them.
struct LoadedRun {
  int status = 0;
  std::string out;
  std::string loaded;
};

LoadedRun run_listing_loads(const testing::TempFolder& tmp, const std::string& args) {
  LoadedRun r;
  r.status = testing::sh("env LD_DEBUG=files LD_DEBUG_OUTPUT=" + testing::quote(tmp / "loads") +
                         " VELK_STATE_DIR=" + testing::quote(tmp / "state") + " " + velk_binary() +
                         " " + args + " >" + testing::quote(tmp / "out") + " 2>/dev/null");
  r.out = testing::read_file(tmp / "out");
  for (const fs::path& f : fs::directory_iterator(tmp.path()))
    if (f.filename().string().rfind("loads", 0) == 0) r.loaded += testing::read_file(f);
  return r;
}

TEST(Program, ACommandLineRunLoadsNoLazyPartAndTheFirstNetworkUseLoadsTheNetworkLibrary) {
  {
    testing::TempFolder tmp;
    const LoadedRun version = run_listing_loads(tmp, "version --json");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(nlohmann::json::parse(version.out, nullptr, false)["command"], "version")
        << version.out;
    ASSERT_NE(version.loaded.find("libc.so"), std::string::npos);
    for (const std::string& library : kLazyLibraries)
      EXPECT_EQ(version.loaded.find(library), std::string::npos) << library;
  }
  testing::TempFolder tmp;
  testing::LoopbackServer server;
  std::atomic<int> requests{0};
  server.routes().Get("/m.json", [&](const loopback::Request&, loopback::Response& res) {
    ++requests;
    const nlohmann::json package = {{"url", server.url("/p.tar.gz")},
                                    {"sha256", std::string(64, 'a')},
                                    {"size", 1024},
                                    {"kind", "tar.gz"}};
    const nlohmann::json manifest = {{"version", "2.0.9"},
                                     {"runtime", "strale-native"},
                                     {"channel", "native-stable"},
                                     {"platforms", {{"linux", {{"x64", package}}}}}};
    res.set_content(manifest.dump(), "application/json");
  });
  ASSERT_GT(server.start(), 0);
  const LoadedRun check = run_listing_loads(
      tmp, "check-update --update-manifest-url " + testing::quote(server.url("/m.json")));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(nlohmann::json::parse(check.out, nullptr, false)["release"]["latestVersion"], "2.0.9")
      << check.out;
  EXPECT_EQ(requests.load(), 1);
  EXPECT_NE(check.loaded.find("libcurl"), std::string::npos);
  for (const char* library : {"libQt6", "libSDL2"})
    EXPECT_EQ(check.loaded.find(library), std::string::npos) << library;
}

// On a private X display: the window "VELK Zedodar" appears at its start size.
TEST(Program, TheDesktopLoadsItsPartAndShowsItsWindow) {
  if (!testing::have_tool("xvfb-run") || !testing::have_tool("xdotool"))
    GTEST_SKIP() << "xvfb-run and xdotool are needed";
  testing::TempFolder tmp;
  const fs::path script = testing::write_script(
      tmp / "show.sh",
      "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VELK_STATE_DIR=" + testing::quote(tmp / "state") +
          " " + velk_binary() + " 2>" + testing::quote(tmp / "err") +
          " &\n"
          "pid=$!\n"
          "id=$(timeout 120 xdotool search --sync --name '^VELK Zedodar$' | head -n 1)\n"
          "[ -n \"$id\" ] && xdotool getwindowgeometry \"$id\"\n"
          "kill $pid; wait $pid\n"
          "exit 0\n");
  ASSERT_EQ(testing::sh("xvfb-run -a -s '-screen 0 1920x1080x24' " + testing::quote(script) + " >" +
                        testing::quote(tmp / "out")),
            0);
  const std::string out = testing::read_file(tmp / "out");
  EXPECT_NE(out.find("Geometry: 1440x900"), std::string::npos)
      << out << testing::read_file(tmp / "err");
}

}  // namespace
}  // namespace velk
