/*
 * Checks readSong and readKeyMap on JSON text. The song tests cover which whole texts are
 * accepted, how numbers are truncated, clamped or given defaults, which notes are kept, how notes
 * of all parts are ordered, the caps on parts and notes, the older form with a "notes" object, and
 * which fields change the song's stamp. parse keeps readSong's result together with the
 * SongMessage it filled, and songWithParts wraps a parts list in a current-form text with optional
 * extra top-level fields. The key map tests cover entry rules and what happens to a map when a
 * text is refused.
 */
#include <gtest/gtest.h>

#include "song/SongReader.h"

namespace
{
struct Parsed
{
    bool ok = false;
    qm::SongMessage song;
};

Parsed parse (const juce::String& text)
{
    Parsed p;
    p.ok = qm::readSong (text, p.song);
    return p;
}

juce::String songWithParts (const juce::String& parts, const juce::String& extra = {})
{
    return "{\"v\":2,\"len\":3840,\"bpm\":100,\"parts\":[" + parts + "]" + extra + "}";
}

// Joins count copies of one note array at the given tick, so the note cap can be reached without a
// huge literal.
juce::String repeatedNotes (int count, int tick)
{
    std::string s;
    const auto note = "[" + std::to_string (tick) + ",120,60,100]";
    for (int i = 0; i < count; ++i)
        s += (i > 0 ? "," : "") + note;
    return juce::String (s);
}
} // namespace

TEST (SongJson, AcceptsOrRefusesWholeTexts)
{
    const juce::String onePart = ",\"parts\":[{\"ch\":1,\"notes\":[]}]}";
    // The top level must be an object, len must be a number from 1 to 1966080 (fractions allowed,
    // strings and overflowing numbers not), and an empty parts array is refused while missing
    // parts or parts of another type are accepted.
    const struct { juce::String text; bool accepted; } cases[] = {
        { "", false },
        { "not json", false },
        { "[1,2,3]", false },
        { "42", false },
        { "\"text\"", false },
        { "{\"len\":0" + onePart, false },
        { "{\"len\":-1" + onePart, false },
        { "{\"len\":1" + onePart, true },
        { "{\"len\":1966080" + onePart, true },
        { "{\"len\":1966081" + onePart, false },
        { "{\"len\":4294967297" + onePart, false },   // would wrap to 1 if narrowed to 32 bits
        { "{\"len\":1e999" + onePart, false },
        { "{\"len\":\"3840\"" + onePart, false },
        { "{\"parts\":[{}]}", false },
        { "{\"len\":3840,\"parts\":[]}", false },
        { "{\"len\":3840}", true },                   // no parts: the older form
        { "{\"len\":3840,\"parts\":{}}", true },
        { "{\"len\":3840,\"parts\":\"x\"}", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parse (c.text).ok, c.accepted) << c.text;
}

TEST (SongJson, LengthIsTruncatedTowardZero)
{
    // 3840.9 becomes 3840, not 3841.
    const auto p = parse ("{\"len\":3840.9,\"parts\":[{}]}");
    ASSERT_TRUE (p.ok);
    EXPECT_EQ (p.song.song.len, 3840);
}

TEST (SongJson, ReadsPartFieldsWithClamps)
{
    // Six parts: channel 0 becomes 1, 99 and 4294967299 become 16 (clamped, not wrapped), 5.7
    // becomes 5, and a part with no ch, or the bare 7, gets channel 1; "piano" is sound 6 while
    // "Piano" and "boombap" give 0 and 1, so names are matched by case.
    const auto p = parse (songWithParts (
        "{\"ch\":0,\"sound\":\"piano\",\"level\":null,\"bright\":null},"
        "{\"ch\":99,\"sound\":\"piano\",\"preview\":false,\"level\":5,\"bright\":9,\"rel\":0.1},"
        "{\"sound\":\"piano\",\"preview\":true,\"muted\":true},"
        "{\"ch\":4294967299,\"sound\":\"Piano\"},"
        "{\"ch\":5.7,\"sound\":\"boombap\",\"level\":0.5,\"bright\":2,\"rel\":3},"
        "7",
        ",\"out\":\"builtin\",\"follow\":true"));
    ASSERT_TRUE (p.ok);
    const auto& s = p.song;
    EXPECT_EQ (s.song.numParts, 6);

    // Rows follow the parts above: null level reads as 0 and null brightness as 0.25, level 5 is
    // held at 2, brightness 9 at 4 and release 0.1 at 0.25, while release 3 is kept; values not
    // given are 1.
    const struct { int ch, sound; float level, bright, rel; bool muted; } expected[] = {
        { 1, 6, 0.0f, 0.25f, 1.0f, false },
        { 16, 0, 2.0f, 4.0f, 0.25f, false },
        { 1, 6, 1.0f, 1.0f, 1.0f, true },
        { 16, 0, 1.0f, 1.0f, 1.0f, false },
        { 5, 1, 0.5f, 2.0f, 3.0f, false },
        { 1, 0, 1.0f, 1.0f, 1.0f, false },
    };
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (s.song.ch[i], expected[i].ch);
        EXPECT_EQ (s.sound[i], expected[i].sound);
        EXPECT_FLOAT_EQ (s.level[i], expected[i].level);
        EXPECT_FLOAT_EQ (s.brightness[i], expected[i].bright);
        EXPECT_FLOAT_EQ (s.releaseScale[i], expected[i].rel);
        EXPECT_EQ (s.song.muted[i], expected[i].muted);
    }
    // Parts the text does not name keep a new song's channels.
    EXPECT_EQ (s.song.ch[6], 6);
    // Index 6 defaults to channel 6 but index 10 to channel 11, so a part left unnamed keeps the
    // new song's channel, not its own index.
    EXPECT_EQ (s.song.ch[10], 11);
    // Only "out":"builtin" and "follow":true set these; below, "Builtin", "midi" and missing
    // fields leave both false.
    EXPECT_TRUE (s.builtin);
    EXPECT_TRUE (s.follow);
}

