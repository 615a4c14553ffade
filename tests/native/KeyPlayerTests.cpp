#include "playback/KeyPlayer.h"
#include "NoteRecorder.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace
{
void mapKey (qm::KeyMap& map, int key, int ch, std::initializer_list<int> notes)
{
    map.on = true;
    map.ch[key] = (std::uint8_t) ch;
    map.count[key] = 0;
    for (int n : notes)
        map.notes[key][map.count[key]++] = (std::uint8_t) n;
}

constexpr int host = qm::KeyPlayer::hostBank;
constexpr int page = qm::KeyPlayer::pageBank;
} // namespace

TEST (KeyPlayer, PressingTwiceRestartsTheNotes)
{
    qm::KeyMap map;
    mapKey (map, 48, 2, { 48, 52, 55 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (5, 48, 100, map, out, host);
    keys.keyOn (9, 48, 90, map, out, host);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (5, 2, 48, 100), on (5, 2, 52, 100), on (5, 2, 55, 100),
                                                   off (9, 2, 48), off (9, 2, 52), off (9, 2, 55),
                                                   on (9, 2, 48, 90), on (9, 2, 52, 90), on (9, 2, 55, 90) }));
    keys.keyOff (host, 48, 12, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (12, 2, 48), off (12, 2, 52), off (12, 2, 55) }));
}

TEST (KeyPlayer, SharedNoteEndsWithItsLastHolder)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    mapKey (map, 62, 3, { 64, 67 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (0, 60, 100, map, out, host);
    keys.keyOn (1, 62, 100, map, out, page);
    EXPECT_EQ (keys.sounding[2][64], 2);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (0, 3, 64, 100), off (1, 3, 64), on (1, 3, 64, 100), on (1, 3, 67, 100) }));

    keys.keyOff (host, 60, 2, out);
    EXPECT_TRUE (out.take().empty());
    keys.keyOff (page, 62, 3, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (3, 3, 64), off (3, 3, 67) }));
}

TEST (KeyPlayer, UnmappedKeysAndAnOffTableReleaseAndPlayNothing)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (0, 60, 100, map, out, host);
    out.take();
    map.on = false;
    keys.keyOn (4, 60, 100, map, out, host);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (4, 3, 64) }));

    keys.keyOn (4, 61, 100, map, out, host); // channel 0
    keys.keyOff (host, 61, 5, out);          // holds nothing
    keys.keyOn (4, 128, 100, map, out, host);
    keys.keyOn (4, -1, 100, map, out, host);
    EXPECT_TRUE (out.take().empty());
}

TEST (KeyPlayer, SameNoteTwiceInOneEntryIsCountedTwice)
{
    qm::KeyMap map;
    mapKey (map, 50, 1, { 60, 60 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (0, 50, 0, map, out, page);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { on (0, 1, 60, 1), off (0, 1, 60), on (0, 1, 60, 1) }));
    EXPECT_EQ (keys.sounding[0][60], 2);
    keys.keyOff (page, 50, 0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 60) }));
}

TEST (KeyPlayer, ANewTableDoesNotChangeWhatAHeldKeyReleases)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (0, 60, 100, map, out, host);
    mapKey (map, 60, 5, { 70 });
    out.take();
    keys.keyOff (host, 60, 0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 3, 64) }));
}

TEST (KeyPlayer, AllKeysOffReleasesOneBankOnly)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64 });
    mapKey (map, 61, 3, { 65 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (0, 60, 100, map, out, host);
    keys.keyOn (0, 61, 100, map, out, page);
    keys.keyOn (0, 60, 100, map, out, page);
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
    EXPECT_EQ (keys.sounding[15][127], qm::KeyPlayer::maxHolds);
}

TEST (KeyPlayer, EndAllEndsEverySoundingNoteAndForgetsTheKeys)
{
    qm::KeyMap map;
    mapKey (map, 60, 3, { 64, 40 });
    qm::KeyPlayer keys;
    NoteRecorder out;

    keys.keyOn (0, 60, 100, map, out, host);
    keys.hold (0, 1, 10, 100, out);
    out.take();
    keys.endAll (0, out);
    EXPECT_EQ (out.take(), (std::vector<Emitted> { off (0, 1, 10), off (0, 3, 40), off (0, 3, 64) }));
    keys.keyOff (host, 60, 0, out);
    EXPECT_TRUE (out.take().empty());
}
