// Following a host whose tempo changes inside blocks: a step at a bar line or a ramp. Where each
// note should start and end comes from the host's own tempo map: a tick sounds at the sample at
// which the host's position reaches it, and a note lasts its length in ticks (10 when shorter than
// 11). A tempo change is no jump of the transport, so no sounding note may end early; a block's
// notes are placed at the tempo the block started with, so the map and the output may differ by
// less than one block.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>

using namespace harness;

namespace
{
constexpr double rate = 48000.0;
constexpr long long loopTicks = 1920;

double ticksPerSample (double bpm) { return bpm / 60.0 * 480.0 / rate; }

// The host's tempo: `from` until sample `at`, then `to`, reached at once (ramp 0) or in a straight
// line over `ramp` samples.
struct TempoMap
{
    double from = 120.0;
    double to = 120.0;
    long at = 0;
    long ramp = 0;

    double bpmAt (long s) const
    {
        if (s < at)
            return from;
        if (s >= at + ramp)
            return to;
        return from + (to - from) * (double) (s - at) / (double) ramp;
    }

    // The host's position in ticks at sample s: the sum of the ticks per sample before it.
    double tickAt (double s) const
    {
        const double a = ticksPerSample (from), b = ticksPerSample (to);
        if (s <= at)
            return s * a;
        const double inRamp = std::min (s - (double) at, (double) ramp);
        double ticks = (double) at * a + a * inRamp + (ramp > 0 ? (b - a) * inRamp * inRamp / (2.0 * (double) ramp) : 0.0);
        if (s > (double) (at + ramp))
            ticks += (s - (double) (at + ramp)) * b;
        return ticks;
    }

    long sampleOf (double tick) const;
};

// The sample at which a map's position reaches `tick`: the last one not past it.
template <typename Map>
long sampleWhere (const Map& map, double tick)
{
    long lo = 0, hi = 1;
    while (map.tickAt ((double) hi) <= tick)
        hi *= 2;
    while (hi - lo > 1)
    {
        const long mid = (lo + hi) / 2;
        (map.tickAt ((double) mid) <= tick + 1e-9 ? lo : hi) = mid;
    }
    return lo;
}

long TempoMap::sampleOf (double tick) const { return sampleWhere (*this, tick); }

// A host's tempo map in straight-line pieces, each `length` samples from one tempo to another (equal
// for a constant stretch); the last tempo holds on after the last piece. What the host reports may
// be the real tempo at the block's start, the tempo its piece started with (as a host that reports a
// ramp's start tempo throughout), or nothing.
enum class Reported { real, pieceStart, none };

struct PieceMap
{
    struct Piece
    {
        long length;
        double from, to;
    };
    std::vector<Piece> pieces;

    template <typename Visit>
    void walk (double s, Visit&& visit) const // visit (piece, samples into it) for each piece up to s
    {
        double at = 0.0;
        for (const auto& p : pieces)
        {
            if (! visit (p, std::min (s - at, (double) p.length)))
                return;
            at += (double) p.length;
        }
        visit (Piece { 0, pieces.back().to, pieces.back().to }, s - at);
    }

    double tickAt (double s) const
    {
        double ticks = 0.0;
        walk (s, [&] (const Piece& p, double x) {
            if (x <= 0.0)
                return false;
            const double a = ticksPerSample (p.from), b = ticksPerSample (p.to);
            ticks += a * x + (p.length > 0 ? (b - a) * x * x / (2.0 * (double) p.length) : 0.0);
            return x >= (double) p.length;
        });
        return ticks;
    }

    // The real tempo at sample s, and the tempo its piece started with.
    std::pair<double, double> bpmAt (long s) const
    {
        std::pair<double, double> out { pieces.front().from, pieces.front().from };
        walk ((double) s, [&] (const Piece& p, double x) {
            if (x < 0.0)
                return false;
            out = { p.length > 0 ? p.from + (p.to - p.from) * x / (double) p.length : p.to, p.from };
            return x >= (double) p.length;
        });
        return out;
    }

    juce::Optional<double> reportedAt (long s, Reported how) const
    {
        if (how == Reported::none)
            return {};
        const auto [real, pieceStart] = bpmAt (s);
        return how == Reported::real ? real : pieceStart;
    }