TEST (SongJson, OutputModeAndFollow)
{
    EXPECT_FALSE (parse (songWithParts ("{}", ",\"out\":\"Builtin\"")).song.builtin);
    EXPECT_FALSE (parse (songWithParts ("{}", ",\"out\":\"midi\"")).song.builtin);
    EXPECT_FALSE (parse (songWithParts ("{}")).song.builtin);
    EXPECT_FALSE (parse (songWithParts ("{}")).song.follow);
}

TEST (SongJson, KeepsOnlyNotesInsideTheLoopAndTheNoteRange)
{
    // With len 3840: ticks 3840 and -1 fall outside, an array with three numbers, a pitch of 128,
    // -1 or 4294967356 (not wrapped to a valid pitch) and the string are dropped, while a fifth
    // number is ignored and zero length and velocity are kept.
    const auto p = parse (songWithParts ("{\"notes\":["
                                         "[3839,10,60,100],[3840,10,60,100],[-1,10,60,100],"
                                         "[0,0,60,0],[0,480,60],[5,480,61,100,7],[6,1,128,1],[7,1,-1,1],"
                                         "[8,1,4294967356,1],\"x\",[9.9,-5,62.5,300]]}"));
    ASSERT_TRUE (p.ok);
    const auto& notes = p.song.song.notes;
    ASSERT_EQ (notes.size(), 4u);
    EXPECT_EQ (notes[0].tick, 0);
    EXPECT_EQ (notes[0].dur, 0);
    EXPECT_EQ (notes[0].vel, 0);
    EXPECT_EQ (notes[1].tick, 5);
    EXPECT_EQ (notes[1].note, 61);
    EXPECT_EQ (notes[2].tick, 9);   // fractions truncate; length and velocity are kept as read
    EXPECT_EQ (notes[2].dur, -5);
    EXPECT_EQ (notes[2].note, 62);
    EXPECT_EQ (notes[2].vel, 300);
    EXPECT_EQ (notes[3].tick, 3839);
}

