/*
 * Starts a tonal voice by resetting it to its defaults, then setting its pitch, gain, partials,
 * glide, filter and attack. These values come from the recipe of its tone id and the channel's
 * settings at the note-on, which leaves the voice ready for toneSample to advance it.
 */
#include "ToneVoice.h"

#include <cmath>

namespace qm::detail
{
void startTone (ToneVoice& v, const ToneStart& start, float sampleRate) noexcept
{
    const float sr = sampleRate;
    const Tone& t = tone (start.toneId);

    v = ToneVoice();
    v.active = v.keyDown = true;
    v.ch = start.ch;
    v.note = start.note;
    v.toneId = start.toneId;
    v.stamp = start.stamp;
    v.releaseScale = start.releaseScale;

    // Equal-tempered pitch from note 69 at 440 Hz, so note 81 gives 880 Hz.
    v.hz = 440.0f * std::pow (2.0f, static_cast<float> (start.note - 69) / 12.0f);
    v.gain = t.gain * start.velocityGain;
    v.send = t.reverbSend;

    for (int k = 0; k < t.count; ++k)
    {
        const ToneLayer& layer = t.layer[k];
        // A start phase per partial that differs from voice to voice but repeats exactly.
        const std::uint32_t seed = v.stamp * 7919u + static_cast<std::uint32_t> (k) * 104729u;
        v.phase[k] = static_cast<float> (seed % 1000u) / 1000.0f;
        v.amp[k] = layer.level;
        v.ratio[k] = layer.ratio * std::pow (2.0f, layer.detune / 1200.0f);
        // The upper partials fall to the floor in partialDecay seconds, and on below it.
        v.ampMul[k] = t.partialDecay > 0.0f && layer.ratio > 1.5f
                          ? std::pow (envFloor / std::max (layer.level, 0.000001f), 1.0f / (sr * t.partialDecay))
                          : 1.0f;
    }

    if (t.glide > 0.0f)
    {
        v.glideRatio = t.glide;
        v.glideLeft = sr * glideSeconds;
        // Per-sample factor whose product over the glide's samples is 1 / glide. At 48 kHz, 2,880
        // steps take a ratio of 1.12 down to 1.
        v.glideMul = std::pow (1.0f / t.glide, 1.0f / (sr * glideSeconds));
    }

    v.q = std::pow (10.0f, t.resonanceDb / 20.0f);
    v.cutoff.level = start.brightness * (t.filterStart > 0.0f ? t.filterStart : t.filterEnd);
    if (t.filterStart > 0.0f && t.filterTime > 0.0f)
        v.cutoff.scaleBy (t.filterEnd / t.filterStart, sampleCount (t.filterTime, sr));
    updateToneFilter (v, sr);

    v.stage = stageAttack;
    v.env.level = envFloor;
    // The envelope rises from the floor to 1 over at least one millisecond.
    v.env.moveTo (1.0f, sampleCount (std::max (t.attack, toneMinAttack), sr));
}
} // namespace qm::detail
