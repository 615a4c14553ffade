#pragma once

#include "MidiOut.h"
#include "OutgoingNotes.h"
#include "song/MidiRanges.h"

#include <algorithm>
#include <cstdint>

// Every note the processor plays leaves through an emitter: a callable of
// (sample position, on, channel, note, velocity). emitNote, which writes to MIDI out or to the
// block's event list, is built by the processor in every block; the two below serve the switch
// between the output modes.

// The block's MIDI output: every note message and controller passes the block's room first.
struct MidiNotesOut
{
    qm::MidiOut& midi;
    qm::OutgoingNotes& outgoing;

    // One three-byte note message at `pos`, when it may leave: channels below 1 go out on 1, above
    // 16 on 16; a note-off carries velocity 0.
    void note (int pos, bool on, int ch, int note, int vel) const
    {
        if (! outgoing.admit (pos, on, ch, note))
            return;

        const auto channel = (std::uint8_t) (qm::midiChannel (ch) - 1);
        midi.add (pos, (std::uint8_t) ((on ? 0x90 : 0x80) | channel), (std::uint8_t) (note & 0x7F),
                  (std::uint8_t) (on ? std::clamp (vel, 0, 127) : 0));
    }

    // Controller 123 (all notes off), value 0, at the block's first sample on channels 1 to 16 in that
    // order.
    void allNotesOff() const
    {
        for (std::uint8_t channel = 0; channel < 16; ++channel)
        {
            outgoing.admitAllNotesOff (channel + 1);
            midi.add (0, (std::uint8_t) (0xB0 | channel), 123, 0);
        }
    }
};

// Writes note-offs and ignores note-ons: ends MIDI notes when the output leaves MIDI out.
struct EmitNoteOffToMidi
{
    const MidiNotesOut& out;

    void operator() (int pos, bool on, int ch, int note, int) const
    {
        if (! on)
            out.note (pos, false, ch, note, 0);
    }
};

// Ignores every note: forgets the built-in sounds' notes when the output leaves them.
struct EmitNothing
{
    void operator() (int, bool, int, int, int) const noexcept {}
};
