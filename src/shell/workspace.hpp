#pragma once
// The per-mode workspaces of Convert, Grid Maker and 레퍼런스: the shown
// mode's form lives in AppState, every other visited mode's in the workspace
// map (the `Workspace` record is declared in shell/app_state.hpp, where the
// map needs it). A switch stops the per-selection preview work, captures the
// shown mode, and restores the target mode's workspace or builds its
// first-visit one.
//
// Threads: GUI thread only. reset_mode_transients waits for the probe, scrub
// and IN/OUT frame workers, which poll their cancel flags.

#include <string_view>

#include "records/preset.hpp"
#include "shell/app_state.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace workspace_text {
inline constexpr std::string_view kReselectSpaces =
    "현재 OCIO 설정에서 색공간을 다시 선택해주세요.";
}  // namespace workspace_text

// Makes `mode` the active mode: nothing for a byte that names no workflow mode
// or for the mode already active; otherwise reset_mode_transients, the shown
// mode captured into the map, and the target's stored workspace (or its
// first-visit one, built from the start-up options) restored.
Task switch_workflow_mode(AppState& s, WorkflowMode mode);

// A snapshot of the active mode: the form as options_from_form, every mode
// field copied, the inline preview player and the ReferencePreview moved out
// (AppState gets fresh ones).
Workspace capture_workspace(AppState& s);

// Makes `ws` the active mode's state: its players moved back, every field and
// the form (from its options; the configuration path stays the global one)
// restored. When the stored configuration differs from the current one and
// the kind needs colour management, both spaces must be in the current list,
// else the OpenColorIO error becomes kReselectSpaces.
Task restore_workspace(AppState& s, Workspace ws);

// The first-visit workspace of `mode`, from `options`: Reference gets codec
// Gif, width "480" and kind Clip; Grid the total-resolution sizing at
// 1920 x 1080 and kind Video; Convert kind Video. IN and OUT are "0.000".
Workspace new_workspace(const Options& options, WorkflowMode mode);

// Stops the per-selection work before a switch: the inline player released,
// the probe, scrub and IN/OUT frame workers cancelled and waited for, the
// probe and scrub ids advanced (late events are dropped), the scrub and range
// running flags cleared. The probe running flag is left as it is.
void reset_mode_transients(AppState& s);

}  // namespace velk::shell
