// The whole road through the built plug-in, as a user takes it, under a virtual X display: a test host
// loads the VST3 bundle and opens its window; the real page comes up through the web-view helper; the
// test clicks the page's buttons with the pointer (xdotool) where a screenshot shows them, and hears
// the result through block processing driven by a play head it moves. Screenshots land in
// QM_SCREENSHOT_DIR.

#include "HostFixture.h"
#include "../window/MessagePump.h"
#include "PageOnScreen.h"

#include <X11/Xlib.h>

#include <csignal>
#include <set>
#include <spawn.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;


namespace
{
using namespace qmtest;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float limiterCeiling = 0.708f;

// The checks here are costly (state reads, screenshots): look every 50 ms.
bool pollUntil (const std::function<bool()>& done, double seconds, double checkMs = 50.0)
{
    return qmtest::pumpUntil (done, seconds, checkMs);
}

void pumpFor (double seconds)
{
    pollUntil ([] { return false; }, seconds);
}

void pumpPending()
{
    for (int i = 0; i < 50; ++i)
        juce::dispatchNextMessageOnSystemQueue (true);
}

void saveScreenshot (const Shot& shot, const juce::String& name)
{
    writePng (shot, juce::File (QM_SCREENSHOT_DIR).getChildFile (name + ".png"));
}

// The song JSON the processor holds, as its saved state shows it ("" when it holds none).
juce::String storedSong (juce::AudioPluginInstance& plugin)
{
    const auto own = ownState (componentStateOf (plugin));

    if (own.getSize() < 12)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (own.getData()) + 11, (int) own.getSize() - 12);
}

juce::var storedSongObject (juce::AudioPluginInstance& plugin)
{
    return juce::JSON::parse (storedSong (plugin));
}

// ---- The host ------------------------------------------------------------------------------------

struct TestPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void set (bool playing, juce::int64 sample, double bpm)
    {
        PositionInfo p;
        p.setIsPlaying (playing);
        p.setBpm (bpm);
        p.setTimeInSamples (sample);
        p.setPpqPosition ((double) sample / (rate * 60.0 / bpm));
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info = p;
    }
};

// What the plug-in sent back while the host played.
struct Heard
{
    std::set<int> noteOnChannels;
    int noteOns = 0;
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 samples = 0;

    double rms() const { return samples > 0 ? std::sqrt (sumOfSquares / (2.0 * (double) samples)) : 0.0; }
};

// The host plays from its start for the given number of samples, then stops; the message loop runs
// between blocks now and then, as it does beside a real audio thread.
Heard playAlong (juce::AudioPluginInstance& plugin, TestPlayHead& head, double bpm, juce::int64 samples,
                 const std::function<void()>& atHalfway = {})
{
    Heard heard;
    juce::AudioBuffer<float> audio (2, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 at = 0; at < samples + blockSize; at += blockSize)
    {
        head.set (at < samples, at, bpm); // the last block stops the host
        audio.clear();
        midi.clear();
        plugin.processBlock (audio, midi);

        for (const auto meta : midi)
        {
            const auto message = meta.getMessage();
            if (message.isNoteOn())
            {
                heard.noteOnChannels.insert (message.getChannel());
                ++heard.noteOns;
            }
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float s = audio.getSample (ch, i);
                heard.peak = std::max (heard.peak, std::abs (s));
                heard.sumOfSquares += (double) s * s;
            }

        heard.samples += blockSize;

        if ((at / blockSize) % 64 == 0)
            pumpPending();

        if (atHalfway && at < samples / 2 && at + blockSize >= samples / 2)
            atHalfway();
    }

    return heard;
}

juce::int64 songSamples (const juce::var& song)
{
    return (juce::int64) std::ceil ((double) song["len"] / 480.0 * 60.0 / (double) song["bpm"] * rate);
}

