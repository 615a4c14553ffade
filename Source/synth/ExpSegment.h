#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qm::detail
{
// Envelopes start from and fall to this level (-80 dB); nothing starts a stage below envStartMin.
inline constexpr float envFloor = 0.0001f;
inline constexpr float envStartMin = 0.00005f;

// An exponential segment: a level multiplied by the same factor on each of the next `left`
// samples. Envelope stages, the tonal cutoff sweep and the drums' pitch sweeps are all one.
struct ExpSegment
{
    float level = envFloor;
    float mul = 1.0f;
    std::int32_t left = 0; // samples left in the segment

    // Multiplies the level by `ratio` over `samples` steps (at least one).
    void scaleBy (float ratio, std::int32_t samples) noexcept
    {
        left = samples;
        mul = std::pow (ratio, 1.0f / static_cast<float> (samples));
    }

    // Heads from the current level to `target` over `samples` steps (at least one).
    void moveTo (float target, std::int32_t samples) noexcept { scaleBy (target / level, samples); }

    void step() noexcept
    {
        if (left > 0)
        {
            level *= mul;
            --left;
        }
    }
};

// Starts an envelope stage from where the level is (raised to envStartMin) towards `target`.
inline void startStage (ExpSegment& env, float target, std::int32_t samples) noexcept
{
    env.level = std::max (env.level, envStartMin);
    env.moveTo (target, samples);
}
} // namespace qm::detail