    long sampleOf (double tick) const { return sampleWhere (*this, tick); }
};

// One bar: a whole-bar note, two half-bar notes and four short drum notes.
const std::vector<Part> oneBar { { 1, { { 0, 1920, 60, 100 } } },
                                 { 2, { { 0, 960, 64, 90 }, { 960, 960, 67, 90 } } },
                                 { 10, { { 0, 120, 36, 110 }, { 480, 5, 38, 110 }, { 960, 120, 36, 110 }, { 1440, 120, 42, 110 } } } };

struct Sounding
{
    long on = 0;
    long off = 0;
};

using Timeline = std::map<std::pair<int, int>, std::vector<Sounding>>; // per channel and note

// What the host's tempo map says: every note of every pass that starts before `until`.
template <typename Map>
Timeline expectedFor (const Map& map, long until)
{
    Timeline out;
    for (long long base = 0; map.sampleOf ((double) base) < until; base += loopTicks)
        for (const auto& part : oneBar)
            for (const auto& n : part.notes)
            {
                const long on = map.sampleOf ((double) (base + n[0]));
                if (on < until)
                    out[{ part.ch, (int) n[2] }].push_back ({ on, map.sampleOf ((double) (base + n[0] + std::max (n[1], 10LL))) });
            }
    return out;
}

Timeline playedFrom (const std::vector<Msg>& msgs, long until)
{
    Timeline out;
    for (const auto& m : msgs)
    {
        const auto key = std::make_pair ((m.status & 0x0F) + 1, m.data1);
        if ((m.status & 0xF0) == 0x90 && m.sample < until)
            out[key].push_back ({ m.sample, -1 });
        else if ((m.status & 0xF0) == 0x80 && ! out[key].empty() && out[key].back().off < 0)
            out[key].back().off = m.sample;
    }
    return out;
}

// Follows the host block by block for `total` samples and compares the notes with the tempo map:
// each starts and ends within `early` samples before and `late` samples after where the map puts it.
// Notes that start in the first `skip` samples are not compared.
template <typename Map, typename Report>
void expectNotesFollowTheMap (const Map& map, int n, long total, Report&& report, long early, long late, long skip = 0)
{
    Harness h (rate, std::max (n, 512));
    ASSERT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));

    std::vector<Msg> out;
    while (h.sample < total)
    {
        h.head.set (true, map.tickAt ((double) h.sample) / 480.0, report (h.sample));
        for (auto& m : h.block (n))
            out.push_back (m);
    }

    // Notes that start before the last block and end before the run's end.
    const long until = total - 2L * n;
    const auto expected = expectedFor (map, until);
    const auto played = playedFrom (out, until);
    for (const auto& [key, notes] : expected)
    {
        const auto it = played.find (key);
        ASSERT_NE (it, played.end());
        ASSERT_EQ (it->second.size(), notes.size()) << "channel " << key.first << " note " << key.second;
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& want = notes[i];
            const auto& got = it->second[i];
            if (want.on < skip)
                continue;
            EXPECT_GE (got.on, want.on - early) << "note " << key.second << " #" << i << " starts early";
            EXPECT_LE (got.on, want.on + late) << "note " << key.second << " #" << i << " starts late";
            if (want.off < until)
            {
                EXPECT_GE (got.off, want.off - early) << "note " << key.second << " #" << i << " ends early";
                EXPECT_LE (got.off, want.off + late) << "note " << key.second << " #" << i << " ends late";
            }
        }
    }
    EXPECT_EQ (played.size(), expected.size());
}

void expectNotesFollowTheMap (const TempoMap& map, int n, long total)
{
    expectNotesFollowTheMap (map, n, total, [&] (long s) { return juce::Optional<double> (map.bpmAt (s)); }, n, n);
}
} // namespace

// A step of the host's tempo inside a block, about two seconds in, for every block size a host uses.
TEST (HostTempoChange, AStepInsideABlockEndsNoNoteEarly)
{
    for (int n : { 32, 64, 128, 256, 512, 1024, 2048, 4096 })
        for (double step : { -20.0, -15.0, -10.0, -5.0, 5.0, 10.0, 15.0, 20.0, 30.0 })
            for (long into : { 1, n / 2, n - 1 })
            {
                SCOPED_TRACE (testing::Message() << "block " << n << ", step " << step << " BPM " << into << " samples in");
                const long at = (100000 / n) * n + into;
                expectNotesFollowTheMap ({ 120.0, 120.0 + step, at, 0 }, n, 5 * 48000);
            }
}

