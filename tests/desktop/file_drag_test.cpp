// test-labels: gui
// The drag-out on Qt, offscreen (which has no drag and drop): the mime data
// is the one canonical file URL, a missing file gives its text, and with the
// left button up no drag starts.

#include "desktop/file_drag.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QUrl>
#include <QWidget>

#include "support/offscreen_app.hpp"
#include "support/test_support.hpp"

namespace velk::desktop {
namespace {

namespace fs = std::filesystem;

QApplication& app() { return velk::testing::offscreen_app(); }

TEST(FileDrag, MimeDataIsTheCanonicalFileUrlAlone) {
  app();
  velk::testing::TempFolder dir;
  const fs::path name = dir / "clip \xff #1.mp4";  // not UTF-8, with URL characters
  velk::testing::write_file(name, "x");
  const std::unique_ptr<QMimeData> mime = file_drag_mime(fs::canonical(name));
  const QList<QUrl> urls = mime->urls();
  ASSERT_EQ(urls.size(), 1);
  EXPECT_TRUE(urls[0].isLocalFile());
  // The bytes as the window's own drop handling reads them back.
  EXPECT_EQ(
      QByteArray::fromPercentEncoding(urls[0].path(QUrl::FullyEncoded).toLatin1()).toStdString(),
      fs::canonical(name).native());
  EXPECT_EQ(mime->formats(), QStringList{"text/uri-list"});
}

TEST(FileDrag, MissingFileFailsAndAReleasedButtonStartsNoDrag) {
  app();
  QWidget window;
  velk::testing::TempFolder dir;
  Result<bool> r = run_file_drag(&window, dir / "gone.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "드래그할 파일이 없습니다.");
  velk::testing::write_file(dir / "clip.mp4", "x");
  r = run_file_drag(&window, dir / "clip.mp4");  // no button is held here
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(drop_from_outside(nullptr));
  EXPECT_FALSE(drop_from_outside(&window));
}

}  // namespace
}  // namespace velk::desktop
