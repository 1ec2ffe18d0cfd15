/*
 * Draws each icon as a list of stroked lines, circles and squares laid out on a 16-unit square. A
 * builder holds the stroke paint and collects the commands in call order, and the widget wraps the
 * finished list in a canvas scaled down to 15 pixels. Colours are palette roles, not fixed values,
 * so the drawing carries no colour of its own.
 */
#include "views/icons.hpp"

namespace velk::views {

namespace {

using shell::DrawCommand;
using shell::Paint;
using shell::PaletteRole;
using shell::Point;

// The helpers append to out and share ink, so the paint must be set before the first shape is
// added.
struct Builder {
  Paint ink;
  std::vector<DrawCommand> out;

  void line(float x1, float y1, float x2, float y2) {
    DrawCommand c;
    c.points = {{x1, y1}, {x2, y2}};
    c.stroke = ink;
    c.stroke_width = kIconStrokeWidth;
    out.push_back(std::move(c));
  }
  void circle(float cx, float cy, float r, bool filled) {
    DrawCommand c;
    c.shape = DrawCommand::Shape::Circle;
    c.center = {cx, cy};
    c.radius = r;
    // Filling with the background role lets a circle hide the line beneath it; unfilled circles
    // leave earlier strokes visible.
    if (filled) c.fill = Paint::of(PaletteRole::Background);
    c.stroke = ink;
    c.stroke_width = kIconStrokeWidth;
    out.push_back(std::move(c));
  }
  void square(float x, float y, float side) {
    DrawCommand c;
    c.shape = DrawCommand::Shape::Rect;
    c.points = {{x, y}, {x + side, y + side}};
    c.stroke = ink;
    c.stroke_width = kIconStrokeWidth;
    out.push_back(std::move(c));
  }
};

}  // namespace

std::vector<DrawCommand> icon_commands(IconKind kind, IconTone tone) {
  // Any tone other than Text is drawn in the OnAccent role.
  Builder b{Paint::of(tone == IconTone::Text ? PaletteRole::Text : PaletteRole::OnAccent), {}};
  switch (kind) {
    case IconKind::Convert:
      // The lines must come before the filled circles, which would otherwise be struck through.
      for (float y : {4.0f, 8.0f, 12.0f}) b.line(2, y, 14, y);
      b.circle(5, 4, 1.7f, true);
      b.circle(11, 8, 1.7f, true);
      b.circle(7, 12, 1.7f, true);
      break;
    case IconKind::GridMaker:
      // Sides of 5 starting at 2 and 9 cover 2 to 7 and 9 to 14, leaving a gap of 2 units between
      // squares and an equal margin of 2 outside.
      for (Point p : {Point{2, 2}, Point{9, 2}, Point{2, 9}, Point{9, 9}}) b.square(p.x, p.y, 5);
      break;
    case IconKind::Reference:
      b.line(6, 10, 10, 6);
      b.line(2, 10, 6, 6);
      b.line(10, 10, 14, 6);
      b.circle(4, 10, 2.6f, false);
      b.circle(12, 6, 2.6f, false);
      break;
    case IconKind::Library:
      b.line(2, 4, 6, 4);
      b.line(6, 4, 8, 6);
      b.line(8, 6, 14, 6);
      b.line(14, 6, 14, 13);
      b.line(14, 13, 2, 13);
      b.line(2, 13, 2, 4);
      break;
    case IconKind::Logs:
      for (float y : {4.0f, 8.0f, 12.0f}) {
        b.line(5, y, 14, y);
        b.line(2, y, 2.8f, y);
      }
      break;
    case IconKind::CliGuide:
      b.line(2, 3, 6, 7);
      b.line(6, 7, 2, 11);
      b.line(8, 12, 14, 12);
      break;
    case IconKind::Settings:
      b.line(8, 1.5f, 8, 4);
      b.line(8, 12, 8, 14.5f);
      b.line(1.5f, 8, 4, 8);
      b.line(12, 8, 14.5f, 8);
      b.line(3.3f, 3.3f, 5.1f, 5.1f);
      b.line(10.9f, 10.9f, 12.7f, 12.7f);
      b.line(3.3f, 12.7f, 5.1f, 10.9f);
      b.line(10.9f, 5.1f, 12.7f, 3.3f);
      b.circle(8, 8, 4, false);
      b.circle(8, 8, 1.5f, false);
      break;
    case IconKind::Feedback: {
      // The last point repeats the first, so joining neighbours closes the outline: eight points
      // give seven segments. A new corner belongs before that final point.
      static constexpr Point kBubble[] = {{2, 2},  {14, 2}, {14, 11}, {7, 11},
                                          {3, 14}, {3, 11}, {2, 11},  {2, 2}};
      for (std::size_t i = 0; i + 1 < std::size(kBubble); ++i)
        b.line(kBubble[i].x, kBubble[i].y, kBubble[i + 1].x, kBubble[i + 1].y);
      b.line(5, 5, 11, 5);
      b.line(5, 8, 9, 8);
      break;
    }
    case IconKind::Arrow:
      b.line(2, 8, 14, 8);
      b.line(9, 3, 14, 8);
      b.line(9, 13, 14, 8);
      break;
  }
  // The explicit move is needed because out is a member of b; returning it plainly would copy the
  // vector.
  return std::move(b.out);
}

shell::Element icon_widget(IconKind kind, IconTone tone) {
  shell::Element e;
  e.kind = shell::ElementKind::Canvas;
  e.width = shell::Length::fixed(15);
  e.height = shell::Length::fixed(15);
  e.commands = icon_commands(kind, tone);
  // Maps the 16-unit drawing onto the 15-pixel box: x = 14 lands at 13.125. Changing the box size
  // means changing this ratio too.
  e.canvas_scale = 15.0f / 16.0f;
  return e;
}

}  // namespace velk::views
