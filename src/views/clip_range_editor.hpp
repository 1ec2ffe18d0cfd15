#pragma once
// The clip range editor: the timeline over the edit source, the transport
// row, the display-mode choice and Snap, the IN/OUT fields with their set
// buttons and the selection length, the IN/OUT frame tiles and, on tall
// windows, the key hint. A pure function of the state.

#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"
#include "views/form_rows.hpp"
#include "views/timeline.hpp"

namespace velk::views {

namespace clip_range_editor_text {
inline constexpr std::string_view kPause = "일시정지";
inline constexpr std::string_view kPlay = "재생";
inline constexpr std::string_view kStepBack = "−1f";
inline constexpr std::string_view kStepForward = "+1f";
inline constexpr std::string_view kTimecode = "타임코드";
inline constexpr std::string_view kFrames = "프레임";
inline constexpr std::string_view kSnap = "Snap";
inline constexpr std::string_view kMarkIn = "I · 시작";
inline constexpr std::string_view kMarkOut = "O · 끝";
inline constexpr std::string_view kInField = "IN (초)";
inline constexpr std::string_view kOutField = "OUT (초)";
inline constexpr std::string_view kLength = "선택 길이";
inline constexpr std::string_view kKeyHint =
    "Tab 선택 · 방향키 0.1초 / Shift 1초 · Home/End · Alt 스냅 해제";
}  // namespace clip_range_editor_text

// Below this width the controls take two rows: one row of play, the two
// steps, the time (about 170 pixels at size 12), the 105 pixel mode list and
// Snap needs some 560 pixels.
inline constexpr float kEditorCompactBelow = 560;
// From this height on the key hint shows.
inline constexpr float kEditorHintFrom = 780;

// The debug name of a workflow mode as the timeline key uses it
// ("Convert", "Grid", "Downloader").
std::string_view timeline_mode_name(shell::WorkflowMode mode);
// The timeline of the editor: the selection's duration and rate (1 s and 24
// fps without one), IN/OUT parsed (0 and the duration when they do not read
// as finite numbers) and clamped to [0, duration], enabled with a selection
// while neither a job nor a probe runs.
Timeline editor_timeline(const shell::AppState& s);

// The editor laid out in `width` (two control rows below 440), with the key
// hint when `height` is 780 or more; `enabled` false draws the buttons
// disabled and makes the fields read-only (the display choice and Snap stay
// live; the timeline needs its own rule and this flag).
shell::Element clip_range_editor(const shell::AppState& s, float width, float height, bool enabled);

}  // namespace velk::views
