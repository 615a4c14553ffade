#include "NoteRecorder.h"
#include "playback/SongPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <utility>

namespace
{
qm::Song songOf (std::int64_t len, std::vector<qm::Note> notes)
{
    qm::Song song;
    song.len = len;
    song.notes = std::move (notes);
    song.sort();
    song.hash = qm::changeStamp (song);
    return song;
}

// Puts a song in the player, as the processor hands one over.
void play (qm::SongPlayer& player, qm::Song song)
{
    player.takeSong (song);
}

// A note of the song's second part, which plays on channel 1 in a new song.
qm::Note note (std::int64_t tick, std::int64_t dur, int pitch, int vel = 100, int part = 1)
{
    return { tick, dur, pitch, vel, part };
}
} // namespace

TEST (SongPlayer, ShortNotesSoundForTenTicks)
{
    const std::pair<std::int64_t, int> cases[] { { 0, 10 }, { 5, 10 }, { 10, 10 }, { -3, 10 }, { 11, 11 }, { 40, 40 } };

    for (auto [dur, sounds] : cases)
    {
        qm::SongPlayer player;
        play (player, songOf (1920, { note (0, dur, 60) }));
        NoteRecorder out;
        player.step (0.0, 100, 1.0, out);

        EXPECT_EQ (out.notes, (std::vector<Emitted> { on (0, 1, 60, 100), off (sounds, 1, 60) })) << "length " << dur;
    }
}

TEST (SongPlayer, PlaysNotesAtExactSamplesAndLoopsAtItsLength)
{
    qm::SongPlayer player;
    play (player, songOf (480, { note (0, 120, 60), note (240, 120, 64, 90, 0) }));
    NoteRecorder out;

    // 4 samples per tick: the 480-tick loop is 1,920 samples, played in blocks of 512.
    std::vector<std::pair<long, Emitted>> timeline;
    for (int b = 0; b < 8; ++b)
    {
        player.step (b * 128.0, 512, 0.25, out);
        for (auto e : out.take())
            timeline.push_back ({ b * 512L + e.pos, e });
    }

    std::vector<std::pair<long, bool>> starts;
    for (auto& [sample, e] : timeline)
        if (e.on)
            starts.push_back ({ sample, e.ch == 10 });

    EXPECT_EQ (starts, (std::vector<std::pair<long, bool>> { { 0, false }, { 960, true }, { 1920, false }, { 2880, true }, { 3840, false } }));
    EXPECT_EQ (timeline[1].first, 480); // the 120-tick note ends after 480 samples
    EXPECT_FALSE (timeline[1].second.on);
}

TEST (SongPlayer, SmallDriftIsIgnoredButAJumpEndsWhatSounds)
{
    qm::SongPlayer player;
    play (player, songOf (1920, { note (0, 1000, 60), note (101, 10, 62), note (500, 10, 64), note (600, 10, 65) }));
    NoteRecorder out;

    player.step (0.0, 100, 1.0, out);
    out.take();

    // The host says 102 where the player ended at 100: less than 2 x tps + 1, so it plays from 100.
    player.step (102.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (1, 1, 62, 100), off (11, 1, 62) }));

    // A relocation to 550: the long note ends at sample 0; only notes from 550 on are struck.
    player.step (550.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 60), on (50, 1, 65, 100), off (60, 1, 65) }));
}

TEST (SongPlayer, PreRollPlaysNothingBeforeTickZero)
{
    qm::SongPlayer player;
    play (player, songOf (1920, { note (0, 10, 60), note (1900, 10, 62) }));
    NoteRecorder out;

    player.step (-50.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (50, 1, 60, 100), off (60, 1, 60) }));
}

TEST (SongPlayer, NoteEndingOnTheBlockEndEndsAtTheNextBlocksStart)
{
    qm::SongPlayer player;
    play (player, songOf (1920, { note (0, 100, 60) }));
    NoteRecorder out;

    player.step (0.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (0, 1, 60, 100) }));
    player.step (100.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 60) }));
}

TEST (SongPlayer, OverlapsEqualEndsAndVelocities)
{
    qm::SongPlayer player;
    play (player, songOf (1920, {
        note (0, 50, 60, 0),     // ended by the next start of 60
        note (10, 30, 60, 200),
        note (20, 20, 70, 64),   // ends at 40 with the second 60, started later
    }));
    NoteRecorder out;

    player.step (0.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (0, 1, 60, 1), off (10, 1, 60), on (10, 1, 60, 127),
                                                   on (20, 1, 70, 64), off (40, 1, 60), off (40, 1, 70) }));
}

