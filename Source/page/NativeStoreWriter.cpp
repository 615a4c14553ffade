/*
 * Queues settings writes by file and key, writes each file's queued changes in one call to
 * writeNativeStore, and answers each caller with the outcome. When the store's lock stays busy,
 * the writes stay queued and a timer tries again with a doubling delay. forThisProcess hands out
 * one shared writer that the framework deletes at shutdown.
 */
#include "NativeStoreWriter.h"

#include <algorithm>
#include <utility>

namespace
{
struct ProcessWriter final : NativeStoreWriter, juce::DeletedAtShutdown
{
    // Clearing the pointer lets forThisProcess make a fresh writer if asked after shutdown deleted
    // this one.
    ~ProcessWriter() override { instance = nullptr; }
    static inline ProcessWriter* instance = nullptr;
};
} // namespace

NativeStoreWriter::NativeStoreWriter (std::function<juce::File()> file) : fileToWrite (std::move (file)) {}

NativeStoreWriter::~NativeStoreWriter()
{
    stopTimer();
    // The timer is stopped first so no callback runs during destruction, then one last try waits
    // up to 200 ms for the lock.
    tryWrites (std::chrono::milliseconds (200));
}

void NativeStoreWriter::tryAgainLaterIfBusy (bool busy)
{
    if (busy)
    {
        startTimer (retryMs);
        // Delays run 20, 40, 80 … 640, then 1280 is capped to 1000 ms.
        retryMs = std::min (retryMs * 2, longestRetryMs);
    }
    else
    {
        stopTimer();
        retryMs = firstRetryMs;
    }
}

NativeStoreWriter& NativeStoreWriter::forThisProcess()
{
    if (ProcessWriter::instance == nullptr)
        ProcessWriter::instance = new ProcessWriter();

    return *ProcessWriter::instance;
}

void NativeStoreWriter::set (const juce::String& key, const juce::var& value, Answer answer)
{
    const auto check = checkNativeStoreValue (key, value);

    if (check == NativeStoreValue::refused)
    {
        answer (false);
        return;
    }

    const bool tooLong = check == NativeStoreValue::tooLong; // its older value is taken out of the file
    const auto file = fileToWrite();
    // One entry per key and file: a later write replaces the waiting value and adds its answer, so
    // every answer gets the result of the final value.
    auto same = std::find_if (queue.begin(), queue.end(), [&] (const Waiting& w) { return w.key == key && w.file == file; });

    if (same == queue.end())
        same = queue.insert (queue.end(), Waiting { file, key, {}, {} });

    same->value = tooLong ? juce::var() : value;
    same->answers.push_back (std::move (answer));

    if (tooLong)
    {
        // Taking the answers out leaves the entry's list empty, so the later file write calls none
        // of these again.
        for (auto& a : std::exchange (same->answers, {}))
            a (false);
    }

    tryAgainLaterIfBusy (tryWrites (lockWait));
}

NativeStoreChanges NativeStoreWriter::waiting() const
{
    return waitingFor (fileToWrite());
}

NativeStoreChanges NativeStoreWriter::waitingFor (const juce::File& file) const
{
    NativeStoreChanges changes;

    for (const auto& w : queue)
        if (w.file == file)
            changes.emplace_back (w.key, w.value);

    return changes;
}

void NativeStoreWriter::retry()
{
    tryAgainLaterIfBusy (tryWrites (lockWait));
}

bool NativeStoreWriter::tryWrites (std::chrono::milliseconds wait)
{
    bool busy = false;

    // One write for each file, with all of its changes in the order they came.
    while (! queue.empty() && ! busy)
    {
        const auto file = queue.front().file;
        const auto result = writeNativeStore (file, waitingFor (file), wait);
        busy = result == NativeStoreWrite::busy;

        // A busy lock stops every file's write, leaving the rest queued for the timer.
        if (busy)
            break;

        std::vector<Answer> answers;

        for (auto it = queue.begin(); it != queue.end();)
        {
            if (it->file != file)
            {
                ++it;
                continue;
            }

            for (auto& a : it->answers)
                answers.push_back (std::move (a));

            it = queue.erase (it);
        }

        // Answers run only after the file's entries are erased, so an answer that calls set starts
        // a new entry.
        for (auto& a : answers)
            a (result == NativeStoreWrite::written);
    }

    return busy;
}
