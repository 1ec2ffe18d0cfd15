#pragma once
// The form of Convert and Grid Maker as an Options record and back: loading
// a preset's options into the form (with the mode switch a preset of the
// other tool makes), the resize-preset keys, the colour-purpose step, the
// panel scroll reset, and the three preset messages.
//
// Threads: GUI thread only. Colour configurations and state.json are read
// and written in the handler (small files).

#include <array>
#include <string_view>

#include "base/result.hpp"
#include "records/preset.hpp"
#include "shell/app_state.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace form_options_text {
inline constexpr std::string_view kPresetAppliedPrefix = "프리셋 적용 · ";  // + preset name
inline constexpr std::string_view kPresetSaved = "프리셋 저장 완료";
}  // namespace form_options_text

// One choice of the "해상도 변경" list and the width and height texts it sets.
struct ResizePreset {
  std::string_view key;
  std::string_view width;
  std::string_view height;
};
// Every key but `custom`, which leaves both texts as typed.
inline constexpr std::array<ResizePreset, 7> kResizePresets = {{
    {"original", "", ""},
    {"1920:-2", "1920", ""},
    {"1280:-2", "1280", ""},
    {"-2:1080", "", "1080"},
    {"-2:720", "", "720"},
    {"3840:2160", "3840", "2160"},
    {"1920:1080", "1920", "1080"},
}};
inline constexpr std::string_view kCustomResizeKey = "custom";

// The form fields of `o` copied into the form as they are: no colour-space
// reading, no purpose step, the configuration path and `custom_size` left
// alone; the kind only when `operation` names one (byte for byte).
void load_form_from_options(AppState& s, const Options& o);

// Loads a preset's options into the form in its fixed order: the inline
// player stopped; a preset of the other tool captures the shown mode and
// discards the target mode's stored workspace; the chosen output file kept
// only for "Video" / "Clip" with the codec's extension (byte for byte); the
// kind, screen, fields; the configuration re-read (`config`, else the
// default one); the colour purpose; status "프리셋 적용 · <name>". The task
// scrolls the panels back, preceded by the editing-assets request for a Clip
// with a selected media and no assets.
Task apply_options_to_form(AppState& s, const Options& o, std::string_view name);

// The resize key the width and height texts stand for (trimmed), `custom`
// when custom_size is set or no key matches.
std::string_view resize_preset_key(const AppState& s);

// The colour-space pair of the form's purpose from the current list; a
// failure becomes the OpenColorIO error and the status.
void apply_color_purpose(AppState& s);

// Scrolls the six panels back to their start.
Task scroll_to_panel();

// The preset messages. Failures are the ready-to-show texts of the records'
// preset functions and of the state store.
Result<Task> on_apply_builtin_preset(AppState& s, std::string_view name);
Result<Task> on_save_preset(AppState& s);
Result<Task> on_apply_saved_preset(AppState& s, std::string_view name);

}  // namespace velk::shell