// A ramp from 120 to 180 BPM over eight seconds: the tempo changes inside every block.
TEST (HostTempoChange, ARampEndsNoNoteEarly)
{
    for (int n : { 32, 128, 512, 1024, 4096 })
        for (auto [from, to] : { std::pair { 120.0, 180.0 }, std::pair { 180.0, 100.0 } })
        {
            SCOPED_TRACE (testing::Message() << "block " << n << ", " << from << " to " << to << " BPM");
            expectNotesFollowTheMap ({ from, to, 0, 8 * 48000 }, n, 10 * 48000);
        }
}

// A real relocation of the host still ends what sounds at the block's first sample and strikes only
// the notes from the new position on, placed at the new tempo, whether or not the tempo changed
// just before the jump or with it.
TEST (HostTempoChange, ARelocationStillEndsWhatSounds)
{
    struct Case
    {
        double bpmBefore;  // the host's tempo from one sample into the block before the jump
        double bpmAfter;   // its tempo from the jump on
        long long target;  // the tick it jumps to
    };
    const Case cases[] { { 120.0, 120.0, 300 }, { 120.0, 150.0, 300 }, { 150.0, 150.0, 300 }, { 90.0, 100.0, 2220 },
                         { 150.0, 120.0, 2220 }, { 120.0, 100.0, 1000 + 1920 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpmBefore << " then " << c.bpmAfter << " BPM, jump to " << c.target);
        constexpr int n = 512;
        Harness h (rate, n);
        ASSERT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));

        // 97 blocks at 120 BPM: tick 993.28, where 60, 67 and the drum note 36 sound.
        const TempoMap before { 120.0, c.bpmBefore, 97 * n + 1, 0 };
        while (h.sample < 98 * n)
        {
            h.head.set (true, before.tickAt ((double) h.sample) / 480.0, before.bpmAt (h.sample));
            h.block (n);
        }

        const long jumpAt = h.sample;
        const double tps = ticksPerSample (c.bpmAfter);
        std::vector<Msg> out;
        while (h.sample < jumpAt + 200 * n)
        {
            h.head.set (true, ((double) c.target + (double) (h.sample - jumpAt) * tps) / 480.0, c.bpmAfter);
            for (auto& m : h.block (n))
                out.push_back (m);
        }

        // Ended at the jump in the order of their ends (36 at 1080; 60 and 67 at 1920, in the order
        // they started), then the song from the target on at the new tempo.
        std::vector<Msg> expected { noteOff (jumpAt, 10, 36), noteOff (jumpAt, 1, 60), noteOff (jumpAt, 2, 67) };
        const auto at = [&] (long long tick) { return jumpAt + (long) std::floor ((double) (tick - c.target) / tps + 1e-6); };
        std::vector<std::pair<long, Msg>> song;
        for (long long base = c.target / loopTicks * loopTicks; at (base) < jumpAt + 200 * n; base += loopTicks)
            for (const auto& part : oneBar)
                for (const auto& note : part.notes)
                {
                    const long long t = base + note[0];
                    if (t < c.target)
                        continue;
                    const long on = at (t), off = at (t + std::max (note[1], 10LL));
                    if (on < jumpAt + 200 * n)
                        song.push_back ({ on, noteOn (on, part.ch, (int) note[2], (int) note[3]) });
                    if (off < jumpAt + 200 * n)
                        song.push_back ({ off, noteOff (off, part.ch, (int) note[2]) });
                }
        // At one sample, note-offs before note-ons (a restarted note ends first).
        std::stable_sort (song.begin(), song.end(), [] (const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && (a.second.status & 0xF0) < (b.second.status & 0xF0));
        });
        for (auto& [sample, m] : song)
            expected.push_back (m);

        EXPECT_EQ (out, expected);
    }
}

namespace
{
// How far the player may place a note from the map when it follows a host's position: a block, plus
// the drift it ignores (2 x tps + 1 ticks of the tempo it plays at), at the map's slowest tempo.
constexpr double fastestReported = 200.0; // above every tempo these maps report
long allowance (int n, double playedBpm, double slowestBpm)
{
    return n + (long) std::ceil ((2.0 * ticksPerSample (playedBpm) + 1.0) / ticksPerSample (slowestBpm));
}

const char* nameOf (Reported how)
{
    return how == Reported::real ? "the real tempo" : how == Reported::pieceStart ? "the piece's start tempo" : "no tempo";
}

void expectNotesFollowThePieces (const PieceMap& map, int n, long total, Reported how, double slowestBpm)
{
    const long slack = allowance (n, fastestReported, slowestBpm);
    expectNotesFollowTheMap (map, n, total, [&] (long s) { return map.reportedAt (s, how); }, slack, slack);
}
} // namespace

