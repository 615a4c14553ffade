#pragma once

#include "NativeStore.h"

#include <juce_events/juce_events.h>

#include <functional>

// The page's settings writes on the message thread. A write that meets the store's lock held by
// another writer (another host writing, a slow disk) is not dropped: it waits here, is tried again
// from a timer with a short wait each time, and is answered only when it has reached the file. Until
// then the store script of a window opened meanwhile carries it over the file's older value. Later
// writes of the same key replace a waiting one. No try holds the message thread longer than the
// lock wait plus one read and write of the file.
class NativeStoreWriter : private juce::Timer
{
public:
    using Answer = std::function<void (bool written)>;

    // Writes go to the file `fileToWrite` names at the time of each write.
    explicit NativeStoreWriter (std::function<juce::File()> fileToWrite = [] { return nativeStoreFile(); });

    // Tries once more, with a longer wait, to write what still waits.
    ~NativeStoreWriter() override;

    // One key's write with the store's key and value rules. A refusal is answered false at once (a
    // too-long value also takes the key's older value out of the file); an accepted write is answered
    // true once it is in the file, or false when the file cannot be written.
    void set (const juce::String& key, const juce::var& value, Answer answer);

    // The accepted writes not yet in the file, in order.
    NativeStoreChanges waiting() const;

    // Tries the waiting writes now (what the timer does).
    void retry();

    // The writer every editor of this process shares; it lives until the framework shuts down.
    static NativeStoreWriter& forThisProcess();

    static constexpr auto lockWait = std::chrono::milliseconds (10);
    static constexpr int firstRetryMs = 20, longestRetryMs = 1000;

private:
    struct Waiting
    {
        juce::File file;
        juce::String key;
        juce::var value; // void: take the key out
        std::vector<Answer> answers;
    };

    void timerCallback() override { retry(); }

    // The waiting writes to one file, in order.
    NativeStoreChanges waitingFor (const juce::File& file) const;

    // Writes what waits, each file with one lock held at most `wait`; true when a lock stayed busy.
    bool tryWrites (std::chrono::milliseconds wait);
    void tryAgainLaterIfBusy (bool busy);

    std::function<juce::File()> fileToWrite;
    std::vector<Waiting> queue;
    int retryMs = firstRetryMs;
};
