/*
 * Tests the file helpers against a real file system: random names, atomic writes, bounded reads,
 * checks that do not follow links, moves, self-removing folders and the sweep of abandoned
 * temporaries. Tests that write do so in a TempFolder of their own, and many end by listing it,
 * since a leftover temporary file is as much a failure as wrong bytes. Error messages are compared
 * whole, with os_text building the system part. Two tests change process-wide state, the current
 * folder and the file-size limit, and put it back before asserting on the result, because a failed
 * ASSERT leaves the test at once.
 */
#include "base/file_ops.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace velk::file_ops {
namespace {

using velk::testing::names_in;
using velk::testing::read_file;
using velk::testing::TempFolder;
using velk::testing::write_file;

// The system part of an expected error; ENOENT, which is 2 on Linux, gives "No such file or
// directory (os error 2)".
std::string os_text(int err) {
  return std::string(::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Spells out the ranges instead of calling isalnum, so no locale can widen the set. An empty
// string passes, so callers check the length separately.
bool all_name_chars(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The expected "<os error> at path \"<folder>/.tmpXXXXXX\"" message.
void expect_at_tmp_path(const std::string& message, int err, const fs::path& dir) {
  const std::string head = os_text(err) + " at path \"" + dir.string() + "/.tmp";
  // This has to stop the helper on a mismatch: with a message shorter than the head, the next
  // substr would throw. A failed ASSERT here leaves only the helper, and the calling test goes on.
  ASSERT_EQ(message.substr(0, head.size()), head) << message;
  const std::string rest = message.substr(head.size());
  // Six random characters and the closing quote.
  ASSERT_EQ(rest.size(), 7u) << message;
  EXPECT_TRUE(all_name_chars(rest.substr(0, 6))) << message;
  EXPECT_EQ(rest.back(), '"');
}

TEST(FileOps, RandomNamesAreDrawnFromTheSixtyTwoCharacters) {
  EXPECT_EQ(random_chars().size(), 6u);
  EXPECT_EQ(random_chars(0), "");
  // An even draw gives each of the 62 characters about 322 places in 20000, so one that is missing
  // points to a wrong table or range, not to bad luck.
  const std::string many = random_chars(20000);
  EXPECT_TRUE(all_name_chars(many));
  // Every character of the set shows up in a long draw.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 62u);

  const fs::path p = random_sibling("/some/dir", ".velk-stage-");
  EXPECT_EQ(p.parent_path(), "/some/dir");
  const std::string name = p.filename().string();
  // The prefix has 12 characters and the random part 6. In the encode name below the prefix has
  // 13, so the extension starts at 13 + 6 = 19.
  ASSERT_EQ(name.size(), 18u);
  EXPECT_EQ(name.substr(0, 12), ".velk-stage-");
  EXPECT_TRUE(all_name_chars(name.substr(12)));
  const std::string enc = random_sibling("d", ".velk-encode-", ".mp4").filename().string();
  EXPECT_EQ(enc.size(), 13u + 6u + 4u);
  EXPECT_EQ(enc.substr(19), ".mp4");
}

TEST(FileOps, RandomNamesDifferAcrossThreads) {
  constexpr int kThreads = 16;
  constexpr int kEach = 500;
  // Sized before the threads start, so each thread appends to a vector of its own and no lock is
  // needed.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      // Twelve characters instead of the usual six make a chance repeat among 8000 names
      // negligible; with six it would be about 1 in 1800. A duplicate then means that threads drew
      // the same sequence.
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(random_chars(12));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : drawn) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(FileOps, WriteAtomicCreatesAndReplaces) {
  TempFolder tmp;
  const fs::path target = tmp / "state.json";
  for (auto durability : {Durability::Durable, Durability::NotDurable}) {
    SCOPED_TRACE(durability == Durability::Durable ? "durable" : "not durable");
    // The second round starts without a target again, so both durabilities go through creating as
    // well as replacing.
    fs::remove(target);
    ASSERT_TRUE(write_atomic(target, "{\"a\":1}", durability));
    EXPECT_EQ(read_file(target), "{\"a\":1}");
    // The explicit length of 7 keeps the leading NUL; built from the bare literal, the string
    // would be empty. The write must go by size and not stop at a NUL.
    ASSERT_TRUE(write_atomic(target, std::string("\0second", 7), durability));
    EXPECT_EQ(read_file(target), std::string("\0second", 7));
    ASSERT_TRUE(write_atomic(target, "", durability));
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
  }
  // A link at the target is replaced by the file, and what it pointed to stays.
  write_file(tmp / "other", "other");
  fs::create_symlink(tmp / "other", tmp / "link");
  // The new file takes over the name itself, so the link goes and nothing is written through it.
  ASSERT_TRUE(write_atomic(tmp / "link", "new", Durability::Durable));
  EXPECT_FALSE(fs::is_symlink(tmp / "link"));
  EXPECT_EQ(read_file(tmp / "link"), "new");
  EXPECT_EQ(read_file(tmp / "other"), "other");
}

// Writers racing on one target each use their own temporary file: the
// target always holds one whole version and no temporary file is left.
TEST(FileOps, WriteAtomicConcurrentWritersLeaveOneWholeVersion) {
  TempFolder tmp;
  const fs::path target = tmp / "state.json";
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Length and letter both name the writer: thread 3 writes 10003 times 'd'. The final size
      // therefore tells which version won, and a mixture of two would show up as a wrong letter or
      // a wrong size.
      const std::string body(10000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) {
        if (!write_atomic(target, body, Durability::NotDurable)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string final_bytes = read_file(target);
  ASSERT_GE(final_bytes.size(), 10000u);
  // Turns the size back into the thread number, 10003 giving 3. The checks on either side keep it
  // between 0 and 7 before it is used to rebuild the expected body.
  const int t = static_cast<int>(final_bytes.size()) - 10000;
  ASSERT_LT(t, kThreads);
  EXPECT_EQ(final_bytes, std::string(10000 + t, static_cast<char>('a' + t)));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(FileOps, WriteAtomicRelativeTargetUsesTheCurrentFolder) {
  TempFolder tmp;
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  // A bare file name has an empty parent path, so the temporary file must be made in the current
  // folder.
  auto r = write_atomic("rel.json", "x", Durability::Durable);
  // Restored before the ASSERT, so a failure cannot leave later tests inside a folder that is
  // about to be removed.
  fs::current_path(before);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"rel.json"});
}

TEST(FileOps, WriteAtomicCreateFailuresNameTheTemporaryFile) {
  TempFolder tmp;
  // A missing folder (deleted since it was chosen).
  auto missing = write_atomic(tmp / "gone" / "state.json", "x", Durability::Durable);
  ASSERT_FALSE(missing);
  // Creating the temporary file is the first step to fail, so the message names that file's path
  // and not the target's. The missing folder is not created on the way.
  expect_at_tmp_path(missing.error(), ENOENT, tmp / "gone");
  // A folder that is a regular file.
  write_file(tmp / "file", "keep");
  auto not_dir = write_atomic(tmp / "file" / "state.json", "x", Durability::NotDurable);
  ASSERT_FALSE(not_dir);
  expect_at_tmp_path(not_dir.error(), ENOTDIR, tmp / "file");
  EXPECT_EQ(read_file(tmp / "file"), "keep");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"file"});
}

TEST(FileOps, WriteAtomicWriteFailureRemovesTheTemporaryFile) {
  TempFolder tmp;
  const fs::path target = tmp / "state.json";
  write_file(target, "previous");
  // A file-size limit makes the write itself fail (EFBIG) once it passes 1 KiB.
  struct sigaction ignore {
  }, old{};
  // Going over the file-size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the write returns EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. It
  // covers the whole process, which is why it is put back right after the one call.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 4096 bytes cannot fit under the limit of 1024, so the failure comes after the temporary file
  // exists, and the listing at the end shows that it was removed.
  auto r = write_atomic(target, std::string(4096, 'x'), Durability::Durable);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  ASSERT_FALSE(r);
  expect_at_tmp_path(r.error(), EFBIG, tmp.path());
  EXPECT_EQ(read_file(target), "previous");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(FileOps, WriteAtomicRenameFailureIsAPersistError) {
  TempFolder tmp;
  // A non-empty folder at the target cannot be replaced by a file.
  fs::create_directories(tmp / "state.json" / "inside");
  auto r = write_atomic(tmp / "state.json", "x", Durability::Durable);
  ASSERT_FALSE(r);
  // A failed rename is worded differently from a failed create or write: a fixed lead, then the
  // system text, with no path.
  EXPECT_EQ(r.error(), "failed to persist temporary file: " + os_text(EISDIR));
  EXPECT_TRUE(fs::is_directory(tmp / "state.json" / "inside"));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(FileOps, ReadBoundedStopsAtTheLimit) {
  TempFolder tmp;
  const fs::path f = tmp / "f";
  write_file(f, "0123456789");
  // The limit is inclusive: 10 bytes fit a limit of 10. With 9 the call still succeeds, but sets
  // too_large and returns no bytes, not the first nine.
  auto exact = read_bounded(f, 10);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->too_large);
  EXPECT_EQ(exact->bytes, "0123456789");
  auto over = read_bounded(f, 9);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->too_large);
  EXPECT_EQ(over->bytes, "");
  write_file(tmp / "empty", "");
  // An empty file fits even a limit of 0.
  auto empty = read_bounded(tmp / "empty", 0);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->too_large);

  // Files that report no size are still bounded while reading.
  auto proc_small = read_bounded("/proc/self/status", 16);
  ASSERT_TRUE(proc_small);
  EXPECT_TRUE(proc_small->too_large);
  auto proc = read_bounded("/proc/self/status", 1 << 20);
  ASSERT_TRUE(proc);
  EXPECT_FALSE(proc->too_large);
  EXPECT_NE(proc->bytes.find("Name:"), std::string::npos);
}

TEST(FileOps, ReadBoundedErrorsAndLinks) {
  TempFolder tmp;
  write_file(tmp / "f", "data");
  fs::create_symlink(tmp / "f", tmp / "link");
  auto followed = read_bounded(tmp / "link", 100);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->bytes, "data");
  // Without following, opening a link fails with ELOOP, even though its target is readable.
  auto refused = read_bounded(tmp / "link", 100, /*nofollow=*/true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), os_text(ELOOP));
  auto missing = read_bounded(tmp / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_text(ENOENT));
  // On Linux a folder can be opened for reading and only the read fails, so EISDIR has to be
  // reported from that later step.
  auto dir = read_bounded(tmp.path(), 100);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), os_text(EISDIR));
}

