/*
 * Wraps the Linux calls for files, locks, renames, sockets, signals and library loading. Errors
 * travel in three forms: functions that open a descriptor or read give a negative errno, those
 * that change or fill something give 0 or a positive errno, and those returning a Result carry a
 * readable text. The interrupt flag and its eventfd are process-wide state: the signal handler
 * sets both, pollers read them and clear_interrupt resets them. Library loading tries a memory
 * file first and a temporary file second.
 */
#include "base/platform.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#ifndef RENAME_NOREPLACE
// For C library headers that lack the name; the value is the kernel's own flag bit.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace velk::platform {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The eventfd the handler signals beside the flag (-1 until the handler is installed).
std::atomic<int> g_interrupt_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free fd");

// Sets the flag for code that polls and then signals the eventfd for code that sleeps in a poll
// call. Without an eventfd the flag alone reports the interrupt.
extern "C" void on_interrupt_signal(int) {
  g_interrupted.store(true, std::memory_order_relaxed);
  const int fd = g_interrupt_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  // wake_fd_signal only writes, which is async-signal-safe; errno is the
  // interrupted code's.
  const int saved = errno;
  wake_fd_signal(fd);
  errno = saved;
}

// One int carries both outcomes: a descriptor is 0 or more, an error is the negated errno, so
// ENOENT (2) comes back as -2. Callers negate it again before asking for its text.
int retry_open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}

// Gives 0 or a positive errno. ENOSYS, from the kernel or from a build without the call number,
// sends rename_no_replace to its hard-link way.
int raw_renameat2(const char* from, const char* to, unsigned flags) {
#if defined(SYS_renameat2)
  long rc = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags);
  return rc == 0 ? 0 : errno;
#else
  (void)from;
  (void)to;
  (void)flags;
  return ENOSYS;
#endif
}

// Uses lstat, so a symbolic link to a folder does not count as a folder. A path that cannot be
// examined gives false.
bool is_directory_nofollow(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Appends the number to the system's text: 2 gives "No such file or directory (os error 2)".
std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, not always into buf.
  const char* msg = ::strerror_r(errnum, buf, sizeof buf);
  std::string out = msg != nullptr ? msg : "Unknown error";
  out += " (os error ";
  out += std::to_string(errnum);
  out += ")";
  return out;
}

// Call it straight after the failing call, since any library call in between may change errno.
std::string last_os_error_text() { return os_error_text(errno); }

std::string os_error_text(const std::error_code& ec) {
  // Only values of these two categories are errno numbers; another category's value would be
  // looked up as the wrong error.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

namespace {

// The value of `XDG_DOWNLOAD_DIR=` in user-dirs.dirs text: a double-quoted
// text whose only escape is a backslash before the next character.
std::optional<std::string> download_entry(std::istream& in) {
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view v = line;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (!v.starts_with(key)) continue;
    v.remove_prefix(key.size());
    // An unquoted value is skipped and leaves an earlier entry in force.
    if (v.empty() || v.front() != '"') continue;
    v.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The escaped character is taken as it is, so \" does not close the text. A backslash that
      // ends the line has nothing to escape and falls through to the last branch, but the entry is
      // then unclosed and dropped.
      if (v[i] == '\\' && i + 1 < v.size()) {
        value += v[++i];
      } else if (v[i] == '"') {
        closed = true;
        break;
      } else {
        value += v[i];
      }
    }
    if (closed) found = std::move(value);  // the last entry wins, as the shell reads it
  }
  return found;
}

}  // namespace

// Takes the environment lookup as a parameter, so the result depends on that function and the
// user-dirs.dirs file alone. Nothing checks that the returned folder exists.
std::optional<std::filesystem::path> user_downloads_dir(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  namespace fs = std::filesystem;
  const std::optional<std::string> home = getenv("HOME");
  // An empty or relative HOME would put downloads under the working folder.
  if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
  fs::path config = fs::path(*home) / ".config";
  if (auto xdg = getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    config = fs::path(*xdg);
  }
  std::ifstream in(config / "user-dirs.dirs");
  if (in) {
    if (auto entry = download_entry(in)) {
      constexpr std::string_view home_prefix = "$HOME/";
      std::string_view e = *entry;
      // With HOME=/home/u, "$HOME/Files" gives /home/u/Files. A bare "$HOME/" or a relative value
      // gives no folder and falls through to the default below.
      if (e.starts_with(home_prefix)) {
        e.remove_prefix(home_prefix.size());
        if (!e.empty()) return fs::path(*home) / fs::path(e);
      } else if (!e.empty() && e[0] == '/') {
        return fs::path(e);
      }
    }
  }
  return fs::path(*home) / "Downloads";
}

