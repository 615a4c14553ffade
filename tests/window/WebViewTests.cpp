// The web view with the real helper program, under a virtual X display.

#include "page/FileActions.h"
#include "MessagePump.h"
#include "ProcessTree.h"
#include "TestPage.h"
#include "webview/FrameFormat.h"
#include "webview/WebView.h"
#include "webview/WebViewHelperProcess.h"
#include "util/JsonText.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


extern char** environ;

namespace
{
const juce::File helperProgram (QM_WEBVIEW_HELPER);

using qmtest::pumpUntil;
using qmtest::processExists;
using qmtest::descendantsOf;

void pumpFor (double seconds)
{
    pumpUntil ([] { return false; }, seconds);
}

pid_t runningHelper()
{
    return qmtest::runningChild (helperProgram);
}

// Writes one small frame to a helper's socket at once, as the plug-in would; false unless all of it went.
bool writeFrame (int socket, const std::string& frame)
{
    char length[qm::frames::headerBytes];
    qm::frames::writeLength (length, uint32_t (frame.size()));
    return write (socket, length, sizeof (length)) == ssize_t (sizeof (length))
        && write (socket, frame.data(), frame.size()) == ssize_t (frame.size());
}

// Proportional set size of a process and all it started, in MiB.
double pssMiB (pid_t root)
{
    auto pids = descendantsOf (root);
    pids.push_back (root);
    double kib = 0;

    for (auto pid : pids)
    {
        std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
        std::string key;
        double value;
        std::string unit;

        while (rollup >> key)
        {
            if (key == "Pss:" && rollup >> value >> unit)
            {
                kib += value;
                break;
            }
        }
    }

    return kib / 1024.0;
}

// What the page's address rule in the editor does: the query is ignored and
// only "/" and "/index.html" exist.
struct PageServer
{
    juce::StringArray asked;

