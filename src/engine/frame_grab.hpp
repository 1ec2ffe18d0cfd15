#pragma once
// The preview frame grab: one frame of a video at a given time, as a small
// JPEG image in memory, for the desktop's preview and scrub thumbnails.
// Nothing is written to disk.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"

namespace velk {

namespace frame_grab_text {
inline constexpr std::string_view kTimeOutOfRange = "미리보기 시간이 범위를 벗어났습니다.";
inline constexpr std::string_view kNoFrame = "프레임을 읽지 못했습니다.";
}  // namespace frame_grab_text

// Limits of the ffmpeg call.
inline constexpr std::chrono::seconds kFrameGrabTimeLimit{10};
inline constexpr std::size_t kFrameGrabOutputLimit = 8388608;

// The frame of `media` at `seconds`, scaled to fit inside 960x540 (aspect
// kept), as JPEG bytes from the ffmpeg at `ffmpeg` (10 s, 8 MiB). A still
// image is its one picture at every time, read as exactly that file
// (still_image_input_args). Fails with
// "미리보기 시간이 범위를 벗어났습니다." when the time is negative, not finite
// or not below the duration (ffmpeg is not started), the short runner's
// texts unchanged ("취소됨" included), or "프레임을 읽지 못했습니다." when
// ffmpeg printed nothing. Blocks the caller's thread.
Result<std::string> grab_preview_frame(const std::filesystem::path& ffmpeg, const MediaInfo& media,
                                       double seconds, const CancelFlag& cancel);

}  // namespace velk
