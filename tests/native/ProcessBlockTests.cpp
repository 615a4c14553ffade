#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace harness;

namespace
{
// 48 kHz at 125 BPM: one tick is exactly 48 samples, a quarter 23,040, the one-bar loop 92,160.
constexpr double rate = 48000.0;
constexpr double bpm = 125.0;
constexpr long samplesPerTick = 48;
constexpr long loopSamples = 1920 * samplesPerTick;

const std::vector<Part> oneBar { { 1, { { 0, 240, 60, 100 }, { 960, 240, 64, 90 } } }, { 10, { { 480, 120, 36, 110 } } } };

// Plays blocks while the host's transport runs from its current sample.
std::vector<Msg> followHost (Harness& h, long total, int n, double hostBpm = bpm)
{
    std::vector<Msg> out;
    for (long done = 0; done < total; done += n)
    {
        h.head.set (true, (double) h.sample / (samplesPerTick * 480), hostBpm);
        for (auto& m : h.block (n))
            out.push_back (m);
    }
    return out;
}

void setSong (Harness& h, const std::string& json)
{
    ASSERT_TRUE (h.processor.setSongJson (json));
}
} // namespace

TEST (ProcessBlock, FollowsTheHostAtExactSamplesAndLoopsAtTheSongsLength)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar));
    const auto out = followHost (h, 2 * loopSamples + 50000, 512);

    const auto ons = onlyNoteOns (out);
    ASSERT_GE (ons.size(), 7u);
    EXPECT_EQ (std::vector<Msg> (ons.begin(), ons.begin() + 7),
               (std::vector<Msg> { noteOn (0, 1, 60, 100), noteOn (23040, 10, 36, 110), noteOn (46080, 1, 64, 90),
                                   noteOn (loopSamples, 1, 60, 100), noteOn (loopSamples + 23040, 10, 36, 110),
                                   noteOn (loopSamples + 46080, 1, 64, 90), noteOn (2 * loopSamples, 1, 60, 100) }));
    EXPECT_EQ (out[1], noteOff (240 * samplesPerTick, 1, 60));
    EXPECT_TRUE (h.processor.playing.load());
    EXPECT_EQ (h.processor.hostBpm.load(), bpm);
}

TEST (ProcessBlock, FollowsAHostJump)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, { { 1, { { 0, 1000, 60, 100 }, { 960, 240, 64, 90 } } } }));
    followHost (h, 5120, 512);

    const long jumpAt = h.sample;
    h.head.set (true, 900.0 / 480.0, bpm); // the host relocates to tick 900
    auto out = h.block (512);
    const long hostOffset = 900 * samplesPerTick - jumpAt;
    for (int b = 0; b < 6; ++b)
    {
        h.head.set (true, (double) (h.sample + hostOffset) / (samplesPerTick * 480), bpm);
        for (auto& m : h.block (512))
            out.push_back (m);
    }

    EXPECT_EQ (out, (std::vector<Msg> { noteOff (jumpAt, 1, 60), noteOn (jumpAt + 60 * samplesPerTick, 1, 64, 90) }));
    EXPECT_NEAR (h.processor.posTick.load(), 900.0 + 7 * 512 / 48.0 - 512 / 48.0, 1e-6);
}

TEST (ProcessBlock, StopEndsSoundingNotesThenController123OnceOnEveryChannel)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar));
    followHost (h, 512 * 50, 512); // the drum note 36 sounds from sample 23,040 to 28,800

    const long stopAt = h.sample;
    h.head.set (false, (double) stopAt / 23040.0, bpm);
    auto expected = std::vector<Msg> { noteOff (stopAt, 10, 36) };
    for (auto& m : allNotesOff (stopAt))
        expected.push_back (m);

    EXPECT_EQ (h.block (512), expected);
    EXPECT_TRUE (h.block (512).empty());
    EXPECT_FALSE (h.processor.playing.load());
    EXPECT_FALSE (h.processor.hostPlaying.load());
}

