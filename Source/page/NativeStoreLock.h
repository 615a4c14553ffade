#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <mutex>

// Holds the settings store's write lock for as long as it lives: first the process's own turn, then
// an exclusive lock on "<settings file>.lock" for writers in other processes. Within one process every
// write comes from the message thread, so the own turn is only ever waited for by other threads, for
// as long as a write takes. A writer in another process holds the file lock for a few milliseconds;
// one that holds it longer (a stuck process, a slow disk) must not freeze the interface, so that
// wait is bounded. A lock file that cannot be locked at all (none could be made, a file system
// without locks) is skipped: the write still goes ahead.
class NativeStoreLock
{
public:
    NativeStoreLock (const juce::File& settingsFile, std::chrono::milliseconds maxWait);
    ~NativeStoreLock();

    NativeStoreLock (const NativeStoreLock&) = delete;
    NativeStoreLock& operator= (const NativeStoreLock&) = delete;

    // False when another writer kept the lock past the wait.
    bool locked = false;

private:
    static inline std::mutex ownTurn;
    const std::scoped_lock<std::mutex> turn { ownTurn };
    int fd = -1;
};
