#pragma once
// The messages that fill the input list (drops, the media dialog, drag-out
// results) and drive the clip editor (timeline handles and playhead, the
// scene strip, play and stop, frame steps, IN/OUT keys, split and merge,
// the save dialog, the Reference link). They change AppState only and start
// preview work through ShellServices.
//
// Threads: GUI thread only. MediaPicked waits for the probe, IN/OUT and scrub
// threads it cancels, and groups still images on the calling thread.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_state.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace input_text {
inline constexpr std::string_view kHandedOver = "파일을 전달했습니다.";
inline constexpr std::string_view kWaitForJob = "작업이 완료된 후 파일을 추가해주세요.";
inline constexpr std::string_view kSequences = "시퀀스 감지 · {}개 시퀀스 · {} 프레임";
inline constexpr std::string_view kImageReady = "이미지 입력을 준비했습니다.";
inline constexpr std::string_view kSplit = "수동 분할 · {}개 씬";
inline constexpr std::string_view kMerged = "씬 병합 · {}개 씬";
inline constexpr std::string_view kPlayheadFocus = "timeline-playhead";
inline constexpr std::string_view kInFocus = "timeline-in";
inline constexpr std::string_view kOutFocus = "timeline-out";
inline constexpr std::string_view kResetTime = "0.000000";
inline constexpr std::string_view kDefaultStem = "output";
}  // namespace input_text

// The timeline parts of TimelineDragged.
inline constexpr std::uint8_t kTimelinePlayhead = 0;
inline constexpr std::uint8_t kTimelineIn = 1;
inline constexpr std::uint8_t kTimelineOut = 2;

// Handlers of the message variants 0, 1, 2, 4, 14, 17, 18, 19, 21, 24, 25,
// 26, 27, 49, 50 and 82 (the gates already passed). A failure text is for
// the status line.
Result<Task> handle_library_drag_started(AppState& s, msg::LibraryDragStarted& m);
Result<Task> handle_drag_out_finished(AppState& s, msg::DragOutFinished& m);
Result<Task> handle_file_dropped(AppState& s, msg::FileDropped& m);
Result<Task> handle_inputs_picked(AppState& s, msg::InputsPicked& m);
Result<Task> handle_timeline_dragged(AppState& s, msg::TimelineDragged& m);
Result<Task> handle_scene_strip_pressed(AppState& s, msg::SceneStripPressed& m);
Result<Task> handle_split_scene(AppState& s, msg::SplitSceneAtPlayhead& m);
Result<Task> handle_merge_scene(AppState& s, msg::MergeSelectedScene& m);
Result<Task> handle_clip_save_requested(AppState& s, msg::ClipSaveRequested& m);
Result<Task> handle_play_pause(AppState& s, msg::PlayPause& m);
Result<Task> handle_step_frame(AppState& s, msg::StepFrame& m);
Result<Task> handle_set_in_point(AppState& s, msg::SetInPoint& m);
Result<Task> handle_set_out_point(AppState& s, msg::SetOutPoint& m);
Result<Task> handle_open_media_dialog(AppState& s, msg::OpenMediaDialog& m);
// The complete new input list: the editor reset, then the probe of a video
// or the grouping of still images, the kind suggested, the input thumbnails.
Result<Task> handle_media_picked(AppState& s, msg::MediaPicked& m);
Result<Task> handle_reference_link_edited(AppState& s, msg::ReferenceLinkEdited& m);

// The path when it names an existing folder that is not a symbolic link.
std::optional<std::filesystem::path> existing_folder_or_none(
    const std::optional<std::filesystem::path>& path);

}  // namespace velk::shell
