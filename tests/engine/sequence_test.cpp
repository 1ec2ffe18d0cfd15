// test-labels: tools
#include "engine/sequence.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>

#include "base/json_writer.hpp"
#include "base/platform.hpp"
#include "engine/file_publish.hpp"
#include "engine/grid.hpp"
#include "engine/probe.hpp"
#include "queue/batch_runner.hpp"
#include "support/test_support.hpp"

namespace velk::sequence {
namespace {

using velk::testing::names_if_present;
using velk::testing::quote;
using velk::testing::read_lines;
using velk::testing::sh;
using velk::testing::TempFolder;
using velk::testing::write_file;

// Exercises work on numbered image sequences: finding one from a single file name, merging several
// chosen files into distinct sequences, writing the result as JSON, encoding it to video and
// extracting frames from a clip. Detection goes by file names, so its tests use empty files, while
// encoding and extraction run ffmpeg and ffprobe and ask for them first. The SequenceInfo that
// detection returns is what conversion takes, so the video tests detect first and then convert.
// Failure cases check the error text and, where output could appear, what is left on disk.
tools::ToolPaths real_tools() { return {"ffmpeg", "ffprobe"}; }

// Empty files are enough because detection matches names; the .exr and .mov files made here hold
// no picture data.
void touch(const fs::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) write_file(folder / name, "");
}

// `count` PNG frames of testsrc2 at `size`, numbered from `first`.
void make_png_sequence(const fs::path& folder, const std::string& name, std::uint32_t first,
                       int count, const std::string& size = "64x48") {
  // The name must hold an ffmpeg number pattern. With "shot.%04d.png", first 1001 and count 24
  // this writes shot.1001.png to shot.1024.png; -frames:v fixes the count, so the source's rate
  // does not matter.
  const std::string cmd = fmt::format(
      "ffmpeg -v error -y -f lavfi -i testsrc2=s={}:r=24 -frames:v {} -start_number {} {}", size,
      count, first, quote(folder / name));
  // A fatal assert returns only from the function it stands in, so the calling test goes on after
  // a failure here and relies on its own checks of the detected files.
  ASSERT_EQ(sh(cmd), 0) << cmd;
}

// All families share one folder, so each row also proves that similar neighbours are not drawn
// into its sequence.
TEST(DetectSequence, NamePartsAndMembers) {
  TempFolder dir;
  // shot.999.exr directly precedes 1000 but has three digits, so it stays out of the four-digit
  // run. SHOT.1001.EXR differs only in case and is a sequence of its own, which needs a file
  // system that tells case apart. 4294967296 is one more than a 32-bit frame number can hold.
  touch(
      dir.path(),
      {"shot.999.exr",       "shot.1000.exr",      "shot.1001.exr",         "shot.1002.exr",
       "shot.1003.exr",      "SHOT.1001.EXR",      "render_0001_v2.png",    "render_0002_v2.png",
       "A001_C002_0101.dpx", "A001_C002_0102.dpx", "plate_v3.exr",          "big.4294967295.exr",
       "big.4294967296.exr", "clip.mov",           "take2.v1.mov",          "take3.v1.mov",
       "shot1001a.b.exr",    "shot1002a.b.exr",    "shot_0001_베이스2.png", "shot_0002_베이스2.png",
       "abc0001_v2.png",     "abc0001_v3.png"});
  // The pattern is given without its folder. Padding is the number of digits in the name and the
  // width in the pattern, so "%04d" goes with 4 even for frame 1.
  struct Case {
    const char* input;
    const char* pattern;
    std::uint32_t first, last;
    std::size_t padding, count;
  };
  // The rows pin which run of digits is the frame number. In A001_C002_0101.dpx the last of three
  // runs is taken and reads as 101 with padding 4. In render_0001_v2.png the number before the
  // version wins over the 2. With take2.v1.mov the 1 is the frame number, so take3.v1.mov is not a
  // second member.
  const std::vector<Case> cases = {
      {"shot.1001.exr", "shot.%04d.exr", 1000, 1003, 4, 4},
      {"shot.1007.exr", "shot.%04d.exr", 1000, 1003, 4, 4},  // need not exist
      {"SHOT.1001.EXR", "SHOT.%04d.EXR", 1001, 1001, 4, 1},
      {"render_0001_v2.png", "render_%04d_v2.png", 1, 2, 4, 2},
      {"A001_C002_0101.dpx", "A001_C002_%04d.dpx", 101, 102, 4, 2},
      {"plate_v3.exr", "plate_v%01d.exr", 3, 3, 1, 1},
      {"big.4294967295.exr", "big.%010d.exr", 4294967295u, 4294967295u, 10, 1},
      {"take2.v1.mov", "take2.v%01d.mov", 1, 1, 1, 1},
      {"shot1001a.b.exr", "shot%04da.b.exr", 1001, 1002, 4, 2},
      // A Hangul letter after the underscore counts as a letter.
      {"shot_0001_베이스2.png", "shot_%04d_베이스2.png", 1, 2, 4, 2},
      // The digits before "_v" do not start the stem or follow "." or "_".
      {"abc0001_v2.png", "abc0001_v%01d.png", 2, 3, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = detect_sequence(dir / c.input);
    // Guards the dereferences below. A fatal assert ends the whole test, so the rows after a
    // failing one do not run.
    ASSERT_TRUE(r) << r.error();
    // The pattern keeps the folder of the input path in front.
    EXPECT_EQ(r->pattern, dir / c.pattern);
    EXPECT_EQ(r->first, c.first);
    EXPECT_EQ(r->last, c.last);
    EXPECT_EQ(r->padding, c.padding);
    // Fatal because front() on an empty vector is undefined.
    ASSERT_EQ(r->files.size(), c.count);
    EXPECT_EQ(r->files.front().parent_path(), dir.path());
    // With equal padding, order by text is also order by frame number.
    EXPECT_TRUE(std::is_sorted(r->files.begin(), r->files.end()));
  }
  // The loop checks only counts and order, so the ends of the shot run are checked by name here:
  // it starts at 1000, not 999.
  auto shots = detect_sequence(dir / "shot.1001.exr");
  ASSERT_TRUE(shots);
  EXPECT_EQ(shots->files.front(), dir / "shot.1000.exr");
  EXPECT_EQ(shots->files.back(), dir / "shot.1003.exr");
}

TEST(DetectSequence, Failures) {
  TempFolder dir;
  touch(dir.path(), {"clip.mov", "notes.txt"});
  struct Case {
    fs::path input;
    std::string error;
  };
  // "/" and ".." give no usable file name. "shot1001" has no dot and the dot of ".1001" only
  // begins the stem, so neither has an extension. A bad byte before the number is a bad name, one
  // after the last dot a bad extension. The last three rows have good names and fail on the
  // folder: no matching file, no folder, or a plain file in the folder's place.
  const std::vector<Case> cases = {
      {"/", std::string(sequence_text::kBadName)},
      {dir / "..", std::string(sequence_text::kBadName)},
      {dir / std::string("bad\xff.0001.exr"), std::string(sequence_text::kBadName)},
      {dir / "shot1001", std::string(sequence_text::kBadExtension)},
      {dir / ".1001", std::string(sequence_text::kBadExtension)},
      {dir / std::string("shot.1001.ex\xfe"), std::string(sequence_text::kBadExtension)},
      {dir / "clip.mov", std::string(sequence_text::kNoFrameNumber)},
      {dir / "shot.1001.exr", std::string(sequence_text::kEmpty)},
      {dir / "absent" / "shot.1001.exr", platform::os_error_text(ENOENT)},
      {dir / "notes.txt" / "shot.1001.exr", platform::os_error_text(ENOTDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.string());
    auto r = detect_sequence(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(DetectSequence, CompleteRangesOnly) {
  TempFolder dir;
  touch(dir.path(), {"gap.1001.png", "gap.1002.png", "gap.1004.png", "one.0042.png"});
  // The range 1001 to 1004 would need four files and only three exist, so the gap is an error
  // here; 1003 is the missing one.
  auto gap = detect_complete_sequence(dir / "gap.1001.png");
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), sequence_text::kMissingFrames);
  // A single file is a complete range from 42 to 42.
  auto single = detect_complete_sequence(dir / "one.0042.png");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->files.size(), 1u);
}

TEST(DetectSequence, BareNameIsLookedUpInTheCurrentFolder) {
  TempFolder dir;
  touch(dir.path(), {"f.0001.png", "f.0002.png"});
  // The current folder belongs to the whole process, so it is saved here and put back right after
  // the call.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto r = detect_sequence("f.0001.png");
  // Restored before the first assert; a fatal failure would otherwise return early and leave later
  // tests in a temporary folder.
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error();
  // A bare name gives bare results: no folder is put in front of the pattern or the files.
  EXPECT_EQ(r->pattern, "f.%04d.png");
  EXPECT_EQ(r->files, (std::vector<fs::path>{"f.0001.png", "f.0002.png"}));
}

TEST(CollectSequences, DistinctSequencesInInputOrder) {
  TempFolder dir;
  touch(dir.path(),
        {"a.0001.png", "a.0002.png", "b.0010.exr", "b.0011.exr", "gap.1.png", "gap.3.png"});
  // Four picks from two sequences. The result follows the first mention, so b comes before a
  // although a sorts first. The "." in the third path is another spelling of the same folder and
  // must not start a second b sequence.
  const std::vector<fs::path> chosen = {dir / "b.0011.exr", dir / "a.0002.png",
                                        dir / "." / "b.0010.exr", dir / "a.0001.png"};
  auto r = collect_sequences(chosen);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].pattern.filename(), "b.%04d.exr");
  EXPECT_EQ((*r)[1].pattern.filename(), "a.%04d.png");

  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    std::string error;
  };
  // a.0009.png fits the pattern of the existing a files but does not exist, and here that fails
  // the whole call, whereas detect_sequence accepts a name that need not exist. The gap row has
  // frames 1 and 3 without 2.
  const std::vector<Case> cases = {
      {"empty", {}, std::string(sequence_text::kNoInputs)},
      {"missing path", {dir / "a.0001.png", dir / "a.0009.png"}, platform::os_error_text(ENOENT)},
      {"gap", {dir / "gap.1.png"}, std::string(sequence_text::kMissingFrames)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = collect_sequences(c.paths);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
  }
}

// A file reached through a linked folder, or a member that is itself a link,
// is the file it leads to: it is covered by the sequence already found.
TEST(CollectSequences, LinksLeadToTheFilesTheyName) {
  TempFolder dir;
  fs::create_directories(dir / "shots");
  fs::create_directories(dir / "other");
  touch(dir / "shots", {"a.0001.png", "a.0002.png"});
  touch(dir / "other", {"z.0007.png"});
  // Makes shots/a.0002.png and linked/a.0002.png two paths to one file.
  fs::create_directory_symlink(dir / "shots", dir / "linked");
  // The link extends the shots run to three frames, while its target is named like frame 7 of
  // another sequence. Both cases below therefore expect three files.
  fs::create_symlink(dir / "other" / "z.0007.png", dir / "shots" / "a.0003.png");

  struct Case {
    const char* name;
    std::vector<fs::path> paths;
  };
  // Compared by path text alone, each case would give two sequences, one for each folder. The
  // first path of each row lies in shots, so the sequence is found there and the second path is
  // already covered.
  const std::vector<Case> cases = {
      {"through a linked folder", {dir / "shots" / "a.0001.png", dir / "linked" / "a.0002.png"}},
      {"a linked member's target", {dir / "shots" / "a.0002.png", dir / "other" / "z.0007.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = collect_sequences(c.paths);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().files.size(), 3u);
  }
}

TEST(SequenceJson, KeysInByteOrderAndUnicodePathsOnly) {
  // The fields are filled in the order pattern, files, first, last, padding, while the expected
  // text has its keys sorted. None of these paths is created by the test.
  SequenceInfo info{"/s/shot.%04d.exr", {"/s/shot.1001.exr", "/s/shot.1002.exr"}, 1001, 1002, 4};
  auto j = sequence_info_to_json(info);
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->dump(),
            R"({"files":["/s/shot.1001.exr","/s/shot.1002.exr"],"first":1001,"last":1002,)"
            R"("padding":4,"pattern":"/s/shot.%04d.exr"})");

  // Only one file path is made invalid while the pattern stays good, so the error must come from
  // the list of files.
  info.files[1] = std::string("/s/\xff.1002.exr");
  auto bad_file = sequence_info_to_json(info);
  ASSERT_FALSE(bad_file);
  EXPECT_EQ(bad_file.error(), json_writer::kInvalidUtf8Path);
  // Drops the bad file first, so that the bad pattern set next is the only possible cause of
  // failure.
  info.files.pop_back();
  info.pattern = std::string("/\xfe/x.%04d.exr");
  EXPECT_FALSE(sequence_info_to_json(info));
}

TEST(SequenceToVideo, TwentyFourFramesMakeOneSecond) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  // 24 frames played at 24 frames a second last exactly one second, which is the length checked
  // below.
  make_png_sequence(dir.path(), "shot.%04d.png", 1001, 24);
  auto info = detect_complete_sequence(dir / "shot.1001.png");
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->files.size(), 24u);

