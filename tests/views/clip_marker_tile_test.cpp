// Time labels in both modes and the editor's IN / OUT frame tiles.

#include "views/clip_marker_tile.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "shell/app_boot.hpp"
#include "support/shell_fakes.hpp"

namespace velk::views {
namespace {

using shell::ElementKind;
using shell::Length;

TEST(ClipMarkerTile, TimeLabelInFramesAndTimecode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    bool frames;
    double seconds, fps;
    std::string want;
  };
  // Frame labels are seconds times fps, rounded: 1.0 at 29.97 gives 30f. A negative time becomes
  // 0f, and a product too large for 64 unsigned bits stops at the largest value. Timecode splits
  // 3725.5 s into 1 h, 2 min and 5.5 s, rounds 0.0005 s up to one millisecond, turns negative or
  // non-finite times into zero, and lets hours grow past two digits.
  const std::vector<Row> rows = {
      {true, 1.0, 29.97, "30f"},
      {true, 1.0, 5, "30f"},  // outside 10..240: 30
      {true, 1.0, nan, "30f"},
      {true, 1.0, inf, "30f"},
      {true, 1.0, 10, "10f"},
      {true, 1.0, 240, "240f"},
      {true, 1.0, 240.5, "30f"},
      {true, 2.0, 24, "48f"},
      {true, 0.0625, 24, "2f"},  // 1.5 frames: halves away from zero
      {true, -3, 24, "0f"},
      {true, 1e300, 24, "18446744073709551615f"},
      {false, 3725.5, 24, "01:02:05.500"},
      {false, 65.25, 24, "00:01:05.250"},
      {false, -1, 24, "00:00:00.000"},
      {false, nan, 24, "00:00:00.000"},
      {false, inf, 24, "00:00:00.000"},
      {false, 0.0005, 24, "00:00:00.001"},
      {false, 360000, 24, "100:00:00.000"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(time_label(r.frames, r.seconds, r.fps), r.want)
        << r.seconds << " s at " << r.fps << (r.frames ? " frames" : " timecode");
  }
}

TEST(ClipMarkerTile, TileShowsTheCapturedFrameOrAnEmptySpaceAndTheMarkerTime) {
  auto s = velk::testing::fake_state(std::make_shared<velk::testing::ShellCalls>());
  // No range frames are captured yet, so a blank space of the same 64 by 36 size as the picture
  // keeps the caption in place. The last argument selects the IN side, whose time is 1.5.
  shell::Element in_tile = clip_marker_tile(*s, 1.5, 3.0, 24, true);
  EXPECT_EQ(in_tile.kind, ElementKind::Row);
  EXPECT_EQ(in_tile.height, Length::fixed(36));
  ASSERT_EQ(in_tile.children.size(), 2u);
  const shell::Element& empty = in_tile.children[0];
  EXPECT_EQ(empty.kind, ElementKind::Space);
  EXPECT_EQ(empty.width, Length::fixed(64));
  EXPECT_EQ(empty.height, Length::fixed(36));
  const shell::Element& caption = in_tile.children[1];
  EXPECT_EQ(caption.text, "IN 00:00:01.500");
  EXPECT_EQ(caption.font_size, 11);
  EXPECT_EQ(caption.style_role, "muted_text");

  s->form.time_label_frames = true;
  const auto in_frame = shell::make_image("in");
  const auto out_frame = shell::make_image("out");
  s->preview.range_frames = shell::RangeFrames{in_frame, out_frame};
  // Both times are 1.5 here, so the time cannot tell the sides apart; the image handle and the OUT
  // prefix must. 1.5 s at 24 fps gives 36f.
  shell::Element out_tile = clip_marker_tile(*s, 1.5, 1.5, 24, false);
  ASSERT_EQ(out_tile.children.size(), 2u);
  const shell::Element& picture = out_tile.children[0];
  EXPECT_EQ(picture.kind, ElementKind::Image);
  EXPECT_EQ(picture.image, std::optional<shell::ImageHandle>(out_frame));
  EXPECT_EQ(picture.width, Length::fixed(64));
  EXPECT_EQ(picture.height, Length::fixed(36));
  EXPECT_EQ(out_tile.children[1].text, "OUT 36f");
}

}  // namespace
}  // namespace velk::views
