/*
 * Turns a loose JSON value into bounded AtlasOptions, and a duration with such options into a full
 * atlas plan. The parser leaves the default in place for a value it cannot use, and applies floors
 * and clamps to the rest. The planner checks its settings itself, since AtlasOptions can also be
 * filled without the parser, then settles the frame count and derives the interval and segments
 * from it.
 */
#include "previews/atlas_options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/text.hpp"

namespace velk::atlas {

namespace {

// Exact as a double, whereas the largest 64-bit integer would round up to it; casting a value this
// large would be undefined.
constexpr double kTwoTo64 = 18446744073709551616.0;

// The usable number under `key`: a JSON number or a decimal text, finite
// and non-zero.
std::optional<double> number_at(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<double> v;
  if (it->is_number()) {
    v = it->get<double>();
  } else if (it->is_string()) {
    v = text::parse_decimal(it->get_ref<const std::string&>());
  }
  // Zero counts as absent: a maxFrames of 0 keeps the default, while -5 passes and is raised to
  // the floor of 1.
  if (!v || !std::isfinite(*v) || *v == 0.0) return std::nullopt;
  return v;
}

// Rounded down, raised to `floor`, saturated to 64 bits.
std::uint64_t whole_at_least(double v, double floor) {
  const double w = std::max(std::floor(v), floor);
  if (w >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(w);
}

// ceil(x) for a positive finite x, saturated to 64 bits.
std::uint64_t ceil_saturated(double x) {
  const double c = std::ceil(x);
  // duration * target_fps can overflow to infinity, which fails this test and saturates too.
  if (!(c < kTwoTo64)) return std::numeric_limits<std::uint64_t>::max();
  return c < 0 ? 0 : static_cast<std::uint64_t>(c);
}

}  // namespace

AtlasOptions parse_atlas_options(const nlohmann::json& value) {
  AtlasOptions o;
  // Stays a double until the clamp, so -3 becomes 16 and 1e30 becomes 100 without an out-of-range
  // cast.
  double tiles = static_cast<double>(o.tiles_per_segment);
  if (value.is_object()) {
    if (auto v = number_at(value, "targetFps")) o.target_fps = *v;
    if (auto v = number_at(value, "maxFrames")) o.max_frames = whole_at_least(*v, 1);
    // With 500000, max_bytes is raised to 1048576 while max_cache_bytes stays 500000.
    if (auto v = number_at(value, "maxBytes")) {
      o.max_bytes = whole_at_least(*v, 1048576);
      o.max_cache_bytes = whole_at_least(*v, 1);
    }
    if (auto v = number_at(value, "estimatedBytesPerFrame")) {
      o.estimated_bytes_per_frame = whole_at_least(*v, 4096);
    }
    if (auto v = number_at(value, "tilesPerSegment")) tiles = std::floor(*v);
    if (auto v = number_at(value, "maxEntries")) o.max_entries = whole_at_least(*v, 1);
    const auto reuse = value.find("reuseSource");
    o.reuse_source = reuse != value.end() && reuse->is_boolean() && reuse->get<bool>();
  }
  o.target_fps = std::min(std::max(o.target_fps, 1.0), 15.0);
  o.tiles_per_segment = static_cast<std::uint64_t>(std::min(std::max(tiles, 16.0), 100.0));
  return o;
}

// With the default options, 10 seconds give min(18000, 120, 8192) = 120 frames, 10/119 s apart, on
// an 8 x 8 grid in two segments of 64 and 56 frames.
Result<AtlasProfile> plan_atlas_profile(double duration, const AtlasOptions& o) {
  if (!std::isfinite(o.target_fps) || !(o.target_fps > 0) || o.max_frames == 0 ||
      o.max_bytes == 0 || o.estimated_bytes_per_frame == 0 || o.tiles_per_segment == 0) {
    return fail(std::string(options_text::kBadSettings));
  }
  if (!std::isfinite(duration) || !(duration > 0)) {
    return fail(std::string(options_text::kBadDuration));
  }
  const std::uint64_t by_rate = std::max<std::uint64_t>(ceil_saturated(duration * o.target_fps), 1);
  const std::uint64_t by_bytes =
      std::max<std::uint64_t>(o.max_bytes / o.estimated_bytes_per_frame, 1);
  const std::uint64_t frames = std::min({o.max_frames, by_rate, by_bytes});
  // Dividing by frames - 1 puts the last frame at the very end of the media; a single frame has no
  // gap to divide, so it takes the requested rate.
  const double interval =
      frames >= 2 ? duration / static_cast<double>(frames - 1) : 1.0 / o.target_fps;
  const std::uint64_t tiles = o.tiles_per_segment;
  const std::uint64_t columns = ceil_saturated(std::sqrt(static_cast<double>(tiles)));
  // 20 tiles give 5 columns and 4 rows. Adding 1 for a remainder avoids the overflow that rounding
  // up by addition could cause.
  const std::uint64_t rows = tiles / columns + (tiles % columns != 0 ? 1 : 0);
  const std::uint64_t count = frames / tiles + (frames % tiles != 0 ? 1 : 0);
  // Tested before the reserve and the loop, which bounds both.
  if (count > kMaxSegments) return fail(std::string(options_text::kTooManySegments));

  AtlasProfile p;
  p.duration = duration;
  p.target_fps = o.target_fps;
  p.actual_fps = 1.0 / interval;
  p.interval = interval;
  p.frame_count = frames;
  p.max_frames = o.max_frames;
  p.max_bytes = o.max_bytes;
  p.estimated_bytes_per_frame = o.estimated_bytes_per_frame;
  p.tiles_per_segment = tiles;
  p.columns = columns;
  p.rows = rows;
  p.segments.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    Segment s;
    s.index = k;
    s.file_name = segment_file_name(k);
    s.first_frame = k * tiles;
    s.frame_count = std::min(frames - s.first_frame, tiles);
    s.start = static_cast<double>(s.first_frame) * interval;
    // The last frame sits at the duration, so its tile would reach one interval beyond it without
    // this limit.
    s.end = std::min(static_cast<double>(s.first_frame + s.frame_count) * interval, duration);
    s.columns = columns;
    s.rows = rows;
    p.segments.push_back(std::move(s));
  }
  return p;
}

}  // namespace velk::atlas
