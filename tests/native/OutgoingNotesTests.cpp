#include "playback/OutgoingNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
// A receiver that plays a block's messages as a host does: by sample position, and at one position
// in the order written. A note-on adds a held note, a note-off ends one when there is one, controller
// 123 ends every note of its channel.
struct PositionOrderReceiver
{
    struct Message
    {
        int pos;
        enum Kind { on, off, allNotesOff } kind;
        int ch, note;
    };

    std::map<std::pair<int, int>, int> held; // per channel and note

    static void play (std::map<std::pair<int, int>, int>& counts, const Message& m)
    {
        if (m.kind == Message::allNotesOff)
        {
            for (auto& [key, count] : counts)
                if (key.first == m.ch)
                    count = 0;
            return;
        }
        auto& count = counts[{ m.ch, m.note }];
        count = m.kind == Message::on ? count + 1 : std::max (count - 1, 0);
    }

    // What the receiver would hold after a block of `written` messages, in the order written.
    std::map<std::pair<int, int>, int> after (std::vector<Message> written) const
    {
        std::stable_sort (written.begin(), written.end(),
                          [] (const Message& a, const Message& b) { return a.pos < b.pos; });
        auto counts = held;
        for (const auto& m : written)
            play (counts, m);
        return counts;
    }

    static int total (const std::map<std::pair<int, int>, int>& counts)
    {
        int sum = 0;
        for (const auto& [key, count] : counts)
            sum += count;
        return sum;
    }
};
} // namespace

// A block keeps room for the note-off of every note that sounds and for its reserved controllers: a
// note-on gives way when that room would be gone, a note-off of a sounding note never does.
TEST (OutgoingNotes, ANoteOnLeavesOnlyWithRoomForEveryNoteOff)
{
    qm::OutgoingNotes notes;
    notes.open ({ 10, 10, 2 });

    // Each note-on takes two places: itself and its note-off; two are kept for controllers.
    for (int note = 60; note < 64; ++note)
        EXPECT_TRUE (notes.admit (0, true, 1, note)) << note;
    EXPECT_FALSE (notes.admit (0, true, 1, 64));
    EXPECT_FALSE (notes.admit (0, false, 1, 64)); // a stray note-off needs room of its own
    EXPECT_EQ (notes.soundingNotes(), 4);

    for (int note = 60; note < 64; ++note)
        EXPECT_TRUE (notes.admit (0, false, 1, note)) << note;
    notes.admitAllNotesOff (1);
    notes.admitAllNotesOff (2);
    EXPECT_EQ (notes.soundingNotes(), 0);

    // A later block starts with its room whole; its share stops note-ons and stray note-offs early.
    notes.open ({ 100, 3, 0 });
    EXPECT_TRUE (notes.admit (0, true, 16, 1));
    EXPECT_TRUE (notes.admit (0, true, 17, 129)); // channel 16, note 1 again, as the message carries it
    EXPECT_TRUE (notes.admit (0, false, 3, 3));
    EXPECT_FALSE (notes.admit (0, true, 2, 2));
    EXPECT_FALSE (notes.admit (0, false, 2, 2));
    EXPECT_TRUE (notes.admit (0, false, 16, 1));
    EXPECT_TRUE (notes.admit (0, false, 16, 1));
    EXPECT_EQ (notes.soundingNotes(), 0);
}