  const fs::path out = dir / "out" / "shot.mp4";
  // The folder of the output must exist before the call; a missing one is refused, as
  // BadInputsLeaveNothing shows.
  fs::create_directory(dir / "out");
  EncodeSettings settings;
  // Turns the frame number overlay on, so this run also covers drawing on the picture; the size
  // must still be 64 by 48.
  settings.burn_in.frame_number = true;
  auto r = convert_sequence_to_video(real_tools(), *info, 24.0, out, settings, CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  auto probed = probe_media_uncancellable("ffprobe", out);
  ASSERT_TRUE(probed) << probed.error();
  // One frame at 24 fps lasts about 0.042 seconds, so this tolerance allows for a single frame of
  // rounding in the container but not for two.
  EXPECT_NEAR(probed->duration, 1.0, 0.05);
  EXPECT_NEAR(probed->fps, 24.0, 0.01);
  EXPECT_EQ(probed->width, 64u);
  EXPECT_EQ(probed->height, 48u);
  // The exact list also proves that no temporary file stays beside the result.
  EXPECT_EQ(names_if_present(dir / "out"), std::vector<std::string>{"shot.mp4"});

  // A second run into the same name refuses and keeps the first result.
  const auto size = fs::file_size(out);
  auto again =
      convert_sequence_to_video(real_tools(), *info, 24.0, out, settings, CancelFlag(), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), pipeline::conversion_text::kOutputExists);
  EXPECT_EQ(fs::file_size(out), size);
}

