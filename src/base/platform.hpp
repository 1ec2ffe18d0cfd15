#pragma once
// The operating-system layer. Every POSIX or Linux call of the program lives
// behind this header (and its process half, platform_process.hpp); no other
// module includes a system header where this one can hide it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace velk::platform {

// Identity values that name the running system.
inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kArchName = "x64";
inline constexpr std::string_view kManifestKey = "linux";
inline constexpr std::string_view kToolFolder = "linux";  // tool-repair and tool-server folder
inline constexpr std::string_view kExeSuffix = "";        // tool executables carry no suffix
inline constexpr char kPathListSeparator = ':';

// "<strerror text> (os error N)": the system's own text for an error number.
std::string os_error_text(int errnum);
// os_error_text(errno) at the time of the call.
std::string last_os_error_text();
// The same text for a std::error_code of the system or generic category (as
// std::filesystem reports them); other categories give their own message.
std::string os_error_text(const std::error_code& ec);

// The raw bytes of an environment variable; nullopt when unset (an empty
// value is returned as an empty string). Thread-safe against other readers.
std::optional<std::string> env(const char* name);
// For tests and the program entry only: no other thread may read the
// environment meanwhile.
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// The user's downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs (in
// XDG_CONFIG_HOME, else HOME/.config) when it is "$HOME/..." or absolute,
// else HOME joined with "Downloads". `getenv` reads the environment (nullopt
// when unset). Nothing when HOME is unset, empty or relative, so a result is
// always absolute. Reads the file, creates nothing.
std::optional<std::filesystem::path> user_downloads_dir(
    const std::function<std::optional<std::string>(const char*)>& getenv);

