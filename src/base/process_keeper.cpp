#include "base/process_keeper.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace velk::platform {

namespace {

// Groups the keeper can hold at once; far above the tools one run starts
// side by side. Beyond it a group is not kept (its leader still dies with
// the program by its parent-death signal).
constexpr int kMaxGroups = 4096;

// The keeper's table, in its own copy of our memory after the fork.
int g_groups[kMaxGroups];

std::once_flag g_started;
std::atomic<int> g_socket{-1};
std::atomic<int> g_pid{-1};

// The keeper itself, from the fork on: only raw system calls on memory that
// was ours before it (another thread may have held any lock at the fork).
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void keep(int fd) {
  // Nothing of the program stays open here: no lock it holds, no socket it
  // listens on, no pipe a reader waits on.
  if (fd > 0) ::syscall(SYS_close_range, 0U, static_cast<unsigned>(fd - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(fd + 1), ~0U, 0U);
  ::syscall(SYS_setpgid, 0, 0);
  // The terminal's signals are for the program, which stops its tools itself.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::sigaction(sig, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int count = 0;
  for (;;) {
    KeeperMessage m{};
    const long got = ::syscall(SYS_recvfrom, fd, &m, sizeof m, 0, nullptr, nullptr);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (got != static_cast<long>(sizeof m) || m.group <= 1) continue;
    if (m.op == kKeeperWatch) {
      if (count < kMaxGroups) g_groups[count++] = m.group;
    } else if (m.op == kKeeperForget) {
      for (int i = count - 1; i >= 0; --i) {
        if (g_groups[i] == m.group) {
          g_groups[i] = g_groups[--count];
          break;
        }
      }
    }
  }
  for (int i = 0; i < count; ++i) ::syscall(SYS_kill, -g_groups[i], SIGKILL);
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

void start() noexcept {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
  // Both ends above the standard streams, so the keeper's clean-up above
  // never closes its own end.
  for (int& f : fds) {
    if (f <= 2) {
      const int moved = ::fcntl(f, F_DUPFD_CLOEXEC, 3);
      ::close(f);
      f = moved;
    }
  }
  if (fds[0] < 0 || fds[1] < 0) {
    for (int f : fds) {
      if (f >= 0) ::close(f);
    }
    return;
  }
  const pid_t pid = ::fork();
  if (pid == 0) keep(fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  // Also from here, so the group exists whichever side runs first.
  ::setpgid(pid, pid);
  g_pid.store(pid);
  g_socket.store(fds[0]);
}

}  // namespace

int keeper_socket() noexcept {
  std::call_once(g_started, start);
  return g_socket.load();
}

void keeper_forget(int group) noexcept {
  const int fd = g_socket.load();
  if (fd < 0 || group <= 1) return;
  const KeeperMessage m{kKeeperForget, group};
  while (::send(fd, &m, sizeof m, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

int keeper_pid() noexcept { return g_pid.load(); }

}  // namespace velk::platform