// ffmpeg reads the whole input path as a pattern, so a "%" in the folder or
// the name must still reach the right files. "50% done" makes the whole path
// an invalid pattern; a plain folder leaves "a%d_" a valid one, which the
// measuring ffprobe once took for a pattern and found no file.
TEST(SequenceToVideo, PercentInFolderAndName) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  for (const char* folder_name : {"50% done", "plain"}) {
    SCOPED_TRACE(folder_name);
    TempFolder dir;
    const fs::path folder = dir / folder_name;
    fs::create_directory(folder);
    // ffmpeg would write a "%d" name as a pattern too, so the frames are copies.
    ASSERT_EQ(sh(fmt::format("ffmpeg -v error -f lavfi -i color=c=red:s=32x32 -frames:v 1 {}",
                             quote(dir / "red.png"))),
              0);
    // Gives a%d_01.png to a%d_06.png. The formatter replaces only the braces and leaves the "%d"
    // as plain text.
    for (int i = 1; i <= 6; ++i) {
      fs::copy_file(dir / "red.png", folder / fmt::format("a%d_{:02}.png", i));
    }
    auto info = detect_complete_sequence(folder / "a%d_01.png");
    ASSERT_TRUE(info) << info.error();
    // The literal "%d" stays in the pattern beside the real "%02d", so the pattern text alone does
    // not tell which of them is the frame number.
    EXPECT_EQ(info->pattern.filename(), "a%d_%02d.png");
    auto r =
        convert_sequence_to_video(real_tools(), *info, 6.0, dir / "p.mp4", {}, CancelFlag(), {});
    ASSERT_TRUE(r) << r.error();
    auto probed = probe_media_uncancellable("ffprobe", dir / "p.mp4");
    ASSERT_TRUE(probed) << probed.error();
    // Six frames at 6 fps last one second. One frame is about 0.167 seconds, well above the
    // tolerance, so a lost frame would be noticed.
    EXPECT_NEAR(probed->duration, 1.0, 0.05);
    EXPECT_EQ(probed->width, 32u);
  }
}

