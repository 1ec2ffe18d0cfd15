#pragma once
// What the views show while something runs: the busy card of the sidebar
// (a job, a reference look-up or a media probe, with the job's cancel
// button), the determinate and the moving progress rows; and two helpers many
// screens share, the framed card and character-count truncation. The phase
// and the elapsed time come from the busy indicator's start and the state's
// clock on every pass; nothing here keeps a timer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

inline constexpr std::string_view kEllipsis = "…";

namespace busy_card_text {
inline constexpr std::string_view kBadgeJob = "● 작업 진행 중";
inline constexpr std::string_view kBadgeLoading = "● 불러오는 중";
inline constexpr std::string_view kLookupTitle = "레퍼런스 정보 확인 중…";
inline constexpr std::string_view kProbeTitle = "미디어 분석 중…";
inline constexpr std::string_view kHintJob = "화면 이동 가능 · 조작은 잠시 대기";
inline constexpr std::string_view kHintLoading = "미디어 정보를 읽고 있어요";
// The elapsed time, "2:05 경과"; translated as a whole.
inline constexpr std::string_view kElapsed = "{} 경과";
inline constexpr std::string_view kCancelJob = "작업 취소";
}  // namespace busy_card_text

// The sidebar's busy slot is always this high, card or not, so the logo
// below it never moves.
inline constexpr float kBusySlotHeight = 132;
// Titles are cut after this many characters.
inline constexpr std::size_t kBusyTitleChars = 16;

// A container of width fill, padding 16, `card_style`; its height fills when
// the content fills vertically and shrinks otherwise.
shell::Element card(shell::Element content);

// The first `limit` characters (Unicode scalar values) and "…" when the text
// is longer than `limit`, else the text unchanged. In invalid UTF-8 each bad
// sequence counts as one character and comes out as U+FFFD.
std::string truncate_chars(std::string_view text, std::size_t limit);

// The busy card's title before truncation, or nothing when no card is shown:
// a reference look-up (here or in a saved workspace) first, then a media
// probe (here or in a saved workspace), then a job. While a job runs the
// title is the job's ("취소 처리 중" once its cancel flag is set).
std::optional<std::string> busy_card_title(const shell::AppState& s);
// The busy slot, exactly 132 high and clipping: the card when busy_card_title
// gives a title, else an empty space.
shell::Element busy_slot(const shell::AppState& s);

// The determinate row while the indicator has a fraction, else the moving one.
shell::Element job_progress_bar(const shell::AppState& s);
// The moving segment: 20/101 of the width, its lead from the indicator's phase.
shell::Element busy_progress_bar(const shell::AppState& s);

}  // namespace velk::views
