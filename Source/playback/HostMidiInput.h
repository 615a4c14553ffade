#pragma once

#include "KeyPlayer.h"
#include "song/Song.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

namespace qm
{

// The host's MIDI input of one block, reduced to what keyboard play needs: key presses and
// releases by note number (the channel is never looked at), and "release every key" for
// controllers 120 and 123. Messages are read as raw bytes in place, so reading never allocates.
class HostMidiInput
{
public:
    struct InNote
    {
        std::int32_t pos = 0;   // sample position as the host gave it
        bool on = false;
        std::int32_t note = 0;  // 0..127, or allKeys
        std::int32_t vel = 0;   // 0 for releases
    };

    static constexpr int capacity = 512;
    static constexpr std::int32_t allKeys = -1;
    static constexpr std::int32_t none = -1;

    InNote entries[capacity] {};
    int count = 0;

    HostMidiInput() noexcept { forgetLateReleases(); }

    // Reads the block's messages in order. While learning, note-ons with a velocity above 0 are
    // swallowed; the result is the last such note, or none. Once the list is full, presses are
    // dropped but releases are still kept, so that no host key is left sounding.
    int read (const juce::MidiBuffer& midi, bool learning) noexcept
    {
        count = 0;
        forgetLateReleases();
        int learned = none;

        for (const auto meta : midi)
        {
            if (meta.numBytes < 3)
                continue;

            const int status = meta.data[0] & 0xF0;
            const int data1 = meta.data[1] & 0x7F;
            const int data2 = meta.data[2] & 0x7F;
            const bool press = status == 0x90 && data2 > 0;

            if (press && learning)
                learned = data1;
            else if (press)
                add ({ meta.samplePosition, true, data1, data2 });
            else if (status == 0x80 || status == 0x90)
                add ({ meta.samplePosition, false, data1, 0 });
            else if (status == 0xB0 && (data1 == 120 || data1 == 123))
                add ({ meta.samplePosition, false, allKeys, 0 });
        }

        return learned;
    }

    // Plays the block's host keys through the table (the host bank), each at its position clamped to
    // the block of n samples.
    template <typename Emit>
    void play (KeyPlayer& keys, const KeyMap& keyMap, int n, Emit&& emit) const
    {
        const auto clampPos = [n] (int pos) { return n > 0 ? std::clamp (pos, 0, n - 1) : 0; };

        for (int i = 0; i < count; ++i)
        {
            const auto& in = entries[i];
            const int pos = clampPos (in.pos);

            if (in.note == allKeys)
                keys.allKeysOff (KeyBank::host, pos, emit);
            else if (in.on)
                keys.keyOn (KeyBank::host, pos, in.note, in.vel, keyMap, emit);
            else
                keys.keyOff (KeyBank::host, pos, in.note, emit);
        }

        for (int key = 0; key < 128; ++key)
            if (lateRelease[key] != none)
                keys.keyOff (KeyBank::host, clampPos (lateRelease[key]), key, emit);

        if (lateAllKeys != none)
            keys.allKeysOff (KeyBank::host, clampPos (lateAllKeys), emit);
    }

private:
    void add (const InNote& in) noexcept
    {
        if (count < capacity)
            entries[count++] = in;
        else if (in.on)
            return;
        else if (in.note == allKeys)
            lateAllKeys = lateAllKeys == none ? in.pos : lateAllKeys;
        else
            lateRelease[in.note] = lateRelease[in.note] == none ? in.pos : lateRelease[in.note];
    }

    void forgetLateReleases() noexcept
    {
        lateAllKeys = none;
        std::fill (std::begin (lateRelease), std::end (lateRelease), none);
    }

    // Releases that found the list full: the position of the first one per key, or none.
    std::int32_t lateRelease[128] {};
    std::int32_t lateAllKeys = none;
};

} // namespace qm
