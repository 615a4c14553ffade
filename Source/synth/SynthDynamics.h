#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qm::detail
{
// A peak compressor on a stereo pair: one envelope of the louder side, a hard knee at the
// threshold and a fixed make-up gain after it.
class Compressor
{
public:
    static constexpr float threshold = 0.125f; // about -18 dBFS
    static constexpr float ratio = 3.0f;
    static constexpr float makeUp = 1.4f;
    static constexpr float attackSeconds = 0.01f;
    static constexpr float releaseSeconds = 0.2f;

    // Sets the envelope's time constants for the rate and empties it.
    void prepare (float sampleRate) noexcept
    {
        envelope = 0.0f;
        attack = std::exp (-1.0f / (attackSeconds * sampleRate));
        release = std::exp (-1.0f / (releaseSeconds * sampleRate));
    }

    void process (float& l, float& r) noexcept
    {
        const float peak = std::max (std::abs (l), std::abs (r));
        const float c = peak > envelope ? attack : release;
        envelope = (1.0f - c) * peak + c * envelope;
        // Above the threshold the output rises by 1 / ratio of the input: the gain is the
        // level over the threshold to the power 1 / ratio - 1.
        float gain = envelope > threshold ? std::pow (envelope / threshold, (1.0f - ratio) / ratio) : 1.0f;
        gain *= makeUp;
        l *= gain;
        r *= gain;
    }

private:
    float envelope = 0.0f;
    float attack = 0.0f;  // envelope coefficient while the peak rises
    float release = 0.0f; // envelope coefficient while the peak falls
};

// A look-ahead peak limiter on a stereo pair: the gain follows the smallest gain target of the
// last `window` samples and acts on the signal delayed by as much, so that it has already
// fallen when a peak leaves the delay line. prepare() allocates; process() never does.
class LookaheadLimiter
{
public:
    static constexpr float lookaheadSeconds = 0.002f;
    static constexpr std::int32_t minWindow = 8;
    static constexpr std::int32_t maxWindow = 2048;
    static constexpr float releaseSeconds = 0.08f;
    // The gain covers all but e^-4.6 (1 %) of a fall within the window.
    static constexpr float attackTimeConstants = 4.6f;

    // Sizes the delay lines and the window's queue for the rate and empties them.
    void prepare (float sampleRate, float ceilingLevel)
    {
        ceiling = ceilingLevel;
        window = std::clamp<std::int32_t> (static_cast<std::int32_t> (lookaheadSeconds * sampleRate), minWindow, maxWindow);
        const auto size = static_cast<std::size_t> (window);
        delayL.assign (size, 0.0f);
        delayR.assign (size, 0.0f);
        queueTimes.assign (size + 1, 0);
        queueTargets.assign (size + 1, 1.0f);
        delayIndex = queueHead = queueTail = 0;
        counter = 0;
        gain = 1.0f;
        release = 1.0f - std::exp (-1.0f / (releaseSeconds * sampleRate));
        attack = 1.0f - std::exp (-attackTimeConstants / static_cast<float> (window));
    }

    bool isPrepared() const noexcept { return ! delayL.empty(); }

    // The look-ahead, which is also the delay, in samples.
    std::int32_t lookahead() const noexcept { return window; }

    void process (float& l, float& r) noexcept
    {
        const float peak = std::max (std::abs (l), std::abs (r));
        const float target = peak > ceiling ? ceiling / peak : 1.0f;
        const float minimum = windowMinimum (target);

        gain += (minimum - gain) * (gain > minimum ? attack : release);
        ++counter;

        const auto at = static_cast<std::size_t> (delayIndex);
        const float delayedL = delayL[at];
        const float delayedR = delayR[at];
        delayL[at] = l;
        delayR[at] = r;
        if (++delayIndex == window)
            delayIndex = 0;

        l = delayedL * gain;
        r = delayedR * gain;
    }

private:
    // Sliding minimum of the last `window` targets, this one included: a monotonic queue in a
    // ring of window + 1 entries. Entries leaving the window go before the new one comes in, so
    // the ring never holds more than `window` entries and a full ring never passes for an empty one.
    float windowMinimum (float target) noexcept
    {
        const std::int32_t ringSize = window + 1;
        while (queueHead != queueTail && queueTimes[static_cast<std::size_t> (queueHead)] <= counter - window)
            queueHead = queueHead + 1 == ringSize ? 0 : queueHead + 1;
        while (queueHead != queueTail)
        {
            const std::int32_t last = queueTail == 0 ? ringSize - 1 : queueTail - 1;
            if (queueTargets[static_cast<std::size_t> (last)] < target)
                break;
            queueTail = last;
        }
        queueTargets[static_cast<std::size_t> (queueTail)] = target;
        queueTimes[static_cast<std::size_t> (queueTail)] = counter;
        queueTail = queueTail + 1 == ringSize ? 0 : queueTail + 1;
        return queueTargets[static_cast<std::size_t> (queueHead)];
    }

    float ceiling = 1.0f;
    std::int32_t window = 96;
    float release = 0.0f; // gain step fraction when the gain rises
    float attack = 1.0f;  // gain step fraction when the gain falls
    float gain = 1.0f;
    std::int64_t counter = 0; // samples through the limiter since prepare
    std::int32_t delayIndex = 0;
    std::int32_t queueHead = 0, queueTail = 0;
    std::vector<float> delayL, delayR;
    std::vector<float> queueTargets;       // ring of the window's gain targets
    std::vector<std::int64_t> queueTimes; // ring of their sample numbers
};
} // namespace qm::detail
