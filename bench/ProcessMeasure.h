#pragma once

// Time and peak memory for the native benchmarks. Each measurement runs in a process of its own, so
// that memory one leaves with the allocator does not count against the next.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The shortest of `runs` runs of `fn`, in seconds.
template <typename Fn>
double bestSeconds (int runs, Fn&& fn)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

struct Measured
{
    double seconds = 0.0;
    long peakKiB = 0;
};

// Runs `fn` in a child process: the seconds it returns, and the child's peak memory.
template <typename Fn>
Measured inOwnProcess (Fn&& fn)
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};

    const auto pid = fork();
    if (pid == 0)
    {
        Measured m;
        m.seconds = fn();
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        m.peakKiB = usage.ru_maxrss;
        [[maybe_unused]] const auto written = write (fds[1], &m, sizeof m);
        _exit (0);
    }

    close (fds[1]);
    Measured m;
    if (read (fds[0], &m, sizeof m) != (ssize_t) sizeof m)
        std::cerr << "measurement failed\n";
    close (fds[0]);
    waitpid (pid, nullptr, 0);
    return m;
}
