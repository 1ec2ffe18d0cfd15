#pragma once
// The run's process keeper: one small process per program run that outlives
// the program just long enough to stop its tools.
//
// A tool's parent-death signal reaches only the tool itself, so a program
// killed outright (SIGKILL, the out-of-memory killer) would leave the tool's
// own children running (a downloader's encoder, a script's commands). The
// keeper is forked once, on the first tool start (no exec), in a process
// group of its own, and holds one end of a socket pair whose other end only
// the program holds. Every piped tool child announces its process group on
// that socket before it execs; the runner takes it back just before it
// reaps the child. When the socket reaches its end (the program is gone,
// however it ended) the keeper sends SIGKILL to every group still announced
// and exits. It holds no other descriptor of the program (no lock, no
// listening socket) and allocates nothing after the fork.

#include <cstdint>

namespace velk::platform {

// One message on the keeper's socket (a datagram of its own).
struct KeeperMessage {
  std::int32_t op;     // kKeeperWatch or kKeeperForget
  std::int32_t group;  // a process group id
};
inline constexpr std::int32_t kKeeperWatch = 1;
inline constexpr std::int32_t kKeeperForget = 2;

// The program's end of the keeper's socket (close-on-exec), starting the
// keeper on the first call; -1 when it could not be started (tools then run
// without it: only a killed program's grandchildren could outlive it).
// Thread-safe.
int keeper_socket() noexcept;

// Takes back a group announced with kKeeperWatch: its leader is about to be
// reaped, after which the id may name someone else's group. Never fails
// visibly.
void keeper_forget(int group) noexcept;

// The keeper's process id, or -1 when none has been started.
int keeper_pid() noexcept;

}  // namespace velk::platform
