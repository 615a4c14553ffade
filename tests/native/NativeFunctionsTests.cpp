// The page's native functions, called by name with argument arrays the way the web view's bridge
// calls them, checked by their answers and by what the processor then does.

#include "page/NativeFunctions.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace harness;
using Args = juce::Array<juce::var>;

namespace
{
// The two songs differ only in their note's pitch, 60 against 64, so the note-on a block plays
// shows which of them the processor holds.
const std::string oneNoteSong = songJson (1920, 120, { { 1, { { 0, 240, 60, 100 } } } });
const std::string otherNoteSong = songJson (1920, 120, { { 1, { { 0, 240, 64, 100 } } } });

// Each test gets a fresh harness and processor. The four outside handlers only record what was
// asked into outsideCalls or opened. Only the drag handler answers; save and kit never call their
// completion.
struct Bridge : ::testing::Test
{
    Harness h;
    QuillmereProcessor& processor = h.processor;
    juce::StringArray opened, outsideCalls;
    NativeFunctionList functions = nativeFunctions (processor, {
        [this] (const Args&, NativeFunctionCompletion done) { outsideCalls.add ("drag"); done (true); },
        [this] (const Args&, NativeFunctionCompletion) { outsideCalls.add ("save"); },
        [this] (const Args&, NativeFunctionCompletion) { outsideCalls.add ("kit"); },
        [this] (const juce::String& address) { opened.add (address); } });

    // Calls a function as the bridge does and expects exactly one answer before it returns.
    juce::var call (const juce::String& name, const Args& args = {})
    {
        // The function is looked up by its name's text, and the first entry that matches is
        // called. An unknown name fails the test and gives a void var.
        for (auto& [id, function] : functions)
        {
            if (id.toString() != name)
                continue;

            // The completion captures these locals by reference, so the function must answer
            // before it returns. Counting the answers makes none, or more than one, fail the test.
            int answers = 0;
            juce::var result;
            function (args, [&] (juce::var r) { ++answers; result = r; });
            EXPECT_EQ (answers, 1) << name;
            return result;
        }

        ADD_FAILURE() << "no function " << name;
        return {};
    }

    // Plays one block with the host stopped and returns its note-ons.
    std::vector<Msg> noteOnsOfNextBlock()
    {
        // The head is set to a stopped host at position 0 with no tempo before each block. Notes
        // can then come only from the plug-in's own transport, keys or live queue.
        h.head.set (false, 0.0, juce::Optional<double>());
        return onlyNoteOns (h.block (256));
    }
};
} // namespace

TEST_F (Bridge, AllFourteenFunctionsInTheirOrder)
{
    // The names are joined and compared as one string. A missing, extra, renamed or reordered
    // function therefore fails, and each entry must hold a callable.
    juce::StringArray names;
    for (auto& [id, function] : functions)
    {
        names.add (id.toString());
        EXPECT_TRUE (function != nullptr) << id.toString();
    }

    EXPECT_EQ (names.joinIntoString (" "), "qmSetSong qmGetSong qmTransport qmStartDrag qmSaveFile qmOpenUrl qmHostName "
                                           "qmSetKeys qmKey qmLive qmLearn qmPickKit qmGetPos qmStoreSet");
}

TEST_F (Bridge, SetSongAcceptsASongAndRefusalsKeepThePlayingOne)
{
    EXPECT_EQ (call ("qmGetSong").toString(), "") << "a fresh instance has no song";
    EXPECT_TRUE ((bool) call ("qmSetSong", { juce::String (oneNoteSong) }));
    EXPECT_EQ (call ("qmGetSong").toString(), juce::String (oneNoteSong));

    // The refusals are: no argument, text that is not JSON, a JSON array, two songs built with
    // first values 0 and 1966081, and a song with no tracks.
    const Args refused[] = {
        {},
        { "not json" },
        { "[1,2]" },
        { juce::String (songJson (0, 120, { { 1, { { 0, 240, 64, 100 } } } })) },
        { juce::String (songJson (1966081, 120, { { 1, { { 0, 240, 64, 100 } } } })) },
        { juce::String (songJson (1920, 120, {})) },
    };

    for (const auto& args : refused)
    {
        EXPECT_FALSE ((bool) call ("qmSetSong", args)) << args[0].toString();
        // After each refusal the stored text is still the first song's, so a refused call replaced
        // nothing.
        EXPECT_EQ (call ("qmGetSong").toString(), juce::String (oneNoteSong));
    }

    // Playing a block shows that the engine, and not only the stored text, still has the accepted
    // song.
    call ("qmTransport", { true });
    const auto notes = noteOnsOfNextBlock();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].data1, 60) << "the accepted song still plays";

    // Arguments beyond the first are ignored by both qmSetSong and qmGetSong.
    EXPECT_TRUE ((bool) call ("qmSetSong", { juce::String (otherNoteSong), "ignored" }));
    EXPECT_EQ (call ("qmGetSong", { 1, 2 }).toString(), juce::String (otherNoteSong));
}