// A host whose position ramps while the tempo it reports stays where the ramp started (or that
// reports none): every note is struck once and sounds for its own length at the host's real speed.
TEST (HostTempoChange, APositionThatRampsUnderAFixedReportedTempoLosesNoNote)
{
    const PieceMap ramps[] { { { { 96000, 100, 100 }, { 384000, 100, 160 }, { 96000, 160, 160 } } },
                             { { { 96000, 120, 120 }, { 384000, 120, 126 }, { 96000, 126, 126 } } },
                             { { { 96000, 160, 160 }, { 384000, 160, 100 }, { 96000, 100, 100 } } } };
    for (const auto& map : ramps)
        for (auto how : { Reported::pieceStart, Reported::none })
            for (int n : { 32, 256, 1024, 8192 })
            {
                SCOPED_TRACE (testing::Message() << "ramp from " << map.pieces[1].from << " to " << map.pieces[1].to
                                                 << " BPM reporting " << nameOf (how) << ", block " << n);
                expectNotesFollowThePieces (map, n, 576000, how, 100.0);
            }
}

// A ramp up at 20 BPM a second that turns back down inside a block, for blocks of 32 to 8,192 samples.
TEST (HostTempoChange, ARampThatTurnsInsideABlockLosesNoNote)
{
    for (int n : { 32, 128, 512, 2048, 8192 })
        for (auto how : { Reported::real, Reported::pieceStart })
        {
            SCOPED_TRACE (testing::Message() << "block " << n << " reporting " << nameOf (how));
            const long before = (24000 / n) * n + n / 2 + 7; // the turn falls inside a block
            const PieceMap map { { { before, 120, 120 }, { 48000, 120, 140 }, { 48000, 140, 120 } } };
            expectNotesFollowThePieces (map, n, before + 4 * 48000, how, 120.0);
        }
}

// The tempo changes every thousand samples, several times inside each block.
TEST (HostTempoChange, SeveralChangesInOneBlockLoseNoNote)
{
    PieceMap map;
    const double tempi[] { 100, 150, 130, 170, 90, 140, 110, 160 };
    for (int i = 0; i < 400; ++i)
        map.pieces.push_back ({ 1000, tempi[i % 8], tempi[i % 8] });

    for (int n : { 2048, 4096, 8192 })
        for (auto how : { Reported::real, Reported::pieceStart, Reported::none })
        {
            SCOPED_TRACE (testing::Message() << "block " << n << " reporting " << nameOf (how));
            expectNotesFollowThePieces (map, n, 400000, how, 90.0);
        }
}