Result<std::filesystem::path> current_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::filesystem::path(buf.data());
    // ERANGE means the buffer is too small, so it doubles (4096, 8192, ...) and the call is
    // repeated. Any other error, such as a current folder that was removed, ends the loop.
    if (errno != ERANGE) return fail(last_os_error_text());
    buf.resize(buf.size() * 2);
  }
}

// Reads the link the kernel keeps for the running program; an empty path means it could not be
// read.
std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool running_as_root() { return ::geteuid() == 0; }

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // release gives up the other object's descriptor before reset closes the one held here, so a
  // single owner remains. The self check keeps a self-move from disturbing the descriptor.
  if (this != &o) reset(o.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

void UniqueFd::reset(int fd) {
  // Resetting to the number already held must not close it, or the object would own a closed
  // descriptor.
  if (fd_ >= 0 && fd_ != fd) {
    // Linux closes the descriptor even when close reports EINTR: no retry.
    ::close(fd_);
  }
  fd_ = fd;
}

namespace {

// Takes the flock of an open lock file without waiting; the file is handed
// to `out` only when the lock is held.
Result<FileLock::Status> lock_open_file(UniqueFd owned, FileLock::Mode mode, UniqueFd& out) {
  // LOCK_NB makes a lock held elsewhere answer EWOULDBLOCK at once, which becomes Busy below
  // rather than an error.
  const int op = (mode == FileLock::Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(owned.get(), op);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return FileLock::Status::Busy;
    return fail(last_os_error_text());
  }
  // On the earlier returns `owned` closes the file as it goes out of scope, and `out` keeps what
  // it held.
  out = std::move(owned);
  return FileLock::Status::Acquired;
}

}  // namespace

// Creates the lock file when it is missing. O_NOFOLLOW refuses a symbolic link as the last path
// element, and O_CLOEXEC keeps programs started later from inheriting the descriptor, which would
// hold the lock on after this process lets go.
Result<FileLock::Status> FileLock::try_acquire(const std::filesystem::path& path, Mode mode,
                                               FileLock& out) {
  const int access = mode == Mode::Exclusive ? O_RDWR : O_RDONLY;
  const int fd = retry_open(path.c_str(), access | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(os_error_text(-fd));
  return lock_open_file(UniqueFd(fd), mode, out.fd_);
}

// Without O_CREAT a missing file is a failure and nothing is left on disk. Read-only access is
// enough even for Exclusive, because flock does not depend on the open mode.
Result<FileLock::Status> FileLock::try_acquire_existing(const std::filesystem::path& path,
                                                        Mode mode, FileLock& out) {
  const int fd = retry_open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return fail(os_error_text(-fd));
  return lock_open_file(UniqueFd(fd), mode, out.fd_);
}

Result<FileLock::EntryStatus> FileLock::try_acquire_entry(const std::filesystem::path& path,
                                                          FileLock& out) {
  // Non-blocking: a FIFO of the same name must not stall the open.
  const int fd = retry_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  // Nothing at the path, or a symbolic link there (ELOOP from O_NOFOLLOW), means there is no entry
  // to lock; that is an answer, not a failure.
  if (fd == -ENOENT || fd == -ELOOP) return EntryStatus::Gone;
  if (fd < 0) return fail(os_error_text(-fd));
  return try_acquire_entry(UniqueFd(fd), path, out);
}

// Locks first and compares afterwards; the other order would let the entry be replaced between the
// check and the lock. Each return but Acquired closes `fd` with the parameter, which also drops a
// lock just taken.
Result<FileLock::EntryStatus> FileLock::try_acquire_entry(UniqueFd fd,
                                                          const std::filesystem::path& path,
                                                          FileLock& out) {
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return EntryStatus::Busy;
    return fail(last_os_error_text());
  }
  // Whoever removes an entry does so holding its lock: a path that still
  // names the locked inode now cannot be taken from under the holder.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd.get(), &held) != 0) return fail(last_os_error_text());
  // Device and inode together identify a file. If the entry was removed and made anew after the
  // open, the path names another inode and the lock is on the old one, hence Gone. Types other
  // than files and folders count as Gone too.
  if (::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino || !(S_ISREG(held.st_mode) || S_ISDIR(held.st_mode))) {
    return EntryStatus::Gone;
  }
  out.fd_ = std::move(fd);
  return EntryStatus::Acquired;
}

// For regular files on file systems without a no-replace rename. Both names exist for a moment
// between the link and the unlink, and a taken target gives EEXIST.
int rename_no_replace_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A hard link claims the name atomically and fails when it is taken.
  if (::link(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    // File systems without hard links answer in different ways; callers get the single code
    // ENOTSUP for all of them.
    if (err == EPERM || err == ENOTSUP || err == ENOSYS) return ENOTSUP;
    return err;
  }
  // If the old name cannot be removed, the new one is taken back, so a failed move does not leave
  // the file under two names.
  if (::unlink(from.c_str()) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int err = raw_renameat2(from.c_str(), to.c_str(), RENAME_NOREPLACE);
  if (err == 0) return 0;
  // Only answers that can mean "this flag or call is not supported" go on to the fallback; EEXIST
  // and the like are final.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // EINVAL also answers a folder moved into itself, and folders never take
  // hard links: keep the rename's own answer for them.
  if (is_directory_nofollow(from.c_str())) return err;
  return rename_no_replace_by_link(from, to);
}

// An existing target is replaced atomically: other processes see the old file or the new one, not
// a gap.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// O_EXCL makes success mean that this call created the file. An existing name, even a dangling
// symbolic link, gives -EEXIST.
int create_exclusive(const std::filesystem::path& path) {
  return retry_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

int open_read_nofollow(const std::filesystem::path& path) {
  return retry_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
}

// O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting for one.
int open_read_nofollow_nonblock(const std::filesystem::path& path) {
  return retry_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
}

int open_read(const std::filesystem::path& path) {
  return retry_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
}

std::optional<SocketAddress> socket_address(const void* address, std::size_t length) {
  if (address == nullptr || length < sizeof(sa_family_t)) return std::nullopt;
  sa_family_t family = 0;
  // Copied rather than read through a cast pointer, because the caller's buffer may not be aligned
  // for the structure.
  std::memcpy(&family, address, sizeof family);
  SocketAddress out;
  char text[INET6_ADDRSTRLEN] = {0};
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
    out.bytes.assign(b, b + 4);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  } else if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in{};
    std::memcpy(&in, address, sizeof in);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in.sin6_addr);
    out.bytes.assign(b, b + 16);
    ::inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
  } else {
    return std::nullopt;
  }
  out.text = text;
  return out;
}

