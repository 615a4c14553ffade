#include "DrumVoice.h"

namespace qm::detail
{
namespace
{
// Damping (1 / Q) of the noise layers' high-pass: Q = 1.12. Kept as these seven digits: the
// float nearest 1 / 1.12 is one step above them, and the kits' sound was tuned with this one.
constexpr float noiseHighPassDamping = 0.8928571f;
constexpr float noiseBandPassDamping = 1.0f;
} // namespace

void startDrum (DrumVoice& d, std::int32_t note, std::uint32_t stamp, const DrumLayer* layers, int count,
                float sampleRate) noexcept
{
    const float sr = sampleRate;
    // The noise goes on from where the voice's last hit left it, moved by one step of a linear
    // congruential generator (the common 32-bit constants) that takes in the note.
    const std::uint32_t noise = d.noiseState;
    d = DrumVoice();
    d.noiseState = noise * 1664525u + static_cast<std::uint32_t> (note) + 1013904223u;
    if (d.noiseState == 0)
        d.noiseState = 1;

    d.active = true;
    d.stamp = stamp;
    d.note = note;
    d.count = count;

    for (int k = 0; k < count; ++k)
    {
        const DrumLayer& layer = layers[k];
        d.spec[k] = layer;
        d.delayLeft[k] = static_cast<std::int32_t> (layer.delaySec * sr);
        d.env[k].level = envFloor;
        d.env[k].moveTo (std::max (layer.level, envStartMin), sampleCount (std::max (layer.attackSec, drumMinAttack), sr));
        d.stage[k] = drumStageAttack;
        d.holdLeft[k] = static_cast<std::int32_t> (layer.holdSec * sr);

        if (! layer.noise)
        {
            d.pitch[k].level = layer.startHz;
            d.pitch[k].moveTo (layer.endHz, sampleCount (layer.sweepSec, sr));
        }
        else
        {
            const float damping = layer.filterMode == drumFilterBandPass ? noiseBandPassDamping : noiseHighPassDamping;
            d.filter[k].setCutoff (layer.filterHz, damping, sr);
        }
    }
}

void releaseDrum (DrumVoice& d, float sampleRate) noexcept
{
    for (int k = 0; k < d.count; ++k)
    {
        if (d.stage[k] > drumStageDecay)
            continue;
        d.stage[k] = drumStageReleased;
        startStage (d.env[k], envFloor, sampleCount (drumReleaseAll, sampleRate));
    }
}
} // namespace qm::detail
