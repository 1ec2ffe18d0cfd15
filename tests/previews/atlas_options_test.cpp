/*
 * Checks how loose JSON settings become bounded options, and how a duration and those options
 * become a plan of frames, grids and segments. Parsing falls back to a default or clamps, whereas
 * planning refuses values it cannot use and returns a message. The planning tests fill the option
 * struct directly, so they can pass values that parsing would have replaced. Floating-point
 * results are compared exactly, which makes the order of arithmetic part of what is tested.
 */
#include "previews/atlas_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velk::atlas {
namespace {

using nlohmann::json;

TEST(AtlasOptions, ParsingEdgeTable) {
  const AtlasOptions defaults;
  ASSERT_EQ(defaults.target_fps, 12.0);
  ASSERT_EQ(defaults.max_cache_bytes, 2147483648ULL);
  // Anything that is not an object yields the defaults, just as an empty object does.
  for (const json& v : {json(nullptr), json(5), json::array({1, 2}), json("x"), json::object()}) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(parse_atlas_options(v), defaults);
  }

  struct Case {
    const char* text;
    AtlasOptions want;
  };
  // Starts from the defaults so that the comparison also proves that no other field moved.
  auto with = [&](auto&& change) {
    AtlasOptions o = defaults;
    change(o);
    return o;
  };
  // Zero, a non-finite number or a wrong type gives the default, while other out-of-range numbers
  // are clamped: a rate of -5 becomes 1 and 30 becomes 15. Text counts as a number if it is one
  // from its first character, so "7.5" works and " 7.5" does not. Fractions of counts are cut, not
  // rounded: 16.9 tiles become 16. A flag must be a real JSON boolean.
  const Case cases[] = {
      {R"({"targetFps":0})", defaults},
      {R"({"targetFps":-5})", with([](AtlasOptions& o) { o.target_fps = 1; })},
      {R"({"targetFps":30})", with([](AtlasOptions& o) { o.target_fps = 15; })},
      {R"({"targetFps":"7.5"})", with([](AtlasOptions& o) { o.target_fps = 7.5; })},
      {R"({"targetFps":" 7.5"})", defaults},
      {R"({"targetFps":"inf"})", defaults},
      {R"({"targetFps":"nan"})", defaults},
      {R"({"targetFps":true})", defaults},
      {R"({"targetFps":"-1e400"})", defaults},
      {R"({"maxBytes":1000})", with([](AtlasOptions& o) {
         // maxBytes feeds two limits. The plan's own limit is raised to its minimum of 1048576,
         // but the cache limit takes the 1000 as given.
         o.max_bytes = 1048576;
         o.max_cache_bytes = 1000;
       })},
      {R"({"maxBytes":0})", defaults},
      {R"({"maxBytes":"3e7"})", with([](AtlasOptions& o) {
         o.max_bytes = 30000000;
         o.max_cache_bytes = 30000000;
       })},
      {R"({"maxBytes":1e30})", with([](AtlasOptions& o) {
         // A number beyond 64 bits saturates at the largest value and does not wrap.
         o.max_bytes = std::numeric_limits<std::uint64_t>::max();
         o.max_cache_bytes = std::numeric_limits<std::uint64_t>::max();
       })},
      {R"({"tilesPerSegment":101.9})", with([](AtlasOptions& o) { o.tiles_per_segment = 100; })},
      {R"({"tilesPerSegment":3})", with([](AtlasOptions& o) { o.tiles_per_segment = 16; })},
      {R"({"tilesPerSegment":16.9})", with([](AtlasOptions& o) { o.tiles_per_segment = 16; })},
      {R"({"tilesPerSegment":-50})", with([](AtlasOptions& o) { o.tiles_per_segment = 16; })},
      {R"({"maxFrames":2.7})", with([](AtlasOptions& o) { o.max_frames = 2; })},
      {R"({"maxFrames":-4})", with([](AtlasOptions& o) { o.max_frames = 1; })},
      {R"({"estimatedBytesPerFrame":10})",
       with([](AtlasOptions& o) { o.estimated_bytes_per_frame = 4096; })},
      {R"({"maxEntries":0.5})", with([](AtlasOptions& o) { o.max_entries = 1; })},
      {R"({"maxEntries":3})", with([](AtlasOptions& o) { o.max_entries = 3; })},
      {R"({"reuseSource":"true"})", defaults},
      {R"({"reuseSource":1})", defaults},
      {R"({"reuseSource":true})", with([](AtlasOptions& o) { o.reuse_source = true; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_atlas_options(json::parse(c.text)), c.want);
  }
}

TEST(AtlasPlan, TenSecondsWithDefaults) {
  auto p = plan_atlas_profile(10.0, AtlasOptions{});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->profile, "scrub-atlas-segmented-jpeg-v3");
  // 10 seconds at 12 frames per second.
  EXPECT_EQ(p->frame_count, 120u);
  // 120 frames have 119 gaps, so frame 0 sits at 0 and frame 119 exactly at 10 seconds.
  EXPECT_EQ(p->interval, 10.0 / 119);
  EXPECT_EQ(p->interval, 0.08403361344537816);
  // The achieved rate is 119 gaps in 10 seconds, just under the 12 asked for. The digits fall
  // slightly short of 11.9, so computing it in another order may fail here.
  EXPECT_EQ(p->actual_fps, 11.899999999999999);
  EXPECT_EQ(p->target_fps, 12.0);
  EXPECT_EQ(p->max_frames, 18000u);
  EXPECT_EQ(p->max_bytes, 536870912u);
  EXPECT_EQ(p->estimated_bytes_per_frame, 65536u);
  EXPECT_EQ(p->tiles_per_segment, 64u);
  EXPECT_EQ(p->columns, 8u);
  EXPECT_EQ(p->rows, 8u);
  ASSERT_EQ(p->segments.size(), 2u);
  // 120 frames split into 64 and 56. The boundary is frame 64's time, 64 * 10 / 119, and the first
  // segment ends exactly where the second starts. The short one keeps the 8 by 8 grid.
  const Segment want0{0, "atlas-0000.jpg", "", 0.0, 5.378151260504202, 0, 64, 8, 8};
  const Segment want1{1, "atlas-0001.jpg", "", 5.378151260504202, 10.0, 64, 56, 8, 8};
  EXPECT_EQ(p->segments[0], want0);
  EXPECT_EQ(p->segments[1], want1);
}

TEST(AtlasPlan, GridByTilesPerSegment) {
  // Columns are the square root rounded up, and rows are what the tiles then need. For 17 tiles
  // that is 5 columns and 4 rows, for 50 it is 8 and 7.
  const std::pair<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> cases[] = {
      {16, {4, 4}}, {17, {5, 4}}, {50, {8, 7}}, {64, {8, 8}}, {99, {10, 10}}, {100, {10, 10}}};
  for (const auto& [tiles, grid] : cases) {
    SCOPED_TRACE(tiles);
    AtlasOptions o;
    o.tiles_per_segment = tiles;
    auto p = plan_atlas_profile(100.0, o);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->columns, grid.first);
    EXPECT_EQ(p->rows, grid.second);
    // Only the last segment may be short; every segment has the full grid.
    EXPECT_EQ(p->segments.back().first_frame + p->segments.back().frame_count, p->frame_count);
    EXPECT_EQ(p->segments.back().columns, grid.first);
  }
}

