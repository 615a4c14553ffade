#pragma once

// Brings the system's rarer answers and timings within a test's reach, for the calling process
// (normally a child the test forked) and its later children: a call can fail as it does where the
// file system's locks do not work, or wait in the kernel until the test lets it go on, so that the
// test acts at an exact moment of another process's work. Built on the kernel's seccomp filters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace syscallFilter
{
// A filter that gives `action` for each of `calls` and lets every other call through; a call of
// another architecture's numbering is refused outright.
inline std::vector<sock_filter> program (std::initializer_list<long> calls, std::uint32_t action)
{
    std::vector<sock_filter> code {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
    };

    for (const auto call : calls)
    {
        code.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (std::uint32_t) call, 0, 1));
        code.push_back (BPF_STMT (BPF_RET | BPF_K, action));
    }

    code.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return code;
}

// Installs the filter; the listener's descriptor when `flags` ask for one, 0 without, -1 on failure.
inline int install (std::vector<sock_filter> code, unsigned flags)
{
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;

    sock_fprog fprog { (unsigned short) code.size(), code.data() };
    return (int) ::syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &fprog);
}

// From now on each of `calls` fails at once with `error`, in this process and its later children.
inline bool fail (std::initializer_list<long> calls, int error)
{
    return install (program (calls, SECCOMP_RET_ERRNO | ((std::uint32_t) error & SECCOMP_RET_DATA)), 0) == 0;
}

// From now on each of `calls` waits in the kernel until the holder of the listener lets it go on.
// The listener's descriptor in this process, or -1; the test takes it over with takeListener.
inline int hold (std::initializer_list<long> calls)
{
    return install (program (calls, SECCOMP_RET_USER_NOTIF), SECCOMP_FILTER_FLAG_NEW_LISTENER);
}

// The listener descriptor `fd` of the child `pid`, as a descriptor of this process; -1 on failure.
inline int takeListener (pid_t pid, int fd)
{
    const int process = (int) ::syscall (SYS_pidfd_open, pid, 0);
    if (process < 0)
        return -1;

    const int taken = (int) ::syscall (SYS_pidfd_getfd, process, fd, 0);
    ::close (process);
    return taken;
}

// The next held call, once one arrives: its id for letGo. Nothing when every process under the
// filter has ended first, or when none arrives within the ceiling.
inline std::optional<std::uint64_t> nextHeld (int listener, std::chrono::milliseconds ceiling = std::chrono::seconds (60))
{
    pollfd waiting { listener, POLLIN, 0 };

    if (::poll (&waiting, 1, (int) ceiling.count()) != 1 || (waiting.revents & POLLIN) == 0)
        return std::nullopt;

    seccomp_notif held {};
    if (::ioctl (listener, SECCOMP_IOCTL_NOTIF_RECV, &held) != 0)
        return std::nullopt;

    return held.id;
}

// Lets a held call go on as if it had never been held.
inline void letGo (int listener, std::uint64_t id)
{
    seccomp_notif_resp resume {};
    resume.id = id;
    resume.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl (listener, SECCOMP_IOCTL_NOTIF_SEND, &resume);
}

// Lets every call of the process `pid` go on from now until it has ended (or the ceiling passes
// with nothing to let go).
inline void letAllGo (int listener, pid_t pid, std::chrono::milliseconds ceiling = std::chrono::seconds (60))
{
    const int process = (int) ::syscall (SYS_pidfd_open, pid, 0);

    for (;;)
    {
        pollfd waiting[2] = { { listener, POLLIN, 0 }, { process, POLLIN, 0 } };

        if (::poll (waiting, 2, (int) ceiling.count()) <= 0 || (waiting[0].revents & POLLIN) == 0)
            break; // ended (its pidfd reads), or it had ended before

        if (seccomp_notif held {}; ::ioctl (listener, SECCOMP_IOCTL_NOTIF_RECV, &held) == 0)
            letGo (listener, held.id);
    }

    if (process >= 0)
        ::close (process);
}
} // namespace syscallFilter