TEST(FileOps, LinkAwareChecks) {
  TempFolder tmp;
  write_file(tmp / "f", "x");
  fs::create_directory(tmp / "d");
  fs::create_symlink(tmp / "f", tmp / "to_file");
  fs::create_symlink(tmp / "d", tmp / "to_dir");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  // The expected answers describe the entry itself and not what a link points to.
  struct Case {
    const char* name;
    bool link, regular, directory, exists;
  };
  // A link is neither regular nor a directory, whatever it points to, and a dangling one still
  // exists. For "f/below" the parent is a file; the lookup error counts as not existing.
  const Case cases[] = {
      {"f", false, true, false, true},         {"d", false, false, true, true},
      {"to_file", true, false, false, true},   {"to_dir", true, false, false, true},
      {"dangling", true, false, false, true},  {"missing", false, false, false, false},
      {"f/below", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = tmp / c.name;
    // The qualified name switches off argument-dependent lookup, which for a standard path would
    // also find the standard library's is_symlink.
    EXPECT_EQ(file_ops::is_symlink(p), c.link);
    EXPECT_EQ(is_regular_nofollow(p), c.regular);
    EXPECT_EQ(is_directory_nofollow(p), c.directory);
    EXPECT_EQ(exists_nofollow(p), c.exists);
  }
}

TEST(FileOps, MoveNoReplaceAndQuietRemoval) {
  TempFolder tmp;
  write_file(tmp / "a", "A");
  write_file(tmp / "b", "B");
  // The result is an errno value, 0 for success. A refused move leaves both files alone: "b" keeps
  // its bytes, and "a" is still there for the next move.
  EXPECT_EQ(move_no_replace(tmp / "a", tmp / "b"), EEXIST);
  EXPECT_EQ(read_file(tmp / "b"), "B");
  EXPECT_EQ(move_no_replace(tmp / "a", tmp / "c"), 0);
  EXPECT_EQ(read_file(tmp / "c"), "A");

  fs::create_directories(tmp / "tree" / "x" / "y");
  write_file(tmp / "tree" / "x" / "y" / "f", "f");
  remove_all_quiet(tmp / "tree");
  EXPECT_FALSE(fs::exists(tmp / "tree"));
  // A missing path, an empty path and a plain file are all accepted without an error.
  remove_all_quiet(tmp / "missing");
  remove_all_quiet("");
  remove_all_quiet(tmp / "c");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"b"});
}

