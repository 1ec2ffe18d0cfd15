// test-labels: tools
// Tile lookups over segment JPEGs made by oiiotool.
#include "previews/scrub_tiles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk::previews {
namespace {

using testing::quote;
using testing::sh;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ScrubFrame, RoundsHalvesAwaySaturatesAndClamps) {
  struct Case {
    double time, interval;
    std::uint64_t count;
    std::optional<std::uint64_t> frame;
  };
  // 1.25 / 0.5 = 2.5 rounds up to 3, and 0.74 / 0.5 = 1.48 rounds down to 1. Times out of range
  // clamp to the first or last frame. 1e300 / 1e-300 overflows to infinity and still clamps to 6,
  // whereas a time that is itself infinite or NaN has no frame, nor does an interval that is not
  // positive or a count of zero.
  const Case cases[] = {
      {1.25, 0.5, 100, 3},   {0.2, 0.5, 100, 0},   {-4.0, 0.5, 100, 0},  {1e9, 0.5, 100, 99},
      {1e300, 1e-300, 7, 6}, {0.74, 0.5, 100, 1},  {kNaN, 0.5, 100, {}}, {kInf, 0.5, 100, {}},
      {1.0, 0.0, 100, {}},   {1.0, -0.5, 100, {}}, {1.0, kNaN, 100, {}}, {1.0, 0.5, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time << " / " << c.interval << " of " << c.count);
    EXPECT_EQ(scrub_frame_at(c.time, c.count, c.interval), c.frame);
  }
}

// Tile k of every segment is a solid colour of its own.
std::array<int, 3> tile_colour(int k) { return {k * 16, 255 - k * 16, (k * 37) % 256}; }

// The fixture writes a plan by hand over three sheets of 15 tiles, half a second apart. A time is
// divided by 0.5 to get the frame, and the frame by 15 to get the segment: 0 s is frame 0 in the
// first sheet, 8 s is frame 16 in the second and 16 s is frame 32 in the third. The tests use
// these three times to choose a sheet.
class ScrubTiles : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("oiiotool");
    for (int s = 0; s < 3; ++s) ASSERT_TRUE(make_sheet(dir_ / atlas::segment_file_name(s)));
    // Sheets are looked up by name in this path's folder, so it must have a parent folder even
    // when another segment is wanted.
    atlas_.sprite_path = dir_ / "atlas-0000.jpg";
    atlas_.plan.interval = 0.5;
    atlas_.plan.frame_count = 45;
    for (std::uint64_t s = 0; s < 3; ++s) {
      atlas::Segment seg;
      seg.index = s;
      seg.file_name = atlas::segment_file_name(s);
      // The segments start at frames 0, 15 and 30 and together cover all 45 without a gap.
      seg.first_frame = 15 * s;
      seg.frame_count = 15;
      seg.columns = 5;
      seg.rows = 3;
      atlas_.plan.segments.push_back(seg);
    }
  }

  // A 640x360 JPEG of 5x3 solid 128x120 tiles.
  bool make_sheet(const fs::path& out, const std::string& size = "640x360") {
    std::string cmd = "oiiotool --create " + size + " 3";
    for (int k = 0; k < 15; ++k) {
      const auto c = tile_colour(k);
      // oiiotool takes colours from 0 to 1, hence the division by 255. The offsets fill the grid
      // row by row: tile 6 goes to column 1, row 1, at pixel (128, 120).
      cmd += fmt::format(" --fill:color={},{},{} 128x120+{}+{}", c[0] / 255.0, c[1] / 255.0,
                         c[2] / 255.0, (k % 5) * 128, (k / 5) * 120);
    }
    return sh(cmd + " -d uint8 -o " + quote(out)) == 0;
  }

  Result<ScrubTile> tile_at(double time) {
    return load_or_decode_scrub_tile(cache_, atlas_, time, cancel_);
  }

  testing::TempFolder dir_;
  atlas::AtlasResult atlas_;
  // Shared by the lookups of one test, so their order decides what is held when the next one runs.
  ScrubTileCache cache_;
  CancelFlag cancel_;
};

