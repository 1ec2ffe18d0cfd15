#include "engine/file_publish.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Returns an errno value without touching the disk, which makes publish_file copy the bytes
// instead of renaming.
int refuse_unsupported(const fs::path&, const fs::path&) { return ENOTSUP; }

// Counts direct entries, hidden ones included, so a leftover ".tmp" raises the number while files
// in subfolders don't.
std::size_t entry_count(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// The returned handle owns the file: it is removed when the handle goes, unless set_keep was
// called.
TempFile make_temp(const fs::path& p, const std::string& bytes) {
  write_file(p, bytes);
  return TempFile(p);
}

TEST(PublishFile, NeverReplacesWhatLiesAtTheTarget) {
  struct Case {
    const char* label;
    MoveNoReplaceFn move;
  };
  // Rename and copy have to give the same results, so every step below runs once with each.
  for (const Case& c :
       {Case{"rename", file_ops::move_no_replace}, Case{"copy fallback", refuse_unsupported}}) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    CancelFlag cancel;

    // Free target: the content arrives and the temporary is gone.
    auto r = publish_file(make_temp(dir / ".tmp1", "fresh"), dir / "free.mp4", cancel, c.move);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(dir / "free.mp4"), "fresh");
    EXPECT_FALSE(fs::exists(dir / ".tmp1"));

    // Taken target: the already-exists error, the old file untouched.
    write_file(dir / "taken.mp4", "user's file");
    r = publish_file(make_temp(dir / ".tmp2", "new"), dir / "taken.mp4", cancel, c.move);
    ASSERT_FALSE(r);
    // The kind lets callers recognise a taken name without comparing message text.
    EXPECT_EQ(r.kind(), PublishErrorKind::AlreadyExists);
    EXPECT_EQ(r.error(), platform::os_error_text(EEXIST));
    EXPECT_EQ(read_file(dir / "taken.mp4"), "user's file");
    EXPECT_FALSE(fs::exists(dir / ".tmp2"));

    // A dangling link is taken too: neither the link nor its target appears.
    fs::create_symlink(dir / "nowhere.mp4", dir / "link.mp4");
    // A plain existence test follows the link and would call this name free. The copy path could
    // then write through the link and create nowhere.mp4.
    r = publish_file(make_temp(dir / ".tmp3", "new"), dir / "link.mp4", cancel, c.move);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.kind(), PublishErrorKind::AlreadyExists);
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
    EXPECT_FALSE(fs::exists(dir / "nowhere.mp4"));
    EXPECT_FALSE(fs::exists(dir / ".tmp3"));

    // The three entries are free.mp4, taken.mp4 and the link, so none of the temporaries survived.
    EXPECT_EQ(entry_count(dir.path()), 3u);
  }
}

TEST(PublishFile, CopyFallbackCopiesSeveralChunksExactly) {
  TempFolder dir;
  // Two full chunks and a partial one cover the copy loop as well as a short last read.
  std::string bytes(kPublishCopyChunk * 2 + 12345, '\0');
  // Byte i is i * 131 mod 251, so index 2 holds 262 mod 251 = 11, and the pattern repeats every
  // 251 bytes. Swapped or repeated chunks therefore show up unless the chunk size is a multiple of
  // 251.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  CancelFlag cancel;
  auto r =
      publish_file(make_temp(dir / ".tmp", bytes), dir / "out.bin", cancel, refuse_unsupported);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dir / "out.bin"), bytes);
  EXPECT_FALSE(fs::exists(dir / ".tmp"));
}

TEST(PublishFile, CrossDeviceMoveIsCopied) {
  struct stat shm {
  }, tmp{};
  TempFolder dir;
  // The case needs two file systems, since a rename within one succeeds and the copy wouldn't run.
  // A failed stat skips the test too.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "/dev/shm and the temporary folder are one file system";
  }
  // This file lies outside the TempFolder, so a random name keeps runs apart and the TempFile
  // handle alone cleans it up.
  fs::path temp = fs::path("/dev/shm") / ("velk-publish-test-" + file_ops::random_chars());
  std::string bytes(kPublishCopyChunk + 7, 'x');
  CancelFlag cancel;
  auto r = publish_file(make_temp(temp, bytes), dir / "out.mov", cancel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(dir / "out.mov"), bytes);
  EXPECT_FALSE(fs::exists(temp));
}

TEST(PublishFile, CancelBeforeMovingTouchesNothing) {
  TempFolder dir;
  CancelFlag cancel;
  cancel.set();
  auto r = publish_file(make_temp(dir / ".tmp", "x"), dir / "out.mp4", cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.kind(), PublishErrorKind::Cancelled);
  EXPECT_EQ(r.error(), process_text::kCancelled);
  // The temporary is gone as well: a cancelled publish still consumes its handle.
  EXPECT_EQ(entry_count(dir.path()), 0u);
}

