// How long setSongJson takes on a 200,000-note song, against juce::JSON::parse of the same text alone,
// and the peak memory of each. Each runs in a process of its own, so that memory one leaves with the
// allocator does not count against the other.
#include "plugin/PluginProcessor.h"
#include "ProcessMeasure.h"

#include <iostream>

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

} // namespace

int main()
{
    const auto parseOnly = inOwnProcess ([] {
        const auto json = denseSongJson (16, 12500);
        return bestSeconds (5, [&] { juce::JSON::parse (json); });
    });
    const auto setSong = inOwnProcess ([] {
        const auto json = denseSongJson (16, 12500);
        auto processor = std::make_unique<QuillmereProcessor>();
        return bestSeconds (5, [&] {
            if (! processor->setSongJson (json))
                std::cerr << "song refused\n";
        });
    });

    std::cout << "song JSON: " << denseSongJson (16, 12500).getNumBytesAsUTF8() / 1024 << " KiB, 200000 notes\n"
              << "juce::JSON::parse alone: " << parseOnly.seconds * 1000.0 << " ms, peak memory " << parseOnly.peakKiB / 1024 << " MiB\n"
              << "setSongJson:             " << setSong.seconds * 1000.0 << " ms, peak memory " << setSong.peakKiB / 1024 << " MiB\n"
              << "ratio:                   " << setSong.seconds / parseOnly.seconds << " (aim: at most 0.3)\n";
    return 0;
}
