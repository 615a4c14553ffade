#pragma once

#include "SoundingNotes.h"
#include "song/Song.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qm
{

// Turns the playing song into note-ons and note-offs, block by block, on the audio thread.
// The song repeats endlessly over its length. Ticks are absolute positions on the transport's
// timeline (never wrapped); the loop is applied only when notes are looked up. The player keeps
// its own continuous timeline, so small disagreements of the host's position are ignored, while a
// real jump ends what sounds and plays on from the new place. A tempo change of the host inside a
// block is no jump, although the host's position then leaves the player's timeline (which runs at
// the tempo each block starts with): the player takes the host's position over, plays on from where
// its last window ended, so that no note is skipped or struck twice, and lets what sounds go on.
//
// Notes leave through an emitter, a callable of (sample position, on, channel, note, velocity).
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
    // Tolerance, in samples, for ticks that ticks-per-sample cannot represent exactly.
    static constexpr double sampleSliver = 1e-4;

    Song song;
    SoundingNotes active;       // sounding notes, taken out by end; equal ends in the order started
    bool primed = false;        // the previous block's end is known
    bool reset = false;         // end every sounding note at the next step
    double lastEnd = 0.0;       // end tick of the previous block

    // Plays one block of n samples starting at tick `start`, `tps` ticks per sample.
    template <typename Emit>
    void step (double start, int n, double tps, Emit&& emit)
    {
        if (! std::isfinite (start) || ! (tps > 0.0) || ! std::isfinite (tps) || n < 0)
            return;

        const auto placed = place (start, tps);
        if (placed.jump || reset)
            endAllAt (0, emit);

        // The block's window, moved back by a sliver of a sample so that a tick which falls on a
        // block boundary, give or take the rounding of tps, always belongs to the later block. A
        // block that goes on from the previous one starts exactly where that one's window ended,
        // even when the tempo (and so the sliver) changed between them.
        const Block block { placed.from, n, tps };
        const double end = placed.from + n * tps;
        const double sliver = sampleSliver * tps;
        const double windowStart = placed.jump ? placed.from - sliver : playedTo;
        const double windowEnd = end - sliver;

        primed = true;
        reset = false;
        lastEnd = end;
        playedTo = placed.jump ? windowEnd : std::max (playedTo, windowEnd);
        previous = { start, tps, n };

        if (song.len >= 1 && ! song.notes.empty() && windowStart < windowEnd)
            playPasses (block, windowStart, windowEnd, emit);

        // Notes that end within the block; later ends sound on into the next block.
        endUntil (windowEnd, block, emit);
    }

    // Ends every sounding note at sample 0, in list order, and forgets the timeline.
    template <typename Emit>
    void allNotesOff (Emit&& emit)
    {
        endAllAt (0, emit);
        primed = false;
    }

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

    // Where a block starts on the player's timeline, and whether it is a jump.
    struct Placement
    {
        double from;
        bool jump;
    };

    Placement place (double start, double tps) const noexcept
    {
        if (! primed)
            return { start, true };

        // The host changed its tempo inside the previous block: its timeline left the player's,
        // which ran at the tempo that block started with. That is no jump: the player takes the
        // host's position over and sounding notes go on.
        if (followsTempoChange (start, tps))
            return { start, false };

        // The host's slight drift is ignored: the block goes on from the previous end (a difference
        // that is not a number counts as none).
        if (! (std::abs (start - lastEnd) > 2.0 * tps + 1.0))
            return { lastEnd, false };

        return { start, true };
    }

    // Whether the host's position is where its previous one leads when its tempo moved, anywhere
    // inside the previous block, from that block's tempo to this one's (a step or a ramp): its
    // advance then lies between the previous block's length at the slower and at the faster tempo,
    // give or take the drift that is ignored anyway.
    bool followsTempoChange (double start, double tps) const noexcept
    {
        if (tps == previous.tps)
            return false;

        const double slow = previous.start + previous.n * std::min (tps, previous.tps);
        const double fast = previous.start + previous.n * std::max (tps, previous.tps);
        const double drift = 2.0 * std::max (tps, previous.tps) + 1.0;
        return start >= slow - drift && start <= fast + drift;
    }

    template <typename Emit>
    void playPasses (const Block& block, double from, double end, Emit&& emit)
    {
        const auto caps = capsFor (block.n);
        const double L = (double) song.len;
        double base = std::floor (std::max (from, 0.0) / L) * L;
        int starts = 0, seen = 0;

        for (int pass = 0; end > base && pass < caps.passes; ++pass)
        {
            const double ws = std::max (base, from);
            const double we = std::min (base + L, end);

            if (ws < we)
            {
                const double first = ws - base;
                auto it = first <= 0.0 ? song.notes.begin()
                                       : std::lower_bound (song.notes.begin(), song.notes.end(), first,
                                                           [] (const Note& note, double tick) { return (double) note.tick < tick; });

                for (; it != song.notes.end(); ++it)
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
        if (note.part < 0 || note.part > 15 || song.muted[(size_t) note.part])
            return false;

        const int ch = song.ch[(size_t) note.part];
        if (ch < 1 || ch > 16 || note.note < 0 || note.note > 127)
            return false;

        endUntil (t, block, emit);

        const int p = block.posOf (t);
        if (active.contains (ch, note.note))
        {
            active.remove (ch, note.note);
            emit (p, false, ch, note.note, 0);
        }

        emit (p, true, ch, note.note, std::clamp (note.vel, 1, 127));
        active.add (t + (double) (note.dur < 11 ? shortestLength : note.dur), ch, note.note);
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

    // The previous block as the host gave it.
    struct Previous
    {
        double start = 0.0;
        double tps = 0.0;
        int n = 0;
    };

    Previous previous;
    double playedTo = 0.0; // every note that starts before this tick has been played
};

} // namespace qm
