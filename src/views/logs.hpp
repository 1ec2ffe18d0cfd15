#pragma once
// The Logs screen: the status and log lines (newest first) with copy, clear
// and diagnostic-report buttons, and the error-report side that embeds the
// feedback form. Pure; copying and clearing are the shell's work.

#include <string>
#include <string_view>

#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace logs_text {
inline constexpr std::string_view kTitle = "Logs";
inline constexpr std::string_view kCopy = "로그 복사";
inline constexpr std::string_view kClear = "로그 비우기";
inline constexpr std::string_view kSaveReport = "진단 보고서 저장";
inline constexpr std::string_view kJobLog = "작업 로그";
inline constexpr std::string_view kErrorReport = "오류 보고서";
inline constexpr std::string_view kEmpty = "작업 진행 상황과 진단 기록";
inline constexpr std::string_view kPreviewReport = "오류 보고서 미리보기";
inline constexpr std::string_view kReviewNote =
    "경로·인증정보를 가린 보고서 내용을 전송 전에 확인하세요.";
}  // namespace logs_text

// The lines oldest first, one line feed between them, none at the end.
std::string joined_log(const shell::AppState& s);
// The whole screen.
shell::Element logs_view(const shell::AppState& s);

}  // namespace velk::views