TEST(AtlasPlan, OneFrameAndTheByteBound) {
  AtlasOptions o;
  o.max_frames = 1;
  auto p = plan_atlas_profile(10.0, o);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->frame_count, 1u);
  // With one frame there is no gap to divide by, so the interval comes from the target rate.
  EXPECT_EQ(p->interval, 1.0 / 12);
  ASSERT_EQ(p->segments.size(), 1u);
  EXPECT_EQ(p->segments[0].start, 0.0);
  EXPECT_EQ(p->segments[0].end, 1.0 / 12);
  p = plan_atlas_profile(0.05, o);  // the end is cut to the duration
  ASSERT_TRUE(p);
  EXPECT_EQ(p->segments[0].end, 0.05);

  // The defaults give at most 512 MiB / 64 KiB = 8192 frames, 128 segments.
  p = plan_atlas_profile(14400.0, AtlasOptions{});
  ASSERT_TRUE(p);
  // Four hours at 12 frames per second would be 172800 frames and the frame limit is 18000, so the
  // byte bound is the smallest of the three and decides.
  EXPECT_EQ(p->frame_count, 8192u);
  EXPECT_EQ(p->segments.size(), 128u);
}

TEST(AtlasPlan, Refusals) {
  const std::string settings(options_text::kBadSettings);
  const std::string duration(options_text::kBadDuration);
  AtlasOptions zero_frames;
  zero_frames.max_frames = 0;
  AtlasOptions nan_rate;
  nan_rate.target_fps = std::nan("");
  AtlasOptions zero_tiles;
  zero_tiles.tiles_per_segment = 0;
  // 14400 seconds give 172800 frames, below both the frame limit and the byte bound of about
  // 244140. At 16 tiles each that makes 10800 segments, more than are allowed.
  AtlasOptions four_hours;
  four_hours.max_frames = 200000;
  four_hours.estimated_bytes_per_frame = 4096;
  four_hours.max_bytes = 1000000000;
  four_hours.tiles_per_segment = 16;
  struct Case {
    double duration;
    AtlasOptions options;
    std::string want;
  };
  const Case cases[] = {
      {0.0, {}, duration},
      {-1.0, {}, duration},
      {std::nan(""), {}, duration},
      {INFINITY, {}, duration},
      {0.0, zero_frames, settings},  // the settings are checked first
      {10.0, nan_rate, settings},
      {10.0, zero_tiles, settings},
      {14400.0, four_hours, std::string(options_text::kTooManySegments)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + " " + std::to_string(c.duration));
    auto p = plan_atlas_profile(c.duration, c.options);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.want);
  }
  // 10,000 segments are still allowed.
  AtlasOptions edge = four_hours;
  // 160000 frames in segments of 16 give exactly 10000, the last count accepted. Numbering starts
  // at 0, so the names still fit four digits.
  edge.max_frames = 160000;
  auto p = plan_atlas_profile(14400.0, edge);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->segments.size(), 10000u);
  EXPECT_EQ(p->segments.back().file_name, "atlas-9999.jpg");
}

}  // namespace
}  // namespace velk::atlas
