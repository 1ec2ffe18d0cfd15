// The Logs screen: newest-first entries keyed by text and occurrence, the
// copied text oldest first, the empty placeholder, gated buttons, and the
// error-report side with its preview button and review note.

#include "views/logs.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/view_fixture.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using velk::testing::find_button;
using velk::testing::ViewFixture;

// Builds the Logs screen from fixture state and reads the returned element tree, following fixed
// child positions to the scrolled content and finding buttons by their caption. The tree is a
// snapshot, so a change to the state shows only in a screen built after it. References and
// pointers taken from a screen point into it and last no longer than it does. A layout change that
// moves the content must be matched here, because the other tests reach it through this path.
const Element& body_content(const Element& screen) { return screen.children.at(2).children.at(0); }

// Expects boxes whose first child holds the text. The empty placeholder carries its text directly,
// so it is read without this helper.
std::vector<std::string> entry_texts(const Element& screen) {
  std::vector<std::string> out;
  for (const Element& box : body_content(screen).children) out.push_back(box.children.at(0).text);
  return out;
}

TEST(LogsView, EntriesNewestFirstAndTheCopyOldestFirst) {
  ViewFixture f;
  f.s().status.log_lines = {"a", "b", "c"};
  const Element screen = logs_view(f.s());
  EXPECT_EQ(entry_texts(screen), (std::vector<std::string>{"c", "b", "a"}));
  const Element& box = body_content(screen).children[0];
  EXPECT_EQ(box.style_role, "sunken");
  EXPECT_EQ(box.padding, shell::Padding::all(10));
  EXPECT_EQ(box.children[0].wrap, shell::Wrap::WordOrGlyph);
  EXPECT_EQ(box.children[0].font_size, 12);
  const Element* copy = find_button(screen, "로그 복사");
  ASSERT_TRUE(copy && copy->on_press);
  // Lines are joined by newlines with none at the end, in stored order although the screen shows
  // the reverse.
  EXPECT_EQ(std::get<shell::msg::CopyText>(*copy->on_press).text, "a\nb\nc");

  f.s().status.log_lines.clear();
  const Element empty = logs_view(f.s());
  ASSERT_EQ(body_content(empty).children.size(), 1u);
  EXPECT_EQ(body_content(empty).children[0].text, "작업 진행 상황과 진단 기록");
  EXPECT_EQ(body_content(empty).children[0].style_role, "muted_text");
  // An empty log still leaves the copy button pressable, and it sends an empty text.
  EXPECT_EQ(std::get<shell::msg::CopyText>(*find_button(empty, "로그 복사")->on_press).text, "");
}

TEST(LogsView, ButtonsCarryOnlyTheMessagesTheDispatcherTakes) {
  ViewFixture f;
  const struct {
    bool job, lock;
    bool copy, clear, save, toggles;
  } cases[] = {
      {false, false, true, true, true, true},
      {true, false, true, false, false, true},
      {false, true, false, false, false, false},
  };
  // A button without a message is disabled. A running job takes away clearing and saving, while
  // the update lock takes away all five.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "job " << c.job << " lock " << c.lock);
    f.s().jobs.job.running = c.job;
    f.s().jobs.app_update_lock = c.lock;
    f.s().nav.tab = shell::Tab::Logs;
    const Element screen = logs_view(f.s());
    EXPECT_EQ(find_button(screen, "로그 복사")->on_press.has_value(), c.copy);
    EXPECT_EQ(find_button(screen, "로그 비우기")->on_press.has_value(), c.clear);
    EXPECT_EQ(find_button(screen, "진단 보고서 저장")->on_press.has_value(), c.save);
    EXPECT_EQ(find_button(screen, "작업 로그")->on_press.has_value(), c.toggles);
    EXPECT_EQ(find_button(screen, "오류 보고서")->on_press.has_value(), c.toggles);
  }
}

TEST(LogsView, IdenticalAndBrokenLinesGetDistinctStableKeys) {
  ViewFixture f;
  auto& lines = f.s().status.log_lines;
  for (int i = 0; i < 100; ++i) lines.push_back("same");
  const Element screen = logs_view(f.s());
  std::set<std::string> keys;
  for (const Element& box : body_content(screen).children) keys.insert(box.key);
  // The set merges equal keys, so 100 remaining keys mean that no two of the identical lines share
  // one.
  EXPECT_EQ(keys.size(), 100u);

  lines = {"old", "x"};
  // The key is copied out because the temporary screen is gone after this statement. Newest first,
  // "x" is at 0 and "old" at 1.
  const std::string before = body_content(logs_view(f.s())).children[1].key;
  lines.push_back("x");
  const Element after = logs_view(f.s());
  // The second "x" pushes "old" from position 1 to 2, so a key derived from the position on screen
  // would fail here.
  EXPECT_EQ(body_content(after).children[2].key, before) << "the old entry keeps its key";
  lines = {std::string("bad \xff\xfe end")};
  EXPECT_EQ(entry_texts(logs_view(f.s()))[0], "bad \xef\xbf\xbd\xef\xbf\xbd end");
}

TEST(LogsView, ErrorReportSideEmbedsTheFormAndTheReviewNote) {
  ViewFixture f;
  f.s().nav.logs_view = 1;
  Element screen = logs_view(f.s());
  EXPECT_EQ(find_button(screen, "오류 보고서")->style_role, "segment_selected");
  EXPECT_EQ(find_button(screen, "작업 로그")->style_role, "segment");
  EXPECT_EQ(
      std::get<shell::msg::LogsViewSelected>(*find_button(screen, "작업 로그")->on_press).view, 0);
  const Element& content = body_content(screen);
  EXPECT_EQ(content.children.at(0).text, "오류 보고서 미리보기");
  EXPECT_TRUE(content.children[0].on_press.has_value());
  EXPECT_EQ(content.children.at(1).style_role, "card");
  // Two children mean that the review note is absent while there is no draft.
  EXPECT_EQ(content.children.size(), 2u);

  f.s().jobs.feedback.running = true;
  f.s().feedback.feedback_draft = velk::updates::SavedReport{{}, "{\"a\":1}", {}, {}};
  screen = logs_view(f.s());
  // Assigning a new screen replaced the tree that content refers to, so the body has to be looked
  // up again.
  const Element& sending = body_content(screen);
  // Sending the report blocks the preview button but leaves copying and switching sides available.
  EXPECT_FALSE(sending.children[0].on_press.has_value());
  EXPECT_TRUE(find_button(screen, "로그 복사")->on_press.has_value());
  EXPECT_TRUE(find_button(screen, "작업 로그")->on_press.has_value());
  ASSERT_EQ(sending.children.size(), 3u);
  EXPECT_EQ(sending.children[2].text, "경로·인증정보를 가린 보고서 내용을 전송 전에 확인하세요.");
}

}  // namespace
}  // namespace velk::views
