/*
 * Runs the preview synthesizer. A note-on looks up its channel's sound and starts either a tonal
 * voice or a drum voice. render pulls every active voice, chunk by chunk, into a dry bus and a
 * reverb send, then mixes, compresses, limits and scales each stereo sample. Tonal and drum voices
 * share one stamp counter, and its order of starts decides which voice is the oldest when one must
 * be stolen. Until prepare has run, render outputs silence, and after the last voice stops a tail
 * count keeps isIdle false for tailSeconds.
 */
#include "PreviewSynth.h"

#include "song/MidiRanges.h"

#include <algorithm>
#include <cmath>

namespace qm
{
namespace
{
constexpr float stealRelease = 0.01f;   // a held voice stolen for a new note fades this fast
constexpr float releaseAllMax = 0.12f;  // release-all fades every tonal voice within this
constexpr float sendHighPassHz = 300.0f; // the reverb hears no bass

constexpr float reverbInputGain = 0.05f;
constexpr float reverbWetGain = 0.55f;
constexpr float mixGain = 0.5f;
} // namespace

PreviewSynth::PreviewSynth() noexcept = default;

void PreviewSynth::prepare (double rate)
{
    // Rates of 8,000 Hz or below, including zero and negative ones, are raised to 8,000, so every
    // time constant sees a positive rate.
    sampleRate = static_cast<float> (rate > 8000.0 ? rate : 8000.0);
    const float sr = sampleRate;

    reverb.prepare (sr);
    sendHighPass.prepare (sendHighPassHz, sr);

    for (auto& v : voices)
        v = detail::ToneVoice();
    for (auto& d : drums)
        d = detail::DrumVoice();

    stampCounter = 0;
    compressor.prepare (sr);
    limiter.prepare (sr, ceiling);

    detail::sineTable();
}

bool PreviewSynth::isIdle() const noexcept
{
    // A running tail keeps the synth busy even when every voice has finished.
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

void PreviewSynth::setChannelSound (std::int32_t ch, const ChannelSound& channelSound) noexcept
{
    if (! isMidiChannel (ch))
        return;

    // Each setting is clamped as it is stored; for example, a level of 3 is stored as 2 and a
    // brightness of 0.1 as 0.25.
    channels[ch - 1] = { channelSound.sound, levelRange.clamp (channelSound.level), brightnessRange.clamp (channelSound.brightness),
                         releaseScaleRange.clamp (channelSound.releaseScale) };
}

void PreviewSynth::noteOn (std::int32_t ch, std::int32_t note, std::int32_t vel) noexcept
{
    if (! isMidiChannel (ch))
        return;
    const std::int32_t id = channels[ch - 1].sound;
    // Sound 0 is silent, so the note takes no voice.
    if (id == 0)
        return;
    // For example, if noteOnVelocity gives 64 and the channel level is 1.5, the gain is 64 / 127 ×
    // 1.5, about 0.756.
    const float velocityGain = static_cast<float> (noteOnVelocity (vel)) / 127.0f * channels[ch - 1].level;
    // Any nonzero id other than the two kits goes to a tonal voice.
    if (id == detail::drumKitElectronic || id == detail::drumKitAcoustic)
        startDrum (id, note, velocityGain);
    else
        startTone (ch, note, id, velocityGain);
}

void PreviewSynth::noteOff (std::int32_t ch, std::int32_t note) noexcept
{
    // Only tonal voices whose key is still down are released, and drum voices ignore note-off. The
    // release time is the tone's own release times the voice's stored multiplier, and never less
    // than toneMinRelease.
    for (auto& v : voices)
        if (v.active && v.keyDown && v.ch == ch && v.note == note)
            releaseTone (v, std::max (detail::tone (v.toneId).release * v.releaseScale, detail::toneMinRelease), sampleRate);
}

void PreviewSynth::releaseAll() noexcept
{
    // Unlike note-off, this ignores the release multiplier and holds the tone's release between
    // toneMinRelease and releaseAllMax.
    for (auto& v : voices)
        if (v.active && ! v.released)
            releaseTone (v, std::clamp (detail::tone (v.toneId).release, detail::toneMinRelease, releaseAllMax), sampleRate);

    for (auto& d : drums)
        if (d.active)
            detail::releaseDrum (d, sampleRate);
}

detail::ToneVoice& PreviewSynth::chooseToneVoice() noexcept
{
    // First counts the voices that are sounding and not released, and finds the one with the
    // lowest stamp, which is the oldest start.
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
    // When 40 voices are held, the oldest gets a 10 ms fade before the new note picks a voice.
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
        // Among released voices the one with the lowest envelope level wins, so the least audible
        // sound is cut.
        if (v.released && (! found || v.env.level < voices[quietest].env.level))
        {
            quietest = i;
            found = true;
        }
    }
    return voices[quietest];
}

void PreviewSynth::startTone (std::int32_t ch, std::int32_t note, std::int32_t id, float velocityGain) noexcept
{
    detail::ToneVoice& v = chooseToneVoice();
    // Each start takes a stamp one higher than any before. The channel's brightness and release
    // multiplier are passed in at this point, so a later setChannelSound does not change a voice
    // that is already sounding.
    detail::startTone (v,
                       { .ch = ch,
                         .note = note,
                         .toneId = id,
                         .stamp = ++stampCounter,
                         .velocityGain = velocityGain,
                         .brightness = channels[ch - 1].brightness,
                         .releaseScale = channels[ch - 1].releaseScale },
                       sampleRate);
}

void PreviewSynth::startDrum (std::int32_t kit, std::int32_t note, float velocityGain) noexcept
{
    detail::DrumLayer layers[detail::maxDrumLayers];
    const int count = detail::drumKitLayers (kit, note, velocityGain, layers);
    // A note the kit has no sound for takes no voice and steals nothing.
    if (count == 0)
        return;

    // The first free voice, else the oldest hit, which stops at once.
    int slot = -1;
    for (int i = 0; i < numDrumVoices && slot < 0; ++i)
        if (! drums[i].active)
            slot = i;
    // When all 32 drum voices are busy, the lowest stamp marks the oldest hit, and the new hit
    // overwrites it with no fade.
    if (slot < 0)
    {
        slot = 0;
        for (int i = 1; i < numDrumVoices; ++i)
            if (drums[i].stamp < drums[slot].stamp)
                slot = i;
    }

    // The slot's noise state carries across the restart, and everything else in the voice is
    // reset.
    detail::startDrum (drums[slot], note, ++stampCounter, layers, count, sampleRate);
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
        detail::ToneVoice v = voice;
        const detail::Tone& t = detail::tone (v.toneId);
        for (int i = 0; i < n; ++i)
        {
            const float out = detail::toneSample (v, t, sr);
            dryBus[i] += out;
            sendBus[i] += out * v.send;
            // Once a voice ends partway through a chunk, its remaining samples would add nothing,
            // so the loop stops and the ended state is written back.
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
            // Drums add only to the dry bus, so the reverb never hears them.
            dryBus[i] += detail::drumSample (d, sr);
            if (! d.active)
                break;
        }
        drum = d;
    }
}

