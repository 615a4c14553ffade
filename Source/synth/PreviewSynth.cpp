#include "PreviewSynth.h"

#include "SampleCount.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qm
{
namespace
{
using detail::sampleCount;

constexpr float pi = 3.14159265f;
constexpr float envFloor = 0.0001f;      // envelopes start from and fall to this level
constexpr float envStartMin = 0.00005f;  // lowest level a stage starts from
constexpr float stealRelease = 0.01f;    // a held voice stolen for a new note fades this fast
constexpr float drumReleaseAll = 0.03f;
constexpr float glideSeconds = 0.06f;
constexpr float vibratoHz = 5.2f;
constexpr float vibratoFadeIn = 0.35f;
constexpr int coefficientInterval = 16;

constexpr float reverbInputGain = 0.05f;
constexpr float reverbWetGain = 0.55f;
constexpr float mixGain = 0.5f;
constexpr float compThreshold = 0.125f;
constexpr float compMakeUp = 1.4f;

// Coefficients of a topology-preserving state-variable filter, the cutoff
// clamped to 20 Hz .. 0.45 x the sample rate.
struct SvfCoefficients
{
    float g, a1, a2, a3;
};

SvfCoefficients svfCoefficients (float cutoffHz, float k, float sampleRate) noexcept
{
    const float fc = cutoffHz < 20.0f ? 20.0f : std::min (cutoffHz, 0.45f * sampleRate);
    const float g = std::tan (pi * fc / sampleRate);
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    return { g, a1, a2, g * a2 };
}

void updateToneFilter (detail::Voice& v, float sampleRate) noexcept
{
    v.k = 1.0f / std::max (v.q, 0.1f);
    const SvfCoefficients c = svfCoefficients (v.cutoff, v.k, sampleRate);
    v.g = c.g;
    v.a1 = c.a1;
    v.a2 = c.a2;
    v.a3 = c.a3;
}

// Moves a voice into its release: from its current level down to the floor in `seconds`.
void releaseTone (detail::Voice& v, float seconds, float sampleRate) noexcept
{
    v.keyDown = false;
    v.released = true;
    v.stage = detail::stageRelease;
    v.env = std::max (v.env, envStartMin);
    v.envLeft = sampleCount (seconds, sampleRate);
    v.envMul = std::pow (envFloor / v.env, 1.0f / static_cast<float> (v.envLeft));
}

void startDrumEnvelope (detail::DrumEnvelope& env, float seconds, float sampleRate) noexcept
{
    env.level = std::max (env.level, envStartMin);
    env.left = sampleCount (seconds, sampleRate);
    env.mul = std::pow (envFloor / env.level, 1.0f / static_cast<float> (env.left));
}

// One sample of a tonal voice with its recipe already looked up.
[[gnu::always_inline]] inline float toneSample (detail::Voice& v, const detail::Tone& t, float sampleRate) noexcept
{
    // Envelope
    if (v.stage == detail::stageAttack && v.envLeft == 0)
    {
        if (t.decay > 0.0f)
        {
            v.stage = detail::stageDecay;
            const float target = std::max (t.sustain, 0.0002f);
            v.env = std::max (v.env, envStartMin);
            v.envLeft = sampleCount (t.decay, sampleRate);
            v.envMul = std::pow (target / v.env, 1.0f / static_cast<float> (v.envLeft));
            v.env *= v.envMul;
            --v.envLeft;
        }
        else
        {
            v.stage = detail::stageSustain;
        }
    }
    else if (v.stage == detail::stageDecay && v.envLeft == 0)
    {
        v.stage = detail::stageSustain;
    }
    else if (v.envLeft > 0)
    {
        v.env *= v.envMul;
        --v.envLeft;
    }
    if (v.stage == detail::stageRelease && v.envLeft == 0)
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
        vib = detail::oscSample (Wave::Sine, v.vibPhase, 0.0f) * t.vibrato * v.hz * fade;
        v.vibPhase += vibratoHz / sampleRate;
        if (v.vibPhase >= 1.0f)
            v.vibPhase -= 1.0f;
    }

    // Partials
    float x = 0.0f;
    for (int k = 0; k < t.count; ++k)
    {
        const float inc = (v.ratio[k] * v.hz * v.glideRatio + vib) / sampleRate;
        const float dt = inc < 0.0f ? 0.0f : std::min (inc, 0.49f);
        const float s = detail::oscSample (t.layer[k].wave, v.phase[k], dt);
        v.phase[k] += dt;
        if (v.phase[k] >= 1.0f)
            v.phase[k] -= 1.0f;
        const float amp = v.amp[k];
        if (v.ampMul[k] != 1.0f)
            v.amp[k] = std::max (v.amp[k] * v.ampMul[k], 0.0f);
        x += s * amp;
    }

    // Cutoff sweep and filter
    if (v.cutoffLeft > 0)
    {
        v.cutoff *= v.cutoffMul;
        --v.cutoffLeft;
    }
    if (v.coefCounter % coefficientInterval == 0)
        updateToneFilter (v, sampleRate);
    ++v.coefCounter;

    const float d = x - v.ic2;
    const float bp = v.a1 * v.ic1 + v.a2 * d;
    const float lp = v.ic2 + v.a2 * v.ic1 + v.a3 * d;
    v.ic1 = 2.0f * bp - v.ic1;
    v.ic2 = 2.0f * lp - v.ic2;

    v.age += 1.0f / sampleRate;
    return v.env * lp * v.gain;
}

inline float drumNoise (std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float> (static_cast<std::int32_t> (state)) * (1.0f / 2147483648.0f);
}
// One sample of a drum voice.
[[gnu::always_inline]] inline float drumStep (detail::DrumVoice& d, float sr) noexcept
{
    bool alive = false;
    float out = 0.0f;

    for (int k = 0; k < d.count; ++k)
    {
        std::int32_t& stage = d.stage[k];
        if (stage == detail::drumStageDone)
            continue;
        if (d.delayLeft[k] > 0)
        {
            --d.delayLeft[k];
            alive = true;
            continue;
        }

        const detail::DrumLayer& layer = d.spec[k];
        detail::DrumEnvelope& env = d.env[k];
        if (stage == detail::drumStageAttack && env.left == 0)
            stage = detail::drumStageHold;
        if (stage == detail::drumStageHold)
        {
            if (d.holdLeft[k] > 0)
            {
                --d.holdLeft[k];
            }
            else
            {
                stage = detail::drumStageDecay;
                startDrumEnvelope (env, std::max (layer.decaySec, 0.005f), sr);
            }
        }
        if (env.left > 0)
        {
            env.level *= env.mul;
            --env.left;
        }
        alive = true;
        if ((stage == detail::drumStageDecay || stage == detail::drumStageReleased) && env.left == 0)
        {
            stage = detail::drumStageDone;
            continue;
        }

        float s;
        if (layer.noise)
        {
            const float x = drumNoise (d.noiseState);
            auto& f = d.filter[k];
            const float dv = x - f.ic2;
            const float bp = f.a1 * f.ic1 + f.a2 * dv;
            const float lp = f.ic2 + f.a2 * f.ic1 + f.a3 * dv;
            f.ic1 = 2.0f * bp - f.ic1;
            f.ic2 = 2.0f * lp - f.ic2;
            s = layer.filterMode == detail::drumFilterLowPass    ? lp
                : layer.filterMode == detail::drumFilterBandPass ? bp
                                                                 : x - f.k * bp - lp;
        }
        else
        {
            const float inc = d.hz[k] / sr;
            const float dt = inc < 0.0f ? 0.0f : std::min (inc, 0.49f);
            s = detail::oscSample (layer.wave, d.phase[k], dt);
            d.phase[k] += dt;
            if (d.phase[k] >= 1.0f)
                d.phase[k] -= 1.0f;
            if (d.sweepLeft[k] > 0)
            {
                d.hz[k] *= d.hzMul[k];
                --d.sweepLeft[k];
            }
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

} // namespace

PreviewSynth::PreviewSynth() noexcept = default;

void PreviewSynth::prepare (double rate)
{
    sampleRate = static_cast<float> (rate > 8000.0 ? rate : 8000.0);
    const float sr = sampleRate;

    reverb.prepare (sr);
    sendHpCoef = std::exp (-2.0f * pi * 300.0f / sr);
    sendHpY = sendHpX = 0.0f;

    for (auto& v : voices)
        v = detail::Voice();
    for (auto& d : drums)
        d = detail::DrumVoice();

    stampCounter = 0;
    compEnv = 0.0f;
    compAttack = std::exp (-1.0f / (0.01f * sr));
    compRelease = std::exp (-1.0f / (0.2f * sr));

    limWindow = std::clamp<std::int32_t> (static_cast<std::int32_t> (0.002f * sr), 8, 2048);
    const auto window = static_cast<std::size_t> (limWindow);
    limDelayL.assign (window, 0.0f);
    limDelayR.assign (window, 0.0f);
    dequeTimes.assign (window + 1, 0);
    dequeValues.assign (window + 1, 1.0f);
    limDelayIndex = dequeHead = dequeTail = 0;
    limCounter = 0;
    limGain = 1.0f;
    limRelease = 1.0f - std::exp (-1.0f / (0.08f * sr));
    limAttack = 1.0f - std::exp (-4.6f / static_cast<float> (limWindow));

    detail::sineTable();
}

bool PreviewSynth::isIdle() const noexcept
{
    if (tailSamples > 0)
        return false;
    for (const auto& v : voices)
        if (v.active)
            return false;
    for (const auto& d : drums)
        if (d.active)
            return false;
    return true;
}

void PreviewSynth::noteOn (std::int32_t ch, std::int32_t note, std::int32_t vel) noexcept
{
    if (ch < 1 || ch > numChannels)
        return;
    const std::int32_t id = sound[ch - 1];
    if (id == 0)
        return;
    const float velocityGain = static_cast<float> (std::clamp (vel, 1, 127)) / 127.0f * level[ch - 1];
    if (id == detail::drumKitElectronic || id == detail::drumKitAcoustic)
        startDrum (id, note, velocityGain);
    else
        startTone (ch, note, id, velocityGain);
}

void PreviewSynth::noteOff (std::int32_t ch, std::int32_t note) noexcept
{
    for (auto& v : voices)
        if (v.active && v.keyDown && v.ch == ch && v.note == note)
            releaseTone (v, std::max (detail::tone (v.toneId).release * v.relMul, 0.005f), sampleRate);
}

void PreviewSynth::releaseAll() noexcept
{
    for (auto& v : voices)
        if (v.active && ! v.released)
            releaseTone (v, std::clamp (detail::tone (v.toneId).release, 0.005f, 0.12f), sampleRate);

    for (auto& d : drums)
    {
        if (! d.active)
            continue;
        for (int k = 0; k < d.count; ++k)
        {
            if (d.stage[k] > detail::drumStageDecay)
                continue;
            d.stage[k] = detail::drumStageReleased;
            startDrumEnvelope (d.env[k], drumReleaseAll, sampleRate);
        }
    }
}

detail::Voice& PreviewSynth::chooseToneVoice() noexcept
{
    int held = 0;
    int oldest = -1;
    for (int i = 0; i < numVoices; ++i)
    {
        const auto& v = voices[i];
        if (! v.active || v.released)
            continue;
        ++held;
        if (oldest < 0 || v.stamp < voices[oldest].stamp)
            oldest = i;
    }
    if (held >= maxHeldVoices)
        releaseTone (voices[oldest], stealRelease, sampleRate);

    for (auto& v : voices)
        if (! v.active)
            return v;

    // Every voice busy: at most 40 are held, so a releasing one exists; take the quietest.
    int quietest = 0;
    bool found = false;
    for (int i = 0; i < numVoices; ++i)
    {
        const auto& v = voices[i];
        if (v.released && (! found || v.env < voices[quietest].env))
        {
            quietest = i;
            found = true;
        }
    }
    return voices[quietest];
}

void PreviewSynth::startTone (std::int32_t ch, std::int32_t note, std::int32_t id, float velocityGain) noexcept
{
    const float sr = sampleRate;
    const detail::Tone& t = detail::tone (id);
    detail::Voice& v = chooseToneVoice();

    v = detail::Voice();
    v.active = v.keyDown = true;
    v.ch = ch;
    v.note = note;
    v.toneId = id;
    v.stamp = ++stampCounter;
    v.relMul = rel[ch - 1];

    v.hz = 440.0f * std::pow (2.0f, static_cast<float> (note - 69) / 12.0f);
    v.gain = t.gain * velocityGain;
    v.send = t.reverbSend;

    for (int k = 0; k < t.count; ++k)
    {
        const detail::ToneLayer& layer = t.layer[k];
        const std::uint32_t seed = v.stamp * 7919u + static_cast<std::uint32_t> (k) * 104729u;
        v.phase[k] = static_cast<float> (seed % 1000u) / 1000.0f;
        v.amp[k] = layer.level;
        v.ratio[k] = layer.ratio * std::pow (2.0f, layer.detune / 1200.0f);
        v.ampMul[k] = t.partialDecay > 0.0f && layer.ratio > 1.5f
                          ? std::pow (envFloor / std::max (layer.level, 0.000001f), 1.0f / (sr * t.partialDecay))
                          : 1.0f;
    }

    if (t.glide > 0.0f)
    {
        v.glideRatio = t.glide;
        v.glideLeft = sr * glideSeconds;
        v.glideMul = std::pow (1.0f / t.glide, 1.0f / (sr * glideSeconds));
    }

    v.q = std::pow (10.0f, t.resonanceDb / 20.0f);
    v.cutoff = bright[ch - 1] * (t.filterStart > 0.0f ? t.filterStart : t.filterEnd);
    if (t.filterStart > 0.0f && t.filterTime > 0.0f)
    {
        v.cutoffLeft = sampleCount (t.filterTime, sr);
        v.cutoffMul = std::pow (t.filterEnd / t.filterStart, 1.0f / static_cast<float> (v.cutoffLeft));
    }
    updateToneFilter (v, sr);

    v.stage = detail::stageAttack;
    v.env = envFloor;
    v.envLeft = sampleCount (std::max (t.attack, 0.001f), sr);
    v.envMul = std::pow (10000.0f, 1.0f / static_cast<float> (v.envLeft));
}

void PreviewSynth::startDrum (std::int32_t kit, std::int32_t note, float velocityGain) noexcept
{
    const float sr = sampleRate;
    detail::DrumLayer layers[detail::maxDrumLayers];
    const int count = detail::drumKitLayers (kit, note, velocityGain, layers);
    if (count == 0)
        return;

    int slot = -1;
    for (int i = 0; i < numDrumVoices && slot < 0; ++i)
        if (! drums[i].active)
            slot = i;
    if (slot < 0)
    {
        slot = 0;
        for (int i = 1; i < numDrumVoices; ++i)
            if (drums[i].stamp < drums[slot].stamp)
                slot = i;
    }

    detail::DrumVoice& d = drums[slot];
    const std::uint32_t noise = d.noiseState;
    d = detail::DrumVoice();
    d.noiseState = noise * 1664525u + static_cast<std::uint32_t> (note) + 1013904223u;
    if (d.noiseState == 0)
        d.noiseState = 1;

    d.active = true;
    d.stamp = ++stampCounter;
    d.note = note;
    d.count = count;

    for (int k = 0; k < count; ++k)
    {
        const detail::DrumLayer& layer = layers[k];
        d.spec[k] = layer;
        d.delayLeft[k] = static_cast<std::int32_t> (layer.delaySec * sr);
        d.env[k].level = envFloor;
        d.env[k].left = sampleCount (std::max (layer.attackSec, 0.001f), sr);
        d.env[k].mul = std::pow (std::max (layer.level, envStartMin) / envFloor, 1.0f / static_cast<float> (d.env[k].left));
        d.stage[k] = detail::drumStageAttack;
        d.holdLeft[k] = static_cast<std::int32_t> (layer.holdSec * sr);

        if (! layer.noise)
        {
            d.hz[k] = layer.startHz;
            d.sweepLeft[k] = sampleCount (layer.sweepSec, sr);
            d.hzMul[k] = std::pow (layer.endHz / layer.startHz, 1.0f / static_cast<float> (d.sweepLeft[k]));
        }
        else
        {
            auto& f = d.filter[k];
            f.k = layer.filterMode == detail::drumFilterBandPass ? 1.0f : 0.8928571f;
            const SvfCoefficients c = svfCoefficients (layer.filterHz, f.k, sr);
            f.g = c.g;
            f.a1 = c.a1;
            f.a2 = c.a2;
            f.a3 = c.a3;
        }
    }
}

float PreviewSynth::voiceSample (detail::Voice& voice) noexcept
{
    return toneSample (voice, detail::tone (voice.toneId), sampleRate);
}

float PreviewSynth::drumSample (detail::DrumVoice& voice) noexcept
{
    return drumStep (voice, sampleRate);
}

void PreviewSynth::renderVoices (std::int32_t n) noexcept
{
    std::fill_n (dryBus, n, 0.0f);
    std::fill_n (sendBus, n, 0.0f);

    // Voice by voice over the chunk: each sample still sums the voices in
    // index order, tonal voices first, exactly as sample by sample would.
    // A local copy of the voice lets its state live in registers.
    const float sr = sampleRate;
    for (auto& voice : voices)
    {
        if (! voice.active)
            continue;
        detail::Voice v = voice;
        const detail::Tone& t = detail::tone (v.toneId);
        for (int i = 0; i < n; ++i)
        {
            const float out = toneSample (v, t, sr);
            dryBus[i] += out;
            sendBus[i] += out * v.send;
            if (! v.active)
                break;
        }
        voice = v;
    }
    for (auto& drum : drums)
    {
        if (! drum.active)
            continue;
        detail::DrumVoice d = drum;
        for (int i = 0; i < n; ++i)
        {
            dryBus[i] += drumStep (d, sr);
            if (! d.active)
                break;
        }
        drum = d;
    }
}

// Look-ahead peak limiter: the gain follows the smallest gain target of the
// last limWindow samples and acts on the signal delayed by as much.
void PreviewSynth::limit (float& l, float& r) noexcept
{
    const float peak = std::max (std::abs (l), std::abs (r));
    const float target = peak > ceiling ? ceiling / peak : 1.0f;

    // Sliding minimum in a ring of limWindow + 1 entries. Entries leaving the
    // window go before the new one comes in, so the ring never holds more than
    // limWindow entries and a full ring can never pass for an empty one.
    const std::int32_t ringSize = limWindow + 1;
    while (dequeHead != dequeTail && dequeTimes[static_cast<std::size_t> (dequeHead)] <= limCounter - limWindow)
        dequeHead = dequeHead + 1 == ringSize ? 0 : dequeHead + 1;
    while (dequeHead != dequeTail)
    {
        const std::int32_t last = dequeTail == 0 ? ringSize - 1 : dequeTail - 1;
        if (dequeValues[static_cast<std::size_t> (last)] < target)
            break;
        dequeTail = last;
    }
    dequeValues[static_cast<std::size_t> (dequeTail)] = target;
    dequeTimes[static_cast<std::size_t> (dequeTail)] = limCounter;
    dequeTail = dequeTail + 1 == ringSize ? 0 : dequeTail + 1;
    const float minimum = dequeValues[static_cast<std::size_t> (dequeHead)];

    limGain += (minimum - limGain) * (limGain > minimum ? limAttack : limRelease);
    ++limCounter;

    const auto at = static_cast<std::size_t> (limDelayIndex);
    const float delayedL = limDelayL[at];
    const float delayedR = limDelayR[at];
    limDelayL[at] = l;
    limDelayR[at] = r;
    if (++limDelayIndex == limWindow)
        limDelayIndex = 0;

    l = delayedL * limGain;
    r = delayedR * limGain;
}

void PreviewSynth::render (float* left, float* right, std::int32_t numSamples) noexcept
{
    if (limDelayL.empty())
    {
        // Not prepared: nothing can sound yet.
        std::fill_n (left, std::max (numSamples, 0), 0.0f);
        std::fill_n (right, std::max (numSamples, 0), 0.0f);
        return;
    }

    for (std::int32_t start = 0; start < numSamples; start += renderChunk)
    {
        const std::int32_t n = std::min (renderChunk, numSamples - start);
        renderVoices (n);

        for (std::int32_t i = 0; i < n; ++i)
        {
            const float dry = dryBus[i];
            const float send = sendBus[i];

            // Reverb, fed from the tonal sends through a DC-blocking high-pass near 300 Hz
            sendHpY = sendHpCoef * (sendHpY + send - sendHpX);
            sendHpX = send;
            float wetL, wetR;
            reverb.process (reverbInputGain * sendHpY, wetL, wetR);

            float l = (dry + reverbWetGain * wetL) * mixGain;
            float r = (dry + reverbWetGain * wetR) * mixGain;

            // Compressor: threshold 0.125, ratio 3:1, make-up 1.4
            const float peak = std::max (std::abs (l), std::abs (r));
            const float c = peak > compEnv ? compAttack : compRelease;
            compEnv = (1.0f - c) * peak + c * compEnv;
            float gain = compEnv > compThreshold ? std::pow (8.0f * compEnv, -2.0f / 3.0f) : 1.0f;
            gain *= compMakeUp;
            l *= gain;
            r *= gain;

            limit (l, r);

            // Safety scale: nothing leaves above the ceiling
            const float outPeak = std::max (std::abs (l), std::abs (r));
            const float s = outPeak > ceiling ? ceiling / outPeak : 1.0f;
            left[start + i] = l * s;
            right[start + i] = r * s;
        }
    }

    bool sounding = false;
    for (const auto& v : voices)
        sounding = sounding || v.active;
    for (const auto& d : drums)
        sounding = sounding || d.active;
    if (sounding)
        tailSamples = static_cast<std::int32_t> (tailSeconds * sampleRate);
    else
        tailSamples = std::max (0, tailSamples - numSamples);
}
} // namespace qm
