#pragma once
// The reference preview cache: one small scrub proxy per online reference,
// kept as "<cache root>/<reference id>/{manifest.json, proxy.mp4}" beside
// the cache lock "cache.lock". A preparation reuses a fresh, matching entry
// or downloads the 360p rendition, encodes the proxy and publishes the entry;
// pruning and clearing delete whole managed entries, oldest use first.
//
// Every writer holds the cache lock (an exclusive flock on "cache.lock",
// taken without waiting: a busy cache is reported at once). Anything in the
// cache root that fails the strict entry check is left exactly as it is.
// Everything runs on the caller's thread and blocks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/platform.hpp"
#include "base/result.hpp"
#include "engine/file_publish.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "records/metadata.hpp"

namespace velk::downloads {

namespace reference_cache_text {
inline constexpr std::string_view kRootIsLink = "레퍼런스 캐시 폴더가 링크입니다.";
inline constexpr std::string_view kLockIsLink = "레퍼런스 캐시 잠금이 링크입니다.";
inline constexpr std::string_view kBusy =
    "레퍼런스 캐시가 사용 중입니다. 잠시 후 다시 시도해주세요.";
inline constexpr std::string_view kBadMetadata = "영상 링크 또는 길이를 확인할 수 없습니다.";
inline constexpr std::string_view kMetadataTooLarge = "레퍼런스 메타데이터가 너무 큽니다.";
inline constexpr std::string_view kUnmanaged = "관리되지 않는 기존 레퍼런스 캐시를 보존했습니다.";
inline constexpr std::string_view kNoDownload = "프리뷰 다운로드 결과가 없습니다.";
inline constexpr std::string_view kLengthMismatch = "프리뷰 영상 길이가 메타데이터와 다릅니다.";
inline constexpr std::string_view kRestoreFailed = "; 이전 캐시 복원 실패: ";
}  // namespace reference_cache_text

inline constexpr std::string_view kReferenceCacheLock = "cache.lock";
inline constexpr std::string_view kReferenceManifestName = "manifest.json";
inline constexpr std::string_view kReferenceProxyName = "proxy.mp4";
inline constexpr std::string_view kReferenceProxyProfile = "scrub-cfr30-all-i-v1";
inline constexpr std::string_view kReferenceStagePrefix = ".velk-reference-stage-";
inline constexpr std::string_view kReferenceHoldingPrefix = ".tmp";
// A manifest longer than this is never read.
inline constexpr std::uint64_t kReferenceManifestLimit = 1048576;
// Title, webpage link, uploader and thumbnail together, in bytes.
inline constexpr std::uint64_t kReferenceMetadataLimit = 65536;
// Option defaults and the age cap.
inline constexpr double kDefaultMaxAgeMs = 86400000.0;
inline constexpr double kDefaultMaxBytes = 2147483648.0;
inline constexpr double kMaxAgeCapSeconds = 315360000.0;

// 1 to 128 characters, each of A-Z a-z 0-9 "_" "-". Pure.
bool is_reference_cache_id(std::string_view text);

// What manifest.json holds.
struct ReferenceCacheManifest {
  std::string proxy_profile;  // "proxyProfile"
  std::string video_id;       // "videoId"
  metadata::Metadata metadata;
  std::string source_url;  // "sourceUrl"
};

// The manifest as two-space indented JSON in field order, no final line
// break. Texts that are not UTF-8 are written with U+FFFD.
std::string write_reference_cache_manifest(const ReferenceCacheManifest& manifest);
// Reads it back: all four keys required, a repeated key refused, other keys
// ignored, nothing but white space after the object. The reader's messages
// name the record `Manifest`.
Result<ReferenceCacheManifest> read_reference_cache_manifest(std::string_view bytes);

// A managed entry as the entry check found it.
struct ReferenceCacheEntry {
  ReferenceCacheManifest manifest;
  std::uint64_t proxy_bytes = 0;
  std::chrono::system_clock::time_point manifest_modified;
};

// The strict check of an entry folder, never following a link: a plain
// folder holding exactly a plain "manifest.json" (at most 1,048,576 bytes,
// readable, profile "scrub-cfr30-all-i-v1", "videoId" equal to the folder's
// name and a valid id) and a plain "proxy.mp4". Nothing otherwise.
std::optional<ReferenceCacheEntry> check_reference_cache_entry(const std::filesystem::path& folder);
// Whether `id` is a valid id and cache_root / id passes the entry check.
// Takes no lock.
bool check_reference_cache_id(const std::filesystem::path& cache_root, std::string_view id);

// Takes the cache lock of `cache_root` (created with its parents when
// missing; refused when it or "cache.lock" is a link) without waiting. The
// returned lock holds it until dropped. Fails with the system's text or the
// reference_cache_text link and busy messages.
Result<platform::FileLock> lock_reference_cache(const std::filesystem::path& cache_root);

// request[key] when it is a JSON number, or a text that parses as a decimal
// number, and the value is finite and above 0; `fallback` otherwise (also
// when the request is not an object). Pure.
double json_number_option(const nlohmann::json& request, std::string_view key, double fallback);

// The probe of the first item of `folder` that probe_media accepts, in
// listing order (items that cannot be read or probed are passed over);
// nothing when none does. The system's text when the folder cannot be
// listed. Shared with the source cache.
Result<std::optional<MediaInfo>> first_probed_media(const tools::ToolPaths& tools,
                                                    const std::filesystem::path& folder,
                                                    const CancelFlag& cancel);

// ---------------------------------------------------------------------------
// Pruning and clearing.

// Removes a folder tree; the system's text on failure. Tests replace it.
using RemoveTreeFn = std::function<Result<void>(const std::filesystem::path&)>;
Result<void> remove_tree(const std::filesystem::path& folder);

// What a pruning did.
struct ReferencePruneReport {
  bool success = true;  // no deletion failed
  std::uint64_t deleted = 0;
  std::uint64_t bytes_deleted = 0;
  std::filesystem::path cache_root;
  std::uint64_t skipped = 0;        // unmanaged items ("cache.lock" and the spared entry apart)
  std::vector<std::string> errors;  // one text per failed deletion, in walking order
};

// The report as a JSON object ("success", "deleted", "bytesDeleted",
// "cacheRoot", "skipped", "errors"); fails with "path contains invalid UTF-8
// characters" for a cache root JSON cannot hold.
Result<nlohmann::json> reference_prune_report_to_json(const ReferencePruneReport& report);

// Deletes managed entries of `cache_root`, oldest manifest time first: all
// of them when `clear_all`, else while the proxies' running total (the
// spared entry's included) exceeds `max_bytes`, and any older than
// `max_age`. The entry named `spare_id` is never deleted. The caller holds
// the cache lock. Fails with the system's text when the root cannot be
// listed, or "취소됨" (deletions made stay made); a failed deletion is not a
// failure but a text in the report's errors.
Result<ReferencePruneReport> prune_reference_cache(const std::filesystem::path& cache_root,
                                                   std::chrono::duration<double> max_age,
                                                   std::uint64_t max_bytes,
                                                   const std::optional<std::string>& spare_id,
                                                   bool clear_all, const CancelFlag& cancel,
                                                   const RemoveTreeFn& remove = remove_tree);

// What a clearing did: its prune report.
struct ReferenceCacheCleanup {
  ReferencePruneReport preview;
};
// The cleanup object: "success", "deleted" and "bytesDeleted" of the report,
// "cacheRoot" and "tempRoot" the cache root, "preview" the report and
// "temp" {success true, deleted 0, bytesDeleted 0, tempRoot the root}.
Result<nlohmann::json> reference_cache_cleanup_to_json(const ReferenceCacheCleanup& cleanup);

// Takes the cache lock and deletes every managed entry. Fails with the
// lock's messages, the listing's text or "취소됨".
Result<ReferenceCacheCleanup> clear_reference_cache(const std::filesystem::path& cache_root,
                                                    const CancelFlag& cancel,
                                                    const RemoveTreeFn& remove = remove_tree);

// ---------------------------------------------------------------------------
// Preparation.

// Publishes the finished `staging` folder as `entry` of `cache_root`: an
// existing entry first moves into a holding folder (".tmp" and 6 random
// characters in the cache root) and goes with it once the new one is in
// place; when publishing fails it is put back, and when that fails too the
// message is the publish error, "; 이전 캐시 복원 실패: " and the rename
// error. `move` is publishing's move (replaceable for tests). The caller
// holds the cache lock.
Result<void> replace_reference_entry(file_ops::TempDir staging,
                                     const std::filesystem::path& cache_root,
                                     const std::filesystem::path& entry,
                                     MoveNoReplaceFn move = file_ops::move_no_replace);

// A ready proxy. While the result lives it holds the cache lock, so the
// entry stays as it is; dropping it releases the lock.
struct ReferencePreviewResult {
  bool success = true;
  std::filesystem::path proxy_path;  // cache root / id / "proxy.mp4"
  std::string video_id;
  std::string title;
  double duration = 0.0;  // seconds, probed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size = 0;  // bytes of proxy.mp4
  double frame_rate = 0.0;
  bool cached = false;          // an existing entry was reused
  metadata::Metadata metadata;  // duration, width and height from the probe
  std::filesystem::path cache_root;
  platform::FileLock lock;
};

// The result's JSON object, keys in member order (the lock is not written);
// fails with "path contains invalid UTF-8 characters".
Result<nlohmann::ordered_json> reference_preview_result_to_json(
    const ReferencePreviewResult& result);

// A ready 360p scrub proxy of `link` in `cache_root`. `request` is the
// caller's options object ("maxAgeMs", "maxBytes", "previewMaxBytes" and
// an optional "metadata" record used when its id is the link's). Prunes the
// cache, reuses a fresh entry whose proxy matches the known duration within
// 0.5 s, and otherwise downloads and encodes one in a staging folder and
// publishes it (the replaced entry is put back when publishing fails).
// Fails with the link's, the metadata look-up's, the download's, the
// encoder's and the probe's messages, the reference_cache_text messages,
// "취소됨" or the system's text; staging and holding folders are gone then.
// A reuse with the metadata given runs one ffprobe and no yt-dlp.
Result<ReferencePreviewResult> prepare_reference_preview(const tools::ToolPaths& tools,
                                                         std::string_view link,
                                                         const nlohmann::json& request,
                                                         const std::filesystem::path& cache_root,
                                                         const CancelFlag& cancel,
                                                         const ProgressSender& progress);

}  // namespace velk::downloads