// Messages of one note written out of position order are counted as the receiver plays them. Each
// case writes one block (every message leaves), then a block whose share is used up: the note-off
// leaves there only when the receiver still holds the note.
TEST (OutgoingNotes, CountsWhatTheReceiverHoldsInPositionOrder)
{
    enum Kind { on, off, allNotesOff };
    struct Written { Kind kind; int pos; };
    struct Case
    {
        const char* what;
        bool heldBefore;               // the note sounds from an earlier block
        std::vector<Written> block;    // as written; controller 123 always at the block's first sample
        int heldAfter;
    };
    const Case cases[] {
        { "a song's note-on at 4, then a key's note-off at 0", false, { { on, 4 }, { off, 0 } }, 1 },
        { "a key's note-off at 0, then a song's note-on at 4", false, { { off, 0 }, { on, 4 } }, 1 },
        { "a note-on at 0, then a note-off at 4", false, { { on, 0 }, { off, 4 } }, 0 },
        { "held: a note-off at 10, then a note-on at 0", true, { { off, 10 }, { on, 0 } }, 1 },
        { "held: a note-on at 3, then a note-off at 3", true, { { on, 3 }, { off, 3 } }, 1 },
        { "held: a note-off at 7, then a note-off at 0", true, { { off, 7 }, { off, 0 } }, 0 },
        { "held: a note-on at 5, then controller 123", true, { { on, 5 }, { allNotesOff, 0 } }, 1 },
        { "held: a note-on at 0, then controller 123", true, { { on, 0 }, { allNotesOff, 0 } }, 0 },
        { "note-ons at 2 and 0, controller 123, a note-off at 0", false,
          { { on, 2 }, { on, 0 }, { allNotesOff, 0 }, { off, 0 } }, 1 },
        { "a note-off at 2, controller 123, a note-on at 0", false, { { off, 2 }, { allNotesOff, 0 }, { on, 0 } }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        qm::OutgoingNotes notes;
        if (c.heldBefore)
        {
            notes.open ({ 100, 100, 16 });
            ASSERT_TRUE (notes.admit (0, true, 3, 72));
        }

        notes.open ({ 100, 100, 16 });
        for (const auto& w : c.block)
            if (w.kind == allNotesOff)
                notes.admitAllNotesOff (3);
            else
                EXPECT_TRUE (notes.admit (w.pos, w.kind == on, 3, 72));
        EXPECT_EQ (notes.soundingNotes(), c.heldAfter);

        notes.open ({ 100, 0, 16 });
        EXPECT_EQ (notes.admit (0, false, 3, 72), c.heldAfter > 0);
        EXPECT_EQ (notes.soundingNotes(), 0);
    }
}

// Whatever is offered, in whatever order of positions, block by block, against a receiver that plays
// each block in position order: no block holds more than its limit, what the ledger counts as
// sounding is what the receiver holds, a note-off is refused only when the receiver would hold no
// less without it, and a stop's note-offs and controllers leave the receiver with nothing. Now and
// then the host prepares to play again between blocks, which touches the ledger's pages and changes
// nothing it counts.
TEST (OutgoingNotes, AgreesWithAReceiverThatPlaysInPositionOrder)
{
    using Message = PositionOrderReceiver::Message;
    std::mt19937 random (5);
    qm::OutgoingNotes notes;
    PositionOrderReceiver receiver;
    constexpr int limit = 64, reserved = 16;

    for (int block = 0; block < 5000; ++block)
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        notes.open ({ limit, 1 + (int) (random() % limit), reserved });
        std::vector<Message> written, refusedOffs;
        const bool stop = random() % 50 == 0;
        const int count = (int) (random() % 80);
        for (int i = 0; i < count; ++i)
        {
            const Message m { (int) (random() % 8), random() % 2 == 0 ? Message::on : Message::off,
                              1 + (int) (random() % 3), (int) (random() % 6) };
            if (notes.admit (m.pos, m.kind == Message::on, m.ch, m.note))
                written.push_back (m);
            else if (m.kind == Message::off)
                refusedOffs.push_back (m);
        }

        for (const auto& off : refusedOffs)
        {
            auto with = written;
            with.push_back (off);
            const std::pair key { off.ch, off.note };
            ASSERT_LE (receiver.after (written)[key], receiver.after (with)[key])
                << "a note-off that would end a held note gave way: channel " << off.ch << " note " << off.note;
        }

        if (stop)
        {
            // A stop: a note-off for every note the receiver holds at the block's end, then controller
            // 123 on every channel.
            for (const auto& [key, held] : receiver.after (written))
                for (int r = 0; r < held; ++r)
                {
                    const Message off { 7, Message::off, key.first, key.second };
                    ASSERT_TRUE (notes.admit (off.pos, false, off.ch, off.note));
                    written.push_back (off);
                }
            for (int ch = 1; ch <= 16; ++ch)
            {
                notes.admitAllNotesOff (ch);
                written.push_back ({ 0, Message::allNotesOff, ch, 0 });
            }
            EXPECT_EQ (PositionOrderReceiver::total (receiver.after (written)), 0);
            EXPECT_EQ (notes.soundingNotes(), 0);
        }

        ASSERT_LE ((int) written.size(), limit);
        receiver.held = receiver.after (written);
        ASSERT_EQ (notes.soundingNotes(), PositionOrderReceiver::total (receiver.held));

        if (block % 7 == 3)
            notes.touchPages();
    }
}
