// test-labels: gui
// The pictures of record offscreen: a scene renders to the same pixels every
// time (fixed clock, generated media), shows more than a blank window, and
// the interface font resolves to the embedded family; a tooltip joins the
// picture where it stands.

#include "ui_gallery/ui_gallery.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <set>

#include "base/file_ops.hpp"
#include "desktop/fonts.hpp"
#include "support/offscreen_app.hpp"

namespace velk::desktop {
namespace {

QApplication& app() {
  return velk::testing::offscreen_app([] { (void)register_embedded_fonts(); });
}

const Scene& scene_named(std::string_view area, std::string_view name) {
  for (const Scene& s : screen_scenes())
    if (s.area == area && s.name == name) return s;
  ADD_FAILURE() << "no scene " << area << "/" << name;
  return screen_scenes().front();
}

std::size_t colour_count(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  return colours.size();
}

TEST(Screens, ScenesRenderIdenticallyEveryTimeInTheEmbeddedFont) {
  app();
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Pretendard"))).family(), QStringLiteral("Pretendard"));
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Pretendard"));
  auto work = file_ops::TempDir::create(std::filesystem::temp_directory_path(), "velk-test-");
  ASSERT_TRUE(work) << work.error();
  const SceneContext ctx{work->path(), shell::Clock::time_point{} + std::chrono::hours(1000)};
  const struct {
    const char* area;
    const char* name;
    const char* theme;
    QSize size;
  } cases[] = {{"root", "busy-42", "pro-dark", kWindowSize},
               {"workflow", "grid-page-1", "light", kMinimumWindowSize}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene& scene = scene_named(c.area, c.name);
    const QImage first = render_scene(scene, c.theme, c.size, ctx);
    const QImage second = render_scene(scene, c.theme, c.size, ctx);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), c.size);
    EXPECT_GT(colour_count(first), 50u) << "more than a blank window";
    EXPECT_TRUE(first == second) << "a rerun changed pixels";
  }
  // A tooltip is a window of its own, drawn into the picture where it stands:
  // the hovered card with its name's tooltip differs from the hover alone.
  const QImage hover = render_scene(scene_named("library", "hover"), "pro-dark", kWindowSize, ctx);
  const Scene& tip = scene_named("library", "tooltip");
  const QImage with_tip = render_scene(tip, "pro-dark", kWindowSize, ctx);
  EXPECT_TRUE(with_tip == render_scene(tip, "pro-dark", kWindowSize, ctx)) << "a rerun changed";
  EXPECT_FALSE(with_tip == hover) << "no tooltip drawn";
  // Two scenes writing one file would hide one of them.
  std::set<std::filesystem::path> files;
  for (const Scene& s : screen_scenes())
    for (QSize size : s.sizes)
      EXPECT_TRUE(files.insert(scene_file(s, "dark", size)).second) << s.area << "/" << s.name;
}

}  // namespace
}  // namespace velk::desktop