// The temporary is a named pipe, so the test decides when the copy has
// written its first chunk and sets the flag exactly then.
TEST(PublishFile, CancelMidCopyLeavesNothingBehind) {
  // When the cancelled copy closes its end of the pipe, the second write would otherwise raise
  // SIGPIPE and end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  TempFolder dir;
  fs::path fifo = dir / ".tmp-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path out = dir / "out.mp4";
  CancelFlag cancel;
  // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own thread.
  std::thread writer([&] {
    std::ofstream w(fifo, std::ios::binary);
    std::string chunk(kPublishCopyChunk, 'a');
    w.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    w.flush();
    // Waits until the output holds the first chunk. On error file_size returns the largest
    // possible value, so the size test alone would pass while the file doesn't exist yet; checking
    // ec prevents that. After 5000 tries, about 5 seconds, the flag is set anyway so the test
    // can't hang.
    for (int i = 0; i < 5000; ++i) {
      std::error_code ec;
      if (fs::file_size(out, ec) >= kPublishCopyChunk && !ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancel.set();
    // More data follows the flag, so the copy is stopped part way and not at the end of its input.
    w.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  });
  // The refusing move is essential: a real rename would move the pipe itself without reading from
  // it.
  auto r = publish_file(TempFile(fifo), out, cancel, refuse_unsupported);
  // Joined before the assertions, because leaving the test with a joinable thread would terminate
  // the program.
  writer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), process_text::kCancelled);
  EXPECT_EQ(entry_count(dir.path()), 0u);
}

TEST(PublishFile, KeptTemporaryStaysAfterFailure) {
  TempFolder dir;
  write_file(dir / "taken", "old");
  TempFile t = make_temp(dir / ".tmp", "new");
  // The keep setting has to travel with the handle when it is moved into publish_file.
  t.set_keep(true);
  CancelFlag cancel;
  EXPECT_FALSE(publish_file(std::move(t), dir / "taken", cancel));
  EXPECT_EQ(read_file(dir / ".tmp"), "new");
}

TEST(PublishFile, NamesWithNewlinesAndInvalidUtf8AreKeptByteForByte) {
  TempFolder dir;
  CancelFlag cancel;
  for (std::string name : {std::string("two\nlines.mp4"), std::string("bad\xff\xfe name.mp4"),
                           std::string("-dash 'q' \"dq\".mp4")}) {
    SCOPED_TRACE(name);
    write_file(dir / name, "old");
    auto r = publish_file_numbered(make_temp(dir / ".tmp", "new"), dir.path(), name, cancel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(dir / name), "old");
    // The plain name is taken by the old file, so the first free candidate is number 2.
    EXPECT_EQ(*r, dir / numbered_output_name(name, 2));
    EXPECT_EQ(read_file(*r), "new");
  }
  EXPECT_EQ(numbered_output_name("bad\xff.mp4", 2), "bad\xff_2.mp4");
}

TEST(NumberedNames, NumberGoesBeforeAFrameNumber) {
  // The number goes after the stem, but before trailing digits and the separator in front of them:
  // "shot_1001" splits into "shot" and "_1001" and gives "shot_2_1001". Without a separator it
  // lands directly before the digits, so "shot1001" becomes "shot_21001". A stem made of digits
  // alone is kept whole, giving "1001_2". Just the last extension is split off, and ".hidden"
  // counts as having none.
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mp4", "clip_2.mp4"},
      {"shot_1001.exr", "shot_2_1001.exr"},
      {"shot.1001.exr", "shot_2.1001.exr"},
      {"shot1001.exr", "shot_21001.exr"},
      {"take2", "take_22"},
      {"1001.exr", "1001_2.exr"},
      {"archive.tar.gz", "archive.tar_2.gz"},
      {".hidden", ".hidden_2"},
      {"", "_2"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(numbered_output_name(name, 2), expected);
    // Number 1 means the name as given, so counting starts with the unchanged name.
    EXPECT_EQ(numbered_output_name(name, 1), name);
  }
  // Large numbers are written out in full, without padding or a four-digit cap.
  EXPECT_EQ(numbered_output_name("clip.mp4", 10000), "clip_10000.mp4");
}

