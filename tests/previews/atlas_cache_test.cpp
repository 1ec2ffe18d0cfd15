/*
 * Runs prune_atlas_cache against a real temporary folder and judges it by the names left in the
 * root. The fixture builds entries whose age and payload size are chosen per test, then prunes
 * with an entry limit, a byte limit and an optional key to keep. Expected lists are in sorted
 * order and include ".locks", which sorts first. The tests cover the newest-first walk, locks,
 * items that are not valid entries, cancellation and a missing root.
 */
#include "previews/atlas_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "previews/atlas_options.hpp"
#include "support/test_support.hpp"

namespace velk::atlas {
namespace {

using testing::names_in;
using testing::write_file;

// A folder name needs this length to count as an entry: the same letter repeated 63 times is
// treated as foreign further down.
std::string key_of(char c) { return std::string(64, c); }

// A cache root with its ".locks" folder and synthetic entries: a valid
// manifest of one segment, the segment file of `payload` bytes, and the
// manifest's time `age` seconds in the past. Every manifest has the same
// length, so entry sizes differ by their payloads only.
class AtlasPrune : public ::testing::Test {
 protected:
  // Made up front so that a test can place locks in it before the first prune and every expected
  // listing can contain it.
  void SetUp() override { fs::create_directory(root_ / ".locks"); }

  // The source key must equal the folder name for the entry to be recognised. One second at the
  // default 12 frames per second gives 12 frames, which fit one segment, so a single image file
  // completes the entry.
  AtlasResult manifest_for(const std::string& key) {
    AtlasResult r;
    r.source_key = key;
    r.proxy_path = "/proxy.mp4";
    r.sprite_path = "/atlas-0000.jpg";
    r.frame_rate = 25;
    r.created_at = "2026-01-01T00:00:00.000Z";
    r.plan = *plan_atlas_profile(1.0, AtlasOptions{});
    return r;
  }

  // A caller passes `manifest` to store contents that disagree with the folder name or with the
  // files written here.
  fs::path entry(const std::string& name, std::size_t payload, int age,
                 const AtlasResult* manifest = nullptr) {
    const fs::path dir = root_ / name;
    fs::create_directory(dir);
    const AtlasResult m = manifest ? *manifest : manifest_for(name);
    write_file(dir / "manifest.json", *write_atlas_result(m));
    write_file(dir / "atlas-0000.jpg", std::string(payload, 'j'));
    // Set after the write, which would otherwise leave the current time. A larger age means an
    // older entry.
    fs::last_write_time(dir / "manifest.json",
                        fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return dir;
  }

  std::uint64_t manifest_size() { return write_atlas_result(manifest_for(key_of('0')))->size(); }

  Result<void> prune(std::uint64_t entries, std::uint64_t bytes, const std::string& keep = "") {
    return prune_atlas_cache(root_.path(), entries, bytes, keep, CancelFlag{});
  }

  testing::TempFolder root_;
};

TEST_F(AtlasPrune, KeepsNewestThatFitAndWalksPastOnesThatDoNot) {
  const std::string a = key_of('a'), b = key_of('b'), c = key_of('c');
  entry(a, 100, 10);
  entry(b, 900, 20);
  entry(c, 50, 30);
  const std::uint64_t m = manifest_size();
  // With m the manifest size, a takes m + 100 and leaves m + 100. The next entry, b, needs m + 900
  // and is deleted, but the walk goes on and c, needing m + 50, still fits.
  ASSERT_TRUE(prune(12, 2 * m + 200));
  EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{".locks", a, c}));
}

TEST_F(AtlasPrune, KeepEntryStaysWhateverTheLimits) {
  const std::string a = key_of('a'), b = key_of('b'), c = key_of('c');
  entry(a, 10, 10);
  entry(b, 5000, 20);  // older and larger than the budget alone
  entry(c, 10, 30);
  // Both limits are far below what b needs, yet it stays, and nothing is left over for the newer
  // a.
  ASSERT_TRUE(prune(1, 1, b));
  EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{".locks", b}));

  // b is still on disk from the first half, so three entries compete for one place and a, 10
  // seconds old, wins.
  entry(a, 10, 10);
  entry(c, 10, 30);
  ASSERT_TRUE(prune(1, UINT64_MAX));  // keep absent: only the newest stays
  EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{".locks", a}));
  // Lock files are made for deleted entries and never removed.
  EXPECT_TRUE(fs::exists(root_ / ".locks" / (c + ".lock")));
}

