#pragma once
// The Convert screen's sources column: a preview of the first input, its
// name and media facts, and below them the clip range editor (when the
// chosen work edits a range or scenes and the media is probed) or the list of
// inputs with thumbnails. The column is the body of a responsive node and is
// rebuilt for every size it is given; it reads the state only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace workflow_layout_text {
inline constexpr std::string_view kSourceMedia = "입력 미디어";
inline constexpr std::string_view kAudioYes = "오디오 있음";
inline constexpr std::string_view kAudioNo = "오디오 없음";
// Filled with the number of inputs, then translated whole.
inline constexpr std::string_view kInputFiles = "입력 파일 · {}개";
inline constexpr std::string_view kPreparingPreview = "미리보기 준비 중…";
inline constexpr std::string_view kNoPreview = "미리보기를 표시할 수 없는 파일입니다.";
}  // namespace workflow_layout_text

// The scroll ids the shell moves: the input list, and the whole column while
// it is compact.
inline constexpr std::string_view kSourcesListId = "workflow-sources";
inline constexpr std::string_view kEditorScrollId = "workflow-editor";
// The list shows at most this many inputs.
inline constexpr std::size_t kListedInputsMax = 200;
// Below this height the edit-mode column is compact (a 140-high preview, the
// whole column scrolling).
inline constexpr float kCompactBelowHeight = 480;
// Name cuts, in characters: the name line and the list rows.
inline constexpr std::size_t kSourceNameChars = 54;
inline constexpr std::size_t kListNameChars = 48;

// The chosen work edits a range or scenes: kind Clip, or the current mode's
// settings panel shows the scene-splitting section.
bool sources_edit_mode(const shell::AppState& s);
// Edit mode and a height below 480; a height that is not a finite
// non-negative number counts as 0.
bool sources_compact(const shell::AppState& s, float height);
// The preview's height for the available height: in edit mode 140 when
// compact, else none (it fills); otherwise 0.52 × height within [140, 280].
std::optional<float> sources_preview_height(const shell::AppState& s, float height);

// "{w}×{h} · {fps:.3f} fps · {duration:.2f} s · {audio}" with only the audio
// word translated, from the selected media; else the first input's
// thumbnail caption; else empty.
std::string sources_facts_line(const shell::AppState& s);

// The column for the size the responsive node gives (padding 16, filling);
// the first input is described, whichever is selected. Needs at least one
// input (the screen shows the drop zone otherwise); with none it is empty.
shell::Element sources_editor_layout(const shell::AppState& s, shell::Size size);

// The frame preview, else the first input's thumbnail, else a notice:
// "미리보기 준비 중…" while thumbnails are pending or a probe runs, otherwise
// "미리보기를 표시할 수 없는 파일입니다.".
shell::Element preview_pane(const shell::AppState& s);

}  // namespace velk::views