TEST (SongJson, SortsStablyByStart)
{
    // Notes at equal ticks keep part order, then text order, so 51, 52, 53, 54 come before the
    // tick-100 note 50; the empty part still counts, so the third part is part 2.
    const auto p = parse (songWithParts ("{\"notes\":[[100,1,50,1],[0,1,51,1],[0,1,52,1]]},{},"
                                         "{\"notes\":[[0,1,53,1],[50,1,54,1]]}"));
    ASSERT_TRUE (p.ok);
    std::vector<int> order;
    for (const auto& n : p.song.song.notes)
        order.push_back (n.note);
    EXPECT_EQ (order, (std::vector<int> { 51, 52, 53, 54, 50 }));
    EXPECT_EQ (p.song.song.notes[2].part, 2);
}

TEST (SongJson, ReadsOnlySixteenParts)
{
    juce::String parts;
    // Twenty parts of one note each: only the first 16 are read, and so only their 16 notes.
    for (int i = 0; i < 20; ++i)
        parts << (i > 0 ? "," : "") << "{\"ch\":" << (i % 16 + 1) << ",\"notes\":[[" << i << ",10,60,100]]}";
    const auto p = parse (songWithParts (parts));
    ASSERT_TRUE (p.ok);
    EXPECT_EQ (p.song.song.numParts, 16);
    EXPECT_EQ (p.song.song.notes.size(), 16u);
}

TEST (SongJson, CapsTheSongAtTwoHundredThousandNotes)
{
    // 199999 notes in part 0 plus five in part 1 reach the cap of 200000 with part 1's first note,
    // so later notes are dropped in reading order.
    const auto p = parse (songWithParts ("{\"notes\":[" + repeatedNotes (199999, 0) + "]},"
                                         "{\"notes\":[" + repeatedNotes (5, 1) + "]}"));
    ASSERT_TRUE (p.ok);
    const auto& notes = p.song.song.notes;
    ASSERT_EQ (notes.size(), 200000u);
    EXPECT_EQ (std::count_if (notes.begin(), notes.end(), [] (const qm::Note& n) { return n.part == 1; }), 1);
}

TEST (SongJson, ReadsTheOlderForm)
{
    // In the older form the named lists become four parts, and all notes start at tick 0 so the
    // stable sort shows part order: drums on channel 10, then bass, chords and melody on channels
    // 1 to 3.
    const auto p = parse ("{\"len\":1920,\"follow\":false,\"out\":\"builtin\","
                          "\"keys\":{\"on\":true,\"keys\":[[60,1,60]]},"
                          "\"muted\":[false,true],"
                          "\"notes\":{\"melody\":[[0,10,72,90]],\"drums\":[[0,10,36,100]],"
                          "\"bass\":[[0,10,40,100]],\"chords\":[[0,10,60,100]]}}");
    ASSERT_TRUE (p.ok);
    const auto& s = p.song;
    EXPECT_EQ (s.song.numParts, 4);
    EXPECT_EQ (s.song.ch[0], 10);
    EXPECT_EQ (s.song.ch[1], 1);
    EXPECT_EQ (s.song.ch[2], 2);
    EXPECT_EQ (s.song.ch[3], 3);
    EXPECT_FALSE (s.song.muted[0]);
    EXPECT_TRUE (s.song.muted[1]);
    EXPECT_FALSE (s.song.muted[2]);
    // In this form follow reads true, builtin false and keyboard play off even though the text
    // says the opposite for each.
    EXPECT_TRUE (s.follow);
    EXPECT_FALSE (s.builtin);
    EXPECT_FALSE (s.keys.on);
    EXPECT_EQ (s.keys.ch[60], 0);
    std::vector<int> order;
    for (const auto& n : s.song.notes)
        order.push_back (n.note);
    EXPECT_EQ (order, (std::vector<int> { 36, 40, 60, 72 }));
}

