#pragma once
// The Reference screen's main area: the header with the two output modes,
// the link field and its re-read button, the segment preparation row, the
// picture area with the title and length of the looked-up video, the
// preview's message, and in segment mode the clip range editor. A pure
// function of the state and the size its responsive node is given.

#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace reference_source_text {
inline constexpr std::string_view kTitle = "레퍼런스";
inline constexpr std::string_view kWholeVideo = "전체 영상";
inline constexpr std::string_view kSegment = "구간 추출";
inline constexpr std::string_view kLinkPlaceholder = "영상 링크 · YouTube, X, Instagram, Vimeo 등";
inline constexpr std::string_view kReread = "정보 다시 읽기";
inline constexpr std::string_view kHint =
    "지원 사이트의 공개 영상 · 여러 영상 게시물은 기본적으로 첫 번째 영상 사용";
inline constexpr std::string_view kChecking = "영상 정보 확인 중…";
inline constexpr std::string_view kPrepareAgain = "프리뷰 다시 준비";
inline constexpr std::string_view kPrepare = "프리뷰·구간 편집 준비";
inline constexpr std::string_view kPickRange = "타임라인에서 IN/OUT을 선택하세요.";
inline constexpr std::string_view kPrepareFirst = "프리뷰를 준비하면 구간을 편집할 수 있습니다.";
inline constexpr std::string_view kLoadingThumbnail = "썸네일을 불러오는 중입니다.";
inline constexpr std::string_view kEnterLink = "URL을 넣으면 썸네일이 여기에 크게 표시됩니다.";
inline constexpr std::string_view kThumbnailFailed = "썸네일을 불러오지 못했습니다.";
// The title shown without metadata (never translated).
inline constexpr std::string_view kNoTitle = "Reference";
}  // namespace reference_source_text

// Titles are cut after this many characters.
inline constexpr std::size_t kReferenceTitleChars = 95;

// What the screen derives from the state on every pass.
struct ReferenceSourceFlags {
  bool enabled = false;        // no job, no probe, tools found
  bool link_valid = false;     // the link parses as a reference link
  bool editing_ready = false;  // segment mode, the edit source is the link's, media probed
  bool checking = false;       // a look-up waits or its metadata fetch runs
  bool looking_up = false;     // checking, or the thumbnail fetch runs
};
ReferenceSourceFlags reference_source_flags(const shell::AppState& s);

// Segment mode, the loaded preview belongs to the link in the field (byte
// for byte) and the edit source's media is probed.
bool reference_editing_ready(const shell::AppState& s);

// A duration as HH:MM:SS.mmm, the milliseconds cut after rounding to whole
// microseconds (so 4.35 reads .350 and 1.2349 reads .234); hours grow past
// two digits; negative or non-finite durations read 00:00:00.000.
std::string reference_length_label(double seconds);

// The screen for the offered width and height (passed on to the editor).
shell::Element reference_source_view(const shell::AppState& s, shell::Size size);

}  // namespace velk::views