// Real relocations, after a ramp whose tempo the host reported or not: what sounds ends at the jump's
// first sample, and only the notes from the new position on are struck, at their exact samples.
TEST (HostTempoChange, RelocationsEndWhatSoundsWhateverTheTempoReported)
{
    struct Case
    {
        const char* what;
        double (*target) (double previousStart, int n); // the tick the host jumps to
    };
    const Case cases[] {
        { "a loop wrap to the song's start", [] (double, int) { return 0.0; } },
        { "a locate backwards to before the previous block", [] (double previous, int) { return previous - 3.0; } },
        { "a locate forward past what a block covers at 400 BPM",
          [] (double previous, int n) { return previous + n * ticksPerSample (400.0) + 3.0; } },
        { "a locate forward by a bar", [] (double previous, int) { return previous + 1920.0; } },
    };

    for (const auto& c : cases)
        for (int n : { 512, 4096 })
            for (auto how : { Reported::real, Reported::pieceStart, Reported::none })
            {
                SCOPED_TRACE (testing::Message() << c.what << ", block " << n << " reporting " << nameOf (how));
                Harness h (rate, n);
                ASSERT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));

                // A ramp from 100 to 160 BPM for about two seconds and a half, then the jump; from there the
                // host runs at 120 BPM, which every way of reporting gives.
                const PieceMap ramp { { { 120000, 100, 160 } } };
                std::map<std::pair<int, int>, int> sounding;
                double previousStart = 0.0;
                while (h.sample < 120000 / n * n)
                {
                    previousStart = ramp.tickAt ((double) h.sample);
                    h.head.set (true, previousStart / 480.0, ramp.reportedAt (h.sample, how));
                    for (auto& m : h.block (n))
                        sounding[{ m.status & 0x0F, m.data1 }] += (m.status & 0xF0) == 0x90 ? 1 : -1;
                }

                const double target = c.target (previousStart, n);
                const long jumpAt = h.sample;
                const double tps = ticksPerSample (120.0);
                std::vector<Msg> out;
                while (h.sample < jumpAt + 100 * 4096)
                {
                    h.head.set (true, (target + (double) (h.sample - jumpAt) * tps) / 480.0,
                                how == Reported::none ? juce::Optional<double>() : juce::Optional<double> (120.0));
                    for (auto& m : h.block (n))
                        out.push_back (m);
                }

                // Everything that sounded ends at the jump, before anything else.
                std::vector<Msg> endedAtJump, expectedEnds;
                for (const auto& [key, count] : sounding)
                    if (count > 0)
                        expectedEnds.push_back (noteOff (jumpAt, key.first + 1, key.second));
                const auto isEnd = [&] (const Msg& m) { return m.sample == jumpAt && (m.status & 0xF0) == 0x80; };
                size_t ends = 0;
                while (ends < out.size() && isEnd (out[ends]))
                    endedAtJump.push_back (out[ends++]);
                const auto byNote = [] (const Msg& a, const Msg& b) { return std::tie (a.status, a.data1) < std::tie (b.status, b.data1); };
                std::sort (endedAtJump.begin(), endedAtJump.end(), byNote);
                EXPECT_FALSE (expectedEnds.empty());
                EXPECT_EQ (endedAtJump, expectedEnds);

                // Then the song from the target on at 120 BPM, note-offs before note-ons at one sample.
                const long until = jumpAt + 100 * 4096 - n;
                const auto at = [&] (double tick) { return jumpAt + (long) std::floor ((tick - target) / tps + 1e-6); };
                std::vector<std::pair<long, Msg>> song;
                for (long long base = (long long) std::floor (target / loopTicks) * loopTicks; at ((double) base) < until; base += loopTicks)
                    for (const auto& part : oneBar)
                        for (const auto& note : part.notes)
                        {
                            const double t = (double) (base + note[0]);
                            if (t < target)
                                continue;
                            const long on = at (t), off = at (t + (double) std::max (note[1], 10LL));
                            if (on < until)
                                song.push_back ({ on, noteOn (on, part.ch, (int) note[2], (int) note[3]) });
                            if (off < until)
                                song.push_back ({ off, noteOff (off, part.ch, (int) note[2]) });
                        }
                std::stable_sort (song.begin(), song.end(), [] (const auto& a, const auto& b) {
                    return a.first < b.first || (a.first == b.first && (a.second.status & 0xF0) < (b.second.status & 0xF0));
                });
                std::vector<Msg> expected, played;
                for (auto& [sample, m] : song)
                    expected.push_back (m);
                for (size_t i = ends; i < out.size(); ++i)
                    if (out[i].sample < until)
                        played.push_back (out[i]);
                EXPECT_EQ (played, expected);
            }
}

// Hosts that ramp either way while they report the tempo the ramp started with, or no tempo at all
// (the song's 120 BPM stands in), and one that runs at 20 BPM without a tempo: from the second
// block on, every note starts and ends within an eighth of a block of the host's tempo map. The
// first block has only the tempo reported to go by.
TEST (HostTempoChange, RampsWithAStaleOrNoTempoStayWithinAnEighthOfABlock)
{
    struct Case
    {
        const char* what;
        PieceMap map;
        Reported how;
    };
    const Case cases[] {
        { "160 to 60 BPM reporting 160", { { { 96000, 160, 160 }, { 384000, 160, 60 }, { 96000, 60, 60 } } }, Reported::pieceStart },
        { "160 to 60 BPM reporting none", { { { 96000, 160, 160 }, { 384000, 160, 60 }, { 96000, 60, 60 } } }, Reported::none },
        { "120 to 40 BPM reporting 120", { { { 96000, 120, 120 }, { 384000, 120, 40 }, { 96000, 40, 40 } } }, Reported::pieceStart },
        { "100 to 160 BPM reporting 100", { { { 96000, 100, 100 }, { 384000, 100, 160 }, { 96000, 160, 160 } } }, Reported::pieceStart },
        { "100 to 160 BPM reporting none", { { { 96000, 100, 100 }, { 384000, 100, 160 }, { 96000, 160, 160 } } }, Reported::none },
        { "20 BPM reporting none", { { { 576000, 20, 20 } } }, Reported::none },
    };
    for (const auto& c : cases)
        for (int n : { 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192 })
        {
            SCOPED_TRACE (testing::Message() << c.what << ", block " << n);
            const long eighth = n / 8;
            expectNotesFollowTheMap (c.map, n, 576000, [&] (long s) { return c.map.reportedAt (s, c.how); }, eighth, eighth, n);
        }
}

