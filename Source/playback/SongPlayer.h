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

// Turns the playing song into note-ons and note-offs, block by block, on the audio thread.
// The song repeats endlessly over its length. Ticks are absolute positions on the transport's
// timeline (never wrapped); the loop is applied only when notes are looked up.
//
// Following a host: its position at each block's start is what every host agrees on; the tempo it
// reports is only a hint (inside a ramp, some hosts report the tempo the ramp started with for every
// block while their position moves at the ramp's real speed). The player therefore asks whether the
// host's timeline ran on continuously from one block's start to the next:
//  - The position did not move away from the player's own timeline by more than 2 x tps + 1 ticks
//    and the reported tempo did not change: the block goes on from the player's own timeline (the
//    host's slight drift is ignored).
//  - Otherwise the position is a continuation when it lies where the previous block's start leads
//    at some speed the host may run at: at least its own start (a host that stands still, or runs
//    slower than it says, has not jumped) and at most that start plus the previous block's length
//    at the fastest speed (the reported tempi and the fastest tempo a host may run at), each give or
//    take the drift. The player then takes the host's position over and lets what sounds go on. Its
//    window of notes starts where the previous window ended and ends where this block ends at the
//    reported tempo, so no note is skipped or struck twice: notes the host's position already passed
//    are struck at the block's first sample, and notes are placed from the host's position.
//  - Anything else is a relocation (a loop wrap, a locate backwards before the previous block's
//    start, a move forward by more than the block could cover at any speed): everything sounding ends
//    at the block's first sample and only notes from the new position on are struck.
// Limits: when the reported tempo is wrong, a note starts and ends up to one block from where the
// host's real tempo puts it (later when the host runs faster than it says, earlier when slower), and
// further by up to the ignored drift of 2 x tps + 1 ticks; its length is kept as well as that. A
// locate forward by less than one block at the fastest speed, or backwards to between the previous
// block's start and its end, cannot be told from a change of speed and is played as one (the notes
// passed over are struck at the first sample). Without a range of speeds (the own transport), only
// the reported tempi count, so any other move is a relocation.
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
    static constexpr double fastestSongTempo = 400.0; // BPM
    // Tolerance, in samples, for ticks that ticks-per-sample cannot represent exactly.
    static constexpr double sampleSliver = 1e-4;

    SoundingNotes active;       // sounding notes, taken out by end; equal ends in the order started
    bool primed = false;        // the previous block's end is known
    double lastEnd = 0.0;       // end tick of the previous block

    // The song that plays.
    const Song& song() const noexcept { return playing; }

    // Plays `next` from the next step on and hands the song it replaces back in `next`. A different song
    // (or one never read) ends every sounding note at the next step; the same song again plays on.
    void takeSong (Song& next) noexcept
    {
        std::swap (next, playing);
        if (playing.hash == 0 || playing.hash != next.hash)
            reset = true;
    }

    // How fast a transport may run, in ticks per sample, besides the tempi it reports.
    struct Speeds
    {
        double slowest = std::numeric_limits<double>::infinity();
        double fastest = 0.0;
    };

    // Only the reported tempi: a timeline that runs exactly as it says (the own transport).
    static constexpr Speeds reportedOnly() noexcept { return {}; }

    // A host's: standing still up to the fastest tempo a song may have, at this sample rate.
    static Speeds hostSpeeds (double sampleRate) noexcept;

    // Plays one block of n samples starting at tick `start`, `tps` ticks per sample; `speeds` says how
    // fast the transport may really run (see the class comment).
    template <typename Emit>
    void step (double start, int n, double tps, Emit&& emit, Speeds speeds = reportedOnly())
    {
        if (! std::isfinite (start) || ! (tps > 0.0) || ! std::isfinite (tps) || n < 0)
            return;

        const auto placed = place (start, tps, speeds);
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

        if (playing.len >= 1 && ! playing.notes.empty() && windowStart < windowEnd)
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

    Placement place (double start, double tps, Speeds speeds) const noexcept
    {
        if (! primed)
            return { start, true };

        // The host's slight drift is ignored: the block goes on from the previous end (a difference
        // that is not a number counts as none).
        const bool drifts = ! (std::abs (start - lastEnd) > 2.0 * tps + 1.0);
        if (drifts && tps == previous.tps)
            return { lastEnd, false };

        // The host's timeline ran on, at a speed of its own: the player takes its position over and
        // sounding notes go on.
        if (continuesFromPrevious (start, tps, speeds))
            return { start, false };

        if (drifts)
            return { lastEnd, false };

        return { start, true };
    }

    // Whether the host's position is where the previous block's start leads at some speed the host
    // may run at, between the slowest and the fastest of its reported tempi and the given speeds,
    // give or take the drift that is ignored anyway.
    bool continuesFromPrevious (double start, double tps, Speeds speeds) const noexcept
    {
        const double slowest = std::min ({ speeds.slowest, tps, previous.tps });
        const double fastest = std::max ({ speeds.fastest, tps, previous.tps });
        const double drift = 2.0 * std::max (tps, previous.tps) + 1.0;
        return start >= previous.start + previous.n * slowest - drift && start <= previous.start + previous.n * fastest + drift;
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

    // The previous block as the host gave it.
    struct Previous
    {
        double start = 0.0;
        double tps = 0.0;
        int n = 0;
    };

    Song playing;
    bool reset = false;    // end every sounding note at the next step
    Previous previous;
    double playedTo = 0.0; // every note that starts before this tick has been played
};

} // namespace qm
