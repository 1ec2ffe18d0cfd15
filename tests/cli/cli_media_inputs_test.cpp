/*
 * Checks how resolve_media_inputs turns the --input values of a command line into a list of paths
 * or an error text. The tests build real files in a TempFolder, pass argument lists through parsed
 * and compare what comes back. One test covers how existing folders, frames, repeats and links are
 * listed; the other covers which commands accept an input that does not exist.
 */
#include "cli/cli_media_inputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_results.hpp"
#include "support/test_support.hpp"

namespace velk::cli {
namespace {

namespace fs = std::filesystem;
using velk::testing::parsed;
using velk::testing::TempFolder;
using velk::testing::write_file;

// ---------------------------------------------------------------------------
// Input resolution.

TEST(ResolveMediaInputs, FoldersSequencesAndRepeats) {
  TempFolder root;
  fs::create_directories(root / "imgs" / "sub");
  // b is written before a, so the expected order is by name and not by creation. The file in sub
  // must stay out of the list: a folder input is not searched recursively.
  write_file(root / "imgs" / "b.png", "b");
  write_file(root / "imgs" / "a.png", "a");
  write_file(root / "imgs" / "sub" / "c.png", "c");
  auto listed = resolve_media_inputs(parsed({"convert", "--input", (root / "imgs").string()}));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (std::vector<fs::path>{root / "imgs" / "a.png", root / "imgs" / "b.png"}));

  // An existing folder with nothing in it is an error, not a successful empty list.
  fs::create_directories(root / "empty");
  auto empty = resolve_media_inputs(parsed({"grid", "--input", (root / "empty").string()}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "입력이 비어 있습니다.");

  fs::create_directories(root / "seq");
  for (int f = 1001; f <= 1003; ++f)
    write_file(root / "seq" / ("shot." + std::to_string(f) + ".png"), "x");
  // The middle frame is given, so the search has to reach back to 1001 as well as on to 1003.
  // Naming it twice must still list each frame once.
  const std::string frame = (root / "seq" / "shot.1002.png").string();
  auto seq = resolve_media_inputs(parsed({"convert", "--input", frame, frame}));
  ASSERT_TRUE(seq) << seq.error();
  EXPECT_EQ(*seq,
            (std::vector<fs::path>{root / "seq" / "shot.1001.png", root / "seq" / "shot.1002.png",
                                   root / "seq" / "shot.1003.png"}));
  // grid does not expand sequences.
  auto grid = resolve_media_inputs(parsed({"grid", "--input", frame}));
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->size(), 1u);

  // Non-image inputs naming the same file both stay.
  write_file(root / "clip.mov", "m");
  const std::string clip = (root / "clip.mov").string();
  auto twice = resolve_media_inputs(parsed({"convert", "--input", clip, clip}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->size(), 2u);

  // A link to a file is that file.
  fs::create_symlink(root / "clip.mov", root / "link.mov");
  auto link = resolve_media_inputs(parsed({"scenes", "--input", (root / "link.mov").string()}));
  ASSERT_TRUE(link) << link.error();
  // The link's own path comes back, not that of its target clip.mov.
  EXPECT_EQ(link->front(), root / "link.mov");
}

TEST(ResolveMediaInputs, MissingInputs) {
  TempFolder root;
  const std::string missing = (root / "missing.mov").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: kept as it is
  };
  // --dry-run lifts the existence check for grid and convert but not for scenes, which fails with
  // the same message either way.
  const std::vector<Case> cases = {
      {{"convert"}, "--input이 필요합니다."},
      {{"scenes", "--input", missing}, "입력 파일이 없습니다: " + missing},
      {{"grid", "--input", missing}, "입력 파일이 없습니다: " + missing},
      {{"scenes", "--input", missing, "--dry-run"}, "입력 파일이 없습니다: " + missing},
      {{"grid", "--input", missing, "--dry-run"}, ""},
      {{"convert", "--input", missing, "--dry-run"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.message);
    auto r = resolve_media_inputs(parsed(c.args));
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, std::vector<fs::path>{fs::path(missing)});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
  // Built by hand so that the option is present with no values. That gives the empty-input
  // message, while an absent option, as in the first case above, gives the one saying --input is
  // needed.
  CliInvocation no_values;
  no_values.command = "convert";
  no_values.options["input"] = {};
  auto r = resolve_media_inputs(no_values);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "입력이 비어 있습니다.");
}

}  // namespace
}  // namespace velk::cli