TEST(FileOps, TempDirOwnsItsFolder) {
  TempFolder tmp;
  fs::path made;
  {
    // The inner block ends the owner's life, which must remove the folder with the file and the
    // subfolder in it.
    auto d = TempDir::create(tmp.path(), ".velk-stage-");
    ASSERT_TRUE(d) << d.error();
    made = d->path();
    EXPECT_EQ(made.parent_path(), tmp.path());
    EXPECT_EQ(made.filename().string().size(), 18u);
    EXPECT_TRUE(fs::is_directory(made));
    write_file(made / "result.mp4", "r");
    fs::create_directory(made / "sub");
  }
  EXPECT_FALSE(fs::exists(made));

  auto a = TempDir::create(tmp.path(), ".velk-frame-");
  ASSERT_TRUE(a);
  const fs::path pa = a->path();
  TempDir moved = std::move(*a);
  // Reading the moved-from object is deliberate: its path must be empty, or its destructor would
  // remove the folder the new owner holds.
  EXPECT_TRUE(a->path().empty());
  EXPECT_EQ(moved.path(), pa);
  {
    TempDir other = std::move(moved);
    EXPECT_TRUE(fs::exists(pa));
    // After keep the object owns nothing, so the folder outlives the block that ends here.
    const fs::path kept = other.keep();
    EXPECT_EQ(kept, pa);
    EXPECT_TRUE(other.path().empty());
  }
  EXPECT_TRUE(fs::is_directory(pa));

  // Assigning over a TempDir removes the folder it owned.
  auto b = TempDir::create(tmp.path(), "b-");
  auto c = TempDir::create(tmp.path(), "c-");
  ASSERT_TRUE(b && c);
  const fs::path pb = b->path();
  *b = std::move(*c);
  // Only the folder b held before is gone; the one taken over from c now belongs to b.
  EXPECT_FALSE(fs::exists(pb));
  EXPECT_TRUE(fs::exists(b->path()));
}

