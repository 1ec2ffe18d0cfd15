#include "base/platform_process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/process_keeper.hpp"

extern char** environ;

namespace velk::platform {

namespace {

// A pipe end that landed on 0, 1 or 2 (our own standard streams closed)
// would be clobbered by the child's dup2 set-up; move it higher.
int lift_above_std(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// A close-on-exec pipe, so children started by other threads at the same
// moment never inherit it. Returns 0 or errno.
int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  int r = lift_above_std(fds[0]);
  int w = lift_above_std(fds[1]);
  read_end.reset(r);
  write_end.reset(w);
  if (r < 0 || w < 0) return EMFILE;
  return 0;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The current environment with `env` laid over it; of several pairs with one
// name the last wins.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& env) {
  auto overridden = [&](std::string_view name) {
    for (const auto& pair : env) {
      if (pair.first == name) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!overridden(entry.substr(0, entry.find('=')))) out.emplace_back(entry);
  }
  for (std::size_t i = 0; i < env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < env.size(); ++j) later = later || env[j].first == env[i].first;
    if (!later) out.push_back(env[i].first + "=" + env[i].second);
  }
  return out;
}

// Owners of the posix_spawn attribute objects, destroyed on every path.
struct SpawnActions {
  posix_spawn_file_actions_t a;
  bool ok = false;
  SpawnActions() { ok = ::posix_spawn_file_actions_init(&a) == 0; }
  ~SpawnActions() {
    if (ok) ::posix_spawn_file_actions_destroy(&a);
  }
};
struct SpawnAttr {
  posix_spawnattr_t a;
  bool ok = false;
  SpawnAttr() { ok = ::posix_spawnattr_init(&a) == 0; }
  ~SpawnAttr() {
    if (ok) ::posix_spawnattr_destroy(&a);
  }
};

// argv for posix_spawn: `path` first, then `args`; the pointers borrow the
// strings, which must outlive the spawn.
std::vector<char*> argument_vector(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// A child that starts clean: default dispositions for every signal (ours may
// be ignored, e.g. SIGPIPE) and an empty mask, plus `flags`. Returns 0 or
// the error number.
int set_clean_signals(SpawnAttr& attr, short flags) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  int e = ::posix_spawnattr_setflags(
      &attr.a, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&attr.a, &all);
  if (e == 0) e = ::posix_spawnattr_setsigmask(&attr.a, &none);
  return e;
}

int spawn_with(pid_t& pid, const std::string& path, SpawnActions& actions, SpawnAttr& attr,
               std::vector<char*>& argv, char** child_env) {
  const bool search = path.find('/') == std::string::npos;
  return search ? ::posix_spawnp(&pid, path.c_str(), &actions.a, &attr.a, argv.data(), child_env)
                : ::posix_spawn(&pid, path.c_str(), &actions.a, &attr.a, argv.data(), child_env);
}

// What the child needs between its start and the exec, all prepared by the
// parent. The child shares our memory (clone with CLONE_VM|CLONE_VFORK, as
// posix_spawn does, so no page table is copied), so it only makes raw
// system calls: no allocation, no lock, no sanitizer hook, and our signal
// handlers never run in it.
struct ChildSetup {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  pid_t parent;
  int keeper_fd;  // the run's keeper, told of the child's group; -1 without one
  long open_max;  // for marking descriptors where close_range is missing
  int error = 0;  // set by the child: errno of the step that failed
};

// The kernel's own sigaction record (x86-64), for raw rt_sigaction calls.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Runs as the new child until the exec: standard streams, its own process
// group, death with the spawning thread, default signals, an empty mask, no
// inherited descriptor. Returns only on failure (the child then exits).
__attribute__((no_sanitize("address", "undefined"))) int exec_child(void* arg) {
  ChildSetup& s = *static_cast<ChildSetup*>(arg);
  // SIGKILL as soon as the thread that started us ends (the program killed
  // included); a parent gone before the call is caught by the pid
  // comparison, as we are then someone else's child.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
      ::syscall(SYS_getppid) != s.parent || ::syscall(SYS_setpgid, 0, 0) != 0 ||
      ::syscall(SYS_dup2, s.stdin_fd, 0) < 0 || ::syscall(SYS_dup2, s.stdout_fd, 1) < 0 ||
      ::syscall(SYS_dup2, s.stderr_fd, 2) < 0) {
    // A parent that is gone reads nothing; its errno may be 0 then.
    s.error = errno != 0 ? errno : ECHILD;
    return 127;
  }
  // Announced before the exec, so no moment of the tool's life is outside
  // the keeper's reach; a keeper that is gone changes nothing.
  if (s.keeper_fd >= 0) {
    const KeeperMessage watch{kKeeperWatch, static_cast<std::int32_t>(::syscall(SYS_getpid))};
    ::syscall(SYS_sendto, s.keeper_fd, &watch, sizeof watch, MSG_NOSIGNAL, nullptr, 0);
  }
  // Descriptors some library or our own parent left open without
  // close-on-exec must not reach the tool either (a stray pipe end there
  // would keep another run's reader waiting).
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < s.open_max; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  }
  KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof(unsigned long));
    }
  }
  unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::syscall(SYS_execve, s.path, s.argv, s.envp);
  s.error = errno;
  return 127;
}