TEST (ProcessBlock, OwnPlayRunsAtTheHostsTempoWhenGivenElseTheSongs)
{
    struct Case { juce::Optional<double> hostTempo; long samplesPerTick; double reported; };
    const Case cases[] { { {}, 48, 0.0 }, { 250.0, 24, 250.0 }, { 0.0, 48, 0.0 }, { -90.0, 48, 0.0 },
                         { std::numeric_limits<double>::quiet_NaN(), 48, 0.0 },
                         { std::numeric_limits<double>::infinity(), 48, 0.0 } };

    for (const auto& c : cases)
    {
        Harness h (rate, 512);
        setSong (h, songJson (1920, bpm, oneBar));
        h.head.set (false, 0.0, c.hostTempo);
        h.processor.startTick = 0.0;
        h.processor.playRequest = true;

        const auto ons = onlyNoteOns (h.run (1000 * c.samplesPerTick, 512));
        ASSERT_EQ (ons.size(), 3u);
        EXPECT_EQ (ons[2], noteOn (960 * c.samplesPerTick, 1, 64, 90));
        EXPECT_EQ (h.processor.hostBpm.load(), c.reported);
        EXPECT_TRUE (h.processor.playing.load());
        EXPECT_FALSE (h.processor.hostPlaying.load());
    }
}

TEST (ProcessBlock, OwnStartTickMovesThePositionAndNoPlayHeadMeansAStoppedHost)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar));
    h.processor.setPlayHead (nullptr);
    h.processor.startTick = 960.0;
    h.processor.playRequest = true;

    EXPECT_EQ (onlyNoteOns (h.block (512)), (std::vector<Msg> { noteOn (0, 1, 64, 90) }));
    EXPECT_EQ (h.processor.posTick.load(), 960.0);
    EXPECT_EQ (h.processor.startTick.load(), -1.0);

    h.processor.playRequest = false;
    const auto stop = h.block (512);
    ASSERT_EQ (stop.size(), 17u);
    EXPECT_EQ (stop[0], noteOff (512, 1, 64));
}

TEST (ProcessBlock, APlayingHostCancelsOwnPlayAndPlaysNothingWithoutFollow)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar, false, false));
    h.processor.playRequest = true;
    h.head.set (true, 0.0, bpm);

    EXPECT_TRUE (h.block (512).empty());
    EXPECT_FALSE (h.processor.playRequest.load());
    EXPECT_FALSE (h.processor.playing.load());
    EXPECT_TRUE (h.processor.hostPlaying.load());

    h.head.set (false, 0.0, bpm);
    EXPECT_TRUE (h.block (512).empty()); // stays stopped until Play is pressed again
    EXPECT_FALSE (h.processor.playing.load());
}

// A host that plays but gives no usable position: the song runs on its own timeline from the
// start, whatever the block size, instead of starting again in every block.
TEST (ProcessBlock, HostWithoutPositionContinuesThePlayersTimeline)
{
    const juce::Optional<double> positions[] { {}, std::numeric_limits<double>::quiet_NaN(),
                                               std::numeric_limits<double>::infinity() };
    for (const auto& ppq : positions)
        for (int n : { 100, 333, 4096 })
        {
            Harness h (rate, 4096);
            setSong (h, songJson (1920, bpm, oneBar));
            h.head.set (true, ppq, bpm);

            const auto ons = onlyNoteOns (h.run (loopSamples + 30000, n));
            EXPECT_EQ (ons, (std::vector<Msg> { noteOn (0, 1, 60, 100), noteOn (23040, 10, 36, 110), noteOn (46080, 1, 64, 90),
                                                noteOn (loopSamples, 1, 60, 100), noteOn (loopSamples + 23040, 10, 36, 110) }))
                << "block size " << n;
        }
}

TEST (ProcessBlock, ASampleRateOfZeroPlaysNothing)
{
    for (double badRate : { 0.0, -44100.0 })
    {
        Harness h (badRate, 512);
        setSong (h, songJson (1920, bpm, oneBar, false, false, chordAndMelodyKeys));
        h.processor.playRequest = true;
        EXPECT_TRUE (h.block (512).empty());
        EXPECT_FALSE (h.processor.playing.load());

        // Keys still play: they need no tempo.
        EXPECT_EQ (h.block (64, { noteOn (3, 1, 60, 80) }), (std::vector<Msg> { noteOn (512 + 3, 3, 72, 80) }));
    }
}

