#pragma once
// The Presets section of the workflow settings panel: the built-in and the
// saved presets to apply, and the editor that saves the form under a name.
// Both pick lists select nothing, so the same preset can be applied again.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"
#include "views/option_items.hpp"

namespace velk::views {

namespace presets_section_text {
inline constexpr std::string_view kBuiltinPlaceholder = "기본 프리셋";
inline constexpr std::string_view kSavedPlaceholder = "내 프리셋";
inline constexpr std::string_view kSaveCurrent = "현재 설정 저장";
inline constexpr std::string_view kPresetName = "프리셋 이름";
inline constexpr std::string_view kSave = "저장";
inline constexpr std::string_view kCancel = "취소";
}  // namespace presets_section_text

// The built-in presets: key and Korean label.
inline constexpr std::array<OptionEntry, 3> kBuiltinPresets = {{
    {"simple", "MP4 리뷰"},
    {"qa_hq", "QA 이미지 시퀀스"},
    {"aces_default", "ACEScg → Rec.709 프리뷰"},
}};

// The entries as options (key kept, label translated), in order.
std::vector<shell::LabeledOption> settings_option_labels(const shell::AppState& s,
                                                         std::span<const OptionEntry> entries);

// The section's column (spacing 12): the two preset lists, the save toggle
// and, while the editor is open, the name row with "저장" and "취소".
shell::Element presets_section(const shell::AppState& s);

}  // namespace velk::views
