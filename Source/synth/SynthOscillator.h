#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace qm
{
enum class Wave : std::uint8_t
{
    Sine = 0,
    Triangle = 1,
    Saw = 2,
    Square = 3
};

namespace detail
{
inline constexpr int sineTableSize = 2048;

// 2,049 single-precision sines over one turn; the last entry is the sine of a
// full turn (about 1.75e-7), so interpolation at 2047 never wraps. Built once,
// thread-safely, by whoever asks first (prepare does, before any audio runs).
inline const float* sineTable() noexcept
{
    static const std::array<float, sineTableSize + 1> table = [] {
        std::array<float, sineTableSize + 1> t {};
        const float step = 6.2831855f * (1.0f / static_cast<float> (sineTableSize));
        for (int i = 0; i <= sineTableSize; ++i)
            t[static_cast<std::size_t> (i)] = std::sin (static_cast<float> (i) * step);
        return t;
    }();
    return table.data();
}

inline float sineLookup (const float* table, float phase) noexcept
{
    const float x = phase * static_cast<float> (sineTableSize);
    const int i = static_cast<int> (x);
    const int j = i & (sineTableSize - 1);
    const float f = x - static_cast<float> (i);
    return table[j] + (table[j + 1] - table[j]) * f;
}

// Two-sample polynomial step correction around a discontinuity at phase 0.
inline float polyBlep (float u, float dt) noexcept
{
    if (u < dt)
    {
        const float x = u / dt;
        return 2.0f * x - x * x - 1.0f;
    }
    if (u > 1.0f - dt)
    {
        const float x = (u - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }
    return 0.0f;
}

// One oscillator sample at phase (0..1) with phase increment dt (cycles per sample).
[[gnu::always_inline]] inline float oscSample (Wave wave, float phase, float dt) noexcept
{
    switch (wave)
    {
        case Wave::Sine:
            return sineLookup (sineTable(), phase);
        case Wave::Triangle:
            return 4.0f * std::abs (phase - 0.5f) - 1.0f;
        case Wave::Saw:
            return 2.0f * phase - 1.0f - polyBlep (phase, dt);
        case Wave::Square:
        {
            const float half = phase + 0.5f < 1.0f ? phase + 0.5f : phase - 0.5f;
            return (phase < 0.5f ? 1.0f : -1.0f) + polyBlep (phase, dt) - polyBlep (half, dt);
        }
    }
    return 0.0f;
}

// Highest phase increment an oscillator runs at, in cycles per sample.
inline constexpr float maxPhaseIncrement = 0.49f;

// The phase increment for a frequency: never negative, at most maxPhaseIncrement.
inline float phaseIncrement (float hz, float sampleRate) noexcept
{
    const float inc = hz / sampleRate;
    return inc < 0.0f ? 0.0f : std::min (inc, maxPhaseIncrement);
}

// Moves a phase (0..1) on by dt, wrapping at 1.
inline void advancePhase (float& phase, float dt) noexcept
{
    phase += dt;
    if (phase >= 1.0f)
        phase -= 1.0f;
}

// One oscillator sample at the phase, which then moves on by dt.
[[gnu::always_inline]] inline float oscStep (Wave wave, float& phase, float dt) noexcept
{
    const float s = oscSample (wave, phase, dt);
    advancePhase (phase, dt);
    return s;
}
} // namespace detail
} // namespace qm
