#pragma once

#include <algorithm>
#include <cmath>

namespace qm::detail
{
inline constexpr float pi = 3.14159265f;

// A topology-preserving state-variable filter (two trapezoidal integrators): one low-pass,
// band-pass and high-pass step per sample, the coefficients set from a cutoff and a damping.
class StateVariableFilter
{
public:
    struct Outputs
    {
        float lowPass, bandPass, highPass;
    };

    // The cutoff is clamped to 20 Hz .. 0.45 x the sample rate; damping is 1 / Q. The
    // integrators keep their state.
    void setCutoff (float cutoffHz, float damping, float sampleRate) noexcept
    {
        const float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, 0.45f * sampleRate);
        const float g = std::tan (pi * fc / sampleRate);
        k = damping;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    Outputs process (float x) noexcept
    {
        const float d = x - ic2;
        const float bp = a1 * ic1 + a2 * d;
        const float lp = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
        return { lp, bp, x - k * bp - lp };
    }

    bool operator== (const StateVariableFilter&) const noexcept = default;

private:
    float k = 1.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f; // damping and coefficients
    float ic1 = 0.0f, ic2 = 0.0f;                     // integrator states
};

// A one-pole DC-blocking high-pass: y = c (y + x - previous x), its pole c = e^(-2 pi corner / rate).
class OnePoleHighPass
{
public:
    // Sets the corner for the rate and empties the filter.
    void prepare (float cornerHz, float sampleRate) noexcept
    {
        pole = std::exp (-2.0f * pi * cornerHz / sampleRate);
        y = previousX = 0.0f;
    }

    float process (float x) noexcept
    {
        y = pole * (y + x - previousX);
        previousX = x;
        return y;
    }

private:
    float y = 0.0f;
    float previousX = 0.0f;
    float pole = 0.96f;
};
} // namespace qm::detail