TEST(NumberedNames, TakenNamesAndDanglingLinksAreSkipped) {
  TempFolder dir;
  write_file(dir / "clip.mp4", "1");
  write_file(dir / "clip_2.mp4", "2");
  // This lookup doesn't reserve the name: the publish further down gets clip_3.mp4 again.
  auto free_path = next_free_output_path(dir.path(), "clip.mp4");
  ASSERT_TRUE(free_path) << free_path.error();
  EXPECT_EQ(*free_path, dir / "clip_3.mp4");

  // Although its target doesn't exist, the link occupies the name, so x_2.png is chosen.
  fs::create_symlink(dir / "gone", dir / "x.png");
  free_path = next_free_output_path(dir.path(), "x.png");
  ASSERT_TRUE(free_path);
  EXPECT_EQ(*free_path, dir / "x_2.png");

  CancelFlag cancel;
  auto published =
      publish_file_numbered(make_temp(dir / ".tmp", "3"), dir.path(), "clip.mp4", cancel);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, dir / "clip_3.mp4");
  EXPECT_EQ(read_file(dir / "clip.mp4"), "1");
  EXPECT_EQ(read_file(dir / "clip_2.mp4"), "2");
  EXPECT_EQ(read_file(dir / "clip_3.mp4"), "3");
  EXPECT_FALSE(fs::exists(dir / ".tmp"));
}

TEST(NumberedNames, ConcurrentPublishersOfOneNameAllGetTheirOwnName) {
  constexpr int kThreads = 8;
  for (MoveNoReplaceFn move : {file_ops::move_no_replace, refuse_unsupported}) {
    TempFolder dir;
    CancelFlag cancel;
    std::atomic<int> ready{0};
    // Each thread writes its own preallocated slot, so no lock is needed, and the results are read
    // after the joins.
    std::vector<Result<fs::path>> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // The temporaries are made before the barrier. Each thread then spins until all eight are
        // ready, so the publish calls compete for the same name instead of running one after
        // another.
        TempFile t = make_temp(dir / (".tmp" + std::to_string(i)), std::to_string(i));
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        results[i] = publish_file_numbered(std::move(t), dir.path(), "clip.mp4", cancel, move);
      });
    }
    for (auto& t : threads) t.join();
    std::set<fs::path> names;
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_TRUE(results[i]) << results[i].error();
      names.insert(*results[i]);
      // Finding the thread's own number in the file proves that no other publisher overwrote it.
      EXPECT_EQ(read_file(*results[i]), std::to_string(i));
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads));
    // Eight entries in all means that every temporary is gone and no abandoned numbered file was
    // left by a lost race.
    EXPECT_EQ(entry_count(dir.path()), static_cast<std::size_t>(kThreads));
  }
}

TEST(NumberedNames, CancelledNumberedPublishLeavesNothing) {
  TempFolder dir;
  CancelFlag cancel;
  cancel.set();
  auto r = publish_file_numbered(make_temp(dir / ".tmp", "x"), dir.path(), "a.mp4", cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), process_text::kCancelled);
  EXPECT_EQ(entry_count(dir.path()), 0u);
}

TEST(Staging, RefusesTakenDestinationsAndRootlessPaths) {
  TempFolder dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // An existing folder is refused just like a file, so results aren't merged into it.
  for (const char* taken : {"file", "folder"}) {
    auto r = create_staging_folder(dir / taken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), publish_text::kOutputFolderExists);
  }
  // Neither path has a parent and a name, so there is no place for a sibling staging folder.
  for (const char* rootless : {"/", ""}) {
    auto r = create_staging_folder(rootless);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), publish_text::kNoOutputParent);
  }
  // Missing parents aren't created; the system's error is passed on.
  auto r = create_staging_folder(dir / "missing" / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(ENOENT));
  // Only the two entries made above remain, so the refused calls left no staging folder or marker
  // behind.
  EXPECT_EQ(entry_count(dir.path()), 2u);
}

// File systems that refuse the no-replace rename for folders (with EINVAL or
// ENOTSUP) once failed every staging folder holding a subfolder.
int refuse_folders_einval(const fs::path& from, const fs::path& to) {
  // Files still go through the real move. Subfolders therefore have to be recreated at the
  // destination and their contents moved one by one.
  return fs::is_directory(from) ? EINVAL : file_ops::move_no_replace(from, to);
}
int refuse_folders_enotsup(const fs::path& from, const fs::path& to) {
  return fs::is_directory(from) ? ENOTSUP : file_ops::move_no_replace(from, to);
}

