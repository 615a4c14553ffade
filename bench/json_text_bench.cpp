// How long the message thread spends writing the JSON frames the web-view helper gets: the page
// itself (a "respond" frame carrying index.html as base64), the answer to qmGetSong for a 200,000-note
// song (about 4 MB of song text, JSON inside JSON), and the answer to qmPickKit for a 16 MiB kit file
// (about 22.4 million characters of base64). Each frame is written as the plug-in writes it: the
// answer object to text, that text into an "emit" frame, the frame to the channel's UTF-8 bytes.
//
//   ./build/json_text_bench [build/page/index.html]

#include "util/Base64Data.h"
#include "util/JsonText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace
{
using Clock = std::chrono::steady_clock;

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return o;
}

// What the channel does with an answer: the answer object becomes the JSON text of an "emit" frame,
// and the frame becomes the bytes on the socket.
std::string answerFrame (const juce::var& result)
{
    const auto answer = object ({ { "promiseId", 7 }, { "result", result } });
    const auto frame = object ({ { "type", "emit" }, { "load", 1 }, { "id", "__juce__complete" },
                                 { "json", toJsonText (answer, { .oneLine = true }) } });
    return toJsonUtf8 (frame, { .oneLine = true });
}

// 16 parts of 12,500 notes, in the page's song form.
juce::String bigSongText()
{
    std::string s = "{\"v\":2,\"len\":1966080,\"bpm\":120,\"out\":\"midi\",\"follow\":true,\"title\":\"Bench\",\"parts\":[";
    for (int p = 0; p < 16; ++p)
    {
        s += (p ? "," : "");
        s += "{\"ch\":" + std::to_string (p + 1) + ",\"role\":\"melody\",\"name\":\"Part\",\"sound\":\"piano\","
             "\"level\":0.8,\"bright\":1,\"rel\":1,\"preview\":true,\"muted\":false,\"notes\":[";
        for (int i = 0; i < 12500; ++i)
            s += (i ? ",[" : "[") + std::to_string ((i * 157 + p * 31) % 1966080) + ",120,"
                 + std::to_string (36 + (i * 7 + p) % 60) + ",100]";
        s += "]}";
    }
    s += "],\"keys\":{\"on\":true,\"keys\":[[60,3,60]]},\"ui\":null}";
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

template <typename Fn>
void report (const char* name, double limitMs, Fn&& write)
{
    double best = 1e30, worst = 0.0;
    size_t bytes = 0;

    for (int run = 0; run < 5; ++run)
    {
        const auto t0 = Clock::now();
        bytes = write().size();
        const double ms = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
        best = std::min (best, ms);
        worst = std::max (worst, ms);
    }

    std::printf ("%-22s %10zu bytes  best %8.1f ms  worst %8.1f ms  (aim: under %.0f ms)%s\n", name, bytes, best,
                 worst, limitMs, worst < limitMs ? "" : "  TOO SLOW");
}
} // namespace

int main (int argc, char** argv)
{
    const juce::File page (juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "build/page/index.html"));
    juce::MemoryBlock pageBytes;

    if (! page.loadFileAsData (pageBytes))
    {
        std::fprintf (stderr, "cannot read %s\n", page.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto pageBody = juce::Base64::toBase64 (pageBytes.getData(), pageBytes.getSize());
    report ("page frame", 20.0, [&]
    {
        return toJsonUtf8 (object ({ { "type", "respond" }, { "request", 1 }, { "status", 200 },
                                     { "mime", "text/html; charset=utf-8" }, { "body", pageBody } }),
                           { .oneLine = true });
    });

    const auto song = bigSongText();
    std::printf ("(song text: %d bytes)\n", (int) song.getNumBytesAsUTF8());
    report ("qmGetSong answer", 100.0, [&] { return answerFrame (song); });

    juce::MemoryBlock kit (16u << 20);
    std::mt19937 random (19);
    std::generate_n (static_cast<juce::uint8*> (kit.getData()), kit.getSize(), [&] { return (juce::uint8) random(); });

    const auto t0 = Clock::now();
    const auto kitData = encodeBase64 (kit.getData(), kit.getSize());
    std::printf ("(kit: 16 MiB as %d base64 characters in %.1f ms)\n", kitData.length(),
                 std::chrono::duration<double, std::milli> (Clock::now() - t0).count());
    report ("qmPickKit answer", 500.0, [&] { return answerFrame (object ({ { "name", "Kit.vstpreset" }, { "data", kitData } })); });
    return 0;
}
