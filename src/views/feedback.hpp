#pragma once
// The Feedback screen's form: what the report is about, its type, the
// message, the steps, a reply address and the diagnostics switch; once the
// shell has prepared a submission, its exact text with the confirmation and
// the send controls. While a send runs the editors are read-only and the
// address and check boxes publish nothing; the pick lists stay live. The
// Logs screen's error-report side embeds the same form.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_state.hpp"
#include "shell/feedback_labels.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace feedback_text {
inline constexpr std::string_view kAreaCaption = "어떤 작업에 대한 피드백인가요?";
inline constexpr std::string_view kKindCaption = "제보 유형";
inline constexpr std::string_view kMessageCaption = "어떤 문제나 제안인가요?";
inline constexpr std::string_view kMessagePlaceholder =
    "예: 레퍼런스에서 구간 편집을 누르면 영상 다운로드가 실패해요.";
inline constexpr std::string_view kStepsCaption = "재현 순서·기대한 결과 (선택)";
inline constexpr std::string_view kStepsPlaceholder = "어느 화면에서 무엇을 눌렀는지 알려주세요.";
inline constexpr std::string_view kEmailCaption = "답변 받을 이메일 (선택)";
inline constexpr std::string_view kEmailPlaceholder = "이메일 없이도 제보할 수 있어요.";
inline constexpr std::string_view kDiagnostics =
    "진단 정보 첨부 · 최근 오류·도구 버전·개인 정보를 가린 작업 로그";
inline constexpr std::string_view kNoMedia =
    "미디어 파일은 첨부하지 않습니다. 직접 적은 내용과 이메일은 그대로 전송됩니다.";
inline constexpr std::string_view kReview = "보낼 내용 확인";
inline constexpr std::string_view kPreviewHeading = "전송 내용 확인";
inline constexpr std::string_view kConfirm = "확인한 내용으로 피드백을 전송합니다.";
inline constexpr std::string_view kSend = "피드백 보내기";
inline constexpr std::string_view kSending = "전송 중…";
inline constexpr std::string_view kCopy = "내용 복사";
inline constexpr std::string_view kEdit = "다시 작성";
inline constexpr std::string_view kCancelSend = "전송 취소";
// The machine this build runs on, beside the system name from the identity values.
inline constexpr std::string_view kMachine = "x86_64";
}  // namespace feedback_text

inline constexpr float kFeedbackMaxWidth = 840;

// The entries of a fixed table as options, keys unchanged, labels translated.
std::vector<shell::LabeledOption> feedback_option_labels(
    std::span<const shell::FeedbackEntry> table, const shell::AppState& s);
inline std::vector<shell::LabeledOption> feedback_kind_options(
    std::span<const shell::FeedbackEntry> table, const shell::AppState& s) {
  return feedback_option_labels(table, s);
}

// "VELK Zedodar 2.0.8 · linux · x86_64": name, version, system and machine.
std::string feedback_identity_line();
// The prepared submission's text, empty while there is none.
const std::string& feedback_preview_text(const shell::AppState& s);

// The whole form in its card.
shell::Element feedback_view(const shell::AppState& s);

}  // namespace velk::views
