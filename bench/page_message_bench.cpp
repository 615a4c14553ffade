// What one message from the page costs: in the helper, which checks it against what a message may
// cost and hands on a call over that without its arguments (crafted messages of 64 MiB, and the
// largest song the page sends); and on the plug-in's message thread, which reads the frame that
// carries the message and then the call in it (the largest messages the helper hands on). Each case
// runs in a process of its own and reports its best time and the process's peak memory.
#include "song/Song.h"
#include "util/JsonReader.h"
#include "webview/FrameFormat.h"
#include "webview/NativeCall.h"
#include "webview/PageMessage.h"
#include "ProcessMeasure.h"

#include <iostream>
#include <string>

namespace
{
std::string callOf (const std::string& name, const std::string& params)
{
    return "[\"__juce__invoke\",{\"name\":\"" + name + "\",\"params\":" + params + ",\"resultId\":1}]";
}

std::string repeated (const std::string& piece, size_t bytes)
{
    std::string text;
    text.reserve (bytes + piece.size());
    while (text.size() < bytes)
        text += piece;
    return text;
}

// A song text of the largest size kept, every character of it one that takes two bytes in the
// message, as the page hands it over.
std::string largestSong()
{
    std::string escaped (2 * qm::maxSongTextBytes, '\\');
    for (size_t i = 1; i < escaped.size(); i += 2)
        escaped[i] = '"';
    return callOf ("qmSetSong", "[\"" + escaped + "\"]");
}

// The frame that carries a message to the plug-in: the message as a JSON string.
std::string frameOf (const std::string& message)
{
    std::string frame = "{\"type\":\"message\",\"load\":1,\"json\":\"";
    frame.reserve (2 * message.size() + 64);
    for (const auto c : message)
    {
        if (c == '"' || c == '\\')
            frame += '\\';
        frame += c;
    }
    return frame + "\"}";
}

// The helper's work on one message: the check, and for a message over the bounds its call without
// arguments.
void inHelper (const std::string& message)
{
    if (! isWithinPageMessageBounds (message) && callWithoutArguments (message).empty())
        std::cerr << "no call found\n";
}

// The message thread's work on one frame: reading it, then the call its message holds.
void onMessageThread (const std::string& frame)
{
    const qm::json::Document document (std::string_view { frame });
    std::string_view message;
    if (! document.root() || (*document.root())["json"].get_string().get (message) != simdjson::SUCCESS || ! readNativeCall (message))
        std::cerr << "refused\n";
}

template <typename Make, typename Work>
void report (const char* what, Make&& make, Work&& work)
{
    std::cout.flush(); // the child writes its own line and must not repeat what waits here
    inOwnProcess ([&]
    {
        const auto text = make();
        rusage before {};
        getrusage (RUSAGE_SELF, &before);
        const auto seconds = bestSeconds (3, [&] { work (text); });
        rusage after {};
        getrusage (RUSAGE_SELF, &after);
        std::cout << what << ": " << text.size() / 1024 << " KiB, " << seconds * 1000.0 << " ms, peak memory beyond the text's "
                  << std::max (0L, after.ru_maxrss - before.ru_maxrss) / 1024 << " MiB" << std::endl;
        return seconds;
    });
}
} // namespace

int main()
{
    const auto zeros = [] { return callOf ("echo", "[" + repeated ("0,", 64u << 20) + "0]"); };
    const auto emptyArrays = [] { return callOf ("echo", "[" + repeated ("[],", 3 * 22000000) + "[]]"); };
    const auto keys = [] {
        std::string s = "[{\"k0\":0";
        for (size_t i = 1; s.size() < (64u << 20); ++i)
            s += ",\"k" + std::to_string (i) + "\":0";
        return callOf ("echo", s + "}]");
    };

    std::cout << "In the helper (aim: in proportion to the bytes, no memory beyond the text)\n";
    report ("64 MiB of 0, in the arguments (33 M items)", zeros, inHelper);
    report ("22 M empty arrays in the arguments", emptyArrays, inHelper);
    report ("64 MiB of distinct keys in an argument", keys, inHelper);
    report ("the largest song", largestSong, inHelper);

    std::cout << "On the plug-in's message thread (aim: under 50 ms beside what the function does)\n";
    report ("the largest song's frame", [] { return frameOf (largestSong()); }, onMessageThread);
    report ("a frame of 31 MiB of escapes in 225 arguments",
            [] { return frameOf (callOf ("echo", "[" + repeated ("\"" + repeated ("\\u00e9", 24000) + "\",", qm::frames::maxPageMessageBytes - 8000) + "0]")); },
            onMessageThread);
    report ("a frame of 64 MiB of 0, that no helper hands on", [] { return frameOf (callOf ("echo", "[" + repeated ("0,", 63u << 20) + "0]")); },
            onMessageThread);
}
