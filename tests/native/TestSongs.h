#pragma once

#include <string>
#include <vector>

// Songs for the tests, as the song JSON text the page sends.
namespace harness
{
// A song JSON text with one part per entry of `parts`: {channel, notes as [tick, length, note, velocity]}.
struct Part
{
    int ch = 1;
    std::vector<std::vector<long long>> notes;
    std::string extra = {};
};

inline std::string songJson (long long len, double bpm, const std::vector<Part>& parts, bool builtin = false,
                             bool follow = true, const std::string& keys = "{\"on\":false,\"keys\":[]}")
{
    std::string s = "{\"v\":2,\"len\":" + std::to_string (len) + ",\"bpm\":" + std::to_string (bpm)
                    + ",\"out\":\"" + (builtin ? "builtin" : "midi") + "\",\"follow\":" + (follow ? "true" : "false")
                    + ",\"title\":\"t\",\"parts\":[";
    for (size_t i = 0; i < parts.size(); ++i)
    {
        s += (i ? "," : "") + std::string ("{\"ch\":") + std::to_string (parts[i].ch) + parts[i].extra + ",\"notes\":[";
        for (size_t k = 0; k < parts[i].notes.size(); ++k)
        {
            const auto& n = parts[i].notes[k];
            s += (k ? ",[" : "[") + std::to_string (n[0]) + "," + std::to_string (n[1]) + "," + std::to_string (n[2]) + ","
                 + std::to_string (n[3]) + "]";
        }
        s += "]}";
    }
    return s + "],\"keys\":" + keys + ",\"ui\":null}";
}

// The page's keyboard-play table: key 48 plays a C major chord on channel 2, key 60 plays 72 on channel 3.
inline const std::string chordAndMelodyKeys = "{\"on\":true,\"keys\":[[48,2,48,52,55],[60,3,72]]}";

// `count` notes of `length` ticks at tick 0 of a one-bar song, spread over channels 1 to 15 in turn,
// the last `onLastChannel` of them on channel 16: the densest songs a shared project can hold.
inline std::vector<Part> crowdAtOneTick (int count, int onLastChannel, long long length)
{
    std::vector<Part> parts;
    for (int ch = 1; ch <= 16; ++ch)
        parts.push_back ({ ch, {} });
    for (int i = 0; i < count; ++i)
    {
        const int ch = i >= count - onLastChannel ? 16 : 1 + i % 15;
        parts[(size_t) ch - 1].notes.push_back ({ 0, length, i % 128, 100 });
    }
    return parts;
}

// 400 notes on channels 1, 2, 4 and 5 that start at ticks 1 to 4, then channel 3's note 72 (what the
// table's key 60 plays) at tick 10, all ending at tick 100: the 72's note-off is the last of 401 at
// one tick, in a block that has no room for a note-off of a note that does not sound.
inline constexpr long long crowdEnds = 100, note72Starts = 10;
inline std::vector<Part> crowdEndingWithNote72()
{
    std::vector<Part> parts { { 1, {} }, { 2, {} }, { 3, {} }, { 4, {} }, { 5, {} } };
    for (int i = 0; i < 400; ++i)
    {
        const long long tick = 1 + i / 100;
        parts[(size_t) (i % 4 < 2 ? i % 4 : i % 4 + 1)].notes.push_back ({ tick, crowdEnds - tick, i / 4, 100 });
    }
    parts[2].notes.push_back ({ note72Starts, crowdEnds - note72Starts, 72, 100 });
    return parts;
}
} // namespace harness
