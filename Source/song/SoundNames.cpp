/*
 * Looks up a built-in sound name by a linear scan of a fixed table and returns its numeric id, or
 * 0 when no entry matches exactly.
 */
#include "SoundNames.h"

#include <array>

namespace
{
struct SoundName
{
    std::string_view name;
    int id;
};

// Compared in this order; the first exact match wins.
constexpr std::array<SoundName, 20> soundNames { {
    { "electronic", 1 }, { "acoustic", 2 }, { "808", 3 },    { "synth", 4 },    { "electric", 5 },
    { "piano", 6 },      { "ep", 7 },       { "pad", 8 },    { "stab", 9 },     { "guitar", 10 },
    { "bell", 11 },      { "lead", 12 },    { "soft", 13 },  { "flute", 14 },   { "fiddle", 15 },
    { "strings", 16 },   { "organ", 17 },   { "pluck", 18 }, { "sub", 19 },     { "boombap", 1 },
} };
} // namespace

int soundFromName (std::string_view name) noexcept
{
    for (const auto& entry : soundNames)
        if (entry.name == name)
            return entry.id;
    // An empty, unknown or differently cased name falls through every entry and ends here, giving
    // the silent sound 0.
    return 0;
}
