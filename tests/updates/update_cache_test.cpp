// Housekeeping of prepared app updates: what is removed, what is kept, the
// lock, and cancellation.
#include "updates/update_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velk::updates;
using velk::testing::names_in;
using velk::testing::TempFolder;

// Creates the missing parent folders first, so a case can name a deep path such as prepared-b/VELK
// Zedodar.app/Contents/x in one call.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  velk::testing::write_file(p, bytes);
}

// Joins the paths into the JSON text without escaping, so the folder must hold no quote or
// backslash. The record names the folder passed here, which need not be the one it is written to.
std::string record_for(const fs::path& folder, const std::string& version) {
  return "{\"bundle\":\"" + (folder / "VELK Zedodar.app").string() + "\",\"package\":\"" +
         (folder / "update.dmg").string() + "\",\"version\":\"" + version + "\"}";
}

TEST(UpdateCache, RemovesOnlyPreparedFoldersThatCheckOut) {
  TempFolder tmp;
  const fs::path updates = tmp / "app-updates";
  // Removed: an interrupted preparation, and a complete one with its record.
  write_file(updates / "prepared-a" / "update.dmg", "12345");
  write_file(updates / "prepared-b" / "VELK Zedodar.app" / "Contents" / "x", "12");
  write_file(updates / "prepared-b" / "prepared.json", record_for(updates / "prepared-b", "2.0.9"));
  // Kept, each for its own reason.
  write_file(updates / "prepared-c" / "update.dmg", "1");
  // One name that is not part of a preparation is enough to keep the folder, even with a package
  // beside it.
  write_file(updates / "prepared-c" / "notes.txt", "1");
  fs::create_directories(updates / "prepared-empty");
  // The record lies in prepared-other but its paths point into prepared-a, so it does not vouch
  // for the folder that holds it.
  write_file(updates / "prepared-other" / "prepared.json",
             record_for(updates / "prepared-a", "2.0.9"));
  write_file(updates / "prepared-v" / "prepared.json",
             record_for(updates / "prepared-v", "v2.0.9"));
  write_file(updates / "prepared-link" / "update.dmg", "1");
  fs::create_directories(updates / "prepared-link" / "VELK Zedodar.app");
  // The link sits inside the bundle and leads out of the cache. The check on /etc/hostname below
  // shows the run did not delete through it.
  fs::create_symlink("/etc/hostname", updates / "prepared-link" / "VELK Zedodar.app" / "l");
  fs::create_directories(updates / "prepared-fifo");
  // A blocking open for reading on a FIFO with no writer never returns, so a run that opened this
  // record before checking its file type would hang the test.
  ASSERT_EQ(::mkfifo((updates / "prepared-fifo" / "prepared.json").c_str(), 0644), 0);
  fs::create_directories(updates / "prepared-fifo2");
  ASSERT_EQ(::mkfifo((updates / "prepared-fifo2" / "update.dmg").c_str(), 0644), 0);
  // One byte over the limit. The text starts with {} and the rest is spaces, so it stays parseable
  // JSON.
  std::string big(kMaxPreparedRecordBytes + 1, ' ');
  big.replace(0, 2, "{}");
  write_file(updates / "prepared-big" / "prepared.json", big);
  write_file(updates / "prepared-file", "x");
  fs::create_directory_symlink(updates / "prepared-a", updates / "prepared-dirlink");
  fs::create_directories(updates / "prepared");
  // Differs from prepared-a only in case, so this case and its counts need a case-sensitive file
  // system.
  fs::create_directories(updates / "Prepared-a");
  write_file(updates / "install-0123.json", "{}");

  std::atomic<bool> cancel{false};
  auto report = prune_update_cache(tmp.path(), cancel);
  ASSERT_TRUE(report) << report.error();
  std::vector<std::string> removed;
  for (const fs::path& p : report->removed) removed.push_back(p.filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"prepared-a", "prepared-b"}));
  // 5 bytes for the package in prepared-a, 2 for the bundle file in prepared-b, then the length of
  // its record. Folders themselves add nothing.
  EXPECT_EQ(report->removed_bytes, 5u + 2u + record_for(updates / "prepared-b", "2.0.9").size());
  // Names that are not prepared folders at all, such as install-0123.json and prepared, count as
  // kept too; the lock file does not.
  EXPECT_EQ(report->kept, 13u);
  EXPECT_TRUE(report->messages.empty());
  EXPECT_FALSE(report->cancelled);
  EXPECT_FALSE(fs::exists(updates / "prepared-a"));
  EXPECT_TRUE(fs::exists("/etc/hostname"));
  EXPECT_EQ(names_in(updates).size(), 14u);  // the 13 kept and prepare.lock
}

// The temporary folder starts without app-updates, so the run has to create both the folder and
// the lock in it.
TEST(UpdateCache, AnEmptyFolderGetsItsLockAndAnEmptyReport) {
  TempFolder tmp;
  std::atomic<bool> cancel{false};
  auto report = prune_update_cache(tmp.path(), cancel);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->removed.empty());
  EXPECT_EQ(report->kept, 0u);
  EXPECT_EQ(names_in(tmp / "app-updates"), std::vector<std::string>{"prepare.lock"});
}

TEST(UpdateCache, TooManyEntriesKeepTheFolder) {
  TempFolder tmp;
  const fs::path folder = tmp / "app-updates" / "prepared-many" / "VELK Zedodar.app";
  fs::create_directories(folder);
  // The prepared folder, its bundle and 31,999 files: 32,001 paths.
  for (int i = 0; i < 31'999; ++i) velk::testing::write_file(folder / std::to_string(i), "");
  std::atomic<bool> cancel{false};
  auto report = prune_update_cache(tmp.path(), cancel);
  ASSERT_TRUE(report) << report.error();
  // Going over the path limit is no error: the run succeeds and counts the folder as kept.
  EXPECT_EQ(report->kept, 1u);
  // One file fewer leaves exactly 32,000 paths, which may still be removed, so the limit is
  // inclusive.
  fs::remove(folder / "0");
  report = prune_update_cache(tmp.path(), cancel);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->removed.size(), 1u);
}

TEST(UpdateCache, LockHeldElsewhereOrCancelStopsTheRun) {
  TempFolder tmp;
  write_file(tmp / "app-updates" / "prepared-a" / "update.dmg", "1");
  std::atomic<bool> cancel{true};
  auto cancelled = prune_update_cache(tmp.path(), cancel);
  ASSERT_TRUE(cancelled) << cancelled.error();
  // A cancel is reported in a successful result, not as an error, and the prepared folder is left
  // in place.
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_TRUE(fs::exists(tmp / "app-updates" / "prepared-a"));

  cancel = false;
  // The lock stays in scope through the next run. It is taken in this same process, so it must
  // also shut out a second taker there.
  auto held = take_update_cache_lock(tmp / "app-updates");
  ASSERT_TRUE(held) << held.error();
  auto busy = prune_update_cache(tmp.path(), cancel);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), cache_text::kDownloadBusy);

  TempFolder other;
  write_file(other / "real" / "x", "");
  fs::create_directory_symlink(other / "real", other / "app-updates");
  EXPECT_EQ(prune_update_cache(other.path(), cancel).error(), cache_text::kBadCacheFolder);
  // Removes the link only. The real folder and its file x remain, and x becomes the target of the
  // lock link below.
  fs::remove(other / "app-updates");
  fs::create_directories(other / "app-updates");
  fs::create_symlink(other / "real" / "x", other / "app-updates" / "prepare.lock");
  EXPECT_EQ(prune_update_cache(other.path(), cancel).error(), cache_text::kLockIsLink);
}

}  // namespace
