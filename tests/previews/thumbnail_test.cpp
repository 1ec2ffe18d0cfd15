// test-labels: tools
// Thumbnails of real files with the real ffprobe and a counting ffmpeg wrapper.
#include "previews/thumbnail.hpp"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/test_support.hpp"

namespace velk::previews {
namespace {

using testing::quote;
using testing::sh;

// The fixture pairs the real ffprobe with a counting ffmpeg wrapper and a cache folder that does
// not exist at first. Clips are made through the shell with the real ffmpeg, so making a source
// never counts as an extraction. A call count that stays the same therefore means that the picture
// came from the cache or that none was made.
class Thumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    VELK_REQUIRE_TOOL("ffmpeg");
    VELK_REQUIRE_TOOL("ffprobe");
    tools_.ffprobe = testing::which("ffprobe");
    tools_.ffmpeg = testing::ffmpeg_failing_at(dir_.path(), testing::which("ffmpeg"), 0, ":");
    cache_ = dir_ / "state" / "input-thumbnails";
  }

  fs::path clip(const fs::path& p, const std::string& size = "1280x720") {
    fs::create_directories(p.parent_path());
    // A fatal assertion needs a function returning void; this one returns the path, so a failed
    // encode is recorded and the test goes on.
    EXPECT_EQ(sh("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + size +
                 ":rate=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + quote(p)),
              0);
    return p;
  }

  std::vector<std::string> cache_names() const {
    std::vector<std::string> out;
    // Keeps the finished pictures alone. Tests compare this count with the full listing to detect
    // leftovers under other names.
    for (const auto& n : testing::names_if_present(cache_))
      if (n.ends_with(".jpg")) out.push_back(n);
    return out;
  }

  testing::TempFolder dir_;
  tools::ToolPaths tools_;
  fs::path cache_;
  CancelFlag cancel_;
};

// Width and height of a JPEG held in memory.
std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& bytes, const fs::path& scratch) {
  // The image is opened by path, so the bytes go through a scratch file. Callers place it outside
  // the cache folder to keep the entry counts right.
  testing::write_file(scratch, std::string(bytes.begin(), bytes.end()));
  auto in = OIIO::ImageInput::open(scratch.string());
  // A size of 0 by 0 matches no expected picture, so unreadable bytes fail the comparison instead
  // of crashing the test.
  if (!in) return {0, 0};
  const OIIO::ImageSpec header = in->spec_dimensions(0);
  return {header.width, header.height};
}

TEST_F(Thumbnails, UnchangedFileDecodesOnceAndATouchMakesANewEntry) {
  // The upper-case extension also checks that media files are recognised whatever the case of
  // their ending.
  const fs::path src = clip(dir_ / "clip.MOV");
  auto first = extract_thumbnail(tools_, src, cache_, cancel_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->summary, "1280×720 · 1.000초 · h264");
  ASSERT_TRUE(first->picture && first->media);
  // 1280x720 fits 320x180 exactly; a 4:3 source is height-bound below.
  EXPECT_EQ(jpeg_size(*first->picture, dir_ / "a.jpg"), std::make_pair(320, 180));

  auto again = extract_thumbnail(tools_, src, cache_, cancel_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->picture, first->picture);
  EXPECT_EQ(testing::ffmpeg_calls(dir_.path()), 1);
  EXPECT_EQ(cache_names().size(), 1u);

  // The new time lies in the past, so any difference in modification time has to count as a
  // change, not just a later one. The entry for the earlier time stays beside the new one.
  ASSERT_EQ(sh("touch -d '2001-02-03 04:05:06' " + quote(src)), 0);
  ASSERT_TRUE(extract_thumbnail(tools_, src, cache_, cancel_));
  EXPECT_EQ(testing::ffmpeg_calls(dir_.path()), 2);
  EXPECT_EQ(cache_names().size(), 2u);
  // No temporary is left behind.
  EXPECT_EQ(testing::names_in(cache_).size(), 2u);
}

TEST_F(Thumbnails, PictureFitsInsideTheBoxWithItsAspectKept) {
  const fs::path src = clip(dir_ / "tall.mp4", "400x600");
  auto got = extract_thumbnail(tools_, src, cache_, cancel_);
  ASSERT_TRUE(got && got->picture) << (got ? "" : got.error());
  // The smaller of 320/400 and 180/600 decides: 0.3 × 400 × 600 gives 120x180.
  EXPECT_EQ(jpeg_size(*got->picture, dir_ / "t.jpg"), std::make_pair(120, 180));
}

