// The drag-out's checks in their order: missing paths and folders, the
// button already up, a file removed between the checks, links handed over
// as their canonical target.

#include "views/drag_out.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace velk::views {
namespace {

namespace fs = std::filesystem;

TEST(DragOut, ChecksComeInOrderAndTheDragGetsTheCanonicalFile) {
  velk::testing::TempFolder dir;
  velk::testing::write_file(dir / "clip.mp4", "x");
  fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
  fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");
  const fs::path canonical = fs::canonical(dir / "clip.mp4");

  std::vector<fs::path> dragged;
  auto drag = [&](const fs::path& p) {
    dragged.push_back(p);
    return true;
  };
  auto held = [] { return true; };
  int button_checks = 0;
  auto released = [&] {
    ++button_checks;
    return false;
  };

  for (const fs::path& bad : {dir / "none.mp4", dir.path(), dir / "dangling.mp4"}) {
    SCOPED_TRACE(bad);
    const Result<bool> r = drag_out_files(bad, released, drag);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "드래그할 파일이 없습니다.");
  }
  EXPECT_EQ(button_checks, 0);  // a missing file is refused before the button is asked

  Result<bool> r = drag_out_files(dir / "clip.mp4", released, drag);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(dragged.empty());

  velk::testing::write_file(dir / "other.mp4", "y");
  r = drag_out_files(
      dir / "other.mp4", [&] { return fs::remove(dir / "other.mp4"); }, drag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "드래그할 파일이 없습니다.");

  r = drag_out_files(dir.path() / "." / "link.mp4", held, drag);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(dragged, std::vector<fs::path>{canonical});
  r = drag_out_files(dir / "clip.mp4", held, [](const fs::path&) { return false; });
  EXPECT_TRUE(r && !*r);
}

}  // namespace
}  // namespace velk::views
