// The song JSON reader: turns the page's song text into a QMSong, item by item, clamping values that
// have a range and dropping single items that are out of it.
#include "PluginProcessor.h"
#include "JsonValues.h"

namespace
{
using namespace qm::json;

// The property names are built once and shared by every read, instead of being made again for each
// lookup.
struct Keys
{
    const juce::Identifier len { "len" }, parts { "parts" }, out { "out" }, keys { "keys" },
        follow { "follow" }, ch { "ch" }, muted { "muted" }, preview { "preview" }, sound { "sound" },
        level { "level" }, bright { "bright" }, rel { "rel" }, notes { "notes" }, on { "on" },
        drums { "drums" }, bass { "bass" }, chords { "chords" }, melody { "melody" };
};

// A function-local static, so it is built on first use, including when that use comes from another
// file's static initialiser.
const Keys& keyNames()
{
    static const Keys k;
    return k;
}

// Appends the notes of one part, in array order, while the song holds fewer than the cap.
void parseNotes (const juce::var& value, int part, qm::Song& song)
{
    const auto* list = value.getArray();
    if (list == nullptr)
        return;

    // Each note is an array of at least four numbers: tick, duration, note number and velocity;
    // any further fields are ignored.
    for (const auto& item : *list)
    {
        const auto* fields = item.getArray();
        if (fields == nullptr || fields->size() < 4)
            continue;

        qm::Note n;
        n.tick = toInt64 (fields->getReference (0));
        n.dur = toInt64 (fields->getReference (1));
        n.note = toInt32 (fields->getReference (2));
        n.vel = toInt32 (fields->getReference (3));
        n.part = part;

        // Only tick and note number are range-checked; duration and velocity pass as read. With
        // len 960, [960, 10, 60, 100] is dropped because the tick must lie below len.
        if (n.tick < 0 || n.tick >= song.len || n.note < 0 || n.note > 127)
            continue;
        // Returns rather than skipping, so once the cap is reached every later item, and every
        // later part, adds nothing.
        if (song.notes.size() >= (size_t) qm::maxSongNotes)
            return;
        song.notes.push_back (n);
    }
}

// Counts every item, including those parseNotes will drop, so it gives an upper bound that is only
// used for reserving.
size_t countNoteItems (const juce::var& value)
{
    const auto* list = value.getArray();
    return list != nullptr ? (size_t) list->size() : 0;
}

// Bools read as 1 and 0, and text or null as 0, before clamping: a bright of "high" becomes 0,
// then 0.25.
float clampedFloat (const juce::var& v, float lo, float hi)
{
    return (float) std::clamp (toDouble (v), (double) lo, (double) hi);
}

void parsePart (const juce::var& value, int i, QMSong& out)
{
    const auto& k = keyNames();
    auto& song = out.song;
    const auto* obj = value.getDynamicObject();
    if (obj == nullptr)
    {
        // A part that is not an object still takes its slot, with channel 1 and QMSong's defaults
        // for everything else.
        song.ch[(size_t) i] = 1;
        return;
    }

    // Missing or non-numeric channels read as 0 and clamp to 1; 20 clamps to 16.
    song.ch[(size_t) i] = (std::int32_t) std::clamp<std::int64_t> (toInt64 (obj->getProperty (k.ch)), 1, 16);
    song.muted[(size_t) i] = isTrue (obj->getProperty (k.muted));

    // A preview present and false leaves the sound at its default; a missing preview counts as on.
    const bool silenced = obj->hasProperty (k.preview) && ! isTrue (obj->getProperty (k.preview));
    if (! silenced)
    {
        const auto& name = obj->getProperty (k.sound);
        out.sound[(size_t) i] = name.isString() ? soundFromName (name.toString().toStdString()) : 0;
    }

    // A missing key gives 1.0, but a key present with null or text reads as 0 and is clamped, so a
    // null level gives 0.
    out.level[(size_t) i] = obj->hasProperty (k.level) ? clampedFloat (obj->getProperty (k.level), 0.0f, 2.0f) : 1.0f;
    out.bright[(size_t) i] = obj->hasProperty (k.bright) ? clampedFloat (obj->getProperty (k.bright), 0.25f, 4.0f) : 1.0f;
    out.rel[(size_t) i] = obj->hasProperty (k.rel) ? clampedFloat (obj->getProperty (k.rel), 0.25f, 4.0f) : 1.0f;

    parseNotes (obj->getProperty (k.notes), i, song);
}

// The form of the first version: four fixed parts, `muted` and `notes` at the root.
void parseOlderForm (const juce::DynamicObject& root, QMSong& out)
{
    const auto& k = keyNames();
    auto& song = out.song;
    song.numParts = 4;
    // The four older parts map to drums, bass, chords and melody in that order; drums go to
    // channel 10.
    song.ch[0] = 10;
    song.ch[1] = 1;
    song.ch[2] = 2;
    song.ch[3] = 3;

    if (const auto* flags = root.getProperty (k.muted).getArray())
        for (int i = 0; i < std::min (4, flags->size()); ++i)
            song.muted[(size_t) i] = isTrue (flags->getReference (i));

    // If notes is no object, every lookup gives void, counts 0 and adds no notes.
    const auto& notes = root.getProperty (k.notes);
    const juce::Identifier* names[] = { &k.drums, &k.bass, &k.chords, &k.melody };
    size_t total = 0;
    for (auto* name : names)
        total += countNoteItems (notes[*name]);
    song.notes.reserve (std::min (total, (size_t) qm::maxSongNotes));
    for (int i = 0; i < 4; ++i)
        parseNotes (notes[*names[i]], i, song);

    // The older form has no output, keys or follow fields, so these fixed values stand in their
    // place.
    out.builtin = false;
    out.follow = true;
}

bool readSong (const juce::var& parsed, QMSong& out)
{
    const auto& k = keyNames();
    const auto* root = parsed.getDynamicObject();
    if (root == nullptr)
        return false;

    // out is reset before any check, so after a failed read it holds defaults plus whatever was
    // read up to the failure.
    out = QMSong {};
    auto& song = out.song;

    song.len = toInt64 (root->getProperty (k.len));
    if (song.len < 1 || song.len > qm::maxSongTicks)
        return false;

    const auto* parts = root->getProperty (k.parts).getArray();
    if (parts == nullptr)
    {
        parseOlderForm (*root, out);
    }
    else
    {
        // Parts beyond maxParts are ignored; an empty parts array fails the read.
        song.numParts = std::min (parts->size(), qm::maxParts);
        if (song.numParts == 0)
            return false;

        size_t total = 0;
        for (int i = 0; i < song.numParts; ++i)
            if (const auto* obj = parts->getReference (i).getDynamicObject())
                total += countNoteItems (obj->getProperty (k.notes));
        song.notes.reserve (std::min (total, (size_t) qm::maxSongNotes));

        for (int i = 0; i < song.numParts; ++i)
            parsePart (parts->getReference (i), i, out);

        const auto& output = root->getProperty (k.out);
        // Only the exact string "builtin" selects it; any other value, or none, leaves builtin
        // false.
        out.builtin = output.isString() && output.toString() == "builtin";
        if (root->hasProperty (k.keys))
            QuillmereProcessor::parseKeyMapVar (root->getProperty (k.keys), out.keys);
        out.follow = isTrue (root->getProperty (k.follow));
    }

    // The stamp is taken last, over the notes in their sorted order.
    song.sort();
    song.hash = qm::changeStamp (song);
    return true;
}
} // namespace

