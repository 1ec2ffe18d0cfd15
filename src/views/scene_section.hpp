#pragma once
// The scene splitting controls: the analysis settings, the scene edits
// (split at the playhead, merge neighbours), the scene count, the export
// scope and format with the GIF options, and one box per scene to tick. The
// controls are built from an enabling record so that each screen showing
// them states its own rules, sizes and texts.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scenes.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"
#include "views/option_items.hpp"

namespace velk::views {

namespace scene_section_text {
inline constexpr std::string_view kThreshold = "감도";
inline constexpr std::string_view kMinimum = "최소 길이(초)";
inline constexpr std::string_view kAnalyse = "씬 분석";
inline constexpr std::string_view kSplit = "현재 위치 분할";
inline constexpr std::string_view kMerge = "인접 씬 병합";
inline constexpr std::string_view kCountTemplate = "{}개 씬";
inline constexpr std::string_view kCut = "컷";
inline constexpr std::string_view kMp4 = "MP4";
inline constexpr std::string_view kGif = "GIF";
}  // namespace scene_section_text

// The export scopes: key and Korean label, in the pick list's order.
inline constexpr std::array<OptionEntry, 4> kExportScopes = {{
    {"selected_range", "현재 수동 구간"},
    {"current_scene", "현재 감지 컷"},
    {"all_scenes", "모든 감지 컷"},
    {"checked_scenes", "선택한 컷"},
}};
inline constexpr std::string_view kCheckedScenesScope = "checked_scenes";

// What a screen decides about the scene controls. Every control also needs
// its message admitted now.
struct SceneSectionRules {
  bool fields_enabled = false;    // the two analysis inputs take typing
  bool analyse_enabled = false;   // "씬 분석" and "현재 위치 분할" publish
  bool merge_enabled = false;     // "인접 씬 병합" publishes, given two scenes and a selection
  bool gif_fps_enabled = false;   // the GIF options' frame-rate field takes typing
  float split_merge_size = 11;    // label size of the split and merge buttons
  float scope_size = 12;          // text size of the scope pick list
  std::optional<float> box_size;  // label size of the scene boxes; none: the default
  std::string_view title;         // shown first, size 15, when not empty
  std::string_view hint;          // shown next, size 12, when not empty
  bool count_line = true;         // "{}개 씬" before the pick lists
  std::string_view export_caption;  // size-12 caption before the pick lists, when not empty
};

// The Convert tab's rules: idle, with a selected media.
SceneSectionRules convert_scene_rules(const shell::AppState& s);

// "selected_range" always, the other scopes only when there are scenes;
// labels translated.
std::vector<shell::LabeledOption> export_scope_options(const shell::AppState& s,
                                                       std::span<const OptionEntry> scopes);

// "컷" translated, the 1-based number, " · ", start "–" end with two decimals.
std::string scene_box_label(const shell::AppState& s, std::size_t index, const Scene& scene);

// The controls in order, for a screen's column.
std::vector<shell::Element> scene_section_items(const shell::AppState& s,
                                                const SceneSectionRules& rules);

// The Convert tab's section: the items in a column (spacing 12).
shell::Element scene_section(const shell::AppState& s);

}  // namespace velk::views
