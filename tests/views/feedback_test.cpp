// The feedback form: the stage and send controls over the draft, sending,
// confirmation and message states; what stays live while sending; pick lists
// with unknown keys; the identity line; large messages.

#include "views/feedback.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/view_fixture.hpp"

namespace velk::views {
namespace {

using shell::Element;
using shell::ElementKind;
using velk::testing::all_of;
using velk::testing::find_button;
using velk::testing::find_kind_text;
using velk::testing::ViewFixture;

// Labels of the buttons that carry a message, and of all buttons.
std::vector<std::string> live_buttons(const Element& root) {
  std::vector<std::string> out;
  for (const Element* b : all_of(root, ElementKind::Button))
    if (b->on_press) out.push_back(b->text);
  return out;
}
// Both lists keep the order all_of gives, and the tests compare whole vectors, so a moved button
// fails just as a missing or extra one does.
std::vector<std::string> buttons(const Element& root) {
  std::vector<std::string> out;
  for (const Element* b : all_of(root, ElementKind::Button)) out.push_back(b->text);
  return out;
}

// Without a draft the form offers one stage button. With a draft it offers send, copy and a third
// button that reads rewrite when idle and cancel while sending.
TEST(FeedbackView, StageAndSendControlsFollowDraftSendingConfirmationAndMessage) {
  using V = std::vector<std::string>;
  // A blank message such as " \n" blocks staging, but the last row shows it does not block
  // sending: once a draft exists, only the confirmation and the running flag decide whether send
  // is live.
  const struct {
    bool draft, sending, confirmed;
    const char* message;
    // `all` holds the buttons drawn and `live` those with a message; a label found in `all` alone
    // is a button drawn disabled.
    V all, live;
  } cases[] = {
      {false, false, false, " \n", {"보낼 내용 확인"}, {}},
      {false, false, false, "x", {"보낼 내용 확인"}, {"보낼 내용 확인"}},
      {false, true, false, "x", {"보낼 내용 확인"}, {}},
      {true,
       false,
       false,
       "x",
       {"피드백 보내기", "내용 복사", "다시 작성"},
       {"내용 복사", "다시 작성"}},
      {true,
       false,
       true,
       "x",
       {"피드백 보내기", "내용 복사", "다시 작성"},
       {"피드백 보내기", "내용 복사", "다시 작성"}},
      {true, true, true, "x", {"전송 중…", "내용 복사", "전송 취소"}, {"내용 복사", "전송 취소"}},
      {true,
       false,
       true,
       " \n",
       {"피드백 보내기", "내용 복사", "다시 작성"},
       {"피드백 보내기", "내용 복사", "다시 작성"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "draft " << c.draft << " sending " << c.sending << " confirmed " << c.confirmed
                 << " message '" << c.message << "'");
    // A new fixture for each row keeps a draft or flag set by one row from leaking into the next.
    ViewFixture f;
    shell::AppState& s = f.s();
    if (c.draft)
      s.feedback.feedback_draft = velk::updates::SavedReport{{}, "{\"message\":\"x\"}", {}, {}};
    // The view takes "sending" from this flag alone, so the row needs no real transfer.
    s.jobs.feedback.running = c.sending;
    s.feedback.feedback_confirmed = c.confirmed;
    s.feedback.feedback_description = c.message;
    const Element form = feedback_view(s);
    EXPECT_EQ(buttons(form), c.all);
    EXPECT_EQ(live_buttons(form), c.live);
    // Comparing the lookup with c.draft checks both directions: the confirmation text must appear
    // with a draft and must be absent without one.
    EXPECT_EQ(find_kind_text(form, ElementKind::Text, "전송 내용 확인") != nullptr, c.draft);
  }
}

TEST(FeedbackView, WhileSendingOnlyPickListsCopyAndCancelPublish) {
  ViewFixture f;
  shell::AppState& s = f.s();
  s.feedback.feedback_draft = velk::updates::SavedReport{{}, "{\"message\":\"é\"}", {}, {}};
  s.feedback.feedback_description = "x";
  s.jobs.feedback.running = true;
  s.jobs.job.running = true;  // the feedback messages pass the job gate
  const Element form = feedback_view(s);
  for (const Element* p : all_of(form, ElementKind::PickList)) EXPECT_TRUE(p->on_text);
  // An empty on_text leaves typing with no message to publish, so the text cannot change under a
  // report that is being sent.
  for (const Element* e : all_of(form, ElementKind::TextEditor)) EXPECT_FALSE(e->on_text);
  for (const Element* e : all_of(form, ElementKind::TextInput)) EXPECT_FALSE(e->on_text);
  for (const Element* e : all_of(form, ElementKind::CheckBox)) EXPECT_FALSE(e->on_toggle);
  EXPECT_EQ(live_buttons(form), (std::vector<std::string>{"내용 복사", "전송 취소"}));
  const Element* copy = find_button(form, "내용 복사");
  // std::get throws when the variant holds another message, so this line checks the message type
  // and its text together. The non-ASCII letter must reach the clipboard message unchanged.
  EXPECT_EQ(std::get<shell::msg::CopyText>(*copy->on_press).text, "{\"message\":\"é\"}");
  EXPECT_TRUE(std::holds_alternative<shell::msg::CancelFeedbackSend>(
      *find_button(form, "전송 취소")->on_press));
  const auto pick = all_of(form, ElementKind::PickList)[0];
  // Calling the handler with an option key stands in for the user's choice; the first list is the
  // area list.
  const shell::Message m = pick->on_text("download");
  EXPECT_EQ(std::get<shell::msg::FeedbackAreaSelected>(m).key, "download");

  // Only the feedback flag is cleared and the general job still runs, so a live editor below
  // proves that the form follows its own flag.
  s.jobs.feedback.running = false;
  // A tree is a snapshot of the state, so the change above shows only in a newly built one.
  const Element idle = feedback_view(s);
  const Element* message = all_of(idle, ElementKind::TextEditor)[0];
  ASSERT_TRUE(message->on_text);
  EXPECT_EQ(std::get<shell::msg::FeedbackDescriptionEdited>(message->on_text("new")).action.text,
            "new");
  EXPECT_EQ(message->height, shell::Length::fixed(140));
  EXPECT_EQ(all_of(idle, ElementKind::TextEditor)[1]->height, shell::Length::fixed(96));
}

TEST(FeedbackView, PickListsShowKnownKeysAndTheAreaLineNamesTheTask) {
  ViewFixture f;
  shell::AppState& s = f.s();
  // Mode and codec feed the area line: with the area left on "auto", Grid and Hevc must read "Grid
  // Maker · H.265 · MP4".
  s.nav.active_mode = shell::WorkflowMode::Grid;
  s.form.codec = Codec::Hevc;
  Element form = feedback_view(s);
  auto picks = all_of(form, ElementKind::PickList);
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0]->options.size(), 9u);
  EXPECT_EQ(picks[1]->options.size(), 3u);
  // Neither key was set here, so these are the defaults of the fixture's state.
  EXPECT_EQ(picks[0]->selected, "auto");
  EXPECT_EQ(picks[1]->selected, "bug");
  EXPECT_NE(find_kind_text(form, ElementKind::Text, "Grid Maker · H.265 · MP4"), nullptr);
  EXPECT_NE(find_kind_text(form, ElementKind::Text, "VELK Zedodar 2.0.8 · linux · x86_64"),
            nullptr);

