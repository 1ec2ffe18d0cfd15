#pragma once
// The time texts of the clip editor and its timeline, and the editor's IN /
// OUT frame tiles.

#include <string>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

// Seconds as "48f" in frame mode (the rate replaced by 30 when it is not
// finite or outside 10..240) or as "HH:MM:SS.mmm" (hours not wrapped);
// negative and non-finite seconds count as 0; halves round away from zero.
std::string time_label(bool frame_mode, double seconds, double fps);

// The IN tile (`is_in`) or OUT tile of the clip editor: a row 36 high with
// the captured frame at 64 x 36 (an empty 64 x 36 space while no pair is
// captured) and "IN " / "OUT " + time_label of that marker in the state's
// frame mode, size 11, muted.
shell::Element clip_marker_tile(const shell::AppState& s, double in_seconds, double out_seconds,
                                double fps, bool is_in);

}  // namespace velk::views
