/*
 * Describes each drum sound of the two built-in kits as rows of a constant table, one row per
 * layer, and turns the rows for a note into DrumLayer values that a drum voice plays. Two helpers
 * build the rows, one for pitched layers and one for filtered-noise layers. Values that differ
 * between the kits are stored as a pair and picked by kit number at lookup time. drumKitLayers
 * scans the whole table in order, so a note's layers come out in table order, and any kit number
 * other than the acoustic one reads the electronic values.
 */
#include "DrumKits.h"

#include <array>

namespace qm::detail
{
namespace
{
// A value that differs between the kits: electronic / acoustic.
struct PerKit
{
    float electronic;
    float acoustic;
    // This constructor is not explicit, so a table cell written as one plain number converts to a
    // pair and serves both kits.
    constexpr PerKit (float both) : electronic (both), acoustic (both) {}
    constexpr PerKit (float e, float a) : electronic (e), acoustic (a) {}
    constexpr float of (int kit) const { return kit == drumKitAcoustic ? acoustic : electronic; }
};

struct KitRow
{
    int note;
    bool noise;
    Wave wave;
    PerKit startHz, endHz, sweepSec; // pitched layers
    std::int32_t filterMode;         // noise layers
    float filterHz;
    float level;
    float attackSec, holdSec;
    PerKit decaySec;
    float delaySec;
};

// Pitched rows get fixed filter values and no delay; the voice reads filterMode and filterHz only
// for noise layers.
constexpr KitRow tonal (int note, Wave wave, PerKit fromHz, PerKit toHz, PerKit sweep, float level, float attack,
                        float hold, PerKit decay)
{
    return { note, false, wave, fromHz, toHz, sweep, 0, 1000.0f, level, attack, hold, decay, 0.0f };
}

// Noise rows get a 2 ms attack and no hold; their wave and pitch fields are filled, but the voice
// reads those only for pitched layers.
constexpr KitRow noise (int note, std::int32_t mode, float hz, float level, PerKit decay, float delay = 0.0f)
{
    return { note, true, Wave::Sine, 0.0f, 0.0f, 0.05f, mode, hz, level, 0.002f, 0.0f, decay, delay };
}

constexpr Wave sine = Wave::Sine, tri = Wave::Triangle, square = Wave::Square;
constexpr std::int32_t HP = drumFilterHighPass, BP = drumFilterBandPass;

// clang-format off
constexpr std::array kitRows {
    //     note wave    start Hz       end Hz       sweep s          level  attack  hold   decay s
    tonal (36, sine,   { 190, 120 },  { 44, 55 },  { 0.14f, 0.08f }, 0.95f, 0.001f, 0.02f, { 0.42f, 0.25f }), // kick
    //     note filter Hz      level  decay s          delay s
    noise (36, HP,   3000,  0.35f, 0.012f),
    tonal (37, square, 1700,       1700,       0.01f,            0.12f, 0.001f, 0,      0.03f),             // rim
    tonal (38, tri,    240,        170,        0.05f,            0.35f, 0.001f, 0.01f,  0.1f),              // snare
    noise (38, BP,   2600,  0.55f, { 0.17f, 0.22f }),
    noise (38, HP,   6000,  0.2f,  0.08f),
    noise (39, BP,   1300,  0.45f, 0.015f),                                                                  // clap
    noise (39, BP,   1300,  0.45f, 0.015f,          0.011f),
    noise (39, BP,   1300,  0.45f, 0.2f,            0.023f),
    noise (42, HP,   8500,  0.2f,  { 0.035f, 0.05f }),                                                      // closed hat
    noise (42, BP,   10000, 0.1f,  0.02f),
    noise (44, HP,   8500,  0.12f, 0.03f),                                                                  // pedal hat
    noise (46, HP,   7500,  0.17f, 0.3f),                                                                   // open hat
    noise (49, HP,   4500,  0.16f, 1.6f),                                                                   // crash
    noise (51, BP,   6500,  0.1f,  0.5f),                                                                   // ride
    noise (54, HP,   7000,  0.14f, 0.12f),                                                                  // tambourine
    tonal (56, sine,   560,        540,        0.08f,            0.35f, 0.002f, 0.01f,  0.16f),             // cowbell
    tonal (63, sine,   300,        230,        0.08f,            0.35f, 0.002f, 0.01f,  0.16f),             // high conga
    tonal (64, sine,   200,        150,        0.08f,            0.35f, 0.002f, 0.01f,  0.16f),             // low conga
    noise (70, HP,   9000,  0.1f,  0.05f),                                                                  // maracas
};
// clang-format on

// The shaker (82) plays the maracas' sound.
constexpr int kitNote (int note) noexcept { return note == 82 ? 70 : note; }
} // namespace

int drumKitLayers (int kit, int note, float velocityGain, DrumLayer (&layers)[maxDrumLayers]) noexcept
{
    // Note 82 is looked up as 70, so the shaker and the maracas both give the single high-pass
    // noise layer.
    const int wanted = kitNote (note);
    int count = 0;
    for (const KitRow& row : kitRows)
    {
        // Rows beyond the fourth for one note are skipped rather than ending the scan. No note in
        // the table has more than three rows: 38 has a triangle tone and two noise layers. A note
        // with no rows returns 0.
        if (row.note != wanted || count == maxDrumLayers)
            continue;
        DrumLayer& layer = layers[count++];
        // The layer is reset first so that the fields the branch below leaves alone hold
        // DrumLayer's defaults.
        layer = DrumLayer {};
        layer.noise = row.noise;
        if (row.noise)
        {
            layer.filterMode = row.filterMode;
            layer.filterHz = row.filterHz;
        }
        else
        {
            layer.wave = row.wave;
            layer.startHz = row.startHz.of (kit);
            layer.endHz = row.endHz.of (kit);
            layer.sweepSec = row.sweepSec.of (kit);
        }
        // Velocity gain scales the row's level; for example, a gain of 0.5 on the kick's tone row
        // (0.95) gives a peak of 0.475.
        layer.level = velocityGain * row.level;
        layer.attackSec = row.attackSec;
        layer.holdSec = row.holdSec;
        // Decay is picked per kit: the kick's tone decays over 0.42 s in the electronic kit and
        // over 0.25 s in the acoustic kit.
        layer.decaySec = row.decaySec.of (kit);
        layer.delaySec = row.delaySec;
    }
    return count;
}
} // namespace qm::detail
