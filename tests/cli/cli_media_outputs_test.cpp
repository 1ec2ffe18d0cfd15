/*
 * Checks where command results go and what they are called. The folder tests go from the lookups,
 * which touch nothing on disk, to cli_output_folder, which also makes the parent folder of the
 * path it returns. The naming test feeds staged file names to cli_result_names and compares the
 * names to publish.
 */
#include "cli/cli_media_outputs.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/cli_results.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using velk::testing::parsed;
using velk::testing::ScopedCwd;
using velk::testing::TempFolder;
using velk::testing::tree;
using velk::testing::write_file;

// ---------------------------------------------------------------------------
// Output folders.

TEST(CliOutputFolders, DefaultFolderTable) {
  struct Case {
    std::vector<std::string> args;
    std::string folder;  // beside the input
  };
  // Nothing is created under /shots, so the folder has to follow from the arguments alone. For
  // mov-to-aces the stem loses its trailing underscore, so shot_010_ does not give a double one,
  // and just the last extension, so take.v2.mov keeps take.v2. A slash in a plane name becomes an
  // underscore, which keeps the result one folder deep. --extract-all wins over --plane, and with
  // neither the name ends in C.
  const std::vector<Case> cases = {
      {{"grid", "--input", "/shots/a.mov"}, "Grid_Output"},
      {{"convert", "--input", "/shots/a.mov"}, "Halvorix_Converted"},
      {{"scenes", "--input", "/shots/a.mov"}, "Halvorix_Converted"},
      {{"convert", "--type", "aces-to-png", "--input", "/shots/a.exr"}, "Halvorix_Converted_ACES"},
      {{"convert", "--type", "mov-to-aces", "--input", "/shots/shot_010_.mov"},
       "shot_010_ACEScg_EXR"},
      {{"convert", "--type", "mov-to-aces", "--input", "/shots/take.v2.mov"}, "take.v2_ACEScg_EXR"},
      {{"convert", "--type", "mov-to-aces", "--input", "/shots/.mov"}, ".mov_ACEScg_EXR"},
      {{"convert", "--type", "exr-extract", "--input", "/shots/a.exr", "--plane", "diffuse/albedo"},
       "EXR_Extracted_diffuse_albedo"},
      {{"convert", "--type", "exr-extract", "--input", "/shots/a.exr"}, "EXR_Extracted_C"},
      {{"convert", "--type", "exr-extract", "--input", "/shots/a.exr", "--plane", "x",
        "--extract-all"},
       "EXR_Extracted_All"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto dir = cli_default_output_dir(parsed(c.args));
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path("/shots") / c.folder);
  }
  auto no_input = cli_default_output_dir(parsed({"grid"}));
  ASSERT_FALSE(no_input);
  EXPECT_EQ(no_input.error(), "--input이 필요합니다.");
  // The root has no folder above it to hold the output, which is reported differently from a
  // missing --input.
  auto root_input = cli_default_output_dir(parsed({"convert", "--input", "/"}));
  ASSERT_FALSE(root_input);
  EXPECT_EQ(root_input.error(), "입력 상위 폴더가 없습니다.");
}

