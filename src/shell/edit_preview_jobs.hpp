#pragma once
// The editor's heavier preview work: the editing assets of a local input
// (proxy, filmstrip, waveform), the dense preview (a segmented scrub atlas
// whose loaded atlas and tile cache feed the scrub shortcut), the background
// 1080p source cache of the Reference screen, and the per-tick poll of every
// saved workspace's preview work.
//
// Threads: starters, polls and appliers run on the GUI thread. The edit
// assets thread uses the shared job slot and reports as EditAssetsReady; the
// dense preview thread reports (job id, atlas or text) on the state's private
// channel and shares only the tile cache lock it was given.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/engine_facade.hpp"

namespace velk::shell {

namespace edit_preview_text {
inline constexpr std::string_view kEditAssetsLabel = "편집 캐시 준비";
inline constexpr std::string_view kEditAssetsStatus = "편집용 프록시·필름스트립·파형을 준비합니다.";
inline constexpr std::string_view kEditAssetsBuilt = "프록시·필름스트립·파형 준비 완료";
inline constexpr std::string_view kEditAssetsReused = "편집 캐시 재사용 완료";
inline constexpr std::string_view kLocalSource = "local";
inline constexpr std::string_view kLinkedSource = "youtube";
}  // namespace edit_preview_text

// `name` under the loaded store's folder, or under the state folder
// (services' state_dir) when no store is loaded.
fs::path state_cache_folder(const AppState& s, std::string_view name);

// One image handle per filmstrip frame file that reads (encoded bytes).
std::shared_ptr<const std::vector<ImageHandle>> filmstrip_images(
    const std::vector<fs::path>& frames);

// ReferenceEditAssets: with the selected input's media and the tools, the
// job slot's start steps and edit_assets_thread; otherwise nothing.
void start_edit_assets(AppState& s);
// The thread: build_edit_assets with its progress relayed as Job events,
// then EditAssetsReady (the media's path, the assets or the text).
void edit_assets_thread(const EngineFacade& engine, const BgSender& background,
                        const tools::ToolPaths& tools, const MediaInfo& media,
                        const fs::path& folder, const CancelFlag& cancel);
// Drain of kind 13: frees the job slot; applies the result only when the
// selected input is still the event's media.
void apply_edit_assets_ready(AppState& s, bg::EditAssetsReady& e);

// Starts the atlas build of the edit media when the tools, the edit media and
// a loaded store are there and no build or atlas for that media exists.
void start_dense_preview_cache(AppState& s);
// The start on one state: nothing for the same media while a build runs or
// its atlas is loaded; otherwise the state is reset (the old build cancelled
// and joined, a new id, a fresh tile cache) and the thread started.
void spawn_dense_preview(DensePreviewState& d, const EngineFacade& engine,
                         const tools::ToolPaths& tools, const MediaInfo& media,
                         const fs::path& folder, std::string kind, std::string label);
// The thread: the default atlas options with the source reused, its progress
// dropped, build_scrub_atlas, the first tile warmed under `tiles`' lock, then
// (job_id, result) on `sender`.
void dense_preview_thread(const ChannelSender<DensePreviewResult>& sender,
                          const EngineFacade& engine, const tools::ToolPaths& tools,
                          const MediaInfo& media, const fs::path& folder, const std::string& kind,
                          const std::string& label, const CancelFlag& cancel,
                          const std::shared_ptr<Locked<previews::ScrubTileCache>>& tiles,
                          std::uint64_t job_id);
// Takes the result of the current build: without a build everything queued
// is discarded; results of older ids are discarded. The current one ends the
// build (thread joined, atlas stored on success) and is returned.
std::optional<Result<void>> poll_dense_state(DensePreviewState& d);
// poll_dense_state of the shown mode's state.
std::optional<Result<void>> poll_dense_preview(AppState& s);

// Requests the background source cache for the loaded reference's IN..OUT
// while the Reference screen is shown and idle, else withdraws it; nothing
// while a job waits for the cache. Mirrors the cache into the state.
void sync_background_source_cache(AppState& s);
// One step of the background source cache (tick, with tools).
void drive_background_cache(AppState& s);
// Withdraws the background source cache request (a running job is cancelled).
void drop_background_cache(AppState& s);

// Every saved workspace: its link preview advanced, its dense build polled.
void poll_workspace_previews(AppState& s);
// A saved workspace has a running dense build or a link preview in flight.
bool workspace_preview_busy(const AppState& s);

}  // namespace velk::shell
