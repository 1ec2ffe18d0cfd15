/*
 * Checks the path helpers of velk::paths, mostly through tables of inputs and expected results, so
 * a new rule usually means one more row. Comparison, name splitting, stem shortening and text
 * conversion work on paths that need not exist. Only the absolute-path tests depend on the
 * process's current folder, and one of them moves into a folder, deletes it and moves back. That
 * folder is shared by the whole process, so it is restored before the results are judged.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace velk::paths {
namespace {

TEST(Paths, EqualComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Comparison goes by component: repeated separators and any later "." drop out, so "//x///y/"
  // and "/x/y" both come down to a root, x and y.
  const Case cases[] = {
      {"a/b", "a/b", true},    {"a//b", "a/b", true},
      {"a/b/", "a/b", true},  // a trailing separator does not count
      {"a/b//", "a/b", true},  {"a/./b", "a/b", true},
      {"a/b/.", "a/b", true},  {"/x/y", "//x///y/", true},
      {"/", "//", true},       {"", "", true},
      {"./a", "./a/", true},   {"./a", "a", false},  // a leading "." counts
      {"", ".", false},        {"/a", "a", false},
      {"a/../b", "b", false},                          // ".." is kept, never folded
      {"a/..", "a/../", true}, {"A/b", "a/b", false},  // case-sensitive
      {"a/b", "a/b/c", false}, {"a/bc", "a/b/c", false},
      {"a/b.", "a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(equal_components(c.a, c.b), c.equal);
    // Both orders are tried, so a comparison that skips separators or dots on one side only would
    // fail.
    EXPECT_EQ(equal_components(c.b, c.a), c.equal);
  }
}

TEST(Paths, NameStemExtensionParent) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
    const char* ext;
    const char* parent;
  };
  // The name is picked after trailing separators and "." are dropped, so "a/b/." gives "b" with
  // parent "a". A path ending in ".." has no name but may still have a parent. The stem ends at
  // the last dot unless that dot comes first: ".bashrc" stays whole, while "..x" splits into "."
  // and "x".
  const Case cases[] = {
      {"a/b", "b", "b", "", "a"},
      {"a/b/", "b", "b", "", "a"},
      {"a/b/.", "b", "b", "", "a"},
      {"a//b", "b", "b", "", "a"},
      {"a/./b", "b", "b", "", "a"},
      {"/", "", "", "", ""},
      {"", "", "", "", ""},
      {".", "", "", "", ""},
      {"..", "", "", "", ""},
      {"a/..", "", "", "", "a"},
      {"a", "a", "a", "", ""},
      {"/a", "a", "a", "", "/"},
      {"//a", "a", "a", "", "/"},
      {"./a", "a", "a", "", "."},
      {"/a/b/c.txt", "c.txt", "c", "txt", "/a/b"},
      {"dir/shot.1001.exr", "shot.1001.exr", "shot.1001", "exr", "dir"},
      {"x.tar.gz", "x.tar.gz", "x.tar", "gz", ""},
      {".bashrc", ".bashrc", ".bashrc", "", ""},
      {"a.", "a.", "a", "", ""},
      {"..x", "..x", ".", "x", ""},
      {"/a/b/../c", "c", "c", "", "/a/b/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_name(c.path), c.name);
    EXPECT_EQ(file_stem(c.path), c.stem);
    EXPECT_EQ(extension(c.path), c.ext);
    // native() compares the exact text; comparing fs::path values would let "a//b" pass for "a/b".
    EXPECT_EQ(parent(c.path).native(), c.parent);
  }
}

TEST(Paths, FitNameStemCutsAtACharacterBoundary) {
  const std::string hangul = "\xEA\xB0\x80";  // one character, three bytes
  std::string syllables;
  for (int i = 0; i < 90; ++i) syllables += hangul;  // 270 bytes
  struct Case {
    std::string stem;
    std::size_t rest;
    std::size_t kept;
  };
  // The stem may use 255 bytes less `rest`. With 16 taken, 239 are left, which is 79 three-byte
  // characters plus 2 bytes, so the cut moves back to 237. A rest of 300 exceeds the limit and
  // must give 0, not a wrapped unsigned difference.
  const std::vector<Case> cases = {
      {"clip", 16, 4},                   // fits: unchanged
      {std::string(255, 'a'), 0, 255},   // exactly the limit
      {std::string(300, 'a'), 16, 239},  // ASCII: to the byte
      {syllables, 16, 237},              // 239 is inside a character: 79 whole ones
      {"a" + syllables, 16, 238},        // one byte ahead: "a" and 79 whole ones
      {syllables, 300, 0},               // no room at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem.size());
    const std::string cut = fit_name_stem(c.stem, c.rest);
    EXPECT_EQ(cut.size(), c.kept);
    // The size alone would not show which bytes were kept; the result must be a prefix of the
    // stem.
    EXPECT_EQ(cut, c.stem.substr(0, c.kept));
  }
}

TEST(Paths, TextOfInvalidBytes) {
  const fs::path bad = "dir/na\xFFme.txt";
  EXPECT_FALSE(is_unicode(bad));
  EXPECT_TRUE(is_unicode("dir/이름.txt"));
  // 0xFF cannot occur in UTF-8, so it becomes U+FFFD, the bytes EF BF BD. The text then differs
  // from the real file name and cannot be used to open the file.
  EXPECT_EQ(to_text(bad), "dir/na\xEF\xBF\xBDme.txt");
  EXPECT_EQ(file_name(bad), "na\xEF\xBF\xBDme.txt");
  EXPECT_EQ(file_stem(bad), "na\xEF\xBF\xBDme");
}

TEST(Paths, AbsoluteCliPath) {
  const fs::path cwd = fs::current_path();
  auto rel = absolute_cli_path("rel/x");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->native(), cwd.native() + "/rel/x");
  // Nothing is resolved.
  auto dots = absolute_cli_path("./a/../b");
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->native(), cwd.native() + "/./a/../b");
  // An empty path is the current folder with a trailing separator.
  auto empty = absolute_cli_path("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->native(), cwd.native() + "/");
  // Absolute paths come back exactly as given.
  auto abs = absolute_cli_path("/no/such//dir/../x");
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->native(), "/no/such//dir/../x");
}

TEST(Paths, AbsoluteCliPathFailsWithoutACurrentFolder) {
  testing::TempFolder tmp;
  // Saved first, because the current folder can no longer be asked for once it has been deleted.
  const fs::path before = fs::current_path();
  const fs::path gone = tmp / "gone";
  fs::create_directory(gone);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove(gone);
  auto r = absolute_cli_path("x");
  auto abs = absolute_cli_path("/x");
  // Go back before checking r and abs: a fatal assertion returns at once and would leave later
  // tests running in a deleted folder.
  ASSERT_EQ(::chdir(before.c_str()), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            std::string(::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ")");
  ASSERT_TRUE(abs);  // an absolute path needs no current folder
  EXPECT_EQ(abs->native(), "/x");
}

}  // namespace
}  // namespace velk::paths