TEST (SongPlayer, MutedPartsAndPartsAbove15DoNotPlay)
{
    qm::SongPlayer player;
    auto song = songOf (1920, { note (0, 10, 60, 100, 2), note (0, 10, 61, 100, 16), note (0, 10, 62, 100, 15) });
    song.muted[2] = true;
    player.takeSong (song);
    NoteRecorder out;

    player.step (0.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (0, 16, 62, 100), off (10, 16, 62) }));
}

TEST (SongPlayer, TheSameSongTakenAgainPlaysOn)
{
    qm::SongPlayer player;
    play (player, songOf (1920, { note (0, 1000, 60) }));
    NoteRecorder out;

    player.step (0.0, 100, 1.0, out);
    out.take();
    play (player, songOf (1920, { note (0, 1000, 60) }));
    player.step (100.0, 100, 1.0, out);
    EXPECT_TRUE (out.take().empty());
    EXPECT_EQ (player.sounding().size(), 1u);
}

TEST (SongPlayer, BlockLongerThanTheLoopPlaysEveryPass)
{
    qm::SongPlayer player;
    play (player, songOf (30, { note (0, 10, 60), note (15, 10, 61) }));
    NoteRecorder out;

    player.step (0.0, 90, 1.0, out);
    int ons = 0;
    for (auto& e : out.notes)
        ons += e.on ? 1 : 0;
    EXPECT_EQ (ons, 6);
    EXPECT_EQ (out.notes[4], on (30, 1, 60, 100));
}

TEST (SongPlayer, ResetEndsSoundingNotesAndAllNotesOffForgetsTheTimeline)
{
    qm::SongPlayer player;
    play (player, songOf (1920, { note (0, 1000, 60), note (10, 1000, 62) }));
    NoteRecorder out;

    player.step (0.0, 100, 1.0, out);
    out.take();
    play (player, songOf (1920, { note (0, 1000, 60), note (10, 1000, 62), note (1500, 10, 64) })); // another song
    player.step (100.0, 100, 1.0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 60), off (0, 1, 62) }));

    player.step (0.0, 100, 1.0, out); // a jump back strikes both again
    out.take();
    player.allNotesOff (out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 60), off (0, 1, 62) }));
    EXPECT_TRUE (player.sounding().empty());
    EXPECT_EQ (player.continuation(), 0.0); // the timeline is forgotten
}

TEST (SongPlayer, ContinuationFollowsItsOwnTimeline)
{
    qm::SongPlayer player;
    EXPECT_EQ (player.continuation(), 0.0);
    NoteRecorder out;
    player.step (0.0, 64, 0.5, out);
    EXPECT_EQ (player.continuation(), 32.0);
}

// Whatever the song and the blocks, every note-off ends a sounding note, a sounding note is never
// struck again without a note-off first, and stopping leaves nothing sounding.
TEST (SongPlayer, NoteOnsAndOffsStayBalanced)
{
    std::mt19937 random (7);
    for (int round = 0; round < 10; ++round)
    {
        std::vector<qm::Note> notes;
        const std::int64_t len = 1 + (std::int64_t) (random() % 4000);
        for (int i = 0; i < 300; ++i)
            notes.push_back ({ (std::int64_t) (random() % (unsigned) len), (std::int64_t) (random() % 700) - 5,
                               (int) (random() % 4) + 60, 100, (int) (random() % 16) });

        qm::SongPlayer player;
        play (player, songOf (len, notes));
        std::map<std::pair<int, int>, bool> sounding;
        const auto check = [&] (int, bool isOn, int ch, int pitch, int) {
            auto& s = sounding[{ ch, pitch }];
            ASSERT_NE (s, isOn);
            s = isOn;
        };

        double tick = (double) (random() % 100) - 50;
        for (int b = 0; b < 200; ++b)
        {
            const int n = 1 + (int) (random() % 1024);
            const double tps = 0.01 + (random() % 100) / 50.0;
            player.step (tick, n, tps, check);
            tick = (random() % 10 == 0) ? (double) (random() % 8000) : tick + n * tps;
        }
        player.allNotesOff (check);
        for (auto& [key, isOn] : sounding)
            EXPECT_FALSE (isOn);
    }
}