int open_socket(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  return fd >= 0 ? fd : -errno;
}

// `out` is written only on success; after an error it keeps its earlier content.
int fstat_info(int fd, FileInfo& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.regular = S_ISREG(st.st_mode);
  out.directory = S_ISDIR(st.st_mode);
  return 0;
}

int lstat_owner(const std::filesystem::path& path, OwnerInfo& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  out.directory = S_ISDIR(st.st_mode);
  out.link = S_ISLNK(st.st_mode);
  out.uid = static_cast<std::uint32_t>(st.st_uid);
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return 0;
}

std::uint32_t effective_uid() { return static_cast<std::uint32_t>(::geteuid()); }

// An existing path gives EEXIST, so 0 means that this call made the folder.
int make_private_dir(const std::filesystem::path& path) {
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

// Follows symbolic links, unlike lstat_owner, so a link reports its target.
int stat_path_info(const std::filesystem::path& path, PathInfo& out) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_SIZE | STATX_BTIME, &st) != 0) {
    return errno;
  }
  out.size = st.stx_size;
  out.regular = S_ISREG(st.stx_mode);
  out.directory = S_ISDIR(st.stx_mode);
  out.birth_seconds.reset();
  // Not every file system records a birth time; the mask tells whether the field was filled. The
  // reset above clears a value left from an earlier use of `out`.
  if ((st.stx_mask & STATX_BTIME) != 0) out.birth_seconds = st.stx_btime.tv_sec;
  return 0;
}

// Returns the bytes read, 0 at end of file or a negative errno. It may give fewer than `n`, so a
// caller that needs them all must loop.
std::int64_t read_some(int fd, void* buf, std::size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -static_cast<std::int64_t>(errno) : static_cast<std::int64_t>(got);
}

