/*
 * Exercises the operating system wrappers of velk::platform against the real system, with
 * temporary folders, pipes, locks, threads and signals raised in the test process itself. Two
 * error conventions run through the checks: renames, syncs, full writes and stat calls return 0 or
 * a positive errno, while calls that yield a descriptor or a byte count return a negative errno.
 * The environment, errno and the interrupt flag belong to the process or thread rather than to one
 * test, so the tests set or clear them just before relying on them.
 */
#include "base/platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using velk::testing::TempFolder;

// Takes the wording from strerror, so the expectations follow whatever text the C library gives,
// even for a number it does not know.
std::string expected_text(int err) {
  return std::string(::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// F_GETFD changes nothing and fails on a closed number. The answer holds only until another open
// reuses that number.
bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Platform, OsErrorTextIsStrerrorWithTheNumber) {
  for (int err : {ENOENT, EACCES, EEXIST, EXDEV, ENOTDIR, 9999}) {
    SCOPED_TRACE(err);
    EXPECT_EQ(os_error_text(err), expected_text(err));
  }
  // A literal pins the format itself, which a comparison with expected_text alone would not do if
  // both shared a mistake.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            expected_text(EACCES));
  EXPECT_EQ(os_error_text(std::error_code(ENOTDIR, std::system_category())),
            expected_text(ENOTDIR));
  // Set right before the call that reads it, since library calls in between may overwrite errno.
  errno = EEXIST;
  EXPECT_EQ(last_os_error_text(), expected_text(EEXIST));
}

TEST(Platform, EnvironmentTellsUnsetFromEmpty) {
  const char* name = "VELK_PLATFORM_TEST_VAR";
  // The variable could be inherited from the shell that started the tests, so unset it before the
  // first check.
  unset_env(name);
  EXPECT_EQ(env(name), std::nullopt);
  set_env(name, "");
  EXPECT_EQ(env(name), std::optional<std::string>(""));
  set_env(name, "a b\xFF");
  EXPECT_EQ(env(name), std::optional<std::string>("a b\xFF"));
  unset_env(name);
  EXPECT_EQ(env(name), std::nullopt);
}

TEST(Platform, CurrentDirAndExecutable) {
  auto cwd = current_dir();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(*cwd, fs::current_path());
  // This is the name of the test binary, so renaming the build target breaks the check.
  EXPECT_EQ(executable_path().filename(), "platform_test");
  EXPECT_EQ(process_id(), static_cast<std::uint32_t>(::getpid()));
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  // The two clocks may be read on either side of a second's tick, hence the slack. The condition
  // keeps the unsigned now - 1 from wrapping at zero.
  EXPECT_LE(now > 0 ? now - 1 : 0, unix_seconds_now());
  EXPECT_LE(unix_seconds_now(), now + 2);
}

TEST(Platform, UniqueFdOwnsItsDescriptor) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    // Ownership passes from a to c and then from b to c. At the end of the block only c holds a
    // descriptor, the write end p[1], and its destructor closes it.
    UniqueFd a(p[0]);
    UniqueFd b(p[1]);
    UniqueFd c(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(c.get(), p[0]);
    c = std::move(b);  // closes the read end
    EXPECT_FALSE(fd_open(p[0]));
    EXPECT_TRUE(fd_open(p[1]));
  }
  EXPECT_FALSE(fd_open(p[1]));
}