TEST_F (Bridge, TransportSetsTheStartBeforeThePlayRequest)
{
    // 777 marks a start tick left alone. Negative, null and non-numeric ticks start at 0,
    // fractions are kept, and a stop never moves the start.
    const struct { const char* what; Args args; bool play; double start; } cases[] = {
        { "no arguments stop", {}, false, 777.0 },
        { "on alone starts at 0", { true }, true, 0.0 },
        { "a negative tick starts at 0", { true, -5 }, true, 0.0 },
        { "zero", { true, 0 }, true, 0.0 },
        { "null (NaN on the page)", { true, juce::var() }, true, 0.0 },
        { "text that is no number", { true, "abc" }, true, 0.0 },
        { "the third bar", { true, 3840 }, true, 3840.0 },
        { "a fractional tick", { true, 960.5 }, true, 960.5 },
        { "off with a tick keeps the start", { false, 3840 }, false, 777.0 },
    };

    for (const auto& c : cases)
    {
        // The play request starts out opposite to the expected result, so a call that leaves it
        // untouched fails the check.
        processor.playRequest = ! c.play;
        processor.startTick = 777.0;
        EXPECT_TRUE ((bool) call ("qmTransport", c.args)) << c.what;
        EXPECT_EQ (processor.playRequest.load(), c.play) << c.what;
        EXPECT_EQ (processor.startTick.load(), c.start) << c.what;
    }
}

// A Standalone with no audio device open (never prepared, or released when its device closed) would
// never play a start: it answers false and asks for nothing. In a host a start is taken whether or not
// the host runs the plug-in's audio at that moment, as it always was. A stop is always taken.
TEST_F (Bridge, AStartThatNoAudioCanPlayAnswersFalseOnlyInTheStandalone)
{
    // The wrapper type applies to the next processor constructed. It is reset at once, so inAHost
    // and later processors are not Standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    QuillmereProcessor standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    QuillmereProcessor inAHost;
    const auto start = [] (QuillmereProcessor& p, std::vector<juce::var> args)
    {
        juce::var answer;
        // Only qmTransport is called here, so the four outside handlers stay empty. If no answer
        // comes, answer stays void and reads as false.
        for (auto& [id, function] : nativeFunctions (p, { {}, {}, {}, {} }))
            if (id.toString() == "qmTransport")
                function (juce::Array<juce::var> (args.data(), (int) args.size()), [&] (juce::var r) { answer = r; });
        return (bool) answer;
    };

    // The cases run in order on two shared processors. "Device closed" relies on the previous
    // case's prepareToPlay, and "host, released" on "host, prepared".
    const struct { const char* what; QuillmereProcessor& processor; std::function<void()> before; bool runs; } cases[] = {
        { "Standalone, no device opened yet", standalone, [] {}, false },
        { "Standalone, device open", standalone, [&] { standalone.prepareToPlay (48000.0, 512); }, true },
        { "Standalone, device closed", standalone, [&] { standalone.releaseResources(); }, false },
        { "host, not prepared yet", inAHost, [] {}, true },
        { "host, prepared", inAHost, [&] { inAHost.prepareToPlay (48000.0, 512); }, true },
        { "host, released", inAHost, [&] { inAHost.releaseResources(); }, true },
    };

    for (const auto& c : cases)
    {
        c.before();
        c.processor.playRequest = false;
        c.processor.startTick = 777.0;
        EXPECT_EQ (start (c.processor, { true, 3840 }), c.runs) << c.what;
        EXPECT_EQ (c.processor.playRequest.load(), c.runs) << c.what;
        EXPECT_EQ (c.processor.startTick.load(), c.runs ? 3840.0 : 777.0) << c.what;
        // In every state a stop answers true and clears a request that was set.
        c.processor.playRequest = true;
        EXPECT_TRUE (start (c.processor, { false })) << c.what;
        EXPECT_FALSE (c.processor.playRequest.load()) << c.what;
    }
}

