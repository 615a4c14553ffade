#pragma once

#include "song/MidiRanges.h"
#include "song/Song.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm
{

// Whose keys: the host's MIDI input or the page's chord pads. A type of its own, so that a bank
// is never taken for a key, a position or a velocity, and no int turns into one.
enum class KeyBank : std::uint8_t
{
    host = 0,
    page = 1
};

// Plays keys through the keyboard-play table and counts, per channel and note, how many
// holders keep a note sounding: a second holder retriggers the note, only the last release
// ends it. Audio thread only.
//
// Every operation hands its notes to an emitter, a callable of
// (sample position, on, channel, note, velocity), which it calls directly. The arguments run
// in one order everywhere: the bank, the sample position, the key or note, the velocity, then
// the table and the emitter.
class KeyPlayer
{
public:
    static constexpr int numBanks = 2;
    static constexpr std::uint16_t maxHolds = 60000;

    // Presses a key: releases what it still holds, then plays the table's notes for it.
    template <typename Emit>
    void keyOn (KeyBank bank, int pos, int key, int vel, const KeyMap& keyMap, Emit&& emit)
    {
        if (! isMidiNote (key))
            return;

        keyOff (bank, pos, key, emit);

        const int c = keyMap.ch[key];
        if (! keyMap.on || ! isMidiChannel (c))
            return;

        auto& entry = held[bankIndex (bank)][key];
        entry.ch = (std::uint8_t) c;
        entry.count = 0;

        const int numNotes = std::min<int> (keyMap.count[key], 6);
        for (int i = 0; i < numNotes; ++i)
        {
            const int n = keyMap.notes[key][i];
            if (! isMidiNote (n))
                continue;

            hold (pos, c, n, vel, emit);
            entry.notes[entry.count++] = (std::uint8_t) n;
        }
    }

    // Releases what one key holds; a note ends when its last holder lets go.
    template <typename Emit>
    void keyOff (KeyBank bank, int pos, int key, Emit&& emit)
    {
        if (! isMidiNote (key))
            return;

        auto& entry = held[bankIndex (bank)][key];
        for (int i = 0; i < entry.count; ++i)
            release (pos, entry.ch, entry.notes[i], emit);

        entry.ch = 0;
        entry.count = 0;
    }

    template <typename Emit>
    void allKeysOff (KeyBank bank, int pos, Emit&& emit)
    {
        for (int key = 0; key < 128; ++key)
            keyOff (bank, pos, key, emit);
    }

    // One more holder for a note: a sounding note is ended first so that it starts again.
    template <typename Emit>
    void hold (int pos, int ch, int note, int vel, Emit&& emit)
    {
        auto& count = sounding[ch - 1][note];
        if (count > 0)
            emit (pos, false, ch, note, 0);

        emit (pos, true, ch, note, noteOnVelocity (vel));

        if (count < maxHolds)
            ++count;
    }

    // One holder fewer; the note-off goes out when none is left.
    template <typename Emit>
    void release (int pos, int ch, int note, Emit&& emit)
    {
        auto& count = sounding[ch - 1][note];
        if (count == 0)
            return;

        if (--count == 0)
            emit (pos, false, ch, note, 0);
    }

    // Gives back up to `holds` holders of a note at once; the note-off goes out when that
    // leaves none.
    template <typename Emit>
    void releaseHolds (int pos, int ch, int note, std::uint16_t holds, Emit&& emit)
    {
        auto& count = sounding[ch - 1][note];
        if (count == 0)
            return;

        count = (std::uint16_t) (count - std::min (count, holds));
        if (count == 0)
            emit (pos, false, ch, note, 0);
    }

    // How many holders keep a note (channel 1..16) sounding.
    std::uint16_t holders (int ch, int note) const noexcept { return sounding[ch - 1][note]; }

    // Ends every held note through the emitter, channel by channel and note by note, and
    // forgets every key of both banks.
    template <typename Emit>
    void endAll (int pos, Emit&& emit)
    {
        for (int ch = 1; ch <= 16; ++ch)
            for (int note = 0; note < 128; ++note)
                if (sounding[ch - 1][note] > 0)
                {
                    emit (pos, false, ch, note, 0);
                    sounding[ch - 1][note] = 0;
                }

        std::memset (held, 0, sizeof (held));
    }

private:
    // What one key turned on.
    struct Held
    {
        std::uint8_t ch = 0;        // channel 1..16 the key played on; 0 = holds nothing
        std::uint8_t count = 0;     // notes recorded
        std::uint8_t notes[6] = {}; // the notes turned on, in the order played
    };

    static int bankIndex (KeyBank bank) noexcept { return static_cast<int> (bank); }

    Held held[numBanks][128] = {};
    std::uint16_t sounding[16][128] = {}; // holders per channel (index ch - 1) and note
};

} // namespace qm
