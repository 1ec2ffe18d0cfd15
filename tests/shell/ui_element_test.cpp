/*
 * Builds a small element tree by hand, a row with a scrollable column and a button, and checks
 * that the lookups by id, key and text reach nested elements and that texts are collected in tree
 * order.
 */
#include "shell/ui_element.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/message.hpp"

namespace velk::shell {
namespace {

TEST(ElementQueries, FindByKeyIdAndText) {
  Element scroll = column({text_element("a"), text_element("b")});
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
  // A text that is not in the tree gives an empty result.
  EXPECT_FALSE(find_text(root, "c"));
  EXPECT_EQ(collect_texts(root), (std::vector<std::string>{"a", "b", "열기"}));
}

}  // namespace
}  // namespace velk::shell
