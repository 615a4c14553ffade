#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <mutex>

// Holds the settings store's write lock for as long as it lives: first the process's own turn, then
// an exclusive lock on "<settings file>.lock" for writers in other processes. Within one process every
// write comes from the message thread, so the own turn is only ever waited for by other threads, for
// as long as a write takes. A writer in another process holds the file lock for a few milliseconds;
// one that holds it longer (a stuck process, a slow disk) must not freeze the interface, so that
// wait is bounded.
//
// No write goes ahead without the lock: one made while another writer holds it would lose that
// writer's keys. A lock that cannot be had for any other reason is unusable, and writes fail until
// it is mended: a lock path that is not a regular file (a folder, a FIFO), a file this user may not
// open, a file system whose locks fail (ENOLCK on some network folders). A symbolic link leads to
// the regular file it names, which every writer then locks alike; a link to nowhere is unusable
// rather than followed to make its target, since where it points (a dotfiles checkout, a folder
// others share, a mount that is not there) is no place this store chose to make files in.
class NativeStoreLock
{
public:
    NativeStoreLock (const juce::File& settingsFile, std::chrono::milliseconds maxWait);
    ~NativeStoreLock();

    NativeStoreLock (const NativeStoreLock&) = delete;
    NativeStoreLock& operator= (const NativeStoreLock&) = delete;

    enum class State
    {
        locked,
        busy,     // another writer kept the lock past the wait
        unusable, // the lock cannot be taken whoever holds it
    };

    State state = State::unusable;

private:
    static inline std::mutex ownTurn;
    const std::scoped_lock<std::mutex> turn { ownTurn };
    int fd = -1;
};
