#pragma once

// The densest songs the song reader accepts, shared by the benchmarks that play them: sixteen parts on
// channels 1 to 16 at one tick or spread over a loop, every part on a built-in sound.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace densest
{
inline double cpuSeconds()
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
inline std::string songJson (const Shape& shape, double bpm, bool builtin, bool follow = false)
{
    std::string json = "{\"v\":2,\"len\":" + std::to_string (shape.len) + ",\"bpm\":" + std::to_string (bpm)
                       + ",\"out\":\"" + (builtin ? "builtin" : "midi") + "\",\"follow\":" + (follow ? "true" : "false") + ",\"parts\":[";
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

inline const Shape shapes[] {
    { "2,048 notes at tick 0, 1-tick loop", 1, 128, [] (int, long long) { return 0LL; } },
    { "200,000 notes at tick 0, 1-bar loop", 1920, 12500, [] (int, long long) { return 0LL; } },
    { "200,000 notes over a 4-bar loop", 4 * 1920, 12500, [] (int i, long long len) { return (long long) i * len / 12500; } },
};

constexpr double rate = 48000.0;

struct Run
{
    std::vector<double> cpu;   // each block's CPU time
    int messages = 0, events = 0;
};

// What blocks of n samples cost, from the least of each block's times over several runs: their mean,
// the worst, the block's real-time budget and the worst as a percentage of it.
struct BlockCost
{
    double mean = 0.0, worst = 0.0, budget = 0.0, percent = 0.0;
};

inline BlockCost costOf (const std::vector<double>& least, int n)
{
    BlockCost cost;
    cost.budget = n / rate;
    if (least.empty())
        return cost;
    double total = 0.0;
    for (double t : least)
        total += t;
    cost.mean = total / (double) least.size();
    cost.worst = *std::max_element (least.begin(), least.end());
    cost.percent = 100.0 * cost.worst / cost.budget;
    return cost;
}

// Plays every shape in both output modes at 120 and 400 BPM in blocks of 32, 128 and 512 samples with
// `play` (json, n, blocks) -> Run, and prints each block size's times against its real-time budget.
// The aim: no block above half its budget at 128 samples and above.
// The blocks of a run are the same work every time, so the least of a few runs' times for each
// block leaves the block's own cost, without what other work on the machine added to it.
template <typename Play>
int measureEveryShape (const char* title, Play&& play, bool follow, int runs = 3)
{
    std::printf ("%s, %g Hz; each block's time is the least of %d runs\n", title, rate, runs);
    std::printf ("%-38s %-8s %5s %6s %10s %10s %10s %8s %12s %9s %7s\n", "song", "mode", "bpm", "block", "budget us",
                 "mean us", "worst us", "worst %", "raw worst us", "MIDI msgs", "events");

    bool overHalf = false;
    for (const auto& shape : shapes)
        for (bool builtin : { false, true })
            for (double bpm : { 120.0, 400.0 })
            {
                const auto json = songJson (shape, bpm, builtin, follow);

                // One loop start and the next, and a second of audio at least.
                const double loopSeconds = (double) shape.len / 480.0 * 60.0 / bpm;
                const double seconds = std::max (1.0, loopSeconds + 0.1);

                for (int n : { 32, 128, 512 })
                {
                    const long blocks = (long) (seconds * rate / n);
                    std::vector<double> least (blocks, 1e9);
                    double rawWorst = 0.0;
                    Run run;
                    for (int r = 0; r < runs; ++r)
                    {
                        run = play (json, n, blocks);
                        if (run.cpu.size() != least.size())
                        {
                            std::printf ("the reader refused the song \"%s\"\n", shape.name);
                            return 1;
                        }
                        for (size_t b = 0; b < least.size(); ++b)
                            least[b] = std::min (least[b], run.cpu[b]);
                        rawWorst = std::max (rawWorst, *std::max_element (run.cpu.begin(), run.cpu.end()));
                    }

                    const auto cost = costOf (least, n);
                    if (n >= 128 && cost.percent > 50.0)
                        overHalf = true;
                    std::printf ("%-38s %-8s %5.0f %6d %10.1f %10.1f %10.1f %7.1f%% %12.1f %9d %7d\n", shape.name,
                                 builtin ? "built-in" : "MIDI", bpm, n, cost.budget * 1e6, cost.mean * 1e6,
                                 cost.worst * 1e6, cost.percent, rawWorst * 1e6, run.messages, run.events);
                }
            }

    std::printf (overHalf ? "some block of 128 samples or more took over half its budget\n"
                          : "every block of 128 samples or more stayed within half its budget\n");
    return 0;
}

} // namespace densest
