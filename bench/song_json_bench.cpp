// How long setSongJson takes on a 200,000-note song, against juce::JSON::parse of the same text alone,
// and the process's peak memory.
#include "PluginProcessor.h"

#include <chrono>
#include <iostream>
#include <sys/resource.h>

namespace
{
juce::String denseSongJson (int parts, int notesPerPart)
{
    std::string s = "{\"v\":2,\"len\":1966080,\"bpm\":120,\"out\":\"midi\",\"follow\":true,\"title\":\"Bench\",\"parts\":[";
    for (int p = 0; p < parts; ++p)
    {
        s += (p ? "," : "");
        s += "{\"ch\":" + std::to_string (p + 1) + ",\"role\":\"melody\",\"name\":\"Part\",\"sound\":\"piano\","
             "\"level\":0.8,\"bright\":1,\"rel\":1,\"preview\":true,\"muted\":false,\"notes\":[";
        for (int i = 0; i < notesPerPart; ++i)
        {
            s += (i ? "," : "");
            s += "[" + std::to_string ((i * 157 + p * 31) % 1966080) + ",120," + std::to_string (36 + (i * 7 + p) % 60) + ",100]";
        }
        s += "]}";
    }
    s += "],\"keys\":{\"on\":true,\"keys\":[[60,3,60]]},\"ui\":null}";
    return juce::String (s);
}

template <typename Fn>
double bestSeconds (int runs, Fn&& fn)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}
} // namespace

int main()
{
    const auto json = denseSongJson (16, 12500);
    auto processor = std::make_unique<QuillmereProcessor>();

    const double parseOnly = bestSeconds (5, [&] { juce::JSON::parse (json); });
    const double setSong = bestSeconds (5, [&] {
        if (! processor->setSongJson (json))
            std::cerr << "song refused\n";
    });

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    std::cout << "song JSON: " << json.getNumBytesAsUTF8() / 1024 << " KiB, 200000 notes\n"
              << "juce::JSON::parse alone: " << parseOnly * 1000.0 << " ms\n"
              << "setSongJson:             " << setSong * 1000.0 << " ms\n"
              << "ratio:                   " << setSong / parseOnly << " (aim: at most 1.5)\n"
              << "peak memory:             " << usage.ru_maxrss / 1024 << " MiB\n";
    return 0;
}