// A host that gives its position in whole ticks of its own (1,920 to the quarter note, as one DAW
// does) while it keeps to the tempo it reports is played exactly as one whose position is exact,
// wherever the rounding is within a 16th of the block: 12.5 samples at 120 BPM, 25 at 60.
TEST (HostTempoChange, AHostThatRoundsItsPositionIsPlayedAsExactlyAsOneThatDoesNot)
{
    for (double bpm : { 120.0, 60.0 })
        for (int n : { 256, 512, 1024, 4096, 8192 })
        {
            if (n / 16.0 < 48000.0 * 60.0 / bpm / 1920.0)
                continue;
            SCOPED_TRACE (testing::Message() << bpm << " BPM, block " << n);
            const auto play = [&] (bool rounds) {
                Harness h (rate, n);
                EXPECT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));
                std::vector<Msg> out;
                while (h.sample < 20 * 48000)
                {
                    const double quarters = (double) h.sample * ticksPerSample (bpm) / 480.0;
                    h.head.set (true, rounds ? std::floor (quarters * 1920.0) / 1920.0 : quarters, bpm);
                    for (auto& m : h.block (n))
                        out.push_back (m);
                }
                return out;
            };
            const auto exact = play (false);
            EXPECT_GT (exact.size(), 60u);
            EXPECT_EQ (play (true), exact);
        }
}

namespace
{
// A host that plays blocks of n samples at a constant tempo, reports it and says whether it loops.
// Its timeline is a list of stretches, each from a sample of the run (the first at 0) and a tick: a
// loop wraps to the loop's start at its end, splitting the block there as Ardour does, and a locate
// moves on from another tick.
struct Stretch
{
    long sample;
    double tick;
};

struct HostRun
{
    std::vector<Msg> out;
    std::vector<Stretch> stretches;
};

HostRun loopingHost (double bpm, double loopStart, long loopSamples, int n, long total)
{
    Harness h (rate, 512);
    EXPECT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));
    HostRun run;
    const double tps = ticksPerSample (bpm);
    long into = 0; // samples into the loop
    run.stretches.push_back ({ 0, loopStart });
    while (h.sample < total)
        for (long left = n; left > 0;)
        {
            const long k = std::min (left, loopSamples - into);
            h.head.set (true, (loopStart + (double) into * tps) / 480.0, bpm, true);
            for (auto& m : h.block ((int) k))
                run.out.push_back (m);
            left -= k;
            into += k;
            if (into == loopSamples)
            {
                into = 0;
                run.stretches.push_back ({ h.sample, loopStart });
            }
        }
    return run;
}

HostRun locatingHost (double bpm, int n, long locateAt, double ticksPassedOver, long total)
{
    Harness h (rate, 512);
    EXPECT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));
    HostRun run;
    const double tps = ticksPerSample (bpm);
    run.stretches = { { 0, 0.0 }, { locateAt, (double) locateAt * tps + ticksPassedOver } };
    while (h.sample < total)
    {
        const auto& at = h.sample < locateAt ? run.stretches[0] : run.stretches[1];
        h.head.set (true, (at.tick + (double) (h.sample - at.sample) * tps) / 480.0, bpm);
        for (auto& m : h.block (n))
            run.out.push_back (m);
    }
    return run;
}