TEST (ProcessBlock, HostKeysPlayThroughTheTableOnAnyChannel)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar, false, true, chordAndMelodyKeys));

    const auto out = h.block (64, { noteOn (10, 7, 48, 100), noteOn (20, 1, 60, 70), noteOn (30, 16, 48, 0),
                                    noteOff (40, 11, 60), noteOn (50, 1, 49, 100) });
    EXPECT_EQ (out, (std::vector<Msg> { noteOn (10, 2, 48, 100), noteOn (10, 2, 52, 100), noteOn (10, 2, 55, 100),
                                        noteOn (20, 3, 72, 70), noteOff (30, 2, 48), noteOff (30, 2, 52),
                                        noteOff (30, 2, 55), noteOff (40, 3, 72) }));
}

TEST (ProcessBlock, Controllers120And123ReleaseHostKeysOnly)
{
    for (int number : { 120, 123 })
    {
        Harness h (rate, 512);
        setSong (h, songJson (1920, bpm, oneBar, false, true, chordAndMelodyKeys));
        h.processor.liveEvent (0, true, 1, 60, 100);  // page key
        h.processor.liveEvent (1, true, 5, 70, 100);  // direct note
        h.block (64, { noteOn (1, 1, 48, 100), noteOn (2, 1, 60, 100) });

        // The host key 60 shares note 72 with the page key: it keeps sounding.
        EXPECT_EQ (h.block (64, { controller (7, 9, number) }),
                   (std::vector<Msg> { noteOff (64 + 7, 2, 48), noteOff (64 + 7, 2, 52), noteOff (64 + 7, 2, 55) }));
    }
}

TEST (ProcessBlock, LearningSwallowsNoteOnsAndReportsTheLast)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar, false, true, chordAndMelodyKeys));
    h.block (64, { noteOn (0, 1, 48, 100) });

    h.processor.learning = true;
    EXPECT_EQ (h.block (64, { noteOn (1, 1, 60, 100), noteOn (2, 4, 38, 90), noteOn (3, 1, 36, 0) }), std::vector<Msg> {});
    EXPECT_EQ (h.processor.learnNote.exchange (-1), 38);

    EXPECT_EQ (h.block (64, { noteOff (5, 1, 48) }).size(), 3u); // releases still release
    EXPECT_EQ (h.processor.learnNote.load(), -1);
}

TEST (ProcessBlock, SongNotesComeFirstThenLiveEventsThenHostKeys)
{
    for (bool builtin : { false, true })
    {
        Harness h (rate, 512);
        setSong (h, songJson (1920, bpm, { { 1, { { 0, 240, 60, 100 } }, ",\"sound\":\"piano\"" } }, builtin, true,
                              chordAndMelodyKeys));
        h.processor.playRequest = true;
        h.processor.liveEvent (1, true, 5, 70, 90);

        const auto out = h.block (512, { noteOn (0, 1, 60, 80) });
        if (builtin)
        {
            const auto& ev = h.processor.blockEvents();
            ASSERT_EQ (ev.size(), 3u);
            EXPECT_EQ ((std::vector<int> { ev[0].ch, ev[1].ch, ev[2].ch }), (std::vector<int> { 1, 5, 3 }));
            EXPECT_EQ (out, allNotesOff (0)); // the output left MIDI for the built-in sounds
            EXPECT_GT (h.lastAudio.getMagnitude (0, 0, 512), 0.0f);
        }
        else
        {
            EXPECT_EQ (out, (std::vector<Msg> { noteOn (0, 1, 60, 100), noteOn (0, 5, 70, 90), noteOn (0, 3, 72, 80) }));
        }
    }
}