TEST_F(AtlasPrune, LockedEntriesAndLinkedLocksSurvive) {
  const std::string a = key_of('a'), b = key_of('b'), c = key_of('c');
  entry(a, 10, 10);
  entry(b, 10, 20);
  entry(c, 10, 30);
  platform::FileLock held;
  // Holding b's lock makes prune pass over b, even though the holder is this same process. The
  // call still succeeds.
  auto got = platform::FileLock::try_acquire(root_ / ".locks" / (b + ".lock"),
                                             platform::FileLock::Mode::Exclusive, held);
  ASSERT_TRUE(got && *got == platform::FileLock::Status::Acquired);
  write_file(root_ / "outside.lock", "");
  // A lock path that is a symbolic link is not accepted as a lock, so c cannot be locked and is
  // therefore not deleted.
  fs::create_symlink(root_ / "outside.lock", root_ / ".locks" / (c + ".lock"));
  ASSERT_TRUE(prune(1, UINT64_MAX));
  EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{".locks", a, b, c, "outside.lock"}));
  held.release();
  // b goes as soon as its lock is free, while c stays because its link is still in place.
  ASSERT_TRUE(prune(1, UINT64_MAX));
  EXPECT_EQ(names_in(root_.path()), (std::vector<std::string>{".locks", a, c, "outside.lock"}));
}

// The items below are each wrong in one respect. Those built by entry() are newer than the one
// real entry, so counting even one of them would use up the single place and push the real entry
// out.
TEST_F(AtlasPrune, ForeignItemsAreNeitherCountedNorDeleted) {
  std::vector<std::string> foreign;
  auto add = [&](char c) {
    foreign.push_back(key_of(c));
    return key_of(c);
  };
  write_file(entry(add('2'), 10, 5) / "notes.txt", "x");
  fs::create_directory(entry(add('3'), 10, 5) / "sub");
  const fs::path big = entry(add('4'), 10, 5);
  // The text stays valid JSON, as the padding is white space, so size alone disqualifies it.
  write_file(big / "manifest.json",
             *write_atlas_result(manifest_for(key_of('4'))) + std::string(kManifestReadLimit, ' '));
  AtlasResult other_key = manifest_for(key_of('9'));
  entry(add('5'), 10, 5, &other_key);
  AtlasResult other_tag = manifest_for(key_of('6'));
  other_tag.plan.profile = "scrub-atlas-segmented-jpeg-v2";
  entry(add('6'), 10, 5, &other_tag);
  AtlasResult misnamed = manifest_for(key_of('7'));
  // The manifest now names a segment file that is not in the folder, while the file that is there
  // goes unmentioned.
  misnamed.plan.segments[0].file_name = "atlas-0001.jpg";
  entry(add('7'), 10, 5, &misnamed);
  write_file(entry(add('8'), 10, 5) / "manifest.json", "{\"success\": true}");
  fs::create_directory(root_ / key_of('d'));
  fs::create_symlink(root_ / key_of('d'), root_ / add('e'));  // a link to a folder
  foreign.push_back(key_of('d'));
  foreign.push_back(key_of('A'));
  write_file(root_ / key_of('A'), "a file with a key's name");
  foreign.push_back(".velk-stage-abcdef");
  entry(".velk-stage-abcdef", 10, 5);
  foreign.push_back(std::string(63, 'f'));
  entry(std::string(63, 'f'), 10, 5);
  foreign.push_back(".locks");

  // The one real entry is the only candidate: with room for exactly one entry it stays, and
  // nothing foreign is deleted or counted against the limits.
  entry(key_of('c'), 10, 100);
  foreign.push_back(key_of('c'));
  std::sort(foreign.begin(), foreign.end());
  // The byte limit equals the entry's manifest plus its 10 payload bytes, so an exact fit counts
  // as fitting.
  ASSERT_TRUE(prune(1, manifest_size() + 10));
  EXPECT_EQ(names_in(root_.path()), foreign);
  ASSERT_TRUE(prune(1, 1));
  foreign.erase(std::find(foreign.begin(), foreign.end(), key_of('c')));
  EXPECT_EQ(names_in(root_.path()), foreign);
}

TEST_F(AtlasPrune, FailuresAndCancel) {
  entry(key_of('a'), 10, 10);
  CancelFlag cancel;
  // Set before the call, so prune must report the cancellation even though these limits would
  // delete nothing.
  cancel.set();
  auto r = prune_atlas_cache(root_.path(), 12, UINT64_MAX, "", cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "취소됨");
  r = prune(12, 1, "");
  ASSERT_TRUE(r) << r.error();
  // A root that does not exist is an error carrying the system's text, not an empty cache that
  // prunes successfully.
  r = prune_atlas_cache(root_ / "missing", 12, 1, "", CancelFlag{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(ENOENT));
}

}  // namespace
}  // namespace velk::atlas