TEST(Platform, FileLockExcludesOtherHolders) {
  TempFolder tmp;
  const fs::path lock = tmp / "x.lock";
  FileLock a;
  // The answer has two layers: the outer result carries system errors as text, while a lock held
  // by someone else is a successful call that reports Busy.
  auto r = FileLock::try_acquire(lock, FileLock::Mode::Exclusive, a);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, FileLock::Status::Acquired);
  EXPECT_TRUE(a.held());
  EXPECT_TRUE(fs::is_regular_file(lock));

  // A second holder in the same process, even on another thread, is refused.
  FileLock b;
  // Traditional fcntl record locks belong to the whole process and would let this second holder
  // in, so switching to them would fail here.
  std::thread([&] {
    auto rb = FileLock::try_acquire(lock, FileLock::Mode::Exclusive, b);
    ASSERT_TRUE(rb);
    EXPECT_EQ(*rb, FileLock::Status::Busy);
  }).join();
  EXPECT_FALSE(b.held());
  auto rs = FileLock::try_acquire(lock, FileLock::Mode::Shared, b);
  ASSERT_TRUE(rs);
  EXPECT_EQ(*rs, FileLock::Status::Busy);
  // Another process sees the lock too.
  if (velk::testing::have_tool("flock")) {
    // flock -n exits with 1 at once if the lock is taken, so this also shows that the lock is
    // visible to flock(2).
    EXPECT_EQ(velk::testing::sh("flock -n " + velk::testing::quote(lock) + " true"), 1);
  }

  a.release();
  EXPECT_FALSE(a.held());
  EXPECT_TRUE(fs::exists(lock));  // never deleted
  FileLock s1, s2, x;
  ASSERT_EQ(*FileLock::try_acquire(lock, FileLock::Mode::Shared, s1), FileLock::Status::Acquired);
  ASSERT_EQ(*FileLock::try_acquire(lock, FileLock::Mode::Shared, s2), FileLock::Status::Acquired);
  // Shared holders coexist, but an exclusive request needs all of them gone.
  EXPECT_EQ(*FileLock::try_acquire(lock, FileLock::Mode::Exclusive, x), FileLock::Status::Busy);
  // Moving a held lock keeps it held.
  FileLock moved = std::move(s1);
  EXPECT_TRUE(moved.held());
  s2.release();
  // s2 is released, yet `moved` still holds what s1 acquired. Had the move dropped the lock, x
  // would get it here.
  EXPECT_EQ(*FileLock::try_acquire(lock, FileLock::Mode::Exclusive, x), FileLock::Status::Busy);
  moved.release();
  EXPECT_EQ(*FileLock::try_acquire(lock, FileLock::Mode::Exclusive, x), FileLock::Status::Acquired);
}

TEST(Platform, FileLockRefusesLinksAndMissingFolders) {
  TempFolder tmp;
  fs::create_symlink(tmp / "elsewhere", tmp / "link.lock");
  FileLock l;
  auto r = FileLock::try_acquire(tmp / "link.lock", FileLock::Mode::Exclusive, l);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), expected_text(ELOOP));
  EXPECT_FALSE(fs::exists(tmp / "elsewhere"));  // the link was not followed to create a file
  // The missing parent folder is reported, not created, and l stays empty after both failures.
  auto m = FileLock::try_acquire(tmp / "no" / "x.lock", FileLock::Mode::Shared, l);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), expected_text(ENOENT));
  EXPECT_FALSE(l.held());
}

TEST(Platform, RenameNoReplace) {
  TempFolder tmp;
  velk::testing::write_file(tmp / "a", "A");
  velk::testing::write_file(tmp / "b", "B");
  EXPECT_EQ(rename_no_replace(tmp / "a", tmp / "b"), EEXIST);
  EXPECT_EQ(velk::testing::read_file(tmp / "a"), "A");
  EXPECT_EQ(velk::testing::read_file(tmp / "b"), "B");
  EXPECT_EQ(rename_no_replace(tmp / "a", tmp / "c"), 0);
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_EQ(velk::testing::read_file(tmp / "c"), "A");
  EXPECT_EQ(rename_no_replace(tmp / "missing", tmp / "d"), ENOENT);
  // Folders move too, and a taken name is refused for them as well.
  fs::create_directory(tmp / "dir");
  velk::testing::write_file(tmp / "dir" / "f", "F");
  // A plain rename of a folder onto a file would give ENOTDIR; EEXIST tells callers the same thing
  // whatever kinds are involved.
  EXPECT_EQ(rename_no_replace(tmp / "dir", tmp / "b"), EEXIST);
  EXPECT_EQ(rename_no_replace(tmp / "dir", tmp / "dir2"), 0);
  EXPECT_EQ(velk::testing::read_file(tmp / "dir2" / "f"), "F");
  // A dangling link at the target still takes the name.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  EXPECT_EQ(rename_no_replace(tmp / "c", tmp / "dangling"), EEXIST);

  // c is still there because the refused rename left it alone. It now replaces b, so the second
  // call finds no source.
  EXPECT_EQ(rename_replace(tmp / "c", tmp / "b"), 0);
  EXPECT_EQ(velk::testing::read_file(tmp / "b"), "A");
  EXPECT_EQ(rename_replace(tmp / "c", tmp / "b"), ENOENT);
}

