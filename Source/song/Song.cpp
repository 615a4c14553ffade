/*
 * Puts a song's notes in playing order and stamps the song with a hash of what it plays. The stamp
 * folds the notes in list order, so sort has to run before changeStamp.
 */
#include "Song.h"

#include <algorithm>

namespace qm
{
void Song::sort()
{
    std::stable_sort (notes.begin(), notes.end(),
                      [] (const Note& a, const Note& b) { return a.tick < b.tick; });
}

std::uint64_t changeStamp (const Song& song) noexcept
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h] (std::int64_t x) { h = (h ^ static_cast<std::uint64_t> (x)) * 0x100000001b3ull; };

    mix (song.len);
    mix (song.numParts);
    for (int i = 0; i < maxParts; ++i)
    {
        mix (song.ch[(size_t) i]);
        mix (song.muted[(size_t) i] ? 1 : 0);
    }
    for (const auto& n : song.notes)
    {
        mix (n.tick);
        mix (n.dur);
        mix (n.note);
        mix (n.vel);
        mix (n.part);
    }
    // Zero is kept for a song never parsed, so a hash that lands on 0 is given as 1.
    return h == 0 ? 1 : h;
}
} // namespace qm
