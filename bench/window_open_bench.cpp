// Opening the plug-in's window as a host does: the built VST3 loaded fresh, its editor shown in a
// window of the host's, the real page shown by the web-view helper. First five openings on a fresh instance in a
// host that holds no other (the plug-in starts anew each time, and so does its helper); then, with
// one more instance loaded whose window was opened and closed, as in a project that has Quillmere
// already, ten openings on a fresh instance (each takes up the helper the window before left) and
// three on an instance holding a stored 200,000-note song (the page restores it through qmGetSong).
//
// The stages are read off the plug-in's socket to its helper: this program's own send() and recv()
// stand in front of the C library's, so it sees every frame the plug-in exchanges with the helper,
// at the moment the plug-in does. The host's message-thread stall is the largest gap between the
// callbacks of a 1 ms timer, from just before the editor is made until the page has settled.
//
//   xvfb-run -a -s "-screen 0 1600x1200x24" ./build/window_open_bench
//
// QM_BENCH_OPENINGS sets the number of fresh openings (10); QM_BENCH_SCREENSHOT names a PNG file for
// the window as the first opening leaves it; QM_BENCH_VERBOSE lists every frame of every opening.

#include "../tests/host/HostFixture.h"
#include "../tests/e2e/PageOnScreen.h"
#include "webview/FrameFormat.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <X11/Xlib.h>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Frames seen on the socket, in either direction, by what they begin with.
struct FrameLog
{
    struct Event
    {
        std::string kind; // the frame's type, and for page calls the function's name
        double at;
        size_t bytes;
    };

    std::vector<Event> events;

    std::optional<double> first (const std::string& kind) const
    {
        for (const auto& e : events)
            if (e.kind == kind)
                return e.at;
        return std::nullopt;
    }
};

FrameLog frameLog;

// Splits one direction's bytes into length-prefixed frames.
struct FrameReader
{
    char header[qm::frames::headerBytes];
    size_t headerHeld = 0, remaining = 0, length = 0;
    std::string head;
    bool fromPlugin = false;

    void take (const char* data, size_t size)
    {
        while (size > 0)
        {
            if (headerHeld < sizeof (header))
            {
                header[headerHeld++] = *data++;
                --size;

                if (headerHeld == sizeof (header))
                {
                    length = remaining = qm::frames::readLength (header);
                    head.clear();
                    if (remaining == 0)
                        finish();
                }
                continue;
            }

            const auto n = std::min (size, remaining);
            if (head.size() < 400)
                head.append (data, std::min (n, 400 - head.size()));
            data += n;
            size -= n;
            remaining -= n;

            if (remaining == 0)
                finish();
        }
    }

    void finish()
    {
        headerHeld = 0;
        std::string kind = "other";

        for (const char* type : { "ready", "request", "message", "loaded", "respond", "emit", "script", "navigate",
                                  "announce", "park" })
            if (head.find ("\"type\":\"" + std::string (type) + "\"") != std::string::npos)
                kind = type;

        if (kind == "message")
            for (const char* name : { "qmHostName", "qmGetSong", "qmGetPos", "qmSetSong" })
                if (head.find (name) != std::string::npos)
                    kind = name;

        frameLog.events.push_back ({ kind, nowMs(), length });
    }
};

std::map<int, FrameReader> toHelper, fromHelper;
} // namespace

// The plug-in's calls land here first (this program exports these symbols).
extern "C" ssize_t send (int fd, const void* data, size_t size, int flags)
{
    static auto* real = reinterpret_cast<ssize_t (*) (int, const void*, size_t, int)> (dlsym (RTLD_NEXT, "send"));
    const auto n = real (fd, data, size, flags);
    if (n > 0)
        toHelper[fd].take (static_cast<const char*> (data), size_t (n));
    return n;
}

extern "C" ssize_t recv (int fd, void* data, size_t size, int flags)
{
    static auto* real = reinterpret_cast<ssize_t (*) (int, void*, size_t, int)> (dlsym (RTLD_NEXT, "recv"));
    const auto n = real (fd, data, size, flags);
    if (n > 0)
        fromHelper[fd].take (static_cast<const char*> (data), size_t (n));
    return n;
}

namespace
{
// The largest gap between the callbacks of a 1 ms timer on the message thread.
struct StallMeter final : juce::Timer
{
    double last = nowMs(), longest = 0.0, longestEnded = 0.0;

    StallMeter() { startTimer (1); }
    ~StallMeter() override { stopTimer(); }

