#include "playback/OutgoingNotes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>

// A block keeps room for the note-off of every note that sounds and for its reserved controllers: a
// note-on gives way when that room would be gone, a note-off of a sounding note never does.
TEST (OutgoingNotes, ANoteOnLeavesOnlyWithRoomForEveryNoteOff)
{
    qm::OutgoingNotes notes;
    notes.open ({ 10, 10, 2 });

    // Each note-on takes two places: itself and its note-off; two are kept for controllers.
    for (int note = 60; note < 64; ++note)
        EXPECT_TRUE (notes.admit (true, 1, note)) << note;
    EXPECT_FALSE (notes.admit (true, 1, 64));
    EXPECT_FALSE (notes.admit (false, 1, 64)); // a stray note-off needs room of its own
    EXPECT_EQ (notes.soundingNotes(), 4);

    for (int note = 60; note < 64; ++note)
        EXPECT_TRUE (notes.admit (false, 1, note)) << note;
    notes.admitAllNotesOff (1);
    notes.admitAllNotesOff (2);
    EXPECT_EQ (notes.soundingNotes(), 0);

    // A later block starts with its room whole; its share stops note-ons and stray note-offs early.
    notes.open ({ 100, 3, 0 });
    EXPECT_TRUE (notes.admit (true, 16, 1));
    EXPECT_TRUE (notes.admit (true, 17, 129)); // channel 16, note 1 again, as the message carries it
    EXPECT_TRUE (notes.admit (false, 3, 3));
    EXPECT_FALSE (notes.admit (true, 2, 2));
    EXPECT_FALSE (notes.admit (false, 2, 2));
    EXPECT_TRUE (notes.admit (false, 16, 1));
    EXPECT_TRUE (notes.admit (false, 16, 1));
    EXPECT_EQ (notes.soundingNotes(), 0);
}

// Whatever is offered, block by block: no block holds more than its limit, every note-off of a note
// that sounds leaves, and a receiver that counts note-ons and note-offs per channel and note is left
// with nothing sounding after the note-offs and controllers of a stop.
TEST (OutgoingNotes, NothingIsLeftSoundingWhateverIsOffered)
{
    std::mt19937 random (5);
    qm::OutgoingNotes notes;
    std::map<std::pair<int, int>, int> receiver, offered; // sounding per channel and note
    constexpr int limit = 64, reserved = 16;

    for (int block = 0; block < 5000; ++block)
    {
        notes.open ({ limit, 1 + (int) (random() % limit), reserved });
        int written = 0;
        const bool stop = random() % 50 == 0;
        const int count = stop ? 0 : (int) (random() % 80);
        for (int i = 0; i < count; ++i)
        {
            const int ch = 1 + (int) (random() % 3), note = (int) (random() % 20);
            const bool isOn = random() % 2 == 0;
            const bool sounds = receiver[{ ch, note }] > 0;
            const bool left = notes.admit (isOn, ch, note);
            if (! isOn && sounds)
                ASSERT_TRUE (left) << "a note-off of a sounding note gave way";
            if (left)
            {
                ++written;
                auto& r = receiver[{ ch, note }];
                r = isOn ? r + 1 : std::max (r - 1, 0);
            }
        }
        if (stop)
        {
            for (auto& [key, r] : receiver)
                for (; r > 0; --r, ++written)
                    ASSERT_TRUE (notes.admit (false, key.first, key.second));
            for (int ch = 1; ch <= 16; ++ch, ++written)
                notes.admitAllNotesOff (ch);
            EXPECT_EQ (notes.soundingNotes(), 0);
        }
        ASSERT_LE (written, limit) << "block " << block;
    }
}
