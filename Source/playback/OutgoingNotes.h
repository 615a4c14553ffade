#pragma once

#include "song/MidiRanges.h"
#include "util/TouchPages.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qm
{

// Decides which note messages of a block leave, for the host's MIDI or for the built-in sounds, so
// that a block never holds more messages than its receiver takes, and so that whatever must give is
// a note-on: the note-off of every note that went out, and the controllers a stop sends, always find
// room, in this block or in any later one.
//
// It counts, per channel and note, the notes the receiver holds, as the receiver plays the messages:
// by sample position, and at one position in the order written. The block writes them source by
// source (the song, the page's notes, the host's keys), each in time order but not in time order with
// one another: a host key released at sample 0 of a block whose song strikes the same note at sample
// 4 is written after that note-on, yet heard before it, and the note still sounds afterwards. So the
// ledger keeps each note's messages of the block in position order and asks, for every new message,
// what the receiver would hold at the block's end with it. The messages of a note at one position
// are kept as one step (what they do to the count, taken together), so a message that comes out of
// order passes at most one step per position the note has later in the block, however many messages
// a crowded block puts there.
//
// A block's room is its limit of messages; it keeps room for the note-off of every note the receiver
// holds and for the reserved controllers. A note-off that ends a held note always leaves. Any other
// message (a note-on, or a note-off that ends nothing the receiver holds at the block's end) leaves
// only while that room stays whole and the block's share, which follows the block's length, is not
// used up. Audio thread only, but for touchPages, which runs before it plays; nothing here
// allocates.
class OutgoingNotes
{
public:
    struct Room
    {
        int limit = 0;      // the most messages the block may hold
        int share = 0;      // how many of them note-ons and stray note-offs may take
        int reserved = 0;   // kept for controllers the block may still send (a stop's)
    };

    // The most note messages one block may hold; a larger limit is cut to it.
    static constexpr int maxMessages = 8192;

    OutgoingNotes() : steps ((size_t) maxMessages), touched ((size_t) maxMessages) {}

    // A new block (or a new receiver): nothing written yet; what the last block left held is where
    // this one starts.
    void open (Room room) noexcept
    {
        for (int i = 0; i < numTouched; ++i)
        {
            auto& key = keys[touched[(size_t) i]];
            key.atStart = heldAtEnd (key);
            key.first = key.last = none;
        }
        numTouched = 0;
        used = 0;

        current = room;
        current.limit = std::min (room.limit, maxMessages);
        written = 0;
    }

    // Whether a note message at sample position `pos` may leave; counts it when it does. Channels
    // are taken as 1..16 and notes as 0..127, as the message carries them.
    bool admit (int pos, bool on, int ch, int note) noexcept
    {
        const int k = keyIndex (ch, note);
        auto& key = keys[k];
        const Step message = played (on);

        // It goes after every message of this note at or before its position.
        int before = key.last;
        while (before != none && steps[(size_t) before].pos > pos)
            before = steps[(size_t) before].prev;
        const int after = before == none ? key.first : steps[(size_t) before].next;

        int held = message.play (heldAfter (key, before));
        for (int m = after; m != none; m = steps[(size_t) m].next)
            held = steps[(size_t) m].play (held);
        const int change = held - heldAtEnd (key);

        const bool endsAHeldNote = ! on && change < 0;
        const bool roomStaysWhole = written + 1 + sounding + change + current.reserved <= current.limit;
        if (! endsAHeldNote && (written >= current.share || ! roomStaysWhole))
            return false;

        if (before != none && steps[(size_t) before].pos == pos)
        {
            steps[(size_t) before].then (message);
            recount (before, heldAfter (key, steps[(size_t) before].prev));
        }
        else
        {
            const int m = used++;
            steps[(size_t) m] = message;
            steps[(size_t) m].pos = pos;
            steps[(size_t) m].prev = before;
            steps[(size_t) m].next = after;
            if (before == none)
            {
                if (key.first == none)
                    touched[(size_t) numTouched++] = (std::int16_t) k;
                key.first = m;
            }
            else
            {
                steps[(size_t) before].next = m;
            }
            if (after == none)
                key.last = m;
            else
                steps[(size_t) after].prev = m;
            recount (m, heldAfter (key, before));
        }

        sounding += change;
        ++written;
        return true;
    }

    // Controller 123 on a channel, at the block's first sample after every message already written
    // there: it ends every note the channel holds, and messages at later positions play on from
    // nothing. It uses the reserved room.
    void admitAllNotesOff (int ch) noexcept
    {
        for (int note = 0; note < 128; ++note)
        {
            auto& key = keys[keyIndex (ch, note)];
            const int before = heldAtEnd (key);

            while (key.first != none && steps[(size_t) key.first].pos <= 0)
                key.first = steps[(size_t) key.first].next;
            if (key.first == none)
                key.last = none;
            else
                steps[(size_t) key.first].prev = none;

            key.atStart = 0;
            recount (key.first, 0);
            sounding += heldAtEnd (key) - before;
        }
        ++written;
        current.reserved = std::max (current.reserved - 1, 0);
    }

    // The receiver let every note go (the built-in sounds were released).
    void forgetAll() noexcept
    {
        for (auto& key : keys)
            key = {};
        numTouched = 0;
        used = 0;
        sounding = 0;
    }

    // Notes the receiver holds at the end of what was written so far.
    int soundingNotes() const noexcept { return sounding; }

    // Before the audio thread plays: writes every page a block may write (see qm::touchPages), so
    // that the block meets none the system has still to map or copy. What is counted stays as it is.
    void touchPages() noexcept
    {
        qm::touchPages (keys, sizeof (keys));
        qm::touchPages (steps.data(), steps.size() * sizeof (Step));
        qm::touchPages (touched.data(), touched.size() * sizeof (std::int16_t));
    }

private:
    static constexpr std::int32_t none = -1;

    // The messages of one note at one position of the block, in the order written, taken together:
    // from `held` notes they leave max (held + add, least), as a note-on (+1) and a note-off (-1, but
    // never below none) do one by one. Linked in position order with the same note's other steps.
    struct Step
    {
        std::int32_t add = 0;
        std::int32_t least = 0;
        std::int32_t pos = 0;
        std::int32_t heldAfter = 0; // what the receiver holds of this note once it has played the step
        std::int32_t prev = none, next = none;

        int play (int held) const noexcept { return std::max (held + add, least); }

        // Plays `m` after what the step holds already.
        void then (const Step& m) noexcept
        {
            least = std::max (least + m.add, m.least);
            add += m.add;
        }
    };

    // A note-on adds a held note; a note-off ends one, when there is one.
    static Step played (bool on) noexcept
    {
        Step step;
        step.add = on ? 1 : -1;
        step.least = on ? 1 : 0;
        return step;
    }

    // One channel and note: what the receiver held at the block's start, and the block's messages.
    struct Key
    {
        std::int32_t atStart = 0;
        std::int32_t first = none, last = none;
    };

    static int keyIndex (int ch, int note) noexcept { return (midiChannel (ch) - 1) * 128 + (note & 0x7F); }

    // What the receiver holds of the key once it has played `step` (none: at the block's start).
    int heldAfter (const Key& key, int step) const noexcept
    {
        return step == none ? key.atStart : steps[(size_t) step].heldAfter;
    }

    int heldAtEnd (const Key& key) const noexcept { return heldAfter (key, key.last); }

    // Plays the steps from `m` on again, from `held`.
    void recount (int m, int held) noexcept
    {
        for (; m != none; m = steps[(size_t) m].next)
            held = steps[(size_t) m].heldAfter = steps[(size_t) m].play (held);
    }

    Room current;
    int written = 0;
    int sounding = 0;
    Key keys[16 * 128] {};
    std::vector<Step> steps;            // the block's admitted note messages by note and position; `used` so far
    std::vector<std::int16_t> touched;  // keys that have messages in this block
    int used = 0;
    int numTouched = 0;
};

} // namespace qm