TEST (SongJson, ChangeStampFollowsNotesAndPartsOnly)
{
    const auto stamp = [] (const juce::String& part, const juce::String& extra = {}) {
        const auto p = parse (songWithParts (part, extra));
        EXPECT_TRUE (p.ok);
        return p.song.song.hash;
    };
    // A song with one note has a nonzero stamp; level, sound, bpm and output mode leave it alone,
    // while velocity, mute and channel change it, and a default Song stamps 0.
    const auto base = stamp ("{\"notes\":[[0,10,60,100]]}");
    EXPECT_NE (base, 0u);
    EXPECT_EQ (base, stamp ("{\"level\":0.5,\"sound\":\"piano\",\"notes\":[[0,10,60,100]]}", ",\"bpm\":90,\"out\":\"builtin\""));
    EXPECT_NE (base, stamp ("{\"notes\":[[0,10,60,101]]}"));
    EXPECT_NE (base, stamp ("{\"muted\":true,\"notes\":[[0,10,60,100]]}"));
    EXPECT_NE (base, stamp ("{\"ch\":2,\"notes\":[[0,10,60,100]]}"));
    EXPECT_EQ (qm::Song {}.hash, 0u);
}

TEST (KeyMapJson, ReadsEntries)
{
    const auto read = [] (const juce::String& keys) {
        qm::KeyMap map;
        EXPECT_TRUE (qm::readKeyMap ("{\"on\":true,\"keys\":[" + keys + "]}", map));
        return map;
    };

    // An entry is a key, a channel and its target notes; here 200 and -1 are out of range, so key
    // 60 stays unmapped (channel 0).
    EXPECT_EQ (read ("[60,3,200,-1]").ch[60], 0);

    auto two = read ("[60,3,62,200,64]");
    EXPECT_TRUE (two.on);
    EXPECT_EQ (two.ch[60], 3);
    ASSERT_EQ (two.count[60], 2);
    EXPECT_EQ (two.notes[60][0], 62);
    EXPECT_EQ (two.notes[60][1], 64);

    // Channel 17, an entry with no notes, and keys 128 and -1 are passed over, so key 60 keeps the
    // first entry.
    auto kept = read ("[60,3,62],[60,17,63],[60,2],[128,1,60],[-1,1,60]");
    EXPECT_EQ (kept.ch[60], 3);
    EXPECT_EQ (kept.notes[60][0], 62);

    // A later valid entry for the same key replaces the earlier one.
    auto replaced = read ("[60,3,62],[60,4,65,67]");
    EXPECT_EQ (replaced.ch[60], 4);
    EXPECT_EQ (replaced.count[60], 2);

    // A later entry with a note out of range clears the key instead of being passed over.
    auto unmapped = read ("[60,3,62],[60,4,300]");
    EXPECT_EQ (unmapped.ch[60], 0);

    // Seven target notes are given but six are kept, the first six in order.
    auto six = read ("[48,2,60,64,67,70,72,76,79]");
    ASSERT_EQ (six.count[48], 6);
    EXPECT_EQ (six.notes[48][5], 76);
}

TEST (KeyMapJson, RefusesValuesThatAreNoObject)
{
    qm::KeyMap map;
    map.on = true;
    map.ch[1] = 5;
    // Arrays, null and numbers are refused and the map filled before keeps its values.
    for (const auto* text : { "[1,2]", "null", "5" })
    {
        EXPECT_FALSE (qm::readKeyMap (juce::String (text), map));
        EXPECT_TRUE (map.on);
        EXPECT_EQ (map.ch[1], 5);
    }
    // Inside a song, such a table leaves keyboard play off.
    for (const auto* keys : { ",\"keys\":[1,2]", ",\"keys\":null" })
        EXPECT_FALSE (parse (songWithParts ("{}", keys)).song.keys.on);
}