TEST (SongPlayer, DegenerateSongsKeepEachBlockBounded)
{
    std::vector<qm::Note> notes;
    for (int i = 0; i < 6000; ++i)
        notes.push_back ({ 0, 0, i % 128, 100, i % 16 });

    qm::SongPlayer player;
    play (player, songOf (1, notes));
    const auto capacity = player.sounding().capacity();
    int ons = 0, offs = 0;
    const auto count = [&] (int, bool isOn, int, int, int) { ++(isOn ? ons : offs); };

    player.step (0.0, 4096, 0.001, count); // five passes of 6,000 notes each
    EXPECT_LE (ons, qm::SongPlayer::maxStartsPerBlock);
    EXPECT_GT (ons, 0);
    EXPECT_EQ (ons - offs, (int) player.sounding().size());
    EXPECT_LE (player.sounding().size(), qm::SongPlayer::maxSounding);
    EXPECT_EQ (player.sounding().capacity(), capacity);

    // Later blocks without new starts still end what sounds.
    auto silent = songOf (1, notes); // muted after its stamp was made: the player takes it as the same song
    silent.muted.fill (true);
    player.takeSong (silent);
    player.step (player.continuation(), 4096, 1.0, count);
    EXPECT_EQ (ons, offs);
    EXPECT_TRUE (player.sounding().empty());
}

TEST (SongPlayer, EveryChannelAndNoteSoundingAtOnceFitsTheReservedList)
{
    std::vector<qm::Note> notes;
    for (int part = 0; part < 16; ++part)
        for (int pitch = 0; pitch < 128; ++pitch)
            notes.push_back ({ pitch, 100000, pitch, 100, part });

    qm::SongPlayer player;
    play (player, songOf (200000, notes));
    const auto* storage = player.sounding().data();
    NoteRecorder out;
    for (int b = 0; b < 4; ++b)
        player.step (b * 64.0, 64, 1.0, out);

    EXPECT_EQ (player.sounding().size(), qm::SongPlayer::maxSounding);
    EXPECT_EQ (player.sounding().data(), storage);
}

TEST (SongPlayer, PassLoopEndsAtHugePositionsAndTempi)
{
    qm::SongPlayer player;
    play (player, songOf (1, { note (0, 10, 60) }));
    NoteRecorder out;

    player.step (1e300, 4096, 1e290, out);      // the position no longer advances by one tick
    player.step (1e6, 4096, 1e6, out);          // billions of passes in one block
    player.step (0.0, 512, std::nan (""), out); // refused
    EXPECT_LE (out.notes.size(), 3u * qm::SongPlayer::maxStartsPerBlock);
}

// The host's tempo rises or falls inside a block: its next position leaves the player's timeline by
// more than the drift allowed, but it is where the previous position leads at a tempo between the
// two blocks' tempi. Nothing ends early, nothing is struck twice or skipped, and the block is placed
// from the host's position.
TEST (SongPlayer, ATempoChangeInsideABlockIsNoJump)
{
    struct Case { double tpsBefore, tpsAfter, start; };
    // The first block plays 100 samples from tick 0; the host's tempo changes after its first sample
    // (or, in the second case, after 60 samples).
    const Case cases[] { { 1.0, 1.5, 1.0 + 99 * 1.5 }, { 1.0, 1.5, 60.0 + 40 * 1.5 }, { 1.5, 1.0, 1.5 + 99 * 1.0 },
                         { 1.0, 0.5, 1.0 + 99 * 0.5 } };

    for (const auto& c : cases)
    {
        qm::SongPlayer player;
        play (player, songOf (1920, { note (0, 1000, 60), note (90, 10, 61), note (110, 10, 62), note (160, 10, 63) }));
        NoteRecorder out;
        player.step (0.0, 100, c.tpsBefore, out);
        out.take();

        player.step (c.start, 100, c.tpsAfter, out);
        std::vector<Emitted> expected;
        const auto at = [&] (double tick) { return std::clamp ((int) std::floor ((tick - c.start) / c.tpsAfter + 1e-6), 0, 99); };
        const double played = 100.0 * c.tpsBefore, end = c.start + 100 * c.tpsAfter;
        for (auto [tick, pitch] : { std::pair { 90.0, 61 }, std::pair { 110.0, 62 }, std::pair { 160.0, 63 } })
        {
            if (tick < played && tick + 10 >= played && tick + 10 < end)
                expected.push_back (off (at (tick + 10), 1, pitch)); // struck in the first block
            if (tick >= played && tick < end)
            {
                expected.push_back (on (at (tick), 1, pitch, 100));
                if (tick + 10 < end)
                    expected.push_back (off (at (tick + 10), 1, pitch));
            }
        }
        EXPECT_EQ (out.take(), expected) << c.tpsBefore << " to " << c.tpsAfter << " ticks per sample, host at " << c.start;
        EXPECT_EQ (player.sounding().size(), 1u); // 60 sounds on
    }
}