    void timerCallback() override
    {
        const auto now = nowMs();
        if (now - last > longest)
        {
            longest = now - last;
            longestEnded = now;
        }
        last = now;
    }
};

// Runs the message loop as a host does until done() or the time is up. A ticking timer keeps the
// loop turning: waiting for the next message returns only once one has been handled.
void runLoopUntil (const std::function<bool()>& done, double ms)
{
    struct Tick final : juce::Timer { void timerCallback() override {} } tick;
    tick.startTimer (5);
    const auto end = nowMs() + ms;
    while (! done() && nowMs() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

// The window a host gives a plug-in's editor, made as JUCE's own plug-in host makes its plug-in
// windows (with the system's title bar): a document window put on the desktop while hidden, the
// editor set as its content, then shown, so that the host paints its window after the call that
// shows it rather than inside it, as the framework does for a component already visible when it is
// put on the desktop. The editor stays the caller's.
struct HostWindow final : juce::DocumentWindow
{
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Quillmere", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    ~HostWindow() override { clearContentComponent(); }
};

struct Opening
{
    std::map<std::string, double> stages; // ms after the editor was asked for
    double stall = 0.0;
    bool ok = false;
};

constexpr const char* stageNames[] = { "ready", "request", "respond", "qmHostName", "loaded", "qmGetSong", "qmGetPos", "qmSetSong" };

const char* describe (const std::string& stage)
{
    static const std::map<std::string, const char*> names {
        { "ready", "helper ready (window id)" },       { "request", "page requested" },
        { "respond", "page served (last byte sent)" }, { "qmHostName", "page script runs (asks host name)" },
        { "loaded", "page load finished" },            { "qmGetSong", "asks stored song" },
        { "qmGetPos", "asks position (song restored)" }, { "qmSetSong", "first song in the processor" },
        { "stall", "longest message-thread stall" },   { "editor", "editor made and shown" },
    };
    return names.at (stage);
}

// Opens the editor on a fresh instance (holding the given state, if any) and waits for the page.
Opening openOnce (const juce::MemoryBlock& state, bool restoring)
{
    Opening result;
    auto plugin = qmtest::loadQuillmere();
    if (plugin == nullptr)
        return result;

    plugin->prepareToPlay (48000.0, 512);
    if (state.getSize() > 0)
        qmtest::setComponentState (*plugin, state);

    frameLog.events.clear();
    toHelper.clear();
    fromHelper.clear();

    {
        StallMeter meter;
        runLoopUntil ([] { return false; }, 50);
        meter.longest = 0.0;

        const auto t0 = nowMs();
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        std::optional<HostWindow> window;
        if (editor != nullptr)
            window.emplace (*editor);
        result.stages["editor"] = nowMs() - t0;

        const auto settled = [&]
        {
            if (restoring)
            {
                const auto pos = frameLog.first ("qmGetPos");
                return pos && nowMs() > *pos + 2000.0; // long enough for a song made in its place to arrive
            }
            const auto song = frameLog.first ("qmSetSong");
            return song && nowMs() > *song + 300.0;
        };
        runLoopUntil (settled, 30000);
        result.stall = meter.longest;

        if (std::getenv ("QM_BENCH_VERBOSE") != nullptr)
            for (const auto& e : frameLog.events)
                std::fprintf (stderr, "  %8.1f ms  %-12s %zu bytes\n", e.at - t0, e.kind.c_str(), e.bytes);

        if (std::getenv ("QM_BENCH_VERBOSE") != nullptr)
            std::fprintf (stderr, "  longest stall: %.1f ms, ended at %.1f ms\n", meter.longest, meter.longestEnded - t0);

        // A helper taken up may still report on the window it had, before it announces itself anew.
        const auto ready = std::find_if (frameLog.events.begin(), frameLog.events.end(),
                                         [] (const auto& e) { return e.kind == "ready"; });
        for (auto e = ready; e != frameLog.events.end(); ++e)
            if (! result.stages.contains (e->kind))
                result.stages[e->kind] = e->at - t0;

        const auto screenshot = juce::SystemStats::getEnvironmentVariable ("QM_BENCH_SCREENSHOT", {});
        if (screenshot.isNotEmpty() && editor != nullptr && ! juce::File (screenshot).exists())
            qmtest::writePng (qmtest::grabScreen (editor->getScreenBounds()), juce::File (screenshot));

        const auto held = qmtest::ownState (qmtest::componentStateOf (*plugin));
        result.ok = restoring ? (result.stages.contains ("qmGetPos") && ! result.stages.contains ("qmSetSong") && held == state)
                              : (result.stages.contains ("qmSetSong") && held.getSize() > 12);
        window.reset();
        editor.reset();
    }

    plugin->releaseResources();
    plugin.reset();
    runLoopUntil ([] { return false; }, 300);
    return result;
}

void summarise (const char* title, const std::vector<Opening>& openings)
{
    std::printf ("%s: %zu openings, %d as expected\n", title, openings.size(),
                 (int) std::count_if (openings.begin(), openings.end(), [] (const auto& o) { return o.ok; }));

    std::vector<std::string> rows { "editor" };
    rows.insert (rows.end(), std::begin (stageNames), std::end (stageNames));
    rows.push_back ("stall");

    for (const auto& row : rows)
    {
        std::vector<double> values;
        for (const auto& o : openings)
            if (row == "stall")
                values.push_back (o.stall);
            else if (o.stages.contains (row))
                values.push_back (o.stages.at (row));

        if (values.empty())
            continue;

        std::sort (values.begin(), values.end());
        const auto median = values.size() % 2 ? values[values.size() / 2]
                                              : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2.0;
        std::printf ("  %-36s median %7.0f ms   range %6.0f - %6.0f ms   (%zu)\n", describe (row), median,
                     values.front(), values.back(), values.size());
    }
}

// The song the page made, grown to 200,000 notes spread over its parts.
juce::MemoryBlock bigSongState (const juce::MemoryBlock& madeState)
{
    const auto own = qmtest::ownState (madeState);
    auto song = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (own.getData()) + 11, (int) own.getSize() - 12));
    auto* parts = song["parts"].getArray();
    if (parts == nullptr || parts->isEmpty())
        return {};

    const auto len = (juce::int64) song["len"];
    const int perPart = 200000 / parts->size() + 1;
    int left = 200000;

    for (auto& part : *parts)
    {
        juce::Array<juce::var> notes;
        for (int i = 0; i < perPart && left > 0; ++i, --left)
            notes.add (juce::Array<juce::var> { (juce::int64) i * len / perPart, 30, 36 + i % 60, 100 });
        part.getDynamicObject()->setProperty ("notes", notes);
    }

    return qmtest::stateWithSong (juce::JSON::toString (song, true));
}
} // namespace

