// The busy card: which work shows it and with what rows, one-line titles and
// hints in a clipping 132-high slot, the two progress rows.

#include "views/busy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "shell/app_boot.hpp"
#include "shell/busy_indicator.hpp"
#include "shell/shell_services.hpp"
#include "support/view_fixture.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using velk::testing::ViewFixture;

// What a test can see of the card. The defaults describe the short card without job rows, so the
// look-up and probe cases list only three texts.
struct Card {
  std::string badge, title, hint, elapsed;
  bool determinate = false;
  bool has_cancel = false;
  bool cancel_live = false;
};

// Reads the rows by position. Four rows are badge, title, hint and moving bar; six are badge,
// title, hint, elapsed time, bar and cancel button. The result holds copies, so a temporary slot
// may be passed in. An empty slot has no children and `at` would throw, so callers need some work
// running.
Card read_card(const Element& slot) {
  Card c;
  const Element& col = slot.children.at(0);
  c.badge = col.children.at(0).text;
  c.title = col.children.at(1).text;
  c.hint = col.children.at(2).text;
  if (col.children.size() == 6) {
    c.elapsed = col.children.at(3).text;
    c.determinate = !velk::testing::all_of(col.children.at(4), ElementKind::ProgressBar).empty();
    c.has_cancel = col.children.at(5).kind == ElementKind::Button;
    // The button can be there without being usable: once a cancel is under way it stays in place
    // but has no press action.
    c.cancel_live = col.children.at(5).on_press.has_value();
  } else {
    // A non-fatal check, because the fatal form can only be used in functions that return void.
    EXPECT_EQ(col.children.size(), 4u);
  }
  return c;
}