// Equal ends leave the list in the order their notes started, earlier ends first, whatever was
// ended early in between: the order of a list kept sorted by end with insertion after equal ends.
TEST (SongPlayer, SoundingNotesLeaveInTheOrderOfASortedList)
{
    std::mt19937 random (11);
    qm::SoundingNotes notes;
    std::vector<qm::SoundingNotes::Note> sorted; // the reference: sorted by end, insertion after equal ends

    for (int i = 0; i < 20000; ++i)
    {
        const int ch = 1 + (int) (random() % 16), pitch = (int) (random() % 128);
        const auto in = std::find_if (sorted.begin(), sorted.end(), [&] (auto& n) { return n.ch == ch && n.note == pitch; });
        ASSERT_EQ (notes.contains (ch, pitch), in != sorted.end());

        switch (random() % 3)
        {
            case 0: // start, or restart, a note
            {
                if (in != sorted.end())
                {
                    notes.remove (ch, pitch);
                    sorted.erase (in);
                }
                const double end = (double) (random() % 64);
                notes.add (end, ch, pitch);
                sorted.insert (std::upper_bound (sorted.begin(), sorted.end(), end, [] (double e, auto& n) { return e < n.end; }),
                               { end, ch, pitch, 0 });
                break;
            }
            case 1: // end the earliest
                if (! sorted.empty())
                {
                    const auto first = notes.takeEarliest();
                    ASSERT_EQ (std::make_tuple (first.end, first.ch, first.note),
                               std::make_tuple (sorted.front().end, sorted.front().ch, sorted.front().note));
                    sorted.erase (sorted.begin());
                }
                break;
            default: // end one note early
                if (in != sorted.end())
                {
                    notes.remove (ch, pitch);
                    sorted.erase (in);
                }
        }
        ASSERT_EQ (notes.size(), sorted.size());
    }
    EXPECT_LE (notes.capacity(), qm::SoundingNotes::maxNotes);

    // All at once (a stop or a jump): in the same order.
    std::vector<std::tuple<double, int, int>> all, expected;
    notes.takeAll ([&] (const auto& n) { all.push_back ({ n.end, n.ch, n.note }); });
    for (const auto& n : sorted)
        expected.push_back ({ n.end, n.ch, n.note });
    EXPECT_EQ (all, expected);
    EXPECT_TRUE (notes.empty());
    EXPECT_FALSE (expected.empty() || notes.contains (std::get<1> (expected[0]), std::get<2> (expected[0])));
}

// A block's work follows its length: a short block starts at most its share of notes, while the
// allowance every block has still plays a chord on every part at one tick, even in one sample.
TEST (SongPlayer, ABlocksShareOfNoteStartsFollowsItsLength)
{
    std::vector<qm::Note> chordOnEveryPart, crowd;
    for (int part = 0; part < 16; ++part)
        for (int i = 0; i < 8; ++i)
            chordOnEveryPart.push_back (note (0, 480, 48 + i * 4, 100, part));
    for (int i = 0; i < 200000; ++i)
        crowd.push_back (note (0, 480, i % 128, 100, i % 16));

    struct Case { const std::vector<qm::Note>* notes; int n; int ons; };
    const Case cases[] { { &chordOnEveryPart, 1, 128 }, { &chordOnEveryPart, 32, 128 },
                         { &crowd, 32, 1024 + 16 * 32 }, { &crowd, 128, 1024 + 16 * 128 }, { &crowd, 4096, 8192 } };
    for (const auto& c : cases)
    {
        qm::SongPlayer player;
        play (player, songOf (1920, *c.notes));
        int ons = 0;
        player.step (0.0, c.n, 0.02, [&] (int, bool isOn, int, int, int) { ons += isOn ? 1 : 0; });
        EXPECT_EQ (ons, c.ons) << c.n << "-sample block";
        EXPECT_EQ (qm::SongPlayer::capsFor (c.n).starts, std::min (8192, 1024 + 16 * c.n));
    }
}

