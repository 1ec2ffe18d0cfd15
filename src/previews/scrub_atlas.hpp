#pragma once
// The scrub atlas build: a small all-intra proxy video (unless the source
// itself is used) and JPEG grids of evenly spaced frames, kept in a cache
// folder keyed by the source file's identity and the options. A repeated
// request for the same source and options answers from the finished entry
// without running ffmpeg. A build holds the entry's lock file (never waited
// for), works in a staging folder beside the entry, publishes it whole and
// ends with a trim of the cache. Everything runs on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "engine/probe.hpp"
#include "engine/process.hpp"
#include "engine/tool_health.hpp"
#include "previews/atlas_options.hpp"
#include "previews/atlas_records.hpp"

namespace velk::atlas {

namespace build_text {
inline constexpr std::string_view kRootIsLink = "썸네일 캐시 폴더가 링크입니다.";
inline constexpr std::string_view kLocksIsLink = "썸네일 잠금 폴더가 링크입니다.";
inline constexpr std::string_view kLockIsLink = "썸네일 잠금 파일이 링크입니다.";
inline constexpr std::string_view kBusy = "이 소스의 썸네일이 이미 준비 중입니다.";
inline constexpr std::string_view kStaleUnreadable = "기존 썸네일 캐시를 확인할 수 없습니다.";
inline constexpr std::string_view kStaleKept = "기존 썸네일 캐시를 보존했습니다.";
inline constexpr std::string_view kStaleUnmanaged =
    "관리되지 않는 썸네일 캐시 항목을 보존했습니다.";
inline constexpr std::string_view kSizeError = "썸네일 크기 오류";
inline constexpr std::string_view kOverBudget = "썸네일 묶음이 용량 제한을 초과했습니다.";
inline constexpr std::string_view kFailurePrefix = "썸네일 묶음 생성 실패: ";
}  // namespace build_text

// The cache folders of the two callers: inside the desktop's state folder,
// and inside the HTTP API's data root. The build creates them itself.
inline constexpr std::string_view kDesktopAtlasCacheFolder = "dense-preview-cache";
inline constexpr std::string_view kApiAtlasCacheFolder = "output/edit-proxy-cache";

// The identity of a source file as the key sees it.
struct AtlasSourceFacts {
  fs::path canonical;       // absolute, links resolved
  std::uint64_t size = 0;   // bytes
  json::u128 modified = 0;  // whole nanoseconds since 1970 (0 before it)
};

// The compact JSON array of twelve elements whose SHA-256 is the source key:
// tag, kind, label, canonical path, size, modification time, target_fps in
// the JSON float form ("12.0"), max_frames, max_bytes,
// estimated_bytes_per_frame, tiles_per_segment, reuse_source. Fails with
// "path contains invalid UTF-8 characters" for a path that is not UTF-8.
Result<std::string> atlas_key_text(std::string_view kind, std::string_view label,
                                   const AtlasSourceFacts& source, const AtlasOptions& options);

// ffmpeg's arguments for the proxy of `source` written to the new file
// `output` (30 fps, at most 360 lines, H.264 CRF 28, every frame a key frame,
// no sound, index in front; no permission to overwrite).
std::vector<std::string> scrub_proxy_args(const fs::path& source, const fs::path& output);
// Where a segment's cut reads from: the input seek, and `lead`, the seconds
// from there to the time of the segment's first tile.
struct AtlasSeek {
  double seek = 0.0;
  double lead = 0.0;
};
// ffmpeg's arguments for one segment picture cut from `video` from `seek`:
// each tile shows the last frame at or before its time (the first tile's
// time `lead` after the seek, then one interval apart), and the video's last
// frame fills the tiles past its end.
std::vector<std::string> atlas_segment_args(const AtlasSeek& seek, const fs::path& video,
                                            const AtlasProfile& profile, const Segment& segment,
                                            const fs::path& output);
// Where a segment's first tile lies: its start, but never past the last
// frame of a video of `duration` seconds at `fps`.
double atlas_seek_time(double start, double duration, double fps);
// The cut of a segment starting at `start` in a video of `duration` seconds
// at `fps`: its first tile at atlas_seek_time, the seek two frames earlier
// (never before 0).
AtlasSeek atlas_segment_seek(double start, double duration, double fps);
// The length an atlas of `media` is planned over: its video stream's own
// where that is shorter than the file's, so that no tile lies past the
// video's last frame.
double atlas_plan_duration(const MediaInfo& media);

// Encodes the scrub proxy of `source` into `output`, which must not exist,
// through the streaming runner (cancel kills ffmpeg: "취소됨"). The runner's
// message on failure. The reference preview cache uses it for its proxies.
Result<void> build_scrub_proxy(const tools::ToolPaths& tools, const fs::path& source,
                               const fs::path& output, const CancelFlag& cancel,
                               const ProgressSender& progress);

// Whether the video of a reusable entry reads (the reuse check's last step);
// run on the build's thread. An empty check runs ffprobe on it.
using AtlasProxyCheck = std::function<bool(const tools::ToolPaths& tools, const fs::path& proxy)>;

// The reuse check of the entry folder `entry` for `key` and the new plan:
// plain folder, manifest (at most 8 MiB, checked before reading) and proxy;
// same key, same plan, same proxy and sprite paths; every segment file a
// plain non-empty file whose sizes add up to the stored total within the
// plan's budget; the proxy probes. `source` is the canonical source path
// when the options reuse the source. Returns the stored result with cached
// set, or nothing; never an error.
std::optional<AtlasResult> reuse_atlas_cache(const tools::ToolPaths& tools, const fs::path& entry,
                                             std::string_view key, const AtlasProfile& profile,
                                             const std::optional<fs::path>& source,
                                             const AtlasProxyCheck& proxy_reads = {});

// The video the reuse check of the build for these inputs would probe: the
// entry's "proxy.mp4" under `root`, or the canonical source when the options
// reuse the source. Reads the source's identity only; fails as the build's
// key does (the system's text, or the path's UTF-8 message).
Result<fs::path> atlas_reuse_proxy_path(const fs::path& root, std::string_view kind,
                                        std::string_view label, const fs::path& source,
                                        const AtlasOptions& options);

// Nothing, or "취소됨" when `cancel` is set.
Result<void> atlas_cancelled_result(const CancelFlag& cancel);
// "썸네일 묶음 생성 실패: " + the system's text of `error`.
std::string atlas_failure_message(const std::error_code& error);

// Builds or reuses the atlas of `media` in the cache folder `root` (created
// with its parents when missing), keyed by `kind` ("local" or "youtube"),
// `label`, the source file's identity and the options, then trims the cache
// to the options' limits. Returns the result (cached true when reused) or a
// ready-to-show message: "취소됨" (tested at the start, before each segment
// and before publishing), the system's error text, the planning messages,
// the link messages for the root, ".locks" and the lock file, the busy
// message when another build holds the entry's lock, the stale-entry
// messages (a foreign or unrecognised entry is kept, never deleted), the
// tools' messages, the size messages, or the trim's message. A failed build
// leaves no staging folder; the lock file stays. Blocks the caller's thread.
// `proxy_reads` stands in for the reuse check's probe of the entry's video.
Result<AtlasResult> build_scrub_atlas(const tools::ToolPaths& tools, const MediaInfo& media,
                                      const AtlasOptions& options, const fs::path& root,
                                      std::string_view kind, std::string_view label,
                                      const CancelFlag& cancel, const ProgressSender& progress,
                                      const AtlasProxyCheck& proxy_reads = {});

}  // namespace velk::atlas
