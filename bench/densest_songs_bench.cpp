// The audio thread's worst block on the densest songs the song reader accepts, in both output modes,
// against each block's real-time budget at 48 kHz. The aim: no block above half its budget at 128
// samples and above.
//
//   ./build/densest_songs_bench
//
// Times are the calling thread's CPU time, so other work on the machine does not count.

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

double cpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

struct Shape
{
    const char* name;
    long long len;
    int notesPerPart;                                   // on each of 16 parts, channels 1 to 16
    long long (*tickOf) (int i, long long len);         // the i-th note's start
};

// Every part plays a built-in sound, so the built-in mode has every voice busy.
std::string songJson (const Shape& shape, double bpm, bool builtin)
{
    std::string json = "{\"v\":2,\"len\":" + std::to_string (shape.len) + ",\"bpm\":" + std::to_string (bpm)
                       + ",\"out\":\"" + (builtin ? "builtin" : "midi") + "\",\"follow\":false,\"parts\":[";
    for (int part = 0; part < 16; ++part)
    {
        json += (part ? "," : "") + std::string ("{\"ch\":") + std::to_string (part + 1)
                + (part == 9 ? ",\"sound\":\"electronic\"" : ",\"sound\":\"piano\"") + ",\"notes\":[";
        for (int i = 0; i < shape.notesPerPart; ++i)
            json += (i ? ",[" : "[") + std::to_string (shape.tickOf (i, shape.len)) + ",480," + std::to_string (i % 128) + ",100]";
        json += "]}";
    }
    return json + "],\"keys\":{\"on\":false,\"keys\":[]}}";
}

const Shape shapes[] {
    { "2,048 notes at tick 0, 1-tick loop", 1, 128, [] (int, long long) { return 0LL; } },
    { "200,000 notes at tick 0, 1-bar loop", 1920, 12500, [] (int, long long) { return 0LL; } },
    { "200,000 notes over a 4-bar loop", 4 * 1920, 12500, [] (int i, long long len) { return (long long) i * len / 12500; } },
};

struct Worst
{
    double cpu = 0.0, mean = 0.0;
    int messages = 0, events = 0;
};

// Plays the song with the own transport for `seconds` of audio in blocks of n samples.
Worst play (QuillmereProcessor& processor, int n, double seconds)
{
    juce::AudioBuffer<float> audio (2, n);
    juce::MidiBuffer midi;
    Worst worst;

    processor.startTick = 0.0;
    processor.playRequest = true;
    const long blocks = std::max (1L, (long) (seconds * rate / n));
    double total = 0.0;
    for (long b = 0; b < blocks; ++b)
    {
        midi.clear();
        const double t0 = cpuSeconds();
        processor.processBlock (audio, midi);
        const double t = cpuSeconds() - t0;
        total += t;
        worst.cpu = std::max (worst.cpu, t);
        worst.messages = std::max (worst.messages, midi.getNumEvents());
        worst.events = std::max (worst.events, (int) processor.blockEvents().size());
    }
    worst.mean = total / (double) blocks;

    processor.playRequest = false;
    midi.clear();
    processor.processBlock (audio, midi);
    return worst;
}
} // namespace

int main()
{
    std::printf ("processBlock on the densest songs, %g Hz, own transport; worst block's CPU time against its budget\n", rate);
    std::printf ("%-38s %-8s %5s %6s %10s %10s %10s %8s %9s %8s\n", "song", "mode", "bpm", "block", "budget us",
                 "mean us", "worst us", "worst %", "MIDI msgs", "events");

    bool overHalf = false;
    for (const auto& shape : shapes)
        for (bool builtin : { false, true })
            for (double bpm : { 120.0, 400.0 })
            {
                QuillmereProcessor processor;
                processor.prepareToPlay (rate, 512);
                if (! processor.setSongJson (songJson (shape, bpm, builtin)))
                {
                    std::printf ("the reader refused the song \"%s\"\n", shape.name);
                    return 1;
                }

                // Two loop starts at least, and a second of audio.
                const double loopSeconds = (double) shape.len / 480.0 * 60.0 / bpm;
                const double seconds = std::max (1.0, loopSeconds + 0.1);

                for (int n : { 32, 128, 512 })
                {
                    const auto worst = play (processor, n, seconds);
                    const double budget = n / rate;
                    const double percent = 100.0 * worst.cpu / budget;
                    if (n >= 128 && percent > 50.0)
                        overHalf = true;
                    std::printf ("%-38s %-8s %5.0f %6d %10.1f %10.1f %10.1f %7.1f%% %9d %8d\n", shape.name,
                                 builtin ? "built-in" : "MIDI", bpm, n, budget * 1e6, worst.mean * 1e6, worst.cpu * 1e6,
                                 percent, worst.messages, worst.events);
                }
            }

    std::printf (overHalf ? "some block of 128 samples or more took over half its budget\n"
                          : "every block of 128 samples or more stayed within half its budget\n");
    return 0;
}
