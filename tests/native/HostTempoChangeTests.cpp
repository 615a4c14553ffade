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
#include <map>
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

    // The sample at which the host's position reaches `tick`: the last one not past it.
    long sampleOf (double tick) const
    {
        long lo = 0, hi = 1;
        while (tickAt ((double) hi) <= tick)
            hi *= 2;
        while (hi - lo > 1)
        {
            const long mid = (lo + hi) / 2;
            (tickAt ((double) mid) <= tick + 1e-9 ? lo : hi) = mid;
        }
        return lo;
    }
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
Timeline expectedFor (const TempoMap& map, long until)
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

// Follows the host block by block for `total` samples and compares the notes with the tempo map.
void expectNotesFollowTheMap (const TempoMap& map, int n, long total)
{
    Harness h (rate, std::max (n, 512));
    ASSERT_TRUE (h.processor.setSongJson (songJson (loopTicks, 120.0, oneBar)));

    std::vector<Msg> out;
    while (h.sample < total)
    {
        h.head.set (true, map.tickAt ((double) h.sample) / 480.0, map.bpmAt (h.sample));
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
            EXPECT_LE (std::abs (got.on - want.on), n) << "start of note " << key.second << " #" << i;
            if (want.off < until)
            {
                EXPECT_GE (got.off, want.off - n) << "note " << key.second << " #" << i << " ends early";
                EXPECT_LE (got.off, want.off + n) << "note " << key.second << " #" << i << " ends late";
            }
        }
    }
    EXPECT_EQ (played.size(), expected.size());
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
