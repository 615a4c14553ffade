#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm
{

// Decides which note messages of a block leave, for the host's MIDI or for the built-in sounds, so
// that a block never holds more messages than its receiver takes, and so that whatever must give is
// a note-on: the note-off of every note that went out, and the controllers a stop sends, always find
// room, in this block or in any later one.
//
// It counts, per channel and note, the note-ons that went out and were not ended yet. A block's room
// is its limit of messages; a note-on leaves only while the block keeps room for itself, for the
// note-off of every note still sounding (its own included) and for the reserved controllers, so a
// note-off of a sounding note always fits. A note-on, and a note-off of a note that does not sound,
// also needs the block's share, which follows the block's length; a note-off of a sounding note
// never does. Audio thread only; nothing here allocates.
class OutgoingNotes
{
public:
    struct Room
    {
        int limit = 0;      // the most messages the block may hold
        int share = 0;      // how many of them note-ons and stray note-offs may take
        int reserved = 0;   // kept for controllers the block may still send (a stop's)
    };

    // A new block (or a new receiver): nothing written yet.
    void open (Room room) noexcept
    {
        current = room;
        written = 0;
    }

    // Whether a note message may leave; counts it when it does. Channels are taken as 1..16 and notes
    // as 0..127, as the message carries them.
    bool admit (bool on, int ch, int note) noexcept
    {
        auto& count = counts[std::clamp (ch, 1, 16) - 1][note & 0x7F];
        if (! on && count > 0)
        {
            --count;
            --sounding;
            ++written;
            return true;
        }

        const int afterwards = written + sounding + current.reserved + (on ? 2 : 1);
        if (written >= current.share || afterwards > current.limit)
            return false;

        ++written;
        if (on)
        {
            ++count;
            ++sounding;
        }
        return true;
    }

    // Controller 123 on a channel ends every note it holds; it uses the reserved room.
    void admitAllNotesOff (int ch) noexcept
    {
        auto& channel = counts[std::clamp (ch, 1, 16) - 1];
        for (auto& count : channel)
        {
            sounding -= count;
            count = 0;
        }
        ++written;
        current.reserved = std::max (current.reserved - 1, 0);
    }

    // The receiver let every note go (the built-in sounds were released).
    void forgetAll() noexcept
    {
        std::memset (counts, 0, sizeof (counts));
        sounding = 0;
    }

    // Note-ons that went out and were not ended yet.
    int soundingNotes() const noexcept { return sounding; }

private:
    Room current;
    int written = 0;
    int sounding = 0;
    std::uint16_t counts[16][128] {};
};

} // namespace qm
