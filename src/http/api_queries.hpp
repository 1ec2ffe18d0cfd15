#pragma once
// The query routes of the HTTP API: GET "/", GET "/api/{name}" and DELETE
// "/api/{name}". The root, health, version and update answers are fixed;
// the tool check and the clearing of the reference preview cache run as
// media jobs (one slot each, 400 for their failures).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "http/api_errors.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kNoServerUpdateCheck =
    "Web app server mode does not check for app updates";
}  // namespace msg

// Empties the reference preview cache at `cache_root` under its lock and
// returns the cleanup record, or the cache's message ("취소됨" once `cancel`
// is set). Blocks the calling thread.
using ClearReferenceCache =
    std::function<Result<nlohmann::json>(const fs::path& cache_root, const CancelFlag& cancel)>;

// What the query routes use of other subsystems, wired by the caller.
struct ApiQueryServices {
  ClearReferenceCache clear_reference_cache;
};

// The services of this build: the cache clearing is the reference preview
// cache's clear_reference_cache, answering its cleanup object.
ApiQueryServices default_api_query_services();

// GET "/": {"app","health","mode","ui"}; reads no state.
ApiResponse handle_api_root();

// GET "/api/{name}", `name` compared byte for byte: "health" (with the
// bound port), "app-version", "check-for-update" (the clock read once),
// "check-binaries" (a media job: 503 when no slot is free); anything else
// 404 "Unknown API route".
ApiResponse handle_api_get(const ApiState& state, std::string_view name);

// DELETE "/api/{name}": "youtube-preview-cache" runs api_preview_cache_job
// as a media job; anything else 404 "Unknown API route".
ApiResponse handle_api_delete(const ApiState& state, std::string_view name,
                              const ApiQueryServices& services = default_api_query_services());

// The update answer at Unix second `now`: both flags false, the reason
// text and "checkedAt" formatted as UTC.
nlohmann::json server_update_answer(std::uint64_t now);

// {"ffmpeg","ocio","oiio","ytdlp"}: whether ffmpeg, ocioconvert, oiiotool
// and yt-dlp resolve through `resolve` (each asked in turn, its failure
// text dropped). Never fails; blocks while the version checks run.
nlohmann::json api_check_binaries_job(const tools::ToolResolver& resolve = tools::resolve_tool);

// Resolves "output/youtube-preview-cache" of the data root (created when
// missing) and clears it with `clear` (which must be set); the cleanup
// record, or the path guard's or the cache's message.
Result<nlohmann::json> api_preview_cache_job(const ApiState& state, const CancelFlag& cancel,
                                             const ClearReferenceCache& clear);

}  // namespace velk::http
