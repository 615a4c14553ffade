// What leaves a block never exceeds what its receiver takes, and whatever gives way is a note-on:
// every note that went out is ended again, by its note-off or by controller 123, whatever the song,
// the block size, a stop or the host's keys.

#include "CountingReceiver.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

using namespace harness;

namespace
{
constexpr double rate = 48000.0;
} // namespace

// MIDI out, the host following: dense songs at every block size, host keys held through it all,
// then a stop, then the keys let go. No block sends more than its limit, and the host is left with
// nothing sounding.
TEST (OutputLimit, EveryNoteSentIsEndedAndNoBlockSendsMoreThanItsLimit)
{
    struct Case { const char* song; int count, onLastChannel; long long length; };
    const Case cases[] { { "1,025 notes at one tick", 1025, 0, 480 }, { "2,048 notes at one tick", 2048, 0, 480 },
                         { "2,033 long notes and 15 on channel 16", 2048, 15, 100000 },
                         { "2,048 notes of 10 ticks", 2048, 0, 10 } };
    for (const auto& c : cases)
        for (int n : { 32, 128, 512, 4096 })
            for (bool ownTransport : { false, true })
            {
                SCOPED_TRACE (testing::Message() << c.song << ", block " << n << (ownTransport ? ", own transport" : ", host"));
                Harness h (rate, n);
                ASSERT_TRUE (h.processor.setSongJson (songJson (1920, 120.0, crowdAtOneTick (c.count, c.onLastChannel, c.length),
                                                                false, true, chordAndMelodyKeys)));
                CountingReceiver host;
                const auto play = [&] (bool plays, std::initializer_list<Msg> in) {
                    if (ownTransport)
                        h.head.set (false, 0.0, 120.0);
                    else
                        h.head.set (plays, (double) h.sample / 24000.0, 120.0);
                    const auto out = h.block (n, in);
                    EXPECT_LE ((int) out.size(), QuillmereProcessor::midiMessagesPerBlock);
                    for (const auto& m : out)
                        host.take (m);
                };
                h.processor.startTick = 0.0;
                h.processor.playRequest = ownTransport;

                play (true, { noteOn (0, 1, 48, 100), noteOn (0, 1, 60, 100) }); // keys pressed with the song's first notes
                for (long done = n; done < 2 * 96000 + 1000; done += n) // the one-bar loop twice, at 120 BPM
                    play (true, {});
                h.processor.playRequest = false;
                play (false, {});
                play (false, { noteOff (0, 1, 48), noteOff (0, 1, 60) });

                EXPECT_EQ (host.stillSounding(), 0);
                EXPECT_GT (host.received, 400);
            }
}

// The built-in sounds: a block's share of events drops note-ons, never the note-offs of notes that
// sound. 40 organ notes end at tick 10 beside 729 drum hits at tick 9, at 400 BPM in 32-sample blocks.
TEST (OutputLimit, TheBuiltInSharesDropNoteOnsNeverNoteOffs)
{
    Part organ { 1, {}, ",\"sound\":\"organ\"" }, drums { 10, {}, ",\"sound\":\"electronic\"" };
    for (int i = 0; i < 40; ++i)
        organ.notes.push_back ({ 0, 10, 40 + i, 100 });
    for (int i = 0; i < 729; ++i)
        drums.notes.push_back ({ 9, 10, 35 + i % 47, 100 });

    Harness h (rate, 32);
    ASSERT_TRUE (h.processor.setSongJson (songJson (1920, 400.0, { organ, drums }, true, false)));
    h.processor.startTick = 0.0;
    h.processor.playRequest = true;

    std::map<std::pair<int, int>, bool> sounding; // the synthesizer ends every voice of a channel and note at once
    for (int b = 0; b < 20; ++b) // 20 blocks of 32 samples at 400 BPM: about 43 ticks
    {
        h.block (32);
        for (const auto& e : h.processor.blockEvents())
            sounding[{ e.ch, e.note }] = e.on;
    }

    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE ((sounding[{ 1, 40 + i }])) << "organ note " << 40 + i << " left sounding";
    for (const auto& [key, on] : sounding)
        EXPECT_FALSE (on) << "channel " << key.first << " note " << key.second;
}

// A host key held through a stop is released at sample 0 of the block in which the song strikes the
// key's note (channel 3, note 72) at sample 20: the host plays the note-off first, so the song's note
// sounds on. Its note-off, the last of 401 at one tick in a 32-sample block, still leaves, and the
// host is left with nothing sounding while the song plays on.
TEST (OutputLimit, ANoteStruckAfterItsReleaseInOneBlockIsEndedInACrowd)
{
    constexpr int n = 32;
    constexpr long samplesPerTick = 50; // at 120 BPM
    for (bool ownTransport : { false, true })
    {
        SCOPED_TRACE (ownTransport ? "own transport" : "host");
        Harness h (rate, n);
        ASSERT_TRUE (h.processor.setSongJson (songJson (1920, 120.0, crowdEndingWithNote72(), false, true, chordAndMelodyKeys)));
        CountingReceiver host;
        long songStart = 0;
        const auto play = [&] (bool plays, std::initializer_list<Msg> in) {
            h.processor.playRequest = ownTransport && plays;
            if (ownTransport)
                h.head.set (false, 0.0, 120.0);
            else
                h.head.set (plays, (double) (h.sample - songStart) / 24000.0, 120.0);
            for (const auto& m : h.block (n, in))
                host.take (m);
        };

        h.processor.startTick = 0.0;
        play (true, { noteOn (0, 1, 60, 100) });
        play (true, {});
        play (false, {});
        EXPECT_EQ (host.stillSounding(), 0) << "the stop ends the key's note";

        h.processor.startTick = 0.0;
        songStart = h.sample;
        const long strikes = songStart + note72Starts * samplesPerTick;
        while (h.sample + n <= strikes)
            play (true, {});
        ASSERT_EQ (strikes - h.sample, 20);
        play (true, { noteOff (0, 1, 60) });
        EXPECT_EQ ((host.sounding[{ 2, 72 }]), 1) << "off at 0, on at 20: the note sounds";

        while (h.sample < songStart + crowdEnds * samplesPerTick + 4 * n)
            play (true, {});
        EXPECT_EQ (host.stillSounding(), 0);
    }
}