// The plug-in's window, opened as a host opens it: the wrapper's editor on the desktop.
struct PluginWindow
{
    explicit PluginWindow (juce::AudioPluginInstance& plugin) : editor (plugin.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    Shot screenshot() const { return grabScreen (editor->getScreenBounds()); }
    juce::Point<int> toScreen (juce::Point<int> inWindow) const { return editor->getScreenPosition() + inWindow; }

    // Waits until the page shows its controls with nothing playing; answers where they are.
    std::optional<PageLayout> waitForPage (double seconds = 120.0) const
    {
        std::optional<PageLayout> layout;
        pollUntil ([&]
        {
            layout = PageLayout::of (screenshot());
            return layout && layout->playButton;
        }, seconds, 250.0);
        return layout;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

std::vector<int> helpersOf (pid_t parent)
{
    std::vector<int> helpers;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

        if (name.startsWith ("quillmere-web") && fields.size() > 2 && fields[1] != "Z" && fields[2].getIntValue() == parent)
            helpers.push_back (entry.getFileName().getIntValue());
    }

    return helpers;
}

std::unique_ptr<juce::AudioPluginInstance> loadPrepared (TestPlayHead& head)
{
    auto plugin = loadQuillmere (rate, blockSize);
    if (plugin != nullptr)
    {
        plugin->setPlayHead (&head);
        plugin->prepareToPlay (rate, blockSize);
    }
    return plugin;
}

void unload (std::unique_ptr<juce::AudioPluginInstance>& plugin)
{
    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
    plugin.reset();
}
// Three busy workers on every core (stress-ng) for as long as this lives, and ten minutes at most.
struct BusyMachine
{
    BusyMachine()
    {
        const auto workers = std::to_string (3 * std::max (1u, std::thread::hardware_concurrency()));
        const char* argv[] = { "stress-ng", "--cpu", workers.c_str(), "--timeout", "600", "--quiet", nullptr };

        if (posix_spawnp (&pid, "stress-ng", nullptr, nullptr, const_cast<char**> (argv), environ) != 0)
            pid = 0;
    }

    ~BusyMachine()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM); // stress-ng ends its workers with itself
            waitpid (pid, nullptr, 0);
        }
    }

    pid_t pid = 0;
};

// What a picture of the window shows while the page starts.
enum class Look { nothing, background, starting, page };

Look lookOf (const Shot& shot)
{
    constexpr juce::uint32 background = 0x101216, dimText = 0x959ca8;
    int led = 0, dim = 0, plain = 0;

    for (auto p : shot.pixels)
    {
        led += looksLike (p, ledColour) ? 1 : 0;
        dim += looksLike (p, dimText, 12) ? 1 : 0;
        plain += looksLike (p, background, 4) ? 1 : 0;
    }

    if (led > 20000)
        return Look::page; // "Make a song" and the other primary buttons
    if (dim > 20)
        return Look::starting; // the letters of "Starting…"
    return plain > (int) shot.pixels.size() * 9 / 10 ? Look::background : Look::nothing;
}
} // namespace

// On a machine loaded three times over, the window says "Starting…" from its first picture until the
// page's own picture replaces it: never a picture of the bare background in between. The window is
// read back from the X server at every turn of the message loop.
TEST (EndToEnd, TheWindowSaysStartingUntilThePageShowsOnABusyMachine)
{
    const BusyMachine busy;
    ASSERT_GT (busy.pid, 0) << "stress-ng did not start";

    TestPlayHead head;
    auto plugin = loadPrepared (head);
    ASSERT_NE (plugin, nullptr) << "could not load " << QM_VST3_BUNDLE;

    {
        PluginWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        int pictures = 0, starting = 0, faults = 0;
        bool shown = false;
        Shot fault;

        const auto pageShows = pollUntil ([&]
        {
            const auto shot = window.screenshot();
            const auto look = lookOf (shot);
            ++pictures;
            shown = shown || look != Look::nothing;

            if (look == Look::starting)
                ++starting;
            else if (shown && look != Look::page && faults++ == 0)
                fault = shot;

            return look == Look::page;
        }, 300.0, 0.0);

        std::printf ("[ measure  ] %d pictures until the page, %d of them \"Starting...\", %d neither\n", pictures, starting, faults);
        ASSERT_TRUE (pageShows) << "the page never showed";
        EXPECT_GT (starting, 0);

        if (faults > 0)
            saveScreenshot (fault, "start-without-word");

        EXPECT_EQ (faults, 0) << "the window showed neither \"Starting...\" nor the page; see start-without-word.png";
    }

    unload (plugin);
}

