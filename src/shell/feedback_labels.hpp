#pragma once
// The names of what a feedback report is about, shared by the feedback
// screen and the feedback flow: the report types and areas with their Korean
// labels, the automatic label of the most recent work, and the way back from
// a prepared submission to the form. GUI thread only.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_state.hpp"

namespace velk::shell {

namespace feedback_labels_text {
inline constexpr std::string_view kKindBug = "오류·기능 문제";
inline constexpr std::string_view kKindFeature = "개선·기능 제안";
inline constexpr std::string_view kKindOther = "기타 의견";
inline constexpr std::string_view kAreaAuto = "자동 감지 · 최근 시도한 작업";
inline constexpr std::string_view kAreaDownload = "YouTube 다운로드";
inline constexpr std::string_view kAreaReference = "레퍼런스 · 구간 편집·내보내기";
inline constexpr std::string_view kAreaConvert = "Convert · 미디어 변환";
inline constexpr std::string_view kAreaGrid = "Grid Maker";
inline constexpr std::string_view kAreaEditor = "영상 미리보기·편집";
inline constexpr std::string_view kAreaLibrary = "Library";
inline constexpr std::string_view kAreaSettings = "Settings";
inline constexpr std::string_view kAreaOther = "기타 작업";
inline constexpr std::string_view kReferenceLookup = "Reference · YouTube 정보 확인";
}  // namespace feedback_labels_text

// A key and its Korean label.
using FeedbackEntry = std::pair<std::string_view, std::string_view>;

// The report types, in the pick list's order.
inline constexpr std::array<FeedbackEntry, 3> kFeedbackKinds = {{
    {"bug", feedback_labels_text::kKindBug},
    {"feature", feedback_labels_text::kKindFeature},
    {"other", feedback_labels_text::kKindOther},
}};
// The areas, in the pick list's order.
inline constexpr std::array<FeedbackEntry, 9> kFeedbackAreas = {{
    {"auto", feedback_labels_text::kAreaAuto},
    {"download", feedback_labels_text::kAreaDownload},
    {"reference", feedback_labels_text::kAreaReference},
    {"convert", feedback_labels_text::kAreaConvert},
    {"grid", feedback_labels_text::kAreaGrid},
    {"editor", feedback_labels_text::kAreaEditor},
    {"library", feedback_labels_text::kAreaLibrary},
    {"settings", feedback_labels_text::kAreaSettings},
    {"other", feedback_labels_text::kAreaOther},
}};

// The display text of a codec ("H.264 · MP4", ..., "GIF").
std::string_view codec_text(Codec codec);

// The label of the most recently started job when one is recorded; else by
// the active mode: "Grid Maker · <codec>", "Reference · YouTube 정보 확인",
// or "Convert · <kind> · <codec>". Not translated.
std::string recent_operation_label(const AppState& s);
// The same label under the name the feedback screen uses.
inline std::string reference_status_label(const AppState& s) { return recent_operation_label(s); }

// The Korean label of the chosen area: recent_operation_label for "auto",
// the table's label for the other keys, "기타 작업" for any other text. Not
// translated.
std::string feedback_area_label(const AppState& s);

// Replaces the operation context with (recent_operation_label, text).
void record_operation_context(AppState& s, std::string text);

// Back to the form: the prepared submission dropped, the confirmation
// cleared, the feedback status emptied.
void reset_feedback_draft(AppState& s);

}  // namespace velk::shell