// The child's own stack while it shares our memory.
constexpr std::size_t kChildStackBytes = 64 * 1024;

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a program name starts: a name with a "/" as it is, else the first
// executable file of that name on PATH ("/bin:/usr/bin" when PATH is unset),
// as execvp searches, into `out`. 0, or ENOENT (EACCES when only
// non-executable files were found) when nothing is found.
int resolve_program(const std::string& name, std::string& out) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) {
    out = name;
    return 0;
  }
  const char* path_env = ::getenv("PATH");
  std::string_view list = path_env != nullptr ? path_env : "/bin:/usr/bin";
  bool denied = false;
  for (;;) {
    const std::size_t colon = list.find(':');
    std::string_view dir = list.substr(0, colon);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    if (is_executable_file(candidate)) {
      out = std::move(candidate);
      return 0;
    }
    if (::access(candidate.c_str(), F_OK) == 0) denied = true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return denied ? EACCES : ENOENT;
}

}  // namespace

std::string exit_status_text(const ExitStatus& status) {
  if (status.signaled) return fmt::format("signal: {}", status.code);
  return fmt::format("exit code: {}", status.code);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  other.pid_ = -1;
  other.reaped_ = true;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (!reaped_) {
      kill_group();
      reap();
    }
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    pidfd_ = std::move(other.pidfd_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    other.pid_ = -1;
    other.reaped_ = true;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill_group();
    reap();
  }
}

Result<bool> ChildProcess::has_exited() {
  if (reaped_) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves the child a zombie: its pid, and so its process group id,
  // cannot be reused while kill_group() may still be called.
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
  return info.si_pid != 0;
}

void ChildProcess::wait_exit_for(std::chrono::nanoseconds timeout) {
  if (reaped_) return;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  if (ms < 0) ms = 0;
  if (pidfd_.valid()) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(ms));
    return;
  }
  // Without pidfd: short naps that grow, so a child that exits at once is
  // noticed at once, and one that runs long costs few wake-ups.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto nap = std::chrono::microseconds(50);
  for (;;) {
    auto exited = has_exited();
    if (!exited || *exited) return;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    auto step = nap < left ? nap : left;
    ::usleep(static_cast<useconds_t>(step.count()));
    if (nap < std::chrono::milliseconds(2)) nap *= 2;
  }
}

ChildProcess::Ready ChildProcess::wait_output(int out_fd, int err_fd,
                                              std::chrono::nanoseconds timeout, int wake_fd) {
  Ready ready;
  pollfd p[4];
  nfds_t n = 0;
  int out_at = -1, err_at = -1, pid_at = -1, wake_at = -1;
  auto add = [&](int fd, int& at) {
    if (fd < 0) return;
    at = static_cast<int>(n);
    p[n++] = {fd, POLLIN, 0};
  };
  add(out_fd, out_at);
  add(err_fd, err_at);
  if (!reaped_) add(pidfd_.get(), pid_at);
  add(wake_fd, wake_at);
  if (n == 0) {
    wait_exit_for(timeout);
    return ready;
  }
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
  if (ms < 0) ms = 0;
  if (::poll(p, n, static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX))) <= 0) return ready;
  ready.out = out_at >= 0 && p[out_at].revents != 0;
  ready.err = err_at >= 0 && p[err_at].revents != 0;
  ready.exited = pid_at >= 0 && p[pid_at].revents != 0;
  ready.woken = wake_at >= 0 && p[wake_at].revents != 0;
  return ready;
}

