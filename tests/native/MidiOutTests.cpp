#include "playback/MidiOut.h"

#include <gtest/gtest.h>

#include <random>

// Appending in place must give exactly the buffer that juce::MidiBuffer::addEvent gives.
TEST (MidiOut, GivesTheSameBufferAsAddEvent)
{
    std::mt19937 random (3);
    for (int round = 0; round < 50; ++round)
    {
        juce::MidiBuffer viaAddEvent, viaMidiOut;
        qm::MidiOut out (viaMidiOut);

        int pos = 0;
        for (int i = 0; i < 200; ++i)
        {
            // Mostly in time order, with equal positions and some steps back.
            const auto step = (int) (random() % 10);
            pos = step < 2 ? (int) (random() % 512) : pos + (step < 5 ? 0 : step);
            const std::uint8_t bytes[3] { (std::uint8_t) (0x80 + random() % 0x40), (std::uint8_t) (random() % 128), (std::uint8_t) i };
            viaAddEvent.addEvent (bytes, 3, pos);
            out.add (pos, bytes[0], bytes[1], bytes[2]);
        }

        ASSERT_EQ (viaMidiOut.data.size(), viaAddEvent.data.size());
        EXPECT_EQ (std::memcmp (viaMidiOut.data.begin(), viaAddEvent.data.begin(), (size_t) viaAddEvent.data.size()), 0);
        EXPECT_EQ (viaMidiOut.getNumEvents(), 200);
    }
}
