// The audio thread's worst block when one note is crowded from both sides: a song that strikes it
// thousands of times a block (2,048 copies at tick 0 of a one-tick loop at 400 BPM, on the built-in
// sounds) while the host presses and releases the key mapped to it (six times that note) 256 times at
// each block's first sample, so that every note the keys play is written out of position order with
// the song's. The aim: no block above half its budget at 128 samples and above.
//
//   ./build/crowded_note_bench
//
// Times are the calling thread's CPU time, so other work on the machine does not count.

#include "DensestSongs.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace densest;

std::string crowdedSong()
{
    std::string json = "{\"v\":2,\"len\":1,\"bpm\":400,\"out\":\"builtin\",\"follow\":false,\"parts\":[{\"ch\":1,\"sound\":\"piano\",\"notes\":[";
    for (int i = 0; i < 2048; ++i)
        json += (i ? ",[0,480,60,100]" : "[0,480,60,100]");
    return json + "]}],\"keys\":{\"on\":true,\"keys\":[[60,1,60,60,60,60,60,60]]}}";
}

// Each block's CPU time, playing the song with the own transport from tick 0 on a fresh processor.
std::vector<double> play (const std::string& json, int n, long blocks)
{
    QuillmereProcessor processor;
    processor.prepareToPlay (rate, 512);
    if (! processor.setSongJson (json))
        return {};

    juce::AudioBuffer<float> audio (2, n);
    juce::MidiBuffer midi;
    std::vector<double> cpu;
    processor.startTick = 0.0;
    processor.playRequest = true;
    for (long b = 0; b < blocks; ++b)
    {
        midi.clear();
        for (int i = 0; i < 256; ++i)
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        }
        const double t0 = cpuSeconds();
        processor.processBlock (audio, midi);
        cpu.push_back (cpuSeconds() - t0);
    }
    return cpu;
}
} // namespace

int main()
{
    const auto json = crowdedSong();
    std::printf ("processBlock on one crowded note, its key pressed and released 256 times a block, %g Hz;"
                 " each block's time is the least of 3 runs\n", rate);
    std::printf ("%6s %10s %10s %10s %8s\n", "block", "budget us", "mean us", "worst us", "worst %");
    bool overHalf = false;
    for (int n : { 32, 128, 512, 4096 })
    {
        const long blocks = (long) (rate / n);
        std::vector<double> least (blocks, 1e9);
        for (int r = 0; r < 3; ++r)
        {
            const auto cpu = play (json, n, blocks);
            if (cpu.size() != least.size())
            {
                std::printf ("the reader refused the song\n");
                return 1;
            }
            for (size_t b = 0; b < least.size(); ++b)
                least[b] = std::min (least[b], cpu[b]);
        }
        const auto cost = costOf (least, n);
        overHalf = overHalf || (n >= 128 && cost.percent > 50.0);
        std::printf ("%6d %10.1f %10.1f %10.1f %7.1f%%\n", n, cost.budget * 1e6, cost.mean * 1e6, cost.worst * 1e6, cost.percent);
    }
    std::printf (overHalf ? "some block of 128 samples or more took over half its budget\n"
                          : "every block of 128 samples or more stayed within half its budget\n");
    return 0;
}