TEST(SequenceToVideo, BadInputsLeaveNothing) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  make_png_sequence(dir.path(), "ok.%04d.png", 1, 4);
  // The name is a good sequence name and only the content is wrong, so detection succeeds and the
  // failure comes later, when the frame is measured.
  write_file(dir / "text.0001.png", "this is not a picture either");
  const fs::path out_dir = dir / "out";
  fs::create_directory(out_dir);

  auto ok_seq = detect_complete_sequence(dir / "ok.0001.png");
  ASSERT_TRUE(ok_seq);
  // The sequence is valid throughout, so the rate alone causes the error. Infinity is in the list
  // because it is a valid double that passes a plain test for being positive.
  for (double fps : {0.0, -1.0, 240.5, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(fps);
    auto r = convert_sequence_to_video(real_tools(), *ok_seq, fps, out_dir / "a.mp4", {},
                                       CancelFlag(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sequence_text::kBadInputOrFps);
  }
  // A default SequenceInfo has no files. The rate is valid here, so the empty sequence causes the
  // error, which it shares with a bad rate.
  auto empty = convert_sequence_to_video(real_tools(), SequenceInfo{}, 24.0, out_dir / "a.mp4", {},
                                         CancelFlag(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), sequence_text::kBadInputOrFps);

  // The job checks apply: a GIF codec wants a .gif output.
  EncodeSettings gif;
  gif.codec = Codec::Gif;
  auto wrong_ext = convert_sequence_to_video(real_tools(), *ok_seq, 24.0, out_dir / "a.mp4", gif,
                                             CancelFlag(), {});
  ASSERT_FALSE(wrong_ext);
  EXPECT_EQ(wrong_ext.error(), "선택한 형식의 확장자는 .gif 입니다.");

  // A first frame that is no picture cannot be measured.
  auto text_seq = detect_complete_sequence(dir / "text.0001.png");
  ASSERT_TRUE(text_seq);
  auto unmeasured = convert_sequence_to_video(real_tools(), *text_seq, 24.0, out_dir / "t.mp4", {},
                                              CancelFlag(), {});
  ASSERT_FALSE(unmeasured);
  EXPECT_EQ(unmeasured.error(), sequence_text::kBadImageWidth);

  // An output folder that does not exist.
  auto no_folder = convert_sequence_to_video(real_tools(), *ok_seq, 24.0, dir / "nope" / "a.mp4",
                                             {}, CancelFlag(), {});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), pipeline::conversion_text::kOutputFolderMissing);
  // Checked last so that it covers each refused call above that aimed at this folder.
  EXPECT_TRUE(names_if_present(out_dir).empty()) << "no output or .velk-render- file may stay";
}

