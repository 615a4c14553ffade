// Reading JSON objects with very many members and arrays the reader only partly uses: a song whose
// `keys` object has 80,000 members, a settings file of 160,000 keys read as the settings store reads
// it, and a song carrying a long keyboard-play array. Each case runs in a process of its own and
// reports its best time and the process's peak memory beside the size of the text.
#include "song/SongReader.h"
#include "util/JsonReader.h"

#include <chrono>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string songWith (const std::string& keys)
{
    return "{\"v\":2,\"len\":7680,\"bpm\":120,\"out\":\"midi\",\"follow\":true,\"title\":\"Bench\",\"parts\":[{\"ch\":1,\"notes\":[[0,480,60,100]]}],"
           "\"keys\":" + keys + ",\"ui\":null}";
}

// A `keys` object of `members` members with distinct names in no particular order.
std::string keysObjectOf (int members)
{
    std::string s = "{\"on\":true,\"keys\":[[60,3,60]]";
    for (int i = 0; i < members; ++i)
        s += ",\"k" + std::to_string ((i * 7919) % members) + "\":" + std::to_string (i);
    return s + "}";
}

// A settings file of `keys` properties, as the framework's writer lays it out.
std::string settingsOf (int keys)
{
    std::string s = "{\n";
    for (int i = 0; i < keys; ++i)
        s += std::string (i ? ",\n" : "") + "  \"quillmere-key-" + std::to_string ((i * 7919) % keys) + "\": \"value " + std::to_string (i) + "\"";
    return s + "\n}\n";
}

// A keyboard-play table whose `keys` array holds `entries` entries.
std::string longKeysArrayOf (int entries)
{
    std::string s = "{\"on\":true,\"keys\":[";
    for (int i = 0; i < entries; ++i)
        s += std::string (i ? "," : "") + "[" + std::to_string (i % 128) + ",3,60,64,67]";
    return s + "]}";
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

struct Measured
{
    double seconds = 0.0;
    long peakKiB = 0;
    long baseKiB = 0;
};

long peakKiBNow()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Makes the input, then runs `fn` on it three times in a child process: the best time, and the peak
// memory the reading added to what the input had taken.
template <typename Make, typename Fn>
Measured inOwnProcess (Make&& make, Fn&& fn)
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};

    const auto pid = fork();
    if (pid == 0)
    {
        const auto input = make();
        Measured m;
        m.baseKiB = peakKiBNow();
        m.seconds = bestSeconds (3, [&] { fn (input); });
        m.peakKiB = peakKiBNow();
        [[maybe_unused]] const auto written = write (fds[1], &m, sizeof m);
        _exit (0);
    }

    close (fds[1]);
    Measured m;
    if (read (fds[0], &m, sizeof m) != (ssize_t) sizeof m)
        std::cerr << "measurement failed\n";
    close (fds[0]);
    waitpid (pid, nullptr, 0);
    return m;
}

template <typename Make, typename Fn>
void report (const char* what, double targetMs, Make&& make, Fn&& fn)
{
    const auto size = make().size();
    const auto m = inOwnProcess (make, fn);
    std::cout << what << ": " << size / 1024 << " KiB of text, " << m.seconds * 1000.0 << " ms (target under " << targetMs
              << " ms), memory added " << (m.peakKiB - m.baseKiB) / 1024 << " MiB ("
              << double (m.peakKiB - m.baseKiB) * 1024.0 / double (size) << " x the text)\n";
}
} // namespace

int main (int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&] (const char* name) { return only.empty() || only == name; };

    if (wanted ("keys-object"))
    report ("song with an 80,000-member keys object", 100.0, [] { return songWith (keysObjectOf (80000)); },
            [] (const std::string& text)
            {
                qm::SongMessage song;
                if (! qm::readSong (juce::String::fromUTF8 (text.data(), (int) text.size()), song))
                    std::cerr << "refused\n";
            });

    if (wanted ("settings"))
    report ("settings file of 160,000 keys, read into the store's object", 100.0, [] { return settingsOf (160000); },
            [] (const std::string& text)
            {
                if (qm::json::parse (std::string_view (text)).getDynamicObject() == nullptr)
                    std::cerr << "refused\n";
            });

    if (wanted ("keys-array"))
    report ("song with a keyboard-play array of 600,000 entries", 100.0, [] { return songWith (longKeysArrayOf (600000)); },
            [] (const std::string& text)
            {
                qm::SongMessage song;
                if (! qm::readSong (juce::String::fromUTF8 (text.data(), (int) text.size()), song))
                    std::cerr << "refused\n";
            });
    return 0;
}