TEST(Staging, PublishesNestedResultsIntoANewFolder) {
  struct Case {
    const char* name;
    MoveNoReplaceFn move;
  };
  for (const Case& c : {Case{"no-replace rename", file_ops::move_no_replace},
                        Case{"folders refused with EINVAL", refuse_folders_einval},
                        Case{"folders refused with ENOTSUP", refuse_folders_enotsup}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    fs::path final_folder = dir / "result";
    auto staging = create_staging_folder(final_folder);
    ASSERT_TRUE(staging) << staging.error();
    // Copied now because the handle is moved away below, while the path is still needed to check
    // that the folder is gone.
    fs::path staged = staging->path();
    EXPECT_EQ(staged.parent_path(), dir.path());
    std::string name = staged.filename().string();
    // The name is the fixed prefix followed by six characters. The folder lies beside the
    // destination, so publishing can rename within one parent.
    ASSERT_EQ(name.size(), kStagingPrefix.size() + 6);
    EXPECT_EQ(name.substr(0, kStagingPrefix.size()), kStagingPrefix);
    // Creating the staging folder must not create the destination, which appears at publish time.
    EXPECT_FALSE(fs::exists(final_folder));

    // Two levels of folders make the fallback descend more than once when folder moves are
    // refused.
    fs::create_directories(staged / "sub" / "deeper");
    write_file(staged / "a.png", "a");
    write_file(staged / "sub" / "deeper" / "b.png", "b");
    auto published = publish_staging_folder(std::move(*staging), final_folder, c.move);
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(*published, final_folder);
    EXPECT_EQ(read_file(final_folder / "a.png"), "a");
    EXPECT_EQ(read_file(final_folder / "sub" / "deeper" / "b.png"), "b");
    EXPECT_FALSE(fs::exists(staged));
    // A single entry is left, so the marker beside the staging folder has been removed too.
    EXPECT_EQ(entry_count(dir.path()), 1u);
  }
}

TEST(Staging, EmptyStagingGivesEmptyFolder) {
  TempFolder dir;
  // With the trailing slash, parent_path would return "out" itself, so the slash has to be dropped
  // before the parent is worked out. Publishing then uses the same folder without it.
  auto staging = create_staging_folder(dir / "out/");
  ASSERT_TRUE(staging) << staging.error();
  auto published = publish_staging_folder(std::move(*staging), dir / "out");
  ASSERT_TRUE(published) << published.error();
  EXPECT_TRUE(fs::is_directory(dir / "out"));
  EXPECT_EQ(entry_count(dir / "out"), 0u);
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(Staging, DestinationMadeMeanwhileIsLeftAloneAndStagingRemoved) {
  TempFolder dir;
  auto staging = create_staging_folder(dir / "out");
  ASSERT_TRUE(staging) << staging.error();
  write_file(staging->path() / "result.png", "ours");
  // The destination was free when staging began and is taken now, so publishing has to check again
  // when it creates the folder.
  fs::create_directory(dir / "out");
  write_file(dir / "out" / "theirs.txt", "theirs");
  auto published = publish_staging_folder(std::move(*staging), dir / "out");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(),
            std::string(publish_text::kCreateOutputFolderFailed) + platform::os_error_text(EEXIST));
  EXPECT_EQ(read_file(dir / "out" / "theirs.txt"), "theirs");
  // The count of one shows that result.png wasn't merged into the other folder.
  EXPECT_EQ(entry_count(dir / "out"), 1u);
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(Staging, OneComponentRelativePathStagesInTheCurrentFolder) {
  TempFolder dir;
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  auto staging = create_staging_folder("result");
  fs::current_path(here);
  ASSERT_TRUE(staging) << staging.error();
  // The working folder has been restored by now, so this holds only if the staging path was made
  // absolute when it was created.
  EXPECT_TRUE(fs::equivalent(staging->path().parent_path(), dir.path()));
  // The staging folder and the marker beside it.
  EXPECT_EQ(entry_count(dir.path()), 2u);
  EXPECT_TRUE(fs::exists(file_ops::temporary_marker_path(staging->path())));
}

// A staging folder that can no longer be listed: the new destination is
// removed again and the staging path is cleared.
TEST(Staging, ListingFailureRemovesTheNewDestination) {
  TempFolder dir;
  auto staging = create_staging_folder(dir / "out");
  ASSERT_TRUE(staging) << staging.error();
  const fs::path staged = staging->path();
  // Putting a plain file at the staging path makes listing it fail with ENOTDIR, after the handle
  // was obtained normally.
  fs::remove(staged);
  write_file(staged, "not a folder");
  auto published = publish_staging_folder(std::move(*staging), dir / "out");
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), platform::os_error_text(ENOTDIR));
  // The new destination, the file at the staging path and the marker are all gone.
  EXPECT_EQ(entry_count(dir.path()), 0u);
}

TEST(Staging, DroppedHandleRemovesTheFolderUnlessKept) {
  TempFolder dir;
  fs::path path;
  {
    // The handle goes out of scope at the end of this block, which removes the folder together
    // with the partial result inside.
    auto staging = create_staging_folder(dir / "out");
    ASSERT_TRUE(staging);
    path = staging->path();
    write_file(path / "partial.png", "x");
  }
  EXPECT_FALSE(fs::exists(path));
  {
    auto staging = create_staging_folder(dir / "out");
    ASSERT_TRUE(staging);
    // keep() returns the path and gives up the clean-up, so the folder outlives the handle.
    path = staging->keep();
  }
  EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
}  // namespace velk
