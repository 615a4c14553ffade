#pragma once

#include "DrumKits.h"
#include "ExpSegment.h"
#include "SampleCount.h"
#include "SynthFilter.h"
#include "SynthOscillator.h"

#include <algorithm>
#include <cstdint>

namespace qm::detail
{
inline constexpr std::int32_t drumStageAttack = 0;
inline constexpr std::int32_t drumStageHold = 1;
inline constexpr std::int32_t drumStageDecay = 2;
inline constexpr std::int32_t drumStageReleased = 3;
inline constexpr std::int32_t drumStageDone = 4;

inline constexpr float drumMinAttack = 0.001f; // seconds
inline constexpr float drumMinDecay = 0.005f;  // seconds
inline constexpr float drumReleaseAll = 0.03f; // seconds a released layer takes to fall silent

inline constexpr std::uint32_t drumNoiseSeed = 22222;

// One drum voice: a hit of up to four layers. The member initialisers are its reset values;
// a new hit keeps only noiseState.
struct DrumVoice
{
    bool active = false;
    std::uint32_t stamp = 0;
    std::int32_t note = 0;
    DrumLayer spec[maxDrumLayers] {};
    std::int32_t count = 0;
    float phase[maxDrumLayers] {};
    ExpSegment pitch[maxDrumLayers] { { 0.0f }, { 0.0f }, { 0.0f }, { 0.0f } }; // Hz and its sweep
    ExpSegment env[maxDrumLayers] {};
    std::int32_t stage[maxDrumLayers] {};
    std::int32_t delayLeft[maxDrumLayers] {};
    std::int32_t holdLeft[maxDrumLayers] {};
    StateVariableFilter filter[maxDrumLayers] {}; // fixed for the hit, noise layers only
    std::uint32_t noiseState = drumNoiseSeed;
};

// Resets the voice, all but its noise, which it re-seeds from the note, and starts the hit's
// `count` layers.
void startDrum (DrumVoice& d, std::int32_t note, std::uint32_t stamp, const DrumLayer* layers, int count,
                float sampleRate) noexcept;

// Gives every layer that has not ended a short fall to silence.
void releaseDrum (DrumVoice& d, float sampleRate) noexcept;

// One step of the voice's xorshift32 noise, as a sample in [-1, 1).
inline float drumNoise (std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float> (static_cast<std::int32_t> (state)) * (1.0f / 2147483648.0f);
}

// Advances one active drum voice by one sample and returns its output; the voice ends, with a
// silent sample, once every layer has.
[[gnu::always_inline]] inline float drumSample (DrumVoice& d, float sampleRate) noexcept
{
    bool alive = false;
    float out = 0.0f;

    for (int k = 0; k < d.count; ++k)
    {
        std::int32_t& stage = d.stage[k];
        if (stage == drumStageDone)
            continue;
        if (d.delayLeft[k] > 0)
        {
            --d.delayLeft[k];
            alive = true;
            continue;
        }

        const DrumLayer& layer = d.spec[k];
        ExpSegment& env = d.env[k];
        if (stage == drumStageAttack && env.left == 0)
            stage = drumStageHold;
        if (stage == drumStageHold)
        {
            if (d.holdLeft[k] > 0)
            {
                --d.holdLeft[k];
            }
            else
            {
                stage = drumStageDecay;
                startStage (env, envFloor, sampleCount (std::max (layer.decaySec, drumMinDecay), sampleRate));
            }
        }
        env.step();
        alive = true;
        if ((stage == drumStageDecay || stage == drumStageReleased) && env.left == 0)
        {
            stage = drumStageDone;
            continue;
        }

        float s;
        if (layer.noise)
        {
            const auto o = d.filter[k].process (drumNoise (d.noiseState));
            s = layer.filterMode == drumFilterLowPass    ? o.lowPass
                : layer.filterMode == drumFilterBandPass ? o.bandPass
                                                         : o.highPass;
        }
        else
        {
            s = oscStep (layer.wave, d.phase[k], phaseIncrement (d.pitch[k].level, sampleRate));
            d.pitch[k].step();
        }
        out += s * env.level;
    }

    if (! alive)
    {
        d.active = false;
        return 0.0f;
    }
    return out;
}
} // namespace qm::detail
