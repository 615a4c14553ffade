#pragma once

#include "song/Song.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qm
{

// Turns the playing song into note-ons and note-offs, block by block, on the audio thread.
// The song repeats endlessly over its length. Ticks are absolute positions on the transport's
// timeline (never wrapped); the loop is applied only when notes are looked up. The player keeps
// its own continuous timeline, so small disagreements of the host's position are ignored, while a
// real jump ends what sounds and plays on from the new place.
//
// Notes leave through an emitter, a callable of (sample position, on, channel, note, velocity).
class SongPlayer
{
public:
    struct Active
    {
        double end = 0.0;       // absolute tick at which the note ends
        std::int32_t ch = 0;    // 1..16
        std::int32_t note = 0;  // 0..127
    };

    // At most one entry per channel and note can sound, so the list never needs more room.
    static constexpr std::size_t maxSounding = 16 * 128;
    // Bounds on one block's work, whatever the song: note starts, notes looked at, loop passes.
    static constexpr int maxStartsPerBlock = 8192;
    static constexpr int maxNotesSeenPerBlock = 8 * 8192;
    static constexpr int maxPassesPerBlock = 8192;
    static constexpr std::int64_t shortestLength = 10;
    // Tolerance, in samples, for ticks that ticks-per-sample cannot represent exactly.
    static constexpr double sampleSliver = 1e-4;

    Song song;
    std::vector<Active> active; // sounding notes, sorted by end; equal ends in the order inserted
    bool primed = false;        // the previous block's end is known
    bool reset = false;         // end every sounding note at the next step
    double lastEnd = 0.0;       // end tick of the previous block

    SongPlayer();

    // Plays one block of n samples starting at tick `start`, `tps` ticks per sample.
    template <typename Emit>
    void step (double start, int n, double tps, Emit&& emit)
    {
        if (! std::isfinite (start) || ! (tps > 0.0) || ! std::isfinite (tps) || n < 0)
            return;

        Block block { 0.0, n, tps };
        const bool jump = ! primed || std::abs (start - lastEnd) > 2.0 * tps + 1.0;
        block.from = jump ? start : lastEnd;

        if (jump || reset)
            endAllAt (0, emit);

        const double end = block.from + n * tps;
        primed = true;
        reset = false;
        lastEnd = end;

        // The block's window, moved back by a sliver of a sample so that a tick which falls on a
        // block boundary, give or take the rounding of tps, always belongs to the later block.
        const double sliver = sampleSliver * tps;
        if (song.len >= 1 && ! song.notes.empty())
            playPasses (block, block.from - sliver, end - sliver, emit);

        // Notes that end within the block; later ends sound on into the next block.
        endUntil (end - sliver, block, emit);
        compact();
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

    template <typename Emit>
    void playPasses (const Block& block, double from, double end, Emit&& emit)
    {
        const double L = (double) song.len;
        double base = std::floor (std::max (from, 0.0) / L) * L;
        int starts = 0, seen = 0;

        for (int pass = 0; end > base && pass < maxPassesPerBlock; ++pass)
        {
            const double ws = std::max (base, from);
            const double we = std::min (base + L, end);

            if (ws < we)
            {
                const double first = ws - base;
                auto it = std::lower_bound (song.notes.begin(), song.notes.end(), first,
                                            [] (const Note& note, double tick) { return (double) note.tick < tick; });

                for (; it != song.notes.end(); ++it)
                {
                    const double t = (double) it->tick + base;
                    if (! (t < we))
                        break;
                    if (++seen > maxNotesSeenPerBlock || starts >= maxStartsPerBlock)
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
        if (isSounding (ch, note.note))
        {
            endOne (ch, note.note);
            emit (p, false, ch, note.note, 0);
        }

        emit (p, true, ch, note.note, std::clamp (note.vel, 1, 127));
        insert ({ t + (double) (note.dur < 11 ? shortestLength : note.dur), ch, note.note });
        return true;
    }

    // Ends the notes at the front of the list whose end is at or before `tick`.
    template <typename Emit>
    void endUntil (double tick, const Block& block, Emit&& emit)
    {
        while (head < active.size() && active[head].end <= tick)
        {
            const auto& a = active[head++];
            if (a.ch != 0)
            {
                markSilent (a.ch, a.note);
                emit (block.posOf (a.end), false, (int) a.ch, (int) a.note, 0);
            }
        }
    }

    template <typename Emit>
    void endAllAt (int pos, Emit&& emit)
    {
        for (std::size_t i = head; i < active.size(); ++i)
            if (active[i].ch != 0)
            {
                markSilent (active[i].ch, active[i].note);
                emit (pos, false, (int) active[i].ch, (int) active[i].note, 0);
            }

        active.clear();
        head = 0;
        dead = 0;
    }

    bool isSounding (int ch, int note) const noexcept { return sounding[ch - 1][note]; }
    void markSilent (int ch, int note) noexcept { sounding[ch - 1][note] = false; }

    void endOne (int ch, int note) noexcept;  // takes a sounding note out of the list, silently
    void insert (const Active& entry) noexcept;
    void compact() noexcept;                  // drops ended entries from the list's storage

    // While a step runs, entries before `head` have ended and entries with channel 0 were ended
    // early; compact() removes both, so between steps `active` holds exactly the sounding notes.
    std::size_t head = 0;
    std::size_t dead = 0;
    bool sounding[16][128] = {};
    double soundingEnd[16][128] = {};
};

} // namespace qm
