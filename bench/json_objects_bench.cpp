// Reading JSON objects with very many members and arrays the reader only partly uses: a song whose
// `keys` object has 80,000 members, a settings file of 160,000 keys read as the settings store reads
// it, a page message of 80,000 member names refused twice as the web view refuses it, and a song carrying
// a long keyboard-play array. Each case runs in a process of its own and
// reports its best time and the process's peak memory beside the size of the text.
#include "page/NativeStore.h"
#include "song/SongReader.h"
#include "util/JsonReader.h"
#include "webview/NativeCall.h"
#include "ProcessMeasure.h"

#include <chrono>
#include <iostream>
#include <string>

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

// A settings file of `keys` store keys with short values, as compact as a writer could make it, so
// that it stays within the size the store reads.
std::string compactSettingsOf (int keys)
{
    std::string s = "{";
    for (int i = 0; i < keys; ++i)
        s += std::string (i ? "," : "") + "\"quillmere-" + std::to_string ((i * 7919) % keys) + "\":\"v\"";
    return s + "}";
}

// The same keys each written with an escape ("\u0071uillmere-N"), as a crafted file could: every key
// must be spelled out before it is known.
std::string escapedSettingsOf (int keys)
{
    std::string s = "{";
    for (int i = 0; i < keys; ++i)
        s += std::string (i ? "," : "") + "\"\\u0071uillmere-" + std::to_string ((i * 7919) % keys) + "\":\"v\"";
    return s + "}";
}

// The settings store's own work on a file: the window's store script, and one setting written.
void reportSettingsStore (const char* what, const std::string& text, int keys)
{
    const auto file = juce::File::createTempFile (".json");
    file.replaceWithData (text.data(), text.size());

    const auto script = inOwnProcess ([&] { return bestSeconds (1, [&] { nativeStoreScript (file); }); });
    const auto write = inOwnProcess ([&]
    {
        return bestSeconds (1, [&] { writeNativeStore (file, { { "quillmere-recent", juce::var ("x") } }); });
    });
    std::cout << what << " of " << keys << " store keys (" << text.size() / 1024 << " KiB): the window's store script "
              << script.seconds * 1000.0 << " ms, one setting written " << write.seconds * 1000.0 << " ms (aim: under 100 ms)\n";
    file.deleteFile();
}

// A keyboard-play table whose `keys` array holds `entries` entries.
std::string longKeysArrayOf (int entries)
{
    std::string s = "{\"on\":true,\"keys\":[";
    for (int i = 0; i < entries; ++i)
        s += std::string (i ? "," : "") + "[" + std::to_string (i % 128) + ",3,60,64,67]";
    return s + "]}";
}

// One reading of the text `make` gives, the first in a process of its own (as a host reads a project:
// no memory of an earlier reading to reuse), and the peak memory beyond what making the text alone
// takes.
template <typename Make, typename Fn>
void report (const char* what, Make&& make, Fn&& fn)
{
    const auto size = make().size();
    const auto input = inOwnProcess ([&] { make(); return 0.0; });
    const auto read = inOwnProcess ([&]
    {
        const auto text = make();
        return bestSeconds (1, [&] { fn (text); });
    });
    const auto addedKiB = std::max (0L, read.peakKiB - input.peakKiB);
    std::cout << what << ": " << size / 1024 << " KiB of text, " << read.seconds * 1000.0 << " ms, memory beyond the text's "
              << addedKiB / 1024 << " MiB (" << double (addedKiB) * 1024.0 / double (size) << " x the text)\n";
}
// A page's call carrying `members` members of distinct names beginning with `prefix`, beside its
// name, params and result id or inside its one argument.
std::string pageMessageOf (const std::string& prefix, int members, bool inArgument)
{
    std::string s;
    for (int i = 0; i < members; ++i)
        s += std::string (i ? "," : "") + "\"" + prefix + std::to_string ((i * 7919) % members) + "\":" + std::to_string (i);
    return inArgument ? "[\"__juce__invoke\",{\"name\":\"qmGetPos\",\"params\":[{" + s + "}],\"resultId\":1}]"
                      : "[\"__juce__invoke\",{\"name\":\"qmGetPos\",\"params\":[],\"resultId\":1," + s + "}]";
}

// Two messages read one after the other in one process, the second's names sorting before the
// first's: the framework's name pool keeps names up to 30 s, and a reader that pooled every member
// name would pay for the first message's names again with each of the second's.
void reportPageMessages (const char* what, bool inArgument)
{
    std::cout.flush(); // the child writes its own line and must not repeat what waits here
    inOwnProcess ([&]
    {
        double first = 0.0;
        for (const auto* prefix : { "m", "b" })
        {
            const auto text = pageMessageOf (prefix, 80000, inArgument);
            const auto start = std::chrono::steady_clock::now();
            if (readNativeCall (text))
                std::cerr << "read a message over the bounds\n";
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            if (first == 0.0)
                first = seconds;
            else
                std::cout << what << ": first " << first * 1000.0 << " ms, next " << seconds * 1000.0 << " ms (aim: each under 50 ms)"
                          << std::endl;
        }
        return first;
    });
}

void readSongText (const std::string& text)
{
    qm::SongMessage song;
    if (! qm::readSong (juce::String::fromUTF8 (text.data(), (int) text.size()), song))
        std::cerr << "refused\n";
}
} // namespace

int main (int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&] (const char* name) { return only.empty() || only == name; };

    if (wanted ("keys-object"))
    report ("song with an 80,000-member keys object (aim: under 100 ms)", [] { return songWith (keysObjectOf (80000)); },
            readSongText);

    if (wanted ("settings"))
    report ("settings file of 20,000 keys converted whole into the framework's values (no aim: the framework's objects cost time with the"
            " square of their members, so nothing reads a file, a frame or a message of many members this way)",
            [] { return settingsOf (20000); },
            [] (const std::string& text)
            {
                if (qm::json::parse (std::string_view (text)).getDynamicObject() == nullptr)
                    std::cerr << "refused\n";
            });

    if (wanted ("settings-store"))
    {
        reportSettingsStore ("settings file", compactSettingsOf (160000), 160000);
        reportSettingsStore ("crafted settings file, every key written with an escape,", escapedSettingsOf (140000), 140000);
    }

    if (wanted ("settings-elements"))
    report ("the same file walked through the reader's elements, keys and string values checked (aim: under 100 ms)",
            [] { return settingsOf (160000); },
            [] (const std::string& text)
            {
                const qm::json::Document document { std::string_view (text) };
                simdjson::dom::object fields;
                size_t kept = 0;
                if (! document.root() || document.root()->get_object().get (fields) != simdjson::SUCCESS)
                {
                    std::cerr << "refused\n";
                    return;
                }
                for (const auto field : fields)
                    kept += field.key.starts_with ("quillmere-") && field.value.is_string() ? 1 : 0;
                if (kept != 160000)
                    std::cerr << "read " << kept << " keys\n";
            });

    if (wanted ("page-message"))
    {
        reportPageMessages ("page message of 80,000 member names beside its call (beyond the bound: not read)", false);
        reportPageMessages ("page message of 80,000 member names in its argument (beyond the bound: not read)", true);
    }

    if (wanted ("keys-array"))
    report ("song with a keyboard-play array of 600,000 entries (aim: memory a small multiple of the text)", [] { return songWith (longKeysArrayOf (600000)); },
            readSongText);
    return 0;
}
