#pragma once

// The processes a test started, and the ones they started in turn, read from /proc as the web view
// reads its helper's.

#include "webview/ProcessAccounting.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace qmtest
{
// A process that has not been reaped yet (a zombie still counts).
inline bool processExists (pid_t pid)
{
    return juce::File ("/proc/" + juce::String (pid)).exists();
}

// A process that runs: neither gone nor a zombie waiting to be reaped.
inline bool processRuns (pid_t pid)
{
    return qm::processes::isRunning (pid);
}

inline juce::File programOf (pid_t pid)
{
    return juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget();
}

using qm::processes::childrenOf;

// Every process below the root (far more than a test starts).
inline std::vector<pid_t> descendantsOf (pid_t root)
{
    return qm::processes::descendantsOf (root, 100000);
}

// The running children of this process that run the given program.
inline std::vector<pid_t> runningChildren (const juce::File& program)
{
    std::vector<pid_t> found;

    for (auto child : childrenOf (getpid()))
        if (programOf (child) == program && processRuns (child))
            found.push_back (child);

    return found;
}

// The running child of this process that runs the given program, or 0.
inline pid_t runningChild (const juce::File& program)
{
    const auto found = runningChildren (program);
    return found.empty() ? 0 : found.front();
}

// WebKit's page process below the given helper (the one that draws the page and runs its
// scripts), or 0.
inline pid_t webProcessOf (pid_t helper)
{
    for (auto pid : descendantsOf (helper))
        if (programOf (pid).getFileName() == "WebKitWebProcess" && processRuns (pid))
            return pid;

    return 0;
}
} // namespace qmtest