TEST (ProcessBlock, LeavingMidiEndsEverySoundingNoteThenController123)
{
    Harness h (rate, 512);
    const auto notes = std::vector<Part> { { 1, { { 0, 1000, 60, 100 }, { 100, 10, 62, 100 } }, ",\"sound\":\"piano\"" } };
    setSong (h, songJson (1920, bpm, notes, false, false, chordAndMelodyKeys));
    h.processor.playRequest = true;
    h.block (512, { noteOn (5, 1, 60, 100) });

    setSong (h, songJson (1920, bpm, notes, true, false, chordAndMelodyKeys));
    auto expected = std::vector<Msg> { noteOff (512, 1, 60), noteOff (512, 3, 72) };
    for (auto& m : allNotesOff (512))
        expected.push_back (m);
    EXPECT_EQ (h.block (512), expected);

    // The song plays on through the built-in sounds from where it is: 62 starts at tick 100.
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE (h.block (512).empty());

    // Back to MIDI: nothing is sent for what sounded in the built-in sounds.
    setSong (h, songJson (1920, bpm, notes, false, false, chordAndMelodyKeys));
    EXPECT_TRUE (h.block (512).empty());
}

TEST (ProcessBlock, ReleasesArriveEvenWhenTheHostSendsMoreThanTheInputListHolds)
{
    Harness h (rate, 1024);
    setSong (h, songJson (1920, bpm, oneBar, false, false, chordAndMelodyKeys));
    h.block (1024, { noteOn (0, 1, 60, 100), noteOn (0, 1, 48, 100) });

    h.midi.clear();
    const auto start = h.sample;
    std::vector<Msg> flood;
    for (int i = 0; i < 600; ++i)
        h.addRaw (noteOn (i, 1, 10, 100)); // unmapped presses fill the list
    h.addRaw (noteOff (700, 1, 60));
    h.addRaw (controller (800, 1, 123));
    juce::AudioBuffer<float> audio (2, 1024);
    h.processor.processBlock (audio, h.midi);

    std::vector<Msg> out;
    for (const auto meta : h.midi)
        out.push_back ({ start + meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
    EXPECT_EQ (out, (std::vector<Msg> { noteOff (start + 700, 3, 72), noteOff (start + 800, 2, 48),
                                        noteOff (start + 800, 2, 52), noteOff (start + 800, 2, 55) }));
}

TEST (ProcessBlock, LiveQueueHolds255EventsAndDropsTheRest)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar));
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 300; ++i)
            h.processor.liveEvent (1, true, 1 + i / 128, i % 128, 100);
        EXPECT_EQ (onlyNoteOns (h.block (64)).size(), 255u);
        h.processor.liveEvent (2, false, 1, 0, 1); // release-all
        EXPECT_EQ (h.block (64).size(), 255u);
    }

    h.processor.liveEvent (1, true, 1, 128, 100); // dropped: no such note
    h.processor.liveEvent (1, true, 1, -1, 100);
    EXPECT_TRUE (h.block (64).empty());
}

TEST (ProcessBlock, DirectNoteHoldsSaturateInsteadOfWrapping)
{
    Harness h (rate, 512);
    setSong (h, songJson (1920, bpm, oneBar, false, false, "{\"on\":true,\"keys\":[[60,3,64]]}"));
    h.processor.liveEvent (0, true, 1, 60, 100); // a page key holds 3:64
    h.block (64);

    const auto send = [&h] (bool on, long count) {
        long offs = 0;
        for (long i = 0; i < count; i += 255)
        {
            for (long k = i; k < std::min (count, i + 255); ++k)
                h.processor.liveEvent (1, on, 3, 64, 100);
            for (auto& m : h.block (16))
                offs += (m.status & 0xF0) == 0x80 && m.data1 == 64 ? 1 : 0;
        }
        return offs;
    };

    send (true, 65537);
    // As many direct releases: none of them may end the note the page key still holds.
    EXPECT_EQ (send (false, 65537), 0);

    h.processor.liveEvent (0, false, 1, 60, 100);
    const long at = h.sample;
    EXPECT_EQ (h.block (16), (std::vector<Msg> { noteOff (at, 3, 64) }));
}

