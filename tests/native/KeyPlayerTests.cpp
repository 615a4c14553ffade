/*
 * Tests of the key player, which turns key presses into note events on a recorder and counts how
 * many holders keep each channel and note sounding. A key's entry in a KeyMap gives a channel and
 * a list of notes. Pressing sounds them, pressing again restarts them with an off then an on, and
 * a note ends only when its last holder lets go. The host and page banks keep their keys apart.
 * Each test reads what came out with take(), which also empties the recorder for the next check.
 */
#include "playback/KeyPlayer.h"
#include "NoteRecorder.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <type_traits>

namespace
{
// Sets one key's entry: it turns the table on and fills channel, notes and count from scratch, so
// calling it again for the same key replaces the entry.
void mapKey (qm::KeyMap& map, int key, int ch, std::initializer_list<int> notes)
{
    map.on = true;
    map.ch[key] = (std::uint8_t) ch;
    map.count[key] = 0;
    for (int n : notes)
        map.notes[key][map.count[key]++] = (std::uint8_t) n;
}

constexpr qm::KeyBank host = qm::KeyBank::host;
constexpr qm::KeyBank page = qm::KeyBank::page;

// A bank is its own type: no int stands in for one, so a swapped argument does not compile.
template <typename Bank>
constexpr bool keyOnTakes = requires (qm::KeyPlayer keys, qm::KeyMap map, NoteRecorder out, Bank bank) {
    keys.keyOn (bank, 0, 60, 100, map, out);
};
static_assert (keyOnTakes<qm::KeyBank>);
// An int neither stands in for a bank nor converts to one implicitly.
static_assert (! keyOnTakes<int>);
static_assert (! std::is_convertible_v<int, qm::KeyBank>);
} // namespace

TEST (KeyPlayer, PressingTwiceRestartsTheNotes)
{
    qm::KeyMap map;
    mapKey (map, 48, 2, { 48, 52, 55 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (host, 5, 48, 100, map, out);
    // The second press at time 9 ends all three notes, then sounds them again at the new velocity
    // of 90.
    keys.keyOn (host, 9, 48, 90, map, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (5, 2, 48, 100), on (5, 2, 52, 100), on (5, 2, 55, 100),
                                                   off (9, 2, 48), off (9, 2, 52), off (9, 2, 55),
                                                   on (9, 2, 48, 90), on (9, 2, 52, 90), on (9, 2, 55, 90) }));
    keys.keyOff (host, 12, 48, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (12, 2, 48), off (12, 2, 52), off (12, 2, 55) }));
}

TEST (KeyPlayer, SharedNoteEndsWithItsLastHolder)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    mapKey (map, 62, 3, { 64, 67 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (host, 0, 60, 100, map, out);
    // Note 64 now has two holders, the host key 60 and the page key 62, so sounding it again gives
    // an off before the on.
    keys.keyOn (page, 1, 62, 100, map, out);
    EXPECT_EQ (keys.holders (3, 64), 2);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (0, 3, 64, 100), off (1, 3, 64), on (1, 3, 64, 100), on (1, 3, 67, 100) }));

    // The page key still holds 64, and this key held nothing else, so no event comes out.
    keys.keyOff (host, 2, 60, out);
    EXPECT_TRUE (out.take().empty());
    keys.keyOff (page, 3, 62, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (3, 3, 64), off (3, 3, 67) }));
}

TEST (KeyPlayer, UnmappedKeysAndAnOffTableReleaseAndPlayNothing)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (host, 0, 60, 100, map, out);
    out.take();
    map.on = false;
    // With the table off, a press still releases what the key held but sounds nothing new.
    keys.keyOn (host, 4, 60, 100, map, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (4, 3, 64) }));

    keys.keyOn (host, 4, 61, 100, map, out); // channel 0
    keys.keyOff (host, 5, 61, out);          // holds nothing
    // Key numbers outside 0 to 127 are ignored.
    keys.keyOn (host, 4, 128, 100, map, out);
    keys.keyOn (host, 4, -1, 100, map, out);
    EXPECT_TRUE (out.take().empty());
}

TEST (KeyPlayer, SameNoteTwiceInOneEntryIsCountedTwice)
{
    qm::KeyMap map;
    mapKey (map, 50, 1, { 60, 60 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (page, 0, 50, 0, map, out);
    // Velocity 0 comes out as 1. The second 60 in the entry restarts the note held by the first.
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (0, 1, 60, 1), off (0, 1, 60), on (0, 1, 60, 1) }));
    EXPECT_EQ (keys.holders (1, 60), 2);
    // Both holds go with the key, so the note ends with a single off.
    keys.keyOff (page, 0, 50, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 60) }));
}

TEST (KeyPlayer, ANewTableDoesNotChangeWhatAHeldKeyReleases)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (host, 0, 60, 100, map, out);
    mapKey (map, 60, 5, { 70 });
    out.take();
    // The release follows what the press sounded (channel 3, note 64), not the entry that was set
    // later.
    keys.keyOff (host, 0, 60, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 3, 64) }));
}

TEST (KeyPlayer, AllKeysOffReleasesOneBankOnly)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    mapKey (map, 61, 3, { 65 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (host, 0, 60, 100, map, out);
    keys.keyOn (page, 0, 61, 100, map, out);
    keys.keyOn (page, 0, 60, 100, map, out);
    out.take();
    keys.allKeysOff (host, 7, out);
    EXPECT_TRUE (out.take().empty()); // the page key still holds 64
    keys.allKeysOff (page, 8, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (8, 3, 64), off (8, 3, 65) }));
}

TEST (KeyPlayer, HoldCountSaturates)
{
    qm::KeyPlayer keys;
    for (int i = 0; i < 60005; ++i)
        keys.hold (0, 16, 127, 100, [] (int, bool, int, int, int) {});
    EXPECT_EQ (keys.holders (16, 127), qm::KeyPlayer::maxHolds);
}

TEST (KeyPlayer, EndAllEndsEverySoundingNoteAndForgetsTheKeys)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64, 40 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (host, 0, 60, 100, map, out);
    keys.hold (0, 1, 10, 100, out);
    out.take();
    keys.endAll (0, out);
    // The offs come in channel order, then note order, and include the direct hold on channel 1.
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 10), off (0, 3, 40), off (0, 3, 64) }));
    keys.keyOff (host, 0, 60, out);
    EXPECT_TRUE (out.take().empty());
}

TEST (KeyPlayer, ReleasingSeveralHoldsAtOnceEndsTheNoteOnlyWhenNoneIsLeft)
{
    qm::KeyPlayer keys;
    NoteRecorder out;
    for (int i = 0; i < 3; ++i)
        keys.hold (0, 4, 50, 100, out);
    out.take();

    // Three holds minus two leaves one, so the note goes on sounding.
    keys.releaseHolds (1, 4, 50, 2, out);
    EXPECT_TRUE (out.take().empty());
    EXPECT_EQ (keys.holders (4, 50), 1);
    keys.releaseHolds (2, 4, 50, 5, out); // more than are left
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (2, 4, 50) }));
    EXPECT_EQ (keys.holders (4, 50), 0);
    keys.releaseHolds (3, 4, 50, 1, out); // nothing holds it any more
    EXPECT_TRUE (out.take().empty());
}
