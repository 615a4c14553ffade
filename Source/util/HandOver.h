#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>

namespace qm
{
// Hands objects made on the message thread to the audio thread, which never waits, allocates or frees
// for it.
//
// The message thread offers an object; the audio thread, at the start of a block, takes the last one
// offered if the lock is free, and the object then waits in the retired slot. The next offer frees it,
// together with an offer the audio thread never took, after the lock is left, so the audio thread's
// try-lock is never held up by a free. Until that offer the audio thread takes nothing more, so it
// never has to drop a retired object itself.
//
// `Lock` is the framework's spin lock; tests pass one that shows how it is used.
template <typename T, typename Lock = juce::SpinLock>
class HandOver
{
public:
    // Message thread: puts `next` up for taking in place of anything not yet taken. May wait for the
    // audio thread's few instructions under the lock; frees what the slots held.
    void offer (std::unique_ptr<T> next)
    {
        std::unique_ptr<T> freed[2];
        {
            const typename Lock::ScopedLockType held (lock);
            freed[0] = std::move (retired);
            freed[1] = std::exchange (pending, std::move (next));
        }
    }

    // Audio thread: when an offer waits and the lock is free, calls take (T&) with the offered object,
    // which it may change (to swap its contents out, say), and retires it. True when it took one.
    template <typename Take>
    bool take (Take&& takeFrom) noexcept
    {
        const typename Lock::ScopedTryLockType held (lock);
        if (! held.isLocked() || pending == nullptr || retired != nullptr)
            return false;

        takeFrom (*pending);
        retired = std::move (pending);
        return true;
    }

private:
    Lock lock;
    std::unique_ptr<T> pending;
    std::unique_ptr<T> retired;
};
} // namespace qm