// Reads into out without touching the processor's own song, bpm or stored text.
bool QuillmereProcessor::parseSong (const juce::String& json, QMSong& out)
{
    return readSong (juce::JSON::parse (json), out);
}

// Each entry is [key, channel, note...]; a later entry for the same key replaces the earlier one.
// [60, 1, 64, 67, 200] gives key 60 channel 1 with notes 64 and 67, count 2.
bool QuillmereProcessor::parseKeyMapVar (const juce::var& value, qm::KeyMap& out)
{
    const auto& k = keyNames();
    const auto* obj = value.getDynamicObject();
    if (obj == nullptr)
        return false;

    out = qm::KeyMap {};
    out.on = isTrue (obj->getProperty (k.on));

    const auto* entries = obj->getProperty (k.keys).getArray();
    // A map with no keys array is still valid: only the on flag is read.
    if (entries == nullptr)
        return true;

    for (const auto& entry : *entries)
    {
        const auto* fields = entry.getArray();
        if (fields == nullptr || fields->size() < 3)
            continue;

        const auto key = toInt64 (fields->getReference (0));
        const auto channel = toInt64 (fields->getReference (1));
        if (key < 0 || key > 127 || channel < 1 || channel > 16)
            continue;

        const auto kk = (size_t) key;
        out.ch[kk] = (std::uint8_t) channel;
        out.count[kk] = 0;
        // At most six notes per key; notes out of range are skipped and do not count.
        for (int i = 2; i < fields->size() && out.count[kk] < 6; ++i)
        {
            const auto note = toInt64 (fields->getReference (i));
            if (note >= 0 && note <= 127)
                out.notes[kk][out.count[kk]++] = (std::uint8_t) note;
        }
        // An entry with no note in range leaves the key at channel 0, as after the reset.
        if (out.count[kk] == 0)
            out.ch[kk] = 0;
    }
    return true;
}

bool QuillmereProcessor::setSongJson (const juce::String& json)
{
    // Parsed once, so the same tree serves both the song and the bpm.
    const auto parsed = juce::JSON::parse (json);
    auto fresh = std::make_unique<QMSong>();
    if (! readSong (parsed, *fresh))
        return false;

    double bpm = 0.0;
    // readSong succeeded, so the root is an object. A bpm outside 20 to 400, or not a number,
    // leaves songBpm as it was.
    if (asNumber (parsed.getDynamicObject()->getProperty ("bpm"), bpm) && bpm >= 20.0 && bpm <= 400.0)
        songBpm = bpm;

    {
        // The original text is kept under jsonLock before the new song is handed over.
        const juce::ScopedLock sl (jsonLock);
        currentSongJson = json;
    }

    handOver (std::move (fresh));
    return true;
}
