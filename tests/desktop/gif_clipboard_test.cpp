// test-labels: gui tools
// The GIF result on the system clipboard. On a real X display (a private
// Xvfb) another program pastes the file's URL and the GIF's own bytes; a
// file that is no GIF is refused with the engine's text and changes nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "desktop/fonts.hpp"
#include "desktop/qt_runner.hpp"
#include "engine/file_actions.hpp"
#include "support/test_support.hpp"
#include "support/x_display.hpp"

namespace velk::desktop {
namespace {

namespace fs = std::filesystem;
using velk::testing::kPatienceMs;

TEST(GifClipboard, AnotherProgramPastesTheFilesUrlAndItsGifBytes) {
  VELK_REQUIRE_TOOL("Xvfb");
  VELK_REQUIRE_TOOL("ffmpeg");
  ASSERT_TRUE(velk::testing::x_server().problem.empty()) << velk::testing::x_server().problem;
  velk::testing::x_app();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  velk::testing::TempFolder dir;
  const fs::path gif = dir / "clip 0420.gif";
  ASSERT_EQ(velk::testing::sh("ffmpeg -v error -nostdin -y -f lavfi -i "
                              "testsrc2=size=160x90:rate=10:d=0.5 " +
                              velk::testing::quote(gif)),
            0);
  const std::string bytes = velk::testing::read_file(gif);

  // A refused file leaves the clipboard as it was.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  velk::testing::write_file(dir / "fake.gif", "PNG not a gif");
  Result<void> refused = copy_gif_to_system_clipboard(dir / "fake.gif");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), file_actions_text::kGifInvalid);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

  Result<void> copied = copy_gif_to_system_clipboard(gif);
  ASSERT_TRUE(copied) << copied.error();
  const fs::path log = dir / "pasted.txt";
  const pid_t reader =
      velk::testing::spawn({fs::path(VELK_BINARY_DIR) / "clipboard_reader_helper", log.string()});
  ASSERT_GT(reader, 0);
  // This process serves the clipboard while the other one reads it.
  const bool done = QTest::qWaitFor(
      [&] {
        const auto lines = velk::testing::read_lines(log);
        return !lines.empty() && lines.back() == "done";
      },
      kPatienceMs);
  ::kill(reader, SIGTERM);
  ::waitpid(reader, nullptr, 0);
  ASSERT_TRUE(done) << "the reader never finished";
  const std::vector<std::string> expected = {
      "uri " + QUrl::fromLocalFile(QString::fromStdString(gif.string())).toEncoded().toStdString(),
      "gif " + std::to_string(bytes.size()) + " GIF89a", "done"};
  EXPECT_EQ(velk::testing::read_lines(log), expected);
}

}  // namespace
}  // namespace velk::desktop