// The note-ons each stretch should strike: every note from its tick on, at its exact sample, before
// the next stretch and before `until`.
std::vector<Msg> noteOnsOf (const std::vector<Stretch>& stretches, double bpm, long until)
{
    const double tps = ticksPerSample (bpm);
    std::vector<std::pair<long, Msg>> ons;
    for (size_t i = 0; i < stretches.size(); ++i)
    {
        const auto& s = stretches[i];
        const long end = std::min (until, i + 1 < stretches.size() ? stretches[i + 1].sample : until);
        const double lastTick = s.tick + (double) (end - s.sample) * tps;
        for (double base = std::floor (s.tick / loopTicks) * loopTicks; base < lastTick; base += loopTicks)
            for (const auto& part : oneBar)
                for (const auto& note : part.notes)
                {
                    const double t = base + (double) note[0];
                    const long on = s.sample + (long) std::floor ((t - s.tick) / tps + 1e-6);
                    if (t >= s.tick && on < end)
                        ons.push_back ({ on, noteOn (on, part.ch, (int) note[2], (int) note[3]) });
                }
    }
    std::stable_sort (ons.begin(), ons.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Msg> out;
    for (auto& [sample, m] : ons)
        out.push_back (m);
    return out;
}

// Every stretch starts with nothing sounding from before it: each note-on before a stretch's
// first sample has its note-off at that sample or earlier; no note is struck while it sounds.
void expectEachStretchEndsWhatSounds (const HostRun& run)
{
    std::map<std::pair<int, int>, long> sounding; // since when
    size_t next = 1;
    for (const auto& m : run.out)
    {
        const bool isOn = (m.status & 0xF0) == 0x90;
        while (next < run.stretches.size()
               && (m.sample > run.stretches[next].sample || (m.sample == run.stretches[next].sample && isOn)))
        {
            for (const auto& [key, since] : sounding)
                ADD_FAILURE() << "note " << key.second << " struck at " << since << " still sounds at the wrap at "
                              << run.stretches[next].sample;
            ++next;
        }
        const auto key = std::make_pair (m.status & 0x0F, m.data1);
        if (isOn)
        {
            EXPECT_EQ (sounding.count (key), 0u) << "note " << m.data1 << " struck again at " << m.sample << " while it sounds";
            sounding[key] = m.sample;
        }
        else if ((m.status & 0xF0) == 0x80)
        {
            EXPECT_EQ (sounding.count (key), 1u) << "a note-off without its note at " << m.sample;
            sounding.erase (key);
        }
    }
}
} // namespace

