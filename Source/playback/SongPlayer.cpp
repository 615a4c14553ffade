#include "SongPlayer.h"

namespace qm
{

// The allowances cover the densest moment a written song has (every part's chord at one tick) in
// any block, however short; the shares per sample are far above any song's note rate, and keep the
// degenerate songs (thousands of notes at one tick of a one-tick loop) within a fraction of the
// block's budget.
SongPlayer::Caps SongPlayer::capsFor (int n) noexcept
{
    const auto scaled = [n] (int allowance, int perSample, int ceiling) {
        return (int) std::min<long long> (ceiling, allowance + (long long) perSample * std::max (n, 0));
    };
    return { scaled (1024, 16, maxStartsPerBlock), scaled (8192, 128, maxNotesSeenPerBlock), scaled (64, 4, maxPassesPerBlock) };
}

// A host may stand still (a stalled transport, a block it plays twice) and may run as fast as the
// fastest tempo a song may have; faster reported tempi widen the range by themselves.
SongPlayer::Speeds SongPlayer::hostSpeeds (double sampleRate) noexcept
{
    return { 0.0, fastestSongTempo / 60.0 * (double) ticksPerQuarter / sampleRate };
}

} // namespace qm
