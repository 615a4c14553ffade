#pragma once

#include "ExpSegment.h"
#include "SampleCount.h"
#include "SynthFilter.h"
#include "SynthOscillator.h"
#include "ToneRecipes.h"

#include <algorithm>
#include <cstdint>

namespace qm::detail
{
inline constexpr std::int32_t stageAttack = 0;
inline constexpr std::int32_t stageDecay = 1;
inline constexpr std::int32_t stageSustain = 2;
inline constexpr std::int32_t stageRelease = 3;

inline constexpr float toneMinAttack = 0.001f;  // seconds
inline constexpr float toneMinRelease = 0.005f; // seconds
inline constexpr float decayFloor = 0.0002f;    // lowest level a decay ends at
inline constexpr float glideSeconds = 0.06f;
inline constexpr float vibratoHz = 5.2f;
inline constexpr float vibratoFadeIn = 0.35f; // seconds to full vibrato depth
inline constexpr int filterUpdateInterval = 16; // samples between two cutoff updates (one tangent)

// One tonal voice. The member initialisers are its reset values.
struct ToneVoice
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
    float glideLeft = 0.0f; // samples, counted as a float
    float glideRatio = 1.0f;
    float releaseScale = 1.0f; // the channel's release-time multiplier at the start
    float age = 0.0f; // seconds since the start
    std::int32_t stage = stageAttack;
    ExpSegment env {};                // the envelope
    ExpSegment cutoff { 4000.0f };    // cutoff in Hz and its sweep
    StateVariableFilter filter {};
    std::int32_t coefCounter = 0; // samples since the start, for the cutoff updates
    float q = 0.7f;
};

// What a note-on hands a tonal voice: its identity and the channel's settings at the start.
struct ToneStart
{
    std::int32_t ch = 0;
    std::int32_t note = 0;
    std::int32_t toneId = 0;
    std::uint32_t stamp = 0;
    float velocityGain = 1.0f;
    float brightness = 1.0f;   // the channel's cutoff multiplier
    float releaseScale = 1.0f; // the channel's release-time multiplier
};

// Resets the voice and starts it in its attack.
void startTone (ToneVoice& v, const ToneStart& start, float sampleRate) noexcept;

inline void updateToneFilter (ToneVoice& v, float sampleRate) noexcept
{
    v.filter.setCutoff (v.cutoff.level, 1.0f / std::max (v.q, 0.1f), sampleRate);
}

// Moves a voice into its release: from its current level down to the floor in `seconds`.
inline void releaseTone (ToneVoice& v, float seconds, float sampleRate) noexcept
{
    v.keyDown = false;
    v.released = true;
    v.stage = stageRelease;
    startStage (v.env, envFloor, sampleCount (seconds, sampleRate));
}

// Advances one active tonal voice by one sample, its recipe already looked up, and returns
// its output. A voice whose release has run out ends here, with a silent sample.
[[gnu::always_inline]] inline float toneSample (ToneVoice& v, const Tone& t, float sampleRate) noexcept
{
    // Envelope
    if (v.stage == stageAttack && v.env.left == 0)
    {
        if (t.decay > 0.0f)
        {
            v.stage = stageDecay;
            startStage (v.env, std::max (t.sustain, decayFloor), sampleCount (t.decay, sampleRate));
            v.env.step();
        }
        else
        {
            v.stage = stageSustain;
        }
    }
    else if (v.stage == stageDecay && v.env.left == 0)
    {
        v.stage = stageSustain;
    }
    else
    {
        v.env.step();
    }
    if (v.stage == stageRelease && v.env.left == 0)
    {
        v.active = false;
        return 0.0f;
    }

    // Glide
    if (v.glideLeft > 0.0f)
    {
        v.glideRatio *= v.glideMul;
        v.glideLeft -= 1.0f;
    }
    else
    {
        v.glideRatio = 1.0f;
    }

    // Vibrato: an offset in Hz shared by every partial
    float vib = 0.0f;
    if (t.vibrato > 0.0f)
    {
        const float fade = std::min (v.age / vibratoFadeIn, 1.0f);
        vib = oscSample (Wave::Sine, v.vibPhase, 0.0f) * t.vibrato * v.hz * fade;
        advancePhase (v.vibPhase, vibratoHz / sampleRate);
    }

    // Partials
    float x = 0.0f;
    for (int k = 0; k < t.count; ++k)
    {
        const float dt = phaseIncrement (v.ratio[k] * v.hz * v.glideRatio + vib, sampleRate);
        const float s = oscStep (t.layer[k].wave, v.phase[k], dt);
        const float amp = v.amp[k];
        if (v.ampMul[k] != 1.0f)
            v.amp[k] = std::max (v.amp[k] * v.ampMul[k], 0.0f);
        x += s * amp;
    }

    // Cutoff sweep and filter
    v.cutoff.step();
    if (v.coefCounter % filterUpdateInterval == 0)
        updateToneFilter (v, sampleRate);
    ++v.coefCounter;
    const float lp = v.filter.process (x).lowPass;

    v.age += 1.0f / sampleRate;
    return v.env.level * lp * v.gain;
}

// The same, looking the voice's recipe up.
inline float toneSample (ToneVoice& v, float sampleRate) noexcept
{
    return toneSample (v, tone (v.toneId), sampleRate);
}
} // namespace qm::detail
