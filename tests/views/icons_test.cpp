// Icon drawing steps: order, shapes and tones.

#include "views/icons.hpp"

#include <gtest/gtest.h>

namespace velk::views {
namespace {

using shell::DrawCommand;
using shell::PaletteRole;

TEST(Icons, EveryKindIsDrawnAsTheTableLists) {
  const struct {
    IconKind kind;
    // Number of draw commands the icon must produce, so a lost or an extra step fails.
    std::size_t paths;
  } cases[] = {{IconKind::Convert, 6},   {IconKind::GridMaker, 4}, {IconKind::Reference, 5},
               {IconKind::Library, 6},   {IconKind::Logs, 6},      {IconKind::CliGuide, 3},
               {IconKind::Settings, 10}, {IconKind::Feedback, 9},  {IconKind::Arrow, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const auto cmds = icon_commands(c.kind, IconTone::Text);
    EXPECT_EQ(cmds.size(), c.paths);
    // Line width, cap and tone are the same for each step of an icon; the Text tone must reach the
    // stroke as the Text palette role.
    for (const DrawCommand& d : cmds) {
      EXPECT_EQ(d.stroke_width, 1.25f);
      EXPECT_EQ(d.cap, DrawCommand::Cap::Butt);
      EXPECT_EQ(d.stroke->role, PaletteRole::Text);
    }
  }
}

// Order matters because later commands paint over earlier ones: the filled circles have to come
// last to hide the line running beneath each knob.
TEST(Icons, ConvertKnobsAreFilledWithTheBackgroundAfterTheLines) {
  const auto cmds = icon_commands(IconKind::Convert, IconTone::OnAccent);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cmds[i].shape, DrawCommand::Shape::Polyline);
    EXPECT_FALSE(cmds[i].fill.has_value());
  }
  const shell::Point centres[] = {{5, 4}, {11, 8}, {7, 12}};
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(cmds[i].shape, DrawCommand::Shape::Circle);
    // Commands 3 to 5 are the circles, so command 3 is compared with centres[0], the point (5, 4).
    EXPECT_EQ(cmds[i].center, centres[i - 3]);
    EXPECT_EQ(cmds[i].radius, 1.7f);
    EXPECT_EQ(cmds[i].fill->role, PaletteRole::Background);
    EXPECT_EQ(cmds[i].stroke->role, PaletteRole::OnAccent);
  }
  // The background fill is not shared by all icons: this step of Reference stays an outline.
  const auto ref = icon_commands(IconKind::Reference, IconTone::Text);
  EXPECT_FALSE(ref[3].fill.has_value());
}

TEST(Icons, LibraryFolderIsSixSeparateSegments) {
  const auto cmds = icon_commands(IconKind::Library, IconTone::Text);
  // Seven points describe six segments. The last point repeats the first, so segment 5 runs from
  // (2, 13) back to (2, 4) and closes the outline.
  const shell::Point ends[] = {{2, 4}, {6, 4}, {8, 6}, {14, 6}, {14, 13}, {2, 13}, {2, 4}};
  for (std::size_t i = 0; i < 6; ++i) {
    // Stops before the indexing below if a step is not a plain two-point line.
    ASSERT_EQ(cmds[i].points.size(), 2u);
    EXPECT_EQ(cmds[i].points[0], ends[i]);
    EXPECT_EQ(cmds[i].points[1], ends[i + 1]);
  }
}

TEST(Icons, WidgetIsAFifteenPixelCanvasScaledFromSixteenUnits) {
  const shell::Element e = icon_widget(IconKind::Arrow, IconTone::OnAccent);
  EXPECT_EQ(e.kind, shell::ElementKind::Canvas);
  EXPECT_EQ(e.width, shell::Length::fixed(15));
  EXPECT_EQ(e.height, shell::Length::fixed(15));
  // The drawing uses 16 units and the widget is 15 pixels wide, so the scale is 0.9375 and unit 16
  // lands on pixel 15.
  EXPECT_FLOAT_EQ(e.canvas_scale, 15.0f / 16.0f);
  EXPECT_FALSE(e.on_press.has_value());
  // The commands stay in drawing units; canvas_scale does the resizing, so scaling the points as
  // well would shrink the icon twice.
  EXPECT_EQ(e.commands, icon_commands(IconKind::Arrow, IconTone::OnAccent));
}

}  // namespace
}  // namespace velk::views