TEST(Platform, RenameNoReplaceByLinkFallback) {
  TempFolder tmp;
  velk::testing::write_file(tmp / "a", "A");
  velk::testing::write_file(tmp / "b", "B");
  EXPECT_EQ(rename_no_replace_by_link(tmp / "a", tmp / "b"), EEXIST);
  EXPECT_EQ(velk::testing::read_file(tmp / "a"), "A");
  EXPECT_EQ(velk::testing::read_file(tmp / "b"), "B");
  EXPECT_EQ(rename_no_replace_by_link(tmp / "a", tmp / "c"), 0);
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_EQ(velk::testing::read_file(tmp / "c"), "A");
  // A move by hard link passes through a moment when the file has two names; a count of 1 shows
  // that the old one is gone.
  EXPECT_EQ(fs::hard_link_count(tmp / "c"), 1u);
  EXPECT_EQ(rename_no_replace_by_link(tmp / "missing", tmp / "d"), ENOENT);
  fs::create_directory(tmp / "dir");
  // Folders cannot be hard linked, so the fallback reports ENOTSUP and leaves the folder in place.
  EXPECT_EQ(rename_no_replace_by_link(tmp / "dir", tmp / "dir2"), ENOTSUP);
  EXPECT_TRUE(fs::is_directory(tmp / "dir"));
}

// Many threads rename their own file onto one free name at once: exactly one
// wins, and every loser's file is still where it was.
TEST(Platform, RenameNoReplaceRaceHasOneWinner) {
  TempFolder tmp;
  constexpr int kThreads = 8;
  for (int round = 0; round < 30; ++round) {
    const fs::path target = tmp / ("target" + std::to_string(round));
    for (int i = 0; i < kThreads; ++i) {
      velk::testing::write_file(tmp / ("src" + std::to_string(i)), "content " + std::to_string(i));
    }
    for (int use_link = 0; use_link < 2; ++use_link) {
      const fs::path t = target.string() + (use_link ? "-link" : "");
      if (use_link) {
        // The first pass moved the winner's source away. Without fresh sources that thread would
        // get ENOENT here instead of competing.
        for (int i = 0; i < kThreads; ++i) {
          velk::testing::write_file(tmp / ("src" + std::to_string(i)),
                                    "content " + std::to_string(i));
        }
      }
      // Threads spin on this until all of them exist, so that the renames overlap instead of
      // running in start order.
      std::atomic<bool> go{false};
      // -1 is neither success nor EEXIST, so a result that was never written fails below. Each
      // thread writes only its own element, and the joins come before the reads.
      std::vector<int> results(kThreads, -1);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
          while (!go.load()) std::this_thread::yield();
          const fs::path from = tmp / ("src" + std::to_string(i));
          results[i] = use_link ? rename_no_replace_by_link(from, t) : rename_no_replace(from, t);
        });
      }
      go.store(true);
      for (auto& th : threads) th.join();
      int winners = 0;
      for (int i = 0; i < kThreads; ++i) {
        const fs::path from = tmp / ("src" + std::to_string(i));
        if (results[i] == 0) {
          ++winners;
          EXPECT_FALSE(fs::exists(from));
          EXPECT_EQ(velk::testing::read_file(t), "content " + std::to_string(i));
        } else {
          EXPECT_EQ(results[i], EEXIST);
          EXPECT_EQ(velk::testing::read_file(from), "content " + std::to_string(i));
        }
      }
      EXPECT_EQ(winners, 1) << "round " << round << (use_link ? " (link fallback)" : "");
    }
  }
}

TEST(Platform, ExclusiveCreateAndNofollowOpen) {
  TempFolder tmp;
  const fs::path f = tmp / "f";
  const int fd = create_exclusive(f);
  ASSERT_GE(fd, 0);
  UniqueFd owned(fd);
  EXPECT_EQ(write_all(owned.get(), "hello world"), 0);
  EXPECT_EQ(fsync_fd(owned.get()), 0);
  owned.reset();
  EXPECT_EQ(create_exclusive(f), -EEXIST);
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  // Exclusive creation does not follow a link at the final name, so a dangling link counts as
  // taken and its target is not created.
  EXPECT_EQ(create_exclusive(tmp / "dangling"), -EEXIST);
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  EXPECT_EQ(create_exclusive(tmp / "no" / "f"), -ENOENT);

  fs::create_symlink(f, tmp / "link");
  EXPECT_EQ(open_read_nofollow(tmp / "link"), -ELOOP);
  UniqueFd via_link(open_read(tmp / "link"));
  ASSERT_TRUE(via_link.valid());
  UniqueFd r(open_read_nofollow(f));
  ASSERT_TRUE(r.valid());
  FileInfo info;
  ASSERT_EQ(fstat_info(r.get(), info), 0);
  EXPECT_EQ(info.size, 11u);
  EXPECT_TRUE(info.regular);
  EXPECT_FALSE(info.directory);
  char buf[64];
  EXPECT_EQ(read_some(r.get(), buf, sizeof buf), 11);
  EXPECT_EQ(std::string(buf, 11), "hello world");
  // Zero means end of file, which callers must keep apart from the negative errno of a failed
  // read.
  EXPECT_EQ(read_some(r.get(), buf, sizeof buf), 0);
  EXPECT_EQ(read_some(-1, buf, sizeof buf), -EBADF);

  EXPECT_EQ(fsync_dir(tmp.path()), 0);
  // An empty path succeeds, although opening "" would fail with ENOENT.
  EXPECT_EQ(fsync_dir(""), 0);
  EXPECT_EQ(fsync_dir(tmp / "missing"), ENOENT);
  EXPECT_EQ(fsync_dir(f), ENOTDIR);
}

