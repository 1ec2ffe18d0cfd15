#pragma once
// The Convert and Grid Maker screens: one builder, the tab choosing the body.
// The header with the file buttons, Convert's kind cards, the main row (the
// sources or the grid preview beside the settings panel) and the action
// panel with the summary, the output folder buttons, the primary button and
// the status row. Pure: it reads the state and attaches messages.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace workflow_text {
inline constexpr std::string_view kConvertDescription = "파일을 넣고, 원하는 형식으로 변환하세요.";
inline constexpr std::string_view kGridDescription = "여러 샷을 한 화면에 배치합니다.";
inline constexpr std::string_view kChooseFiles = "파일 선택";
inline constexpr std::string_view kReplaceFiles = "파일 변경";
inline constexpr std::string_view kAddFiles = "파일 추가";
inline constexpr std::string_view kClear = "비우기";
inline constexpr std::string_view kRecommend = "입력 기준 추천";
inline constexpr std::string_view kDropInput = "INPUT";
inline constexpr std::string_view kDropHere = "여기에 파일을 드롭하세요";
inline constexpr std::string_view kDropKinds = "영상 · 이미지 · 이미지 시퀀스";
inline constexpr std::string_view kPreviewTitle = "배치 미리보기";
inline constexpr std::string_view kAutoArrange = "자동 배치";
inline constexpr std::string_view kStillPreview = "정지 프레임 미리보기";
inline constexpr std::string_view kAddToPreview = "파일을 넣어 배치를 확인하세요";
inline constexpr std::string_view kRemove = "빼기";
inline constexpr std::string_view kCountLine = "{}개 파일 · {}개 결과 · 왼쪽부터 순서대로 배치";
inline constexpr std::string_view kSaveLocation = "저장 위치";
inline constexpr std::string_view kDefault = "기본값";
inline constexpr std::string_view kRunning = "실행 중…";
inline constexpr std::string_view kProbing = "미디어 분석 중…";
inline constexpr std::string_view kExportScenes = "씬 내보내기 · {}개";
inline constexpr std::string_view kCreateGrid = "그리드 만들기";
inline constexpr std::string_view kStartConversion = "변환 시작";
inline constexpr std::string_view kBesideSource = "소스 옆에 자동 저장";
inline constexpr std::string_view kCancel = "취소";
inline constexpr std::string_view kOpenResult = "결과 폴더 열기";
}  // namespace workflow_text

// The kind cards' title and subtitle, by kind value.
struct KindCard {
  std::string_view title;
  std::string_view subtitle;
};
inline constexpr std::array<KindCard, shell::kConversionKindCount> kKindCards = {{
    {"영상 변환", "MP4 / MOV 리뷰·납품"},
    {"영상 → 이미지", "EXR / PNG / JPG"},
    {"클립 / GIF", "GIF / MP4 / MOV 구간 편집"},
    {"이미지 → 영상", "Review Movie"},
    {"영상 → ACES", "Linear EXR"},
    {"ACES → PNG", "Preview PNG"},
    {"EXR 레이어 추출", "AOV / Plane"},
}};

// Cut lengths, in characters.
inline constexpr std::size_t kSelectionNameChars = 40;
inline constexpr std::size_t kDestinationChars = 80;
inline constexpr std::size_t kStatusChars = 105;
inline constexpr float kPrimaryButtonWidth = 205;
inline constexpr float kGridPanelWidth = 350;
// The keys of the main row's two columns (inputs or grid; settings panel).
inline constexpr std::string_view kMainLeftKey = "main-left";
inline constexpr std::string_view kMainRightKey = "main-right";

// The primary button: its label (translated), what it publishes, and whether
// it is enabled (the message is attached only then).
struct PrimaryAction {
  std::string label;
  shell::Message message;
  bool enabled = false;
};
PrimaryAction primary_action(const shell::AppState& s);

// Convert with its settings panel on the scene-splitting section.
bool scene_export_mode(const shell::AppState& s);
// Pages of the Grid Maker preview: ceil(inputs / cells), at least 1.
std::size_t grid_page_count(const shell::AppState& s);

// The whole screen for tab 0 or 1.
shell::Element workflow_view(const shell::AppState& s);

}  // namespace velk::views