    WebView::ResourceProvider provider()
    {
        return [this] (const juce::String& path) -> std::optional<WebView::Resource>
        {
            asked.add (path);
            const auto file = path.upToFirstOccurrenceOf ("?", false, false);

            if (file != "/" && file != "/index.html")
                return std::nullopt;

            const auto* text = testPage;
            const auto* bytes = reinterpret_cast<const std::byte*> (text);
            return WebView::Resource { { bytes, bytes + strlen (text) }, "text/html; charset=utf-8" };
        };
    }
};

// A top-level window holding one web view, with the native functions the test
// page calls.
struct PageWindow
{
    explicit PageWindow (const juce::String& mode, WebView::Options extra = {})
    {
        auto options = extra.withResourceProvider (server.provider())
                           .withUserScript ("window.QM_NATIVE_STORE = {\"greeting\":\"hello \\u003c/script>\"};")
                           .withNativeFunction ("mode", [this, mode] (auto&, auto complete)
                           {
                               ++modeCalls;
                               complete (mode == "reload" ? (modeCalls == 1 ? "reload-first" : "reload-second") : mode);
                           })
                           .withNativeFunction ("echo", [this] (const juce::Array<juce::var>& args, auto complete)
                           {
                               if (held != nullptr)
                                   std::exchange (held, nullptr) ("stale");

                               complete (juce::var (args));
                           })
                           .withNativeFunction ("hold", [this] (auto&, auto complete) { held = std::move (complete); })
                           .withNativeFunction ("sendEvents", [this] (auto&, auto complete)
                           {
                               view->emitEventIfBrowserIsVisible ("qmTick", juce::JSON::parse (R"({"n":1,"s":"');x()//</script>\u2028"})"));
                               view->emitEventIfBrowserIsVisible ("qmUnheard", juce::JSON::parse (R"({"n":2})"));
                               complete (true);
                           })
                           .withNativeFunction ("report", [this] (const juce::Array<juce::var>& args, auto complete)
                           {
                               report = args[0];
                               reportedAt = juce::Time::getMillisecondCounterHiRes();
                               complete (true);
                           });

        if (options.helper == juce::File())
            options = options.withHelper (helperProgram);

        view = std::make_unique<WebView> (std::move (options));
        view->goToURL (WebView::getResourceProviderRoot());
        host.setOpaque (true);
        host.addAndMakeVisible (*view);
        host.setBounds (0, 0, 900, 640);
        view->setBounds (host.getLocalBounds());
        shownAt = juce::Time::getMillisecondCounterHiRes();
        host.addToDesktop (0);
        host.setVisible (true);
    }

    ~PageWindow()
    {
        view.reset();
    }

    // The ceiling only tells a page that gets going from one that never does: on a loaded machine
    // WebKit takes many times its usual second to start.
    bool waitForReport (double seconds = 120.0)
    {
        return pumpUntil ([this] { return ! report.isVoid(); }, seconds);
    }

    PageServer server;
    juce::Component host;
    std::unique_ptr<WebView> view;
    int modeCalls = 0;
    WebView::NativeFunctionCompletion held;
    juce::var report;
    double shownAt = 0, reportedAt = 0;
};

juce::uint32 screenPixel (juce::Point<int> at)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return 0xffffffff;

    auto* image = XGetImage (display, DefaultRootWindow (display), at.x, at.y, 1, 1, AllPlanes, ZPixmap);
    const auto pixel = image != nullptr ? juce::uint32 (XGetPixel (image, 0, 0) & 0xffffff) : 0xffffffff;

    if (image != nullptr)
        XDestroyImage (image);

    XCloseDisplay (display);
    return pixel;
}

juce::String json (const juce::var& value)
{
    return toJsonText (value, { .oneLine = true });
}
} // namespace

TEST (WebView, PageCallsNativeFunctionsAndHearsEvents)
{
    PageWindow window ("bridge");
    ASSERT_TRUE (window.waitForReport()) << window.view->getProblem();
    const auto& report = window.report;

    EXPECT_EQ (report["storeAtStart"].toString(), "hello </script>") << "the user script ran before the page's script";
    EXPECT_EQ (json (report["echo"]), juce::String::fromUTF8 ("[1,\"two\",{\"three\":[3,3.5]},null,true,\"é<\\\"\\\\\u2028\\u0007\"]"));
    EXPECT_EQ (json (report["heard"]), juce::String::fromUTF8 ("[{\"n\":1,\"s\":\"');x()//</script>\u2028\"}]"));
    EXPECT_EQ (json (report["late"]), "[]") << "an event with no listener is dropped, not kept";
    EXPECT_EQ (json (report["statuses"]), "[200,200,404,404]");
    EXPECT_FALSE (static_cast<bool> (report["unknownAnswered"]));
    EXPECT_EQ (report["text"].toString(), juce::String::fromUTF8 ("Quillmere ✓ page"));
    EXPECT_TRUE (window.server.asked.contains ("/index.html?x=1")) << window.server.asked.joinIntoString (" ");
}

TEST (WebView, ReloadedPageNeverGetsAnEarlierPagesAnswer)
{
    PageWindow window ("reload");
    ASSERT_TRUE (window.waitForReport()) << window.view->getProblem();
    EXPECT_EQ (window.modeCalls, 2);
    EXPECT_EQ (json (window.report["echo"]), "[\"fresh\"]");
}

TEST (WebView, NavigationAwayFromThePageIsRefused)
{
    PageWindow window ("navigate");
    ASSERT_TRUE (window.waitForReport()) << window.view->getProblem();
    EXPECT_EQ (window.report["href"].toString(), "quillmere://page/");
    EXPECT_TRUE (static_cast<bool> (window.report["opened"]));
    EXPECT_EQ (window.modeCalls, 1);
}

TEST (WebView, EventsAreDroppedWhileTheViewIsHidden)
{
    PageWindow window ("bridge");
    window.view->setVisible (false);
    ASSERT_TRUE (window.waitForReport()) << window.view->getProblem();
    EXPECT_EQ (json (window.report["heard"]), "[]");
    EXPECT_EQ (json (window.report["echo"][0]), "1") << "answers still arrive";
}

// A closed view's helper is kept, its page blanked, and the next view takes it up with none of the
// first view's scripts; of two closed while none is taken up, the second's helper and WebKit end.
TEST (WebView, TheNextViewTakesUpAClosedViewsHelperAndNoMoreThanOneIsKept)
{
    pid_t kept = 0;
    juce::Point<int> middle;
    {
        // A script the next page must not see: once run, the store can no longer be set.
        PageWindow first ("show", WebView::Options {}.withUserScript (
            "Object.defineProperty (window, 'QM_NATIVE_STORE', { value: { greeting: 'left over' } });"));
        ASSERT_TRUE (first.waitForReport()) << first.view->getProblem();
        middle = first.host.getScreenBounds().getCentre().translated (0, 150);
        ASSERT_TRUE (pumpUntil ([&] { return screenPixel (middle) == 0x2a7f62u; }, 60.0, 20.0)) << "the page does not show";
        kept = runningHelper();
        ASSERT_NE (kept, 0);
    }

    pumpFor (0.5);
    ASSERT_TRUE (qmtest::processRuns (kept)) << "the closed view's helper waits for the next";
    EXPECT_NE (screenPixel (middle), 0x2a7f62u) << "the kept page's window shows on its own";

    std::vector<pid_t> taken;
    pid_t started = 0;
    {
        PageWindow next ("bridge");
        next.host.setTopLeftPosition (300, 200); // away from what the screen still holds of the first
        ASSERT_TRUE (next.waitForReport()) << next.view->getProblem();
        const auto nextMiddle = next.host.getScreenBounds().getCentre().translated (0, 150);
        EXPECT_TRUE (pumpUntil ([&] { return screenPixel (nextMiddle) == 0x2a7f62u; }, 60.0, 20.0)) << "the page does not show";
        EXPECT_EQ (runningHelper(), kept) << "no helper was started";
        EXPECT_EQ (next.report["storeAtStart"].toString(), "hello </script>") << "the first view's script ran again";
        EXPECT_EQ (json (next.report["heard"]), juce::String::fromUTF8 ("[{\"n\":1,\"s\":\"');x()//</script>\u2028\"}]"));
        EXPECT_EQ (json (next.report["statuses"]), "[200,200,404,404]");
        EXPECT_EQ (next.modeCalls, 1);
        taken = descendantsOf (kept);
        taken.push_back (kept);
        EXPECT_GE (taken.size(), 3u) << "WebKit runs a network and a web process";

        {
            PageWindow beside ("show"); // opened while the kept helper is in use: starts its own
            ASSERT_TRUE (beside.waitForReport()) << beside.view->getProblem();
            for (auto child : qmtest::childrenOf (getpid()))
                if (child != kept && qmtest::programOf (child) == helperProgram && qmtest::processRuns (child))
                    started = child;
            ASSERT_NE (started, 0);
        } // closes first, so its helper is the one kept
    }

    EXPECT_TRUE (pumpUntil ([&] { return std::none_of (taken.begin(), taken.end(), processExists); }, 30.0))
        << "the helper closed last, with its WebKit processes, ends and is reaped";
    EXPECT_TRUE (qmtest::processRuns (started));
}

// A window closed and another opened in the same turn, as a host switching its one plug-in window
// between instances does: the page let go, still calling, fetching, listening and even going to other
// pages (or still loading when its window closed), never reaches the next window, nor does its picture
// show there, nor does it keep the next window's page from showing.
TEST (WebView, APageLetGoNeverReachesTheViewThatTakesUpItsHelper)
{
    for (int round = 1; round <= 10; ++round)
    {
        const bool stillLoading = round % 2 == 0;
        const bool wandering = round % 4 == 3;
        auto chattering = std::make_unique<PageWindow> ("chatter", WebView::Options {}.withUserScript (
            "addEventListener ('DOMContentLoaded', () => { document.body.style.background = '#ff0000'; });"));

        if (stillLoading)
        {
            ASSERT_TRUE (pumpUntil ([&] { return chattering->server.asked.contains ("/"); }, 120.0));
            pumpFor (0.001);
        }
        else
        {
            ASSERT_TRUE (chattering->waitForReport()) << chattering->view->getProblem();
            pumpFor (0.1);
        }

        if (wandering)
            chattering->view->emitEventIfBrowserIsVisible ("qmWander", juce::var (round));

        int heard = 0;
        chattering.reset();
        PageWindow next ("bridge", WebView::Options {}.withNativeFunction ("chatter", [&heard] (auto&, auto complete)
        {
            ++heard;
            complete (true);
        }));

        // Away from where the first window was, so what the screen still held of it cannot show.
        next.host.setTopLeftPosition (300, 200);
        const auto middle = next.host.getScreenBounds().getCentre().translated (0, 150);

        int oldPictures = 0;
        ASSERT_TRUE (pumpUntil ([&]
        {
            oldPictures += screenPixel (middle) == 0xff0000u ? 1 : 0;
            next.view->emitEventIfBrowserIsVisible ("qmPing", juce::var (round)); // only the page let go listens
            return ! next.report.isVoid();
        }, 300.0, 5.0)) << "round " << round << ": " << next.view->getProblem();
        EXPECT_EQ (oldPictures, 0) << "round " << round << ": the page let go showed in the next window";
        EXPECT_EQ (json (next.report["heard"]), juce::String::fromUTF8 ("[{\"n\":1,\"s\":\"');x()//</script>\u2028\"}]"));
        EXPECT_EQ (next.report["storeAtStart"].toString(), "hello </script>");
        pumpFor (0.2);
        EXPECT_EQ (heard, 0) << "round " << round << ": the page let go called the next window";
        EXPECT_EQ (next.modeCalls, 1) << "round " << round << ": the page let go asked the next window";
        EXPECT_FALSE (next.server.asked.contains ("/heard-by-old")) << "round " << round << ": the page let go heard the next window";
        EXPECT_FALSE (next.server.asked.contains ("/from-let-go")) << "round " << round << ": the page let go fetched from the next window";
        EXPECT_FALSE (next.server.asked.contains ("/?wander")) << "round " << round << ": the page let go went on in the next window";
    }
}

// A kept helper that died while no window was open, dies just as one opens, or is stuck and does not
// answer, gives way to a new one; the stuck one is ended.
TEST (WebView, AKeptHelperThatDiedOrIsStuckGivesWayToANewOne)
{
    enum class Fate { diedBefore, diesAsTakenUp, stuck };

    for (const auto fate : { Fate::diedBefore, Fate::diesAsTakenUp, Fate::stuck })
    {
        pid_t kept = 0;
        {
            PageWindow first ("show");
            ASSERT_TRUE (first.waitForReport()) << first.view->getProblem();
            kept = runningHelper();
        }

        pumpFor (0.3);
        ASSERT_TRUE (qmtest::processRuns (kept));
        kill (kept, fate == Fate::stuck ? SIGSTOP : SIGKILL);
        if (fate == Fate::diedBefore)
            ASSERT_TRUE (pumpUntil ([&] { return ! qmtest::processRuns (kept); }, 30.0));

        PageWindow next ("bridge");
        ASSERT_TRUE (next.waitForReport()) << next.view->getProblem();
        EXPECT_EQ (next.report["storeAtStart"].toString(), "hello </script>");
        EXPECT_EQ (next.modeCalls, 1);
        EXPECT_TRUE (pumpUntil ([&] { return ! qmtest::processRuns (kept); }, 30.0)) << "the kept helper is ended";
        EXPECT_NE (runningHelper(), 0) << "a new helper shows the page";
    }
}

// A window that closes over a helper that has just died (its end not yet heard) lets it go and starts
// no other: nothing is left to show a page in. A helper started would be sent the window's scripts.
TEST (WebView, AWindowClosingOverAHelperThatJustDiedStartsNoOther)
{
    {
        PageWindow first ("show");
        ASSERT_TRUE (first.waitForReport()) << first.view->getProblem();
    }

    pumpFor (0.3);
    const auto kept = runningHelper();
    ASSERT_NE (kept, 0);
    int scriptsMade = 0;

    {
        PageWindow next ("show", WebView::Options {}.withUserScript ([&scriptsMade] { ++scriptsMade; return juce::String ("void 0;"); }));
        ASSERT_TRUE (next.waitForReport()) << next.view->getProblem();
        ASSERT_EQ (runningHelper(), kept);
        ASSERT_EQ (scriptsMade, 1);
        kill (kept, SIGKILL);

        // Until all its threads are gone (its socket with them), without turning the message loop,
        // which would hear of it.
        const auto threadsLeft = [kept] { return juce::File ("/proc/" + juce::String (kept) + "/task").getNumberOfChildFiles (juce::File::findDirectories); };
        while (qmtest::processRuns (kept) || threadsLeft() > 1)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    EXPECT_EQ (scriptsMade, 1) << "a helper was started as the window closed";
    pumpFor (0.5);
    EXPECT_EQ (runningHelper(), 0);
}

// A kept helper that is not taken up in time ends, with its WebKit processes.
TEST (WebViewHelper, AParkedHelperEndsWhenItsTimeRunsOut)
{
    const auto data = juce::File::createTempFile ("qm-webview-data");
    auto started = startWebViewHelper (helperProgram, data);
    ASSERT_TRUE (std::holds_alternative<WebViewHelperProcess> (started));
    const auto helper = std::get<WebViewHelperProcess> (started);

    ASSERT_TRUE (writeFrame (helper.socket, R"({"type":"navigate","url":"quillmere://page/"})"));
    std::vector<pid_t> processes;
    ASSERT_TRUE (pumpUntil ([&] { return qmtest::webProcessOf (helper.pid) != 0; }, 120.0)) << "WebKit never started";
    processes = descendantsOf (helper.pid);
    processes.push_back (helper.pid);

    ASSERT_TRUE (writeFrame (helper.socket, R"({"type":"park","seconds":1})"));
    pumpFor (0.5);
    EXPECT_TRUE (qmtest::processRuns (helper.pid)) << "it waits out its time";
    EXPECT_TRUE (pumpUntil ([&] { return std::none_of (processes.begin(), processes.end(), qmtest::processRuns); }, 30.0));

    waitpid (helper.pid, nullptr, 0);
    close (helper.socket);
    close (helper.stderrPipe);
    data.deleteRecursively();
}

TEST (WebView, AHelperThatDiesLeavesAMessageAndTheHostGoesOn)
{
    PageWindow window ("show");
    ASSERT_TRUE (window.waitForReport());
    const auto helper = runningHelper();
    ASSERT_NE (helper, 0);

    kill (helper, SIGKILL);
    juce::Thread::sleep (200);
    // The channel has not seen the end yet: this write meets a closed socket, which must not raise SIGPIPE.
    window.view->emitEventIfBrowserIsVisible ("qmTick", juce::var (1));

    EXPECT_TRUE (pumpUntil ([&] { return window.view->getProblem().isNotEmpty(); }, 30.0));
    EXPECT_EQ (window.view->getNumChildComponents(), 0);
    EXPECT_TRUE (pumpUntil ([&] { return ! processExists (helper); }, 30.0)) << "the dead helper is reaped";
}

// A shell script in place of the helper, for the ways a helper can fail to start.
struct StandInHelper
{
    explicit StandInHelper (const juce::String& body)
    {
        std::ofstream (file.getFullPathName().toStdString()) << "#!/bin/sh\n" << body << "\n";
        chmod (file.getFullPathName().toRawUTF8(), 0700);
    }

    ~StandInHelper() { file.deleteFile(); }

    juce::File file = juce::File::createTempFile (".sh");
};

// A helper that cannot start says so, and why where that is known, never that reopening the window
// would help; one that idles without ever getting ready is ended once it has shown no sign of life for
// a long while. Neither leaves a process behind.
TEST (WebView, AHelperThatCannotStartOrNeverGetsReadySaysSo)
{
    const StandInHelper noLibrary ("echo \"$0: error while loading shared libraries: libwebkit2gtk-4.1.so.0: "
                                   "cannot open shared object file: No such file or directory\" >&2; exit 127");
    const StandInHelper neverReady ("exec sleep 60");
    const StandInHelper noDisplay ("echo 'cannot open the display' >&2; exit 1");

    const struct
    {
        juce::File helper;
        const char* says;
        double within;
    } cases[] = {
        { juce::File ("/nonexistent/quillmere-webview"), "could not be started (it is missing)", 5.0 },
        { noLibrary.file, "could not start (libwebkit2gtk-4.1.so.0 is missing)", 5.0 },
        { noDisplay.file, "could not start (cannot open the display)", 5.0 },
        { neverReady.file, "did not get ready in time", 60.0 },
    };

    for (const auto& c : cases)
    {
        const auto before = qmtest::childrenOf (getpid());
        PageWindow window ("show", WebView::Options().withHelper (c.helper));
        EXPECT_TRUE (pumpUntil ([&] { return window.view->getProblem().isNotEmpty(); }, c.within)) << c.says;
        EXPECT_TRUE (window.view->getProblem().contains (c.says)) << window.view->getProblem();
        EXPECT_FALSE (window.view->getProblem().contains ("reopen") && ! juce::String (c.says).contains ("in time"))
            << window.view->getProblem();
        EXPECT_TRUE (window.report.isVoid());
        EXPECT_TRUE (pumpUntil ([&] { return qmtest::childrenOf (getpid()) == before; }, 30.0))
            << c.says << ": a process was left behind";
    }
}

// A helper that takes much longer than usual to get ready, working all the while as on a loaded
// machine, is waited for with a quiet word where the page will be, until the page has painted.
TEST (WebView, AHelperThatWorksLongToGetReadyIsWaitedFor)
{
    const StandInHelper slow ("end=$(( $(date +%s) + 10 ))\n"
                              "while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done\n"
                              "exec '" + helperProgram.getFullPathName() + "' \"$@\"");

    PageWindow window ("show", WebView::Options().withHelper (slow.file));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (pumpUntil ([&] { return window.view->isStarting(); }, 10.0)) << "no word that the page is starting";
    ASSERT_TRUE (window.waitForReport (180.0)) << window.view->getProblem();
    // The stand-in counts whole seconds, so it holds the helper up for 9 to 10 s.
    EXPECT_GE (window.reportedAt - started, 9000.0) << "the stand-in did not hold the helper up";
    EXPECT_TRUE (window.view->getProblem().isEmpty()) << window.view->getProblem();
    EXPECT_TRUE (pumpUntil ([&] { return ! window.view->isStarting(); }, 120.0)) << "the word stays once the page has painted";
}

TEST (WebView, AStalledHelperLosesEventsButNeverBlocksTheHost)
{
    PageWindow window ("show");
    ASSERT_TRUE (window.waitForReport());
    const auto helper = runningHelper();
    ASSERT_NE (helper, 0);

    kill (helper, SIGSTOP);
    const juce::var big (juce::String::repeatedString ("x", 4096));

    for (int i = 0; i < 20000; ++i) // about 80 MB: far more than the socket and the backlog hold
        window.view->emitEventIfBrowserIsVisible ("qmTick", big);

    kill (helper, SIGCONT);
    window.report = juce::var();
    window.view->goToURL (WebView::getResourceProviderRoot());
    EXPECT_TRUE (window.waitForReport (30.0)) << "the page works again once the helper runs";
    EXPECT_TRUE (window.view->getProblem().isEmpty());
}

// The largest answer the page can be given, a 16 MiB kit file as base64, reaches it whole, and the
// largest song it sends reaches its function whole. A call that costs more than a page message may
// (in bytes or in elements), or whose text holds U+0000, reaches its function without arguments, so
// it still gets an answer: the function's refusal.
TEST (WebView, TheLargestAnswerArrivesAndATooLargeCallIsStillAnswered)
{
    const juce::TemporaryFile preset (".vstpreset");
    juce::MemoryBlock content (16u << 20);
    juce::uint32 expectedSum = 0, seed = 1;

    for (size_t i = 0; i < content.getSize(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        content[i] = char (seed >> 24);
        expectedSum = expectedSum * 31 + juce::uint8 (content[i]);
    }

    ASSERT_TRUE (preset.getFile().replaceWithData (content.getData(), content.getSize()));

    juce::Array<juce::var> echoed { "not called" };
    PageWindow window ("big", WebView::Options()
        .withNativeFunction ("kit", [&] (auto&, auto complete) { complete (readKitFile (preset.getFile())); })
        .withNativeFunction ("measure", [] (const juce::Array<juce::var>& args, auto complete)
                             { complete (args.isEmpty() ? -1 : args[0].toString().length()); }));
    ASSERT_TRUE (window.waitForReport (300.0)) << window.view->getProblem();

    const auto& report = window.report;
    EXPECT_EQ (report["name"].toString(), preset.getFile().getFileName());
    EXPECT_EQ ((juce::int64) report["length"], 22369624) << "4 characters for every 3 bytes";
    EXPECT_EQ ((juce::int64) report["bytes"], 16777216);
    EXPECT_EQ ((juce::uint32) (juce::int64) report["sum"], expectedSum);
    EXPECT_EQ (json (report["tooBig"]), "[]");
    EXPECT_EQ ((int) report["largestSong"], 15 * 1024 * 1024);
    EXPECT_EQ ((int) report["atBound"], 250);
    for (const auto* refused : { "overBound", "manyItems", "manyKeys", "withU0000", "largeId" })
        EXPECT_EQ (json (report[refused]), "[]") << refused;
    EXPECT_TRUE (window.view->getProblem().isEmpty());
}

// Two answers of the largest size given while the helper is held up, more than the channel holds:
// the first arrives whole, the second as a refusal, and neither call is left waiting.
TEST (WebView, AnAnswerWithNoRoomLeftArrivesAsARefusal)
{
    std::vector<WebView::NativeFunctionCompletion> held;
    PageWindow window ("two big", WebView::Options()
        .withNativeFunction ("kit", [&] (auto&, auto complete) { held.push_back (std::move (complete)); }));
    ASSERT_TRUE (pumpUntil ([&] { return held.size() == 2; }, 120.0)) << window.view->getProblem();

    const auto helper = runningHelper();
    ASSERT_NE (helper, 0);
    kill (helper, SIGSTOP);
    const juce::var answer (juce::String::repeatedString ("A", 22369624));
    for (auto& complete : held)
        complete (answer);
    kill (helper, SIGCONT);

    ASSERT_TRUE (window.waitForReport (300.0)) << "a call was left waiting";
    EXPECT_EQ (json (window.report["lengths"]), "[22369624,0]");
    EXPECT_TRUE (window.view->getProblem().isEmpty());
}

// A helper that says what a test tells it to: it writes the given frames in one piece, as one read of
// the plug-in's end takes them, then keeps what it is sent in a file until its socket closes or it is
// told to wait as a kept helper.
struct ScriptedHelper
{
    explicit ScriptedHelper (const std::vector<std::string>& frames)
    {
        std::string bytes;
        for (const auto& frame : frames)
        {
            char length[qm::frames::headerBytes];
            qm::frames::writeLength (length, uint32_t (frame.size()));
            bytes.append (length, sizeof (length)).append (frame);
        }

        EXPECT_TRUE (said.getFile().replaceWithData (bytes.data(), bytes.size()));
        std::ofstream (program.getFullPathName().toStdString())
            << "#!/usr/bin/python3\n"
               "import os, sys\n"
               "args = dict (zip (sys.argv[1::2], sys.argv[2::2]))\n"
               "fd = int (args['--fd'])\n"
               "os.set_blocking (fd, True)\n"
               "os.write (fd, open ('" << said.getFile().getFullPathName() << "', 'rb').read())\n"
               "with open ('" << heard.getFile().getFullPathName() << "', 'wb') as out:\n"
               "    while True:\n"
               "        b = os.read (fd, 65536)\n"
               "        out.write (b)\n"
               "        out.flush()\n"
               "        if not b or b'\"park\"' in b:\n"
               "            break\n";
        chmod (program.getFullPathName().toRawUTF8(), 0700);
    }

    ~ScriptedHelper() { program.deleteFile(); }

    // The frames the plug-in sent, decoded.
    std::vector<juce::var> framesHeard() const
    {
        juce::MemoryBlock bytes;
        heard.getFile().loadFileAsData (bytes);
        std::vector<juce::var> frames;
        const auto* data = static_cast<const char*> (bytes.getData());

        for (size_t at = 0; at + qm::frames::headerBytes <= bytes.getSize();)
        {
            const auto length = qm::frames::readLength (data + at);
            if (at + qm::frames::headerBytes + length > bytes.getSize())
                break;
            frames.push_back (juce::JSON::parse (juce::String::fromUTF8 (data + at + qm::frames::headerBytes, (int) length)));
            at += qm::frames::headerBytes + length;
        }

        return frames;
    }

    // The results of the answers the page was sent, by the number of the call.
    std::map<int, juce::String> answers() const
    {
        std::map<int, juce::String> found;
        for (const auto& frame : framesHeard())
            if (frame["type"] == "emit" && frame["id"] == "__juce__complete")
                if (const auto answer = juce::JSON::parse (frame["json"].toString()); answer.isObject())
                    found[(int) answer["promiseId"]] = json (answer["result"]);
        return found;
    }

    int countHeard (const juce::String& type) const
    {
        const auto frames = framesHeard();
        return (int) std::count_if (frames.begin(), frames.end(), [&] (const auto& f) { return f["type"] == type; });
    }

    const juce::TemporaryFile said, heard;
    const juce::File program = juce::File::createTempFile (".py");
};

// Whatever a helper says, in whatever order, the host goes on, and every call the page made while its
// helper was still taken is answered; once the view gives the page up, nothing more is heard from it.
TEST (WebView, NoFrameSequenceFromTheHelperCrashesTheHostOrLeavesACallUnanswered)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
    XFlush (display);

    const auto ready = R"({"type":"ready","window":)" + std::to_string (window) + "}";
    const std::string crashed = R"({"type":"crashed","reason":"test"})";
    const std::string request = R"({"type":"request","request":5,"path":"/"})";
    const auto call = [] (int id) { return R"({"type":"message","load":1,"json":"[\"__juce__invoke\",{\"name\":\"echo\",\"params\":[)"
                                           + std::to_string (id) + R"(],\"resultId\":)" + std::to_string (id) + R"(}]"})"; };
    const auto times = [] (int n, const std::string& frame) { return std::vector<std::string> ((size_t) n, frame); };
    const auto join = [] (std::initializer_list<std::vector<std::string>> parts)
    {
        std::vector<std::string> all;
        for (const auto& part : parts)
            all.insert (all.end(), part.begin(), part.end());
        return all;
    };

    const struct
    {
        const char* what;
        std::vector<std::string> frames;
        bool givesUp;
        std::vector<int> answered;
    } cases[] = {
        { "ready, three crashes, ready, request", { ready, crashed, crashed, crashed, ready, request }, true, {} },
        { "calls, then given up, then calls and requests", join ({ { ready, call (1), call (2) }, times (3, crashed), { ready, request, call (3) } }), true, { 1, 2 } },
        { "a crash storm among requests and calls", join ({ { ready }, times (40, crashed), times (5, request), { call (1), ready, call (2) } }), true, {} },
        { "requests and calls before ready are a kept helper's", join ({ { request, call (1), crashed }, { ready, call (2), request } }), false, { 2 } },
        { "two crashes leave the page working", { ready, crashed, call (1), crashed, request, call (2) }, false, { 1, 2 } },
        { "ready again and again", join ({ times (5, ready), { call (1) } }), false, { 1 } },
    };

    for (const auto& c : cases)
    {
        const ScriptedHelper helper (c.frames);
        const auto before = qmtest::childrenOf (getpid()); // a helper kept by an earlier test may go meanwhile
        const auto noneAdded = [&]
        {
            const auto now = qmtest::childrenOf (getpid());
            return std::all_of (now.begin(), now.end(), [&] (pid_t p) { return std::find (before.begin(), before.end(), p) != before.end(); });
        };
        {
            PageWindow page ("show", WebView::Options().withHelper (helper.program));
            // Until the view gives up, or the calls it should answer are answered (the helper, a script,
            // can take a while to start on a loaded machine); then a moment for anything more.
            pumpUntil ([&] { return c.givesUp ? page.view->getProblem().isNotEmpty() : helper.answers().size() >= c.answered.size(); },
                       60.0, 20.0);
            pumpFor (0.3);

            EXPECT_EQ (page.view->getProblem().contains ("3 times"), c.givesUp) << c.what << ": " << page.view->getProblem();
            if (c.givesUp)
                EXPECT_EQ (page.view->getNumChildComponents(), 0) << c.what;

            std::vector<int> answered;
            for (const auto& [id, result] : helper.answers())
            {
                answered.push_back (id);
                EXPECT_EQ (result, "[" + juce::String (id) + "]") << c.what;
            }
            EXPECT_EQ (answered, c.answered) << c.what;

            if (c.givesUp)
                EXPECT_EQ (helper.countHeard ("respond"), 0) << c.what << ": a request after giving up was served";
        }
        EXPECT_TRUE (pumpUntil (noneAdded, 30.0)) << c.what << ": a process was left behind";
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

// A frame from the helper that is not one object breaks the channel, as one the helper gets does:
// the page's place says it stopped.
TEST (WebView, AFrameThatIsNotAnObjectBreaksTheChannel)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
    XFlush (display);

    for (const std::string notAnObject : { "[1,2,3]", "[]", "\"ready\"", "5" })
    {
        const ScriptedHelper helper ({ R"({"type":"ready","window":)" + std::to_string (window) + "}", notAnObject });
        PageWindow page ("show", WebView::Options().withHelper (helper.program));
        EXPECT_TRUE (pumpUntil ([&] { return page.view->getProblem().contains ("stopped"); }, 120.0))
            << notAnObject << ": " << page.view->getProblem();
    }

    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

// A user script larger than the channel takes is not dropped, leaving a page that runs without it:
// the page's place says why it is not shown.
TEST (WebView, AStartUpScriptTheChannelRefusesLeavesAMessage)
{
    const auto script = "window.big = '" + std::string (qm::frames::maxFrameBytes, 'x') + "';";
    PageWindow window ("show", WebView::Options().withUserScript (juce::String (script)));
    EXPECT_TRUE (pumpUntil ([&] { return window.view->getProblem().isNotEmpty(); }, 120.0));
    EXPECT_TRUE (window.view->getProblem().contains ("could not be shown")) << window.view->getProblem();
    EXPECT_TRUE (window.report.isVoid()) << "the page never ran";
}

// The helper started by the test itself, its socket's other end held here.
struct HelperOnSocket
{
    HelperOnSocket()
    {
        int ends[2];
        EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const auto parent = std::to_string (getpid());
        const auto helperPath = helperProgram.getFullPathName().toStdString();
        const auto dataPath = data.getFullPathName().toStdString();
        const char* argv[] = { helperPath.c_str(), "--fd", "3", "--parent", parent.c_str(), "--data", dataPath.c_str(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], 3);
        EXPECT_EQ (posix_spawn (&pid, helperPath.c_str(), &actions, nullptr, const_cast<char**> (argv), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        close (ends[1]);
        socket = ends[0];
    }

    ~HelperOnSocket()
    {
        close (socket);
        if (pid > 0 && ! ended)
            waitpid (pid, nullptr, 0);
        data.deleteRecursively();
    }

    // Reads what the helper sends until `text` was among it; false after `seconds`.
    bool waitFor (const std::string& text, double seconds)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

        while (received.find (text) == std::string::npos && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            pollfd p { socket, POLLIN, 0 };
            char chunk[65536];

            if (poll (&p, 1, 100) > 0)
            {
                const auto got = read (socket, chunk, sizeof (chunk));
                if (got <= 0)
                    return false;
                received.append (chunk, size_t (got));
            }
        }

        return received.find (text) != std::string::npos;
    }

    // The helper's status once it ended, waiting up to `seconds`; -1 when it still runs.
    int endedWith (double seconds)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        int status = 0;

        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                ended = true;
                return status;
            }
            juce::Thread::sleep (20);
        }

        return -1;
    }

    const juce::File data = juce::File::createTempFile ("qm-webview-data");
    pid_t pid = 0;
    int socket = -1;
    bool ended = false;
    std::string received;
};

// A frame nested far deeper than any the plug-in writes, or one that is not strict JSON, is refused
// as a broken channel before the helper's JSON parser (which recurses into the nesting, and takes
// single-quoted strings and comments, where a lone quotation mark hides the nesting from a scan of
// standard JSON) sees it: the helper ends in order, it does not crash. So does it for numbers beyond
// the range of the members that take whole numbers, and for a string or key holding U+0000.
TEST (WebViewHelper, RefusesAFrameNestedTooDeepWithoutCrashing)
{
    const auto nested = [] (size_t depth) { return std::string (depth, '[') + "0" + std::string (depth, ']'); };
    const struct { const char* what; std::string frame; } cases[] = {
        { "65 deep", R"({"type":"navigate","url":)" + nested (64) + "}" },
        { "100,000 deep", R"({"type":"navigate","url":)" + nested (99999) + "}" },
        { "a quotation mark in a single-quoted string", R"({'type':'navigate','url':'"','deep':)" + nested (200000) + "}" },
        { "a quotation mark in a comment", R"({/* " */'type':'navigate','deep':)" + nested (200000) + "}" },
        { "seconds beyond any double", R"({"type":"park","seconds":1e400})" },
        { "seconds beyond 64 bits", R"({"type":"park","seconds":1e19})" },
        // Refused whole, never cut: the helper's strings end at U+0000.
        { "a string holding U+0000", R"({"type":"navigate","url":"quillmere://page/\u0000.invalid"})" },
        { "a key holding U+0000", R"({"type\u0000":"x","type":"navigate","url":"quillmere://page/"})" },
    };

    for (const auto& c : cases)
    {
        HelperOnSocket helper;
        ASSERT_TRUE (helper.waitFor ("\"ready\"", 120.0));
        ASSERT_TRUE (writeFrame (helper.socket, c.frame));

        const auto status = helper.endedWith (120.0);
        ASSERT_NE (status, -1) << c.what << ": the helper did not end";
        EXPECT_TRUE (WIFEXITED (status)) << c.what << ": the helper was killed by signal " << WTERMSIG (status);
    }

    // One as deep as the plug-in reads is an ordinary frame.
    HelperOnSocket helper;
    ASSERT_TRUE (helper.waitFor ("\"ready\"", 120.0));
    ASSERT_TRUE (writeFrame (helper.socket, R"({"type":"x","deep":)" + std::string (63, '[') + std::string (63, ']') + "}"));
    ASSERT_TRUE (writeFrame (helper.socket, R"({"type":"navigate","url":"quillmere://page/"})"));
    EXPECT_TRUE (helper.waitFor ("\"request\"", 120.0));
    EXPECT_EQ (helper.endedWith (0.1), -1);
}

// WebKit's processes (the sandbox's bubblewrap among them) leave no ended child unreaped for long.
TEST (WebViewHelper, LeavesNoEndedChildUnreaped)
{
    HelperOnSocket helper;
    ASSERT_TRUE (helper.waitFor ("\"ready\"", 120.0));
    ASSERT_TRUE (writeFrame (helper.socket, R"({"type":"navigate","url":"quillmere://page/"})"));
    ASSERT_TRUE (helper.waitFor ("\"request\"", 120.0));
    pumpFor (6.0);

    // A child that has just ended is reaped at the helper's next look, which a loaded machine may delay
    // a little; one left unreaped stays so.
    std::string unreaped;
    const auto noneUnreaped = [&]
    {
        unreaped.clear();
        for (const auto child : qmtest::childrenOf (helper.pid))
        {
            std::ifstream stat ("/proc/" + std::to_string (child) + "/stat");
            std::string line;
            std::getline (stat, line);
            if (line.rfind (')') != std::string::npos && line.substr (line.rfind (')') + 2, 1) == "Z")
                unreaped += " " + std::to_string (child) + " (" + line.substr (0, line.rfind (')') + 1) + ")";
        }
        return unreaped.empty();
    };
    EXPECT_TRUE (pumpUntil (noneUnreaped, 30.0, 100.0)) << "ended and left unreaped:" << unreaped;
}

// Starts the helper from a shell that then dies; the helper must follow it.
TEST (WebViewHelper, EndsWhenItsParentGoes)
{
    int ends[2];
    ASSERT_EQ (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    int pidPipe[2];
    ASSERT_EQ (pipe2 (pidPipe, O_CLOEXEC), 0);

    const auto data = juce::File::createTempFile ("qm-webview-data");
    const auto script = "\"$0\" --fd 3 --parent $$ --data \"$1\" & echo $! >&4; exec 4>&-; wait";
    const auto helperPath = helperProgram.getFullPathName().toStdString();
    const auto dataPath = data.getFullPathName().toStdString();
    const char* argv[] = { "/bin/sh", "-c", script, helperPath.c_str(), dataPath.c_str(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, ends[1], 3);
    posix_spawn_file_actions_adddup2 (&actions, pidPipe[1], 4);
    pid_t shell = 0;
    ASSERT_EQ (posix_spawn (&shell, "/bin/sh", &actions, nullptr, const_cast<char**> (argv), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    close (ends[1]);
    close (pidPipe[1]);

    char pidText[32] = {};
    ASSERT_GT (read (pidPipe[0], pidText, sizeof (pidText) - 1), 0);
    close (pidPipe[0]);
    const auto helper = pid_t (atoi (pidText));

    // Ask for the page so that WebKit's processes start, and wait until it asks back.
    ASSERT_TRUE (writeFrame (ends[0], R"({"type":"navigate","url":"quillmere://page/"})"));

    std::string received;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000;

    while (received.find ("\"request\"") == std::string::npos && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        pollfd p { ends[0], POLLIN, 0 };
        char chunk[4096];

        if (poll (&p, 1, 100) > 0)
        {
            const auto got = read (ends[0], chunk, sizeof (chunk));
            ASSERT_GT (got, 0);
            received.append (chunk, size_t (got));
        }
    }

    ASSERT_NE (received.find ("\"request\""), std::string::npos);
    auto processes = descendantsOf (helper);
    processes.push_back (helper);
    EXPECT_GE (processes.size(), 3u);

    kill (shell, SIGKILL);
    waitpid (shell, nullptr, 0);

    const auto gone = [&] { return std::none_of (processes.begin(), processes.end(), qmtest::processRuns); };
    EXPECT_TRUE (pumpUntil (gone, 30.0));
    close (ends[0]);
    data.deleteRecursively();
}

// Shows the page in a window, checks its colour on the screen and saves a
// screenshot of the whole display; prints the start-up time and memory.
TEST (WebView, EmbeddedPageIsOnScreen)
{
    PageWindow window ("show");
    ASSERT_TRUE (window.waitForReport());

    const auto helper = runningHelper();
    std::printf ("[ measure  ] first native call %.0f ms after the window showed; helper and WebKit PSS %.1f MiB\n",
                 window.reportedAt - window.shownAt, pssMiB (helper));

    // The first paint reaches the screen.
    const auto middle = window.host.getScreenBounds().getCentre().translated (0, 150);
    EXPECT_TRUE (pumpUntil ([&] { return screenPixel (middle) == 0x2a7f62u; }, 60.0, 20.0)) << std::hex << screenPixel (middle);

    // The page follows the window's size.
    window.host.setSize (1200, 850);
    window.view->setBounds (window.host.getLocalBounds());
    const auto corner = window.host.getScreenBounds().getBottomRight() - juce::Point<int> (20, 20);
    EXPECT_TRUE (pumpUntil ([&] { return screenPixel (corner) == 0x2a7f62u; }, 60.0, 20.0)) << std::hex << screenPixel (corner);

    const auto folder = juce::File (QM_SCREENSHOT_DIR);
    folder.createDirectory();
    const auto png = folder.getChildFile ("webview.png").getFullPathName();
    std::system (("import -window root '" + png + "' 2>/dev/null").toRawUTF8());
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // With no window manager some of the framework's window properties fail;
    // a host installs its own handler, and so does this test.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
