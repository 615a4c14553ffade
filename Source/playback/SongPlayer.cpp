#include "SongPlayer.h"

namespace qm
{

// The allowances cover the densest moment a written song has (every part's chord at one tick) in
// any block, however short; the shares per sample are far above any song's note rate, and keep the
// degenerate songs (thousands of notes at one tick of a one-tick loop) within a fraction of the
// block's budget.
SongPlayer::Caps SongPlayer::capsFor (int n) noexcept
{
    return { BlockShare { 1024, 16, maxStartsPerBlock }.of (n), BlockShare { 8192, 128, maxNotesSeenPerBlock }.of (n),
             BlockShare { 64, 4, maxPassesPerBlock }.of (n) };
}

// Faster reported tempi widen the range by themselves.
SongPlayer::Timeline SongPlayer::hostTimeline (double sampleRate, bool loops) noexcept
{
    return { true, fastestSongTempo / 60.0 * (double) ticksPerQuarter / sampleRate, loops };
}

} // namespace qm
