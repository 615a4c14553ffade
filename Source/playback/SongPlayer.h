#pragma once

#include "BlockShare.h"
#include "SoundingNotes.h"
#include "song/MidiRanges.h"
#include "song/Song.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qm
{

// Turns the playing song into note-ons and note-offs, block by block, on the audio thread. The song
// repeats endlessly over its length. Ticks are absolute positions on the transport's timeline (never
// wrapped); the loop is applied only when notes are looked up. Notes leave through an emitter, a
// callable of (sample position, on, channel, note, velocity).
//
// The own transport runs exactly at its tempo: a block goes on from the previous one's end when the
// position lies within 2 x tps + 1 ticks of it or where the reported tempi lead; else it is a jump.
//
// A host's position at each block's start is what every host agrees on; the tempo it reports is a
// hint (inside a ramp some report the ramp's start tempo throughout). So for a host:
//  - A relocation ends what sounds at sample 0 and strikes only notes from the new position on. It
//    is a move back before the previous block's start (less 2 x tps + 1 ticks); a move forward by
//    more than the previous block covers at twice the host's speed (before that speed is measured:
//    at the fastest song tempo); or a return to where the host last relocated to, once the player
//    has played past it, when the host says it loops or relocated while playing (a loop pass no
//    longer than a block, split at the loop's end).
//  - Anything else goes on: nothing sounding ends, and no note is struck twice or skipped. The
//    block is placed from the host's position (from the player's own end when the two differ by
//    less than 2 x tps + 1 ticks and the reported tempo holds) and ends where the host will be at
//    its speed: the reported tempo while the host's last move agrees with it to within a 32nd of
//    that block, else the speed of that move. While the reported tempo holds and the two differ
//    by no more than a 16th of the block, the block goes on from the player's own end at that
//    tempo, so a host that rounds its position is played as exactly as one that does not. A host
//    standing still plays nothing new.
// Bound: after the first block of a start or relocation, which has only the reported tempo (the
// song's when the host gives none), every note starts and ends within an eighth of a block of the
// host's tempo map while its speed changes by a few percent a block at most (any ramp a song
// plays), whatever tempo it reports. Limits: a locate forward within twice the host's speed, or
// back to the previous block's start, is heard as a change of speed (the notes passed over are
// struck at sample 0); a host that stands still right where it relocated to while playing is
// heard as a loop one block long; a jump in speed beyond twice is a relocation; the first block
// that moves after the host stood still looks like one more standing block, so its notes come late
// by up to that block; a jitter of the host's position is a change of speed over the block before
// it, so it keeps within the bound only on blocks some 16 times as long as the jitter.
class SongPlayer
{
public:
    using Active = SoundingNotes::Note;

    // At most one entry per channel and note can sound, so the list never needs more room.
    static constexpr std::size_t maxSounding = SoundingNotes::maxNotes;

    // Bounds on one block's work, whatever the song: note starts, notes looked at and loop passes.
    // Each is an allowance for any block plus a share per sample, up to these ceilings, so that the
    // worst block costs in proportion to its length (and to its real-time budget).
    static constexpr int maxStartsPerBlock = 8192;
    static constexpr int maxNotesSeenPerBlock = 8 * 8192;
    static constexpr int maxPassesPerBlock = 8192;
    struct Caps
    {
        int starts;
        int seen;
        int passes;
    };
    static Caps capsFor (int n) noexcept;

    static constexpr std::int64_t shortestLength = 10;
    // The tempi a song may have, in BPM; a host may run at any.
    static constexpr double slowestSongTempo = 20.0;
    static constexpr double fastestSongTempo = 400.0;
    static constexpr bool isSongTempo (double bpm) noexcept { return bpm >= slowestSongTempo && bpm <= fastestSongTempo; }
    // Tolerance, in samples, for ticks that ticks-per-sample cannot represent exactly.
    static constexpr double sampleSliver = 1e-4;

    // The song that plays.
    const Song& song() const noexcept { return playing; }

    // The song notes now sounding.
    const SoundingNotes& sounding() const noexcept { return active; }

    // Plays `next` from the next step on and hands the song it replaces back in `next`. A different song
    // (or one never read) ends every sounding note at the next step; the same song again plays on.
    void takeSong (Song& next) noexcept
    {
        std::swap (next, playing);
        if (playing.hash == 0 || playing.hash != next.hash)
            reset = true;
    }

    // Whose timeline the positions come from (see the class comment).
    struct Timeline
    {
        bool host = false;     // a host's, else the own transport's
        double fastest = 0.0;  // ticks per sample a host may run at before its speed is measured
        bool loops = false;    // the host says it loops
    };

    static constexpr Timeline ownTimeline() noexcept { return {}; }

    // A host's, which may run as fast as the fastest song tempo at this sample rate.
    static Timeline hostTimeline (double sampleRate, bool loops) noexcept;

    // Plays one block of n samples starting at tick `start`, `tps` ticks per sample by the tempo
    // reported, on the given timeline.
    template <typename Emit>
    void step (double start, int n, double tps, Emit&& emit, Timeline timeline = ownTimeline())
    {
        if (! std::isfinite (start) || ! (tps > 0.0) || ! std::isfinite (tps) || n < 0)
            return;

        const auto placed = timeline.host ? placeOnHost (start, n, tps, timeline) : placeOnOwn (start, n, tps);
        if (placed.jump || reset)
            endAllAt (0, emit);

        // The block's window, moved back by a sliver of a sample so that a tick which falls on a
        // block boundary, give or take the rounding of tps, always belongs to the later block. A
        // block that goes on from the previous one starts exactly where that one's window ended,
        // even when the speed (and so the sliver) changed between them.
        const double span = placed.end - placed.from;
        const Block block { placed.from, n, n > 0 && span > 0.0 ? span / n : tps };
        const double sliver = sampleSliver * block.tps;
        const double windowStart = placed.jump ? placed.from - sliver : playedTo;
        const double windowEnd = placed.end - sliver;

        if (placed.jump)
        {
            relocatedTo = start;
            relocatedWhilePlaying = primed;
        }
        primed = true;
        reset = false;
        lastEnd = placed.end;
        playedTo = placed.jump ? windowEnd : std::max (playedTo, windowEnd);
        previous = { start, tps, placed.speed, n };

        if (playing.len >= 1 && ! playing.notes.empty() && windowStart < windowEnd)
            playPasses (block, windowStart, windowEnd, emit);

        // Notes that end within the block; later ends sound on into the next block.
        endUntil (windowEnd, block, emit);
    }

    // Ends every sounding note at sample 0, in list order, and forgets the timeline and the host's
    // speed.
    template <typename Emit>
    void allNotesOff (Emit&& emit)
    {
        endAllAt (0, emit);
        primed = false;
        measured = 0.0;
    }

    // Before the audio thread plays: writes every page the list of sounding notes may write (see
    // qm::touchPages).
    void touchPages() noexcept { active.touchPages(); }

    // Where the next block starts when the player runs on its own timeline.
    double continuation() const noexcept { return primed ? lastEnd : 0.0; }

private:
    struct Block
    {
        double from;
        int n;
        double tps;

        int posOf (double tick) const noexcept
        {
            const double p = std::floor ((tick - from) / tps + sampleSliver);
            const int last = n >= 2 ? n - 1 : 0;
            if (! (p > 0.0))
                return 0;
            return p >= (double) last ? last : (int) p;
        }
    };

    // Where a block starts and ends on the player's timeline, the speed it was placed at and
    // whether it is a jump.
    struct Placement
    {
        double from;
        double end;
        double speed;
        bool jump;
    };

    static Placement jumpTo (double start, int n, double tps) noexcept { return { start, start + n * tps, tps, true }; }

    // The drift that is ignored, in ticks.
    double driftAllowed (double tps) const noexcept { return 2.0 * std::max (tps, previous.tps) + 1.0; }

    // Whether the position lies where the previous block's start leads at a speed between the two
    // reported tempi, give or take `slack` ticks.
    bool agreesWithReported (double start, double tps, double slack) const noexcept
    {
        return start >= previous.start + previous.n * std::min (tps, previous.tps) - slack
            && start <= previous.start + previous.n * std::max (tps, previous.tps) + slack;
    }

    // The own transport: a difference that is not a number counts as none.
    Placement placeOnOwn (double start, int n, double tps) const noexcept
    {
        if (! primed)
            return jumpTo (start, n, tps);

        const bool drifts = ! (std::abs (start - lastEnd) > driftAllowed (tps));
        double from = start;
        if (drifts && tps == previous.tps)
            from = lastEnd;
        else if (! agreesWithReported (start, tps, driftAllowed (tps)))
        {
            if (! drifts)
                return jumpTo (start, n, tps);
            from = lastEnd;
        }
        return { from, from + n * tps, tps, false };
    }

    Placement placeOnHost (double start, int n, double tps, Timeline timeline) noexcept
    {
        if (! primed)
            return jumpTo (start, n, tps);

        const double drift = driftAllowed (tps);
        const double moved = start - previous.start;
        const double halfSample = 0.5 * std::max (tps, previous.speed);
        const double fastest = measured > 0.0 ? 2.0 * std::max ({ measured, tps, previous.tps })
                                              : std::max ({ timeline.fastest, tps, previous.tps });
        const bool back = moved < -drift;
        const bool ahead = moved > previous.n * fastest + drift;
        const bool returned = (timeline.loops || relocatedWhilePlaying) && std::abs (start - relocatedTo) <= halfSample
                              && playedTo > start + halfSample;
        if (back || ahead || returned)
            return jumpTo (start, n, tps);

        double speed = tps;
        if (previous.n == 0)
            speed = tps == previous.tps ? previous.speed : tps;
        else if (! agreesWithReported (start, tps, std::max (previous.n / 32.0, 0.5) * std::max (tps, previous.tps)))
            speed = std::max (moved, 0.0) / previous.n;
        if (previous.n > 0 && moved > 0.0)
            measured = moved / previous.n;

        // While the host keeps to the tempo it reports, the rounding of its position (some hosts give
        // it in whole ticks of their own) is not followed: the block goes on from the player's own
        // end at that tempo as long as the two lie within a 16th of the block.
        const bool steady = speed == tps && previous.speed == previous.tps && tps == previous.tps;
        const double gap = std::abs (start - lastEnd);
        if (steady && gap <= std::min (drift, n / 16.0 * tps))
            return { lastEnd, lastEnd + n * tps, tps, false };
        const double from = steady && gap <= drift ? lastEnd : start;
        return { from, start + n * speed, speed, false };
    }

    template <typename Emit>
    void playPasses (const Block& block, double from, double end, Emit&& emit)
    {
        const auto caps = capsFor (block.n);
        const double L = (double) playing.len;
        double base = std::floor (std::max (from, 0.0) / L) * L;
        int starts = 0, seen = 0;

        for (int pass = 0; end > base && pass < caps.passes; ++pass)
        {
            const double ws = std::max (base, from);
            const double we = std::min (base + L, end);

            if (ws < we)
            {
                const double first = ws - base;
                auto it = first <= 0.0 ? playing.notes.begin()
                                       : std::lower_bound (playing.notes.begin(), playing.notes.end(), first,
                                                           [] (const Note& note, double tick) { return (double) note.tick < tick; });

                for (; it != playing.notes.end(); ++it)
                {
                    const double t = (double) it->tick + base;
                    if (! (t < we))
                        break;
                    if (++seen > caps.seen || starts >= caps.starts)
                        return;
                    if (startNote (*it, t, block, emit))
                        ++starts;
                }
            }

            const double next = base + L;
            if (! (next > base)) // the position no longer advances at this magnitude
                return;
            base = next;
        }
    }

    template <typename Emit>
    bool startNote (const Note& note, double t, const Block& block, Emit&& emit)
    {
        if (note.part < 0 || note.part >= maxParts || playing.muted[(size_t) note.part])
            return false;

        const int ch = playing.ch[(size_t) note.part];
        if (! isMidiChannel (ch) || ! isMidiNote (note.note))
            return false;

        endUntil (t, block, emit);

        const int p = block.posOf (t);
        if (active.contains (ch, note.note))
        {
            active.remove (ch, note.note);
            emit (p, false, ch, note.note, 0);
        }

        emit (p, true, ch, note.note, noteOnVelocity (note.vel));
        active.add (t + (double) std::max (note.dur, shortestLength), ch, note.note);
        return true;
    }

    // Ends the sounding notes whose end is at or before `tick`, earliest first.
    template <typename Emit>
    void endUntil (double tick, const Block& block, Emit&& emit)
    {
        while (! active.empty() && active.earliest().end <= tick)
        {
            const auto ended = active.takeEarliest();
            emit (block.posOf (ended.end), false, (int) ended.ch, (int) ended.note, 0);
        }
    }

    template <typename Emit>
    void endAllAt (int pos, Emit&& emit)
    {
        active.takeAll ([&] (const Active& ended) { emit (pos, false, (int) ended.ch, (int) ended.note, 0); });
    }

    // The previous block as the transport gave it, and the speed it was placed at.
    struct Previous
    {
        double start = 0.0;
        double tps = 0.0;
        double speed = 0.0;
        int n = 0;
    };

    Song playing;
    SoundingNotes active;              // taken out by end; equal ends in the order started
    bool primed = false;               // the previous block's end is known
    bool reset = false;                // end every sounding note at the next step
    double lastEnd = 0.0;              // end tick of the previous block
    Previous previous;
    double playedTo = 0.0;             // every note that starts before this tick has been played
    double measured = 0.0;             // the host's speed over its last block that moved; 0 until then
    double relocatedTo = 0.0;          // where the last jump went
    bool relocatedWhilePlaying = false; // that jump came while playing, not at a start
};

} // namespace qm
