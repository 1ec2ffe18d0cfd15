#pragma once
// Edits of an analysed scene list and its export as clips.
//
// merge_adjacent_scenes and split_scene change a caller's list of Scene in
// place (the reference editor's list, owned by the desktop's message
// handler); export_scenes cuts every scene of a list into an MP4 clip of its
// own and publishes the clips together with the list as "scenes.json" in a
// new folder, all or nothing.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scenes.hpp"
#include "engine/tool_health.hpp"

namespace velk {

namespace scene_list_text {
inline constexpr std::string_view kNoAdjacentScene = "병합할 인접 씬이 없습니다.";
inline constexpr std::string_view kScenesNotJoined = "이어지는 씬만 병합할 수 있습니다.";
inline constexpr std::string_view kBadSplit = "분할 위치 오류";
inline constexpr std::string_view kSplitInsideScene = "씬 내부의 프레임에서 분할해주세요.";
inline constexpr std::string_view kNothingToExport = "내보낼 씬이 없습니다.";
}  // namespace scene_list_text

// Two scenes join up when their shared boundary differs by at most this many
// seconds.
inline constexpr double kSceneJoinTolerance = 0.000001;
// Slack of the one-frame test of a split, seconds.
inline constexpr double kSplitFrameSlack = 0.000000001;
// The file of the exported list inside the export folder.
inline constexpr std::string_view kSceneListFileName = "scenes.json";

// Merges the scene at `index` with the next one (with the previous one when
// `index` is the last position): the first keeps its start and takes the
// second's end, the second is removed. Returns the merged scene's position.
// Fails with "병합할 인접 씬이 없습니다." (fewer than two scenes, `index`
// outside the list) or "이어지는 씬만 병합할 수 있습니다." (the boundary
// differs by more than 0.000001 s or is not finite); a failure leaves the
// list unchanged. Caller's thread; the list is the caller's.
Result<std::size_t> merge_adjacent_scenes(std::vector<Scene>& scenes, std::size_t index);

// Splits the first scene that keeps at least one frame on each side of
// `time` (seconds) snapped to the nearest frame at `fps` (halves away from
// zero): that scene ends at the snapped time and a scene from there to its
// former end is inserted right after it. Returns the inserted scene's
// position. Fails with "분할 위치 오류" (time not finite, fps not finite or
// not above 0) or "씬 내부의 프레임에서 분할해주세요." (no such scene); a
// failure leaves the list unchanged.
Result<std::size_t> split_scene(std::vector<Scene>& scenes, double time, double fps);

// The clip name of the scene at `position` (counted from 1): "scene_001.mp4",
// ..., "scene_1000.mp4".
std::string scene_clip_name(std::size_t position);

// The text of "scenes.json": the list in its order, two-space indented, each
// key on its own line, whole numbers with ".0", no line break at the end.
std::string scene_list_json_text(std::span<const Scene> scenes);

// Exports every scene of `scenes` as an H.264 clip (CRF 18, the input's size,
// nothing burnt in) named by scene_clip_name, plus "scenes.json", into the
// new folder `output_folder`, which must not exist yet. The clips are built
// in a staging folder beside it and published whole; on any failure the
// staging folder is removed and `output_folder` is not created. Each clip's
// conversion reports into a private channel that is dropped with it;
// `progress` receives Progress k / n after clip k of n. Returns the
// published folder. Fails with "내보낼 씬이 없습니다." (empty list, nothing
// created), the staging, conversion ("취소됨" when `cancel` is set during a
// clip) and publishing messages unchanged, or the system's error text when
// "scenes.json" cannot be written. Blocks the caller's thread.
Result<std::filesystem::path> export_scenes(const tools::ToolPaths& tools, const MediaInfo& media,
                                            std::span<const Scene> scenes,
                                            const std::filesystem::path& output_folder,
                                            const CancelFlag& cancel,
                                            const ProgressSender& progress);

}  // namespace velk