TEST(SequenceToVideo, MixedFrameSizesTakeTheFirstFramesSize) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  make_png_sequence(dir.path(), "mix.%04d.png", 1, 12, "64x48");
  // Starts at 13, right after the first batch's 12 frames, so both sizes form one unbroken run
  // from 1 to 24.
  make_png_sequence(dir.path(), "mix.%04d.png", 13, 12, "128x96");
  auto info = detect_complete_sequence(dir / "mix.0001.png");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->files.size(), 24u);
  const fs::path out = dir / "mix.mp4";
  // ffmpeg brings the later frames to the measured size of the first.
  auto r = convert_sequence_to_video(real_tools(), *info, 24.0, out, {}, CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  auto probed = probe_media_uncancellable("ffprobe", out);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(probed->width, 64u);
  EXPECT_EQ(probed->height, 48u);
  // A full second shows that the larger frames were scaled and kept; without those 12 the video
  // would last half a second.
  EXPECT_NEAR(probed->duration, 1.0, 0.05);
}

// The job queue's runner as the command line wires it in.
Result<fs::path> queue_runner(std::span<const fs::path> inputs, const fs::path& output_folder,
                              std::string_view extension, std::uint32_t workers,
                              std::uint32_t retries, CancelFlag cancel,
                              const ProgressSender& progress, const SequenceJobFn& job) {
  // Hands its arguments on unchanged, so the test below goes through the real queue. The cancel
  // flag is this function's own copy and can be moved on.
  return batch::run_batch(inputs, output_folder, extension, workers, retries, std::move(cancel),
                          progress, job);
}

