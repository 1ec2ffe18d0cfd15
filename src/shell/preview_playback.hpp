#pragma once
// The editor's preview playback: what a Play press plays (the selected
// media, the IN-OUT range or the whole clip, the rate and where it starts)
// and the started session as the editor's player.
//
// Threads: GUI thread only (start_preview_playback blocks for one tool
// start).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "shell/app_state.hpp"

namespace velk::shell {

namespace preview_playback_text {
inline constexpr std::string_view kPickMedia = "미디어를 선택해주세요.";
}  // namespace preview_playback_text

// The editor's preview playback: picture size.
inline constexpr std::uint32_t kPreviewPlaybackWidth = 960;
inline constexpr std::uint32_t kPreviewPlaybackHeight = 540;

// What the editor's preview playback plays.
struct PreviewPlaybackPlan {
  MediaInfo media;
  double start = 0;
  double end = 0;
  double fps = 0;  // the media's rate clamped to 1..60 (1 when not a number)
};
// The selection's media and range: the parsed IN/OUT texts when `ranged`
// (a Clip edit or a reference range: "시작 시간 오류", "끝 시간 오류"),
// else 0 to the duration; then the playback range check's text on failure.
// "미디어를 선택해주세요." without selected media. It starts at the playhead
// when that lies inside the range, else at the range start.
Result<PreviewPlaybackPlan> preview_playback_plan(const AppState& s, bool ranged);
// A started preview playback: the player and the notice to show, if any.
struct PreviewPlayback {
  std::unique_ptr<PreviewPlayer> player;
  double start = 0;
  std::optional<std::string> notice;
};
// preview_playback_plan, then the session at 960 x 540 with sound, or the
// failure text. Needs the resolved tools ("ffmpeg를 실행할 수 없습니다.").
Result<PreviewPlayback> start_preview_playback(const AppState& s, bool ranged);

}  // namespace velk::shell