void ChildProcess::kill_group() noexcept {
  if (reaped_ || pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // A child that left its group is still ours to stop.
  ::kill(pid_, SIGKILL);
}

std::optional<ExitStatus> ChildProcess::reap() noexcept {
  if (reaped_) return std::nullopt;
  // The group is the keeper's no longer: once reaped, its id is free.
  keeper_forget(pid_);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  reaped_ = true;
  pidfd_.reset();
  if (r != pid_) return std::nullopt;
  if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
  return ExitStatus{false, WEXITSTATUS(status)};
}

Result<ChildProcess> spawn_piped(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env) {
  UniqueFd out_r, out_w, err_r, err_w;
  if (int e = make_pipe(out_r, out_w)) return fail(os_error_text(e));
  if (int e = make_pipe(err_r, err_w)) return fail(os_error_text(e));
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return fail(last_os_error_text());
  UniqueFd null_in(lift_above_std(null_fd));
  if (!null_in.valid()) return fail(os_error_text(EMFILE));

  const std::string given = program.string();
  std::string path;
  if (int e = resolve_program(given, path)) return fail(os_error_text(e));
  std::vector<char*> argv = argument_vector(given, args);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** child_env = environ;
  if (!env.empty()) {
    env_strings = merged_environment(env);
    envp.reserve(env_strings.size() + 1);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    child_env = envp.data();
  }

  ChildSetup setup{path.c_str(), argv.data(), child_env,       null_in.get(),          out_w.get(),
                   err_w.get(),  ::getpid(),  keeper_socket(), ::sysconf(_SC_OPEN_MAX)};
  void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(last_os_error_text());
  // Every signal stays blocked until the child has reset its dispositions,
  // so no handler of ours runs in it. We are suspended until it has exec'd
  // or exited (CLONE_VFORK).
  sigset_t all, old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  const pid_t pid = ::clone(exec_child, static_cast<char*>(stack) + kChildStackBytes,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::munmap(stack, kChildStackBytes);
  if (pid < 0) return fail(os_error_text(clone_error));

  ChildProcess child;
  child.pid_ = pid;
  child.reaped_ = false;
  if (setup.error != 0) {
    child.reap();
    return fail(os_error_text(setup.error));
  }
  int pfd = open_pidfd(pid);
  if (pfd >= 0) child.pidfd_.reset(pfd);
  child.stdout_ = std::move(out_r);
  child.stderr_ = std::move(err_r);
  return child;
}

namespace {

// spawn_detached, telling `ended` (when given) how the program ended.
Result<void> spawn_detached_reporting(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      std::shared_ptr<std::promise<ExitStatus>> ended) {
  SpawnActions actions;
  SpawnAttr attr;
  if (!actions.ok || !attr.ok) return fail(os_error_text(ENOMEM));
  int e = ::posix_spawn_file_actions_addopen(&actions.a, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_addopen(&actions.a, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_addopen(&actions.a, 2, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&actions.a, 3);
  // A session of its own: the program (a file manager an opener leaves
  // behind) is out of reach of any group kill of ours and of our terminal's
  // signals.
  if (e == 0) e = set_clean_signals(attr, POSIX_SPAWN_SETSID);
  if (e != 0) return fail(os_error_text(e));

  const std::string path = program.string();
  std::vector<char*> argv = argument_vector(path, args);

  // The reaper exists before the child does, so a child is never started
  // that nobody would wait for. It gets the pid, or -1 when the start failed.
  std::promise<pid_t> started;
  try {
    std::thread([pid_future = started.get_future(), ended = std::move(ended)]() mutable {
      pid_t pid = -1;
      try {
        pid = pid_future.get();
      } catch (...) {
        return;
      }
      if (pid <= 0) return;
      int status = 0;
      pid_t got = -1;
      while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (ended && got == pid) {
        ended->set_value(WIFSIGNALED(status) ? ExitStatus{true, WTERMSIG(status)}
                                             : ExitStatus{false, WEXITSTATUS(status)});
      }
    }).detach();
  } catch (const std::system_error& error) {
    return fail(os_error_text(error.code().value()));
  }
  pid_t pid = -1;
  e = spawn_with(pid, path, actions, attr, argv, environ);
  started.set_value(e == 0 ? pid : -1);
  if (e != 0) return fail(os_error_text(e));
  return ok();
}

}  // namespace

Result<void> spawn_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  return spawn_detached_reporting(program, args, nullptr);
}

Result<std::optional<ExitStatus>> spawn_detached_watched(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds wait) {
  auto ended = std::make_shared<std::promise<ExitStatus>>();
  std::future<ExitStatus> outcome = ended->get_future();
  if (auto started = spawn_detached_reporting(program, args, std::move(ended)); !started) {
    return fail(std::move(started).error());
  }
  if (outcome.wait_for(wait) != std::future_status::ready) {
    return std::optional<ExitStatus>();
  }
  return std::optional<ExitStatus>(outcome.get());
}

PipeRead read_pipe(int fd, char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, capacity);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno == EINTR) continue;
    if (errno == EPIPE) return {0, 0};
    return {0, errno};
  }
}

void grow_pipe(int fd, std::size_t bytes) noexcept {
  // Above /proc/sys/fs/pipe-max-size (1 MiB by default) an unprivileged
  // program is refused; fall back to that default.
  constexpr std::size_t kDefaultMax = 1048576;
  if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(bytes, 1 << 30))) < 0 &&
      bytes > kDefaultMax)
    ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kDefaultMax));
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

}  // namespace velk::platform