TEST(BusyCard, ChoiceTitleAndRowsFollowTheWorkThatRuns) {
  // A job takes precedence over look-ups and probes, and work in a saved workspace shows the same
  // card as work in the current one.
  const struct {
    const char* name;
    bool lookup, saved_lookup, probe, saved_probe, job, cancel;
    Card want;
  } cases[] = {
      {"look-up",
       true,
       false,
       false,
       false,
       false,
       false,
       {"● 불러오는 중", "레퍼런스 정보 확인 중…", "미디어 정보를 읽고 있어요"}},
      {"look-up in a saved workspace",
       false,
       true,
       false,
       false,
       false,
       false,
       {"● 불러오는 중", "레퍼런스 정보 확인 중…", "미디어 정보를 읽고 있어요"}},
      {"probe",
       false,
       false,
       true,
       false,
       false,
       false,
       {"● 불러오는 중", "미디어 분석 중…", "미디어 정보를 읽고 있어요"}},
      {"probe in a saved workspace",
       false,
       false,
       false,
       true,
       false,
       false,
       {"● 불러오는 중", "미디어 분석 중…", "미디어 정보를 읽고 있어요"}},
      {"job",
       false,
       false,
       false,
       false,
       true,
       false,
       {"● 작업 진행 중", "인코딩", "화면 이동 가능 · 조작은 잠시 대기", "2:05 경과", true, true,
        true}},
      {"job with a look-up",
       true,
       false,
       true,
       false,
       true,
       false,
       {"● 작업 진행 중", "인코딩", "화면 이동 가능 · 조작은 잠시 대기", "2:05 경과", true, true,
        true}},
      {"cancel set",
       false,
       false,
       false,
       false,
       true,
       true,
       {"● 작업 진행 중", "취소 처리 중", "화면 이동 가능 · 조작은 잠시 대기", "2:05 경과", true,
        true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewFixture f;
    shell::AppState& s = f.s();
    shell::busy_indicator_start(s.status, "인코딩", *f.now);
    // Moves the start back by 125.5 s; whole seconds are shown, so this reads 2:05. It follows the
    // start call, which sets a start time of its own.
    f.started_ago(125.5);
    // Label and progress are set for every case, so the look-up and probe cards also prove that
    // they ignore what belongs to a job.
    shell::busy_set_progress(s.status, 0.42f);
    s.preview.reference_preview.metadata_fetch_running = c.lookup;
    *f.workspace_lookup = c.saved_lookup;
    s.jobs.probe.running = c.probe;
    if (c.saved_probe) s.nav.workspaces[shell::WorkflowMode::Grid].probe_running = true;
    s.jobs.job.running = c.job;
    if (c.cancel) s.jobs.job.cancel.set();
    const Element slot = busy_slot(s);
    ASSERT_EQ(slot.kind, ElementKind::Container);
    const Card got = read_card(slot);
    EXPECT_EQ(got.badge, c.want.badge);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.hint, c.want.hint);
    EXPECT_EQ(got.elapsed, c.want.elapsed);
    EXPECT_EQ(got.determinate, c.want.determinate);
    EXPECT_EQ(got.has_cancel, c.want.has_cancel);
    EXPECT_EQ(got.cancel_live, c.want.cancel_live);
    if (got.cancel_live) {
      const Element& col = slot.children[0];
      EXPECT_TRUE(std::holds_alternative<shell::msg::CancelJob>(*col.children[5].on_press));
    }
  }
  ViewFixture idle;
  const Element slot = busy_slot(idle.s());
  EXPECT_EQ(slot.kind, ElementKind::Space);
  // The idle slot is as high as the card, so what lies below does not move when work starts or
  // ends.
  EXPECT_EQ(slot.height, shell::Length::fixed(132));
}

// The badge and the elapsed line stayed Korean in every language.
TEST(BusyCard, BadgeHintAndElapsedFollowTheLanguage) {
  const struct {
    UiLanguage language;
    const char *badge, *loading, *elapsed;
  } cases[] = {{UiLanguage::Ko, "● 작업 진행 중", "● 불러오는 중", "2:05 경과"},
               {UiLanguage::En, "● Job in progress", "● Loading", "2:05 elapsed"},
               {UiLanguage::Ja, "● 作業中", "● 読み込み中", "2:05 経過"},
               {UiLanguage::Zh, "● 任务进行中", "● 加载中", "已用 2:05"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    ViewFixture f;
    shell::AppState& s = f.s();
    s.settings.language = c.language;
    s.jobs.probe.running = true;
    EXPECT_EQ(read_card(busy_slot(s)).badge, c.loading);
    // The probe is still running, so the badge has to change through the job's precedence alone.
    s.jobs.job.running = true;
    shell::busy_indicator_start(s.status, "인코딩", *f.now - std::chrono::seconds(125));
    const Card job = read_card(busy_slot(s));
    EXPECT_EQ(job.badge, c.badge);
    EXPECT_EQ(job.elapsed, c.elapsed);
  }
}

TEST(BusyCard, TitleAndHintAreOneElidedLineInAClippingSlot) {
  ViewFixture f;
  shell::AppState& s = f.s();
  s.jobs.job.running = true;
  // Has both kinds of line break, far too much text and an invalid last byte that lies beyond the
  // cut.
  const std::string long_lines = "첫째 줄\n둘째 줄\r\n" + std::string(10000, 'x') + "\xff";
  // Titles keep 16 characters and then get an ellipsis: the first label has exactly 16 and stays
  // whole, the second has 17. In the long one, \n becomes one space and \r\n two, so 11 characters
  // come before the x's and five of those fit. In the last, 0xC3 lacks its second byte and becomes
  // U+FFFD, while 0x28 stays as "(".
  const struct {
    std::string label;
    std::string title;
  } cases[] = {
      {"가나다라마바사아자차카타파하가나", "가나다라마바사아자차카타파하가나"},
      {"가나다라마바사아자차카타파하가나다", "가나다라마바사아자차카타파하가나…"},
      {long_lines, "첫째 줄 둘째 줄  xxxxx…"},
      {"\xc3\x28 broken", "\xef\xbf\xbd( broken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    s.status.progress_label = c.label;
    const Element slot = busy_slot(s);
    EXPECT_TRUE(slot.clip);
    EXPECT_EQ(slot.height, shell::Length::fixed(132));
    const Element& col = slot.children[0];
    EXPECT_EQ(col.spacing, 7);
    for (std::size_t row : {1, 2}) {
      const Element& t = col.children[row];
      EXPECT_TRUE(t.elide);
      EXPECT_EQ(t.wrap, shell::Wrap::None);
      EXPECT_EQ(t.width, shell::Length::fill());
      EXPECT_TRUE(text::is_valid_utf8(t.text));
      EXPECT_EQ(t.text.find('\n'), std::string::npos);
    }
    EXPECT_EQ(col.children[1].text, c.title);
    EXPECT_EQ(col.children[1].font_size, 11);
    EXPECT_EQ(col.children[2].font_size, 10);
  }
  s.settings.language = UiLanguage::Ja;
  const Element ja = busy_slot(s);
  const Element& hint = ja.children[0].children[2];
  // The full text stays in the element; shortening it to the width is left to the elide setting.
  EXPECT_EQ(hint.text, "画面移動可 · 操作は少々お待ちを");
  EXPECT_TRUE(hint.elide);
}

TEST(BusyCard, DeterminateRowShowsTheFlooredPercentAndKeepsItOnNaN) {
  ViewFixture f;
  shell::AppState& s = f.s();
  auto percent = [&] {
    const Element row = job_progress_bar(s);
    EXPECT_EQ(row.children.size(), 2u);
    EXPECT_EQ(row.children[0].height, shell::Length::fixed(5));
    // A fixed width for the number keeps the bar from changing length as the digits change.
    EXPECT_EQ(row.children[1].width, shell::Length::fixed(38));
    return row.children[1].text;
  };
  shell::busy_set_progress(s.status, 1.0f);
  // Full progress still reads 99%, so the card does not claim to be done while the job is running.
  EXPECT_EQ(percent(), "99%");
  shell::busy_set_progress(s.status, 0.426f);
  // 0.426 is cut to 42, not rounded to 43. It also comes after 1.0, so the shown value may go
  // down.
  EXPECT_EQ(percent(), "42%");
  shell::busy_set_progress(s.status, std::numeric_limits<float>::quiet_NaN());
  // Depends on the step before it: NaN leaves the earlier 0.426 in place.
  EXPECT_EQ(percent(), "42%");
  s.status.progress_fraction.reset();
  EXPECT_TRUE(velk::testing::all_of(job_progress_bar(s), ElementKind::ProgressBar).empty())
      << "unknown progress moves the segment instead";
}

TEST(BusyCard, MovingSegmentRestsBeforeAnyJobAndFollowsThePhase) {
  ViewFixture f;
  shell::AppState& s = f.s();
  // Collects the width values of the three parts: space before the segment, the segment itself and
  // space after it.
  auto portions = [&] {
    const Element row = busy_progress_bar(s);
    std::vector<float> out;
    for (const Element& c : row.children) out.push_back(c.width.value);
    EXPECT_EQ(row.children[1].style_role, "bar_selected");
    return out;
  };
  s.status.job_started_at.reset();
  // With lead L the parts are L + 1, 20 and 80 - L, so a resting segment (L = 0) gives 1, 20, 80.
  EXPECT_EQ(portions(), (std::vector<float>{1, 20, 80}));
  f.started_ago(0.5);  // phase 0.35 -> lead 28
  EXPECT_EQ(portions(), (std::vector<float>{29, 20, 52}));
  f.started_ago(1.42);  // phase 0.994 -> lead 79
  // 0.994 x 80 is 79.52, cut to 79. Even at the far end one unit remains after the segment, so
  // neither side shrinks to zero.
  EXPECT_EQ(portions(), (std::vector<float>{80, 20, 1}));
}

}  // namespace
}  // namespace velk::views