TEST(Platform, WriteToAClosedPipeFailsInsteadOfKilling) {
  // Without this, the default action of SIGPIPE would end the whole test program before write_all
  // could return EPIPE. The setting is process-wide and is not undone here.
  ignore_sigpipe();
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  UniqueFd w(p[1]);
  EXPECT_EQ(write_all(w.get(), "data"), EPIPE);
}

// A closed terminal (SIGHUP) and SIGQUIT once killed the program without
// its cleanup; every stop signal now only sets the flag.
// The wake descriptor turns readable with the flag, for a waiter asleep in
// poll, and clearing the flag empties it.
TEST(Platform, InterruptSignalsOnlySetTheFlagAndWakeTheDescriptor) {
  install_interrupt_handler();
  const int fd = interrupt_wake_fd();
  ASSERT_GE(fd, 0);
  // Polls without reading, so a check does not empty the descriptor; a timeout of 0 asks only
  // about its present state.
  auto readable = [fd](int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    // A signal handled during the wait makes poll return -1 with EINTR even if the handler has
    // just made the descriptor readable, so ask again.
    while ((n = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return n == 1 && (p.revents & POLLIN) != 0;
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    // The previous round left the flag set. Without clearing it, a signal whose handler did
    // nothing would still appear to work.
    clear_interrupt();
    EXPECT_FALSE(interrupt_requested());
    EXPECT_FALSE(readable(0));
    // raise returns only after the handler has run in this thread, so the checks below need no
    // waiting.
    ASSERT_EQ(::raise(sig), 0);
    EXPECT_TRUE(interrupt_requested());
    EXPECT_TRUE(readable(0));
  }
  clear_interrupt();
  EXPECT_FALSE(readable(0));
  // From another thread, to a waiter already asleep.
  std::thread signaller([] {
    // The pause gives the main thread time to fall asleep in poll. If the signal comes earlier,
    // the descriptor stays readable and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(::getpid(), SIGTERM);
  });
  EXPECT_TRUE(readable(60'000));
  signaller.join();
  EXPECT_TRUE(interrupt_requested());
  clear_interrupt();
  EXPECT_FALSE(readable(0));
  // Installing again keeps the descriptor.
  install_interrupt_handler();
  // A waiter may have stored the number, and a new descriptor would leave it polling the old one.
  EXPECT_EQ(interrupt_wake_fd(), fd);
}

TEST(PathInfoTest, FollowsLinksAndGivesTheBirthTimeWhereKept) {
  TempFolder tmp;
  velk::testing::write_file(tmp / "f", "12345");
  fs::create_symlink(tmp / "f", tmp / "link");
  const std::uint64_t now = unix_seconds_now();
  PathInfo file;
  ASSERT_EQ(stat_path_info(tmp / "link", file), 0);
  // Five bytes is the size of the target's content; a link's own size would be the length of the
  // path it stores.
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(file.regular);
  EXPECT_FALSE(file.directory);
  // Where the file system records a birth time it is this file's.
  if (file.birth_seconds) {
    // `now` is read after the file was written. With now at 1000, births from 940 to 1001 pass;
    // adding 60 on the left avoids an unsigned subtraction.
    EXPECT_LE(static_cast<std::uint64_t>(*file.birth_seconds), now + 1);
    EXPECT_GE(static_cast<std::uint64_t>(*file.birth_seconds) + 60, now);
  }
  PathInfo folder;
  ASSERT_EQ(stat_path_info(tmp.path(), folder), 0);
  EXPECT_TRUE(folder.directory);
  EXPECT_FALSE(folder.regular);
  PathInfo missing;
  EXPECT_EQ(stat_path_info(tmp / "gone", missing), ENOENT);
}

}  // namespace
}  // namespace velk::platform
