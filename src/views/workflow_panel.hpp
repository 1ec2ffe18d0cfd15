#pragma once
// The settings column of the Convert and Grid Maker screens: its title, the
// bar of section buttons and the scrolling content of the selected section;
// and the enabling rule its controls share. The section builders and the
// screen's borrowed helpers sit in one table, `workflow_parts`, whose entries
// the other sections' work fills in.

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace workflow_panel_text {
inline constexpr std::string_view kGridTitle = "배치와 출력";
inline constexpr std::string_view kOutputSettings = "출력 설정";
inline constexpr std::string_view kLayout = "레이아웃";
inline constexpr std::string_view kMoreOptions = "추가 옵션";
inline constexpr std::string_view kSceneSplit = "씬 분할";
inline constexpr std::string_view kPresets = "프리셋";
}  // namespace workflow_panel_text

// The purpose labels of the conversion kinds, by kind value (the panel title).
inline constexpr std::array<std::string_view, shell::kConversionKindCount> kPurposeLabels = {
    "리뷰·메신저 공유", "프레임·이미지 시퀀스", "짧은 구간 공유", "시퀀스 리뷰 영상",
    "VFX Linear EXR",   "디스플레이 프리뷰",    "AOV·Plane 추출"};

// The widget id of the panel's scrollable.
inline constexpr std::string_view kWorkflowSettingsId = "workflow-settings";

// Whether the dispatcher takes message number `variant` in this state (its
// update and job gates): a control whose message would be dropped is built
// without it.
bool admits(const shell::AppState& s, std::size_t variant);
// The panel's rule: idle (no job, no probe) and admitted.
bool panel_enabled(const shell::AppState& s, std::size_t variant);
// `m` when panel_enabled holds for it, else nothing.
std::optional<shell::Message> when_enabled(const shell::AppState& s, shell::Message m);

// The builders the workflow screen takes from elsewhere.
struct WorkflowParts {
  // Section content by value on Convert: output settings, extra options,
  // scene splitting, presets. Grid Maker's section 0 is the grid section.
  std::array<shell::Element (*)(const shell::AppState&), 4> sections;
  // The sources and editor column of Convert for the size it is given.
  shell::Element (*sources_editor_layout)(const shell::AppState&, shell::Size);
  // The running job's progress row.
  shell::Element (*job_progress_bar)(const shell::AppState&);
  // The running job's animated status line (cancelling when flagged).
  std::string (*busy_status_line)(const shell::AppState&);
  // The scene selection the scene export would send.
  nlohmann::json (*reference_selection_json)(const shell::AppState&);
  // The conversion kind the inputs suggest.
  shell::ConversionKind (*image_input_default_kind)(const shell::AppState&);
};
const WorkflowParts& workflow_parts();

// The selected section: `grid_settings_section` on Grid Maker, else
// `convert_settings_section`.
std::uint8_t selected_section(const shell::AppState& s);
// The content column of a section value on the current tab (Grid Maker 0 is
// the grid section; any value past 3 draws nothing).
shell::Element section_content(const shell::AppState& s, std::uint8_t section);

// The whole panel: a 1-px divider, then (padding 18) the title, the section
// bar and the scrollable "workflow-settings" holding the section's content.
shell::Element workflow_settings_panel(const shell::AppState& s);

}  // namespace velk::views
