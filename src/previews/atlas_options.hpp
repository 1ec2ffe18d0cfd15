#pragma once
// The two pure steps in front of every scrub atlas build: reading the
// caller's loose option object into a complete AtlasOptions record, and
// planning the atlas of a media duration (frame count, interval, grid,
// segments). Neither touches the file system or runs a tool.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"
#include "previews/atlas_records.hpp"

namespace velk::atlas {

namespace options_text {
inline constexpr std::string_view kBadSettings = "썸네일 프레임·용량 설정이 올바르지 않습니다.";
inline constexpr std::string_view kBadDuration = "미디어 길이가 올바르지 않습니다.";
inline constexpr std::string_view kTooManySegments =
    "썸네일 묶음이 너무 많습니다. 프레임 또는 용량 제한을 줄여주세요.";
}  // namespace options_text

// Most segments one plan may have (so file names stay at four digits).
inline constexpr std::uint64_t kMaxSegments = 10000;

// The options of one build. Only the first six fields and reuse_source are
// part of an entry's identity; the two cache limits are not.
struct AtlasOptions {
  double target_fps = 12.0;                         // atlas frames per second, 1 to 15
  std::uint64_t max_frames = 18000;                 // at least 1
  std::uint64_t max_bytes = 536870912;              // all segment JPEGs; at least 1 MiB
  std::uint64_t estimated_bytes_per_frame = 65536;  // at least 4096
  std::uint64_t tiles_per_segment = 64;             // 16 to 100
  std::uint64_t max_entries = 12;                   // cache limit, at least 1
  std::uint64_t max_cache_bytes = 2147483648ULL;    // cache limit, read from "maxBytes"
  bool reuse_source = false;                        // cut the segments from the source itself
  bool operator==(const AtlasOptions&) const = default;
};

// Reads "targetFps", "maxFrames", "maxBytes" (which sets both max_bytes and
// max_cache_bytes, each with its own floor), "estimatedBytesPerFrame",
// "tilesPerSegment", "maxEntries" and "reuseSource" from any JSON value.
// A number counts when it is a JSON number or a string whose whole text is
// a decimal number, finite and not zero; anything else gives the default.
// Whole fields are rounded down, raised to their floor and saturated to 64
// bits; target_fps and tiles_per_segment are then clamped. reuse_source is
// true only for JSON true. Never fails.
AtlasOptions parse_atlas_options(const nlohmann::json& value);

// Plans the atlas of `duration` seconds: F frames (the least of max_frames,
// ceil(duration * target_fps) and max_bytes / estimated_bytes_per_frame),
// evenly spaced from 0 to the end, in segments of tiles_per_segment tiles
// on a ceil(sqrt) x ceil(tiles / columns) grid. Fails with the settings
// message (zero limits or a bad rate, checked first), the duration message
// (not finite or not above zero) or the too-many-segments message (more
// than 10,000 segments).
Result<AtlasProfile> plan_atlas_profile(double duration, const AtlasOptions& options);

}  // namespace velk::atlas
