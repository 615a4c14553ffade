#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qm::detail
{
// A damped feedback comb.
struct Comb
{
    std::vector<float> buf;
    std::int32_t idx = 0;
    float feedback = 0.84f;
    float damp = 0.25f;
    float filterStore = 0.0f;

    float process (float in) noexcept
    {
        const float o = buf[static_cast<std::size_t> (idx)];
        filterStore = o * (1.0f - damp) + filterStore * damp;
        buf[static_cast<std::size_t> (idx)] = in + filterStore * feedback;
        if (++idx == static_cast<std::int32_t> (buf.size()))
            idx = 0;
        return o;
    }
};

// A Schroeder all-pass with a fixed feedback of 0.5.
struct AllPass
{
    std::vector<float> buf;
    std::int32_t idx = 0;

    float process (float x) noexcept
    {
        const float b = buf[static_cast<std::size_t> (idx)];
        buf[static_cast<std::size_t> (idx)] = x + 0.5f * b;
        if (++idx == static_cast<std::int32_t> (buf.size()))
            idx = 0;
        return b - x;
    }
};

// A reduced Freeverb with one mono input: four parallel combs and two series
// all-passes per side. Combs 0..3 and all-passes 0, 1 are the left side.
struct Reverb
{
    Comb combs[8];
    AllPass allPasses[4];

    // Delay lengths at 44.1 kHz; the right side is the left's + 23.
    static constexpr std::int32_t combTunings[8] { 1116, 1188, 1277, 1356, 1139, 1211, 1300, 1379 };
    static constexpr std::int32_t allPassTunings[4] { 556, 441, 579, 464 };

    static std::int32_t bufferLength (std::int32_t tuning, float sampleRate) noexcept
    {
        const float scale = sampleRate / 44100.0f;
        return std::max<std::int32_t> (8, static_cast<std::int32_t> (static_cast<float> (tuning) * scale));
    }

    // Sizes and zeroes every buffer; the only place that allocates.
    void prepare (float sampleRate)
    {
        for (int i = 0; i < 8; ++i)
        {
            combs[i].buf.assign (static_cast<std::size_t> (bufferLength (combTunings[i], sampleRate)), 0.0f);
            combs[i].idx = 0;
            combs[i].filterStore = 0.0f;
        }
        for (int i = 0; i < 4; ++i)
        {
            allPasses[i].buf.assign (static_cast<std::size_t> (bufferLength (allPassTunings[i], sampleRate)), 0.0f);
            allPasses[i].idx = 0;
        }
    }

    void process (float in, float& wetL, float& wetR) noexcept
    {
        const float sumL = combs[0].process (in) + combs[1].process (in) + combs[2].process (in) + combs[3].process (in);
        const float sumR = combs[4].process (in) + combs[5].process (in) + combs[6].process (in) + combs[7].process (in);
        wetL = allPasses[1].process (allPasses[0].process (sumL));
        wetR = allPasses[3].process (allPasses[2].process (sumR));
    }
};
} // namespace qm::detail