TEST_F(ScrubTiles, CutsTheTileOfTheFrameWithItsColour) {
  // Frame firstFrame + 6 of the second segment: column 1, row 1, at (128, 120).
  auto tile = tile_at((15 + 6) * 0.5);
  ASSERT_TRUE(tile) << tile.error();
  EXPECT_EQ(tile->frame, 21u);
  EXPECT_DOUBLE_EQ(tile->time, 10.5);
  ASSERT_EQ(tile->width, 128u);
  ASSERT_EQ(tile->height, 120u);
  ASSERT_EQ(tile->pixels.size(), 128u * 120u * 4u);
  const auto want = tile_colour(6);
  // The centre and two points near opposite corners are sampled, so a cut that is shifted or of
  // the wrong size picks up a neighbour's colour.
  for (auto [x, y] : {std::pair{64, 60}, std::pair{4, 4}, std::pair{120, 110}}) {
    const std::uint8_t* px = &tile->pixels[(y * 128 + x) * 4];
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    // The tolerance allows for JPEG loss yet stays below the 16 levels of red and green between
    // consecutive tiles. Tile 6 is (96, 159, 222).
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], want[c], 12);
    EXPECT_EQ(px[3], 255);
  }
  // Within one segment the decoded picture is reused.
  ASSERT_TRUE(tile_at(15 * 0.5));
  EXPECT_EQ(cache_.entries.size(), 1u);
}

TEST_F(ScrubTiles, HoldsAtMostTwoSegmentsLeastRecentlyUsedOut) {
  // The budget counts decoded RGBA pixels, 921,600 bytes a sheet, and not the size of the JPEG
  // file.
  const std::uint64_t one = 640u * 360u * 4u;
  ASSERT_TRUE(tile_at(0));
  ASSERT_TRUE(tile_at(8));
  ASSERT_TRUE(tile_at(0));  // the first segment is the most recent again
  ASSERT_TRUE(tile_at(16));
  ASSERT_EQ(cache_.entries.size(), 2u);
  // Entries are kept with the most recent first. The repeated lookup at 0 s moved the first sheet
  // ahead of the second, so the second is the one dropped.
  EXPECT_EQ(cache_.entries[0].path, dir_ / "atlas-0002.jpg");
  EXPECT_EQ(cache_.entries[1].path, dir_ / "atlas-0000.jpg");
  EXPECT_EQ(cache_.total_bytes, 2 * one);

  // A budget without room for two keeps one.
  ScrubTileCache small;
  // One and a half sheets: each new picture pushes out the previous one, although the limit of two
  // entries is not reached.
  small.byte_budget = one + one / 2;
  for (double t : {0.0, 8.0, 16.0}) {
    ASSERT_TRUE(load_or_decode_scrub_tile(small, atlas_, t, cancel_));
    EXPECT_EQ(small.entries.size(), 1u);
    EXPECT_EQ(small.total_bytes, one);
  }
}

TEST_F(ScrubTiles, MemoryOnlyMissChangesNothingAndTouchesNoDisk) {
  ASSERT_TRUE(tile_at(0));
  // With the file gone, a lookup that went to disk would return an error, so a successful empty
  // answer shows that it did not.
  fs::remove(dir_ / "atlas-0001.jpg");
  auto miss = cached_scrub_tile(cache_, atlas_, 8, cancel_);
  ASSERT_TRUE(miss) << miss.error();
  // Two levels: the result succeeded, and the optional inside it is empty. A miss is not an error.
  EXPECT_FALSE(*miss);
  ASSERT_EQ(cache_.entries.size(), 1u);
  EXPECT_EQ(cache_.entries[0].path, dir_ / "atlas-0000.jpg");
  auto hit = cached_scrub_tile(cache_, atlas_, 1, cancel_);
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->frame, 2u);
  // The loading variant does go to disk for the same time and reports the missing file.
  EXPECT_EQ(load_or_decode_scrub_tile(cache_, atlas_, 8, cancel_).error(),
            platform::os_error_text(ENOENT));
}

TEST_F(ScrubTiles, SegmentFilesUpTo16MiBAreReadAndLinksNever) {
  const fs::path seg = dir_ / "atlas-0000.jpg";
  const auto size = fs::file_size(seg);
  // Bytes after the end-of-image marker are ignored by the decoder.
  ASSERT_EQ(sh("head -c " + std::to_string(16777216 - size) + " /dev/zero >> " + quote(seg)), 0);
  ASSERT_EQ(fs::file_size(seg), 16777216u);
  auto exact = tile_at(0);
  EXPECT_TRUE(exact) << exact.error();

  // Without this reset the picture decoded a moment ago could answer, and the grown file would not
  // be read.
  cache_ = {};
  ASSERT_EQ(sh("printf x >> " + quote(seg)), 0);
  EXPECT_EQ(tile_at(0).error(), "썸네일 파일이 너무 크거나 올바르지 않습니다.");

  // The link's target is a valid sheet of ordinary size, so being a link is enough for refusal;
  // the message is the same as for an oversized file.
  fs::rename(dir_ / "atlas-0001.jpg", dir_ / "real.jpg");
  fs::create_symlink(dir_ / "real.jpg", dir_ / "atlas-0001.jpg");
  EXPECT_EQ(tile_at(8).error(), "썸네일 파일이 너무 크거나 올바르지 않습니다.");
  EXPECT_TRUE(cache_.entries.empty());
}

