#pragma once
// The probe of the first input, the IN/OUT frame pair and the scrub frame of
// the clip editor: starters that decide whether work is needed and start one
// thread, the thread bodies, and the drain appliers that tell current results
// from stale ones.
//
// Threads: starters and appliers run on the GUI thread. Each kind keeps at
// most one thread; a new request while it runs only raises that thread's
// cancel flag, and the applier of the cancelled run starts the newest
// request. Threads own copies of what they use (the scrub thread the tile
// cache pointer it was given) and report only through the background channel.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/probe.hpp"
#include "previews/atlas_records.hpp"
#include "previews/scrub_tiles.hpp"
#include "shell/app_state.hpp"
#include "shell/background.hpp"
#include "shell/engine_facade.hpp"

namespace velk::shell {

namespace frame_jobs_text {
inline constexpr std::string_view kProbed = "{} · {}×{} · {:.3f} fps · {:.3f}초";
inline constexpr std::string_view kRangeFailed = "구간 썸네일: {}";
inline constexpr std::string_view kFirstIn = "0.000";
}  // namespace frame_jobs_text

// The OUT point a probe proposes for the Clip kind, at most.
inline constexpr double kClipProposedSeconds = 5.0;

// The media the editor works on: the editing proxy (with the assets' duration
// and rate) when assets are loaded, else the selected media. Nothing without
// either.
std::optional<MediaInfo> media_under_edit(const AppState& s);

// The IN/OUT pair the editor shows now: the IN and OUT texts as decimals
// (non-finite ones count as not parsing) moved inside the media, OUT moved to
// the last frame before it (frame = 1 / max(rate, 1)). Nothing without media
// or a parsing pair.
std::optional<RangeRequest> current_range_request(const AppState& s);
// Same path (component-wise) and bit-for-bit equal times.
bool same_range_request(const RangeRequest& a, const RangeRequest& b);

// Starts the probe when one is wanted and no probe thread is stored (clears
// the wish without a first input or tools), then, outside Grid Maker, the
// missing IN/OUT pair and scrub frame.
void refresh_input_previews(AppState& s);
// The probe thread: probe_media, then InputProbed with `probe_id`.
void input_probe_thread(const EngineFacade& engine, const BgSender& sender,
                        const tools::ToolPaths& tools, const fs::path& path,
                        const CancelFlag& cancel, std::uint64_t probe_id);
// Drain of kind 14. An event of the stored thread (stale or not) frees the
// slot; a stale one then runs refresh_input_previews. A current one (id and
// first input match) clears probe_running and lands its failure text in the
// status line and the operation context, or its media in the editor.
void apply_input_probed(AppState& s, bg::InputProbed& e);

// Starts, keeps or cancels the IN/OUT frame job for current_range_request.
void start_range_thumbnails(AppState& s);
// The pair thread: the IN frame, then (only when that worked) the OUT frame.
void range_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                            const tools::ToolPaths& tools, const MediaInfo& media,
                            const RangeRequest& request, const CancelFlag& cancel);
// Drain of kind 11: the result shown when it still answers the current pair
// ("구간 썸네일: {}" on failure), then start_range_thumbnails.
void apply_range_frames(AppState& s, bg::RangeFramesReady& e);

// The tile of the loaded atlas at `time` for `media`, from decoded segments
// only (never decodes), under the tile cache lock. Nothing when the atlas
// belongs to other media or the tile is not in memory.
std::optional<previews::ScrubTile> lookup_loaded_scrub_tile(const AppState& s,
                                                            const MediaInfo& media, double time);
// The loaded atlas when it belongs to `media`, for a scrub thread.
std::optional<atlas::AtlasResult> clone_scrub_lookup(const AppState& s, const MediaInfo& media);
// Range thumbnails first; then, while not playing, a loaded tile at once; then
// one grab at the scrub time (or the running grab cancelled when it serves an
// older request).
void start_scrub_thumbnail_job(AppState& s);
// The scrub thread: with a lookup, the atlas tile (decoding allowed) under the
// given lock sent as ScrubTileReady; then always the exact frame.
void scrub_thumbnail_thread(const EngineFacade& engine, const BgSender& sender,
                            const tools::ToolPaths& tools, const MediaInfo& media,
                            const std::optional<atlas::AtlasResult>& lookup,
                            const std::shared_ptr<Locked<previews::ScrubTileCache>>& tiles,
                            const CancelFlag& cancel, double time, std::uint64_t request_id);
// Drains of kinds 16 and 15: only the current request while not playing is
// shown; a stale frame restarts the scrub job when not playing.
void apply_scrub_tile(AppState& s, bg::ScrubTileReady& e);
void apply_scrub_frame(AppState& s, bg::ScrubFrameReady& e);

}  // namespace velk::shell
