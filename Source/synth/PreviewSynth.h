#pragma once

#include "DrumVoice.h"
#include "SynthDynamics.h"
#include "SynthReverb.h"
#include "ToneVoice.h"
#include "song/SoundSettingRanges.h"

#include <cstdint>

namespace qm
{
// The built-in preview synthesizer: sixteen MIDI channels, each playing one
// sound (a tone recipe or a drum kit), 48 tonal voices, 32 drum voices, a
// reverb on the tonal voices' sends, a bus compressor and a look-ahead limiter.
//
// prepare() is the only call that allocates; everything else is meant for the
// audio thread and never allocates, locks or blocks. Rendering needs denormals
// flushed to zero by the caller.
class PreviewSynth
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numVoices = 48;
    static constexpr int numDrumVoices = 32;
    static constexpr int maxHeldVoices = 40;
    static constexpr float ceiling = 0.708f; // about -3 dBFS
    static constexpr float tailSeconds = 2.5f;

    PreviewSynth() noexcept;

    // Sizes every buffer for the rate (never below 8,000 Hz) and silences everything.
    void prepare (double rate);

    // Writes numSamples stereo samples, overwriting both arrays.
    void render (float* left, float* right, std::int32_t numSamples) noexcept;

    // ch is 1..16; the channel's settings are taken at note-on.
    void noteOn (std::int32_t ch, std::int32_t note, std::int32_t vel) noexcept;
    void noteOff (std::int32_t ch, std::int32_t note) noexcept;

    // Short release of every held tonal voice (at most 0.12 s) and every unfinished drum layer (30 ms).
    void releaseAll() noexcept;

    // True when nothing sounds and the tail has run out: an idle block needs no render.
    bool isIdle() const noexcept;

    // What a channel plays, read only at note-on: a sound id (0 silent, 1..2 drum kit, 3..19 tone
    // recipe), the loudness, the filter cutoff multiplier and the release-time multiplier, each held
    // to its range (SoundSettingRanges.h).
    struct ChannelSound
    {
        std::int32_t sound = 0;
        float level = 1.0f;
        float brightness = 1.0f;
        float releaseScale = 1.0f;
    };

    // ch is 1..16; other channels are ignored.
    void setChannelSound (std::int32_t ch, const ChannelSound& channelSound) noexcept;

    // Sample rate every time constant uses.
    float sampleRate = 48000.0f;

    detail::ToneVoice voices[numVoices] {};
    detail::DrumVoice drums[numDrumVoices] {};
    detail::Reverb reverb;

    std::uint32_t stampCounter = 0; // start order of every tonal and drum voice
    std::int32_t tailSamples = 0;   // samples of tail left

private:
    static constexpr int renderChunk = 128;

    void startTone (std::int32_t ch, std::int32_t note, std::int32_t id, float velocityGain) noexcept;
    void startDrum (std::int32_t kit, std::int32_t note, float velocityGain) noexcept;
    detail::ToneVoice& chooseToneVoice() noexcept;
    void renderVoices (std::int32_t n) noexcept;

    ChannelSound channels[numChannels] {}; // indexed by channel - 1

    detail::OnePoleHighPass sendHighPass; // the reverb's input

    detail::Compressor compressor;
    detail::LookaheadLimiter limiter;

    // Per-chunk sums of the voices: the dry signal and the reverb send.
    float dryBus[renderChunk] {};
    float sendBus[renderChunk] {};
};
} // namespace qm