// The current folder, or the system's error text.
Result<std::filesystem::path> current_dir();
// The running executable's path (/proc/self/exe), or empty when unreadable.
std::filesystem::path executable_path();
// This process's id.
std::uint32_t process_id();
// Whether the effective user is root (permission bits do not stop root; tests
// that rely on them check this).
bool running_as_root();

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An advisory lock (flock) on a file, held while the object lives. Never
// waits. A lock file is never deleted by the program.
class FileLock {
 public:
  enum class Mode { Exclusive, Shared };
  enum class Status { Acquired, Busy };
  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  // Opens (creating it when absent, mode 0644, never following a final link)
  // and locks `path` without waiting. Busy when another holder has it;
  // a failure to open gives the system's error text.
  static Result<Status> try_acquire(const std::filesystem::path& path, Mode mode, FileLock& out);
  // The same for a lock file that must already exist: nothing is created (a
  // missing file gives ENOENT's text), and the open is read-only and
  // non-blocking, so a FIFO in its place cannot stall the caller. For
  // callers that only test a lock someone else owns.
  static Result<Status> try_acquire_existing(const std::filesystem::path& path, Mode mode,
                                             FileLock& out);
  // How locking an existing entry went: Gone when `path` no longer names the
  // entry that was locked (removed or replaced meanwhile), or names neither
  // a regular file nor a folder.
  enum class EntryStatus { Acquired, Busy, Gone };
  // Takes the exclusive lock of an existing regular file or folder at `path`
  // (never through a final link, never creating anything) without waiting;
  // held in `out` only when Acquired, which also means `path` named the
  // locked entry after the lock was taken. A failure to open other than a
  // missing entry gives the system's error text.
  static Result<EntryStatus> try_acquire_entry(const std::filesystem::path& path, FileLock& out);
  // The same for `fd`, an open descriptor of the entry just made at `path`
  // (taken over: closed unless Acquired).
  static Result<EntryStatus> try_acquire_entry(UniqueFd fd, const std::filesystem::path& path,
                                               FileLock& out);
  bool held() const { return fd_.valid(); }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// Renames `from` to `to` only when `to` does not exist (renameat2 with
// RENAME_NOREPLACE, falling back to link-then-unlink where the file system
// refuses the flag). Returns 0 or the errno value (EEXIST when `to` is taken,
// EXDEV across file systems, ENOTSUP/EINVAL where neither form works: a file
// system without the flag and without hard links, or a folder on a file
// system without the flag). Safe against concurrent callers: of two renames
// onto one free name exactly one succeeds.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The fallback alone: link `to` to `from`, then unlink `from` (a file only).
// 0, EEXIST when `to` is taken, ENOTSUP where hard links are refused, or the
// errno value.
int rename_no_replace_by_link(const std::filesystem::path& from, const std::filesystem::path& to);
// Plain rename over an existing target (rename(2)); 0 or errno.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path` exclusively (O_CREAT|O_EXCL|O_CLOEXEC, write-only, 0644).
// Returns the descriptor or the errno value as a negative number.
int create_exclusive(const std::filesystem::path& path);
// Opens for reading without following a final link (O_NOFOLLOW|O_CLOEXEC);
// the descriptor or -errno (-ELOOP for a link).
int open_read_nofollow(const std::filesystem::path& path);
// The same, also non-blocking (O_NONBLOCK): opening a FIFO returns at once
// instead of waiting for a writer. For readers that accept only regular files.
int open_read_nofollow_nonblock(const std::filesystem::path& path);
// Opens for reading, following links (O_CLOEXEC); the descriptor or -errno.
int open_read(const std::filesystem::path& path);
// What fstat tells of an open descriptor.
struct FileInfo {
  std::uint64_t size = 0;
  bool regular = false;
  bool directory = false;
};
// fstat of an open descriptor; 0 or errno.
int fstat_info(int fd, FileInfo& out);
// What lstat tells of a path (a final link is described, not followed):
// its type, owner and permission bits.
struct OwnerInfo {
  bool directory = false;
  bool link = false;
  std::uint32_t uid = 0;
  std::uint32_t mode = 0;  // the permission bits (07777)
};
// 0 or errno.
int lstat_owner(const std::filesystem::path& path, OwnerInfo& out);
// The effective user id of this process.
std::uint32_t effective_uid();
// Creates the folder `path` with mode 0700 (less nothing: the umask cannot
// widen it); 0 or errno (EEXIST when anything is there).
int make_private_dir(const std::filesystem::path& path);
// What the file system tells of a path, following links (statx): its size,
// its type and its creation time when the file system records one.
struct PathInfo {
  std::uint64_t size = 0;
  bool regular = false;
  bool directory = false;
  std::optional<std::int64_t> birth_seconds;  // whole seconds since 1970 (negative before it)
};
// statx of a path, following links; 0 or errno.
int stat_path_info(const std::filesystem::path& path, PathInfo& out);
// One read(2) of up to `n` bytes, retried on EINTR: the count read (0 at the
// end of the file) or -errno.
std::int64_t read_some(int fd, void* buf, std::size_t n);
// fsync of an open descriptor / of a folder by path (an empty path is the
// current folder); 0 or errno.
int fsync_fd(int fd);
int fsync_dir(const std::filesystem::path& dir);
// Writes all bytes, retrying on EINTR and short writes; 0 or errno.
int write_all(int fd, std::string_view bytes);

// The IP address of a socket address (an IPv4 or IPv6 `sockaddr` of
// `length` bytes): 4 or 16 bytes in network order, and its text
// ("10.0.0.1", "::1"). nullopt for other families or a short length.
struct SocketAddress {
  std::vector<std::uint8_t> bytes;
  std::string text;
};
std::optional<SocketAddress> socket_address(const void* address, std::size_t length);
// socket(2) with close-on-exec: the descriptor, or -errno.
int open_socket(int family, int type, int protocol);

// Ctrl-C: SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a process-wide atomic
// flag (calls interrupted by them are restarted). Call once from the program
// entry.
void install_interrupt_handler();
bool interrupt_requested();
// A descriptor that turns readable when one of those signals arrives (an
// eventfd the handler signals beside the flag, for a waiter that sleeps in
// poll or an event loop); -1 before install_interrupt_handler or when it
// could not be made. clear_interrupt empties it again.
int interrupt_wake_fd();
void clear_interrupt();
// SIGPIPE is ignored in our own process; a write to a closed pipe fails with
// EPIPE instead. An ignored disposition survives exec, so the process runner
// resets every disposition to the default for its children.
void ignore_sigpipe();

// A wake-up descriptor (an eventfd, close-on-exec, non-blocking) that a
// waiter polls beside its other descriptors: readable for good once
// wake_fd_signal has been called on it. The descriptor or -errno.
int make_wake_fd();
// Makes `fd` readable; failures are ignored (a counter at its limit is
// readable already).
void wake_fd_signal(int fd) noexcept;

// Seconds since the Unix epoch, now.
std::uint64_t unix_seconds_now();

// Loads the shared object whose whole file is `image` (held in the program's
// memory) through an anonymous memory file, else a temporary file removed at
// once, and binds its symbols now. The object stays loaded for the life of
// the process. `name` names the memory file for the system's listings.
Result<void*> load_library_image(std::string_view image, const char* name);
// The address of `symbol` in a library that load_library_image gave; null
// when it has none.
void* library_symbol(void* library, const char* symbol);

}  // namespace velk::platform
