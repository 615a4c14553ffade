#pragma once

#include <juce_core/juce_core.h>

#include "Song.h"
#include "util/JsonValues.h"

#include <array>
#include <cstdint>

namespace qm
{
// One song as the page sends it and a saved state keeps it: the song with each part's built-in sound
// settings, the output mode, the keyboard-play table, the follow flag and the tempo.
struct SongMessage
{
    Song song;
    std::array<std::int32_t, maxParts> sound {};
    std::array<float, maxParts> level { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    std::array<float, maxParts> brightness { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    std::array<float, maxParts> releaseScale { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    bool builtin = false;
    KeyMap keys {};
    bool follow = false;
    double bpm = 0.0; // as written, any number; 0 when the text has none
};

// The song JSON reader: reads the page's song text item by item, clamping values that have a range and
// dropping single items that are out of it, and puts the notes in playing order. False when the text is
// refused as a whole; `out` is filled either way.
bool readSong (const juce::String& text, SongMessage& out);

// Reads a keyboard-play table, parsed or as JSON text; false (and `out` untouched) when the value is
// not an object. The table's entries are read where they lie in the parsed text, none converted.
bool readKeyMap (const json::Element& value, KeyMap& out);
bool readKeyMap (const juce::String& text, KeyMap& out);
} // namespace qm
