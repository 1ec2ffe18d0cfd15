/*
 * Checks how the path of a colour configuration is chosen and which files are then accepted. The
 * search takes the environment value as it stands, then tries places relative to the executable's
 * folder, and ends with a development path that is returned even if no file is there. The
 * acceptance check is separate: it looks at type, extension and size and gives back the size.
 * Temporary folders hold the candidates, so the order can be tested one file at a time.
 */
#include "engine/ocio.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk::testing::kAcesConfig;
using velk::testing::ScopedEnv;
using velk::testing::TempFolder;
using velk::testing::write_file;

// The parent folders are made first, so a candidate can be put at any depth of an empty temporary
// folder.
void put_config(const fs::path& path) {
  fs::create_directories(path.parent_path());
  write_file(path, "ocio_profile_version: 2\n");
}

TEST(FindOcioConfig, VariableIsTakenUnchecked) {
  EXPECT_EQ(find_ocio_config_from(std::string("/no/such/config.ocio"), "/usr/bin/velk", "/src"),
            fs::path("/no/such/config.ocio"));
  // A variable that is set but empty still counts as given: the result is an empty path, not one
  // of the candidates.
  EXPECT_EQ(find_ocio_config_from(std::string(), "/usr/bin/velk", "/src"), fs::path());
  ScopedEnv set(kOcioConfigVariable, "/no/such/config.ocio");
  EXPECT_EQ(find_ocio_config(), fs::path("/no/such/config.ocio"));
}

TEST(FindOcioConfig, CandidatesBesideTheExecutable) {
  TempFolder tmp;
  const fs::path bin = tmp / "app/bin";
  fs::create_directories(bin);
  const fs::path exe = bin / "velk";  // only its folder matters
  const fs::path dev = tmp / "src";
  const fs::path up = tmp / "app/Resources/aces_1.2/config.ocio";
  const fs::path beside = bin / "Resources/aces_1.2/config.ocio";
  const fs::path build_tree = bin / "aces_1.2/config.ocio";
  const fs::path dev_config = dev / "resources/aces_1.2/config.ocio";

  // The candidates are now added from the weakest to the strongest. Since the earlier ones stay in
  // place, each new result shows that the added file outranks them.
  EXPECT_EQ(find_ocio_config_from(std::nullopt, exe, dev), dev_config);  // nothing installed
  put_config(build_tree);
  EXPECT_EQ(find_ocio_config_from(std::nullopt, exe, dev), build_tree);
  put_config(beside);
  EXPECT_EQ(find_ocio_config_from(std::nullopt, exe, dev), beside);
  put_config(up);
  // Path equality compares the text of the path, not the file. The search keeps the ".." in its
  // result, so comparing with the shorter path `up` would fail although both lead to the same
  // file.
  EXPECT_EQ(find_ocio_config_from(std::nullopt, exe, dev),
            bin / "../Resources" / kDefaultOcioConfig);

  // A folder of that name is passed over; a link to a file is followed.
  fs::remove(up);
  // This makes config.ocio itself a folder, so a test for mere existence would wrongly pick it.
  fs::create_directories(up);
  EXPECT_EQ(find_ocio_config_from(std::nullopt, exe, dev), beside);
  fs::remove(beside);
  fs::create_symlink(build_tree, beside);
  EXPECT_EQ(find_ocio_config_from(std::nullopt, exe, dev), beside);
  // Removing the target takes away two candidates at once, the build tree's file and the link to
  // it, which leaves the development path.
  fs::remove(build_tree);  // the link now dangles
  EXPECT_EQ(find_ocio_config_from(std::nullopt, exe, dev), dev_config);

  // Without an executable folder only the development path is left.
  EXPECT_EQ(find_ocio_config_from(std::nullopt, fs::path(), dev), dev_config);
  // A bare program name has an empty parent path, so it is treated like no executable at all.
  EXPECT_EQ(find_ocio_config_from(std::nullopt, "velk", dev), dev_config);
}

TEST(FindOcioConfig, FindsTheShippedConfigurationWhenNothingIsSet) {
  ScopedEnv unset(kOcioConfigVariable, std::nullopt);
  const fs::path found = find_ocio_config();
  ASSERT_TRUE(fs::is_regular_file(found)) << found;
  // Contents are compared rather than paths, because the search may find a copy of the
  // configuration in another place.
  EXPECT_EQ(testing::read_file(found), testing::read_file(kAcesConfig)) << found;
}

TEST(CheckOcioConfigFile, TypeSizeAndExtension) {
  TempFolder tmp;
  // The wording is written out here, so a changed message fails this test.
  const std::string kInvalid = "Invalid or oversized OCIO config";
  auto make = [&](const std::string& name, std::size_t bytes) {
    const fs::path p = tmp / name;
    write_file(p, std::string(bytes, '#'));
    return p;
  };
  const fs::path upper = make("CONFIG.OCIO", 10);
  const fs::path limit = make("limit.ocio", kMaxOcioConfigBytes);
  // One byte above the limit is refused, while the file of exactly the limit passes.
  const fs::path over = make("over.ocio", kMaxOcioConfigBytes + 1);
  const fs::path yaml = make("config.yaml", 10);
  const fs::path bare = make(".ocio", 10);
  // A file with no extension is refused even though it is small and regular.
  const fs::path none = make("config", 10);
  fs::create_directory(tmp / "folder.ocio");
  fs::create_symlink(upper, tmp / "link.ocio");
  fs::create_symlink(tmp / "gone.ocio", tmp / "dangling.ocio");

  struct Case {
    fs::path path;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {upper, ""},
      {limit, ""},
      {tmp / "link.ocio", ""},  // links are followed
      {over, kInvalid},
      {yaml, kInvalid},
      {bare, kInvalid},
      {none, kInvalid},
      {tmp / "folder.ocio", kInvalid},
      {tmp / "missing.ocio", platform::os_error_text(ENOENT)},
      {tmp / "dangling.ocio", platform::os_error_text(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = check_ocio_config_file(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      // The accepted result is the size in bytes; for the link this is the size of its target, 10.
      EXPECT_EQ(*r, fs::file_size(c.path));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(CheckOcioConfigFile, ShippedConfigurationPasses) {
  EXPECT_TRUE(check_ocio_config_file(kAcesConfig));
}

}  // namespace
}  // namespace velk