// Every wrap of a host's loop is a relocation, whatever the loop's length against the block: each
// pass ends what sounds and strikes the loop's notes again, at their exact samples, and none from
// outside the loop. A locate forward that the host's speed cannot explain is one too: no burst of
// the notes passed over.
TEST (HostTempoChange, EveryLoopPassAndLocateIsARelocation)
{
    struct Case
    {
        const char* what;
        double bpm;
        int n;
        double loopStart;   // ticks; a locate when loopSamples is 0
        long loopSamples;
        double passedOver;  // ticks a locate skips beyond where the host would be
    };
    const Case cases[] {
        { "one beat at 400 BPM, 8,192 blocks", 400.0, 8192, 480.0, 7200, 0 },
        { "one beat at 400 BPM, blocks of one loop", 400.0, 7200, 480.0, 7200, 0 },
        { "a 16th at 120 BPM, 8,192 blocks", 120.0, 8192, 0.0, 6000, 0 },
        { "a 16th at 120 BPM, 32 blocks", 120.0, 32, 0.0, 6000, 0 },
        { "a bar at 90 BPM, 1,000 blocks", 90.0, 1000, 1920.0, 128000, 0 },
        { "two bars at 120 BPM, 32 blocks", 120.0, 32, 960.0, 192000, 0 },
        { "two bars at 120 BPM, 8,192 blocks", 120.0, 8192, 960.0, 192000, 0 },
        { "a 320-tick locate at 120 BPM, 8,192 blocks", 120.0, 8192, 0.0, 0, 320.0 },
        { "a 320-tick locate at 120 BPM, 1,024 blocks", 120.0, 1024, 0.0, 0, 320.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const long total = c.loopSamples > 0 ? std::max (144000L, 2 * c.loopSamples + 5 * c.n) : 144000L;
        const auto run = c.loopSamples > 0 ? loopingHost (c.bpm, c.loopStart, c.loopSamples, c.n, total)
                                           : locatingHost (c.bpm, c.n, 5 * 8192, c.passedOver, total);
        expectEachStretchEndsWhatSounds (run);
        const long until = total - c.n;
        std::vector<Msg> ons;
        for (const auto& m : onlyNoteOns (run.out))
            if (m.sample < until)
                ons.push_back (m);
        EXPECT_EQ (ons, noteOnsOf (run.stretches, c.bpm, until));
        EXPECT_GE (run.stretches.size(), 2u);
    }
}

// A host at 120 BPM that stands still as it says it plays (for one block now and then, or for many,
// mid-note or right on a bar line where every note starts), jitters by a few samples or plays blocks
// of changing length (zero among them): every note is struck once, and it starts and ends within an
// eighth of its block (and the jitter) of where the host's timeline puts it; nothing ends early. The
// first block that moves after the host stood still cannot be told from another standing one, so
// its notes may come late by that block; the jitter falls on blocks of 32 samples and more, as a
// jitter over a shorter block is a change of speed by far more than the player follows.
TEST (HostTempoChange, AStallingOrJitteryHostPlaysEveryNoteOnce)
{
    struct Case
    {
        const char* what;
        long jitter;      // the host's position strays by up to this many samples either way
        long stallAt;     // the host stands still here (-1: never) ...
        int stallBlocks;  // ... for this many blocks
        int stallEvery;   // and repeats the position of every so many blocks (0: never)
    };
    const Case cases[] {
        { "blocks of changing length", 0, -1, 0, 0 },
        { "jitters by 3 samples", 3, -1, 0, 0 },
        { "stands still for 20 blocks mid-note", 0, 131000, 20, 0 },
        { "stands still for 20 blocks on a bar line", 0, 96000, 20, 0 },
        { "repeats every 5th block's position", 0, -1, 0, 5 },
        { "jitters and stands still", 3, 96000, 20, 7 },
    };
    const double tps = ticksPerSample (120.0);
    const int lengths[] { 512, 0, 37, 1024, 1, 0, 4096, 256, 8192, 77, 2048, 0, 333 };
    const TempoMap map; // 120 throughout
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Harness h (rate, 512);
        ASSERT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));
        std::vector<Msg> out;                    // at samples of the host's timeline
        std::map<long, std::pair<long, bool>> blockAt; // each moving block's first sample: length, after a stand
        long hostSample = 0, stalled = 0;
        bool stood = false;
        int before = 0; // the previous block's length
        for (int b = 0; hostSample < 300000; ++b)
        {
            int n = lengths[b % 13];
            const bool reaching = c.stallAt >= 0 && hostSample < c.stallAt;
            if (reaching)
                n = (int) std::min ((long) n, c.stallAt - hostSample);
            const bool standing = (hostSample == c.stallAt && stalled < c.stallBlocks)
                                  || (c.stallEvery > 0 && b % c.stallEvery == c.stallEvery - 1);
            const bool jitters = b > 0 && c.jitter > 0 && n >= 32 && before >= 32;
            const long jitter = jitters ? (long) (b % (2 * c.jitter + 1)) - c.jitter : 0;
            before = n;
            h.head.set (true, ((double) (hostSample + jitter) * tps) / 480.0, 120.0);
            // The player takes the first block that stands still for one that moves; after that the
            // host is known to stand, so whatever the player sends happens at the host's one place.
            const long at = h.sample;
            const bool known = standing && stood;
            for (auto& m : h.block (n))
                out.push_back ({ known ? hostSample : m.sample - at + hostSample, m.status, m.data1, m.data2 });
            if (standing)
            {
                stalled += hostSample == c.stallAt;
                stood = true;
            }
            else if (n > 0)
            {
                blockAt[hostSample] = { n, stood };
                hostSample += n;
                stood = false;
            }
        }

        // An event at sample s may come an eighth of the block that plays s (and the jitter) either
        // way of it, and that whole block late when the host stood still before it.
        const auto expectNear = [&] (long got, long want, const char* what, int note, size_t i) {
            const auto it = blockAt.upper_bound (want);
            const auto [n, afterStand] = it == blockAt.begin() ? std::pair<long, bool> {} : std::prev (it)->second;
            const long bound = n / 8 + c.jitter + 1;
            EXPECT_GE (got, want - bound) << "note " << note << " #" << i << " " << what << " early";
            EXPECT_LE (got, want + bound + (afterStand ? n : 0)) << "note " << note << " #" << i << " " << what << " late";
        };
        const long until = hostSample - 8192;
        const auto expected = expectedFor (map, until);
        const auto played = playedFrom (out, until);
        EXPECT_EQ (played.size(), expected.size());
        for (const auto& [key, notes] : expected)
        {
            const auto it = played.find (key);
            const size_t struck = it == played.end() ? 0 : it->second.size();
            EXPECT_EQ (struck, notes.size()) << "note " << key.second << " strikes";
            if (struck != notes.size())
                continue;
            for (size_t i = 0; i < notes.size(); ++i)
            {
                const auto& want = notes[i];
                const auto& got = it->second[i];
                expectNear (got.on, want.on, "starts", key.second, i);
                if (want.off < until)
                    expectNear (got.off, want.off, "ends", key.second, i);
            }
        }
    }
}
