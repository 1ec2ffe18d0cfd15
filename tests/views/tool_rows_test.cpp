// The media tool cards: status labels, the version line, the details switch
// over path, origin and failed attempts, the fallback notice, the repair
// button's gate, and oversized records.

#include "views/tool_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/view_fixture.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using velk::testing::all_of;
using velk::testing::ViewFixture;

// Gives the lines in drawing order, so a test can compare a whole card with one list and catch an
// extra or misplaced line as well as a missing one.
std::vector<std::string> texts(const Element& card) {
  std::vector<std::string> out;
  for (const Element* e : all_of(card, ElementKind::Text)) out.push_back(e->text);
  return out;
}
bool has_text(const Element& card, std::string_view text) {
  return shell::find_text(card, text) != nullptr;
}

// Path, attempts, warnings and architectures keep their defaults; a test adds only those it looks
// at.
tools::Health record(std::string name, std::string status, bool available, std::string version) {
  tools::Health h;
  h.name = std::move(name);
  h.status = std::move(status);
  h.available = available;
  h.version = std::move(version);
  return h;
}

TEST(MediaToolRows, HeaderAndVersionLineFollowStatusAndAvailability) {
  // The label follows the status alone, and the version line follows the version and then the
  // availability. The last row separates the two: an empty status reads as a run error, while
  // available = true still adds "실행 확인" to the missing version.
  const struct {
    const char* status;
    bool available;
    const char* version;
    const char* label;
    const char* version_line;
  } cases[] = {
      {"ok", true, "ffmpeg version 5.1.6", "정상", "ffmpeg version 5.1.6"},
      {"missing", false, "", "없음", "버전 정보 없음"},
      {"limited", true, "", "일부 기능 제한", "버전 정보 없음 · 실행 확인"},
      {"failed", false, "", "실행 오류", "버전 정보 없음"},
      {"", true, "", "실행 오류", "버전 정보 없음 · 실행 확인"},
  };
  ViewFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::vector<Element> rows =
        media_tool_rows({record("ffmpeg", c.status, c.available, c.version)}, f.s());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].width, shell::Length::fixed(kToolCardWidth));
    const std::vector<std::string> lines = texts(rows[0]);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ffmpeg");
    EXPECT_EQ(lines[1], c.label);
    EXPECT_EQ(lines[2], c.version_line);
  }
  EXPECT_TRUE(media_tool_rows({}, f.s()).empty());
}

TEST(MediaToolRows, DetailsSwitchShowsPathOriginAndFirstThreeErroringAttempts) {
  tools::Health h = record("ffprobe", "ok", true, "6.0");
  h.architectures = {"x86_64", "arm64"};
  h.warnings = {"w1", "w2"};
  // The byte 0xff cannot occur in UTF-8, so the card has to draw U+FFFD in its place, the
  // \xef\xbf\xbd expected below.
  h.path = "/opt/\xff/ffprobe";
  // The notice takes its number from this field, not from the attempts: five of those carry an
  // error, yet it says 2.
  h.failed_candidates = 2;
  // A null entry is an attempt without an error. Such attempts are skipped before the limit of
  // three applies, so the lines are /c0, /c2 and /c3, while e4 and e5 are dropped.
  const char* errors[] = {"e1", nullptr, "e2", "e3", nullptr, "e4", "e5"};
  for (std::size_t i = 0; i < std::size(errors); ++i) {
    tools::Attempt a;
    a.path = "/c" + std::to_string(i);
    if (errors[i] != nullptr) a.error = errors[i];
    h.attempts.push_back(a);
  }
  ViewFixture f;
  // These six lines appear whether the switch is on or off.
  const std::vector<std::string> head = {"ffprobe", "정상", "6.0", "x86_64 / arm64", "w1", "w2"};

  f.s().form.tool_path_details = false;
  std::vector<std::string> off = head;
  // The fallback notice does not depend on the switch; the path, the dash and the attempts do.
  off.push_back("앞선 경로 2개 실패 · 대체 경로 사용");
  EXPECT_EQ(texts(media_tool_rows({h}, f.s())[0]), off);

  f.s().form.tool_path_details = true;
  std::vector<std::string> on = head;
  // The dash holds the place of the origin, which this record does not give.
  for (const char* line : {"/opt/\xef\xbf\xbd/ffprobe", "—", "앞선 경로 2개 실패 · 대체 경로 사용",
                           "/c0: e1", "/c2: e2", "/c3: e3"})
    on.push_back(line);
  const std::vector<Element> rows = media_tool_rows({h}, f.s());
  EXPECT_EQ(texts(rows[0]), on);
  // head fills positions 0 to 5, so on[6] is the path. A path may hold no spaces to break at,
  // hence the wrap by glyph.
  EXPECT_EQ(shell::find_text(rows[0], on[6])->wrap, shell::Wrap::Glyph);

  // The notice keeps its count in every language; a tool that does not run
  // shows no notice.
  f.s().settings.language = UiLanguage::En;
  EXPECT_TRUE(has_text(media_tool_rows({h}, f.s())[0], "2 earlier paths failed · fallback in use"));
  // The failed count stays 2, so availability alone takes the notice away.
  h.available = false;
  EXPECT_FALSE(
      has_text(media_tool_rows({h}, f.s())[0], "2 earlier paths failed · fallback in use"));
}

TEST(MediaToolRows, RepairButtonPublishesTheNameOnlyWhenNoJobOrToolWorkRuns) {
  // Each flag is raised by itself, so a gate that overlooked one of them would fail its own row.
  const struct {
    bool job, check, repair, live;
  } cases[] = {
      {false, false, false, true},
      {true, false, false, false},
      {false, true, false, false},
      {false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.job << c.check << c.repair);
    ViewFixture f;
    f.s().jobs.job.running = c.job;
    f.s().jobs.tool_check_running = c.check;
    f.s().jobs.tool_repair_running = c.repair;
    const std::vector<Element> rows =
        media_tool_rows({record("yt-dlp", "ok", true, "2023.03.04")}, f.s());
    const Element* b = shell::find_by_key(rows[0], "repair");
    // The button is drawn in each case; a closed gate only takes away its on_press.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text, "도구 복구");
    ASSERT_EQ(b->on_press.has_value(), c.live);
    if (c.live) {
      EXPECT_EQ(std::get<shell::msg::RepairTools>(*b->on_press).target, "yt-dlp");
    }
  }
}

TEST(MediaToolRows, ManyAttemptsAndAHugeErrorStayInsideTheCard) {
  tools::Health h = record("deno", "error", false, "");
  // All fifty attempts carry an error, so only the limit of three keeps the list short.
  for (int i = 0; i < 50; ++i) h.attempts.push_back({"/p" + std::to_string(i), "path", "bad"});
  h.error = std::string(10000, 'x');
  ViewFixture f;
  f.s().form.tool_path_details = true;
  const std::vector<Element> rows = media_tool_rows({h}, f.s());
  const std::vector<std::string> lines = texts(rows[0]);
  // The suffix picks out attempt lines alone, since the record's own error is nothing but x.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.ends_with(": bad"); }),
            3);
  const Element* error = shell::find_text(rows[0], *h.error);
  ASSERT_NE(error, nullptr);
  // The text has no spaces and the card a fixed width, so a single unwrapped line would run far
  // outside it.
  EXPECT_NE(error->wrap, shell::Wrap::None);
  // The record's own error is the last line, below the attempts.
  EXPECT_EQ(lines.back(), *h.error);
}

}  // namespace
}  // namespace velk::views