TEST_F (Bridge, KeysPlayThroughTheKeyboardTable)
{
    EXPECT_TRUE ((bool) call ("qmSetKeys", { juce::String (chordAndMelodyKeys) }));
    // The key table reaches the audio side only with the next block, so one block is played before
    // any key is pressed.
    noteOnsOfNextBlock(); // the table arrives

    // Key 60 maps to channel 3, note 72, as the expected note-on shows. Velocity is clamped to
    // 1..127 and a fractional key is cut to a whole number. 4294967356 is 2^32 + 60, so a key cut
    // to 32 bits would wrongly play key 60.
    const struct { const char* what; Args args; int velocity; } cases[] = {
        { "default velocity", { true, 60 }, 100 },
        { "velocity 0 plays at 1", { true, 60, 0 }, 1 },
        { "velocity 300 plays at 127", { true, 60, 300 }, 127 },
        { "a fractional key loses its fraction", { true, 60.7, 90 }, 90 },
        { "key 128", { true, 128 }, -1 },
        { "key -1", { true, -1 }, -1 },
        { "a key beyond the int range does not wrap", { true, (juce::int64) 4294967356LL }, -1 },
        { "one argument", { true }, -1 },
        { "no arguments", {}, -1 },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE ((bool) call ("qmKey", c.args)) << c.what;
        const auto notes = noteOnsOfNextBlock();

        if (c.velocity < 0)
        {
            EXPECT_TRUE (notes.empty()) << c.what;
            continue;
        }

        ASSERT_EQ (notes.size(), 1u) << c.what;
        EXPECT_EQ (notes[0], noteOn (notes[0].sample, 3, 72, c.velocity)) << c.what;
        // Releasing the key and playing a block leaves no held note for the next case.
        call ("qmKey", { false, 60 });
        noteOnsOfNextBlock();
    }
}

TEST_F (Bridge, SetKeysRefusesAnythingButTableText)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("on", true);
    // Only a text argument holding a JSON table is taken; an object, a number, broken JSON or an
    // array is refused.
    const Args refused[] = { {}, { juce::var (object) }, { "{not json" }, { "[1]" }, { 5 } };

    for (const auto& args : refused)
        EXPECT_FALSE ((bool) call ("qmSetKeys", args)) << args[0].toString();

    EXPECT_TRUE ((bool) call ("qmSetKeys", { juce::String (chordAndMelodyKeys) }));
    // A song brings its own key table, which is off, so the key pressed afterwards plays nothing.
    EXPECT_TRUE ((bool) call ("qmSetSong", { juce::String (oneNoteSong) })) << "the song's own table (off) replaces it";
    call ("qmKey", { true, 60 });
    EXPECT_TRUE (noteOnsOfNextBlock().empty());
}

