#pragma once
// The long jobs of the Reference screen and the clip editor: the reference
// fetch for editing, the whole download, the IN-OUT segment export, the scene
// analysis, the scene export (with the editor's selection as it reads it)
// and the editing cache rebuild, and the one synchronous probe of a picked
// file. Each runs on one thread in the shared job slot; download, segment and
// scene export end with a Finished job event, the fetch and the analysis with
// events of their own.
//
// Threads: handlers and appliers run on the GUI thread inside app_update and
// the tick; the threads get copies of everything they use and report only
// through the background channel.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/scene_export.hpp"
#include "engine/tool_health.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/engine_facade.hpp"
#include "shell/message.hpp"
#include "shell/task.hpp"

namespace velk::shell {

namespace reference_jobs_text {
inline constexpr std::string_view kFetchLabel = "레퍼런스 편집 준비";
inline constexpr std::string_view kFetchStatus = "레퍼런스 프리뷰·편집 캐시를 준비합니다.";
inline constexpr std::string_view kFetchReady = "레퍼런스 편집 준비 완료";
inline constexpr std::string_view kSceneLabel = "씬 경계 분석";
inline constexpr std::string_view kSceneStatus = "씬 경계를 분석하는 중입니다.";
inline constexpr std::string_view kSceneSettings = "영상 또는 씬 분석 설정을 확인해주세요.";
inline constexpr std::string_view kSceneCacheReused = "저장된 씬 분석 결과 재사용";
inline constexpr std::string_view kScenesFound = "씬 분석 완료 · {}개";
inline constexpr std::string_view kCacheWait = "편집 중 준비한 고화질 캐시를 기다리는 중";
inline constexpr std::string_view kPickInputAndOutput = "입력과 출력 폴더를 선택해주세요.";
inline constexpr std::string_view kWidthPositive = "너비를 양수로 입력해주세요.";
inline constexpr std::string_view kScenesPartial = "씬 내보내기 · 완료 {} / {}";
inline constexpr std::string_view kCancelled = "취소됨";
inline constexpr std::string_view kDownloadLabel = "Reference";
inline constexpr std::string_view kScenesLabel = "Scenes";
}  // namespace reference_jobs_text

// The Reference output mode of the range (edit) export.
inline constexpr std::uint8_t kReferenceRangeMode = 1;
// The OUT point proposed for a fetched reference, at most (seconds).
inline constexpr double kFetchedOutSeconds = 30.0;

// The handlers of ReferenceEditDownload (11), ReferenceSegmentExport (12),
// ReferenceEditAssets (13), AnalyzeScenes (74), ExportScenes (75) and
// StartDownload (90). A failure's text becomes the status line.
Result<Task> handle_reference_edit_download(AppState& s, msg::ReferenceEditDownload& m);
Result<Task> handle_reference_segment_export(AppState& s, msg::ReferenceSegmentExport& m);
Result<Task> handle_reference_edit_assets(AppState& s, msg::ReferenceEditAssets& m);
Result<Task> handle_analyze_scenes(AppState& s, msg::AnalyzeScenes& m);
Result<Task> handle_export_scenes(AppState& s, msg::ExportScenes& m);
Result<Task> handle_start_download(AppState& s, msg::StartDownload& m);

// The wait for the background source cache: when a cache request is wanted
// and not finished, the follow-up is recorded, the slot held and the busy
// label set; true then.
bool wait_for_source_cache(AppState& s, std::uint8_t followup);

// Drain of kind 12: the slot freed and joined, then (for the current link
// only) the fetched reference loaded into the editor or its text shown.
void apply_reference_fetched(AppState& s, bg::ReferenceFetched& e);
// Drain of kind 18: the slot freed and joined, then the scenes or the text.
void apply_scene_analysis(AppState& s, bg::SceneAnalysisFinished& e);

// What a scene export's report says, as the job's result: the folder when
// `success` is true; otherwise, after announcing the folder on `sender` when
// `results` is a non-empty list, "씬 내보내기 · 완료 {n} / {failure.error or
// 취소됨}".
Result<fs::path> scene_export_result(const nlohmann::json& report, const fs::path& folder,
                                     const ProgressSender& sender);

// The editor's scene selection as scene export reads it: "currentTime" (the
// playhead, null when not finite), "mode" (the export scope), "range"
// {"end", "start"} (the OUT and IN texts as decimals, null when they do not
// parse or are not finite), "scenes" ({"end", "start"} each) and
// "selectedIndices" (the checked scenes, ascending). Keys sorted.
nlohmann::json reference_selection_json(const AppState& s);

// The export width: empty (after trimming) is none; otherwise a finite
// number above 0, rounded to whole pixels (at least 1), else
// "너비를 양수로 입력해주세요.".
Result<std::optional<std::uint32_t>> scene_export_width(std::string_view text);

}  // namespace velk::shell
