#pragma once
// The media tool cards of the Settings screen: one fixed-width card per tool
// health record with its status, version, architectures, warnings, the
// fallback notice, (with the details switch) its path, origin and first
// failed attempts, a repair button and the failure text. Texts from the
// record are shown as stored; invalid UTF-8 comes out as U+FFFD.

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/tool_health.hpp"
#include "shell/app_state.hpp"
#include "shell/ui_element.hpp"

namespace velk::views {

namespace tool_rows_text {
inline constexpr std::string_view kStatusOk = "정상";
inline constexpr std::string_view kStatusMissing = "없음";
inline constexpr std::string_view kStatusLimited = "일부 기능 제한";
inline constexpr std::string_view kStatusFailed = "실행 오류";
inline constexpr std::string_view kNoVersionRuns = "버전 정보 없음 · 실행 확인";
inline constexpr std::string_view kNoVersion = "버전 정보 없음";
// The fallback notice is these two around the count, translated whole.
inline constexpr std::string_view kFallbackBefore = "앞선 경로 ";
inline constexpr std::string_view kFallbackAfter = "개 실패 · 대체 경로 사용";
inline constexpr std::string_view kNoOrigin = "—";
inline constexpr std::string_view kRepairTool = "도구 복구";
}  // namespace tool_rows_text

// Each card is this wide.
inline constexpr float kToolCardWidth = 300;
// At most this many failed attempts are listed.
inline constexpr std::size_t kToolAttemptLines = 3;

// The status label of a health status: "ok", "missing", "limited", and
// "실행 오류" for any other text (Korean source text, not yet translated).
std::string_view tool_status_label(std::string_view status);

// One card per record, in order (none for no records). A card's repair
// button publishes RepairTools with the tool's name, and is disabled while a
// job or tool work runs.
std::vector<shell::Element> media_tool_rows(const std::vector<tools::Health>& records,
                                            const shell::AppState& s);

}  // namespace velk::views