TEST(SequencesToVideos, EachSequenceBecomesOneQueuedVideo) {
  VELK_REQUIRE_TOOL("ffmpeg");
  VELK_REQUIRE_TOOL("ffprobe");
  TempFolder dir;
  make_png_sequence(dir.path(), "a.%04d.png", 1, 12);
  make_png_sequence(dir.path(), "b_%03d_beauty.png", 5, 24);
  // Three picks from two sequences, b first. The outputs are numbered in that order and named
  // after the first frame of each sequence, not the picked one: b_010 gives 001_b_005_beauty.mp4
  // and a.0003 gives 002_a.0001.mp4.
  const std::vector<fs::path> chosen = {dir / "b_010_beauty.png", dir / "a.0003.png",
                                        dir / "b_005_beauty.png"};
  const fs::path out = dir / "videos";
  // The output folder does not exist yet and is created by the call.
  auto r = convert_sequences_to_videos(real_tools(), chosen, 24.0, out, EncodeSettings(), 2, 0,
                                       CancelFlag(), {}, queue_runner);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  EXPECT_EQ(
      names_if_present(out),
      (std::vector<std::string>{"001_b_005_beauty.mp4", "002_a.0001.mp4", "batch-report.json"}));
  // The two sequences differ in length on purpose: 24 frames last 1.0 second and 12 frames 0.5, so
  // videos written under each other's name would be noticed.
  auto b = probe_media_uncancellable("ffprobe", out / "001_b_005_beauty.mp4");
  ASSERT_TRUE(b) << b.error();
  EXPECT_NEAR(b->duration, 1.0, 0.05);
  auto a = probe_media_uncancellable("ffprobe", out / "002_a.0001.mp4");
  ASSERT_TRUE(a) << a.error();
  EXPECT_NEAR(a->duration, 0.5, 0.05);

  // A gap is refused before the queue creates anything.
  fs::remove(dir / "a.0006.png");
  auto gap = convert_sequences_to_videos(real_tools(), std::vector<fs::path>{dir / "a.0001.png"},
                                         24.0, dir / "more", EncodeSettings(), 2, 0, CancelFlag(),
                                         {}, queue_runner);
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error(), sequence_text::kMissingFrames);
  EXPECT_FALSE(fs::exists(dir / "more"));
}

// A wrapper around the real ffmpeg that keeps its argument list, one
// argument a line.
fs::path recording_ffmpeg(const fs::path& folder, const std::string& then = "exec ffmpeg \"$@\"") {
  return velk::testing::write_recording_script(folder / "ffmpeg-rec", folder / "args.log",
                                               then + "\n");
}

// Gives each extraction test a short clip of its own and its probed description. The clip is 160
// by 120 with 24 frames a second for half a second, so 12 frames.
class ExtractFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the tools the fixture leaves media_ at its default, so a test must ask for its tool
    // before it uses the clip.
    if (!velk::testing::have_tool("ffmpeg") || !velk::testing::have_tool("ffprobe")) return;
    const fs::path clip = dir_ / "clip.mp4";
    ASSERT_EQ(sh("ffmpeg -v error -y -f lavfi -i testsrc2=s=160x120:r=24:d=0.5 -pix_fmt yuv420p " +
                 quote(clip)),
              0);
    auto probed = probe_media_uncancellable("ffprobe", clip);
    // A fatal failure in SetUp keeps googletest from running the test body, so no test works with
    // an unprobed clip.
    ASSERT_TRUE(probed) << probed.error();
    media_ = *probed;
  }
  TempFolder dir_;
  MediaInfo media_;
};

