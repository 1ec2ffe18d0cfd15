// Status line and log, job status routed to its mode's workspace, captions,
// and the value helpers of the settings save and the Grid start check.

#include "shell/status_line.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"
#include "support/test_support.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

TEST(StatusLine, TheLogKeepsTheNewestHundred) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  for (int i = 1; i <= 101; ++i) set_status(*s, "line " + std::to_string(i));
  EXPECT_EQ(s->status.log_lines.size(), 100u);
  EXPECT_EQ(s->status.log_lines.front(), "line 2");
  EXPECT_EQ(s->status.status_text, "line 101");
  for (int i = 0; i < 150; ++i) append_log(*s, "log");
  EXPECT_EQ(s->status.log_lines.size(), 100u);
  EXPECT_EQ(s->status.status_text, "line 101") << "a log line leaves the status alone";
  set_status(*s, "");
  EXPECT_EQ(s->status.status_text, "");
  EXPECT_EQ(s->status.log_lines.back(), "");
}

TEST(StatusLine, AJobOfAnotherModeWritesIntoItsWorkspace) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  s->status.status_text = "convert";
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Grid);
  s->nav.workspaces[WorkflowMode::Grid] = Workspace{};
  set_job_status(*s, "취소 중");
  EXPECT_EQ(s->status.status_text, "convert");
  EXPECT_EQ(s->nav.workspaces[WorkflowMode::Grid].status_text, "취소 중");
  EXPECT_EQ(s->status.log_lines.back(), "취소 중");
  // Without a workspace only the log takes it; the shown mode's job sets the line.
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Reference);
  set_job_status(*s, "b");
  EXPECT_EQ(s->status.status_text, "convert");
  EXPECT_FALSE(s->nav.workspaces.contains(WorkflowMode::Reference));
  s->nav.job_mode = static_cast<std::uint8_t>(WorkflowMode::Convert);
  set_job_status(*s, "c");
  EXPECT_EQ(s->status.status_text, "c");
  s->nav.job_mode = kNoMode;
  set_job_status(*s, "d");
  EXPECT_EQ(s->status.status_text, "d");
}

TEST(Captions, SizeLineHeightAndLanguage) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  Element c = number_caption(255);
  EXPECT_EQ(c.text, "255");
  EXPECT_EQ(c.font_size, 13.0f);
  EXPECT_EQ(c.line_height, 1.3f);
  s->settings.language = UiLanguage::En;
  EXPECT_EQ(localized_caption(*s, "캐시 정리").text, "Clear cache");
  EXPECT_EQ(localized_caption(*s, "번역 없는 문장").text, "번역 없는 문장");
}

TEST(ValueHelpers, GridPixelLimit) {
  EXPECT_FALSE(grid_fits_pixel_limit(GridGeometry{8, 8, 4096, 4096}));
  EXPECT_TRUE(grid_fits_pixel_limit(GridGeometry{4, 4, 2048, 2048}));
  EXPECT_TRUE(grid_fits_pixel_limit(GridGeometry{1, 2, 8192, 8192}));  // exactly 2^27
  EXPECT_FALSE(grid_fits_pixel_limit(GridGeometry{1ull << 32, 1ull << 32, 1, 2}))
      << "an overflowing product is over the limit";
  EXPECT_FALSE(grid_fits_pixel_limit(Result<GridGeometry>(fail("열을 입력해주세요."))));
}

TEST(ValueHelpers, OcioFoldersColourSpacesAndTools) {
  const fs::path def = "/res/aces_1.2/config.ocio";
  EXPECT_FALSE(ocio_setting_value(def, def));
  EXPECT_FALSE(ocio_setting_value(std::nullopt, def));
  EXPECT_EQ(ocio_setting_value(fs::path("/my.ocio"), def), fs::path("/my.ocio"));

  velk::testing::TempFolder dir;
  fs::create_directory(dir / "out");
  fs::create_directory_symlink(dir / "out", dir / "link");
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(existing_folder_or_none(dir / "out"), dir / "out");
  EXPECT_FALSE(existing_folder_or_none(dir / "link"));
  EXPECT_FALSE(existing_folder_or_none(dir / "file"));
  EXPECT_FALSE(existing_folder_or_none(dir / "missing"));
  EXPECT_FALSE(existing_folder_or_none(fs::path()));

  const OcioColorSpace acescg{"ACES - ACEScg", "ACES", false};
  EXPECT_TRUE(colour_space_matches("", acescg));
  EXPECT_TRUE(colour_space_matches("aces - acescg", acescg));
  EXPECT_TRUE(colour_space_matches("aces aces", acescg)) << "family and name joined by a space";
  EXPECT_FALSE(colour_space_matches("srgb", acescg));

  std::vector<tools::Health> health(3);
  health[0].status = "ok";
  health[1].status = "limited";
  health[2].status = "ok";
  EXPECT_EQ(count_ok_tools(health), 2u);

  std::vector<state::LibraryItem> items = {
      {"/out/a/one.mp4", fs::path("/src/1.mov"), 10, "mp4"},
      {"/out/a", std::nullopt, 11, "directory"},
      {"/out/a/two.gif", std::nullopt, 12, "gif"},
      {"bare.mp4", std::nullopt, 13, "mp4"},
  };
  std::map<fs::path, ItemFolder> folders;
  collect_item_folders(items, folders);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders.at("/out/a").created_at, 12u);
}

TEST(ElementQueries, FindByKeyIdAndText) {
  Element scroll = column({caption_text("a"), text_element("b")});
  scroll.kind = ElementKind::Scrollable;
  scroll.id = "library-results";
  Element button = text_element("열기");
  button.kind = ElementKind::Button;
  button.key = "open";
  button.on_press = msg::RevealOutput{};
  Element root = row({scroll, button});
  ASSERT_TRUE(find_by_id(root, "library-results"));
  ASSERT_TRUE(find_by_key(root, "open"));
  EXPECT_EQ(find_by_key(root, "open")->on_press->index(), msg::RevealOutput::kIndex);
  EXPECT_EQ(find_text(root, "b")->kind, ElementKind::Text);
  EXPECT_FALSE(find_text(root, "c"));
  EXPECT_EQ(collect_texts(root), (std::vector<std::string>{"a", "b", "열기"}));
}

}  // namespace
}  // namespace velk::shell
