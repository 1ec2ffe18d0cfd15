#pragma once
// The HTTP API's file-system operations for a web front end's library: the
// preview file of a result (the file itself or the first media file of a
// folder, videos first), what the library knows of one item, and the
// failure reports it stores. None runs a tool; all run on the media job's
// thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "http/api_jobs.hpp"
#include "http/api_state.hpp"

namespace velk::http {

namespace msg {
inline constexpr std::string_view kPreviewCollectionTooLarge =
    "Preview collection exceeds 65536 files";
}  // namespace msg

// Folder entries looked at, and preview candidates collected, at most.
inline constexpr std::size_t kPreviewEntryLimit = 65537;
inline constexpr std::size_t kPreviewCandidateLimit = 65536;

// Whether `a` sorts before `b`: videos (by api_media_kind) first, then
// component by component in byte (code-point) order.
bool video_first_order(const fs::path& a, const fs::path& b);

// "resolve-output-preview" for the body's "outputPath": {"exists",
// "previewAvailable", "outputPath", "previewPath", "previewType"} and, for
// an existing path, "previewName" and "candidateCount". Reads only.
ApiJobResult run_resolve_output_preview(const ApiState& state, const json::Value& body);

// "library-item-metadata" for the body's "filePath": {"createdAt",
// "exists", "fileUrl", "isFile", "mediaKind", "path", "size"}. "createdAt"
// is null when the file system records no creation time.
ApiJobResult run_library_item_metadata(const ApiState& state, const json::Value& body);

// The failure report of "build-failure-report": {"createdAt","ok",
// "payload"} with `payload` the request body, written two-space indented
// with sorted keys and no final line break.
std::string failure_report_text(const nlohmann::json& payload, std::uint64_t now_secs);

// "build-failure-report": writes failure_report_text of the whole body into
// a new "halvorix-failure-<ns>.json" of the output root (never over an
// existing file) and answers {"ok":true,"reportFile":path}. `now_nanos`
// names the file (tests pass a fixed clock).
ApiJobResult run_build_failure_report(const ApiState& state, const json::Value& body,
                                      const std::function<json::u128()>& now_nanos);

}  // namespace velk::http
