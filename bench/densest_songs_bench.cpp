// The audio thread's worst block on the densest songs the song reader accepts, in both output modes,
// against each block's real-time budget at 48 kHz. The aim: no block above half its budget at 128
// samples and above.
//
//   ./build/densest_songs_bench
//
// Times are the calling thread's CPU time, so other work on the machine does not count.

#include "DensestSongs.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <string>

namespace
{
using namespace densest;

// Plays the song with the own transport from tick 0 in blocks of n samples on a fresh processor.
Run play (const std::string& json, int n, long blocks)
{
    QuillmereProcessor processor;
    processor.prepareToPlay (rate, 512);
    Run run;
    if (! processor.setSongJson (json))
        return run;

    juce::AudioBuffer<float> audio (2, n);
    juce::MidiBuffer midi;
    processor.startTick = 0.0;
    processor.playRequest = true;
    for (long b = 0; b < blocks; ++b)
    {
        midi.clear();
        const double t0 = cpuSeconds();
        processor.processBlock (audio, midi);
        run.cpu.push_back (cpuSeconds() - t0);
        run.messages = std::max (run.messages, midi.getNumEvents());
        run.events = std::max (run.events, (int) processor.blockEvents().size());
    }
    return run;
}
} // namespace

int main()
{
    return measureEveryShape ("processBlock on the densest songs, own transport from tick 0", play, false);
}
