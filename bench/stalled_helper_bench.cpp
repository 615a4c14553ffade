// What a helper that stops reading costs the host: a web view shows a small page in the real helper,
// the helper is stopped (SIGSTOP, as a page stuck in a long script or a stalled X server would leave
// it) with its socket full, and the host sends play positions about 30 times a second for a minute,
// as the editor does while the host plays. Prints the host process's processor time over that
// minute, as a share of one core, and how soon the page answers once the helper runs again.
// Runs under a virtual X display (scripts/bench starts one).
#include "webview/WebView.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace juce { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

namespace
{
const juce::File helperProgram (QM_WEBVIEW_HELPER);
constexpr double stoppedSeconds = 60.0, referenceSeconds = 20.0;

// Counts the positions it hears and answers every "qmPing" with a call to "pong".
constexpr const char* page = R"page(<!doctype html><html><body><script>
const backend = window.__JUCE__.backend;
let next = 0, positions = 0;
const call = (name, ...params) => backend.emitEvent('__juce__invoke', { name, params, resultId: ++next });
backend.addEventListener('qmPos', () => ++positions);
backend.addEventListener('qmPing', () => call('pong', positions));
call('pong', 0);
</script></body></html>)page";

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return double (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Runs the message loop until done() holds or the time is up, sleeping while nothing happens (so the
// loop itself costs next to nothing); done() is checked after every message, and at least every
// 50 ms through a timer.
bool pumpUntil (const std::function<bool()>& done, double seconds)
{
    struct Tick : juce::Timer
    {
        void timerCallback() override {}
    } tick;
    tick.startTimer (50);

    const auto end = nowMs() + seconds * 1000.0;
    while (! done())
    {
        if (nowMs() > end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

// The host's processor time, as a share of one core, over `seconds` of sending a new position every
// 33 ms as the editor's timer does while the host plays.
double shareOfACore (WebView& view, double seconds)
{
    struct Positions : juce::Timer
    {
        explicit Positions (WebView& v) : view (v) { startTimer (33); }

        void timerCallback() override
        {
            auto* position = new juce::DynamicObject();
            position->setProperty ("tick", tick += 16.0);
            position->setProperty ("playing", true);
            view.emitEventIfBrowserIsVisible ("qmPos", juce::var (position));
        }

        WebView& view;
        double tick = 0;
    };

    const auto startCpu = cpuSeconds();
    const auto startMs = nowMs();
    {
        const Positions positions (view);
        pumpUntil ([&] { return nowMs() - startMs >= seconds * 1000.0; }, seconds + 5.0);
    }
    return (cpuSeconds() - startCpu) / ((nowMs() - startMs) / 1000.0);
}

// The helper this process started: its one child running that program.
pid_t helperPid()
{
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto parent = stat.fromLastOccurrenceOf (")", false, false).trim().fromFirstOccurrenceOf (" ", false, false).getIntValue();
        if (parent == getpid() && entry.getChildFile ("exe").getLinkedTarget() == helperProgram)
            return pid;
    }
    return 0;
}
} // namespace

int main()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;

    int pongs = 0;
    double lastPongAt = 0;
    auto options = WebView::Options()
                       .withHelper (helperProgram)
                       .withDataDirectory (juce::File::createTempFile ("qm-bench-data"))
                       .withResourceProvider ([] (const juce::String&)
                       {
                           const auto* bytes = reinterpret_cast<const std::byte*> (page);
                           return std::optional<WebView::Resource> ({ { bytes, bytes + std::strlen (page) }, "text/html; charset=utf-8" });
                       })
                       .withNativeFunction ("pong", [&] (auto&, auto complete)
                       {
                           ++pongs;
                           lastPongAt = nowMs();
                           complete (true);
                       });

    juce::Component window;
    WebView view (std::move (options));
    view.goToURL (WebView::getResourceProviderRoot());
    window.addAndMakeVisible (view);
    window.setBounds (0, 0, 800, 600);
    view.setBounds (window.getLocalBounds());
    window.addToDesktop (0);
    window.setVisible (true);

    if (! pumpUntil ([&] { return pongs > 0; }, 30.0))
    {
        std::printf ("the page did not start: %s\n", view.getProblem().toRawUTF8());
        return 1;
    }

    const auto helper = helperPid();
    if (helper <= 0)
        return 1;

    const auto runningShare = shareOfACore (view, referenceSeconds);
    std::printf ("host processor time with the helper running, positions 30 times a second: %.1f%% of a core\n", runningShare * 100.0);

    kill (helper, SIGSTOP);
    // What a minute of positions does to the socket, at once: it is full from here on.
    view.emitEventIfBrowserIsVisible ("qmFill", juce::String::repeatedString ("x", 8 << 20));
    const auto stoppedShare = shareOfACore (view, stoppedSeconds);
    std::printf ("host processor time while the helper was stopped %.0f s with positions 30 times a second: %.1f%% of a core "
                 "(target under 5%%)\n", stoppedSeconds, stoppedShare * 100.0);

    kill (helper, SIGCONT);
    const auto continuedAt = nowMs();
    const auto pongsBefore = pongs;
    auto nextPing = continuedAt;
    const auto live = pumpUntil ([&]
    {
        if (nowMs() >= nextPing)
        {
            view.emitEventIfBrowserIsVisible ("qmPing", juce::var (true));
            nextPing += 100.0;
        }
        return pongs > pongsBefore;
    }, 30.0);

    if (live)
        std::printf ("the page answered %.0f ms after the helper continued\n", lastPongAt - continuedAt);
    else
        std::printf ("the page did not answer within 30 s after the helper continued: %s\n", view.getProblem().toRawUTF8());

    return live ? 0 : 1;
}
