// The song JSON reader: turns the page's song text into a SongMessage, item by item, clamping values that
// have a range and dropping single items that are out of it.
#include "SongReader.h"

#include "MidiRanges.h"
#include "SoundNames.h"
#include "SoundSettingRanges.h"
#include "util/JsonReader.h"
#include "util/JsonValues.h"

#include <algorithm>

namespace qm
{
namespace
{
using namespace json;

// Appends the notes of one part, in array order, while the song holds fewer than the cap.
void parseNotes (const Element& value, int part, qm::Song& song)
{
    simdjson::dom::array list;
    // A missing or non-array value adds no notes for this part.
    if (! value || value->get_array().get (list) != simdjson::SUCCESS)
        return;

    for (const auto item : list)
    {
        simdjson::dom::array fields;
        if (item.get_array().get (fields) != simdjson::SUCCESS)
            continue;

        // Only the first four fields count, and a shorter item is skipped: [0, 120, 60, 100, 5]
        // gives tick 0, dur 120, note 60 and vel 100, and the 5 is ignored.
        Element first[4];
        size_t count = 0;
        for (const auto field : fields)
        {
            first[count] = field;
            if (++count == 4)
                break;
        }
        if (count < 4)
            continue;

        qm::Note n;
        n.tick = toInt64 (first[0]);
        n.dur = toInt64 (first[1]);
        n.note = toInt32 (first[2]);
        n.vel = toInt32 (first[3]);
        n.part = part;

        // The tick must lie inside the loop. With len 1920, tick 1920 is dropped, as is note 128.
        // Duration and velocity are kept as read.
        if (n.tick < 0 || n.tick >= song.len || ! isMidiNote (n.note))
            continue;
        // At the cap this returns rather than skipping, so the rest of the part is never looked
        // at. Later parts stop at their first valid note.
        if (song.notes.size() >= (size_t) qm::maxSongNotes)
            return;
        song.notes.push_back (n);
    }
}

// Counts every item, including malformed ones, so the reservation may overshoot. Callers cap it at
// maxSongNotes.
size_t countNoteItems (const Element& value)
{
    simdjson::dom::array list;
    return value && value->get_array().get (list) == simdjson::SUCCESS ? list.size() : 0;
}

// A setting as read, held to its range (in the double the text gives, so that no number overflows the float).
float settingIn (const Element& v, SettingRange range)
{
    // Clamping before narrowing keeps a text value such as 1e300 from becoming infinity as a
    // float.
    return (float) std::clamp (toDouble (v), (double) range.lowest, (double) range.highest);
}

bool isObject (const Element& value)
{
    return value && value->is_object();
}

void parsePart (const Element& part, int i, SongMessage& out)
{
    auto& song = out.song;
    // A non-object entry still counts as a part. It gets channel 1 and no notes.
    if (! isObject (part))
    {
        song.ch[(size_t) i] = 1;
        return;
    }

    // Channel values outside 1 to 16 are clamped: 0 gives 1, and 20 gives 16.
    song.ch[(size_t) i] = midiChannel (toInt64 (member (part, "ch")));
    song.muted[(size_t) i] = isTrue (member (part, "muted"));

    const auto preview = member (part, "preview");
    // The sound is read only when "preview" is absent or true. Otherwise it keeps the value the
    // message was reset to. A non-string sound gives 0, which applySounds leaves silent.
    if (! preview || isTrue (preview))
    {
        std::string_view name;
        const auto sound = member (part, "sound");
        out.sound[(size_t) i] = sound && sound->get_string().get (name) == simdjson::SUCCESS ? soundFromName (name) : 0;
    }

    const auto level = member (part, "level"), bright = member (part, "bright"), rel = member (part, "rel");
    // An absent setting means 1.0. A present one is held to its range.
    out.level[(size_t) i] = level ? settingIn (level, levelRange) : 1.0f;
    out.brightness[(size_t) i] = bright ? settingIn (bright, brightnessRange) : 1.0f;
    out.releaseScale[(size_t) i] = rel ? settingIn (rel, releaseScaleRange) : 1.0f;

    parseNotes (member (part, "notes"), i, song);
}

// The form of the first version: four fixed parts, `muted` and `notes` at the root.
void parseOlderForm (const Element& root, SongMessage& out)
{
    auto& song = out.song;
    // These are the same four channels as Song's defaults. Muted flags past the fourth are
    // ignored, and missing ones stay false.
    song.numParts = 4;
    song.ch[0] = 10;
    song.ch[1] = 1;
    song.ch[2] = 2;
    song.ch[3] = 3;

    simdjson::dom::array flags;
    if (const auto muted = member (root, "muted"); muted && muted->get_array().get (flags) == simdjson::SUCCESS)
    {
        size_t i = 0;
        for (const auto flag : flags)
        {
            if (i == 4)
                break;
            song.muted[i++] = isTrue (flag);
        }
    }

    const auto notes = member (root, "notes");
    const Element parts[] = { member (notes, "drums"), member (notes, "bass"), member (notes, "chords"), member (notes, "melody") };
    size_t total = 0;
    for (const auto& part : parts)
        total += countNoteItems (part);
    song.notes.reserve (std::min (total, (size_t) qm::maxSongNotes));
    for (int i = 0; i < 4; ++i)
        parseNotes (parts[i], i, song);

    // The older form always sends MIDI and follows the host. The key map stays as reset.
    out.builtin = false;
    out.follow = true;
}

// Reads the song in text order; finishSong puts the notes in playing order once the parsed text,
// which the notes do not need, has been let go.
bool readSongValue (const Element& root, SongMessage& out)
{
    if (! isObject (root))
        return false;

    // The message is reset before anything is read, so nothing of an earlier song survives. A
    // rejected text still leaves `out` overwritten.
    out = SongMessage {};
    auto& song = out.song;

    song.len = toInt64 (member (root, "len"));
    // The loop length is checked first because parseNotes tests every tick against it. A length of
    // 0 or 1,966,081 rejects the whole song.
    if (song.len < 1 || song.len > qm::maxSongTicks)
        return false;

    simdjson::dom::array parts;
    // A missing or non-array "parts" selects the older form.
    if (const auto list = member (root, "parts"); ! list || list->get_array().get (parts) != simdjson::SUCCESS)
    {
        parseOlderForm (root, out);
    }
    else
    {
        Element partValues[qm::maxParts];
        int count = 0;
        for (const auto part : parts)
        {
            // Parts past the sixteenth are ignored. An empty list rejects the song.
            if (count == qm::maxParts)
                break;
            partValues[count++] = part;
        }
        song.numParts = count;
        if (song.numParts == 0)
            return false;

        size_t total = 0;
        for (int i = 0; i < song.numParts; ++i)
            total += countNoteItems (member (partValues[i], "notes"));
        song.notes.reserve (std::min (total, (size_t) qm::maxSongNotes));

        for (int i = 0; i < song.numParts; ++i)
            parsePart (partValues[i], i, out);

        std::string_view output;
        const auto outValue = member (root, "out");
        // Built-in sounds are chosen only by the exact string "builtin". Any other value, or none,
        // means MIDI out.
        out.builtin = outValue && outValue->get_string().get (output) == simdjson::SUCCESS && output == "builtin";
        // The result is ignored: a "keys" that is not an object leaves the reset key map.
        readKeyMap (member (root, "keys"), out.keys);
        out.follow = isTrue (member (root, "follow"));
    }

    return true;
}

void finishSong (qm::Song& song)
{
    song.sort();
    song.hash = qm::changeStamp (song);
}
} // namespace

bool readSong (const juce::String& text, SongMessage& out)
{
    // The limit counts UTF-8 bytes and is checked before any parsing.
    if (text.getNumBytesAsUTF8() > qm::maxSongTextBytes)
        return false;

    {
        const Document document (text);
        if (! readSongValue (document.root(), out))
            return false;
        // A tempo of 0 stands for no usable "bpm" in the text.
        if (! asNumber (member (document.root(), "bpm"), out.bpm))
            out.bpm = 0.0;
    }
    // This runs after the document is released. The stamp is taken after sorting, so it follows
    // playing order.
    finishSong (out.song);
    return true;
}

bool readKeyMap (const json::Element& value, qm::KeyMap& out)
{
    if (! isObject (value))
        return false;

    out = qm::KeyMap {};
    out.on = isTrue (member (value, "on"));

    simdjson::dom::array entries;
    // With no "keys" list, the map carries only its on flag and is still accepted.
    if (const auto list = member (value, "keys"); ! list || list->get_array().get (entries) != simdjson::SUCCESS)
        return true;

    for (const auto entry : entries)
    {
        simdjson::dom::array fields;
        // An entry needs a key, a channel and at least one more field.
        if (entry.get_array().get (fields) != simdjson::SUCCESS || fields.size() < 3)
            continue;

        auto field = fields.begin();
        const auto key = toInt64 (Element (*field));
        const auto channel = toInt64 (Element (*++field));
        // An entry with a bad key or channel is dropped. A later entry for the same key replaces
        // an earlier one, since the count is reset below.
        if (! isMidiNote (key) || ! isMidiChannel (channel))
            continue;

        const auto kk = (size_t) key;
        out.ch[kk] = (std::uint8_t) channel;
        out.count[kk] = 0;
        // Invalid notes take no slot: [60, 2, 200, 64] maps key 60 to channel 2 with the one note
        // 64.
        for (++field; field != fields.end() && out.count[kk] < 6; ++field)
        {
            const auto note = toInt64 (Element (*field));
            if (isMidiNote (note))
                out.notes[kk][out.count[kk]++] = (std::uint8_t) note;
        }
        // A key with no valid note does nothing.
        if (out.count[kk] == 0)
            out.ch[kk] = 0;
    }
    return true;
}

bool readKeyMap (const juce::String& text, qm::KeyMap& out)
{
    // The parsed document lives only for this call.
    const Document document (text);
    return readKeyMap (document.root(), out);
}
} // namespace qm