// Following a host: after a block of 100 samples from tick 1,000 at 0.5 ticks per sample, the next
// block continues the timeline when the host's position lies where that start leads at some speed
// from standing still to the fastest given (2 ticks per sample) or reported, give or take the drift
// of 2 x tps + 1 ticks; anywhere else it is a relocation, which ends what sounds at sample 0.
TEST (SongPlayer, AHostsPositionContinuesAtAnySpeedItMayRun)
{
    const qm::SongPlayer::Timeline host { true, 2.0 };
    struct Case { double start, tps; qm::SongPlayer::Timeline timeline; bool jump; };
    const Case cases[] {
        { 1050.0, 0.5, host, false },                        // where the player's own timeline ends
        { 1100.0, 0.5, host, false },                        // faster than it says
        { 1000.0, 0.5, host, false },                        // standing still
        { 998.5, 0.5, host, false },                         // a little behind, within the drift
        { 997.5, 0.5, host, true },                          // before the previous start, past the drift
        { 1201.5, 0.5, host, false },                        // 100 samples at 2 ticks, and the drift
        { 1202.5, 0.5, host, true },
        { 1300.0, 3.0, host, false },                        // a faster tempo reported widens the range
        { 1100.0, 0.5, qm::SongPlayer::ownTimeline(), true }, // the own transport runs as it says
        { 1052.0, 0.5, qm::SongPlayer::ownTimeline(), false },
        { 1400.0, 0.5, host, true },
    };

    for (const auto& c : cases)
    {
        qm::SongPlayer player;
        play (player, songOf (100000, { note (1000, 50000, 60) }));
        NoteRecorder out;
        player.step (1000.0, 100, 0.5, out, c.timeline);
        ASSERT_EQ (out.take(), (std::vector<Emitted> { on (0, 1, 60, 100) }));

        player.step (c.start, 100, c.tps, out, c.timeline);
        const auto next = out.take();
        EXPECT_EQ (! next.empty() && next.front() == off (0, 1, 60), c.jump) << "host at " << c.start << ", " << c.tps << " ticks per sample";
        EXPECT_EQ (player.sounding().size(), c.jump && c.start > 1000.0 ? 0u : 1u) << "host at " << c.start;
    }
}

// Once a host's speed is measured (here 0.5 ticks per sample over a block of 100 samples from tick
// 1,000 to 1,050), a move forward is a relocation beyond twice that speed and the drift; a host
// that says it loops, or relocated while playing, and comes back to where it last relocated to
// after the player passed it, starts the pass again.
TEST (SongPlayer, AHostsMeasuredSpeedAndItsLoopsSetTheBorders)
{
    const auto host = [] (bool loops) { return qm::SongPlayer::Timeline { true, 2.0, loops }; };
    struct Case { const char* what; std::vector<double> starts; bool loops; bool jump; };
    const Case cases[] {
        { "twice the measured speed and the drift", { 1000.0, 1050.0, 1152.0 }, false, false },
        { "past twice the measured speed", { 1000.0, 1050.0, 1152.5 }, false, true },
        { "back where it started, looping", { 1000.0, 1000.0 }, true, true },
        { "back where it started, within half a sample", { 1000.0, 1000.25 }, true, true },
        { "half a sample on from where it started, looping", { 1000.0, 1000.3 }, true, false },
        { "standing still where it started, not looping", { 1000.0, 1000.0 }, false, false },
        { "standing still mid-play", { 1000.0, 1050.0, 1050.0 }, true, false },
        { "back where it relocated to while playing", { 1000.0, 1050.0, 500.0, 500.0 }, false, true },
    };
    for (const auto& c : cases)
    {
        qm::SongPlayer player;
        play (player, songOf (100000, { note (500, 50000, 61), note (1000, 50000, 60) }));
        NoteRecorder out;
        for (size_t i = 0; i + 1 < c.starts.size(); ++i)
            player.step (c.starts[i], 100, 0.5, out, host (c.loops));
        out.take();

        player.step (c.starts.back(), 100, 0.5, out, host (c.loops));
        const auto last = out.take();
        EXPECT_EQ (! last.empty() && ! last.front().on && last.front().pos == 0, c.jump) << c.what;
    }
}

// A host's move agrees with the tempo it reports when it lies within a 32nd of the block of where
// that tempo leads (here 1.5625 ticks): the block is placed at that tempo, from the player's own end
// (here 1,050, within 2 x tps + 1 ticks and a 16th of the block of the host). A move further off
// places it at the move's own speed, so a note at tick 1,090 sounds where the host will reach it.
TEST (SongPlayer, AHostsMoveThatDisagreesWithItsTempoSetsTheSpeed)
{
    const qm::SongPlayer::Timeline host { true, 2.0 };
    const std::pair<double, std::vector<Emitted>> cases[] { { 1051.5, { on (80, 1, 62, 100) } },
                                                            { 1052.0, { on (73, 1, 62, 100), off (92, 1, 62) } },
                                                            { 1048.5, { on (80, 1, 62, 100) } },
                                                            { 1048.0, { on (87, 1, 62, 100) } } };
    for (const auto& [start, expected] : cases)
    {
        qm::SongPlayer player;
        play (player, songOf (100000, { note (1090, 10, 62) }));
        NoteRecorder out;
        player.step (1000.0, 100, 0.5, out, host);
        player.step (start, 100, 0.5, out, host);
        EXPECT_EQ (out.take(), expected) << "host at " << start;
    }
}