int fsync_fd(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Syncing the folder is what makes a new or renamed entry in it last through a crash; syncing the
// file does not ensure that. An empty path, as paths::parent gives for "a", means the current
// folder.
int fsync_dir(const std::filesystem::path& dir) {
  const int fd = retry_open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -fd;
  UniqueFd owned(fd);
  return fsync_fd(owned.get());
}

// A write may take only part of the bytes: if 4 of 10 are taken, the next round starts at the
// fifth with 6 left. After an error, part of the data may already be written.
int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress and no error would otherwise loop forever.
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

void install_interrupt_handler() {
  // The eventfd is made once and stored before the handlers are installed, so the first signal can
  // already use it. Repeated calls keep the same descriptor.
  if (g_interrupt_fd.load(std::memory_order_relaxed) < 0) {
    const int fd = make_wake_fd();
    if (fd >= 0) g_interrupt_fd.store(fd, std::memory_order_relaxed);
  }
  struct sigaction sa {};
  sa.sa_handler = on_interrupt_signal;
  sigemptyset(&sa.sa_mask);
  // Restart interrupted calls: the flag is polled, nothing should see EINTR.
  sa.sa_flags = SA_RESTART;
  // A closed terminal (SIGHUP) and Ctrl-\ (SIGQUIT) stop a run as Ctrl-C
  // does: tools stopped, staging removed.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
}

bool interrupt_requested() { return g_interrupted.load(std::memory_order_relaxed); }

int interrupt_wake_fd() { return g_interrupt_fd.load(std::memory_order_relaxed); }

void clear_interrupt() {
  g_interrupted.store(false, std::memory_order_relaxed);
  const int fd = g_interrupt_fd.load(std::memory_order_relaxed);
  std::uint64_t count = 0;
  // One read takes the whole count and sets it to zero, however many signals came. The descriptor
  // is non-blocking, so a count of zero returns at once.
  if (fd >= 0) (void)::read(fd, &count, sizeof count);
}

// Writing to a closed pipe or socket then fails with EPIPE, which write_all returns, instead of
// ending the process.
void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

int make_wake_fd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd >= 0 ? fd : -errno;
}

void wake_fd_signal(int fd) noexcept {
  const std::uint64_t one = 1;
  // Adds 1 to the counter, which keeps the descriptor readable until it is read. Errors other than
  // EINTR end the loop; a full counter (EAGAIN) is readable already, so the wake is not lost.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

std::uint64_t unix_seconds_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned value.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

namespace {

// dlopen's own text for the last failure.
std::string loader_error_text() {
  // dlerror hands out a failure once and then clears it, so the text is copied straight away.
  const char* text = dlerror();
  return text ? std::string(text) : std::string("unknown loader error");
}

// Writes `image` to a fresh temporary file and loads it from there; the
// file is removed whether or not the load succeeds.
Result<void*> load_library_through_temp_file(std::string_view image) {
  std::string folder = env("TMPDIR").value_or("");
  if (folder.empty()) folder = "/tmp";
  std::string path = folder + "/velk-library-XXXXXX";
  // mkstemp overwrites the X characters in place, so `path` holds the real name from here on.
  const int fd = mkstemp(path.data());
  if (fd < 0) return fail("could not make a temporary file: " + last_os_error_text());
  const int write_error = write_all(fd, image);
  ::close(fd);
  if (write_error != 0) {
    ::unlink(path.c_str());
    return fail("could not write a temporary file: " + os_error_text(write_error));
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The text is taken before the unlink. A loaded library stays usable without its file, since its
  // mapping keeps the inode alive.
  const std::string error = library ? std::string() : loader_error_text();
  ::unlink(path.c_str());
  if (!library) return fail(error);
  return library;
}

}  // namespace

Result<void*> load_library_image(std::string_view image, const char* name) {
  // The name is only a label for the memory file; the library is opened through the descriptor's
  // path below.
  const int fd = static_cast<int>(memfd_create(name, MFD_CLOEXEC));
  if (fd < 0) return load_library_through_temp_file(image);
  if (const int write_error = write_all(fd, image); write_error != 0) {
    ::close(fd);
    return fail("could not fill a memory file: " + os_error_text(write_error));
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW resolves the library's function references here, so a missing one fails the load and
  // not a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded
  // afterwards.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader knows a loaded object by its path: the descriptor stays open
  // with the object, so no later memory file takes its number and its name.
  if (library) return library;
  ::close(fd);
  // A memory file may be barred from holding code (or /proc be missing).
  return load_library_through_temp_file(image);
}

// Null means the name was not found; lazy_part::bind ends the program on it.
void* library_symbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace velk::platform
