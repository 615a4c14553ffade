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

// A host may stand still (a stalled transport, a block it plays twice) and may run as fast as the
// fastest tempo a song may have; faster reported tempi widen the range by themselves.
SongPlayer::Speeds SongPlayer::hostSpeeds (double sampleRate) noexcept
{
    return { 0.0, fastestSongTempo / 60.0 * (double) ticksPerQuarter / sampleRate };
}

} // namespace qm