TEST_F(ScrubTiles, RecordAndPictureFaultsGiveTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(atlas::AtlasResult&)> change;
    double time;
    std::string message;
  };
  // Most cases alter one field of a valid record. At 20 s the frame is 40, which belonged to the
  // removed third segment. 640 is not divisible by 7. With 16 frames claimed, 7.5 s gives tile 15,
  // which would lie in a fourth row of a three-row grid. 1 << 33 would become 0 if cut to 32 bits,
  // so it has to be refused before any narrowing.
  const Case cases[] = {
      {"NaN time", [](auto&) {}, kNaN, "썸네일 시점이 올바르지 않습니다."},
      {"zero interval", [](auto& a) { a.plan.interval = 0; }, 1,
       "썸네일 시점이 올바르지 않습니다."},
      {"uncovered frame", [](auto& a) { a.plan.segments.pop_back(); }, 20,
       "썸네일 구간이 없습니다."},
      {"short name", [](auto& a) { a.plan.segments[0].file_name = "atlas-0.jpg"; }, 0,
       "썸네일 구간이 올바르지 않습니다."},
      {"no columns", [](auto& a) { a.plan.segments[0].columns = 0; }, 0,
       "썸네일 구간이 올바르지 않습니다."},
      {"no folder", [](auto& a) { a.sprite_path = "atlas-0000.jpg"; }, 0,
       "썸네일 폴더가 없습니다."},
      {"columns do not divide", [](auto& a) { a.plan.segments[0].columns = 7; }, 0,
       "썸네일 타일 크기가 올바르지 않습니다."},
      {"tile past the grid", [](auto& a) { a.plan.segments[0].frame_count = 16; }, 7.5,
       "썸네일 타일 범위 오류"},
      {"columns above 32 bits", [](auto& a) { a.plan.segments[0].columns = 1ull << 33; }, 0,
       "썸네일 열 오류"},
      {"rows above 32 bits", [](auto& a) { a.plan.segments[0].rows = 1ull << 33; }, 0,
       "썸네일 행 오류"},
  };
  // Decoded once, so the geometry checks also hold for a cached picture.
  ASSERT_TRUE(tile_at(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so faults do not add up while the decoded sheet in the
    // shared cache remains available.
    atlas::AtlasResult a = atlas_;
    c.change(a);
    auto got = load_scrub_tile(cache_, a, c.time, cancel_, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.message);
  }
  CancelFlag set;
  set.set();
  // The first sheet is cached at this point, and a set flag still wins over it.
  EXPECT_EQ(load_or_decode_scrub_tile(cache_, atlas_, 0, set).error(), "취소됨");
}

TEST_F(ScrubTiles, HugeOrBrokenPicturesAreRefusedBeforeTheyAreDecoded) {
  ASSERT_TRUE(tile_at(0));
  // 4100x4100 RGBA needs more than 64 MiB: refused from the header.
  ASSERT_EQ(sh("oiiotool --create 4100x4100 3 -d uint8 -o " + quote(dir_ / "atlas-0001.jpg")), 0);
  // 4100 × 4100 × 4 is 67,240,000 bytes, just above the 67,108,864 of 64 MiB. The refusal leaves
  // the sheet cached earlier in place.
  EXPECT_EQ(tile_at(8).error(), "썸네일 디코딩 메모리 제한 초과");
  EXPECT_EQ(cache_.entries.size(), 1u);

  testing::write_file(dir_ / "atlas-0002.jpg", "not a picture at all");
  auto garbage = tile_at(16);
  ASSERT_FALSE(garbage);
  // The wording for undecodable data is left open; what counts is a failure with some text.
  EXPECT_FALSE(garbage.error().empty());

  // A header cut short of its image data.
  const std::string whole = testing::read_file(dir_ / "atlas-0000.jpg");
  testing::write_file(dir_ / "atlas-0002.jpg", whole.substr(0, 200));
  auto cut = tile_at(16);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
}

}  // namespace
}  // namespace velk::previews
