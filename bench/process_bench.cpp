// Cost of the audio thread's block in MIDI mode on a dense song (16 parts, 200,000 notes), as a
// fraction of each block's real-time budget, and the cost of a stop with every note sounding.
//
//   ./build/process_bench

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
using Clock = std::chrono::steady_clock;

// 256 bars, 16 parts of 12,500 notes each: a busy grid of short notes with some long ones.
std::string denseSong()
{
    const long long len = 256 * 1920;
    std::string json = "{\"v\":2,\"len\":" + std::to_string (len) + ",\"bpm\":125,\"out\":\"midi\",\"follow\":false,\"parts\":[";
    for (int part = 0; part < 16; ++part)
    {
        json += (part ? "," : "") + std::string ("{\"ch\":") + std::to_string (part + 1) + ",\"notes\":[";
        for (int i = 0; i < 12500; ++i)
        {
            const long long tick = (long long) i * len / 12500 + (part * 7) % 30;
            const long long dur = (i % 8 == 0) ? 1920 : 30 + (i * 13) % 90;
            json += (i ? ",[" : "[") + std::to_string (tick) + "," + std::to_string (dur) + ","
                    + std::to_string (36 + (i * 5 + part * 3) % 60) + ",100]";
        }
        json += "]}";
    }
    return json + "],\"keys\":{\"on\":false,\"keys\":[]}}";
}

// Every channel and note starts in the first 16 ticks and lasts long.
std::string everyNoteSounding()
{
    std::string json = "{\"v\":2,\"len\":200000,\"bpm\":125,\"out\":\"midi\",\"follow\":false,\"parts\":[";
    for (int part = 0; part < 16; ++part)
    {
        json += (part ? "," : "") + std::string ("{\"ch\":") + std::to_string (part + 1) + ",\"notes\":[";
        for (int note = 0; note < 128; ++note)
            json += (note ? ",[" : "[") + std::to_string (note / 8) + ",100000," + std::to_string (note) + ",100]";
        json += "]}";
    }
    return json + "]}";
}

struct Bench
{
    QuillmereProcessor processor;
    juce::AudioBuffer<float> audio { 2, 4096 };
    juce::MidiBuffer midi;

    double block (int n)
    {
        midi.clear();
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, n);
        const auto t0 = Clock::now();
        processor.processBlock (view, midi);
        return std::chrono::duration<double> (Clock::now() - t0).count();
    }
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main()
{
    Bench bench;
    bench.processor.prepareToPlay (rate, 4096);
    if (! bench.processor.setSongJson (denseSong()))
        return 1;

    std::printf ("processBlock, MIDI mode, dense song (16 parts, 200,000 notes), %g Hz, 125 BPM\n", rate);
    std::printf ("%8s %14s %14s %12s %12s\n", "block", "mean us", "worst us", "mean %", "worst %");

    for (int n : { 32, 512, 4096 })
    {
        bench.processor.startTick = 0.0;
        bench.processor.playRequest = true;
        bench.block (n); // takes the song over

        const long blocks = (long) (120.0 * rate / n); // two minutes of the song
        double total = 0.0, worst = 0.0;
        for (long b = 0; b < blocks; ++b)
        {
            const double t = bench.block (n);
            total += t;
            worst = std::max (worst, t);
        }

        const double budget = n / rate;
        const double mean = total / (double) blocks;
        std::printf ("%8d %14.3f %14.3f %11.4f%% %11.4f%%\n", n, mean * 1e6, worst * 1e6, 100.0 * mean / budget,
                     100.0 * worst / budget);

        bench.processor.playRequest = false;
        bench.block (n);
    }

    // A stop with every channel and note sounding: 2,048 note-offs and 16 controllers.
    if (! bench.processor.setSongJson (everyNoteSounding()))
        return 1;
    std::vector<double> stops;
    for (int round = 0; round < 200; ++round)
    {
        bench.processor.startTick = 0.0;
        bench.processor.playRequest = true;
        for (int b = 0; b < 8; ++b)
            bench.block (512);
        bench.processor.playRequest = false;
        stops.push_back (bench.block (512));
        if (round == 0)
            std::printf ("stop block sends %d MIDI messages\n", bench.midi.getNumEvents());
    }
    std::printf ("stop with every note sounding, 512-sample block: median %.3f us (%.4f%% of the block's budget), worst %.3f us\n",
                 median (stops) * 1e6, 100.0 * median (stops) / (512 / rate), *std::max_element (stops.begin(), stops.end()) * 1e6);
    return 0;
}
