#pragma once
// The More options section of both workflow tabs: a summary of the inputs
// and the chosen output (format and size through views/output_summary), the
// IN/OUT seconds of a batch, the frame rate and start frame with the burn-in
// switches, the editing proxy button and the choice of an output file.

#include <string>
#include <string_view>

#include "engine/probe.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace extra_options_text {
inline constexpr std::string_view kSourceMedia = "입력 미디어";
inline constexpr std::string_view kImageAdvice =
    "이미지 입력으로 인식했습니다. 확인용 이미지 변환을 추천합니다.";
inline constexpr std::string_view kSequenceAdvice =
    "이미지 시퀀스로 인식했습니다. 영상 파일로 묶는 변환을 추천합니다.";
inline constexpr std::string_view kVideoAdvice =
    "영상 파일로 인식했습니다. 기본 납품 영상 변환을 추천합니다.";
inline constexpr std::string_view kPreserveColour = "원본 유지";
inline constexpr std::string_view kIn = "IN (초)";
inline constexpr std::string_view kOut = "OUT (초)";
inline constexpr std::string_view kFps = "FPS";
inline constexpr std::string_view kStartFrame = "시작 프레임";
inline constexpr std::string_view kTimecode = "타임코드";
inline constexpr std::string_view kFrameNumber = "프레임 번호";
inline constexpr std::string_view kFileName = "파일명";
inline constexpr std::string_view kPrepareProxy = "편집 프록시 준비";
inline constexpr std::string_view kChooseOutputFile = "결과 파일 저장 위치";
inline constexpr std::string_view kAutoOutputFile = "자동 저장";
}  // namespace extra_options_text

// "{}×{} · {:.3f} fps · {:.3f} s · {}" of the media's width, height, frame
// rate, duration and codec name (a frame rate that is not finite is written
// as it formats: "nan", "inf").
std::string media_summary_line(const MediaInfo& media);

// The section's column (spacing 12); shorter on Grid Maker.
shell::Element extra_options_section(const shell::AppState& s);

}  // namespace velk::views
