/*
 * Checks that number captions print plain digits at a fixed size and line height, and that
 * localized captions follow the language setting but keep the Korean source text where no
 * translation exists.
 */
#include "views/captions.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"

namespace velk::views {
namespace {

TEST(Captions, SizeLineHeightAndLanguage) {
  auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
  shell::Element c = number_caption(255);
  EXPECT_EQ(c.text, "255");
  EXPECT_EQ(c.font_size, 13.0f);
  EXPECT_EQ(c.line_height, 1.3f);
  s->settings.language = UiLanguage::En;
  EXPECT_EQ(localized_caption(*s, "캐시 정리").text, "Clear cache");
  EXPECT_EQ(localized_caption(*s, "번역 없는 문장").text, "번역 없는 문장");
}

}  // namespace
}  // namespace velk::views