  // Keys outside the lists must leave the selection empty; falling back to the first option would
  // show a choice the state does not hold.
  s.feedback.feedback_area = "nowhere";
  s.feedback.feedback_kind = "rant";
  s.settings.language = UiLanguage::En;
  form = feedback_view(s);
  // Assigning to `form` replaced the old tree, so the earlier pointers in `picks` are no longer
  // usable and have to be collected again.
  picks = all_of(form, ElementKind::PickList);
  EXPECT_FALSE(picks[0]->selected.has_value());
  EXPECT_FALSE(picks[1]->selected.has_value());
  // The language changes the label only; the key stays "bug", which keeps stored choices
  // independent of the language.
  EXPECT_EQ(picks[1]->options[0].key, "bug");
  EXPECT_EQ(picks[1]->options[0].label, "Bug or broken feature");
  EXPECT_NE(find_kind_text(form, ElementKind::Text, "Other task"), nullptr);
}

TEST(FeedbackView, PreviewFontAndAMegabyteMessage) {
  ViewFixture f;
  shell::AppState& s = f.s();
  // 1 << 20 is 1,048,576 bytes. The form must neither cut the text nor refuse to stage it because
  // of its length.
  s.feedback.feedback_description = std::string(1 << 20, 'm');
  Element form = feedback_view(s);
  EXPECT_TRUE(find_button(form, "보낼 내용 확인")->on_press.has_value());
  EXPECT_EQ(all_of(form, ElementKind::TextEditor)[0]->text.size(), 1u << 20);
  // An ASCII preview is drawn in the monospaced font; a single "é" is enough to switch it off.
  for (const auto& [preview, mono] : {std::pair{std::string("{\"a\":\"plain\"}"), true},
                                      std::pair{std::string("{\"a\":\"é\"}"), false}}) {
    s.feedback.feedback_draft = velk::updates::SavedReport{{}, preview, {}, {}};
    form = feedback_view(s);
    // The preview has a fixed height inside a scrollable, so a long report scrolls instead of
    // stretching the form. at(0) throws if the draft produced no preview.
    const Element* scroll = all_of(form, ElementKind::Scrollable).at(0);
    EXPECT_EQ(scroll->height, shell::Length::fixed(200));
    EXPECT_EQ(scroll->children[0].text, preview);
    EXPECT_EQ(scroll->children[0].monospace, mono);
  }
  EXPECT_EQ(form.max_width, 840.0f);
  s.feedback.feedback_status = "전송 실패";
  form = feedback_view(s);
  // The status has to be the last child of the form's first child, so this pins its place below
  // the other controls as well as its text.
  EXPECT_EQ(form.children[0].children.back().text, "전송 실패");
}

}  // namespace
}  // namespace velk::views