TEST_F(ExtractFrames, NumberedFromTheStartFrame) {
  VELK_REQUIRE_TOOL("ffmpeg");
  const fs::path out = dir_ / "frames";
  auto r = extract_video_frames(real_tools(), media_, out, ImageFormat::Png, 1001, FrameSettings(),
                                CancelFlag(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  const std::vector<std::string> names = names_if_present(out);
  // Twelve frames numbered from 1001 end at 1012, padded to six digits whatever the start number.
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "frame.001001.png");
  EXPECT_EQ(names.back(), "frame.001012.png");
  // Extracted names must be readable by detection, so that the frames can be turned back into a
  // video.
  auto seq = detect_complete_sequence(out / names.front());
  ASSERT_TRUE(seq) << seq.error();
  EXPECT_EQ(seq->pattern.filename(), "frame.%06d.png");
  // Lists the parent folder to show that nothing is left beside the finished output folder.
  EXPECT_EQ(names_if_present(dir_.path()), (std::vector<std::string>{"clip.mp4", "frames"}));
}

TEST_F(ExtractFrames, FormatArgumentsAndScaling) {
  VELK_REQUIRE_TOOL("ffmpeg");
  const fs::path ffmpeg = recording_ffmpeg(dir_.path());
  struct Case {
    const char* name;
    ImageFormat format;
    std::uint8_t quality;
    std::vector<std::string> expected;
    const char* first_file;
  };
  // JPEG quality runs against ffmpeg's scale, where a lower number is better: 100 maps to 2, 1
  // maps to 31 and 50 lands near the middle at 17. The png and exr rows expect a pixel format or a
  // codec in the same place.
  const std::vector<Case> cases = {
      {"jpeg 90", ImageFormat::Jpeg, 90, {"-q:v", "5"}, "frame.000007.jpg"},
      {"jpeg 100", ImageFormat::Jpeg, 100, {"-q:v", "2"}, "frame.000007.jpg"},
      {"jpeg 50", ImageFormat::Jpeg, 50, {"-q:v", "17"}, "frame.000007.jpg"},
      {"jpeg 1", ImageFormat::Jpeg, 1, {"-q:v", "31"}, "frame.000007.jpg"},
      {"png", ImageFormat::Png, 90, {"-pix_fmt", "rgba"}, "frame.000007.png"},
      {"exr", ImageFormat::Exr, 90, {"-c:v", "exr"}, "frame.000007.exr"},
  };
  // Gives each case a fresh output folder, because an existing one is refused.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSettings settings;
    settings.jpeg_quality = c.quality;
    // Half the clip's width of 160. The height of -2 in the expected filter lets ffmpeg keep the
    // aspect ratio and round to an even number, here 60.
    settings.width = 80;
    const fs::path out = dir_ / fmt::format("out{}", n++);
    auto r = extract_video_frames({ffmpeg, "ffprobe"}, media_, out, c.format, 7, settings,
                                  CancelFlag(), {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::exists(out / c.first_file));
    const std::vector<std::string> args = read_lines(dir_ / "args.log");
    // The fixed start of the command, compared in order. ffmpeg applies an option to the file that
    // follows it, so -start_number after the input numbers the output frames. The passthrough mode
    // keeps frames from being duplicated or dropped to hold a rate.
    const std::vector<std::string> head = {
        "-hide_banner",  "-nostdin", "-v",        "warning",
        "-progress",     "pipe:1",   "-i",        media_.path.string(),
        "-map",          "0:v:0",    "-fps_mode", "passthrough",
        "-start_number", "7"};
    // At least five more arguments follow: two for the format, -vf, its filter and the output
    // path. The check also guards the comparison and the indexing below against reading past the
    // end.
    ASSERT_GE(args.size(), head.size() + 5);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), args.begin()));
    EXPECT_EQ(args[head.size()], c.expected[0]);
    EXPECT_EQ(args[head.size() + 1], c.expected[1]);
    EXPECT_EQ(args[head.size() + 2], "-vf");
    EXPECT_EQ(args[head.size() + 3], "scale=80:-2:flags=lanczos");
    // Finding the prefix at position 0 makes this a "starts with" test. Only the file name is
    // compared; the folder that ffmpeg writes into is left open.
    EXPECT_EQ(fs::path(args.back()).filename().string().rfind("frame.%06d.", 0), 0u);
    // ffmpeg must never be told to overwrite existing files.
    EXPECT_EQ(std::count(args.begin(), args.end(), "-y"), 0);
    EXPECT_EQ(std::count(args.begin(), args.end(), "-nostats"), 0);
  }
}

