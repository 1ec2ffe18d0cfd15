// The automatic label of recent work, the feedback area labels and the way
// back from a prepared submission.

#include "shell/feedback_labels.hpp"

#include <gtest/gtest.h>

#include "shell/app_boot.hpp"
#include "shell/shell_services.hpp"
#include "support/shell_fakes.hpp"

namespace velk::shell {
namespace {

using velk::testing::fake_state;
using velk::testing::ShellCalls;

// With no recorded job the label is built from the form. Grid leaves out the conversion kind,
// Convert names kind, codec and container, and Reference has a fixed text whatever the codec is.
TEST(FeedbackLabels, RecentOperationLabelFollowsTheModeUntilAJobIsRecorded) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  const struct {
    WorkflowMode mode;
    Codec codec;
    ConversionKind kind;
    const char* label;
  } cases[] = {
      {WorkflowMode::Grid, Codec::Hevc, ConversionKind::Video, "Grid Maker · H.265 · MP4"},
      {WorkflowMode::Convert, Codec::H264, ConversionKind::Video, "Convert · Video · H.264 · MP4"},
      {WorkflowMode::Convert, Codec::ProResAlpha, ConversionKind::ExrExtract,
       "Convert · ExrExtract · ProRes 4444 · MOV"},
      {WorkflowMode::Reference, Codec::Gif, ConversionKind::Clip, "Reference · YouTube 정보 확인"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    s->nav.active_mode = c.mode;
    s->form.codec = c.codec;
    s->form.conversion_kind = c.kind;
    EXPECT_EQ(recent_operation_label(*s), c.label);
    EXPECT_EQ(reference_status_label(*s), c.label);
  }
  // The last row left the mode at Reference with its fixed text, so the new label can come from
  // the recorded job alone.
  s->status.operation_label = "Reference · 씬 분석";
  EXPECT_EQ(reference_status_label(*s), "Reference · 씬 분석");
}

// The auto key borrows the recent operation's label. Keys are matched exactly: "Auto" with a
// capital and the empty key both fall to the label for other work.
TEST(FeedbackLabels, AreaLabelsWithAutoAndUnknownKeys) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  s->nav.active_mode = WorkflowMode::Grid;
  s->form.codec = Codec::Hevc;
  const struct {
    const char* key;
    const char* label;
  } cases[] = {{"auto", "Grid Maker · H.265 · MP4"},
               {"download", "YouTube 다운로드"},
               {"editor", "영상 미리보기·편집"},
               {"other", "기타 작업"},
               {"Auto", "기타 작업"},
               {"", "기타 작업"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    s->feedback.feedback_area = c.key;
    EXPECT_EQ(feedback_area_label(*s), c.label);
  }
}

// The draft is filled in by hand, so the reset is tested without making a report. The description
// is the user's own input and has to survive.
TEST(FeedbackLabels, ResetDropsThePreviewConfirmationAndStatusOnly) {
  auto s = fake_state(std::make_shared<ShellCalls>());
  s->feedback.feedback_draft = velk::updates::SavedReport{{}, "{}", {}, {}};
  s->feedback.feedback_confirmed = true;
  s->feedback.feedback_status = "전송 실패";
  s->feedback.feedback_description = "text";
  reset_feedback_draft(*s);
  EXPECT_FALSE(s->feedback.feedback_draft.has_value());
  EXPECT_FALSE(s->feedback.feedback_confirmed);
  EXPECT_EQ(s->feedback.feedback_status, "");
  EXPECT_EQ(s->feedback.feedback_description, "text") << "the form keeps its contents";
}

// No mode is set before the first check, so it also shows that a fresh state is in Convert.
// Changing the mode alone then changes the label.
TEST(FeedbackLabels, OperationContextTakesTheRecordedLabel) {
  auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
  s->form.conversion_kind = ConversionKind::MovAces;
  s->form.codec = Codec::ProRes;
  EXPECT_EQ(recent_operation_label(*s), "Convert · MovAces · ProRes 422 · MOV");
  s->nav.active_mode = WorkflowMode::Grid;
  EXPECT_EQ(recent_operation_label(*s), "Grid Maker · ProRes 422 · MOV");
  s->nav.active_mode = WorkflowMode::Reference;
  EXPECT_EQ(recent_operation_label(*s), "Reference · YouTube 정보 확인");
  s->status.operation_label = "Reference · 편집 프리뷰 준비";
  // The context holds one pair. The second call replaces the first, so the latest message is kept,
  // next to the label recorded in operation_label.
  record_operation_context(*s, "첫 번째");
  record_operation_context(*s, "두 번째");
  EXPECT_EQ(s->status.operation_context,
            (std::pair<std::string, std::string>{"Reference · 편집 프리뷰 준비", "두 번째"}));
}

}  // namespace
}  // namespace velk::shell
