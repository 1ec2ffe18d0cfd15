// test-labels: tools
// The health of the real tools installed on this machine.
#include <iostream>
#include <string>

#include "base/paths.hpp"
#include "engine/tool_health.hpp"
#include "support/test_support.hpp"

namespace velk::tools {
namespace {

namespace fs = std::filesystem;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;

// Probes the media tools really installed on the machine and checks their health records, the way
// these survive a trip through JSON, and the resolution of the ffmpeg pair. Both tests first point
// the state folder at an empty temporary one and unset overrides, so that neither a repaired copy
// nor an override can answer. Those settings are scoped objects and must stay alive while the
// tools are probed.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST(ToolHealthReal, SixToolsOfThisMachine) {
  for (std::string_view name : kMediaToolNames) VELK_REQUIRE_TOOL(std::string(name));
  // The machine's own tools only: no overrides, no repaired generation.
  TempFolder state;
  ScopedEnv state_dir("VELK_STATE_DIR", state.path().string());
  // Kept until the end of the test, so the overrides stay unset during the whole check.
  std::vector<std::unique_ptr<ScopedEnv>> overrides;
  for (std::string_view name : kMediaToolNames) {
    overrides.push_back(std::make_unique<ScopedEnv>(tool_override_variable(name), std::nullopt));
  }

  CancelFlag cancel;
  auto all = check_all_media_tools(cancel);
  ASSERT_TRUE(all) << all.error();
  auto json = health_list_to_json(*all);
  ASSERT_TRUE(json) << json.error();
  std::cout << json->dump(2) << "\n";

  ASSERT_EQ(all->size(), kMediaToolNames.size());
  for (std::size_t i = 0; i < all->size(); ++i) {
    const Health& h = (*all)[i];
    SCOPED_TRACE(h.name);
    EXPECT_EQ(h.name, kMediaToolNames[i]);
    EXPECT_TRUE(h.available);
    EXPECT_EQ(h.status, "ok");  // Debian's ffmpeg reads https and tls
    ASSERT_TRUE(h.path.has_value());
    EXPECT_TRUE(h.path->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*h.path));
    EXPECT_TRUE(h.origin == "PATH" || h.origin == "system") << h.origin.value_or("null");
    EXPECT_EQ(h.error, std::nullopt);
    EXPECT_EQ(h.failed_candidates, 0u);
    // One attempt without a failure means that the first candidate found on disk answered.
    ASSERT_EQ(h.attempts.size(), 1u);
    EXPECT_FALSE(h.probe_summary.empty());
    EXPECT_TRUE(h.warnings.empty());
    // Reads each record back from its own JSON text; the path stands for the optional fields that
    // must survive.
    auto back = read_health_text(json->at(i).dump());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->path, h.path);
  }
  const auto& by_name = [&](std::string_view n) -> const Health& {
    for (const Health& h : *all) {
      if (h.name == n) return h;
    }
    // Throws because a reference result has no way to say that nothing was found.
    throw std::runtime_error("no record");
  };
  EXPECT_TRUE(starts_with(by_name("ffmpeg").version, "ffmpeg version "));
  EXPECT_TRUE(starts_with(by_name("ffprobe").version, "ffprobe version "));
  // Holds only where ffmpeg is an x86_64 build.
  EXPECT_EQ(by_name("ffmpeg").architectures, std::vector<std::string>{"x86_64"});
  EXPECT_FALSE(by_name("oiiotool").version.empty());
  // ocioconvert answers --help: a summary line, never a version.
  EXPECT_EQ(by_name("ocioconvert").version, "");
  EXPECT_TRUE(starts_with(by_name("ocioconvert").probe_summary, "ocioconvert"));
  EXPECT_FALSE(by_name("yt-dlp").version.empty());
  EXPECT_TRUE(starts_with(by_name("deno").version, "deno "));
}

TEST(ToolHealthReal, ResolvesTheFfmpegPair) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder state;
  ScopedEnv state_dir("VELK_STATE_DIR", state.path().string());
  ScopedEnv a("VELK_FFMPEG", std::nullopt);
  ScopedEnv b("VELK_FFPROBE", std::nullopt);
  auto pair = resolve_ffmpeg_pair();
  ASSERT_TRUE(pair) << pair.error();
  // Compares file names only, since the folder depends on the machine.
  EXPECT_EQ(paths::file_name(pair->ffmpeg), "ffmpeg");
  EXPECT_EQ(paths::file_name(pair->ffprobe), "ffprobe");
  EXPECT_TRUE(pair->ffmpeg.is_absolute());
}

}  // namespace
}  // namespace velk::tools