TEST_F (Bridge, LiveNotesGoStraightToTheirChannel)
{
    // Here a channel of 0 means no note is expected. The channel is clamped to 1..16 and velocity
    // to 127, a note of 128 is dropped, and three arguments give velocity 100.
    const struct { const char* what; Args args; int channel, note, velocity; } cases[] = {
        { "plain", { true, 5, 64 }, 5, 64, 100 },
        { "channel 20 plays on 16", { true, 20, 65, 80 }, 16, 65, 80 },
        { "channel 0 plays on 1", { true, 0, 66, 200 }, 1, 66, 127 },
        { "note 128 is dropped", { true, 3, 128 }, 0, 0, 0 },
        { "two arguments", { true, 3 }, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE ((bool) call ("qmLive", c.args)) << c.what;
        const auto notes = noteOnsOfNextBlock();

        if (c.channel == 0)
        {
            EXPECT_TRUE (notes.empty()) << c.what;
            continue;
        }

        ASSERT_EQ (notes.size(), 1u) << c.what;
        EXPECT_EQ (notes[0], noteOn (notes[0].sample, c.channel, c.note, c.velocity)) << c.what;
    }
}

TEST_F (Bridge, AFullLiveQueueDropsWhatDoesNotFit)
{
    // The 300 notes are spread over channels 1 to 3 and notes 0 to 99. Every call answers true,
    // even one whose note the full queue drops.
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE ((bool) call ("qmLive", { true, 1 + i / 100, i % 100 }));

    EXPECT_EQ (noteOnsOfNextBlock().size(), 255u) << "255 usable slots; the rest were dropped";

    call ("qmLive", { true, 9, 1 });
    // The block emptied the queue, so a new note fits again.
    EXPECT_EQ (noteOnsOfNextBlock().size(), 1u) << "room again once the audio thread took them";
}

TEST_F (Bridge, LearnSwitchesAndForgetsTheLastNote)
{
    // A missing argument means off, and 1 counts as on. Each switch, on or off, resets a preset
    // learned note from 42 to -1.
    const struct { Args args; bool on; } cases[] = { { { true }, true }, { {}, false }, { { 1 }, true }, { { false }, false } };

    for (const auto& c : cases)
    {
        processor.learnNote = 42;
        EXPECT_TRUE ((bool) call ("qmLearn", c.args));
        EXPECT_EQ (processor.learning.load(), c.on);
        EXPECT_EQ (processor.learnNote.load(), -1);
    }
}

TEST_F (Bridge, GetPosReadsTheFourValues)
{
    // A fresh processor reports zeros and false, and arguments are ignored.
    const auto fresh = call ("qmGetPos", { "ignored" });
    EXPECT_EQ (juce::JSON::toString (fresh, true), R"({"tick": 0.0, "playing": false, "host": false, "bpm": 0.0})");

    // These atomics are written directly, standing in for the audio side, so the answer must read
    // all four.
    processor.posTick = 1234.5;
    processor.playing = true;
    processor.hostPlaying = true;
    processor.hostBpm = 98.25;
    const auto pos = call ("qmGetPos");
    EXPECT_EQ ((double) pos["tick"], 1234.5);
    EXPECT_TRUE ((bool) pos["playing"]);
    EXPECT_TRUE ((bool) pos["host"]);
    EXPECT_EQ ((double) pos["bpm"], 98.25);
}

TEST_F (Bridge, HostNameOutsideAKnownHost)
{
    EXPECT_EQ (call ("qmHostName").toString(), "Unknown");
}

TEST_F (Bridge, OpenUrlOpensOnlySecureAddresses)
{
    const struct { Args args; bool opens; } cases[] = {
        { { "https://example.com/a?b=c" }, true },
        { { "https://x.test/$(touch /tmp/pwned)" }, true },
        { { "http://example.com/" }, false },
        { { "HTTPS://example.com/" }, false },
        { { " https://example.com/" }, false },
        { { "file:///etc/passwd" }, false },
        { { "--help" }, false },
        { { "" }, false },
        { {}, false },
    };

    for (const auto& c : cases)
    {
        opened.clear();
        EXPECT_TRUE ((bool) call ("qmOpenUrl", c.args));
        EXPECT_EQ (opened.size(), c.opens ? 1 : 0) << c.args[0].toString();
        if (c.opens)
            EXPECT_EQ (opened[0], c.args[0].toString());
    }
}

TEST_F (Bridge, StoreSetWritesTheUsersSettingsFile)
{
    // HOME points to a temporary folder, so the settings file is created under a throwaway .config
    // path. HOME is restored before the folder is deleted.
    const juce::TemporaryFile home;
    const auto oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ASSERT_TRUE (home.getFile().createDirectory());
    setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
    const auto file = home.getFile().getChildFile (".config/Tarvenhold/Quillmere Plugin/page-settings.json");

    // A missing value, a value that is not text, and a key outside the rules each answer false and
    // create no file.
    EXPECT_FALSE ((bool) call ("qmStoreSet", { "quillmere-plugin-out" }));
    EXPECT_FALSE ((bool) call ("qmStoreSet", { "quillmere-plugin-out", 5 }));
    EXPECT_FALSE ((bool) call ("qmStoreSet", { "bad key", "midi" }));
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE ((bool) call ("qmStoreSet", { "quillmere-plugin-out", "midi" }));
    EXPECT_EQ (juce::JSON::parse (file.loadFileAsString())["quillmere-plugin-out"].toString(), "midi");

    setenv ("HOME", oldHome.toRawUTF8(), 1);
    home.getFile().deleteRecursively();
}

TEST_F (Bridge, ClosingTheWindowReleasesHoldsAndStopsLearning)
{
    call ("qmSetKeys", { juce::String (chordAndMelodyKeys) });
    noteOnsOfNextBlock();
    call ("qmKey", { true, 48 });
    call ("qmLive", { true, 7, 70 });
    call ("qmLearn", { true });
    processor.learnNote = 50;
    // Key 48 sounds three chord notes and the live call adds one, so four note-ons are played.
    EXPECT_EQ (noteOnsOfNextBlock().size(), 4u);

    // Closing the window must switch learning off, forget the learned note and end every held note
    // at the next block.
    releasePageHolds (processor);
    EXPECT_FALSE (processor.learning.load());
    EXPECT_EQ (processor.learnNote.load(), -1);

    h.head.set (false, 0.0, juce::Optional<double>());
    int offs = 0;
    for (const auto& m : h.block (256))
        offs += ((m.status & 0xF0) == 0x80 || ((m.status & 0xF0) == 0x90 && m.data2 == 0)) ? 1 : 0;
    EXPECT_EQ (offs, 4) << "the three chord notes and the direct note end";
}