TEST (ProcessBlock, MidiModeStaysSilentAndBuiltinModeRendersMono)
{
    Harness h (rate, 256, 1);
    setSong (h, songJson (1920, bpm, oneBar));
    h.processor.playRequest = true;
    h.run (4096, 256);
    EXPECT_EQ (h.lastAudio.getMagnitude (0, 0, 256), 0.0f);

    const std::vector<Part> piano { { 1, { { 0, 240, 60, 127 } }, ",\"sound\":\"piano\"" } };
    setSong (h, songJson (1920, bpm, piano, true, false));
    h.processor.startTick = 0.0;
    h.run (4096, 1024); // larger than prepared: rendered in chunks
    EXPECT_GT (h.lastAudio.getMagnitude (0, 0, 1024), 0.0f);
}

TEST (ProcessBlock, ANewSongEndsSoundingNotesOnlyWhenItsNotesChanged)
{
    Harness h (rate, 512);
    const std::vector<Part> held { { 1, { { 0, 1900, 60, 100 } } } };
    setSong (h, songJson (1920, bpm, held));
    h.processor.playRequest = true;
    h.block (512);

    // Only the tempo and a level differ: the note rings on.
    setSong (h, songJson (1920, 100.0, { { 1, { { 0, 1900, 60, 100 } }, ",\"level\":0.5" } }));
    EXPECT_TRUE (h.block (512).empty());

    // Two songs before the next block: only the second plays, and the held note ends at once.
    setSong (h, songJson (1920, bpm, { { 1, { { 0, 1900, 61, 100 } } } }));
    setSong (h, songJson (1920, bpm, { { 2, { { 0, 1900, 62, 100 } } } }));
    EXPECT_EQ (h.block (512), (std::vector<Msg> { noteOff (1024, 1, 60) }));
    h.processor.startTick = 0.0;
    EXPECT_EQ (onlyNoteOns (h.block (512)), (std::vector<Msg> { noteOn (1536, 2, 62, 100) }));
}

// The built-in sounds take a share of events that follows the block's length: a song with thousands
// of notes at one tick fills a short block's share with note-ons and no more, while a chord on every
// part and the host's keys at one sample fit whole even into a one-sample block. Note-offs of notes
// that sound are never refused: a block whose passes restart the sounding notes ends them beyond
// the share, and the list keeps room for the note-off of every note it started.
TEST (ProcessBlock, BuiltinEventsTakeTheBlocksShare)
{
    std::vector<Part> crowd, chords;
    for (int p = 0; p < 16; ++p)
    {
        Part many { p + 1, {}, ",\"sound\":\"piano\"" }, chord { p + 1, {}, ",\"sound\":\"piano\"" };
        for (int note = 0; note < 128; ++note)
            many.notes.push_back ({ 0, 480, note, 100 });
        for (int i = 0; i < 8; ++i)
            chord.notes.push_back ({ 0, 480, 48 + 3 * i, 100 });
        crowd.push_back (many);
        chords.push_back (chord);
    }

    // The crowd is 2,048 notes at tick 0 of a one-tick loop, 0.0208 ticks a sample at 125 BPM: a block
    // of 128 samples plays three passes, cut at 3,072 starts, one of 4,096 samples at 8,192 starts.
    // With 128: 1,536 note-ons fill the share, the second pass's first 1,024 restarts end theirs.
    // With 4,096: 4,096 note-ons (two passes) leave room in the list for the 4,096 note-offs of two
    // passes of restarts.
    struct Case { const std::vector<Part>* parts; int n; size_t ons, offs; };
    const Case cases[] { { &crowd, 32, 512 + 8 * 32, 0 }, { &crowd, 128, 512 + 8 * 128, 1024 }, { &crowd, 4096, 4096, 4096 },
                         { &chords, 1, 128 + 3, 0 }, { &chords, 32, 128 + 3, 0 } };
    for (const auto& c : cases)
    {
        Harness h (rate, 512);
        setSong (h, songJson (1, bpm, *c.parts, true, false, chordAndMelodyKeys));
        h.processor.startTick = 0.0;
        h.processor.playRequest = true;
        h.block (c.n, { noteOn (0, 1, 48, 100) });
        const auto& events = h.processor.blockEvents();
        const auto ons = (size_t) std::count_if (events.begin(), events.end(), [] (const auto& e) { return e.on; });
        EXPECT_EQ (ons, c.ons) << c.n << "-sample block";
        EXPECT_EQ (events.size() - ons, c.offs) << c.n << "-sample block";
    }
}
