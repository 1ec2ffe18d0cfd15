#pragma once
// The process half of the operating-system layer: starting a child with piped
// output, waiting for it, killing its process group, and reading its pipes.
// Only the tool runners use it; no other module starts a process.
//
// Every piped child is started by fork and exec (never a shell), standard
// input from /dev/null, standard output and standard error on fresh
// close-on-exec pipes, in a process group of its own, with default signal
// dispositions, an empty signal mask and a parent-death signal: it is killed
// (SIGKILL) when the thread that started it ends, the whole program killed
// included, so the thread that spawns must be the thread that waits; its
// process group is announced to the run's keeper (process_keeper.hpp), so
// what it starts dies with a killed program too. No SIGCHLD handler is
// involved: the owner waits on the child's pidfd. A detached child
// (spawn_detached) gets /dev/null for all three streams, a session of its
// own and no parent-death signal, and is reaped in the background.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.hpp"
#include "base/result.hpp"

namespace velk::platform {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  bool signaled = false;
  int code = 0;  // exit code (0-255), or the signal number when `signaled`
  bool success() const { return !signaled && code == 0; }
};

// "exit code: N" for an exit, "signal: N" for a death by signal.
std::string exit_status_text(const ExitStatus& status);

// A started child. Owned by one thread (the one that started it, whose end
// kills the child), move-only.
// The pipes can be handed to reader threads with take_stdout/take_stderr.
// Destroying a child that has not been reaped kills its group and reaps it,
// so no child is left running or unwaited for by its owner.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Whether the child has exited, without waiting and without reaping it (so
  // its process group id stays reserved). An error gives the errno value.
  Result<bool> has_exited();
  // Blocks up to `timeout` or until the child exits, whichever is first;
  // returns at once when it has already exited. Does not reap.
  void wait_exit_for(std::chrono::nanoseconds timeout);
  // Which of two pipes (either may be -1) have data or have ended, after
  // waiting up to `timeout` for one of them, for the child to exit or for
  // `wake_fd` (a make_wake_fd descriptor, or -1) to be signalled.
  struct Ready {
    bool out = false;
    bool err = false;
    bool exited = false;  // only a hint: has_exited() decides
    bool woken = false;
  };
  Ready wait_output(int out_fd, int err_fd, std::chrono::nanoseconds timeout, int wake_fd = -1);
  // Whether wait_output wakes at the child's exit by itself (the kernel
  // gave a pidfd); without it, callers wait in short steps.
  bool exit_wakes() const { return reaped_ || pidfd_.valid(); }
  // SIGKILL to the child's whole process group; every failure is ignored
  // (also for a group that is already gone).
  void kill_group() noexcept;
  // Waits for the child without a time limit (kill_group first to stop it).
  // Returns its status; nullopt when the wait failed (the child is then no
  // longer ours to wait for).
  std::optional<ExitStatus> reap() noexcept;

 private:
  friend Result<ChildProcess> spawn_piped(const std::filesystem::path&,
                                          const std::vector<std::string>&,
                                          const std::vector<std::pair<std::string, std::string>>&);
  int pid_ = -1;
  bool reaped_ = true;
  UniqueFd pidfd_;  // readable once the child has exited; absent where the kernel lacks pidfd
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts `program` with `args` (argv[0] is the program as given). A program
// without a "/" is searched on PATH. `env` pairs are set on top of the
// current environment (replacing a variable of the same name). Fails with the
// system's error text, e.g. for a missing or non-executable program.
// Thread-safe: any number of threads may spawn at once without their children
// inheriting each other's pipes.
Result<ChildProcess> spawn_piped(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env);

// Starts `program` with `args` (argv[0] is the program as given; a name
// without a "/" is searched on PATH) and leaves it to run on its own:
// standard input, output and error on /dev/null and no other descriptor, a
// session (and so a process group) of its own without a controlling
// terminal, default signal dispositions, an empty signal mask, the inherited
// environment and working folder. Returns once the program has been started;
// a detached thread that holds no descriptor waits for it, so it never stays
// a zombie (no SIGCHLD handler is involved). Fails with the system's error
// text when the program cannot be started, or when that thread cannot be
// made (nothing is started then). Thread-safe.
Result<void> spawn_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args);
// spawn_detached that waits up to `wait` for the program to end: its exit
// status when it ended by then, nullopt when it still runs (it is left to
// run and reaped in the background all the same).
Result<std::optional<ExitStatus>> spawn_detached_watched(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         std::chrono::milliseconds wait);

// What one read of a pipe gave.
struct PipeRead {
  std::size_t bytes = 0;  // bytes placed in the buffer; 0 with !error means the end
  int error = 0;          // errno of a failed read (EPIPE is reported as the end)
};

// One read of up to `capacity` bytes (blocking; call it when wait_output
// said the pipe is ready). Interrupted reads are retried.
PipeRead read_pipe(int fd, char* buffer, std::size_t capacity);

// Asks the kernel to let the pipe behind `fd` hold up to `bytes` (capped at
// the system's limit for unprivileged programs); failures are ignored, the
// pipe keeps its size then.
void grow_pipe(int fd, std::size_t bytes) noexcept;

// True when a read of `fd` would not block now (data, the end, or an error
// is waiting); never waits.
bool readable_now(int fd);

}  // namespace velk::platform
