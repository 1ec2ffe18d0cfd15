#pragma once
// Scrub tiles: one thumbnail of a scrub atlas for a time in seconds, cut out
// of a decoded segment JPEG kept in a small least-recently-used cache of at
// most two decoded segments (64 MiB in all). Pictures are decoded with
// the picture decoder after their header has been read and their size checked.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/process.hpp"
#include "previews/atlas_records.hpp"

namespace velk::previews {

namespace fs = std::filesystem;

namespace scrub_tile_text {
inline constexpr std::string_view kBadTime = "썸네일 시점이 올바르지 않습니다.";
inline constexpr std::string_view kNoSegment = "썸네일 구간이 없습니다.";
inline constexpr std::string_view kBadSegment = "썸네일 구간이 올바르지 않습니다.";
inline constexpr std::string_view kNoFolder = "썸네일 폴더가 없습니다.";
inline constexpr std::string_view kBadFile = "썸네일 파일이 너무 크거나 올바르지 않습니다.";
inline constexpr std::string_view kSizeError = "썸네일 크기 오류";
inline constexpr std::string_view kMemoryLimit = "썸네일 디코딩 메모리 제한 초과";
inline constexpr std::string_view kColumnError = "썸네일 열 오류";
inline constexpr std::string_view kRowError = "썸네일 행 오류";
inline constexpr std::string_view kBadTileSize = "썸네일 타일 크기가 올바르지 않습니다.";
inline constexpr std::string_view kTileRange = "썸네일 타일 범위 오류";
inline constexpr std::string_view kNoCachedTile = "썸네일 캐시가 없습니다.";
// The decoder's refusal of a picture beyond its side limit.
inline constexpr std::string_view kDecoderSideLimit =
    "image exceeds the decoder's 16384-pixel limit";
}  // namespace scrub_tile_text

// Byte budget of a fresh cache.
inline constexpr std::uint64_t kScrubTileBudget = 67108864;
// Largest segment file read.
inline constexpr std::uint64_t kScrubSegmentFileLimit = 16777216;
// Largest picture side decoded.
inline constexpr std::uint32_t kScrubDecodeSideLimit = 16384;

// One thumbnail, by value.
struct ScrubTile {
  std::vector<std::uint8_t> pixels;  // 8-bit RGBA, row-major, width × height × 4
  std::uint64_t frame = 0;           // atlas frame shown
  double time = 0.0;                 // frame × interval, seconds
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A decoded segment picture: 8-bit RGBA.
struct ScrubPicture {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The decoded-segment cache. Not locked itself: the desktop shares one value
// behind one mutex, and a call borrows it exclusively for its whole length.
// Invariant after every call: total_bytes is the sum of the entries' sizes,
// at most byte_budget, and there are at most two entries.
struct ScrubTileCache {
  struct Entry {
    fs::path path;  // the segment file, compared as a path
    std::shared_ptr<const ScrubPicture> picture;
    std::uint64_t bytes = 0;
  };
  std::deque<Entry> entries;  // most recently used first
  std::uint64_t total_bytes = 0;
  std::uint64_t byte_budget = kScrubTileBudget;
};

// The atlas frame shown at `time` (seconds) for an atlas of `frame_count`
// frames `interval` seconds apart: max(time, 0) / interval rounded half away
// from zero, saturated, at most frame_count - 1. Nothing when time is not
// finite, frame_count is 0, or interval is not finite and above 0. Pure.
std::optional<std::uint64_t> scrub_frame_at(double time, std::uint64_t frame_count,
                                            double interval);

// The tile of `atlas` shown at `time`. With `memory_only`, a segment not in
// the cache gives no tile (nothing else happens: the disk is not touched and
// the cache is unchanged); otherwise the segment file (a regular file, not a
// link, at most 16 MiB) is decoded after its header passes the size checks,
// with at most one other segment kept (least recently used ones evicted
// first, also when the decode then fails). Fails with "취소됨" (flag set at
// the start, after the decode or after the cut), the atlas's messages
// (scrub_tile_text), the system's error text or the decoder's error text.
Result<std::optional<ScrubTile>> load_scrub_tile(ScrubTileCache& cache,
                                                 const atlas::AtlasResult& atlas, double time,
                                                 const CancelFlag& cancel, bool memory_only);
// The tile when its segment is already decoded in the cache, else none:
// load_scrub_tile with memory_only set (for the GUI thread: never decodes).
Result<std::optional<ScrubTile>> cached_scrub_tile(ScrubTileCache& cache,
                                                   const atlas::AtlasResult& atlas, double time,
                                                   const CancelFlag& cancel);
// The tile, its segment read and decoded when the cache lacks it:
// load_scrub_tile with memory_only clear; a no-tile outcome becomes
// "썸네일 캐시가 없습니다.".
Result<ScrubTile> load_or_decode_scrub_tile(ScrubTileCache& cache, const atlas::AtlasResult& atlas,
                                            double time, const CancelFlag& cancel);

}  // namespace velk::previews
