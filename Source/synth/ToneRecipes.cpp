/*
 * Holds the fixed sound recipes as a compile-time table and hands one out by id. The internal
 * recipe() helper builds a Tone from its fields in the struct's order, so each table row reads
 * left to right in the order listed in the comment above the table. tone() only checks the id's
 * range and returns a reference into static storage, which stays valid for the program's lifetime
 * and costs no work on the audio path.
 */
#include "ToneRecipes.h"

namespace qm::detail
{
namespace
{
// Short aliases for the four waveforms keep each table row on one line.
constexpr Wave sine = Wave::Sine, tri = Wave::Triangle, saw = Wave::Saw, square = Wave::Square;

// clang-format off
constexpr Tone recipe (ToneLayer a, ToneLayer b, ToneLayer c, std::int32_t count,
                       float gain, float attack, float release,
                       float filterStart, float filterEnd, float filterTime, float resonanceDb,
                       float decay, float sustain, float partialDecay,
                       float glide, float vibrato, float reverbSend)
{
    // Layers past count are stored but never played, since startTone and toneSample loop only up
    // to count; count must stay within 1..3 because the voice arrays hold three partials.
    return Tone { { a, b, c }, count, gain, attack, release, filterStart, filterEnd, filterTime, resonanceDb,
                  decay, sustain, partialDecay, glide, vibrato, reverbSend };
}

// A default layer is a sine at ratio 0 and level 0; it fills the slots past count so every Tone
// has three initialised layers.
constexpr ToneLayer unused {};

// Ids 0..2 and every id outside the table: one sine partial at level 0.
constexpr Tone silent = recipe ({ sine, 1, 0 }, unused, unused, 1, 0, 0.01f, 0.1f, 0, 4000, 0, 0.7f, 0, 0.15f, 0, 0, 0, 0);
// clang-format on
} // namespace

const Tone& tone (std::int32_t id) noexcept
{
    // clang-format off
    // recipe (layer 1, layer 2, layer 3, count, gain, attack, release, filterStart, filterEnd, filterTime,
    //         resonanceDb, decay, sustain, partialDecay, glide, vibrato, reverbSend); a layer is { wave, ratio, level, detune }
    static constexpr Tone t[20] {
        // Rows are indexed by id, so their order is the id mapping, and entries 0..2 are silent. A
        // layer written as { wave, ratio, level } takes detune 0. Traced row 3: a sine at level 1
        // plus a triangle an octave up at 0.12; filterStart 0 keeps the low-pass at 900 Hz
        // throughout; decay 0 holds the attack's peak; glide 1.12 starts the note 12 % sharp.
        silent,
        silent,
        silent,
        recipe ({ sine, 1, 1 },               { tri, 2, 0.12f },              unused,                            2, 0.62f, 0.004f, 0.18f, 0,    900,  0,     0.7f, 0,    0.15f, 0,     1.12f, 0,     0),     // 808
        recipe ({ saw, 1, 0.6f, -6 },         { saw, 1, 0.6f, 6 },            { sine, 0.5f, 0.7f },            3, 0.3f,  0.004f, 0.08f, 2400, 380,  0.18f, 4,    0,    0.15f, 0,     0,     0,     0),     // synth
        recipe ({ tri, 1, 1 },                { sine, 0.5f, 0.5f },           { saw, 1, 0.12f },               3, 0.42f, 0.006f, 0.1f,  0,    900,  0,     0.7f, 0.9f, 0.4f,  0,     0,     0,     0),     // electric
        recipe ({ tri, 1, 1 },                { sine, 2, 0.35f },             { sine, 3, 0.12f },              3, 0.085f,0.004f, 0.35f, 5000, 1500, 0.9f,  0.7f, 1.6f, 0.08f, 0.6f,  0,     0,     0.28f), // piano
        recipe ({ sine, 1, 1 },               { sine, 2, 0.25f },             { sine, 7, 0.08f },              3, 0.09f, 0.006f, 0.4f,  0,    3200, 0,     0.7f, 2.2f, 0.25f, 0.25f, 0,     0.002f,0.3f),  // ep
        recipe ({ saw, 1, 0.45f, -9 },        { saw, 1, 0.45f, 9 },           { tri, 0.5f, 0.4f },             3, 0.05f, 0.22f,  0.7f,  0,    1500, 0,     0.7f, 0,    0.15f, 0,     0,     0,     0.45f), // pad
        recipe ({ saw, 1, 0.5f, -7 },         { saw, 1, 0.5f, 7 },            { square, 0.5f, 0.25f },         3, 0.07f, 0.003f, 0.12f, 4000, 700,  0.12f, 3,    0,    0.15f, 0,     0,     0,     0.35f), // stab
        recipe ({ saw, 1, 0.5f },             { tri, 2, 0.35f },              unused,                            2, 0.08f, 0.002f, 0.25f, 3500, 1200, 0.3f,  0.7f, 1.1f, 0.12f, 0,     0,     0,     0.22f), // guitar
        recipe ({ sine, 1, 1 },               { sine, 2.76f, 0.45f },         { sine, 5.4f, 0.15f },           3, 0.13f, 0.002f, 0.6f,  0,    7000, 0,     0.7f, 1.2f, 0.1f,  0.5f,  0,     0,     0.4f),  // bell
        recipe ({ saw, 1, 0.5f, -8 },         { saw, 1, 0.5f, 8 },            { square, 2, 0.1f },             3, 0.07f, 0.01f,  0.12f, 5000, 2400, 0.2f,  0.7f, 0,    0.15f, 0,     0,     0.004f,0.3f),  // lead
        recipe ({ tri, 1, 1 },                { sine, 2, 0.2f },              unused,                            2, 0.12f, 0.03f,  0.25f, 0,    3000, 0,     0.7f, 0,    0.15f, 0,     0,     0.005f,0.4f),  // soft
        recipe ({ sine, 1, 1 },               { tri, 2, 0.15f },              unused,                            2, 0.13f, 0.05f,  0.18f, 0,    3500, 0,     0.7f, 0,    0.15f, 0,     0,     0.006f,0.35f), // flute
        recipe ({ saw, 1, 0.7f },             { saw, 1, 0.3f, 12 },           unused,                            2, 0.07f, 0.06f,  0.2f,  0,    2800, 0,     2,    0,    0.15f, 0,     0,     0.008f,0.3f),  // fiddle
        recipe ({ saw, 1, 0.4f, -11 },        { saw, 1, 0.4f, 11 },           { saw, 2, 0.12f, 4 },            3, 0.045f,0.16f,  0.55f, 0,    2400, 0,     0.7f, 0,    0.15f, 0,     0,     0.003f,0.5f),  // strings
        recipe ({ sine, 1, 1 },               { sine, 2, 0.7f },              { sine, 3, 0.45f },              3, 0.07f, 0.006f, 0.07f, 0,    6000, 0,     0.7f, 0,    0.15f, 0,     0,     0.004f,0.25f), // organ
        recipe ({ saw, 1, 0.6f, -4 },         { square, 1, 0.35f, 4 },        unused,                            2, 0.1f,  0.002f, 0.2f,  6000, 700,  0.22f, 2,    0.45f,0.05f, 0,     0,     0,     0.35f), // pluck
        recipe ({ sine, 1, 1 },               unused,                           unused,                            1, 0.6f,  0.005f, 0.14f, 0,    600,  0,     0.7f, 0,    0.15f, 0,     0,     0,     0),     // sub
    };
    // clang-format on
    static constexpr Tone none = silent;
    // Ids below 1 or above 19 get the silent recipe instead of indexing out of range, and ids 1
    // and 2 land on silent rows of the table.
    return id >= 1 && id <= 19 ? t[id] : none;
}
} // namespace qm::detail