void PreviewSynth::render (float* left, float* right, std::int32_t numSamples) noexcept
{
    if (! limiter.isPrepared())
    {
        // Not prepared: nothing can sound yet.
        std::fill_n (left, std::max (numSamples, 0), 0.0f);
        std::fill_n (right, std::max (numSamples, 0), 0.0f);
        return;
    }

    // The buses hold one chunk, so longer blocks are split; for example, 300 samples run as 128,
    // 128 and 44. A count of zero or less writes nothing.
    for (std::int32_t start = 0; start < numSamples; start += renderChunk)
    {
        const std::int32_t n = std::min (renderChunk, numSamples - start);
        renderVoices (n);

        for (std::int32_t i = 0; i < n; ++i)
        {
            const float dry = dryBus[i];
            const float send = sendBus[i];

            // Reverb, fed from the tonal sends through a DC-blocking high-pass
            float wetL, wetR;
            reverb.process (reverbInputGain * sendHighPass.process (send), wetL, wetR);

            // For example, a dry value of 0.4 with a silent reverb gives 0.2 in each channel
            // before compression.
            float l = (dry + reverbWetGain * wetL) * mixGain;
            float r = (dry + reverbWetGain * wetR) * mixGain;

            compressor.process (l, r);
            limiter.process (l, r);

            // Safety scale: nothing leaves above the ceiling
            const float outPeak = std::max (std::abs (l), std::abs (r));
            // For example, a peak of 0.9 scales both channels by 0.708 / 0.9, about 0.787, which
            // keeps the balance between them.
            const float s = outPeak > ceiling ? ceiling / outPeak : 1.0f;
            left[start + i] = l * s;
            right[start + i] = r * s;
        }
    }

    // Checked after rendering, so a voice that ended during this block no longer counts as
    // sounding.
    bool sounding = false;
    for (const auto& v : voices)
        sounding = sounding || v.active;
    for (const auto& d : drums)
        sounding = sounding || d.active;
    // While anything is active, the tail is reset to 2.5 s of samples (120,000 at 48 kHz); after
    // that it counts down by each block's length and stops at 0.
    if (sounding)
        tailSamples = static_cast<std::int32_t> (tailSeconds * sampleRate);
    else
        tailSamples = std::max (0, tailSamples - numSamples);
}
} // namespace qm