TEST_F(Thumbnails, FolderSearchIsSortedDepthFirstAndStopsAtTwoLevels) {
  VELK_REQUIRE_TOOL("oiiotool");
  const fs::path folder = dir_ / "shots";
  fs::create_directories(folder / "a");
  ASSERT_EQ(
      sh("oiiotool --pattern constant:color=1,0,0 64x32 3 -d uint8 -o " + quote(folder / "b.png")),
      0);
  ASSERT_EQ(sh("oiiotool --pattern constant:color=0,0,1 48x48 3 -d half -o " +
               quote(folder / "a" / "c.exr")),
            0);
  // "a" sorts before "b.png", and a folder is searched when its turn comes, so the picture inside
  // it wins over the one directly in the top folder.
  EXPECT_EQ(thumbnail_source_info(folder, 2), folder / "a" / "c.exr");
  auto got = extract_thumbnail(tools_, folder, cache_, cancel_);
  ASSERT_TRUE(got && got->picture) << (got ? "" : got.error());
  // The 48x48 source is enlarged to the height of the box, so small pictures are scaled up as well
  // as large ones down.
  EXPECT_EQ(jpeg_size(*got->picture, dir_ / "c.jpg"), std::make_pair(180, 180));

  // A link is never followed inside a folder.
  const fs::path linked = dir_ / "linked";
  fs::create_directories(linked);
  fs::create_symlink(folder / "b.png", linked / "x.png");
  EXPECT_EQ(thumbnail_source_info(linked, 2), std::nullopt);

  const fs::path deep = dir_ / "deep";
  fs::create_directories(deep / "1" / "2");
  // This picture is one folder deeper than the one found above, just beyond the search depth.
  fs::copy_file(folder / "b.png", deep / "1" / "2" / "b.png");
  auto none = extract_thumbnail(tools_, deep, cache_, cancel_);
  ASSERT_TRUE(none) << none.error();
  // A folder without a usable picture is a success with a general summary, and no picture or media
  // details.
  EXPECT_EQ(none->summary, "결과 폴더");
  EXPECT_FALSE(none->picture || none->media);
  // The single run is for the EXR file; the search that found nothing did not start ffmpeg.
  EXPECT_EQ(testing::ffmpeg_calls(dir_.path()), 1);
}

TEST_F(Thumbnails, FolderSearchLooksAtTheFirst2048ListedEntriesOnly) {
  const fs::path folder = dir_ / "many";
  fs::create_directories(folder);
  for (int i = 0; i < 2100; ++i) testing::write_file(folder / fmt::format("n{:04}.txt", i), "");
  EXPECT_EQ(thumbnail_source_info(folder, 2), std::nullopt);
  // One media file among them: found only when the listing gives it early.
  testing::write_file(folder / "z.png", "");
  std::vector<fs::path> listed;
  // Directory order is unspecified, so the test reads the listing itself to learn the file's
  // position. Indexes 0 to 2047 are within the limit, and the folder must not change between this
  // listing and the search.
  for (const auto& e : fs::directory_iterator(folder)) listed.push_back(e.path());
  const auto at = std::find(listed.begin(), listed.end(), folder / "z.png") - listed.begin();
  EXPECT_EQ(thumbnail_source_info(folder, 2).has_value(), at < 2048);
}

TEST_F(Thumbnails, NonMediaGivesItsSizeAndUnreadableMediaStillGetsAPicture) {
  testing::write_file(dir_ / "notes.txt", std::string(1234, 'x'));
  auto notes = extract_thumbnail(tools_, dir_ / "notes.txt", cache_, cancel_);
  ASSERT_TRUE(notes) << notes.error();
  EXPECT_EQ(notes->summary, "1234 bytes");
  EXPECT_FALSE(notes->picture || notes->media);

  // ffprobe refuses (it finds no video stream), ffmpeg still reads it.
  tools_.ffprobe = testing::write_script(dir_ / "fake-ffprobe", "exit 1\n");
  const fs::path src = clip(dir_ / "clip.mp4");
  auto got = extract_thumbnail(tools_, src, cache_, cancel_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->summary, fmt::format("{} bytes", fs::file_size(src)));
  EXPECT_TRUE(got->picture);
  EXPECT_FALSE(got->media);
}

TEST_F(Thumbnails, FailuresLeaveNoTemporaryAndOversizeEntriesStay) {
  const fs::path src = clip(dir_ / "clip.mp4");
  CancelFlag set;
  set.set();
  auto cancelled = extract_thumbnail(tools_, src, cache_, set);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "취소됨");
  EXPECT_EQ(extract_thumbnail(tools_, dir_ / "missing.mp4", cache_, cancel_).error(),
            platform::os_error_text(ENOENT));

  // What the tool writes to its error stream has to reach the caller's message, so that the cause
  // of a failure can be seen.
  tools_.ffmpeg = testing::write_script(dir_ / "bad-ffmpeg", "echo broken >&2\nexit 3\n");
  auto broken = extract_thumbnail(tools_, src, cache_, cancel_);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("broken"), std::string::npos) << broken.error();
  // A cancelled run, a missing source and a failed tool have gone before, and none may leave an
  // entry or a temporary file.
  EXPECT_TRUE(testing::names_in(cache_).empty());

  // An entry above 2 MiB is refused and kept.
  tools_.ffmpeg = testing::write_script(
      dir_ / "big-ffmpeg", "for a; do last=$a; done\nhead -c 2097153 /dev/zero > \"$last\"\n");
  EXPECT_EQ(extract_thumbnail(tools_, src, cache_, cancel_).error(), "썸네일 크기 오류");
  ASSERT_EQ(testing::names_in(cache_).size(), 1u);
  // The kept entry gives the same error when asked for again, so an oversized file is not accepted
  // on a later call either.
  EXPECT_EQ(extract_thumbnail(tools_, src, cache_, cancel_).error(), "썸네일 크기 오류");
}

TEST_F(Thumbnails, ConcurrentExtractionsOfOneFileAllSucceed) {
  const fs::path src = clip(dir_ / "clip.mp4");
  std::vector<std::thread> threads;
  // The slots exist before the threads start, so each thread writes to its own element and the
  // vector never moves. The initial error marks a slot that no thread has filled.
  std::vector<Result<ThumbnailInfo>> results(4, fail(std::string("not run")));
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = extract_thumbnail(tools_, src, cache_, cancel_); });
  // The results may be read only once all the threads have finished.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r && r->picture) << (r ? "" : r.error());
  // The four callers end up sharing one entry, with no temporary file left by those that finished
  // later.
  EXPECT_EQ(testing::names_in(cache_).size(), 1u);
}

}  // namespace
}  // namespace velk::previews
