#pragma once

#include "DrumKits.h"

#include <cstdint>

namespace qm::detail
{
inline constexpr std::int32_t stageAttack = 0;
inline constexpr std::int32_t stageDecay = 1;
inline constexpr std::int32_t stageSustain = 2;
inline constexpr std::int32_t stageRelease = 3;

// One tonal voice. The member initialisers are its reset values.
struct Voice
{
    bool active = false;
    bool keyDown = false;  // held: no note-off yet
    bool released = false; // the release stage has begun
    std::int32_t ch = 0;
    std::int32_t note = 0;
    std::int32_t toneId = 0;
    std::uint32_t stamp = 0; // start order, for stealing
    float hz = 440.0f;
    float gain = 1.0f;
    float send = 0.0f; // reverb send
    float phase[3] { 0.0f, 0.0f, 0.0f };
    float amp[3] { 0.0f, 0.0f, 0.0f };
    float ampMul[3] { 1.0f, 1.0f, 1.0f };
    float ratio[3] { 1.0f, 1.0f, 1.0f };
    float vibPhase = 0.0f;
    float glideMul = 1.0f;
    float glideLeft = 0.0f;
    float glideRatio = 1.0f;
    float relMul = 1.0f;
    float age = 0.0f; // seconds since the start
    std::int32_t stage = stageAttack;
    float env = 0.0001f;
    float envMul = 1.0f;
    std::int32_t envLeft = 0;
    float g = 0.0f, k = 1.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f; // filter coefficients
    float ic1 = 0.0f, ic2 = 0.0f;                               // filter integrators
    float cutoff = 4000.0f;
    float cutoffMul = 1.0f;
    std::int32_t cutoffLeft = 0;
    std::int32_t coefCounter = 0;
    float q = 0.7f;
};

inline constexpr std::int32_t drumStageAttack = 0;
inline constexpr std::int32_t drumStageHold = 1;
inline constexpr std::int32_t drumStageDecay = 2;
inline constexpr std::int32_t drumStageReleased = 3;
inline constexpr std::int32_t drumStageDone = 4;

struct DrumEnvelope
{
    float level = 0.0001f;
    float mul = 1.0f;
    std::int32_t left = 0;
};

struct DrumFilter
{
    float g = 0.0f, k = 1.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1 = 0.0f, ic2 = 0.0f;
};

inline constexpr std::uint32_t drumNoiseSeed = 22222;

// One drum voice: a hit of up to four layers. The member initialisers are its
// reset values; a new hit keeps only noiseState.
struct DrumVoice
{
    bool active = false;
    std::uint32_t stamp = 0;
    std::int32_t note = 0;
    DrumLayer spec[maxDrumLayers] {};
    std::int32_t count = 0;
    float phase[maxDrumLayers] {};
    float hz[maxDrumLayers] {};
    float hzMul[maxDrumLayers] { 1.0f, 1.0f, 1.0f, 1.0f };
    std::int32_t sweepLeft[maxDrumLayers] {};
    DrumEnvelope env[maxDrumLayers] {};
    std::int32_t stage[maxDrumLayers] {};
    std::int32_t delayLeft[maxDrumLayers] {};
    std::int32_t holdLeft[maxDrumLayers] {};
    DrumFilter filter[maxDrumLayers] {};
    std::uint32_t noiseState = drumNoiseSeed;
};
} // namespace qm::detail
