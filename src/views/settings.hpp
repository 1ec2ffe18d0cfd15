#pragma once
// The Settings screen: the title, the wrapping strip of six section buttons
// and the scrollable "settings-content" holding the one section selected
// (display, OCIO and output folder, app update, media tools, presets, error
// report). Only the selected section's body is built. Paths, preset names
// and error texts are shown as stored; invalid UTF-8 comes out as U+FFFD.
// Every control follows the gate rule of `controls` on top of its own
// enabling rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace settings_text {
inline constexpr std::string_view kTitle = "Settings";
inline constexpr std::string_view kDisplay = "화면 설정";
inline constexpr std::string_view kPipeline = "OCIO / Pipeline";
inline constexpr std::string_view kAppUpdate = "앱 업데이트";
inline constexpr std::string_view kMediaTools = "미디어 도구";
inline constexpr std::string_view kPresets = "프리셋";
inline constexpr std::string_view kErrorReport = "오류 보고서";
// Display.
inline constexpr std::string_view kLanguage = "언어";
inline constexpr std::string_view kUiTheme = "UI 테마";
inline constexpr std::string_view kLight = "라이트";
inline constexpr std::string_view kLightNote = "밝고 선명한 화면";
inline constexpr std::string_view kDark = "다크";
inline constexpr std::string_view kDarkNote = "깊고 차분한 검정";
inline constexpr std::string_view kProDark = "프로다크";
inline constexpr std::string_view kProDarkNote = "색 작업에 집중하는 중성 회색";
inline constexpr std::string_view kBackgroundImage = "배경 이미지";
inline constexpr std::string_view kChooseBackground = "배경 이미지 선택";
inline constexpr std::string_view kLoading = "불러오는 중…";
inline constexpr std::string_view kDefault = "기본값";
inline constexpr std::string_view kDefaultBackground = "기본 배경";
inline constexpr std::string_view kBackgroundFormats =
    "PNG · JPG · WebP · GIF · BMP (GIF는 첫 프레임)";
// OCIO and output folder.
inline constexpr std::string_view kOcioConfig = "OCIO Config";
inline constexpr std::string_view kChooseOcio = "OCIO 설정 선택";
inline constexpr std::string_view kOcioDefaultNote =
    "기본값은 앱에 포함된 ACES 1.2 설정을 사용합니다.";
inline constexpr std::string_view kOutputLocation = "기본 출력 위치";
inline constexpr std::string_view kChooseOutputFolder = "출력 폴더 선택";
inline constexpr std::string_view kBesideSource = "소스 옆에 자동 저장";
inline constexpr std::string_view kOutputNote =
    "지정하지 않으면 소스 옆에 작업별 출력 폴더를 자동으로 만듭니다.";
// App update.
inline constexpr std::string_view kNeverChecked = "업데이트 정보를 아직 확인하지 않았습니다.";
inline constexpr std::string_view kCheckUpdate = "업데이트 확인";
inline constexpr std::string_view kCheckingUpdate = "확인 중…";
inline constexpr std::string_view kUpdateRestart = "업데이트하고 다시 시작";
inline constexpr std::string_view kRollbackApp = "이전 앱으로 되돌리기";
inline constexpr std::string_view kCleanCache = "캐시 정리";
inline constexpr std::string_view kCancel = "취소";
// Media tools.
inline constexpr std::string_view kRefreshTools = "도구 상태 새로고침";
inline constexpr std::string_view kCheckingTools = "점검 중…";
inline constexpr std::string_view kRepairingTools = "복구 중…";
inline constexpr std::string_view kCancelCheck = "점검 취소";
inline constexpr std::string_view kCancelRepair = "복구 취소";
inline constexpr std::string_view kRepairAll = "모든 도구 복구";
inline constexpr std::string_view kRollbackTools = "이전 도구로 되돌리기";
inline constexpr std::string_view kRepairNote =
    "복구 파일은 검증 후 적용되며 기존 앱과 도구는 유지됩니다.";
inline constexpr std::string_view kShowToolPaths = "도구 경로 자세히 보기";
inline constexpr std::string_view kWorkers = "동시 작업 수";
inline constexpr std::string_view kRetries = "재시도 횟수";
inline constexpr std::string_view kCopyGif = "완료 후 GIF를 클립보드에 복사";
inline constexpr std::string_view kSaveSettings = "현재 설정 저장";
// Presets.
inline constexpr std::string_view kPresetName = "프리셋 이름";
inline constexpr std::string_view kSavePreset = "현재 변환 설정 저장";
// Error report.
inline constexpr std::string_view kFeedback = "피드백";
inline constexpr std::string_view kFeedbackCaption =
    "오류·작동하지 않는 기능·개선 의견을 알려주세요.";
inline constexpr std::string_view kWriteFeedback = "피드백 작성";
inline constexpr std::string_view kFeedbackNote =
    "자동 전송하지 않습니다. 보낼 내용을 확인한 뒤 직접 전송합니다.";
}  // namespace settings_text

// The selected section, kept as one byte in `nav.settings_section`.
enum class SettingsSection : std::uint8_t {
  DisplaySection = 0,
  PipelineSection = 1,
  AppUpdateSection = 2,
  MediaToolsSection = 3,
  PresetsSection = 4,
  ErrorReportSection = 5,
};
inline constexpr std::size_t kSettingsSectionCount = 6;
// The strip labels by section value (Korean source texts).
inline constexpr std::array<std::string_view, kSettingsSectionCount> kSettingsSectionLabels = {
    settings_text::kDisplay,    settings_text::kPipeline, settings_text::kAppUpdate,
    settings_text::kMediaTools, settings_text::kPresets,  settings_text::kErrorReport};

// The widget id of the screen's scrollable.
inline constexpr std::string_view kSettingsContentId = "settings-content";
// Preset buttons show at most this many characters of the name.
inline constexpr std::size_t kPresetLabelChars = 80;

// The section a stored byte names; a byte past the last shows the display
// section.
SettingsSection settings_section_of(std::uint8_t value);

// A progress value for the bar: clamped to 0..1, and 0 when not finite.
float shown_progress(float value);

// The body of one section: a column holding its card (and, for the media
// tools, the wrapping row of tool cards), or the card itself for the error
// report.
shell::Element settings_section_body(const shell::AppState& s, SettingsSection section);

// The whole screen; the body is that of `nav.settings_section`.
shell::Element settings_view(const shell::AppState& s);

}  // namespace velk::views
