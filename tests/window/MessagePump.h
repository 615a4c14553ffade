#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace qmtest
{
// Runs the message loop until done() holds or the time is up, checking done() every checkMs
// (every turn of the loop when 0). False when the time ran out. The default ceiling allows for a
// machine loaded several times over, where starting WebKit takes tens of seconds.
inline bool pumpUntil (const std::function<bool()>& done, double seconds = 120.0, double checkMs = 0.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    auto nextCheck = 0.0;

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now >= nextCheck)
        {
            if (done())
                return true;

            nextCheck = now + checkMs;
        }

        if (now > end)
            return false;

        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }
}
} // namespace qmtest
