#pragma once
// The Reference screen's side panel: the title, the bar of three sub-tabs
// (output, scene split, details), the scrolling body of the selected one
// ("reference-settings") and the footer card with the output location, the
// one action (download, segment export or scene batch export), the running
// job's progress and cancel button, the status lines and the result button.
// Two flags are derived once per build and handed to the bodies.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace reference_panel_text {
inline constexpr std::string_view kTitle = "레퍼런스 출력";
inline constexpr std::string_view kOutputTab = "출력";
inline constexpr std::string_view kScenesTab = "씬 분할";
inline constexpr std::string_view kDetailsTab = "상세";
inline constexpr std::string_view kSaveTo = "저장 위치";
inline constexpr std::string_view kDefault = "기본값";
// Filled with the scene count, then translated whole.
inline constexpr std::string_view kExportScenes = "씬 일괄 내보내기 · {}개";
inline constexpr std::string_view kExportSegment = "선택 구간 내보내기";
inline constexpr std::string_view kDownload = "다운로드";
inline constexpr std::string_view kRunning = "실행 중…";
inline constexpr std::string_view kCancel = "취소";
inline constexpr std::string_view kComplete = "작업 완료";
inline constexpr std::string_view kOpenResult = "결과 폴더 열기";
// Output settings.
inline constexpr std::string_view kDownloadQuality = "다운로드 품질";
inline constexpr std::string_view kOutputFormat = "출력 영상 포맷";
inline constexpr std::string_view kWidth = "너비 (원본)";
inline constexpr std::string_view kHeight = "높이 (자동)";
inline constexpr std::string_view kCrf = "CRF";
inline constexpr std::string_view kProresProfile = "ProRes Profile";
// Scene split settings.
inline constexpr std::string_view kScenesTitle = "레퍼런스 씬 분할";
inline constexpr std::string_view kPrepareFirst = "프리뷰를 준비하면 구간을 편집할 수 있습니다.";
inline constexpr std::string_view kBatchExport = "배치 내보내기";
// Details.
inline constexpr std::string_view kResolution = "해상도 변경";
inline constexpr std::string_view kTimecodeFps = "타임코드 FPS";
inline constexpr std::string_view kStartFrame = "시작 프레임";
inline constexpr std::string_view kTimecode = "타임코드";
inline constexpr std::string_view kFrameNumber = "프레임 번호";
inline constexpr std::string_view kChooseFile = "결과 파일 저장 위치";
inline constexpr std::string_view kAutoFile = "자동 저장";
}  // namespace reference_panel_text

// The scrollable id the shell moves.
inline constexpr std::string_view kReferenceSettingsId = "reference-settings";
// Cuts, in characters: the location name and the status line.
inline constexpr std::size_t kLocationChars = 32;
inline constexpr std::size_t kReferenceStatusChars = 120;

// The download selectors of the whole-video quality list, in its order.
inline constexpr std::array<std::string_view, 7> kDownloadQualitySelectors = {
    "best", "bestvideo", "bestaudio", "1080", "720", "480", "360"};

// What the panel derives once per build and hands to its bodies.
struct ReferencePanelFlags {
  // No job, no probe, tools found.
  bool controls_enabled = false;
  // Segment mode, the loaded preview belongs to the link in the field (byte
  // for byte) and the edit source's media is probed.
  bool edit_preview_ready = false;
};
ReferencePanelFlags reference_panel_flags(const shell::AppState& s);

// download_format_label of each selector, in order.
std::vector<shell::LabeledOption> download_quality_options(
    std::span<const std::string_view> selectors, const shell::AppState& s);

// The scenes the batch export would write: the count select_export_scenes
// gives for the state's selection and the media's duration; 0 on its error
// or without media.
std::size_t reference_scene_count(const shell::AppState& s);

// The footer's action: its message, label (translated; "실행 중…" while a
// job runs) and whether it is enabled.
struct ReferenceAction {
  shell::Message message;
  std::string label;
  bool enabled = false;
  bool scene_batch = false;
};
ReferenceAction reference_action(const shell::AppState& s, std::size_t scene_count);

// The bodies of the sub-tabs, as children of the body column.
std::vector<shell::Element> reference_output_body(const shell::AppState& s,
                                                  const ReferencePanelFlags& flags);
std::vector<shell::Element> reference_scene_body(const shell::AppState& s,
                                                 const ReferencePanelFlags& flags);
std::vector<shell::Element> reference_details_body(const shell::AppState& s,
                                                   const ReferencePanelFlags& flags);

// The whole panel (a column, spacing 14, filling the height).
shell::Element reference_panel(const shell::AppState& s);

}  // namespace velk::views