TEST_F(ExtractFrames, RefusalsLeaveNothing) {
  VELK_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    FrameSettings settings;
  };
  // Each case starts from default settings and spoils one field, so the refusal can be traced to
  // that field.
  std::vector<Case> cases(6);
  cases[0] = {"jpeg quality 0", {}};
  cases[0].settings.jpeg_quality = 0;
  cases[1] = {"jpeg quality 101", {}};
  cases[1].settings.jpeg_quality = 101;
  cases[2] = {"odd width", {}};
  cases[2].settings.width = 81;
  cases[3] = {"height too large", {}};
  // An even number, so it is refused for its size and not for being odd like the width above.
  cases[3].settings.burn_in.height = 16386;
  cases[4] = {"fps zero", {}};
  cases[4].settings.burn_in.fps = 0;
  cases[5] = {"fps above 240", {}};
  cases[5].settings.burn_in.fps = 241;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The format is PNG, so a bad JPEG quality is refused even where it would not be used.
    auto r = extract_video_frames(real_tools(), media_, dir_ / "out", ImageFormat::Png, 1,
                                  c.settings, CancelFlag(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sequence_text::kBadFrameSettings);
  }

  // An existing output folder fails in the staging step and creates nothing.
  fs::create_directory(dir_ / "taken");
  auto taken = extract_video_frames(real_tools(), media_, dir_ / "taken", ImageFormat::Png, 1,
                                    FrameSettings(), CancelFlag(), {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), publish_text::kOutputFolderExists);
  // The folder was there before the call, so it must still exist and still be empty.
  EXPECT_TRUE(names_if_present(dir_ / "taken").empty());

  // A tool that succeeds without writing a frame.
  const fs::path silent = recording_ffmpeg(dir_.path(), "exit 0");
  auto none = extract_video_frames({silent, "ffprobe"}, media_, dir_ / "none", ImageFormat::Png, 1,
                                   FrameSettings(), CancelFlag(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), sequence_text::kNoFrames);

  // Cancelled on the first progress line.
  CancelFlag cancel;
  auto [tx, rx] = make_progress_channel();
  // Copies of the flag share one state, so setting the watcher's copy stops the extraction. The
  // receiver is captured by reference and must outlive the thread, which the join below ensures.
  std::thread watcher([&rx, cancel] {
    // The loop ends when recv returns nothing, which happens once the channel has no sender left.
    while (auto e = rx.recv()) {
      if (std::holds_alternative<event::Progress>(*e)) cancel.set();
    }
  });
  auto stopped = extract_video_frames(real_tools(), media_, dir_ / "stopped", ImageFormat::Exr, 1,
                                      FrameSettings(), cancel, tx);
  // Drops the sender held here. Without this the watcher would go on waiting for events and the
  // join would never return.
  tx = ProgressSender();
  watcher.join();
  // The clip is short, so the extraction may finish before the flag takes effect. Both outcomes
  // are accepted, but a failure must be the cancellation.
  if (!stopped) {
    EXPECT_EQ(stopped.error(), process_text::kCancelled);
  }

  // Runs after all the attempts, so it covers leftovers from each of them.
  for (const std::string& name : names_if_present(dir_.path())) {
    EXPECT_EQ(name.find(".velk-stage-"), std::string::npos) << name;
    EXPECT_NE(name, "none");
  }
  // The output folder exists exactly when the call succeeded; a cancelled run must not publish
  // part of its frames.
  EXPECT_EQ(fs::exists(dir_ / "stopped"), stopped.has_value());
}

}  // namespace
}  // namespace velk::sequence