TEST(CliOutputFolders, NamedPathsAndExactOutput) {
  TempFolder root;
  // Downloads and the relative --output below are expected under the working directory, so it must
  // be moved into the temporary folder before those calls.
  ScopedCwd cwd(root.path());
  // This file is not created at any point: choosing an output place does not need the input to
  // exist.
  const fs::path input = root / "shots" / "plate.mov";

  auto download = cli_default_output_dir(parsed({"download", "--url", "x"}));
  ASSERT_TRUE(download);
  EXPECT_EQ(*download, root / "Downloads");

  // Nothing is created by the folder lookups.
  auto lookup = cli_out_dir_option(parsed({"convert", "--input", input.string()}));
  ASSERT_TRUE(lookup);
  EXPECT_TRUE(tree(root.path()).empty());

  // Unlike the lookups above, this call makes folders, here both shots and Halvorix_Converted. The
  // file itself is left for the caller to write.
  auto named =
      cli_output_folder(parsed({"convert", "--input", input.string()}), "converted", "mp4");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->parent_path(), root / "shots" / "Halvorix_Converted");
  EXPECT_TRUE(std::regex_match(named->filename().string(), std::regex("converted_[0-9]+\\.mp4")));
  EXPECT_TRUE(fs::is_directory(named->parent_path()));
  EXPECT_FALSE(fs::exists(*named));

  // Without an extension the name ends after its number, as suits a folder of results.
  auto grid =
      cli_output_folder(parsed({"grid", "--input", input.string()}), "Grid_Output", std::nullopt);
  ASSERT_TRUE(grid);
  EXPECT_TRUE(std::regex_match(grid->filename().string(), std::regex("Grid_Output_[0-9]+")));

  // An explicit --output replaces the default folder, the base name and the extension. The
  // relative path comes back absolute, and its parent folder is made.
  auto exact = cli_output_folder(parsed({"convert", "--input", "x", "--output", "out/clip.mp4"}),
                                 "converted", "mp4");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, root / "out" / "clip.mp4");
  EXPECT_TRUE(fs::is_directory(root / "out"));

  auto at_root =
      cli_output_folder(parsed({"convert", "--input", "x", "--output", "/"}), "converted", "mp4");
  ASSERT_FALSE(at_root);
  EXPECT_EQ(at_root.error(), "출력 상위 폴더가 없습니다.");
}

// ---------------------------------------------------------------------------
// Names of staged results.

TEST(CliResultNames, Table) {
  CliInvocation convert = parsed({"convert", "--input", "x"});
  CliInvocation grid = parsed({"grid", "--input", "x"});
  CliInvocation grid_3x2 = parsed({"grid", "--input", "x", "--cols", "3", "--rows", "2"});
  struct Case {
    // Points to one of the three invocations above, so they must outlive the table.
    const CliInvocation* inv;
    std::string type;
    std::string stem;
    std::string staged;
    std::string expected;
  };
  const std::string stamp = "2025-03-01T09-15-42-000Z";
  // The number at the end of the staged name is padded to four digits for frames, so 000001 gives
  // 0001, while 12345 stays whole. frame_7 has no extension and gets .png. mov-to-aces joins stem
  // and number with a dot, and aces-to-png keeps the staged name. A grid without --cols and --rows
  // counts as 4x5. Its part number may carry a plus sign, but a minus sign, no digits, or
  // 4294967296, one more than 32 unsigned bits hold, leaves the name as it was.
  const std::vector<Case> cases = {
      {&convert, "video-to-seq", "clip", "frame.000001.png", "clip_conv_0001.png"},
      {&convert, "video-to-seq", "clip", "frame.12345.jpg", "clip_conv_12345.jpg"},
      {&convert, "mov-to-aces", "shot_", "frame.000012.exr", "shot.0012.exr"},
      {&convert, "aces-to-png", "a", "plate.1001.png", "plate.1001.png"},
      {&convert, "video-to-seq", "clip", "frame_7", "clip_conv_0007.png"},
      {&grid, "video-to-mp4", "x", "grid_001.mp4", "Grid_4x5_Part1_" + stamp + ".mp4"},
      {&grid_3x2, "video-to-mp4", "x", "grid_002.mp4", "Grid_3x2_Part2_" + stamp + ".mp4"},
      {&grid, "video-to-mp4", "x", "part_+7.mp4", "Grid_4x5_Part7_" + stamp + ".mp4"},
      {&grid, "video-to-mp4", "x", "part_-7.mp4", "part_-7.mp4"},
      {&grid, "video-to-mp4", "x", "part_.mp4", "part_.mp4"},
      {&grid, "video-to-mp4", "x", "cover.mp4", "cover.mp4"},
      {&grid, "video-to-mp4", "x", "part_4294967296.mp4", "part_4294967296.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.staged);
    ResultNaming naming{c.inv, c.type, stamp, c.stem};
    auto r = cli_result_names(naming, fs::path("/stage/result") / c.staged);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->output_name, c.expected);
    // The staged path must come back unchanged, since it still has to lead to the file under its
    // old name.
    EXPECT_EQ(r->staged_path, fs::path("/stage/result") / c.staged);
  }
  ResultNaming naming{&convert, "video-to-seq", stamp, "clip"};
  // A root path has no file name to build from, so the result is an error and not an empty name.
  auto none = cli_result_names(naming, fs::path("/"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "결과 파일 이름 오류");
}

}  // namespace
}  // namespace velk::cli
