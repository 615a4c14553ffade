#pragma once

#include "SynthOscillator.h"

#include <cstdint>

namespace qm::detail
{
// One oscillator partial of a tone recipe.
struct ToneLayer
{
    Wave wave = Wave::Sine;
    float ratio = 0.0f;  // frequency ratio to the note
    float level = 0.0f;  // amplitude
    float detune = 0.0f; // cents
};

// A tonal sound: up to three partials, a swept resonant low-pass, envelopes,
// glide, vibrato and a reverb send. Times are seconds, cutoffs Hz.
struct Tone
{
    ToneLayer layer[3] {};
    std::int32_t count = 1;
    float gain = 0.0f;
    float attack = 0.01f;
    float release = 0.1f;
    float filterStart = 0.0f; // 0: no sweep, filterEnd throughout
    float filterEnd = 4000.0f;
    float filterTime = 0.0f;
    float resonanceDb = 0.7f;
    float decay = 0.0f; // 0: no decay stage, the attack's peak holds
    float sustain = 0.15f;
    float partialDecay = 0.0f; // fall time of layers above ratio 1.5; 0: none
    float glide = 0.0f;        // start pitch ratio, gliding to 1 over 60 ms; 0: none
    float vibrato = 0.0f;      // depth as a fraction of the note frequency
    float reverbSend = 0.0f;
};

// The recipe of a sound id; a silent recipe for any id outside 1..19
// (the drum ids 1 and 2 read as silent here too).
const Tone& tone (std::int32_t id) noexcept;
} // namespace qm::detail
