#pragma once
// The form-edit messages of the Convert, Grid Maker and 레퍼런스 screens:
// each stores its raw value in the form (nothing is validated here; a start
// checks the form) and a few do a small follow-up: input thumbnails
// restarted, the chosen output file forgotten, colour spaces re-picked, a
// dialog opened, the settings saved. The folder messages of the output
// folder live with the output names (shell/output_paths.hpp).
//
// Threads: GUI thread only. Preview work starts through ShellServices.

#include <array>
#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace form_edits_text {
inline constexpr std::string_view kGridHd = "HD · 1280×720";
inline constexpr std::string_view kGridFullHd = "Full HD · 1920×1080";
inline constexpr std::string_view kGrid4k = "4K · 3840×2160";
// The count of colour spaces of a newly set configuration.
inline constexpr std::string_view kOcioSpaces = "OCIO · {} 색공간";
}  // namespace form_edits_text

// The message numbers handled here, ascending.
// clang-format off
inline constexpr std::array<std::size_t, 56> kFormEditMessages = {
    5, 6, 7, 8, 9, 10, 16, 20, 23, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 48,
    55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 76, 77, 78,
    80, 81, 83, 85, 137, 138, 146, 147, 148, 149, 150};
// clang-format on

// Handles one message of kFormEditMessages (the gates already passed); a
// failure text is for the status line. Any other message: no effect.
Result<Task> form_edit_update(AppState& s, Message& m);

// Reads the configuration's colour spaces; on success keeps the current
// input and output spaces when the new list names them, else moves each to
// the first non-data space (the first space when all are data), stores the
// path, the list and an empty search text, runs the purpose step and, with
// no OpenColorIO error left, shows "OCIO · <n> 색공간". A read failure becomes
// the OpenColorIO error and the status; nothing else changes.
void set_ocio_config(AppState& s, const fs::path& path);

// Whether a scene-export scope can be chosen: "selected_range" always, the
// others only with detected scenes.
bool scene_scope_available(const AppState& s, std::string_view scope);

}  // namespace velk::shell