TEST(FileOps, TempDirFailuresAreSystemTexts) {
  TempFolder tmp;
  auto missing = TempDir::create(tmp / "no" / "parent", ".velk-stage-");
  ASSERT_FALSE(missing);
  // The bare system text, without the "at path" part that write_atomic adds. The missing parents
  // are not created.
  EXPECT_EQ(missing.error(), os_text(ENOENT));
  write_file(tmp / "file", "x");
  auto not_dir = TempDir::create(tmp / "file", ".velk-stage-");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), os_text(ENOTDIR));
}

TEST(FileOps, ProgramTemporaryNamesHaveOneShape) {
  struct Case {
    const char* name;
    bool ours;
  };
  // The accepted shape is ".velk-", lowercase words joined by single hyphens, exactly six letters
  // or digits, then at most one short extension. Five or seven characters, an underscore, a
  // capital in the word, an empty extension, a second one or one of 17 letters are refused. A
  // marker's own name is refused too, so it never counts as a temporary.
  const Case cases[] = {
      {".velk-stage-Ab12Cd", true},
      {".velk-cli-000000", true},
      {".velk-encode-Ab12Cd.mp4", true},
      {".velk-render-zzzzzz.mov", true},
      {".velk-reference-stage-Ab12Cd", true},
      {".velk-stage-abcdef.mp4", true},
      {".velk-cli.lock", false},
      {".velk-something", false},
      {".velk-stage-Ab12C", false},
      {".velk-stage-Ab12Cd7", false},
      {".velk-stage-Ab_2Cd", false},
      {".velk-Stage-Ab12Cd", false},
      {".velk--Ab12Cd", false},
      {"velk-stage-Ab12Cd", false},
      {".velk-encode-Ab12Cd.", false},
      {".velk-encode-Ab12Cd.mp4.part", false},
      {".velk-encode-Ab12Cd.mp4~", false},
      {".velk-encode-Ab12Cd.mp4.velk-mark", false},
      {".velk-reference--stage-Ab12Cd", false},
      {".velk-stage-Ab12Cd.abcdefghijklmnopq", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_program_temporary_name(c.name), c.ours) << c.name;
}

// Plants what a killed run leaves: the entry and the marker it wrote.
void plant_marker(const fs::path& entry) {
  // The marker's text repeats the name of its entry. The same text is checked further down against
  // a marker written by create_held_temp_file, which ties the planted ones to the real format.
  write_file(temporary_marker_path(entry), "velk-temporary " + entry.filename().string() + "\n");
}

// A killed run once left its hidden temporaries for ever, and a sweep that
// went by the name alone took the user's files. A later run into the folder
// removes those it made (marked, lock free), and nothing else.
TEST(FileOps, AbandonedTemporariesGoOnlyWhenMarkedAndUnlocked) {
  TempFolder tmp;
  const fs::path dir = tmp.path();
  fs::create_directories(dir / ".velk-stage-Dead01" / "sub");
  write_file(dir / ".velk-stage-Dead01" / "sub" / "frame.png", "f");
  plant_marker(dir / ".velk-stage-Dead01");
  write_file(dir / ".velk-encode-Dead02.mp4", "half an encode");
  plant_marker(dir / ".velk-encode-Dead02.mp4");
  // A marker whose file was published before the kill.
  plant_marker(dir / ".velk-render-Dead03.mp4");
  // Held by another open of the file, as by another process.
  write_file(dir / ".velk-encode-Live01.mp4", "live");
  plant_marker(dir / ".velk-encode-Live01.mp4");
  // flock belongs to the open file description and not to the process, so a second open in this
  // same process conflicts just as another program's would.
  const int held = ::open((dir / ".velk-encode-Live01.mp4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The user's own: names of our exact shape without a marker, a marker
  // that is not ours, and a link of our shape to a folder elsewhere.
  write_file(dir / ".velk-notes-abc123.txt", "mine");
  fs::create_directories(dir / ".velk-backup-Zz9Yy8" / "old");
  write_file(dir / ".velk-backup-Zz9Yy8" / "old" / "a.txt", "backup");
  write_file(dir / ".velk-draft-Qq1Ww2.txt", "draft");
  // Right name and shape, but the text does not name the entry, so both the draft and this file
  // must stay.
  write_file(temporary_marker_path(dir / ".velk-draft-Qq1Ww2.txt"), "something else\n");
  write_file(dir / ".velk-something", "mine");
  write_file(dir / ".velk-cli.lock", "");
  write_file(dir / "clip.mp4", "clip");
  TempFolder elsewhere;
  write_file(elsewhere / "keep.txt", "keep");
  // A marker beside a link is not enough: the link, its marker and the folder it points to must
  // all survive.
  fs::create_directory_symlink(elsewhere.path(), dir / ".velk-stage-Link01");
  plant_marker(dir / ".velk-stage-Link01");

  // No sweep is called before the first listing, yet the dead entries are expected to be gone by
  // then, so creating temporaries in a folder must itself sweep it. The two made here are held and
  // must be spared.
  auto live_dir = TempDir::create(dir, ".velk-cli-");
  ASSERT_TRUE(live_dir) << live_dir.error();
  auto live_file = create_held_temp_file(dir, ".velk-render-", ".mp4");
  ASSERT_TRUE(live_file) << live_file.error();
  write_file(live_dir->path() / "result.mp4", "r");
  // The markers live beside their entries, never inside a folder.
  EXPECT_EQ(names_in(live_dir->path()), std::vector<std::string>{"result.mp4"});
  EXPECT_EQ(read_file(temporary_marker_path(live_file->path)),
            "velk-temporary " + live_file->path.filename().string() + "\n");

  const auto with_marker = [](const fs::path& p) {
    return std::vector<std::string>{p.filename().string(),
                                    temporary_marker_path(p).filename().string()};
  };
  std::vector<std::string> survivors = {".velk-backup-Zz9Yy8",
                                        ".velk-cli.lock",
                                        ".velk-draft-Qq1Ww2.txt",
                                        ".velk-draft-Qq1Ww2.txt.velk-mark",
                                        ".velk-encode-Live01.mp4",
                                        ".velk-encode-Live01.mp4.velk-mark",
                                        ".velk-notes-abc123.txt",
                                        ".velk-something",
                                        ".velk-stage-Link01",
                                        ".velk-stage-Link01.velk-mark",
                                        "clip.mp4"};
  // The live names end in random characters, so they are added at run time, each with its marker,
  // and the whole list is sorted before comparing.
  for (const fs::path& p : {live_dir->path(), live_file->path}) {
    for (std::string& n : with_marker(p)) survivors.push_back(std::move(n));
  }
  std::sort(survivors.begin(), survivors.end());
  EXPECT_EQ(names_in(dir), survivors);
  EXPECT_EQ(read_file(live_dir->path() / "result.mp4"), "r");
  EXPECT_EQ(read_file(dir / ".velk-backup-Zz9Yy8" / "old" / "a.txt"), "backup");
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "keep");

  // Once its holder lets go, a temporary is abandoned too.
  ::close(held);
  // Closing the descriptor above dropped the one lock and this drops the other. The folder's owner
  // still holds its own, so the sweep takes the two files and leaves the folder.
  live_file->hold.release();
  remove_abandoned_temporaries(dir);
  EXPECT_FALSE(fs::exists(dir / ".velk-encode-Live01.mp4"));
  EXPECT_FALSE(fs::exists(live_file->path));
  EXPECT_FALSE(fs::exists(temporary_marker_path(live_file->path)));
  EXPECT_TRUE(fs::is_directory(live_dir->path()));

  // Dropping its owner takes the marker: what is left is the owner's, unswept.
  const fs::path dir_path = live_dir->path();
  // keep empties the object's path, hence the copy taken just before. With the marker gone, the
  // next sweep has nothing that proves the folder is the program's, even though its name still has
  // the shape.
  const fs::path kept = live_dir->keep();
  EXPECT_FALSE(fs::exists(temporary_marker_path(kept)));
  remove_abandoned_temporaries(dir);
  EXPECT_TRUE(fs::is_directory(dir_path));
}

}  // namespace
}  // namespace velk::file_ops