int main()
{
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    // A fresh user: the plug-in's settings and the page's storage under an empty home.
    const auto home = juce::File::createTempFile ("qm-window-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::Desktop::getInstance(); // a host's own windows are up before it opens a plug-in's
        const int openings = std::max (1, juce::SystemStats::getEnvironmentVariable ("QM_BENCH_OPENINGS", "10").getIntValue());
        std::vector<Opening> cold, fresh, restored;
        juce::MemoryBlock made;

        for (int i = 0; i < 5; ++i)
        {
            cold.push_back (openOnce ({}, false));
            std::fprintf (stderr, "cold %d: first song %.0f ms, stall %.0f ms\n", i + 1,
                          cold.back().stages.contains ("qmSetSong") ? cold.back().stages["qmSetSong"] : -1.0, cold.back().stall);
        }

        summarise ("Window on a fresh instance, no other loaded", cold);

        // The project's own instance, whose window gives a song the page made, to grow into the big one.
        auto project = qmtest::loadQuillmere();
        {
            StallMeter unused;
            std::unique_ptr<juce::AudioProcessorEditor> editor (project->createEditorIfNeeded());
            std::optional<HostWindow> window (std::in_place, *editor);
            frameLog.events.clear();
            runLoopUntil ([] { return frameLog.first ("qmSetSong").has_value(); }, 30000);
            made = qmtest::componentStateOf (*project);
            window.reset();
            editor.reset();
            runLoopUntil ([] { return false; }, 300);
        }

        for (int i = 0; i < openings; ++i)
        {
            fresh.push_back (openOnce ({}, false));
            std::fprintf (stderr, "fresh %d: first song %.0f ms, stall %.0f ms\n", i + 1,
                          fresh.back().stages.contains ("qmSetSong") ? fresh.back().stages["qmSetSong"] : -1.0, fresh.back().stall);
        }

        summarise ("Window on a fresh instance, another loaded (the last window's helper taken up)", fresh);

        const auto big = bigSongState (made);
        std::printf ("stored song for the restore path: %zu bytes\n", big.getSize());

        for (int i = 0; i < 3 && big.getSize() > 0; ++i)
        {
            restored.push_back (openOnce (big, true));
            std::fprintf (stderr, "restore %d: stall %.0f ms\n", i + 1, restored.back().stall);
        }

        summarise ("Window on a stored 200,000-note song, another loaded", restored);
        project.reset();
    }

    home.deleteRecursively();
    return 0;
}
