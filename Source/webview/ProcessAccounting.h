#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

// What Linux's /proc tells of a process and of the processes it started: how much processor time
// they used, whether they still run, and which they are. Plain C++ and POSIX.
namespace qm::processes
{
// The processor time, in clock ticks, that the process and its children that ended and were reaped
// have used (user and system time); nothing when it has ended or is a zombie.
std::optional<std::uint64_t> ownAndReapedTicks (pid_t pid);

// Whether the process runs: it is there and is neither a zombie waiting to be reaped nor dead.
bool isRunning (pid_t pid);

// The children of every thread of the process, in the order of their ids; none when it has ended.
std::vector<pid_t> childrenOf (pid_t pid);

// The processes below the process, each one's children after it, at most `limit` of them: a process
// that starts processes without end cannot make the walk long.
std::vector<pid_t> descendantsOf (pid_t pid, std::size_t limit);
} // namespace qm::processes