TEST (EndToEnd, MakeASongInThePageHearItOnTracksAndBuiltInSoundsThenReopenIt)
{
    TestPlayHead head;
    auto plugin = loadPrepared (head);
    ASSERT_NE (plugin, nullptr) << "could not load " << QM_VST3_BUNDLE;

    juce::MemoryBlock saved;
    Shot savedHead;
    juce::String savedTitle;
    {
        PluginWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        EXPECT_EQ (window.editor->getWidth(), 1100);
        EXPECT_EQ (window.editor->getHeight(), 760);

        // The page comes up and, finding no song in the processor, makes one and sends it.
        const bool firstSent = pollUntil ([&] { return storedSongObject (*plugin).isObject(); }, 300.0);
        auto layout = window.waitForPage (firstSent ? 120.0 : 0.0);
        saveScreenshot (window.screenshot(), "1-page-up");
        ASSERT_TRUE (firstSent) << "the page sent no first song; see 1-page-up.png";
        ASSERT_TRUE (layout) << "the page's controls never showed; see 1-page-up.png";
        const auto firstSong = storedSong (*plugin);

        // "Make a song".
        ASSERT_TRUE (clickAt (window.toScreen (layout->makeButton.getCentre())));
        ASSERT_TRUE (pollUntil ([&] { return storedSong (*plugin) != firstSong; }, 60.0)) << "no new song reached the processor";
        const auto made = storedSongObject (*plugin);
        EXPECT_EQ ((int) made["v"], 2);
        EXPECT_NE (made["title"].toString(), juce::String());
        EXPECT_NE (juce::JSON::toString (made["ui"]["state"]["seeds"]),
                   juce::JSON::toString (juce::JSON::parse (firstSong)["ui"]["state"]["seeds"]));
        EXPECT_EQ (made["out"].toString(), "builtin") << "a fresh page starts with the built-in sounds";
        pumpFor (0.5);
        layout = window.waitForPage();
        ASSERT_TRUE (layout);
        auto shot = window.screenshot();
        saveScreenshot (shot, "2-made-a-song");

        // "My tracks" and "Quillmere plays along": the parts go out as MIDI while the host plays.
        ASSERT_TRUE (clickAt (window.toScreen (otherHalf (shot, layout->outSwitch))));
        ASSERT_TRUE (pollUntil ([&] { return storedSongObject (*plugin)["out"].toString() == "midi"; }, 60.0));
        pumpFor (0.3);
        layout = window.waitForPage();
        ASSERT_TRUE (layout);
        shot = window.screenshot();
        ASSERT_TRUE (clickAt (window.toScreen (otherHalf (shot, layout->followSwitch))));
        ASSERT_TRUE (pollUntil ([&] { return (bool) storedSongObject (*plugin)["follow"]; }, 60.0));

        auto song = storedSongObject (*plugin);
        const double bpm = song["bpm"];
        ASSERT_GE (bpm, 20.0);
        const auto onTracks = playAlong (*plugin, head, bpm, songSamples (song), [&]
        {
            pumpFor (0.3);
            saveScreenshot (window.screenshot(), "3-my-tracks-host-playing");
        });
        EXPECT_EQ (onTracks.noteOnChannels, (std::set<int> { 1, 2, 3, 10 })) << "drums, bass, chords and melody";
        EXPECT_GT (onTracks.noteOns, 50);
        EXPECT_EQ (onTracks.peak, 0.0f) << "with \"My tracks\" the built-in sounds stay quiet";

        // "Quillmere sounds": the built-in preview, audible and under the limiter's ceiling.
        layout = window.waitForPage();
        ASSERT_TRUE (layout) << "the page did not see the host stop";
        shot = window.screenshot();
        ASSERT_TRUE (clickAt (window.toScreen (otherHalf (shot, layout->outSwitch))));
        ASSERT_TRUE (pollUntil ([&] { return storedSongObject (*plugin)["out"].toString() == "builtin"; }, 60.0));

        song = storedSongObject (*plugin);
        const auto builtIn = playAlong (*plugin, head, bpm, songSamples (song));
        EXPECT_TRUE (builtIn.noteOnChannels.empty()) << "with the built-in sounds no notes go out as MIDI";
        EXPECT_GT (builtIn.rms(), 0.01);
        EXPECT_GT (builtIn.peak, 0.1f);
        EXPECT_LE (builtIn.peak, limiterCeiling);
        std::printf ("[ measure  ] song of %.1f s at %.2f BPM: %d MIDI notes; built-in peak %.4f, RMS %.4f\n",
                     (double) songSamples (song) / rate, bpm, onTracks.noteOns, (double) builtIn.peak, builtIn.rms());

        // The host saves its project once the page has nothing more to send.
        juce::String last;
        int sameFor = 0;
        ASSERT_TRUE (pollUntil ([&]
        {
            const auto now = storedSong (*plugin);
            sameFor = now == last ? sameFor + 1 : 0;
            last = now;
            return sameFor >= 30;
        }, 30.0));
        plugin->getStateInformation (saved);
        savedTitle = storedSongObject (*plugin)["title"].toString();

        layout = window.waitForPage();
        ASSERT_TRUE (layout);
        shot = window.screenshot();
        saveScreenshot (shot, "4-built-in-sounds");
        savedHead = shot.clipped (*layout->songHead());
        saveScreenshot (savedHead, "4-song-head");
        EXPECT_GT (brightPixels (savedHead), 100) << "the title shows";
    }

    // Closing the window and unloading the plug-in leave no helper behind.
    unload (plugin);
    EXPECT_TRUE (pollUntil ([] { return helpersOf (getpid()).empty(); }, 60.0)) << "a web-view helper outlived the plug-in";

    // A new instance gets the saved state, as when the host reopens the project; its window shows the
    // same song and the page sends nothing.
    plugin = loadPrepared (head);
    ASSERT_NE (plugin, nullptr);
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    const auto restored = storedSong (*plugin);
    EXPECT_EQ (juce::JSON::parse (restored)["title"].toString(), savedTitle);
    {
        PluginWindow window (*plugin);
        ASSERT_NE (window.editor, nullptr);
        ASSERT_TRUE (window.waitForPage());

        Shot head2;
        const bool sameHead = pollUntil ([&]
        {
            const auto shot = window.screenshot();
            const auto layout = PageLayout::of (shot);
            if (! layout || ! layout->songHead())
                return false;
            head2 = shot.clipped (*layout->songHead());
            return differingPixels (head2, savedHead) == 0;
        }, 30.0, 250.0);
        saveScreenshot (window.screenshot(), "5-reopened");
        saveScreenshot (head2, "5-song-head");
        EXPECT_TRUE (sameHead) << "the reopened window does not show the saved song's title (compare 4-song-head.png and 5-song-head.png)";

        pumpFor (2.0);
        EXPECT_EQ (storedSong (*plugin), restored) << "the reopened page sent a song";
    }
    unload (plugin);
    EXPECT_TRUE (pollUntil ([] { return helpersOf (getpid()).empty(); }, 60.0));
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // The plug-in keeps its settings and the page's storage under HOME: start from an empty one.
    const auto home = juce::File::createTempFile ("qm-e2e-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // A host under a display with no window manager installs its own X error handler.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
