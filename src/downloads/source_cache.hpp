#pragma once
// The 1080p reference source cache: per reference id, the whole video
// ("1080-v1") or one time range ("1080-range-v1-<start bits>-<end bits>")
// downloaded once and reused by every later export, as
// "<cache root>/<id>/<profile>/{manifest.json, source.mp4}". Each profile
// has its own lock file "<id>/<profile>.lock" (an exclusive flock taken
// without waiting, held by the returned CachedSource). A published source is
// only ever read: nothing here replaces, prunes or deletes one.
//
// Also the exports served from it: a segment export of a linked reference,
// the desktop's background fill, and the adapter the scene export takes.
// Everything runs on the caller's thread and blocks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.hpp"
#include "base/result.hpp"
#include "downloads/download.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/scene_export.hpp"
#include "engine/tool_health.hpp"
#include "previews/edit_reference.hpp"

namespace velk::downloads {

namespace source_cache_text {
inline constexpr std::string_view kEntryIsLink = "레퍼런스 원본 캐시 경로가 링크입니다.";
inline constexpr std::string_view kBusy =
    "같은 레퍼런스 원본이 사용 중입니다. 잠시 후 다시 시도해주세요.";
inline constexpr std::string_view kUnreadable =
    "레퍼런스 원본 캐시를 읽을 수 없습니다. 캐시 폴더를 확인해주세요.";
inline constexpr std::string_view kNoSource = "고화질 원본을 읽지 못했습니다.";
inline constexpr std::string_view kLengthMismatch = "고화질 원본 길이가 프리뷰와 다릅니다.";
inline constexpr std::string_view kStageReuse = "저장된 고화질 원본 재사용";
inline constexpr std::string_view kStageDownload = "고화질 원본 다운로드 · 이후 내보내기에 재사용";
inline constexpr std::string_view kStageCheck = "고화질 원본 확인";
// Segment export and background fill.
inline constexpr std::string_view kNoPreviewDuration = "레퍼런스 영상 길이를 확인할 수 없습니다.";
inline constexpr std::string_view kBadExport = "내보내기 구간 또는 출력 경로를 확인해주세요.";
inline constexpr std::string_view kNoLinkId = "영상 링크를 식별할 수 없습니다.";
inline constexpr std::string_view kRangeFallback =
    "구간 다운로드를 사용할 수 없어 원본을 한 번 받아 재사용합니다.";
inline constexpr std::string_view kBackgroundTooLarge = "백그라운드 캐시 범위가 너무 큽니다.";
inline constexpr std::string_view kBackgroundBadRange = "구간 오류";
}  // namespace source_cache_text

inline constexpr std::string_view kSourceCacheFolder = "reference-source-cache";
inline constexpr std::string_view kWholeSourceProfile = "1080-v1";
inline constexpr std::string_view kSourceManifestName = "manifest.json";
inline constexpr std::string_view kSourceFileName = "source.mp4";
// A source manifest longer than this is never read.
inline constexpr std::uint64_t kSourceManifestLimit = 4096;
// Background fill limits, seconds: a range, or a whole video.
inline constexpr double kBackgroundRangeLimit = 120.0;
inline constexpr double kBackgroundWholeLimit = 300.0;

// "1080-v1" without a range; with one, "1080-range-v1-" and the IEEE-754
// bit patterns of start and end as 16 lower-case hex digits each, joined
// by "-". Pure.
std::string source_cache_profile(const std::optional<DownloadRange>& range);

// What "manifest.json" of a profile folder holds.
struct SourceCacheManifest {
  std::string profile;
  std::string id;
  std::uint64_t bytes = 0;  // size of source.mp4
  double duration = 0.0;    // seconds, probed
};

// Compact JSON in field order ({"profile":…,"id":…,"bytes":…,"duration":…}).
std::string write_source_cache_manifest(const SourceCacheManifest& manifest);
// Reads it back: all four keys required, a repeated key refused, other keys
// ignored; messages name the record `Manifest`.
Result<SourceCacheManifest> read_source_cache_manifest(std::string_view bytes);

// An opened cached source: its probe (the path is source.mp4 in its profile
// folder) and the held profile lock, released when this is dropped.
struct CachedSource {
  MediaInfo media;
  platform::FileLock lock;
};

// The probe of the profile folder's source when the folder is a plain
// folder holding a plain manifest (at most 4096 bytes, its profile the
// folder's name, its id `id`, its bytes the size of source.mp4, its
// duration within 0.5 s of `expected_duration`) and a plain source.mp4 that
// probes within 0.5 s of it. Nothing otherwise.
std::optional<MediaInfo> validate_source_cache_entry(const tools::ToolPaths& tools,
                                                     const std::filesystem::path& profile_folder,
                                                     std::string_view id, double expected_duration,
                                                     const CancelFlag& cancel);

// The 1080p source of `link` (the whole video, or `range`) under
// `cache_root`, downloaded into a staging folder and published when the
// profile has none yet; `expected_duration` is the length it must have
// (the range's length for a range). The profile's lock is held by the
// returned record. Fails with the link's message, "영상 길이가 올바르지
// 않습니다.", "취소됨", the source_cache_text messages (busy at once when
// another holder has the profile), the download's and publishing's
// messages or the system's text; a failed download leaves no staging
// folder and no profile folder. `low_thread` goes to the download.
Result<CachedSource> ensure_reference_source(const tools::ToolPaths& tools, std::string_view link,
                                             double expected_duration,
                                             const std::filesystem::path& cache_root,
                                             const std::optional<DownloadRange>& range,
                                             bool low_thread, const CancelFlag& cancel,
                                             const ProgressSender& progress);

// The ready whole-video source of `link` when its entry, lock file and
// profile folder exist and are valid and the lock is free; nothing
// otherwise. Never creates, downloads or waits.
std::optional<CachedSource> open_cached_reference_source(const tools::ToolPaths& tools,
                                                         std::string_view link,
                                                         double expected_duration,
                                                         const std::filesystem::path& cache_root,
                                                         const CancelFlag& cancel);

// parent(folder) / "reference-source-cache": the relative
// "reference-source-cache" for a one-component relative folder, and
// "./reference-source-cache" for a folder without parent ("/", "").
std::filesystem::path source_cache_root(const std::filesystem::path& folder);

// ensure_reference_source in the shape the scene export takes: the record's
// probe and its lock as the held source.
Result<HeldReferenceSource> ensure_held_reference_source(
    const tools::ToolPaths& tools, const std::string& link, double duration,
    const std::filesystem::path& cache_folder, std::optional<std::pair<double, double>> range,
    bool low_threads, const CancelFlag& cancel, const ProgressSender& sender);

// The editing fetch's services bound to this layer: link vetting, the
// metadata look-up, open_cached_reference_source, source_cache_root and a
// 360p download.
previews::EditReferenceServices edit_reference_services();

// Exports start..end of a linked reference into `output` (which must not
// exist) from the 1080p source cache: a range source when no whole-video
// source exists yet, else (or when the range download fails and the run is
// not cancelled, after the fallback Log line) the whole video, which later
// exports reuse. The source stays locked through the encode. Fails with the
// source_cache_text export messages before anything is downloaded, the
// cache's messages or the conversion's; returns the published output.
Result<std::filesystem::path> export_reference_segment(
    const tools::ToolPaths& tools, std::string_view link, std::optional<double> preview_duration,
    double start, double end, const std::filesystem::path& output, const SegmentEncode& encode,
    const std::filesystem::path& cache_root, const CancelFlag& cancel,
    const ProgressSender& progress);

// The desktop's background fill: ensure_reference_source with reduced
// download threads, for a range of at most 120 s or a whole video of at
// most 300 s ("백그라운드 캐시 범위가 너무 큽니다." otherwise, "구간 오류"
// for a bad range). The caller normally drops the record at once.
Result<CachedSource> prepare_background_source(const tools::ToolPaths& tools, std::string_view link,
                                               double preview_duration,
                                               const std::optional<DownloadRange>& range,
                                               const std::filesystem::path& cache_root,
                                               const CancelFlag& cancel,
                                               const ProgressSender& progress);

}  // namespace velk::downloads
