// The installed application: the path check, the update lock and the
// refusing entries, the running-app lookups and the install record query.
#include "updates/app_install.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk::updates;
using velk::platform::FileLock;
using velk::testing::TempFolder;

// An owned string, so the tests can append suffixes such as ".old" to it and join it to paths.
const std::string kApp(kAppBundleName);

// Each row gives either an accepted path with its resolved form or the exact error text; an empty
// error marks an accepted row.
TEST(AppInstall, CheckAppPathTable) {
  TempFolder tmp;
  // The temporary folder may itself be reached through a link, and accepted paths are compared in
  // resolved form, so the expected values start from the canonical path.
  const fs::path real = fs::canonical(tmp.path());
  fs::create_directories(real / "apps" / kApp);
  // This folder really exists, so its row can be refused for its name but not for being absent.
  fs::create_directories(real / "apps" / (kApp + ".old"));
  fs::create_directories(real / "file");
  velk::testing::write_file(real / "file" / kApp, "x");
  // A link above the bundle is allowed and resolved: linked/<bundle> must come back as
  // apps/<bundle>. The link made in "self" is the bundle entry itself, which is refused even
  // though it leads to a real bundle.
  fs::create_directory_symlink(real / "apps", real / "linked");
  fs::create_directories(real / "self");
  fs::create_directory_symlink(real / "apps" / kApp, real / "self" / kApp);

  struct Case {
    const char* what;
    fs::path input;
    std::string error;  // empty: accepted as `want`
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"plain", real / "apps" / kApp, "", real / "apps" / kApp},
      {"trailing separator", fs::path((real / "apps" / kApp).native() + "/"), "",
       real / "apps" / kApp},
      {"linked parent", real / "linked" / kApp, "", real / "apps" / kApp},
      {"other name", real / "apps" / (kApp + ".old"), std::string(install_text::kOnlyOurApp), {}},
      {"a file", real / "file" / kApp, std::string(install_text::kNotFolderOrLink), {}},
      {"the bundle a link", real / "self" / kApp, std::string(install_text::kNotFolderOrLink), {}},
      {"missing", real / "none" / kApp, velk::platform::os_error_text(ENOENT), {}},
      {"no parent", fs::path(kApp), velk::platform::os_error_text(ENOENT), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = check_app_path(c.input);
    if (c.error.empty()) {
      // A fatal check, because the next line dereferences the result; the trace above names the
      // failing row.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(AppInstall, EntriesTakeTheLockThenRefuse) {
  TempFolder tmp;
  const fs::path app = fs::canonical(tmp.path()) / kApp;
  fs::create_directories(app);
  // The lock lies beside the bundle, in its parent folder, not inside it.
  const fs::path lock_file = app.parent_path() / std::string(kUpdateLockFile);

  auto refused = install_update_cmd(tmp.path(), "receipt", app, velk::CancelFlag(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), install_text::kInstallUnsupported);
  // The lock file stays behind, unlocked.
  ASSERT_TRUE(fs::exists(lock_file));
  {
    // Holds the lock until this block closes; the call after the block depends on that release.
    FileLock holder;
    auto held = FileLock::try_acquire(lock_file, FileLock::Mode::Exclusive, holder);
    ASSERT_TRUE(held && *held == FileLock::Status::Acquired);
    // flock excludes another open of the file, in this process as in any other.
    for (auto r : {rollback_update_cmd(tmp.path(), app, velk::CancelFlag(), {}),
                   recover_update_cmd(tmp.path(), app)}) {
      // Both calls ran while the list was being built, before the first pass, so both met the held
      // lock.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), install_text::kLockBusy);
    }
  }
  // The same call that was busy above now gets past the lock and reaches the later refusal.
  EXPECT_EQ(recover_update_cmd(tmp.path(), app).error(), install_text::kInstallUnsupported);

  // The earlier calls left a regular file here, and a link cannot be created over an existing
  // name.
  fs::remove(lock_file);
  fs::create_symlink(tmp / "target", lock_file);
  auto linked = install_update_cmd(tmp.path(), "", app, velk::CancelFlag(), {});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), install_text::kLockIsLink);
  // The link dangles, so opening it with creation would have made the target; its absence shows
  // the link was not followed.
  EXPECT_FALSE(fs::exists(tmp / "target"));
}

TEST(AppInstall, RunningAppLookups) {
  const fs::path in_bundle = "/X/VELK Zedodar.app/Contents/MacOS/velk";
  EXPECT_EQ(*locate_app_from(in_bundle, std::nullopt), fs::path("/X/VELK Zedodar.app"));
  // Outside a bundle the lookup falls back to Applications under the given home; with no home
  // either, it fails.
  EXPECT_EQ(*locate_app_from("/usr/bin/velk", std::string("/home/u")),
            fs::path("/home/u/Applications/VELK Zedodar.app"));
  EXPECT_EQ(locate_app_from("/usr/bin/velk", std::nullopt).error(), install_text::kAppNotFound);

  // A path too shallow to hold a bundle gets a different error from a deep one that merely lies
  // outside a bundle.
  EXPECT_EQ(app_bundle_of("/velk").error(), install_text::kRunningAppPath);
  EXPECT_EQ(app_bundle_of("/usr/local/bin/velk").error(), install_text::kRunFromInstalled);
  TempFolder tmp;
  const fs::path bundle = fs::canonical(tmp.path()) / kApp;
  fs::create_directories(bundle / "Contents" / "MacOS");
  // Only the folders were made, so the lookup must work without the executable file existing.
  EXPECT_EQ(*app_bundle_of(bundle / "Contents" / "MacOS" / "velk"), bundle);
}

TEST(AppInstall, UpdateIntentIsTheRecordOfThisApp) {
  TempFolder tmp;
  const fs::path app = fs::canonical(tmp.path()) / kApp;
  fs::create_directories(app);
  const fs::path state = tmp / "state";
  fs::create_directories(state / "app-updates");
  auto none = read_update_intent(state, app);
  ASSERT_TRUE(none) << none.error();
  // Two layers: the outer result says the read succeeded, the inner optional is empty because
  // there is no record yet.
  EXPECT_FALSE(none->has_value());

  Report report;
  report.action = "install";
  report.status = "intent";
  report.target = app;
  const fs::path record = install_record_path(state / "app-updates", app);
  ASSERT_TRUE(write_report_record(record, report));
  auto found = read_update_intent(state, app);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->status, "intent");

  // Rewrites the same record file with another target, so the record is still found by its path
  // but refused for the app it names.
  report.target = "/elsewhere/VELK Zedodar.app";
  ASSERT_TRUE(write_report_record(record, report));
  EXPECT_EQ(read_update_intent(state, app).error(), install_text::kRecordOtherApp);
}

}  // namespace
