#pragma once

#include "SynthOscillator.h"

#include <cstdint>

namespace qm::detail
{
inline constexpr int drumKitElectronic = 1;
inline constexpr int drumKitAcoustic = 2;
inline constexpr int maxDrumLayers = 4;

// One layer of a drum sound: a pitched oscillator with an exponential pitch
// sweep, or white noise through a fixed filter; with its own delay and
// attack / hold / decay envelope.
struct DrumLayer
{
    bool noise = true;
    Wave wave = Wave::Sine;
    float startHz = 0.0f;
    float endHz = 0.0f;
    float sweepSec = 0.05f;
    std::int32_t filterMode = 0; // 2 band-pass, 3 low-pass, anything else high-pass
    float filterHz = 1000.0f;
    float level = 0.0f; // peak level, velocity gain included
    float attackSec = 0.002f;
    float holdSec = 0.0f;
    float decaySec = 0.1f;
    float delaySec = 0.0f;
};

inline constexpr std::int32_t drumFilterHighPass = 1;
inline constexpr std::int32_t drumFilterBandPass = 2;
inline constexpr std::int32_t drumFilterLowPass = 3;

// Fills the layers of `note` in drum kit `kit` (1 electronic, 2 acoustic),
// each level scaled by velocityGain, and returns how many there are; 0 for a
// note the kit has no sound for.
int drumKitLayers (int kit, int note, float velocityGain, DrumLayer (&layers)[maxDrumLayers]) noexcept;
} // namespace qm::detail
