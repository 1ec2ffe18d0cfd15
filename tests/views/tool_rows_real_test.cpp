// test-labels: tools
// The tool cards over this machine's real tool check, with one tool broken
// by an override that fails to run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.hpp"
#include "engine/tool_health.hpp"
#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/test_support.hpp"
#include "support/view_fixture.hpp"
#include "views/tool_rows.hpp"

namespace velk::views {
namespace {

using shell::Element;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;

// Returns the texts in the order all_of finds them. The test reads them by position: 0 is the
// tool's name, 1 its status label, 2 its version line.
std::vector<std::string> texts(const Element& card) {
  std::vector<std::string> out;
  for (const Element* e : velk::testing::all_of(card, shell::ElementKind::Text))
    out.push_back(e->text);
  return out;
}

TEST(MediaToolRowsReal, SixCardsOfThisMachineWithABrokenOverride) {
  // Each record below must carry a path, so each of these tools has to exist on the machine.
  for (std::string_view name : tools::kMediaToolNames) VELK_REQUIRE_TOOL(std::string(name));
  TempFolder state;
  ScopedEnv state_dir("VELK_STATE_DIR", state.path().string());
  // Held by pointer in a vector so that the cleared variables stay in force until the test ends,
  // past the check below.
  std::vector<std::unique_ptr<ScopedEnv>> overrides;
  for (std::string_view name : tools::kMediaToolNames)
    overrides.push_back(
        std::make_unique<ScopedEnv>(tools::tool_override_variable(name), std::nullopt));
  // Comes after the loop that clears the overrides, which would otherwise wipe it. /bin/false
  // exits with a failure, so ffmpeg's first candidate cannot pass.
  ScopedEnv broken("VELK_FFMPEG", "/bin/false");

  CancelFlag cancel;
  const Result<std::vector<tools::Health>> all = tools::check_all_media_tools(cancel);
  ASSERT_TRUE(all) << all.error();
  velk::testing::ViewFixture f;
  // The path lines looked for below are drawn only with the details on.
  f.s().form.tool_path_details = true;
  const std::vector<Element> rows = media_tool_rows(*all, f.s());
  ASSERT_EQ(rows.size(), tools::kMediaToolNames.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const tools::Health& h = (*all)[i];
    SCOPED_TRACE(h.name);
    const std::vector<std::string> lines = texts(rows[i]);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], tools::kMediaToolNames[i]);
    EXPECT_EQ(lines[1], tool_status_label(h.status));
    // An empty version is expected to read as "no version, but it runs", since each tool here does
    // run.
    EXPECT_EQ(lines[2],
              h.version.empty() ? std::string(tool_rows_text::kNoVersionRuns) : h.version);
    ASSERT_TRUE(h.path.has_value());
    EXPECT_NE(std::find(lines.begin(), lines.end(), paths::to_text(*h.path)), lines.end());
  }
  // ffmpeg answered from the next candidate; the failed override is listed.
  const std::vector<std::string> ffmpeg = texts(rows[0]);
  EXPECT_NE(std::find(ffmpeg.begin(), ffmpeg.end(), "앞선 경로 1개 실패 · 대체 경로 사용"),
            ffmpeg.end());
  // Where /bin is a link to /usr/bin, the attempt may be listed under either spelling.
  EXPECT_TRUE(std::any_of(ffmpeg.begin(), ffmpeg.end(), [](const std::string& l) {
    return l.starts_with("/bin/false: ") || l.starts_with("/usr/bin/false: ");
  }));
}

}  // namespace
}  // namespace velk::views
